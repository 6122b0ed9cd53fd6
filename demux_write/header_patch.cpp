// In-place patches of single headers: the sequence header's bit rate and
// VBV buffer size, the picture header's vbv_delay. Only the header bytes
// that change are written.
#include "demux_write/header_patch.h"

#include <algorithm>

#include "demux/demuxer.h"
#include "foundation/bsfile.h"
#include "foundation/start_code.h"
#include "foundation/trace.h"

namespace {

constexpr int kVbrDelay = 0xFFFF;

// Moves n bytes between b and the file at at (split bytes there and the rest
// at at2 when 0 < split < n); the file position is restored. True when all
// bytes moved.
template <bool kWrite, class Bytes>
bool move_header(BSFile* f, Bytes b, int n, FileOffset at, int split, FileOffset at2, int first = 0) {
  if (!f || !b) return false;
  const FileOffset keep = f->tell();
  auto io = [&](int from, int count, FileOffset where) {
    if (count <= 0) return true;
    f->seek(where, 0);
    size_t moved;
    if constexpr (kWrite)
      moved = f->write(b + from, size_t(count));
    else
      moved = f->read(b + from, size_t(count));
    return moved == size_t(count);
  };
  const bool ok = split > 0 && split < n ? io(0, split, at) && io(split, n - split, at2)
                                         : io(first, n - first, FileOffset::plus_int(at, first));
  f->seek(keep, 0);
  return ok;
}

bool is_code(const uint8_t* b, uint8_t code) { return start_code_at(b, 4, 0) == code; }

// The 16-bit vbv_delay of a picture header: bits 2..0 of byte 5, byte 6 and
// bits 7..3 of byte 7.
//   byte 5: t t c c c V V V   byte 6: V V V V V V V V   byte 7: V V V V V x x x
int get_delay(const uint8_t* h) { return ((h[5] & 7) << 13) | (h[6] << 5) | (h[7] >> 3); }
void put_delay(uint8_t* h, int v) {
  h[5] = uint8_t((h[5] & 0xF8) | ((v >> 13) & 7));
  h[6] = uint8_t(v >> 5);
  h[7] = uint8_t((h[7] & 7) | ((v & 31) << 3));
}

}  // namespace

// ---- helpers -------------------------------------------------------------------

int HeaderPatch::to_vbv_size_code(int64_t bits) {
  if (bits <= 0) return 0;
  const int64_t code = (bits + 16383) / 16384;
  if (code > 1023) {
    trace("HeaderPatch::to_vbv_size_code (): %lld bits exceed the field, 1023 used (the extension is not touched)\n",
          (long long)bits);
    return 1023;
  }
  return int(code);
}

int HeaderPatch::to_bit_rate_value(int64_t bits) {
  if (bits <= 0) return 0;
  const int64_t v = (bits + 399) / 400;
  if (v > 0x3FFFE) {
    trace("HeaderPatch::to_bit_rate_value (): %lld bit/s exceed the field, 0x3FFFE used (the extension is not touched)\n",
          (long long)bits);
    return 0x3FFFE;
  }
  return int(v);
}

int HeaderPatch::read_seqhdr(BSFile* f, uint8_t* b, FileOffset at, int split, FileOffset at2) {
  if (move_header<false>(f, b, kSeqBytes, at, split, at2)) return 1;
  trace("ERROR (HeaderPatch::read_seqhdr): short read at %.0f\n", at.to_double());
  return 0;
}

int HeaderPatch::write_seqhdr(BSFile* f, const uint8_t* b, FileOffset at, int split, FileOffset at2) {
  // Unsplit, only bytes 8-11 (bit rate, VBV size) can have changed.
  const int first = split > 0 && split < kSeqBytes ? 0 : 8;
  if (move_header<true>(f, b, kSeqBytes, at, split, at2, first)) return 1;
  trace("ERROR (HeaderPatch::write_seqhdr): short write at %.0f\n", at.to_double());
  return 0;
}

