/*
 * Each cut and header patch goes to the version of the demultiplexer's own class. Run-time casts
 * try transport first, then program, and fall back to the elementary-stream version of the base
 * class. Only cut_end does work of its own: it builds program and elementary ends in work and
 * writes them.
 */
#include "demux/write/stream_cut.h"

#include "demux/program.h"
#include "demux/transport_demuxer.h"
#include "foundation/bsfile.h"

int cut_start(DeMuxer& d, BSFile* out, uint8_t* work, int size, FileOffset end) {
  if (auto* t = dynamic_cast<DeMuxerTransport*>(&d)) return t->trim_start(out, work, size, end);
  if (auto* p = dynamic_cast<DeMuxerProgram*>(&d)) return p->trim_start(out, work, size, end);
  return d.trim_start(out, work, size, end);
}

int cut_copy(DeMuxer& d, uint8_t* out, int count, FileOffset end) {
  if (auto* t = dynamic_cast<DeMuxerTransport*>(&d)) return t->copy_bytes(out, count, end);
  if (auto* p = dynamic_cast<DeMuxerProgram*>(&d)) return p->copy_bytes(out, count, end);
  return d.copy_bytes(out, count, end);
}

int cut_end(DeMuxer& d, uint8_t* work, int size, BSFile* out) {
  // Transport ends are written by trim_end with out given, so the checks below do not apply to
  // them.
  if (auto* t = dynamic_cast<DeMuxerTransport*>(&d)) return t->trim_end(work, size, out);
  // Program and elementary ends are built in work first, so without a buffer, an output or 4 bytes
  // of room nothing is written and 0 comes back.
  if (!out || !work || size < 4) return 0;
  int n = 4;  // an elementary stream ends with a sequence end code
  // trim_end gets no output here: its bytes come back in work with their count, and the one write
  // below serves both kinds.
  if (auto* p = dynamic_cast<DeMuxerProgram*>(&d))
    n = p->trim_end(work, size, 0);
  else
    work[0] = 0, work[1] = 0, work[2] = 1, work[3] = 0xB7;
  if (n < 0) return -1;  // the end does not fit the work buffer
  if (n > 0 && out->write(work, size_t(n)) != size_t(n)) return -1;
  return n;
}

int modify_seqhdr(DeMuxer& d, int stream_id, int bit_rate) {
  if (auto* t = dynamic_cast<DeMuxerTransport*>(&d)) return t->seqhdr_modifier(stream_id, bit_rate);
  if (auto* p = dynamic_cast<DeMuxerProgram*>(&d)) return p->seqhdr_modifier(stream_id, bit_rate);
  return d.seqhdr_modifier(stream_id, bit_rate);
}

int modify_vbv(DeMuxer& d, int stream_id, int vbv_size, int vbv_delay_increment) {
  if (auto* t = dynamic_cast<DeMuxerTransport*>(&d)) return t->vbv_modifier(stream_id, vbv_size, vbv_delay_increment);
  if (auto* p = dynamic_cast<DeMuxerProgram*>(&d)) return p->vbv_modifier(stream_id, vbv_size, vbv_delay_increment);
  return d.vbv_modifier(stream_id, vbv_size, vbv_delay_increment);
}
