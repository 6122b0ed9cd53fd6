// What the windows ask of the screen: its depth (8 bits per pixel turns
// frame display to the palette), its size (the stored main-window
// rectangle must lie on it) and the part windows may use.
#pragma once

// A rectangle in screen pixels.
struct ScreenBox {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const ScreenBox& o) const {
    return left == o.left && top == o.top && width == o.width && height == o.height;
  }
};

class ScreenInfo {
 public:
  virtual ~ScreenInfo() = default;
  virtual int depth() = 0;
  virtual int width() = 0;
  virtual int height() = 0;
  // The screen less its panels and docks; the whole screen by default.
  virtual ScreenBox available() { return {0, 0, width(), height()}; }
};
