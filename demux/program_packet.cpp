// Packet layer of the program-stream demultiplexer: pack headers, system
// headers and PES packets found by start code in the read buffer, the
// sub-streams of private stream 1 and the size checks that resynchronise
// on implausible packet lengths.
#include <algorithm>
#include <cstring>

#include "demux/pack_clock_walk.h"
#include "demux/program.h"
#include "foundation/ac3.h"
#include "foundation/mpeg_fields.h"
#include "foundation/start_code.h"
#include "foundation/trace.h"

namespace {

bool header_less(int id) {
  return id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xF2 || id == 0xF8 ||
         id == 0xFF;
}

}  // namespace

int ps_next_start_code(const uint8_t* data, int length, int* code) {
  if (code) *code = 0xFFF;
  if (!data || length < 4) return 0;
  // Packets follow each other: the next unit mostly starts right here.
  if (start_code_at(data, length, 0) >= 0xBA) {
    if (code) *code = 0x100 | data[3];
    return 0;
  }
  const int64_t at = start_code_scan(data, length, [](uint8_t c) { return c >= 0xBA; });
  if (at < 0) return length - 4;
  if (code) *code = 0x100 | data[at + 3];
  return int(at);
}

// Reads up to the next PES packet and fills pkt_, returning its flags or 0 at the stop offset, at
// the end of data, or when fewer than 26 bytes stay held after a refill. The pack clock is carried
// over from the previous call, so a PES packet that has no pack header of its own keeps the clock
// of the last pack read.
int DeMuxerProgram::get_next_ps_packet(int selected_only) {
  PacketState& k = pkt_;
  const double keep_scr = k.scr;
  k = PacketState();
  k.scr = keep_scr;
  for (;;) {
    const FileOffset here = current_offset();
    if (stop_at_limit_ && here.greater_or_equal(stop_offset_)) return 0;
    if (here.greater_or_equal(src_.end_data)) return 0;
    if (buf_.unread < 1024) fill_bs_buffer();
    if (buf_.unread < 26) return 0;
    const uint8_t* b = buf_.data();
    int code = 0;
    int at = ps_next_start_code(b, buf_.unread, &code);
    // Codes 0x1F0 and above (stream ids 0xF0 to 0xFF) are dropped like bytes with no start code.
    // The read position moves past the four start-code bytes, or past the whole buffer when
    // ps_next_start_code found nothing and returned length - 4.
    if (code == 0xFFF || code >= 0x1F0) {
      const int adv = std::min(buf_.unread, at + 4);
      buf_.rd += adv;
      buf_.unread -= adv;
      continue;
    }
    buf_.rd += at;
    buf_.unread -= at;
    // Set here in case no pack header comes first; a pack header found below moves it to the
    // pack's own start.
    k.packet_offset = current_offset();
    // Pack and system headers in any order before the PES start code.
    int p = 0;  // start code position from the read position
    bool resync = false;
    for (;;) {
      b = buf_.data();
      if (code == 0x1BA) {
        if (p > 0) {  // a pack after a pack: it is the one the packet follows
          buf_.rd += p;
          buf_.unread -= p;
          p = 0;
          b = buf_.data();
        }
        k.flags = 0;
        if (buf_.unread < 64) {
          fill_bs_buffer();
          b = buf_.data();
        }
        if (buf_.unread < 18) return 0;
        k.packet_offset = current_offset();
        // The layout is in the bits: '01' MPEG-2, '0010' MPEG-1.
        const bool mpeg2 = (b[4] & 0xC0) == 0x40;
        k.scr = ps_pack_scr(b);
        k.flags |= kPackBefore;
        int skip = 12;
        // An MPEG-2 pack header is 14 bytes plus the stuffing count in the low 3 bits of byte 13;
        // for example b[13] = 0xFA gives 14 + 2 = 16. An MPEG-1 pack header is 12 bytes. If the
        // longer size would not fit in the buffer, 12 is used.
        if (mpeg2) skip = 14 + (b[13] & 7);
        if (skip > buf_.unread - 4) skip = 12;
        int c2 = 0;
        const int d = ps_next_start_code(b + skip, buf_.unread - skip, &c2);
        if (c2 == 0xFFF) {
          resync = true;
          break;
        }
        p = skip + d;
        code = c2;
      } else if (code == 0x1BB) {
        k.flags |= kSysHdrBefore;
        if (decode_system_headers_ && buf_.unread - p > 12) {
          SysHdr h;
          if (h.decode(b + p, buf_.unread - p) > 0) sys_hdr_ = h;
        }
        int skip = 4;
        if (buf_.unread - p >= 6) {
          // header_length in bytes 4 and 5, plus 6 for the start code and the length field: 0x000C
          // gives 18. When that reaches past the held bytes, only the 4-byte start code is
          // skipped.
          const int len = (b[p + 4] << 8 | b[p + 5]) + 6;
          if (len <= buf_.unread - p - 4) skip = len;
        }
        int c2 = 0;
        const int d = ps_next_start_code(b + p + skip, buf_.unread - p - skip, &c2);
        if (c2 == 0xFFF) {
          resync = true;
          break;
        }
        p += skip + d;
        code = c2;
      } else {
        break;
      }
    }
    if (resync || code >= 0x1F0) {
      // No PES start code within the buffer: go on from behind the headers.
      const int adv = std::max(4, std::min(p + 4, buf_.unread));
      buf_.rd += std::min(adv, buf_.unread);
      buf_.unread -= std::min(adv, buf_.unread);
      continue;
    }
    if (buf_.unread - p < 1024) {
      fill_bs_buffer();
      b = buf_.data();
    }
    if (buf_.unread - p < 6) return 0;
    const int id = code & 0xFF;
    // Streams 0xE0 and 0xC0 always pass. Other ids must be in wanted_, or, when wanted_ is empty,
    // anywhere in 0xC0 to 0xEF. A rejected packet is not skipped whole: only the headers and its
    // start code are, and the scan resumes inside its body.
    if (selected_only && id != 0xE0 && id != 0xC0) {
      bool ok;
      if (!wanted_.empty())
        ok = std::find(wanted_.begin(), wanted_.end(), id) != wanted_.end();
      else
        ok = id >= 0xC0 && id <= 0xEF;
      if (!ok) {
        buf_.rd += p + 4;
        buf_.unread -= p + 4;
        k.flags = 0;
        continue;
      }
    }
    const uint8_t* s = b + p;
    const int held = buf_.unread - p;  // bytes from the start code
    k.flags |= kPesFound;
    k.start_code_offset = p;
    k.stream_id = id;
    const int len = s[4] << 8 | s[5];
    // packet_size and payload_offset count from the read position, so they include the p bytes of
    // pack and system headers in front. For example p = 14 and length 2028 give packet_size 2048,
    // and skip_packet then consumes the headers too.
    k.packet_size = len + p + 6;
    k.payload_offset = k.pes_fields_offset = p + 6;
    // A length field of 0 leaves the size open; next_ps_packet measures it from where the next
    // unit starts.
    k.unbounded = len == 0;
    // With fewer than 9 bytes from the start code, the flag bytes of the header cannot be read, so
    // the packet is returned at once as truncated.
    if (id < 0xBC || held < 9) {
      k.flags |= kTruncated;
      return int(k.flags);
    }
    // Header bytes lie within the packet (bounded) and within what is held.
    const int limit = k.unbounded ? held : std::min(held, len + 6);
    if (!header_less(id)) {
      // The '10' marker in the top bits of byte 6 marks the MPEG-2 PES header layout; anything
      // else is read as MPEG-1.
      if ((s[6] & 0xC0) == 0x80)
        decode_mpeg2_pes_fields(s, p, held, len, limit);
      else
        decode_mpeg1_pes_fields(s, p, held, len, limit);
    }
    k.payload_size = k.packet_size - k.payload_offset;
    // A header that reaches past the declared length leaves an empty payload. This is a header
    // error only for bounded packets, because for unbounded ones packet_size is still unknown at
    // this point.
    if (k.payload_size < 0) {
      k.packet_size = k.payload_offset;
      k.payload_size = 0;
      if (!k.unbounded) k.flags |= kHeaderError;
    }
    return int(k.flags);
  }
}

