/*
 * Reads screen pixels and the window tree of an X server through one Xlib connection held by
 * XDisplay; built without TSUPPORT_XLIB, every call returns empty, zero or false. The constructor
 * installs a do-nothing error handler before opening the display, so a request on a window that
 * has vanished fails on its own. grab clips the rectangle to the screen, fetches the root window's
 * pixels and converts each one to 8-bit RGB through the image's colour masks. windows walks the
 * tree breadth-first from the root, reporting each child it can still query.
 */
#include "x_display.h"

#ifdef TSUPPORT_XLIB
#include <algorithm>
#include <cstring>
#include <regex.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tsupport {

namespace {

Display* as_display(void* p) { return static_cast<Display*>(p); }

// A window going away while it is looked at is an ordinary event here:
// the call that met it fails, the program goes on (Xlib's default handler
// would end the test process).
int ignore_error(Display*, XErrorEvent*) { return 0; }

// Text of a string property; empty when absent.
std::string text_property(Display* d, ::Window w, Atom property) {
  XTextProperty tp{};
  if (!XGetTextProperty(d, w, &tp, property) || !tp.value) return {};
  std::string s(reinterpret_cast<const char*>(tp.value), tp.nitems);
  XFree(tp.value);
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

// Bit position and width of a colour mask (0x00ff0000: 16, 8).
void mask_shift(unsigned long mask, int* shift, int* bits) {
  *shift = 0;
  *bits = 0;
  // A zero mask leaves shift and width at 0, so channel then gives 0 for that colour.
  if (!mask) return;
  while (!(mask & 1)) mask >>= 1, ++*shift;
  while (mask & 1) mask >>= 1, ++*bits;
}

uint8_t channel(unsigned long pixel, int shift, int bits) {
  if (bits <= 0) return 0;
  const unsigned long v = (pixel >> shift) & ((1ul << bits) - 1);
  // Wider than 8 bits keeps the top 8; narrower scales up to 0..255, e.g. 5 bits: 31 gives 255, 16
  // gives 16*255/31 = 131.
  return bits >= 8 ? uint8_t(v >> (bits - 8)) : uint8_t(v * 255 / ((1ul << bits) - 1));
}

}  // namespace

XDisplay::XDisplay(const std::string& name) {
  // The handler is process-wide and covers every later request, not only this connection's.
  XSetErrorHandler(ignore_error);
  dpy_ = XOpenDisplay(name.c_str());
}

XDisplay::~XDisplay() {
  if (dpy_) XCloseDisplay(as_display(dpy_));
}

int XDisplay::width() const { return dpy_ ? DisplayWidth(as_display(dpy_), DefaultScreen(as_display(dpy_))) : 0; }
int XDisplay::height() const { return dpy_ ? DisplayHeight(as_display(dpy_), DefaultScreen(as_display(dpy_))) : 0; }

RgbImage XDisplay::grab(int x, int y, int w, int h) const {
  if (!dpy_) return {};
  Display* d = as_display(dpy_);
  // Far edges are clipped before the near ones are raised to 0: x=-10, w=50 gives x1=40, x=0, a
  // width of 40.
  const int x1 = std::min(x + w, width()), y1 = std::min(y + h, height());
  x = std::max(x, 0);
  y = std::max(y, 0);
  // Also catches a zero or negative width or height, and a rectangle wholly off screen.
  if (x1 <= x || y1 <= y) return {};
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, unsigned(x1 - x), unsigned(y1 - y), AllPlanes, ZPixmap);
  if (!img) return {};
  RgbImage out{x1 - x, y1 - y, {}};
  out.px.resize(size_t(out.w) * out.h * 3);
  int rs, rb, gs, gb, bs, bb;
  mask_shift(img->red_mask, &rs, &rb);
  mask_shift(img->green_mask, &gs, &gb);
  mask_shift(img->blue_mask, &bs, &bb);
  // For 32-bit LSB-first images pixels are read straight from each row (rows step by
  // bytes_per_line, which may include padding); memcpy avoids an unaligned load. Other layouts go
  // through XGetPixel.
  const bool direct = img->bits_per_pixel == 32 && img->byte_order == LSBFirst;
  uint8_t* o = out.px.data();
  for (int r = 0; r < out.h; ++r) {
    const auto* row = reinterpret_cast<const uint8_t*>(img->data) + size_t(r) * img->bytes_per_line;
    for (int c = 0; c < out.w; ++c, o += 3) {
      unsigned long p;
      if (direct) {
        uint32_t v;
        std::memcpy(&v, row + size_t(c) * 4, 4);
        p = v;
      } else {
        p = XGetPixel(img, c, r);
      }
      o[0] = channel(p, rs, rb);
      o[1] = channel(p, gs, gb);
      o[2] = channel(p, bs, bb);
    }
  }
  XDestroyImage(img);
  return out;
}

std::vector<XWindow> XDisplay::windows() const {
  std::vector<XWindow> out;
  if (!dpy_) return out;
  Display* d = as_display(dpy_);
  const ::Window root = DefaultRootWindow(d);
  const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  std::vector<::Window> todo{root};
  for (size_t next = 0; next < todo.size(); ++next) {
    const ::Window parent = todo[next];
    ::Window r = 0, p = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, parent, &r, &p, &kids, &n)) continue;
    // Copied out before XFree, which releases the array Xlib allocated.
    const std::vector<::Window> children(kids, kids + n);
    if (kids) XFree(kids);
    for (const ::Window w : children) {
      XWindowAttributes a{};
      // A window gone between the listing and this query is skipped, with no entry and no descent.
      if (!XGetWindowAttributes(d, w, &a)) continue;
      XWindow info;
      info.id = std::to_string(w);
      info.name = text_property(d, w, net_name);
      // Falls back to WM_NAME when _NET_WM_NAME is absent or empty.
      if (info.name.empty()) info.name = text_property(d, w, XA_WM_NAME);
      XClassHint hint{};
      if (XGetClassHint(d, w, &hint)) {
        if (hint.res_name) info.klass = hint.res_name;
        XFree(hint.res_name);
        XFree(hint.res_class);
      }
      info.viewable = a.map_state == IsViewable;
      ::Window child = 0;
      XTranslateCoordinates(d, w, root, 0, 0, &info.x, &info.y, &child);
      info.w = a.width;
      info.h = a.height;
      out.push_back(std::move(info));
      // Each reported window is queued, so its children come after all windows of this level.
      todo.push_back(w);
    }
  }
  return out;
}

bool have_xlib() { return true; }

bool title_matches(const std::string& regex, const std::string& title) {
  regex_t re;
  // REG_NOSUB asks only for match or no match, so regexec gets no match array.
  if (regcomp(&re, regex.c_str(), REG_EXTENDED | REG_ICASE | REG_NOSUB) != 0) return false;
  const bool hit = regexec(&re, title.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  return hit;
}

}  // namespace tsupport

#else  // built without Xlib: no connection

namespace tsupport {
XDisplay::XDisplay(const std::string&) {}
XDisplay::~XDisplay() = default;
RgbImage XDisplay::grab(int, int, int, int) const { return {}; }
int XDisplay::width() const { return 0; }
int XDisplay::height() const { return 0; }
std::vector<XWindow> XDisplay::windows() const { return {}; }
bool have_xlib() { return false; }
bool title_matches(const std::string&, const std::string&) { return false; }
}  // namespace tsupport

#endif
