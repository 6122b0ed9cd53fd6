// cut FILE FIRST LAST OUT [--stream ID[:PID]]: copies GOPs FIRST..LAST as a
// save copies an untouched stretch: the start written by the stream's
// cutter (leading B pictures blanked), the bytes up to the end of GOP LAST,
// then the stretch's end.
#include <unistd.h>

#include <cstdio>
#include <memory>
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
// meanwhile, has the last word. 1 found, 0 not to be guessed, -1 not
// within these bytes.
int guess_in_head(const std::vector<uint8_t>& head, long long first, CopyGuess* g) {
  long long gops = -1;
  int seq = -1, first_seq = -1, first_seq_end = -1, start = -1;
  bool picture_since_seq = true;
  StartCodeCursor c(head.data(), int(head.size()));
  while (c.next()) {
    const int at = int(c.offset());
    const int code = c.code();
    if (code == 0xB3) {
      seq = at;
      picture_since_seq = false;
      if (first_seq < 0) first_seq = at;
    } else if (code == 0x00) {
      picture_since_seq = true;
    } else if (code == 0xB8) {
      if (first_seq >= 0 && first_seq_end < 0) first_seq_end = at;
      ++gops;
      if (gops == first) {
        const bool own_seq = seq >= 0 && !picture_since_seq;
        if (!own_seq && first_seq < 0) return 0;
        start = own_seq ? seq : at;
        g->shift = own_seq ? -int64_t(start) : int64_t(first_seq_end - first_seq) - int64_t(start);
      } else if (gops == first + 1) {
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
  // Grown as needed: fresh pages cost more than the scan (a 1080 GOP is
  // about a megabyte).
  constexpr size_t kMost = size_t(16) << 20;
  std::vector<uint8_t> head;
  for (size_t want = size_t(2) << 20; want <= kMost; want *= 2) {
    const size_t had = head.size();
    head.resize(want);
    in.seek(FileOffset::from_u64(had), 0);
    const size_t got = in.read(head.data() + had, want - had);
    head.resize(had + got);
    const int found = guess_in_head(head, first, g);
    if (found >= 0 || head.size() < want) {
      in.seek(FileOffset(), 0);
      return found > 0;
    }
  }
  in.seek(FileOffset(), 0);
  return false;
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
  // A cut to the end of an elementary stream copies from where the
  // stream's head says while the index is built (its open reads samples
  // over the whole file, and searches them where time codes start again);
  // the index then says whether the guess holds.
  JobControl ahead_control;
  BSFile ahead_in, ahead_out;
  std::unique_ptr<CopyAhead> ahead;
  CopyGuess guess;
  if (last < 0 && id == 0 && !dev_same_file(out_name, name)) {
    int in_err = 0, out_err = 0;
    BSFile in(name, 1, &in_err);
    if (!in_err && in.kind() == BSFile::Kind::plain && is_video_es(name) &&
        guess_copy(in, first, &guess) && guess.from < in.size().value()) {
      const std::string write_name = dev_output_name(out_name);
      if (write_name.empty()) return 1;
      if (write_name != out_name) {
        BSFile o(write_name.c_str(), 2, &out_err);
        if (!out_err) {
          o.seek(FileOffset::from_u64(uint64_t(int64_t(guess.from) + guess.shift)), 0);
          ahead_out = std::move(o);
          ahead_in = std::move(in);
          ahead = std::make_unique<CopyAhead>(ahead_out, ahead_in, ahead_control,
                                              ahead_in.size().value() - guess.from, guess.from);
        }
      }
    }
  }
  // GOPs are counted from the first and the last is the file's own: no
  // frame count decides the range, so the open need not measure it exactly.
  LengthEstimateScope by_gops;
  GOPList list(name, id, pid);
  if (!list.is_open() || list.build_index()) return dev_fail("<%s>: cannot index", name);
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
  BSFile out(write_name.c_str(), ahead ? 3 : 2, &err);
  if (err) return dev_fail("<%s>: cannot open to write", out_name);
  std::unique_ptr<uint8_t[]> buf(new uint8_t[kCopyBuffer]);
  dmx->goto_offset(start);
  StreamCutter cutter(*dmx);
  int start_bytes = cutter.start(&out, buf.get(), kCopyBuffer, end);
  if (start_bytes < 0) return dev_fail("<%s>: writing the start failed", out_name);
  unsigned long long copied = 0;
  // An elementary stream's untouched middle goes file to file, as a GOP
  // trim copies it.
  const bool direct = dmx->is_elementary();
  if (ahead) {
    const uint64_t resume = dmx->current_offset().value();
    const bool holds = direct && int64_t(out.tell().value()) - int64_t(resume) == guess.shift &&
                       resume <= guess.from && guess.from < end.value();
    if (holds) {
      // The bytes up to where the copy ahead began, then its pieces.
      for (int64_t n; (n = cutter.copy_to(&out, kDirectChunk, FileOffset::from_u64(guess.from))) != 0;) {
        if (n < 0) return dev_fail("<%s>: short write", out_name);
        copied += static_cast<unsigned long long>(n);
      }
      const uint64_t rest = end.value() - guess.from;
      ahead->set_limit(rest);
      for (uint64_t taken = 0; taken < rest;) {
        const int64_t n = ahead->take(taken, uint64_t(kDirectChunk));
        if (n <= 0) return dev_fail("<%s>: short write", out_name);
        taken += uint64_t(n);
      }
      copied += rest;
    }
    trace("cut: the copy ahead from %llu %s\n", (unsigned long long)guess.from, holds ? "holds" : "is dropped");
    // The copy may have run past the end, or from the wrong place: the
    // output keeps what was taken.
    ahead->halt();
    ahead.reset();
    ahead_out.close();
    const uint64_t keep = holds ? uint64_t(int64_t(end.value()) + guess.shift) : 0;
    if (::truncate(write_name.c_str(), static_cast<off_t>(keep)) != 0)
      return dev_fail("<%s>: short write", out_name);
    if (holds) {
      out.seek(FileOffset::from_u64(keep), 0);
      dmx->goto_offset(end);
    } else {
      out.seek(FileOffset(), 0);
      dmx->goto_offset(start);
      start_bytes = cutter.start(&out, buf.get(), kCopyBuffer, end);
      if (start_bytes < 0) return dev_fail("<%s>: writing the start failed", out_name);
    }
  }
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