// The fields of an MPEG-2 PES header at s (p bytes behind the read
// position; held bytes held, len its PES_packet_length, limit the bytes the
// header may take) into the packet state.
void DeMuxerProgram::decode_mpeg2_pes_fields(const uint8_t* s, int p, int held, int len, int limit) {
  PacketState& k = pkt_;
  const int id = k.stream_id;
  k.mpeg2 = 1;
  const int hl = s[8];
  // The fields start after the flag bytes and header_data_length (s[8]); the payload starts hl
  // bytes after that.
  k.pes_fields_offset += 3;
  k.payload_offset += hl + 3;
  k.pts_dts_flags = s[7] >> 6;
  // When the header runs past the held bytes and the packet itself also reaches past them (or is
  // unbounded), the file ends inside the header. Running past limit otherwise means the header is
  // longer than its packet.
  if (9 + hl > held && (k.unbounded || len + 6 > held)) {
    k.flags |= kTruncated;  // the file ends inside the header
  } else if (9 + hl > limit) {
    k.flags |= kHeaderError;  // a header longer than its packet
  } else if (k.pts_dts_flags >= 2 && hl >= 5) {
    k.flags |= kHasPts;
    k.pts = decode_pts(s + 9);
    if (k.pts_dts_flags == 3 && hl >= 10) k.dts = decode_pts(s + 14);
  }
  // In private stream 1 the first payload byte names the sub-stream. It is read only when
  // sub-stream parsing is on, the header is sound, and that byte lies within limit.
  if (id == 0xBD && parse_sub_streams_ && !(k.flags & (kHeaderError | kTruncated)) &&
      k.payload_offset - p < limit) {
    const int sub = s[k.payload_offset - p];
    if (sub >= 0x80 && sub <= 0x87) {
      k.ac3_sub_stream = 1;
      k.sub_stream_id = sub;
    } else if (sub >= 0xA0 && sub <= 0xA7) {
      k.lpcm_sub_stream = 1;
      k.sub_stream_id = sub;
    }
  }
}

