// cut FILE FIRST LAST OUT [--stream ID[:PID]]: copies GOPs FIRST..LAST as a
// save copies an untouched stretch: the start written by the stream's
// cutter (leading B pictures blanked), the bytes up to the end of GOP LAST,
// then the stretch's end.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "demux/goplist.h"
#include "demux/length_scan.h"
#include "demux_write/stream_cut.h"
#include "devtool/command.h"
#include "devtool/input.h"
#include "devtool/stream_option.h"
#include "engine/copy_ahead.h"
#include "foundation/bsfile.h"
#include "foundation/start_code.h"
#include "foundation/trace.h"

namespace {

constexpr int kCopyBuffer = 1 << 20;
constexpr int64_t kDirectChunk = int64_t(1) << 26;

// Where the copy of a cut to the stream's end is expected to take its
// bytes from and put them, read from the stream's head alone: the output
// holds source byte b at b + shift from `from` on.
struct CopyGuess {
  uint64_t from = 0;
  int64_t shift = 0;
};

// GOP `first` begins at its GOP header, or at a sequence header right in
// front of it (no picture between); a GOP without one gets the stream's
// first sequence header put in front. The copy is guessed to start at the
// next GOP, past any leading pictures the cut blanks. The index, built
// meanwhile, has the last word. Fed the head a piece at a time.
class HeadScan {
 public:
  explicit HeadScan(long long first) : first_(first) {}
  // The start codes of the piece of n bytes at file offset `base` (pieces
  // in file order, each from three bytes before the end of the one before:
  // a code split between two shows whole in the second). 1 found, 0 not
  // to be guessed, -1 not within the pieces so far.
  int feed(const uint8_t* piece, int64_t n, int64_t base, CopyGuess* g);

 private:
  const long long first_;
  long long gops_ = -1;
  int64_t seq_ = -1, first_seq_ = -1, first_seq_end_ = -1;
  bool picture_since_seq_ = true;
};

int HeadScan::feed(const uint8_t* piece, int64_t n, int64_t base, CopyGuess* g) {
  StartCodeCursor c(piece, n);
  while (c.next()) {
    const int64_t at = base + c.offset();
    const int code = c.code();
    if (code == 0xB3) {
      seq_ = at;
      picture_since_seq_ = false;
      if (first_seq_ < 0) first_seq_ = at;
    } else if (code == 0x00) {
      picture_since_seq_ = true;
    } else if (code == 0xB8) {
      if (first_seq_ >= 0 && first_seq_end_ < 0) first_seq_end_ = at;
      ++gops_;
      if (gops_ == first_) {
        const bool own_seq = seq_ >= 0 && !picture_since_seq_;
        if (!own_seq && first_seq_ < 0) return 0;
        const int64_t start = own_seq ? seq_ : at;
        g->shift = own_seq ? -start : first_seq_end_ - first_seq_ - start;
      } else if (gops_ == first_ + 1) {
        g->from = uint64_t(at);
        return 1;
      }
    }
  }
  return -1;
}

// An elementary video stream, told without a word (the command has
// checked the input already).
bool is_video_es(const char* name) {
  DevInput in;
  return dev_input(name, &in) && in.kind == InputKind::video;
}

// The guess from the stream's head; false where it holds none.
bool guess_copy(BSFile& in, long long first, CopyGuess* g) {
  // Read through one small buffer: the pages of a buffer the size of the
  // head (a 1080 GOP is about a megabyte) cost more to fault in and clear
  // than the reads and the scan of it.
  constexpr int64_t kPiece = 64 << 10;
  constexpr uint64_t kMost = uint64_t(16) << 20;
  std::unique_ptr<uint8_t[]> piece(new uint8_t[kPiece]);
  HeadScan scan(first);
  int found = -1;
  for (uint64_t at = 0;;) {
    in.seek(FileOffset::from_u64(at), 0);
    const int64_t got = int64_t(in.read(piece.get(), size_t(kPiece)));
    found = scan.feed(piece.get(), got, int64_t(at), g);
    if (found >= 0 || got < kPiece || at + uint64_t(got) >= kMost) break;
    at += uint64_t(got - 3);
  }
  in.seek(FileOffset(), 0);
  return found > 0;
}

// A cut to the end of an elementary stream copies from where the stream's
// head says while the index is built (its open reads the stream's ends);
// the index then says whether the guess holds.
class CutAhead {
 public:
  ~CutAhead() { drop(); }
  // Starts the copy where the cut allows one; 1 when the output's name is
  // refused (reported).
  int begin(const char* name, const char* out_name, long long first);
  bool running() const { return copy_ != nullptr; }
  // With the cut's start in out and the stream at its end: the copy taken
  // into out up to end, the stream then at end (*copied grows by the bytes
  // taken); or, where the guess missed, out emptied and the start written
  // again. 0, or the command's failure.
  int settle(StreamCutter& cutter, DeMuxer& dmx, BSFile& out, FileOffset start, FileOffset end, uint8_t* buf,
             int* start_bytes, unsigned long long* copied, const char* out_name);

