// Cuts and in-place header patches of a demultiplexer's file, each done by
// the version of its stream class (elementary, program or transport).
#pragma once

#include <cstdint>

#include "foundation/file_offset.h"

class BSFile;
class DeMuxer;

// The start of a stretch that begins at the current position (a GOP)
// written to out, leading B pictures of an open GOP blanked; bytes
// written, -1 when a write falls short.
int cut_start(DeMuxer& d, BSFile* out, uint8_t* work, int size, FileOffset end);
// Up to count bytes of the stretch before end into out; the bytes copied.
int cut_copy(DeMuxer& d, uint8_t* out, int count, FileOffset end);
// The end of a stretch written to out: bytes written, -1 when a write fell
// short or the end does not fit the work buffer.
int cut_end(DeMuxer& d, uint8_t* work, int size, BSFile* out);
// Sequence headers' bit rate / the VBV size and vbv_delay of video stream
// stream_id rewritten in the file: the headers changed / the pictures
// visited, 0 when there was nothing to do, -1 when the file cannot be
// opened for update or a patch write fails.
int modify_seqhdr(DeMuxer& d, int stream_id, int bit_rate);
int modify_vbv(DeMuxer& d, int stream_id, int vbv_size, int vbv_delay_increment);