// The same for the MPEG-1 layout: stuffing, buffer size, time stamps.
void DeMuxerProgram::decode_mpeg1_pes_fields(const uint8_t* s, int p, int held, int len, int limit) {
  PacketState& k = pkt_;
  int q = 6;
  int stuffing = 0;
  while (q < limit && s[q] == 0xFF && stuffing < 16) ++q, ++stuffing;
  if (q < limit && (s[q] & 0xC0) == 0x40) q += 2;
  k.pes_fields_offset = p + q;
  if (q >= limit) {
    // Running out of header is counted as truncation only when the limit is the held end and the
    // packet reaches past it; otherwise it is a header error.
    k.flags |= (limit == held && (k.unbounded || len + 6 > held)) ? kTruncated : kHeaderError;
  } else {
    // f holds bits 5 and 4, and the whole upper nibble must also match: 0x2 means PTS only (5
    // bytes, with DTS set equal), 0x3 means PTS and DTS (10 bytes), and a lone 0x0F means no
    // stamps (1 byte).
    const int f = (s[q] >> 4) & 3;
    k.pts_dts_flags = f;
    const int nibble = s[q] >> 4;
    if (f == 2 && nibble == 2 && q + 5 <= limit) {
      k.pts = k.dts = decode_pts(s + q);
      k.flags |= kHasPts;
      k.payload_offset = p + q + 5;
    } else if (f == 3 && nibble == 3 && q + 10 <= limit) {
      k.pts = decode_pts(s + q);
      k.dts = decode_pts(s + q + 5);
      k.flags |= kHasPts;
      k.payload_offset = p + q + 10;
    } else if (s[q] == 0x0F) {
      k.payload_offset = p + q + 1;
    } else {
      k.flags |= kHeaderError;
    }
  }
}

