// A client connection of the test's own to a (virtual) X server: screen
// pixels and window names read in process, where a helper program per
// look (a screen grabber, a window search) costs a start-up each time.
// Xlib's names stay in x_display.cpp (its macros would leak into the
// files that include this).
#pragma once

#include <string>
#include <vector>

#include "e2e.h"

namespace tsupport {

class XDisplay {
 public:
  explicit XDisplay(const std::string& name);  // ":N"
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;
  bool ok() const { return dpy_ != nullptr; }

  // A rectangle of the screen, clipped to it; empty when nothing is left.
  RgbImage grab(int x, int y, int w, int h) const;
  int width() const;
  int height() const;

  // Every window of the tree, parents before children, siblings bottom
  // to top; one that goes away during the walk is left out.
  std::vector<XWindow> windows() const;

 private:
  void* dpy_ = nullptr;
};

// Whether the tests were built with Xlib (libx11-dev); without it no
// connection opens.
bool have_xlib();

// POSIX extended expression, case ignored (the window search tool's
// matching); false for an expression that does not compile.
bool title_matches(const std::string& regex, const std::string& title);

}  // namespace tsupport
