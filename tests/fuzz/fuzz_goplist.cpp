// GOP index of arbitrary bytes opened as a DVD file (field-number repair and
// the last sequence header check at build time) or as a plain program
// stream: the index built, then walked forward from the first GOP.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "demux/goplist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 22)) return 0;
  static int counter = 0;
  const char* ext = (counter++ & 1) ? ".mpg" : ".VOB";
  const std::string path = "/tmp/fuzz_goplist_" + std::to_string(getpid()) + ext;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  {
    GOPList list(path.c_str());
    if (list.is_open() && list.build_index() == 0) {
      (void)list.get_total_frames();
      (void)list.get_vob_mismatches();
      GOP g;
      if (list.get_first_gop(&g, 1) >= 0)
        for (int n = 0; n < 200 && list.next_gop(&g, n & 1) > 0; ++n) {
        }
    }
  }
  std::remove(path.c_str());
  return 0;
}
