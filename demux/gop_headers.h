// GOPs of elementary video read from their headers alone: where each
// starts, its time code and its fields, as the full GOP parse finds them,
// from bytes that need not be copied. Only plain GOPs read so; the walk
// gives up on anything the full parse may read otherwise.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

struct HeaderGop {
  uint64_t start = 0;  // file offset of its first header
  uint64_t end = 0;  // the next GOP's first header
  uint32_t time_code = 0;
  int fields = 0;
  int frames() const { return (fields + 1) >> 1; }
};

// bytes[0, n) run from a GOP's first header to the first header of the GOP
// behind the last one wanted; at is bytes[0]'s file offset. video_version
// is the stream's (3 MPEG-2); progressive_sequence the one in force where
// the bytes start, -1 when unknown (the bytes' sequence headers tell).
// False where the bytes hold anything but GOPs that open with a GOP header
// (time code set) and an I picture, then frame pictures (I, P, B) with no
// headers between them; *out then holds the GOPs read up to there.
// max_gops > 0: at most that many GOPs, each ended by the next GOP's
// headers inside the bytes (their end is no GOP's end).
// ready, when given, gets the bytes from an offset on ready for reading (a
// mapping's pages) and returns where that stretch ends; the walk asks again
// once it gets there.
bool walk_gop_headers(const uint8_t* bytes, int64_t n, uint64_t at, int video_version, int progressive_sequence,
                      std::vector<HeaderGop>* out, int max_gops = 0,
                      const std::function<int64_t(int64_t)>& ready = {});