 private:
  // Takes the bytes from the stream's place up to end; false on a short write.
  bool take(StreamCutter& cutter, BSFile& out, FileOffset end, unsigned long long* copied);
  void drop() {
    if (!copy_) return;
    copy_->halt();
    copy_.reset();
    out_.close();
  }

  JobControl control_;
  BSFile in_, out_;
  std::unique_ptr<CopyAhead> copy_;
  CopyGuess guess_;
  std::string write_name_;
};

int CutAhead::begin(const char* name, const char* out_name, long long first) {
  int in_err = 0, out_err = 0;
  BSFile in(name, 1, &in_err);
  if (in_err || in.kind() != BSFile::Kind::plain || !is_video_es(name) || !guess_copy(in, first, &guess_) ||
      guess_.from >= in.size().value())
    return 0;
  write_name_ = dev_output_name(out_name);
  if (write_name_.empty()) return 1;
  if (write_name_ == out_name) return 0;
  BSFile o(write_name_.c_str(), 2, &out_err);
  if (out_err) return 0;
  o.seek(FileOffset::from_u64(uint64_t(int64_t(guess_.from) + guess_.shift)), 0);
  out_ = std::move(o);
  in_ = std::move(in);
  copy_ = std::make_unique<CopyAhead>(out_, in_, control_, in_.size().value() - guess_.from, guess_.from);
  return 0;
}

bool CutAhead::take(StreamCutter& cutter, BSFile& out, FileOffset end, unsigned long long* copied) {
  // The bytes up to where the copy ahead began, then its pieces.
  for (int64_t n; (n = cutter.copy_to(&out, kDirectChunk, FileOffset::from_u64(guess_.from))) != 0;) {
    if (n < 0) return false;
    *copied += static_cast<unsigned long long>(n);
  }
  const uint64_t rest = end.value() - guess_.from;
  copy_->set_limit(rest);
  for (uint64_t taken = 0; taken < rest;) {
    const int64_t n = copy_->take(taken, uint64_t(kDirectChunk));
    if (n <= 0) return false;
    taken += uint64_t(n);
  }
  *copied += rest;
  return true;
}

int CutAhead::settle(StreamCutter& cutter, DeMuxer& dmx, BSFile& out, FileOffset start, FileOffset end, uint8_t* buf,
                     int* start_bytes, unsigned long long* copied, const char* out_name) {
  const uint64_t resume = dmx.current_offset().value();
  // Only an elementary stream's middle goes file to file.
  const bool holds = dmx.is_elementary() && int64_t(out.tell().value()) - int64_t(resume) == guess_.shift &&
                     resume <= guess_.from && guess_.from < end.value();
  if (holds && !take(cutter, out, end, copied)) return dev_fail("<%s>: short write", out_name);
  trace("cut: the copy ahead from %llu %s\n", (unsigned long long)guess_.from, holds ? "holds" : "is dropped");
  // The copy may have run past the end, or from the wrong place: the
  // output keeps what was taken.
  drop();
  const uint64_t keep = holds ? uint64_t(int64_t(end.value()) + guess_.shift) : 0;
  if (::truncate(write_name_.c_str(), static_cast<off_t>(keep)) != 0) return dev_fail("<%s>: short write", out_name);
  if (holds) {
    out.seek(FileOffset::from_u64(keep), 0);
    dmx.goto_offset(end);
    return 0;
  }
  out.seek(FileOffset(), 0);
  dmx.goto_offset(start);
  *start_bytes = cutter.start(&out, buf, kCopyBuffer, end);
  if (*start_bytes < 0) return dev_fail("<%s>: writing the start failed", out_name);
  return 0;
}

int run_cut(int argc, char** argv) {
  if (argc != 5 && argc != 7) return dev_bad_count("cut", argc);
  int id = 0, pid = 0;
  if (argc == 7) {
    if (std::string(argv[5]) != "--stream") return dev_usage("cut", "unknown option '%s'", argv[5]);
    if (!dev_parse_stream(argv[6], &id, &pid)) return dev_usage("cut", "bad stream '%s'", argv[6]);
  }
  long long first = 0, last = 0;
  if (!dev_parse_int(argv[2], &first) || !dev_parse_int(argv[3], &last))
    return dev_usage("cut", "FIRST and LAST must be numbers");
  if (first < 0) return dev_fail("GOP %lld: GOPs count from 0", first);
  if (last >= 0 && last < first) return dev_usage("cut", "LAST %lld before FIRST %lld", last, first);
  const char* name = argv[1];
  const char* out_name = argv[4];
  if (dev_input_of(name, {InputKind::video, InputKind::program, InputKind::transport},
                   "a video elementary, program or transport stream", false))
    return 1;
  CutAhead ahead;
  if (last < 0 && id == 0 && !dev_same_file(out_name, name) && ahead.begin(name, out_name, first)) return 1;
  // GOPs are counted from the first and the last is the file's own: no
  // frame count decides the range, so the open need not measure it exactly;
  // a cut to the end needs no more than the stream's ends besides GOP FIRST
  // (no search for time codes that start again between them).
  LengthEstimateScope by_gops;
  std::optional<GopEndsOnlyScope> by_ends;
  if (last < 0) by_ends.emplace();
  GOPList list(name, id, pid);
  if (!list.is_open() || list.build_index()) return dev_fail("<%s>: cannot index", name);
  // Past GOP FIRST a cut to the end takes the last GOP from the index: the
  // walk to FIRST reads no GOP behind it.
  if (last < 0) list.set_walk_step(int(std::min<long long>(first, GOPList::kWalkStep)));
  BSFile probe_in(name, 1);
  std::vector<std::string> inputs = {name};
  for (const auto& m : probe_in.member_names()) inputs.push_back(m);
  probe_in.close();
  if (dev_check_not_input(out_name, inputs)) return 1;

  // The GOPs as `gops` numbers them.
  GOP g;
  long long count = 0;
  FileOffset start, end;
  bool have_first = false, have_last = false;
  for (int n = list.get_first_gop(&g, 0); n > 0; n = list.next_gop(&g, 0), ++count) {
    if (count == first) {
      start = g.start;
      have_first = true;
    }
    if (count == last) {
      end = g.end;
      have_last = true;
      break;
    }
    if (last < 0 && have_first) {
      // Only the last GOP's end is wanted: take it from the index.
      if (list.get_last_gop(&g, 0) <= 0) break;
      end = g.end;
      have_last = true;
      break;
    }
  }
  if (!have_first) return dev_check_range("GOP", first, count);
  if (!have_last) return last < 0 ? dev_fail("<%s>: no last GOP", name) : dev_check_range("GOP", last, count);
  if (!end.greater(start)) return dev_fail("GOP %lld ends before GOP %lld starts", last, first);

  DeMuxer* dmx = list.get_demuxer();
  if (!dmx) return dev_fail("<%s>: no demultiplexer", name);
  int err = 0;
  const std::string write_name = dev_output_name(out_name);
  if (write_name.empty()) return 1;
  // Opened in place beside the copy ahead: emptied, it would lose its bytes.
  BSFile out(write_name.c_str(), ahead.running() ? 3 : 2, &err);
  if (err) return dev_fail("<%s>: cannot open to write", out_name);
  std::unique_ptr<uint8_t[]> buf(new uint8_t[kCopyBuffer]);
  dmx->goto_offset(start);
  StreamCutter cutter(*dmx);
  int start_bytes = cutter.start(&out, buf.get(), kCopyBuffer, end);
  if (start_bytes < 0) return dev_fail("<%s>: writing the start failed", out_name);
  unsigned long long copied = 0;
  if (ahead.running()) {
    const int failed = ahead.settle(cutter, *dmx, out, start, end, buf.get(), &start_bytes, &copied, out_name);
    if (failed) return failed;
  }
  // An elementary stream's untouched middle goes file to file, as a GOP
  // trim copies it.
  const bool direct = dmx->is_elementary();
  for (;;) {
    if (direct) {
      const int64_t n = cutter.copy_to(&out, kDirectChunk, end);
      if (n < 0) return dev_fail("<%s>: short write", out_name);
      if (n == 0) break;
      copied += static_cast<unsigned long long>(n);
      continue;
    }
    const int n = cutter.copy(buf.get(), kCopyBuffer, end);
    if (n <= 0) break;
    if (out.write(buf.get(), size_t(n)) != size_t(n)) return dev_fail("<%s>: short write", out_name);
    copied += unsigned(n);
  }
  const int end_bytes = cutter.end(buf.get(), kCopyBuffer, &out);
  if (end_bytes < 0) return dev_fail("<%s>: short write", out_name);
  std::printf("cut first=%lld last=%lld start_bytes=%d copied=%llu end_bytes=%d bytes=%llu\n", first,
              last, start_bytes, copied, end_bytes,
              (unsigned long long)(start_bytes + copied + unsigned(end_bytes)));
  return 0;
}

}  // namespace

TAMSEL_DEV_COMMAND(cut, "FILE FIRST LAST OUT [--stream ID[:PID]]",
                   "copies GOPs FIRST..LAST (LAST -1: the last GOP) as a save copies them, leading B pictures blanked",
                   run_cut);