int HeaderPatch::read_vbv_delay(BSFile* f, uint8_t* b, FileOffset at, int split, FileOffset at2) {
  if (move_header<false>(f, b, kPicBytes, at, split, at2)) return 1;
  trace("ERROR (HeaderPatch::read_vbv_delay): short read at %.0f\n", at.to_double());
  return 0;
}

int HeaderPatch::write_vbv_delay(BSFile* f, const uint8_t* b, FileOffset at, int split, FileOffset at2) {
  if (move_header<true>(f, b, kPicBytes, at, split, at2)) return 1;
  trace("ERROR (HeaderPatch::write_vbv_delay): short write at %.0f\n", at.to_double());
  return 0;
}

int HeaderPatch::set_vbv_buffer_size(BSFile* f, int code, FileOffset at, int split, FileOffset at2) {
  uint8_t h[kSeqBytes];
  if (!read_seqhdr(f, h, at, split, at2)) return -1;
  if (!is_code(h, 0xB3)) return 0;
  code = std::clamp(code, 0, 1023);
  //   byte 10: r r m S S S S S   byte 11: S S S S S c x x   (S: vbv_buffer_size)
  const int old = ((h[10] & 0x1F) << 5) | (h[11] >> 3);
  if (old == code) return 0;
  h[10] = uint8_t((h[10] & 0xE0) | (code >> 5));
  h[11] = uint8_t((h[11] & 7) | ((code & 31) << 3));
  return write_seqhdr(f, h, at, split, at2) ? 1 : -1;
}

int HeaderPatch::add_vbv_delay(BSFile* f, int d, FileOffset at, int split, FileOffset at2) {
  uint8_t h[kPicBytes];
  if (!read_vbv_delay(f, h, at, split, at2)) return -1;
  if (!is_code(h, 0x00)) return 0;
  const int old = get_delay(h);
  // 0xFFFF marks variable bit rate: it stays. Sums clamp to the field
  // instead of wrapping to a tiny delay.
  if (old == kVbrDelay || d == 0) return 0;
  const int v = std::clamp(old + d, 0, kVbrDelay - 1);
  if (v == old) return 0;
  put_delay(h, v);
  return write_vbv_delay(f, h, at, split, at2) ? 1 : -1;
}

int HeaderPatch::set_seqhdr_bit_rate(BSFile* f, int v, FileOffset at, int split, FileOffset at2) {
  uint8_t h[kSeqBytes];
  if (!read_seqhdr(f, h, at, split, at2)) return -1;
  if (!is_code(h, 0xB3)) return 0;
  v = std::clamp(v, 0, 0x3FFFF);
  //   byte 8: R*8   byte 9: R*8   byte 10: R R m S S S S S   (R: bit_rate_value)
  const int old = (h[8] << 10) | (h[9] << 2) | (h[10] >> 6);
  if (old == v) return 0;
  h[8] = uint8_t(v >> 10);
  h[9] = uint8_t(v >> 2);
  h[10] = uint8_t((h[10] & 0x3F) | ((v & 3) << 6));
  return write_seqhdr(f, h, at, split, at2) ? 1 : -1;
}

std::unique_ptr<BSFile> demux_open_for_update(const std::string& name, const char* who) {
  int err = 0;
  auto f = std::make_unique<BSFile>(name.c_str(), 3, &err);
  if (err || !f->is_open() || f->kind() != BSFile::Kind::plain) {
    trace("DeMuxer::%s (ERROR: fopen (r+b)): <%s>\n", who, name.c_str());
    return nullptr;
  }
  return f;
}

PatchedFile::PatchedFile(DeMuxer& reader, const char* who) : reader_(reader), keep_(reader.current_offset()) {
  const std::string name = reader.get_file_name();
  if (name.empty()) {
    trace("DeMuxer::%s (ERROR): fname=nil\n", who);
    return;
  }
  file_ = demux_open_for_update(name, who);
}

PatchedFile::~PatchedFile() {
  if (!file_) return;
  file_.reset();
  reader_.reread_from(keep_);
}
