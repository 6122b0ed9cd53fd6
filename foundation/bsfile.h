// Media file layer: every byte of a media file is read and written through a
// BSFile. Positions are FileOffsets (64-bit); reads and writes go straight to
// the system with pread/pwrite at the position this object tracks, so tell()
// costs no system call and callers read in large blocks.
//
// Modes: 1 read, 2 write (create or truncate), 3 read-write in place,
// 4 read-write starting at the end (plain writes at the position, not
// O_APPEND).
//
// Open results: 0 success; 1 no or empty name; 5 the file could not be opened
// or the mode is not 1-4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/file_offset.h"

// After this many bytes written through one file its data is flushed, which
// bounds the dirty data of long writes once the machine holds much of it.
constexpr uint32_t kBSFlushInterval = 0x400000;

// The default flush starts writing the file's data back to disk in windows of
// this size, each once the writer is a window past its end, while the
// machine's dirty data is at the kernel's background threshold or above
// (BSDirtyFigures).
constexpr uint64_t kBSWriteBackWindow = 0x2000000;

// Where the kernel's figures cannot be read, a file's data is held back
// from write-back up to this much.
constexpr uint64_t kBSWriteBackHold = 0x10000000;

// What that flush does with the descriptor. The default starts the write-back
// of whole windows behind the write position without waiting for it, once
// the machine's dirty data reaches the kernel's background threshold; with
// TAMSEL_FILE_SYNC=0 in the environment it does nothing. Tests install a counting function. Null restores the default.
// Returns the previous function. Not meant to change while files are written
// on other threads.
using BSFlushFunction = void (*)(int fd);
BSFlushFunction bsfile_set_flush_function(BSFlushFunction fn);

// The machine's dirty file data and the kernel's background threshold,
// from which it writes dirty data back by itself, in the kernel's pages. A
// threshold of 0: not known.
struct BSDirtyFigures {
  uint64_t dirty = 0;
  uint64_t background = 0;
};
// Reads them from the text of /proc/vmstat; a text without both counters
// gives unknown figures.
BSDirtyFigures bsfile_parse_vmstat(const char* text, size_t length);
// The default flush asks this function for the figures; the default reads
// /proc/vmstat. Tests install their own. Null restores the default. Returns
// the previous function; not meant to change while files are written.
using BSDirtyFiguresFunction = BSDirtyFigures (*)();
BSDirtyFiguresFunction bsfile_set_dirty_figures_function(BSDirtyFiguresFunction fn);

// The ways BSFBase::copy_from copies, and the order it tries them in for
// bytes whose place within a page in the output lies `apart` bytes past
// theirs in the source (taken modulo the page), `count` bytes long: file
// to file in the system, through a pipe, written from a mapping of the
// source, through a buffer.
constexpr uint64_t kBSPage = 4096;
enum class BSCopyWay { kernel, pipe, mapped, buffer };
struct BSCopyOrder {
  BSCopyWay way[4] = {};
  int count = 0;
};
BSCopyOrder bsfile_copy_order(uint64_t apart, size_t count);
// Which of the pipe and the mapping is faster depends on the machine: the
// first long copies that choose between them time stretches of both, by
// this clock (the thread's processor time in ns unless a test installs its
// own; null restores it; returns the previous one, null for the default),
// and bsfile_copy_order puts the faster first for such places from then on.
using BSCopyClock = uint64_t (*)();
BSCopyClock bsfile_set_copy_clock(BSCopyClock clock);
// Forgets what the copies timed (tests).
void bsfile_forget_copy_trials();
// The bytes copy_from has moved by a way, in this process (tests).
uint64_t bsfile_copied_by(BSCopyWay way);

// The files that a read found shorter than they were when opened (they
// shrank while being read), each name once, in the order found. A command
// that made results from them fails rather than pass short results off as
// whole ones.
std::vector<std::string> bsfile_shrunk_files();

// One plain file.
class BSFBase {
 public:
  BSFBase() = default;
  // Without an error pointer nothing is opened.
  BSFBase(const char* name, int mode, int* error);
  ~BSFBase();
  BSFBase(const BSFBase&) = delete;
  BSFBase& operator=(const BSFBase&) = delete;

  // Closes the descriptor, forgets the name, clears the unflushed count.
  void close();
  // Forgets descriptor, name and unflushed count without closing.
  void reset();
  void set_name(const char* name);

