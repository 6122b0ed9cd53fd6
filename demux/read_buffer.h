// The read buffer a demultiplexer reads its file through: the bytes just
// before `end` in the file, of which [rd, rd + unread) are still to read.
// Reads stay small while a reader jumps about and grow once it reads a
// file through. A copy starts empty: its bytes belong to another file
// handle. The bytes are allocated when first filled.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/file_offset.h"

class BSFile;

// File bytes [pos, pos + len) kept in memory by a reader that jumps about
// (the time-code restart search): reads over the same stretch take them
// from here.
struct ByteWindow {
  static constexpr int kSize = 1 << 19;
  std::unique_ptr<uint8_t[]> bytes;
  int off = 0;  // where in bytes the stretch starts
  uint64_t pos = 0;
  int len = 0;
  const uint8_t* data() const { return bytes.get() + off; }
};

class ReadBuffer {
 public:
  static constexpr int kSmallSize = 0x12000;
  // A file read front to back (a save, a scan) gets this larger buffer:
  // fewer, larger reads.
  static constexpr int kLargeSize = 0x100000;
  // Small fills after a seek before the buffer grows to the large size:
  // past a GOP or two, so that a probe of one GOP (a time-code search)
  // stays below it, also from mid-GOP at SD's highest rates (GOPs of
  // 0.6 MiB): a large fill there reads a mebibyte nobody looks at.
  static constexpr int kReadThroughFills = 32;

  ReadBuffer() = default;
  ReadBuffer(const ReadBuffer& o) : size(o.size) {}
  ReadBuffer& operator=(const ReadBuffer&) {
    rd = unread = 0;
    end.zero();
    return *this;
  }

  // Allocates size bytes, emptied (size 0 when that fails).
  void init(int bytes_size);
  // Reads on from end up to end_data of file, keeping the unread bytes.
  void fill(BSFile* file, FileOffset end_data);
  // Moves the read position to target: within the bytes held, else by a
  // seek of file and a fill. True when it had to seek.
  bool seek(BSFile* file, FileOffset target, FileOffset end_data);
  // The same, but where the bytes held do not reach target nothing is read:
  // the next take reads from there (a reader that mostly goes elsewhere
  // next would drop the fill unread).
  bool seek_unread(BSFile* file, FileOffset target);
  // Up to n bytes from the read position into out, refilling as it goes;
  // direct: a buffer-sized or larger rest is read from the file straight
  // into out. The bytes taken.
  int take(BSFile* file, FileOffset end_data, uint8_t* out, int n, bool direct);
  // Up to n bytes from the read position into out: what the buffer holds,
  // then straight from the file (or the window), never through the buffer
  // (a reader that keeps the bytes in a buffer of its own); each read from
  // the file counts as a fill. The bytes taken.
  int take_through(BSFile* file, FileOffset end_data, uint8_t* out, int n);
  // The n bytes in front of the buffer's end, read but not used, given
  // back: they are the next to read. False when the buffer holds bytes
  // still or is too small for them (nothing changes then).
  bool put_back(const uint8_t* b, int n);
  void empty() {
    unread = 0;
    rd = 0;
  }
  // The bytes at the read position.
  const uint8_t* data() const { return bytes.get() + rd; }
  // File offset of the read position.
  FileOffset position() const { return FileOffset::from_u64(end.value() - uint64_t(unread)); }

  // Up to want bytes at end from the window into out; 0 when it does not
  // hold the byte at end.
  uint64_t from_window(uint8_t* out, uint64_t want) const;

  std::unique_ptr<uint8_t[]> bytes;
  // Bytes of the file in memory already: fills take what it holds.
  const ByteWindow* window = nullptr;
  // Told of each fill's bytes read from the file (offset, bytes, count),
  // for a walk that rides on this reader's reads.
  std::function<void(uint64_t, const uint8_t*, int64_t)> on_read;
  int size = kSmallSize;
  int rd = 0;      // read position in bytes
  int unread = 0;  // bytes from rd
  int streak = 0;  // fills since the last seek
  // Bytes of the last GOP a parse read through this buffer (0: none yet).
  int last_gop_bytes = 0;
  FileOffset end;  // file offset just behind the last byte held
  // A read from the file gave fewer bytes than end_data promised: the file
  // ends at `end`, short of its size at open (it shrank while read).
  bool ended_early = false;
};
