// Every place where a program stream's pack clock falls back: recordings
// joined one behind another each start their clock again. Found by reading
// every pack header of the file in order, so no join is missed between
// samples.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/thread_flag_scope.h"

// The clock of the pack header at b: MPEG-2 (at least 14 bytes) or MPEG-1
// (at least 12), in 90 kHz ticks.
double ps_pack_scr(const uint8_t* b);
// The marker bits of a pack header at b (at least 14 bytes) hold: a pack
// found by a scan is one and not payload bytes alike.
bool ps_pack_markers_hold(const uint8_t* b);

struct PackClockFall {
  uint64_t at = 0;      // offset of the first pack on the lower clock
  double before = 0.0;  // clock of the last pack ahead of it
  double after = 0.0;   // its own clock
  bool operator==(const PackClockFall&) const = default;
};

struct PackClockWalk {
  double first_scr = -1.0;  // the first pack's clock; -1 when no pack was met
  std::vector<PackClockFall> falls;
  uint64_t walked = 0;    // bytes walked
  bool complete = false;  // the walk reached the end of `size` bytes
};

using PackClockRead = std::function<int64_t(uint64_t, uint8_t*, int64_t)>;

// read(at, dst, n) reads up to n bytes at `at`, fewer at the end. Walks from
// pack to packet by their lengths and looks for the next pack where the
// layout breaks. A file that turns out shorter than `size` ends the walk
// with complete false and the falls met so far.
void walk_pack_clocks(const PackClockRead& read, uint64_t size, PackClockWalk* out);

// Opens a reader of its own for a piece of the walk, one that fails (-1 or
// fewer bytes) where the bytes are not at hand; null where there is none.
using PackClockOpen = std::function<PackClockRead()>;

// walk_pack_clocks with the file cut at pack headers into `pieces` near
// equal shares, each piece behind the first walked on a thread of its own
// through a reader `open` gives. The first reader takes a piece over where
// it lands on the piece's first pack and the piece's walk met no break in
// the layout (its steps are then the one walk's); otherwise it walks the
// piece itself. Gives what walk_pack_clocks gives; returns how many pieces
// were taken over.
int walk_pack_clocks_split(const PackClockRead& read, uint64_t size, int pieces, const PackClockOpen& open,
                           PackClockWalk* out);

// A piece of a split walk that rides on the reads of a reader of its own
// (as PackClockFollower on its reader's), from its first pack `from`
// (pack_clock_piece_start) up to its first step at or past `to`; finish
// walks what that reader did not read. The walk over every pack then joins
// such pieces (walk_pack_clocks_joined) as walk_pack_clocks_split joins its
// own.
struct PackClockPart;
class PackClockPiece {
 public:
  PackClockPiece(PackClockRead read, uint64_t size, uint64_t from, uint64_t to);
  ~PackClockPiece();
  PackClockPiece(const PackClockPiece&) = delete;
  PackClockPiece& operator=(const PackClockPiece&) = delete;
  void seen(uint64_t at, const uint8_t* bytes, int64_t n);
  void finish();

 private:
  friend int walk_pack_clocks_joined(const PackClockRead&, uint64_t, const std::vector<PackClockPiece*>&,
                                     PackClockWalk*);
  std::unique_ptr<PackClockPart> p_;
  bool ok_ = false;
};

// Where a piece may start: the first pack from `at` (within 64 KiB) that
// leads on to another; 0 where there is none or read fails.
uint64_t pack_clock_piece_start(const PackClockRead& read, uint64_t at, uint64_t size);

// What walk_pack_clocks gives, walked by `read` from the start and taking
// over each finished piece (in file order) where it lands on its first pack.
int walk_pack_clocks_joined(const PackClockRead& read, uint64_t size, const std::vector<PackClockPiece*>& pieces,
                            PackClockWalk* out);

// The falls of the clock from samples of it: the first pack at every
// stride of the file, and where the clock fell between two samples, probes
// between them down to a short stretch that is walked as walk_pack_clocks
// walks it. A fall between two samples whose clocks rise across them is
// missed, and damage may lead the short walks elsewhere than the one walk:
// a caller that must have every fall checks them against that walk.
// complete is false where the file gave fewer bytes than `size`, or where
// the clock fell between so many samples that narrowing them all would read
// more than an eighth of the file (at least 32 MiB): then the search gave up.
void sample_pack_clock_falls(const PackClockRead& read, uint64_t size, PackClockWalk* out);

// The same walk riding on a reader that reads the file front to back: it
// takes the bytes that reader reads as they come, so the file is read once
// for both. It reads itself a header cut by the end of one read, a stretch
// of up to 16 MB the reader stepped over, and at finish the rest it never
// saw; a read far ahead of it (a probe of the end) waits for the reader.
// finish gives what walk_pack_clocks gives.
class PackClockFollower {
 public:
  PackClockFollower(PackClockRead read, uint64_t size);
  ~PackClockFollower();
  PackClockFollower(const PackClockFollower&) = delete;
  PackClockFollower& operator=(const PackClockFollower&) = delete;

  // The reader read bytes [at, at + n).
  void seen(uint64_t at, const uint8_t* bytes, int64_t n);
  // Where the walk stands: every byte before it has been walked.
  uint64_t position() const;
  const PackClockWalk& finish();

  struct State;

 private:
  std::unique_ptr<State> s_;
};

// While one lives on a thread, the opens there serve a caller that walks
// every GOP of the file front to back next (an index walk): the joins of a
// program stream are taken from samples, the walk over every pack rides on
// the caller's reads, and DeMuxer::clock_falls_confirmed tells afterwards
// whether the samples held.
class WalkEveryGopScope : public ThreadFlagScope<WalkEveryGopScope> {};
