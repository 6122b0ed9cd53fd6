// In-place patches of a transport stream: bit rate, VBV buffer size and
// vbv_delay of the headers of one video PID. The headers' bytes are found in
// the packets' payload and written back at their file offsets, also when a
// packet end splits a header in two.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "demux/transport_demuxer.h"
#include "demux_write/cutters.h"
#include "demux_write/header_patch.h"
#include "foundation/bsfile.h"
#include "foundation/trace.h"
#include "foundation/video_finders.h"

namespace {

// Bytes a sequence or picture header must have in the window before it is visited; any other start
// code needs only its 4 bytes.
constexpr int kSeqBytes = HeaderPatch::kSeqBytes;
constexpr int kPicBytes = HeaderPatch::kPicBytes;
// Packets per file read.
constexpr int kChunkPackets = 4096;


// Calls visit(offset, split, offset2, code) for each sequence header and
// picture start code of pid in f; visit returns false to stop.
template <class Visit>
bool walk_video_headers(const DeMuxerTransport& d, BSFile* f, int pid, const Visit& visit) {
  const uint64_t size = f->size().value();
  std::vector<uint8_t> chunk(size_t(kChunkPackets) * kTSPacketSize);
  // w and wo grow and shrink together, so wo[i] is the file offset of w[i]; a jump between
  // neighbouring wo values marks a packet boundary.
  std::vector<uint8_t> w;
  std::vector<uint64_t> wo;  // file offset of each byte of w
  int carry = 0;             // PES header bytes still to skip in the next packet
  uint64_t o = uint64_t(d.get_sync_phase());
  TSPacket pk;
  auto scan = [&](bool last) {
    size_t pos = 0;
    while (pos + 4 <= w.size()) {
      int code = 0;
      const int at = int(pos) + find_next_header_start(w.data() + pos, int(w.size() - pos), &code);
      if (code == 0xFFF) {
        // No start code found: the last 3 bytes stay, as a start code may begin there and end in
        // the next payload.
        pos = w.size() >= 3 ? w.size() - 3 : 0;
        break;
      }
      const int need = code == 0x1B3 ? kSeqBytes : code == 0x100 ? kPicBytes : 4;
      // A header cut off by the window's end waits for more bytes, except on the final scan, where
      // it is dropped.
      if (int(w.size()) - at < need) {
        pos = size_t(at);
        if (last) pos = w.size();
        break;
      }
      if (code == 0x1B3 || code == 0x100) {
        // k is the length of the header's first contiguous file run, k2 the end of the second;
        // e.g. for a 12-byte header whose packet ends after 5 bytes, k is 5 and k2 reaches 12, so
        // it is visited with split 5 and at2 at its 6th byte. A whole header makes k equal need
        // and k2 exceed it.
        int k = 1;
        while (k < need && wo[size_t(at + k)] == wo[size_t(at)] + uint64_t(k)) ++k;
        int k2 = k + 1;
        while (k2 < need && wo[size_t(at + k2)] == wo[size_t(at + k)] + uint64_t(k2 - k)) ++k2;
        if (k2 < need) {
          trace("DeMuxerTransport: a header at %llu spans three packets; left as it is\n",
                (unsigned long long)wo[size_t(at)]);
        } else if (!visit(FileOffset::from_u64(wo[size_t(at)]), k < need ? k : 0,
                          FileOffset::from_u64(k < need ? wo[size_t(at + k)] : 0), code)) {
          return false;
        }
      }
      // Only the start code is stepped over, so start codes inside the header's span are still
      // found.
      pos = size_t(at) + 4;
    }
    w.erase(w.begin(), w.begin() + long(pos));
    wo.erase(wo.begin(), wo.begin() + long(pos));
    return true;
  };
  while (o + kTSPacketSize <= size) {
    f->seek(FileOffset::from_u64(o), 0);
    const size_t want = size_t(std::min<uint64_t>(chunk.size(), size - o));
    const size_t got = f->read(chunk.data(), want);
    if (got < kTSPacketSize) break;
    size_t k = 0;
    for (; k + kTSPacketSize <= got; k += kTSPacketSize) {
      const uint8_t* p = chunk.data() + k;
      // The next sync byte is searched and k set one packet short of it, so the loop's step lands
      // there.
      if (p[0] != 0x47) {
        // Lost the grid: on from the next sync byte.
        size_t j = k + 1;
        while (j < got && chunk[j] != 0x47) ++j;
        k = j - kTSPacketSize;
        continue;
      }
      if (pk.decode(p, 0) != 0 || pk.PID != pid || pk.payload_length <= 0) continue;
      const int ps = pk.payload_start();
      int from = ps;
      if (pk.payload_unit_start_indicator) {
        DeMuxerTransport::PesHeader h;
        const int r = DeMuxerTransport::parse_pes_header(p + ps, pk.payload_length, &h);
        if (r != 0) {
          trace("DeMuxerTransport::vbv_modifier (ERROR=%d): offset= %.0f(BS), %d(pkt)\n", r, double(o + k),
                int((o + k) / kTSPacketSize));
          // A PES header that does not parse skips the packet and drops any pending header bytes.
          carry = 0;
          continue;
        }
        for (int i = 0; i < h.start_offset; ++i) w.push_back(p[ps + i]), wo.push_back(o + k + uint64_t(ps + i));
        const int body = h.start_offset + h.header_length;
        // PES header bytes past this payload, skipped from the start of the PID's next payloads.
        carry = std::max(0, body - pk.payload_length);
        from = ps + std::min(body, pk.payload_length);
      } else if (carry > 0) {
        const int skip = std::min(carry, pk.payload_length);
        carry -= skip;
        from = ps + skip;
      }
      for (int i = from; i < kTSPacketSize; ++i) w.push_back(p[i]), wo.push_back(o + k + uint64_t(i));
      // A visitor's false ends the whole walk, which still returns true.
      if (w.size() >= 4096 && !scan(false)) return true;
    }
    // The next read starts at the first packet this chunk did not hold whole, so a packet cut by
    // the chunk's end is read again in full.
    o += k;
    if (got < want) break;
  }
  scan(true);
  return true;
}

}  // namespace

