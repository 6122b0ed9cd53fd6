// The byte window and the header peek both scans read the file by.
#include "demux/scan_source.h"

#include <algorithm>
#include <cstring>

#include "foundation/gop_header.h"
#include "foundation/pic_header.h"
#include "foundation/seq_header.h"
#include "foundation/start_code.h"
#include "foundation/timecode.h"

const uint8_t* ScanSource::window_bytes(ByteWindow* w, uint64_t pos, int n, int* got) {
  constexpr int kSize = ByteWindow::kSize;
  n = std::clamp(n, 0, kSize);
  if (!w->bytes) {
    w->bytes.reset(new uint8_t[kSize]);
    w->len = 0;
  }
  uint8_t* b = w->bytes.get();
  const uint64_t end = w->pos + uint64_t(w->len);
  auto read = [&](uint64_t at, uint8_t* dst, uint64_t count) {
    return std::max(read_at(FileOffset::from_u64(at), dst, int(count)), 0);
  };
  // A stretch of its own starts in the middle: room before it for scans
  // back, and after it for reads on.
  auto start_afresh = [&]() {
    w->off = std::min(kSize / 2, kSize - n);
    w->pos = pos;
    w->len = read(pos, b + w->off, uint64_t(n));
  };
  if (w->len > 0 && pos >= w->pos && pos <= end) {
    const uint64_t want_end = pos + uint64_t(n);
    if (want_end > end) {
      if (uint64_t(w->off) + (want_end - w->pos) > uint64_t(kSize)) {
        // No room behind: to the front, dropping what no longer fits.
        const uint64_t keep_from = want_end > w->pos + uint64_t(kSize) ? want_end - uint64_t(kSize) : w->pos;
        std::memmove(b, b + w->off + (keep_from - w->pos), size_t(end - keep_from));
        w->len = int(end - keep_from);
        w->pos = keep_from;
        w->off = 0;
      }
      w->len += read(end, b + w->off + w->len, want_end - end);
    }
  } else if (w->len > 0 && pos < w->pos && pos + uint64_t(n) >= w->pos) {
    const int head = int(w->pos - pos);
    if (head > w->off) {
      // No room before: to the back, keeping what fits behind the new bytes.
      const int keep = int(std::min<uint64_t>(end, pos + uint64_t(kSize)) - w->pos);
      std::memmove(b + head, b + w->off, size_t(keep));
      w->off = 0;
      w->len = keep;
    } else {
      w->off -= head;
    }
    if (read(pos, b + w->off, uint64_t(head)) == head) {
      w->len += head;
      w->pos = pos;
    } else {
      start_afresh();  // the file is shorter than it was
    }
  } else {
    start_afresh();
  }
  const uint64_t have = w->pos + uint64_t(w->len);
  *got = have > pos ? int(std::min<uint64_t>(uint64_t(n), have - pos)) : 0;
  return b + w->off + (pos - w->pos);
}

// Only a plain GOP is read from its headers: an I picture without a GOP
// header, a GOP without an I picture first or without a time code is left
// to a full parse (-1).
int ScanSource::peek_gop_time_code(FileOffset from, uint64_t budget, ByteWindow* window, FileOffset* start,
                                uint32_t* time_code, int* header_rate) {
  if (header_rate) *header_rate = 0;
  constexpr int kPiece = 65536;
  constexpr int kTail = 8;  // bytes a header needs behind its start code
  uint64_t pos = from.value();
  const uint64_t stop = std::min(end_of_data(), pos + budget);
  int64_t seq_at = -1;  // a sequence header with no picture behind it yet
  bool gop = false;
  while (pos < stop) {
    const int want = int(std::min<uint64_t>(kPiece, stop - pos));
    int n = 0;
    const uint8_t* b = window_bytes(window, pos, want, &n);
    if (n <= 0) return 0;
    const bool at_end = n < want || pos + uint64_t(n) >= stop;
    const int usable = at_end ? n : n - kTail;
    StartCodeCursor sc(b, n);
    while (sc.next() && sc.offset() < usable) {
      const int at = int(sc.offset());
      if (n - at < kTail) return 0;
      const int code = sc.code();
      if (code == 0xB3) {
        if (!gop) seq_at = int64_t(pos) + at;
        SeqHdr h;
        if (header_rate && !gop) *header_rate = h.decode(b + at, n - at) > 0 && !h.is_vbr() ? h.get_bit_rate() : 0;
      } else if (code == 0xB8) {
        if (gop) return -1;
        GopHdr h;
        if (h.decode(b + at, n - at) <= 0 || !time_code_readable(h.time_code)) return -1;
        gop = true;
        *time_code = h.time_code;
        *start = FileOffset::from_u64(seq_at >= 0 ? uint64_t(seq_at) : pos + uint64_t(at));
      } else if (code == 0x00) {
        const PictureType type = read_picture_type(b + at);
        if (gop) return type == PictureType::I ? 1 : -1;
        if (type == PictureType::I || seq_at >= 0) return -1;
      } else if (code >= 0x01 && code <= 0xAF) {
        if (gop || seq_at >= 0) return -1;  // slices right behind the headers
      } else if (code != 0xB5 && code != 0xB2) {
        return -1;
      }
    }
    if (at_end) break;
    pos += uint64_t(usable);
  }
  return 0;
}
