#include "demux/gop_headers.h"

#include <algorithm>

#include "foundation/gop_header.h"
#include "foundation/pic_header.h"
#include "foundation/seq_header.h"
#include "foundation/start_code.h"

namespace {
// Headers and their extensions fit in far less: the decoders' reach.
constexpr int64_t kHeaderReach = 1 << 16;
// A picture header, its extensions and user data before the first slice.
constexpr int64_t kFirstSliceReach = 2048;
}  // namespace

bool walk_gop_headers(const uint8_t* bytes, int64_t n, uint64_t at, int video_version, int progressive_sequence,
                      std::vector<HeaderGop>* out, int max_gops, const std::function<int64_t(int64_t)>& ready) {
  out->clear();
  int64_t ready_to = ready ? ready(0) : n;
  StartCodeCursor c(bytes, n);
  int64_t group = -1;  // the first header of headers no picture follows yet
  bool group_gop = false;
  uint32_t group_tc = 0;
  HeaderGop cur;
  bool open = false;
  // A GOP of I pictures alone takes the next GOP's I picture in as well:
  // left to the full parse.
  bool all_intra = false;
  auto reach = [&](int64_t from) { return int(std::min(n - from, kHeaderReach)); };
  int64_t picture = -1;  // a picture whose first slice is still to come
  while (c.next()) {
    const int64_t o = c.offset();
    if (o >= ready_to) ready_to = std::max(ready(o), o + 1);
    const int code = c.code();
    if (code == 0xB2 || code == 0xB5) continue;  // user data, extensions
    if (picture >= 0) {
      // Every picture opens with a slice on the first row, close behind its
      // header: one lost to damage makes the header's reach decide.
      if (code != 0x01 || o - picture > kFirstSliceReach) return false;
      picture = -1;
    }
    // Slices, and a sequence end where parts were joined: the picture's.
    if ((code >= 0x01 && code <= 0xAF) || code == 0xB7) {
      if (group >= 0) return false;  // right behind the headers
      continue;
    }
    if (code == 0xB3) {
      SeqHdr h;
      if (group_gop || h.decode(bytes + o, reach(o)) <= 0) return false;
      if (h.seq_ext) progressive_sequence = h.get_progressive_sequence();
      if (group < 0) group = o;
      continue;
    }
    if (code == 0xB8) {
      GopHdr h;
      if (group_gop || h.decode(bytes + o, reach(o)) <= 0 || h.time_code < 4096) return false;
      if (group < 0) group = o;
      group_gop = true;
      group_tc = h.time_code;
      continue;
    }
    if (code != 0x00) return false;  // system codes
    PicHdr p;
    if (p.decode(bytes + o, reach(o)) <= 0 || p.errors != 0) return false;
    const int type = p.picture_coding_type;
    if (type < PIC_TYPE_I || type > PIC_TYPE_B || p.get_picture_structure() != 3) return false;
    // extra_bit_picture is 0 in every stream ever coded: set, it is damage
    // that runs the header over the next start code, which a full parse
    // given fewer bytes reads otherwise.
    const int extra_bit = 29 + (type >= PIC_TYPE_P ? 4 : 0) + (type == PIC_TYPE_B ? 4 : 0);
    if ((bytes[o + 4 + extra_bit / 8] >> (7 - extra_bit % 8)) & 1) return false;
    if (group >= 0) {
      if (!group_gop || type != PIC_TYPE_I || (open && all_intra)) return false;
      if (open) {
        cur.end = at + uint64_t(group);
        out->push_back(cur);
        if (int(out->size()) == max_gops) return true;
      }
      cur = HeaderGop{};
      cur.start = at + uint64_t(group);
      cur.time_code = group_tc;
      open = true;
      all_intra = true;
      group = -1;
      group_gop = false;
    } else if (!open || type == PIC_TYPE_I) {
      return false;  // no GOP header before it
    }
    picture = o;
    all_intra = all_intra && type == PIC_TYPE_I;
    const bool mpeg2 = video_version == 3 && p.mpeg2 && p.coding_ext;
    // Repeated fields of a progressive frame count by the sequence's kind.
    if (mpeg2 && progressive_sequence < 0 && p.get_repeat_first_field() && p.get_progressive_frame()) return false;
    cur.fields += mpeg2 ? p.get_field_count(progressive_sequence) : 2;
  }
  if (group >= 0 || picture >= 0 || !open || all_intra || max_gops > 0) return false;
  cur.end = at + uint64_t(n);
  out->push_back(cur);
  return true;
}
