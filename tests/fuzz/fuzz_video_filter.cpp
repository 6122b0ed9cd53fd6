// Overlay section reader: every overlay kept starts inside the clip and is
// no longer than it (one may run past the clip's end: the refit after an
// edit trims it, as for an overlay laid over the end by the editor).
#include <cstdint>
#include <cstdio>

#include "clips/project.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (!f) return 0;
  Clip c;
  c.start = data[0] % 16;
  c.count = 100;
  read_video_filter(f, &c);
  for (const OverlayClip& o : c.overlays)
    if (o.position < c.start || o.position >= c.start + c.count || o.length < 1 || o.length > c.count)
      __builtin_trap();
  std::fclose(f);
  return 0;
}