// Wraps get_next_ps_packet. It marks a tally doubtful when a read did not start exactly at a whole
// unit, and, for audio and video ids 0xC0 to 0xEF, settles unbounded or implausible packet sizes.
int DeMuxerProgram::next_ps_packet(int selected_only) {
  pkt_.size_resync = 0;
  const FileOffset entry = tally_ ? current_offset() : FileOffset();
  const int r = get_next_ps_packet(selected_only);
  if (tally_) {
    // Only whole units one behind another read alike from any place.
    const bool whole = (r & kPesFound) ? pkt_.packet_offset.equals(entry) && !(r & (kHeaderError | kTruncated))
                                       : entry.greater_or_equal(src_.end_data);
    if (!whole) tally_->doubt = true;
  }
  if (!(r & kPesFound) || pkt_.stream_id < 0xC0 || pkt_.stream_id > 0xEF) return r;
  // The size of a packet is found by where the next unit starts.
  auto measure = [&](int need) -> int {
    if (buf_.unread < need) fill_bs_buffer();
    const FileOffset at = current_offset();
    const PacketState saved = pkt_;
    const int adv = std::min(saved.payload_offset, buf_.unread);
    buf_.rd += adv;
    buf_.unread -= adv;
    const int keep_stop = stop_at_limit_;
    stop_at_limit_ = 0;
    const int got = get_next_ps_packet(0);
    stop_at_limit_ = keep_stop;
    const FileOffset next = got ? pkt_.packet_offset : current_offset();
    goto_offset(at);
    pkt_ = saved;
    if (!got && !(next.greater(at))) return saved.packet_size;
    const double size = next.to_double() - at.to_double() + 0.1;
    return size > 2147483647.0 ? saved.packet_size : int(size);
  };
  // The measured size never drops below the header bytes. The header error set for the zero length
  // field is cleared, since that check had no size to go by.
  if (pkt_.unbounded) {
    if (tally_) tally_->doubt = true;
    const int size = measure(1024);
    pkt_.packet_size = std::max(size, pkt_.payload_offset);
    pkt_.payload_size = pkt_.packet_size - pkt_.payload_offset;
    pkt_.flags &= ~kHeaderError;
    pkt_.unbounded = 1;
    return int(pkt_.flags);
  }
  // Only packets with at least 512 bytes of packet and payload are checked and counted. Index 1
  // holds audio (ids below 0xE0), index 0 video.
  if (pkt_.packet_size >= 512 && pkt_.payload_size >= 512) {
    const int idx = pkt_.stream_id < 0xE0 ? 1 : 0;
    const int a = average_packet_size(idx);
    // Sizes outside a fifth to five times the running average are measured again. For an average
    // of 2000, anything above 10000 or below 400 is re-measured, reading up to min(5 * 2000,
    // kReadBufferSize) bytes ahead.
    if (a > 0 && (pkt_.packet_size > 5 * a || pkt_.packet_size < a / 5)) {
      if (tally_) tally_->doubt = true;
      const int size = measure(std::min(5 * a, kReadBufferSize));
      // A measured size is taken only if it still covers the header bytes.
      if (size != pkt_.packet_size && size >= pkt_.payload_offset) {
        pkt_.size_resync = 1;
        pkt_.packet_size = size;
        pkt_.payload_size = size - pkt_.payload_offset;
      }
    }
    pkt_.flags &= ~kHeaderError;
    ++packet_count_[idx];
    packet_bytes_[idx] += pkt_.packet_size;
    payload_bytes_[idx] += pkt_.payload_size;
    if (tally_) {
      PacketTally& t = *tally_;
      ++t.count[idx];
      t.bytes[idx] += pkt_.packet_size;
      t.payload[idx] += pkt_.payload_size;
      t.least[idx] = std::min(t.least[idx], pkt_.packet_size);
      t.most[idx] = std::max(t.most[idx], pkt_.packet_size);
    }
  }
  return int(pkt_.flags);
}

// Per-index average of counted packet sizes, once two packets are counted. Before that, or for an
// index outside 0 and 1, the current packet's size is used.
int DeMuxerProgram::average_packet_size(int index) const {
  if (index < 0 || index > 1) return pkt_.packet_size;
  if (packet_count_[index] >= 2) return int(packet_bytes_[index] / packet_count_[index]);
  return pkt_.packet_size;
}

