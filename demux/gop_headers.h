// GOPs of elementary video read from their headers alone: where each
// starts, its time code and its fields, as the full GOP parse finds them,
// from bytes that need not be copied. Only plain GOPs read so; the walk
// gives up on anything the full parse may read otherwise.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

struct HeaderGop {
  uint64_t start = 0;  // file offset of its first header
  uint64_t end = 0;  // the next GOP's first header
  uint32_t time_code = 0;  // below 4096: unreadable, runs on from the GOP before
  int fields = 0;
  // Where the walk is asked to keep them: its pictures as a GOP record's
  // picture table holds them (see GOP::add_pic).
  std::vector<uint32_t> pictures;
  // I pictures alone, with a GOP behind it: the full parse may take that
  // GOP's pictures in as well, so the walk keeps none of its pictures.
  bool intra_only = false;
  int frames() const { return (fields + 1) >> 1; }
};

// bytes[0, n) run from a GOP's first header to the first header of the GOP
// behind the last one wanted; at is bytes[0]'s file offset. video_version
// is the stream's (3 MPEG-2); progressive_sequence the one in force where
// the bytes start, -1 when unknown (the bytes' sequence headers tell).
// False where the bytes hold anything but GOPs that open with a GOP header
// and an I picture, then frame pictures (I, P, B) with no
// headers between them; *out then holds the GOPs read up to there.
// max_gops > 0: at most that many GOPs, each ended by the next GOP's
// headers inside the bytes (their end is no GOP's end).
bool walk_gop_headers(const uint8_t* bytes, int64_t n, uint64_t at, int video_version, int progressive_sequence,
                      std::vector<HeaderGop>* out, int max_gops = 0);

// The same walk over bytes that come a stretch at a time (read through a
// small buffer rather than all in memory): it keeps its state from stretch
// to stretch and reads a header only once the bytes it may need are there.
class GopHeaderWalk {
 public:
  // Bytes a header and its extensions may need behind its start code.
  static constexpr int64_t kHeaderReach = 1 << 16;
  // A stretch shorter than this (but the last) may give no progress.
  static constexpr int64_t kMinStretch = 2 * kHeaderReach;
  enum class State { more, done, failed };

  // The walk's bytes run over [at, at + n) of the file; the arguments as
  // walk_gop_headers takes them. Clears *out.
  // pictures: each GOP keeps its pictures. intra_gops: a GOP of I pictures
  // alone is kept as intra_only where the walk would otherwise give up.
  GopHeaderWalk(uint64_t at, int64_t n, int video_version, int progressive_sequence, std::vector<HeaderGop>* out,
                int max_gops = 0, bool pictures = false, bool intra_gops = false);
  // Where the next stretch must start: a file offset inside the walk's
  // bytes, at or after the last stretch's start.
  uint64_t resume() const { return at_ + uint64_t(resume_); }
  // bytes[0, n) are the file's from resume() on: to the end of the walk's
  // bytes, or at least kMinStretch of them. more: give the bytes from
  // resume() on next; done and failed as walk_gop_headers returns true and
  // false.
  State feed(const uint8_t* bytes, int64_t n);
  State state() const { return state_; }

 private:
  State finish();
  // Ends the open GOP at `end` (offset from at_) into *out_.
  void close_gop(int64_t end);

  uint64_t at_;
  int64_t length_;
  int video_version_;
  int progressive_sequence_;
  std::vector<HeaderGop>* out_;
  int max_gops_;
  bool pictures_;
  bool intra_gops_;
  State state_ = State::more;
  int64_t resume_ = 0;  // offsets from at_
  int64_t group_ = -1;  // the first header of headers no picture follows yet
  bool group_gop_ = false;
  uint32_t group_tc_ = 0;
  HeaderGop cur_;
  bool open_ = false;
  // A GOP of I pictures alone takes the next GOP's I picture in as well:
  // left to the full parse.
  bool all_intra_ = false;
  int64_t picture_ = -1;  // a picture whose first slice is still to come
};

// The buffer the walks over a whole file read through.
constexpr int64_t kGopWalkStretch = int64_t(256) << 10;

// The walk over [at, at + n) of a file, read through buf[0, buf_size)
// (buf_size >= GopHeaderWalk::kMinStretch) by read(offset, dst, count),
// which returns the bytes it read. False also where a read comes back
// short (the file lost bytes).
bool walk_gop_headers_read(const std::function<int64_t(uint64_t, uint8_t*, int64_t)>& read, uint8_t* buf,
                           int64_t buf_size, uint64_t at, int64_t n, int video_version, int progressive_sequence,
                           std::vector<HeaderGop>* out, int max_gops = 0, bool pictures = false,
                           bool intra_gops = false);

// Where in bytes[0, n) (read from anywhere in a stream) a walk may be split
// in two: a sequence header right behind slices or a sequence end. A walk
// over bytes that end there ends its last GOP there, and a walk from there
// reads what one walk on over it reads (the sequence header tells it what
// the first walk knew). -1: none.
int64_t gop_walk_split(const uint8_t* bytes, int64_t n);
