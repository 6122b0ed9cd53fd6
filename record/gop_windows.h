// A copied GOP of a plain elementary stream read in part: what the
// rewrites of a copy read and change (the header part, each picture's
// headers up to its first slice, each picture's last bytes) lies at its
// offset in the GOP's data, every other byte is 0xFF (no start code forms
// there). The rest of the bytes go file to file when the GOP is written.
#pragma once

#include "foundation/bsfile.h"
#include "foundation/gop.h"
#include "mux/save.h"

// Fills g->data from file (g's record gives the picture offsets) and *out
// with the windows read. False, with g's data unusable, where a part read
// cannot stand for the whole: field pictures (a frame's second field lies
// among the first one's slices), headers longer than a window, a short
// read.
bool read_gop_windows(BSFile& file, GOP* g, Save::GopSource* out);

// Reads the bytes between the windows into data (bytes long), so that it
// holds the whole GOP; what the windows hold stays as it is now.
bool fill_gop_windows(const Save::GopSource& source, uint8_t* data, int bytes);

// utils_gop_temporal_reference over data (bytes long) as read_gop_windows
// left it: the windows alone are searched for start codes.
int gop_windows_temporal_reference(const Save::GopSource& source, uint8_t* data, int bytes);