// Classifies a private stream 1 packet by its first payload byte: 0x80 to 0x87 AC-3, 0xA0 to 0xA7
// LPCM, or an AC-3 sync word right away (raw AC-3, keyed by the stream id itself). It returns 0
// when none match or fewer than two payload bytes can be held.
int DeMuxerProgram::detect_sub_stream() {
  pkt_.sub_stream_id = pkt_.ac3_sub_stream = pkt_.lpcm_sub_stream = pkt_.raw_ac3 = 0;
  if (!(pkt_.flags & kPesFound) || pkt_.payload_size < 1) return 0;
  if (buf_.unread < pkt_.payload_offset + 2) fill_bs_buffer();
  if (buf_.unread < pkt_.payload_offset + 2) return 0;
  const uint8_t* q = buf_.data() + pkt_.payload_offset;
  const int sub = q[0];
  if (sub >= 0x80 && sub <= 0x87) {
    pkt_.ac3_sub_stream = 1;
    pkt_.sub_stream_id = sub;
  } else if (sub >= 0xA0 && sub <= 0xA7) {
    pkt_.lpcm_sub_stream = 1;
    pkt_.sub_stream_id = sub;
  } else if (pkt_.payload_size >= 2 && ac3_sync_at(q)) {
    pkt_.raw_ac3 = 1;
    pkt_.sub_stream_id = pkt_.stream_id;
  }
  return pkt_.sub_stream_id;
}

// A sub-stream id matches only while sub-stream parsing is on.
int DeMuxerProgram::packet_is_of(int key) const {
  if (pkt_.stream_id == key) return 1;
  return parse_sub_streams_ && pkt_.sub_stream_id != 0 && pkt_.sub_stream_id == key ? 1 : 0;
}

int DeMuxerProgram::get_pcm_es_data(ESData* record, int stream_id, const uint8_t* data, int length) {
  if (!record || !data || length < 7) {
    trace("ERROR (PS::get_pcm_es_data): invalid input(s)\n");
    return 0;
  }
  static const int kBits[4] = {16, 20, 24, 0};
  static const int kRates[4] = {48000, 96000, 0, 0};
  // Byte 5 of the payload gives the sample bits (top 2 bits), the rate code (bits 5 and 4) and the
  // channels minus 1 (low 3 bits). For 0x01 that is 16 bits, 48000 Hz, 2 channels. Only 16-bit
  // samples at a listed rate are accepted.
  const int bits = kBits[data[5] >> 6];
  const int rate = kRates[(data[5] >> 4) & 3];
  const int channels = (data[5] & 7) + 1;
  if (bits != 16 || rate == 0) {
    trace("ERROR (PS::get_pcm_es_data): unsupported LPCM header (%d bits, rate code %d)\n", bits,
          (data[5] >> 4) & 3);
    return 0;
  }
  record->set_lpcm_header(stream_id, rate, channels);
  return 1;
}

// ---- packet access -------------------------------------------------------------

void DeMuxerProgram::step_past_header_error(const char* where) {
  trace("DeMuxerProgram::%s (): packet-header error\n\toffset = %.0f\n", where,
        current_offset().to_double() + pkt_.start_code_offset);
  // Moves past the start code and length field of the bad packet, plus any headers in front of it,
  // so the next scan resumes inside it.
  const int adv = std::min(buf_.unread, pkt_.start_code_offset + 6);
  buf_.rd += adv;
  buf_.unread -= adv;
}

// Retries once after a header error. Returns the sub-stream id when one is set, else the stream
// id, and 0 when no packet is left.
int DeMuxerProgram::next_packet() {
  int r = next_ps_packet(selected_only());
  if (r & kHeaderError) {
    step_past_header_error("next_packet");
    r = next_ps_packet(selected_only());
  }
  if (!(r & kPesFound)) return 0;
  return pkt_.sub_stream_id ? pkt_.sub_stream_id : pkt_.stream_id;
}

