#include "app/shell/main_window_fit.h"

#include <algorithm>

#include "app/shell/editor_app.h"
#include "app/shell/editor_settings.h"

bool main_window_rect_is_default(const EditorSettings& s) {
  const int32_t* r = s.window_rect;
  return r[0] == 0 && r[1] == 0 && r[2] == 600 && r[3] == 400;
}

ScreenBox first_main_window_box(int editor_w, int editor_h, int picture_w, int picture_h, int chrome_w, int chrome_h,
                                const ScreenBox& available) {
  const int area_w = std::max(CEditorApp::kCascadeStartX + editor_w, CEditorApp::client_room_for(picture_w));
  const int area_h = std::max(CEditorApp::kCascadeStartY + editor_h, CEditorApp::client_room_for(picture_h));
  ScreenBox box;
  box.width = std::clamp(area_w + chrome_w, 1, std::max(1, available.width));
  box.height = std::clamp(area_h + chrome_h, 1, std::max(1, available.height));
  box.left = available.left + (available.width - box.width) / 2;
  box.top = available.top + (available.height - box.height) / 2;
  return box;
}

namespace {

// One axis: the window (start, length, of which inner is area) grows by
// what an editor ending at need lacks, within [lo, lo + room).
void grow_axis(int* start, int* length, int inner, int need, int lo, int room) {
  const int lacking = need - inner;
  if (lacking <= 0) return;
  const int grown = std::max(*length, std::min(*length + lacking, room));
  if (grown == *length) return;
  // Keep the start where the grown window fits, else move it back onto
  // the screen (never before its edge).
  *start = std::max(lo, std::min(*start, lo + room - grown));
  *length = grown;
}

}  // namespace

ScreenBox grown_main_window(const ScreenBox& current, bool maximised, int area_w, int area_h, int editor_x,
                            int editor_y, int editor_w, int editor_h, const ScreenBox& available) {
  ScreenBox box = current;
  if (maximised) return box;
  grow_axis(&box.left, &box.width, area_w, editor_x + editor_w, available.left,
            std::max(available.width, current.width));
  grow_axis(&box.top, &box.height, area_h, editor_y + editor_h, available.top,
            std::max(available.height, current.height));
  return box;
}
