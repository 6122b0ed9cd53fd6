// Cuts and in-place header patches of a demultiplexer's file, each done by
// the cutter of its stream class (elementary, program or transport).
#pragma once

#include <cstdint>
#include <variant>

#include "demux_write/cutters.h"
#include "foundation/file_offset.h"

class BSFile;
class DeMuxer;

// One stretch cut from a demultiplexer's file: start at the stretch's
// first GOP, copy up to its end, then end. Keep one object for the stretch.
class StreamCutter {
 public:
  explicit StreamCutter(DeMuxer& d);

  // The start of the stretch at the current position (a GOP) written to
  // out, leading B pictures of an open GOP blanked; bytes written, -1 when
  // a write falls short.
  int start(BSFile* out, uint8_t* work, int size, FileOffset end);
  // Up to count bytes of the stretch before end into out; the bytes copied.
  int copy(uint8_t* out, int count, FileOffset end);
  // An elementary stream's untouched rest, up to count bytes before end,
  // written to out file to file; bytes written, -1 when fewer than the
  // source holds reached out. The other classes copy through copy.
  int64_t copy_to(BSFile* out, int64_t count, FileOffset end);
  // The end of the stretch written to out: bytes written, -1 when a write
  // fell short or the end does not fit the work buffer.
  int end(uint8_t* work, int size, BSFile* out);

 private:
  DeMuxer& d_;
  std::variant<EsCutter, ProgramCutter, TransportCutter> c_;
};

// Sequence headers' bit rate / the VBV size and vbv_delay of video stream
// stream_id rewritten in the file: the headers changed / the pictures
// visited, 0 when there was nothing to do, -1 when the file cannot be
// opened for update or a patch write fails.
int modify_seqhdr(DeMuxer& d, int stream_id, int bit_rate);
int modify_vbv(DeMuxer& d, int stream_id, int vbv_size, int vbv_delay_increment);
