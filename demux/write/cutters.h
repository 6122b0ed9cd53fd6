// Cutting a stretch of a demultiplexer's file that begins at a GOP, and the
// in-place patches of its video headers: one cutter a stream class, each
// reading through its demultiplexer and writing to the output it is given.
#pragma once

#include <cstdint>

#include "foundation/file_offset.h"

class BSFile;
class DeMuxer;
class DeMuxerProgram;
class DeMuxerTransport;

// Elementary streams; the others copy their stretches' middles through it.
class EsCutter {
 public:
  explicit EsCutter(DeMuxer& d) : d_(d) {}
  // The start of the stretch at the current position written to out,
  // leading B pictures of an open GOP blanked; bytes written, -1 when a
  // write falls short.
  int start(BSFile* out, uint8_t* work, int size, FileOffset end);
  // Up to count bytes of the stretch before end into out; the bytes copied.
  int copy(uint8_t* out, int count, FileOffset end);
  // The same written to out straight from the source file (see
  // BSFile::copy_from). Bytes written; -1 when fewer than the source holds
  // reached out.
  int64_t copy_to(BSFile* out, int64_t count, FileOffset end);
  // A sequence end code written to out: 4, -1 when the write fell short.
  int end(uint8_t* work, int size, BSFile* out);
  // The bit rate of every sequence header / the VBV size of the sequence
  // headers and vbv_delay of the pictures rewritten in the file: the
  // headers changed / the pictures visited, -1 when the file cannot be
  // opened for update or a patch fails.
  int patch_bit_rate(int stream_id, int bit_rate);
  int patch_vbv(int stream_id, int vbv_size, int vbv_delay_increment);

 private:
  DeMuxer& d_;
};

// Program streams: packets keep their sizes throughout.
class ProgramCutter {
 public:
  explicit ProgramCutter(DeMuxerProgram& d) : d_(d) {}
  int start(BSFile* out, uint8_t* work, int size, FileOffset end);
  // Never copies a DVD navigation pack that opens the next video unit
  // without a picture of its own behind it.
  int copy(uint8_t* out, int count, FileOffset end);
  // The packet that holds the last picture's tail, the next GOP in it
  // blanked; -1 when it does not fit work or a write falls short.
  int end(uint8_t* work, int size, BSFile* out);
  int patch_bit_rate(int stream_id, int bit_rate);
  int patch_vbv(int stream_id, int vbv_size, int vbv_delay_increment);

 private:
  DeMuxerProgram& d_;
  FileOffset copy_end_asked_, copy_end_;  // copy's end and where it stops
};

// Transport streams: whole packets only.
class TransportCutter {
 public:
  explicit TransportCutter(DeMuxerTransport& d) : d_(d) {}
  int start(BSFile* out, uint8_t* work, int size, FileOffset end);
  int copy(uint8_t* out, int count, FileOffset end);
  int end(uint8_t* work, int size, BSFile* out);
  int patch_bit_rate(int stream_id, int bit_rate);
  int patch_vbv(int stream_id, int vbv_size, int vbv_delay_increment);

 private:
  DeMuxerTransport& d_;
};
