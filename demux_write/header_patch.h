// In-place patches of the MPEG video headers of a file opened for update,
// and the guard that opens a demultiplexer's own file for them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/file_offset.h"

class BSFile;
class DeMuxer;

// Header patch helpers on a file opened for update. A header may be split:
// split bytes at at, the rest at at2 (0 < split < its size). Each restores
// the file position. Reads and writes: 1 done, 0 short. The setters: 1
// changed, 0 nothing to change, -1 a read or write fell short.
struct HeaderPatch {
  static constexpr int kSeqBytes = 12;  // a sequence header up to its VBV size
  static constexpr int kPicBytes = 8;   // a picture header up to its vbv_delay

  static int read_seqhdr(BSFile* f, uint8_t* b, FileOffset at, int split = 0, FileOffset at2 = FileOffset());
  static int write_seqhdr(BSFile* f, const uint8_t* b, FileOffset at, int split = 0, FileOffset at2 = FileOffset());
  static int read_vbv_delay(BSFile* f, uint8_t* b, FileOffset at, int split = 0, FileOffset at2 = FileOffset());
  static int write_vbv_delay(BSFile* f, const uint8_t* b, FileOffset at, int split = 0, FileOffset at2 = FileOffset());
  static int set_vbv_buffer_size(BSFile* f, int code, FileOffset at, int split = 0, FileOffset at2 = FileOffset());
  static int add_vbv_delay(BSFile* f, int increment, FileOffset at, int split = 0, FileOffset at2 = FileOffset());
  static int set_seqhdr_bit_rate(BSFile* f, int value, FileOffset at, int split = 0, FileOffset at2 = FileOffset());
  // vbv_buffer_size code of a size in bits: ceil(bits / 16384), at most 1023.
  static int to_vbv_size_code(int64_t bits);
  // bit_rate_value of bit/s: ceil(bits / 400), at most 0x3FFFE (0x3FFFF
  // means variable bit rate).
  static int to_bit_rate_value(int64_t bits);
};

// The file of a demultiplexer opened for update; null with a trace when it
// cannot be (lists of files are read-only).
std::unique_ptr<BSFile> demux_open_for_update(const std::string& name, const char* who);

// A demultiplexer's file opened for update while the demultiplexer stays
// open on it: when the guard goes, the update handle is closed and the
// reader, back at the place it had, reads the patched bytes rather than
// what its buffer held before.
class PatchedFile {
 public:
  // who names the patch in the traces; no file when the demultiplexer has
  // no name or its file cannot be opened for update.
  PatchedFile(DeMuxer& reader, const char* who);
  ~PatchedFile();
  PatchedFile(const PatchedFile&) = delete;
  PatchedFile& operator=(const PatchedFile&) = delete;

  BSFile* get() const { return file_.get(); }
  explicit operator bool() const { return file_ != nullptr; }

 private:
  DeMuxer& reader_;
  FileOffset keep_;
  std::unique_ptr<BSFile> file_;
};
