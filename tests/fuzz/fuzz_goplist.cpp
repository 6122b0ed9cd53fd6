// GOP index of arbitrary bytes opened as a DVD file (field-number repair and
// the last sequence header check at build time) or as a plain program
// stream: the index built, then walked forward from the first GOP.
#include <cstdint>

#include "demux/goplist.h"
#include "tests/fuzz/fuzz_temp_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 22)) return 0;
  static int counter = 0;
  const FuzzTempFile file(data, size, (counter++ & 1) ? ".mpg" : ".VOB");
  if (!file.path()) return 0;
  GOPList list(file.path());
  if (list.is_open() && list.build_index() == 0) {
    (void)list.get_total_frames();
    (void)list.get_vob_mismatches();
    GOP g;
    if (list.get_first_gop(&g, 1) >= 0)
      for (int n = 0; n < 200 && list.next_gop(&g, n & 1) > 0; ++n) {
      }
  }
  return 0;
}
