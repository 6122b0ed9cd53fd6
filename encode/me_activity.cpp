// Per-macroblock spatial activity for rate control.
#include <algorithm>
#include <vector>

#include "encode/me_search.h"

double calc_activity(const uint8_t* luma, int width, int height, int stride, bool field_blocks, MBInfo* mbi) {
  const int mbw = width >> 4, mbh = height >> 4, n = mbw * mbh;
  if (n <= 0 || !luma) return 0.0;
  std::vector<int> raw(static_cast<size_t>(n));
  const auto pair_min = me_dsp().variance_8x8_pair_min;
  for (int j = 0; j < mbh; ++j)
    for (int i = 0; i < mbw; ++i) {
      const uint8_t* p = luma + static_cast<long>(16 * j) * stride + 16 * i;
      // Sixteen lines side by side are more streams than the processor
      // follows: those of the macroblock four on are fetched ahead.
      if (i + 4 < mbw)
        for (int y = 0; y < 16; ++y) __builtin_prefetch(p + static_cast<long>(y) * stride + 64);
      uint32_t v = std::min(pair_min(p, stride), pair_min(p + 8 * stride, stride));
      if (field_blocks)  // top field, bottom field
        v = std::min({v, pair_min(p, 2 * stride), pair_min(p + stride, 2 * stride)});
      raw[static_cast<size_t>(j * mbw + i)] = static_cast<int>(v) + 1;
    }
  double sum = 0;
  for (int j = 0; j < mbh; ++j)
    for (int i = 0; i < mbw; ++i) {
      const int k = j * mbw + i;
      int a = raw[static_cast<size_t>(k)];
      if (i > 0 && j > 0 && i + 1 < mbw && j + 1 < mbh)
        a = (raw[k - 1] + 4 * a + raw[k + 1] + raw[k - mbw] + raw[k + mbw]) >> 3;
      mbi[k].activity = a;
      sum += a;
    }
  return sum / n;
}
