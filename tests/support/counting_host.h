// An editor-window host that only counts the windows it is asked for.
#pragma once

#include "app/shell/editor_app.h"

struct CountingWindowHost : EditorWindowHost {
  int windows = 0;
  bool create_editor_window(EditorEntry*, int, int) override {
    ++windows;
    return true;
  }
  bool editor_window_position(const EditorEntry*, int*, int*) override { return false; }
};