int TransportCutter::patch_bit_rate(int stream_id, int bit_rate) {
  const int pid = d_.video_pid_of(stream_id);
  if (pid == DeMuxerTransport::kNoPid) return -1;
  PatchedFile u(d_, "seqhdr_modifier");
  if (!u) return -1;
  const int v = HeaderPatch::to_bit_rate_value(bit_rate);
  int count = 0;
  bool failed = false;
  // count sums what set_seqhdr_bit_rate returns; the first failed write stops the walk.
  walk_video_headers(d_, u.get(), pid, [&](FileOffset at, int split, FileOffset at2, int code) {
    if (code != 0x1B3) return true;
    const int r = HeaderPatch::set_seqhdr_bit_rate(u.get(), v, at, split, at2);
    if (r < 0) return !(failed = true);
    count += r;
    return true;
  });
  return failed ? -1 : count;
}

int TransportCutter::patch_vbv(int stream_id, int vbv_size, int increment) {
  const int pid = d_.video_pid_of(stream_id);
  if (pid == DeMuxerTransport::kNoPid) return -1;
  const int code = vbv_size ? HeaderPatch::to_vbv_size_code(vbv_size) : 0;
  PatchedFile u(d_, "vbv_modifier");
  if (!u) return -1;
  int pictures = 0;
  bool failed = false;
  // The VBV size is set only when vbv_size was nonzero; each picture is counted even with
  // increment 0.
  walk_video_headers(d_, u.get(), pid, [&](FileOffset at, int split, FileOffset at2, int c) {
    if (c == 0x1B3) {
      if (code && HeaderPatch::set_vbv_buffer_size(u.get(), code, at, split, at2) < 0) failed = true;
      return !failed;
    }
    if (increment && HeaderPatch::add_vbv_delay(u.get(), increment, at, split, at2) < 0) return !(failed = true);
    ++pictures;
    return true;
  });
  return failed ? -1 : pictures;
}
