// A frame saved as a baseline JPEG still (the frame itself knows only
// bitmaps; JPEG lives with the other still formats).
#pragma once

class Frame;

// Bytes written, 0 on failure (no file is left then). quality 1-100.
int save_frame_jpeg(const Frame& frame, const char* name, int quality);