int DeMuxerProgram::skip_packet() {
  const int n = pkt_.packet_size;
  if (n <= 0) return 1;
  if (buf_.unread < n) fill_bs_buffer();
  if (buf_.unread >= n) {
    buf_.rd += n;
    buf_.unread -= n;
    return 1;
  }
  // The packet runs past the buffer: seek beyond it, unless that lies past the end of the data,
  // which ends reading with 0.
  const uint64_t target = current_offset().value() + uint64_t(n);
  if (target <= src_.end_data.value()) {
    goto_offset(FileOffset::from_u64(target));
    return 1;
  }
  empty_bs_buffer();
  buf_.end = src_.end_data;
  return 0;
}

int DeMuxerProgram::get_payload_size() {
  int n = pkt_.payload_size;
  // The sub-stream header bytes are not payload: 4 for AC-3, 7 for LPCM.
  if (pkt_.sub_stream_id && pkt_.ac3_sub_stream) n -= 4;
  else if (pkt_.sub_stream_id && pkt_.lpcm_sub_stream) n -= 7;
  return n < 0 ? 0 : n;
}

int DeMuxerProgram::get_payload(uint8_t* out, int count) {
  if (pkt_.payload_size > pkt_.packet_size) {
    trace("ERROR (PSDemux::get_payload): payload_size = %d > %d = packet_size\n", pkt_.payload_size, pkt_.packet_size);
    pkt_.payload_size = std::max(0, pkt_.packet_size - pkt_.payload_offset);
  }
  int hdr = 0;
  if (pkt_.ac3_sub_stream) hdr = 4;
  else if (pkt_.lpcm_sub_stream) hdr = 7;
  const int n = std::min(count, pkt_.payload_size - hdr);
  // With no destination or nothing to copy, the packet is still skipped so the caller moves on,
  // and 0 is returned.
  if (!out || n <= 0) {
    if (n <= 0) trace("ERROR (PSDemux::get_payload): payload size = %d\n", n);
    skip_packet();
    return 0;
  }
  // Step to the first byte to copy, then copy in pieces, refilling.
  int skip = pkt_.payload_offset + hdr;
  // Refill aiming to hold the headers and the requested bytes together; copy_from_buffer refills
  // further while copying.
  if (buf_.unread < skip + n) fill_bs_buffer();
  if (buf_.unread < skip) {
    empty_bs_buffer();
    buf_.end = src_.end_data;
    return 0;
  }
  buf_.rd += skip;
  buf_.unread -= skip;
  return copy_from_buffer(out, n);
}

// The spacing of a DVD's packs and of raw CD sectors.
constexpr int kDvdPackBytes = 2048;
constexpr int kCdPackBytes = 2324;

// Cached after the first call. Starts of consecutive packs in the first 64 KiB from data_start are
// compared: CD spacing wins only if it is seen strictly more often than DVD spacing, so no packs
// or a tie give 2048. The first pack also sets pack_mpeg2_.
int DeMuxerProgram::pack_size() {
  if (pack_size_) return pack_size_;
  pack_size_ = kDvdPackBytes;
  std::vector<uint8_t> b(64 * 1024);
  // Measured on first use, which may come in the middle of a copy: the
  // reading position stays where it was.
  const FileOffset keep = current_offset();
  const int n = read_at(src_.data_start, b.data(), int(b.size()));
  goto_offset(keep);
  int last = -1, dvd = 0, cd = 0;
  StartCodeCursor c(b.data(), n);
  while (c.find(0xBA) && c.offset() + 4 < n) {
    const int i = int(c.offset());
    if (last < 0) pack_mpeg2_ = (b[i + 4] & 0xC0) == 0x40;
    if (last >= 0 && i - last == kCdPackBytes) ++cd;
    if (last >= 0 && i - last == kDvdPackBytes) ++dvd;
    last = i;
    // Jumps over the shortest pack header, 12 bytes, before looking for the next pack.
    c.seek(i + 12);
  }
  if (cd > dvd) pack_size_ = kCdPackBytes;
  return pack_size_;
}
