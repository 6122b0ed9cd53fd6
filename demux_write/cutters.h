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
struct TrimScan;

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
  explicit ProgramCutter(DeMuxerProgram& d);
  int start(BSFile* out, uint8_t* work, int size, FileOffset end);
  // Never copies a DVD navigation pack that opens the next video unit
  // without a picture of its own behind it.
  int copy(uint8_t* out, int count, FileOffset end);
  // The packet that holds the last picture's tail, the next GOP in it
  // blanked; -1 when it does not fit work or a write falls short.
  int end(uint8_t* work, int size, BSFile* out);
  // Both rewrite the headers of video stream stream_id where they lie in
  // the packets' payloads: the bit rate of every sequence header (the
  // headers changed are counted), the VBV size and vbv_delay (the pictures).
  int patch_bit_rate(int stream_id, int bit_rate);
  int patch_vbv(int stream_id, int vbv_size, int vbv_delay_increment);

 private:
  // The video stream cut: the selected one, else 0xE0.
  int video_id() const;
  int write_pack_header(uint8_t* b, double scr) const;
  // One whole pack carrying the system header / the sequence header, its
  // SCR two / one packs before the cut's first pack; 0 when none fits.
  int format_syshdr_packet(uint8_t* buffer, int size);
  int format_seqhdr_packet(uint8_t* buffer, int size);
  // The steps of start.
  void scan_start(uint8_t* b, int z, FileOffset e, int vid, int m, TrimScan* scan);
  int write_start_headers(BSFile* out, uint8_t* b, int z, FileOffset p, const TrimScan& s);
  // The end of a stretch into out (size bytes); -1 when it does not fit.
  int end_bytes(uint8_t* out, int size);
  // Start of the last navigation pack in [from, end) that no video packet
  // follows before end; end when there is none (or no 2048-byte packs).
  FileOffset stretch_end(FileOffset from, FileOffset end);
  // The walk of both patches: bit_rate_value (-1: kept) and vbv_code (0:
  // kept) on sequence headers, increment on pictures. The headers changed
  // or, with count_pictures, the pictures seen; -1 on failure.
  int patch_video_headers(const char* who, int stream_id, int bit_rate_value, int vbv_code, int increment,
                          bool count_pictures);

  DeMuxerProgram& d_;
  double start_scr_;  // SCR of the first pack of the stretch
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
  // Puts the stored sequence header in front of the first I picture of pid
  // in the packets of buffer: into zeroed payload before it when there is
  // room, else as new packets moved in front (returns their bytes; 0 when
  // they do not fit in capacity).
  int insert_seqhdr(uint8_t* buffer, int bytes, int capacity, int pid);

 private:
  DeMuxerTransport& d_;
};
