// The start cut of demultiplexed video over arbitrary bytes fed in
// arbitrary pieces: it only drops a prefix and sets at most one
// broken_link bit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "demux/video_start_cut.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (size > (1u << 20)) size = 1u << 20;
  const size_t chunk = size_t(data[0] % 61) + 1;
  ++data;
  --size;
  VideoStartCut cut;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < size; i += chunk) cut.feed(data + i, int(size - i < chunk ? size - i : chunk), &out);
  cut.finish(&out);
  const size_t dropped = size_t(cut.dropped());
  if (dropped > size || out.size() != size - dropped) std::abort();
  int changed = 0;
  for (size_t i = 0; i < out.size(); ++i)
    if (out[i] != data[dropped + i] && (++changed > 1 || out[i] != (data[dropped + i] | 0x20))) std::abort();
  if (changed != (cut.marked_broken_link() ? 1 : 0)) std::abort();
  return 0;
}