  // Bytes moved; the position advances by that count. Fewer than asked on a
  // write means the write failed (disk full, I/O error): the caller must
  // treat it as an error. A read returns fewer at the end of the file.
  [[nodiscard]] size_t read(void* buffer, size_t count);
  [[nodiscard]] size_t write(const void* buffer, size_t count);
  // Writes count bytes of src, taken at offset at, at this file's position,
  // file to file inside the system where it can (the bytes never pass
  // through this process), else through a pipe or written from a mapping of
  // src (bsfile_copy_order says which first), else through a buffer. src's
  // position stays. Returns the bytes
  // written: fewer at the end of src or on a failure; a src that shrank
  // while copied is marked (shrunk()).
  [[nodiscard]] size_t copy_from(BSFBase& src, const FileOffset& at, size_t count);

  // whence 2: offset bytes back from the size at open (never below zero);
  // whence 0 and 1 both take the offset from the start of the file.
  FileOffset seek(const FileOffset& offset, int whence);
  FileOffset tell() const { return position_; }
  // Size when opened; later writes do not change it (0 in mode 2).
  FileOffset size() const { return size_; }

  int mode() const { return mode_; }
  const char* name() const { return name_.empty() ? nullptr : name_.c_str(); }
  bool is_open() const { return fd_ >= 0; }
  uint32_t unflushed() const { return unflushed_; }
  // End of the write-back the default flush has started (counted also when
  // TAMSEL_FILE_SYNC=0 leaves the disk alone).
  uint64_t written_back() const { return written_back_; }
  // A read met the end of the file before its size at open: the file shrank.
  bool shrunk() const { return shrunk_; }

 private:
  int sys_open(const char* name);
  size_t sys_read(void* buffer, size_t count);
  size_t sys_write(const void* buffer, size_t count);
  // Moves the position past done bytes written and flushes by interval.
  void note_written(size_t done);
  // copy_from's ways of copying, each one piece at a time: more to copy,
  // a way these files do not take (the next way goes on), or the end of the
  // source or a failure.
  struct CopyState;
  enum class CopyStep { more, other_way, stop };
  CopyStep copy_in_kernel(CopyState& c, size_t want);
  CopyStep copy_from_mapping(CopyState& c, size_t want);
  CopyStep copy_through_pipe(CopyState& c, size_t want);
  CopyStep copy_through_buffer(CopyState& c, size_t want);
  void trace_copy_error(const CopyState& c, const char* cause) const;
  // A read found the end of the file at `at`, before its size at open.
  void note_end_found(uint64_t at);

  int mode_ = 0;
  std::string name_;
  FileOffset size_;
  FileOffset position_;
  int fd_ = -1;
  uint32_t unflushed_ = 0;
  // End of the write-back the default flush has started.
  uint64_t written_back_ = 0;
  // Where the default flush last looked at the machine's figures.
  uint64_t write_back_seen_ = 0;
  bool shrunk_ = false;
};

class BSMFile;
class BSegFile;

// The facade: exactly one back end, chosen when opening.
class BSFile {
 public:
  // Plain file; several files read as one and a byte range of one file are
  // the two other kinds (lists of files, opened read-only).
  enum class Kind { none, plain, multi, segment };

  BSFile();
  // A list of files (".mbs", see bsfile_list.h) opens read-only whatever
  // the mode; a list that cannot be read or opened gives code 1.
  BSFile(const char* name, int mode, int* error = nullptr);
  ~BSFile();
  BSFile(BSFile&&) noexcept;
  BSFile& operator=(BSFile&&) noexcept;
  BSFile(const BSFile&) = delete;
  BSFile& operator=(const BSFile&) = delete;

  void close();
  [[nodiscard]] size_t read(void* buffer, size_t count);
  // Plain files only; 0 otherwise. Fewer than count bytes is a failed write.
  [[nodiscard]] size_t write(const void* buffer, size_t count);
  // count bytes of src from offset at, written at this file's position (see
  // BSFBase::copy_from); src's position stays. Any kind of src; this file
  // must be plain.
  [[nodiscard]] size_t copy_from(BSFile& src, const FileOffset& at, size_t count);
  // Each returns zero when nothing is open.
  FileOffset seek(const FileOffset& offset, int whence);
  FileOffset tell() const;
  FileOffset size() const;

  void set_name(const char* name);
  const char* name() const { return name_.empty() ? nullptr : name_.c_str(); }
  Kind kind() const { return kind_; }
  bool is_open() const { return kind_ != Kind::none; }
  BSFBase* plain() { return plain_.get(); }
  // The files read: the members of a list, else none.
  std::vector<std::string> member_names() const;

 private:
  Kind kind_ = Kind::none;
  std::unique_ptr<BSFBase> plain_;
  std::unique_ptr<BSMFile> multi_;
  std::unique_ptr<BSegFile> segment_;
  std::string name_;
};
