/*
 * Chooses a cutter by the demultiplexer's dynamic type and forwards each cut step and header patch
 * to it through std::visit. A transport demultiplexer is tested first, and anything that is
 * neither transport nor program gets the elementary cutter. The patch functions build a fresh
 * cutter on each call.
 */
#include "demux_write/stream_cut.h"

#include "demux/program.h"
#include "demux/transport_demuxer.h"
#include "foundation/bsfile.h"

namespace {

std::variant<EsCutter, ProgramCutter, TransportCutter> cutter_for(DeMuxer& d) {
  if (auto* t = dynamic_cast<DeMuxerTransport*>(&d)) return TransportCutter(*t);
  if (auto* p = dynamic_cast<DeMuxerProgram*>(&d)) return ProgramCutter(*p);
  return EsCutter(d);
}

}  // namespace

StreamCutter::StreamCutter(DeMuxer& d) : d_(d), c_(cutter_for(d)) {}

int StreamCutter::start(BSFile* out, uint8_t* work, int size, FileOffset end) {
  return std::visit([&](auto& c) { return c.start(out, work, size, end); }, c_);
}

int StreamCutter::copy(uint8_t* out, int count, FileOffset end) {
  return std::visit([&](auto& c) { return c.copy(out, count, end); }, c_);
}

// Not dispatched: every stream class copies its rest here, through a new elementary cutter over
// the same demultiplexer.
int64_t StreamCutter::copy_to(BSFile* out, int64_t count, FileOffset end) {
  return EsCutter(d_).copy_to(out, count, end);
}

int StreamCutter::end(uint8_t* work, int size, BSFile* out) {
  return std::visit([&](auto& c) { return c.end(work, size, out); }, c_);
}

int modify_seqhdr(DeMuxer& d, int stream_id, int bit_rate) {
  auto cutter = cutter_for(d);
  return std::visit([&](auto& c) { return c.patch_bit_rate(stream_id, bit_rate); }, cutter);
}

int modify_vbv(DeMuxer& d, int stream_id, int vbv_size, int vbv_delay_increment) {
  auto cutter = cutter_for(d);
  return std::visit([&](auto& c) { return c.patch_vbv(stream_id, vbv_size, vbv_delay_increment); }, cutter);
}
