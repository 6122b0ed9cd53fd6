/*
 * Estimates the stream's mean quantiser for each picture type from a sample of its groups of
 * pictures. The constructor first requires a decodable sequence header (start code 0xB3). It then
 * indexes the GOP and picture start codes and picks up to six groups. For each picture inside a
 * picked group, it decodes the macroblock info and adds the picture's mean quantiser to sum and
 * count, indexed 0 for I, 1 for P and 2 for B. *error stays 1 unless at least one picture
 * contributed.
 */
#include "encode/mean_quant.h"

#include <memory>
#include <vector>

#include "decode/picdec.h"
#include "foundation/seq_header.h"
#include "foundation/start_code.h"
#include "foundation/trace.h"

MeanQuantizer::MeanQuantizer(const uint8_t* data, size_t length, int* error) {
  int err = 1;
  if (error) *error = 1;
  const int64_t n = static_cast<int64_t>(length);
  StartCodeCursor cur(data, n);
  SeqHdr seq;
  if (!cur.find(0xB3) || seq.decode(data + cur.offset(), static_cast<int>(n - cur.offset())) <= 0 || seq.invalid) {
    trace("MeanQuantizer::ctor (ERROR): not an MPEG video\n");
    return;
  }
  // GOP starts (or the sequence header when the stream has no GOP header).
  std::vector<int64_t> gops;
  std::vector<int64_t> pictures;
  cur.seek(0);
  while (cur.next()) {
    if (cur.code() == 0xB8) gops.push_back(cur.offset());
    else if (cur.code() == 0x00) pictures.push_back(cur.offset());
  }
  // With no GOP header, the first picture's offset becomes the single group, so every picture from
  // there to the end of the stream is sampled.
  if (gops.empty() && !pictures.empty()) gops.push_back(pictures.front());
  const int g = static_cast<int>(gops.size());
  // First two, middle two, last two; each at most once, in stream order.
  std::vector<int> pick;
  // Example: g = 5 gives 0, 1, 2, 3, 4 (5 is past the end); g = 4 gives 0, 1, 2, 3; g = 1 gives
  // only 0; g = 0 picks none, and *error stays 1.
  for (int i : {0, 1, g / 2, g / 2 + 1, g - 1, g}) {
    if (i < 0 || i >= g || (!pick.empty() && i <= pick.back())) continue;
    pick.push_back(i);
  }
  auto decoder = std::make_unique<PicDecoder>(&seq);
  // MPEG-1 mean quantisers are counted at twice their decoded value, MPEG-2 ones as decoded.
  const double unit = seq.mpeg2 ? 1.0 : 2.0;
  for (int gi : pick) {
    const int64_t from = gops[static_cast<size_t>(gi)];
    const int64_t to = gi + 1 < g ? gops[static_cast<size_t>(gi) + 1] : n;
    // Each picked group rescans the whole picture list and keeps only the pictures whose offsets
    // lie in [from, to).
    for (size_t p = 0; p < pictures.size(); ++p) {
      const int64_t at = pictures[p];
      if (at < from || at >= to) continue;
      const int64_t end = p + 1 < pictures.size() ? pictures[p + 1] : n;
      // Skips spans shorter than 8 bytes, and any over 2^30 bytes so that the int length passed to
      // the decoder cannot overflow.
      if (end - at < 8 || end - at > (1 << 30)) continue;
      if (decoder->decode_mb_info(data + at, static_cast<int>(end - at), nullptr) <= 0) continue;
      const PictureType type = decoder->get_picture_header().type();
      const double mq = decoder->get_mean_quant();
      if (mq <= 0) continue;
      const int k = type == PictureType::B ? 2 : type == PictureType::P ? 1 : 0;
      sum[k] += mq * unit;
      ++count[k];
      err = 0;
    }
  }
  if (error) *error = err;
}
