// How big the main window is: on first run large enough for one editor
// window showing a PAL picture with its tool bar, and grown when an
// editor opens that its area cannot hold. Never beyond the screen's
// available area, never shrunk below what the user chose.
#pragma once

#include "platform/screen_info.h"

class EditorSettings;

// The picture a first-run main window is made for (PAL at full size).
inline constexpr int kFirstRunPictureWidth = 720;
inline constexpr int kFirstRunPictureHeight = 576;

// Whether the stored main-window rectangle is the default one: nothing
// was stored, or what was stored lay off the screen.
bool main_window_rect_is_default(const EditorSettings& s);

// The first-run box: an area (the window less its chrome) where the
// first editor window (editor_w x editor_h outer, at the cascade's start)
// stands whole and a picture_w x picture_h picture opens at full size,
// clipped to available and centred in it.
ScreenBox first_main_window_box(int editor_w, int editor_h, int picture_w, int picture_h, int chrome_w, int chrome_h,
                                const ScreenBox& available);

// After an editor window of editor_w x editor_h opened at (editor_x,
// editor_y) in an area of area_w x area_h: the main window (outer box
// current) grows just enough to hold it, moving left or up where the
// screen's edge stops it. A maximised window and one already large enough
// stay as they are; no side ever shrinks, and the editor keeps its place
// (the area scrolls to what the screen cannot show).
ScreenBox grown_main_window(const ScreenBox& current, bool maximised, int area_w, int area_h, int editor_x,
                            int editor_y, int editor_w, int editor_h, const ScreenBox& available);
