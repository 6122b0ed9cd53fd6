// mux, esfilter and muxrates: the program-stream multiplexer over
// elementary files, the video elementary-stream filter, and the lowest
// multiplex rates of a set of streams.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "demux/video_es_filter.h"
#include "devtool/command.h"
#include "devtool/input.h"
#include "foundation/bsfile.h"
#include "mux/mux_drivers.h"

namespace {

// Test stop request parsed from --stop CODE@PERCENT; code 0 means no stop is sent, and percent is
// compared with the muxer's progress in the callback set up in run_mux.
struct StopAt {
  int code = 0;
  double percent = 0;
};

// Opens argv[first] to argv[argc-1] in order, appending each to list; at the first file
// open_mux_input refuses, it reports that file and returns false with the earlier inputs still in
// list. run_mux passes the input names with first 0, and muxrates passes its own argv with first 1
// to skip the command name.
bool open_inputs(const char* cmd, int argc, const char* const* argv, int first, std::vector<ESData>* list) {
  for (int i = first; i < argc; ++i) {
    ESData e;
    if (open_mux_input(argv[i], &e) != 0) {
      dev_fail("%s: <%s>: not an MPEG audio, AC-3 or MPEG video elementary stream, nor a WAVE file", cmd, argv[i]);
      return false;
    }
    list->push_back(e);
  }
  return true;
}

}  // namespace

// A value option given as the last argument fails its i + 1 < argc test and lands in the
// unknown-option branch. Any argument not starting with "--" is a file: the first is the output,
// the rest are the inputs.
static int run_mux(int argc, char** argv) {
  // none means --kind was not given, which is checked once the arguments are parsed.
  StreamKind type = StreamKind::none;
  int svcd = 0, vbr = 0, minimize = 0;
  long long offset = 0, pmt_pid = 0, video_pid = 0, audio_pid = 0;
  int nav = 0;
  std::vector<double> chapters;
  StopAt stop;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--kind" && i + 1 < argc) {
      const std::string k = argv[++i];
      // svcd also sets the svcd flag, and dvd is muxed as a program stream with nav set.
      if (k == "mpeg1")
        type = StreamKind::mpeg1_system;
      else if (k == "vcd")
        type = StreamKind::vcd;
      else if (k == "ps")
        type = StreamKind::program;
      else if (k == "svcd")
        type = StreamKind::svcd, svcd = 1;
      else if (k == "ts")
        type = StreamKind::transport;
      else if (k == "dvd")
        type = StreamKind::program, nav = 1;
      else
        return dev_usage("mux", "kind '%s' is not mpeg1, vcd, ps, svcd, ts or dvd", k.c_str());
    } else if ((a == "--pmt-pid" || a == "--video-pid" || a == "--audio-pid") && i + 1 < argc) {
      // One parser fills whichever PID the option names; 0 stays "not given", so later code
      // applies only nonzero PIDs.
      long long* v = a == "--pmt-pid" ? &pmt_pid : a == "--video-pid" ? &video_pid : &audio_pid;
      if (!dev_parse_int(argv[++i], v) || *v < 16 || *v > 8190)
        return dev_usage("mux", "%s '%s' is not a PID within 16..8190", a.c_str(), argv[i]);
    } else if (a == "--chapters" && i + 1 < argc) {
      // Items are split at commas, so "0,90.5" gives 0 and 90.5; an empty item ("1,,2" or the
      // trailing "1,"), text after a number or a negative value rejects the whole list. A repeated
      // --chapters appends to the earlier list.
      const std::string list = argv[++i];
      size_t at = 0;
      while (at <= list.size()) {
        const size_t comma = list.find(',', at);
        const std::string item = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        char* end = nullptr;
        const double v = std::strtod(item.c_str(), &end);
        if (item.empty() || *end || v < 0) return dev_usage("mux", "'%s' is not a list of seconds", list.c_str());
        chapters.push_back(v);
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
    } else if (a == "--vbr") {
      vbr = 1;
    } else if (a == "--minimize") {
      minimize = 1;
    } else if (a == "--offset" && i + 1 < argc) {
      // Milliseconds of either sign; they go only to the first non-video input.
      if (!dev_parse_int(argv[++i], &offset)) return dev_usage("mux", "offset '%s' is not milliseconds", argv[i]);
    } else if (a == "--stop" && i + 1 < argc) {
      double pct = 0;
      int code = 0;
      // "3@50" gives code 3 at 50 percent; sscanf ignores text after the percent.
      if (std::sscanf(argv[++i], "%d@%lf", &code, &pct) != 2)
        return dev_usage("mux", "'%s' is not CODE@PERCENT", argv[i]);
      stop.code = code;
      stop.percent = pct;
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      return dev_usage("mux", "unknown option '%s'", a.c_str());
    } else {
      files.push_back(argv[i]);
    }
  }
  if (type == StreamKind::none) return dev_usage("mux", "--kind is required");
  if (files.size() < 2) return dev_usage("mux", "an output and at least one input are needed");
  std::vector<ESData> list;
  std::vector<const char*> names(files.begin() + 1, files.end());
  // The output, files[0], is left out of the inputs.
  if (!open_inputs("mux", int(names.size()), names.data(), 0, &list)) return 1;
  for (auto& e : list)
    if (!e.is_video()) {
      e.audio_offset = offset;
      break;
    }
  // Audio inputs take consecutive PIDs in input order: --audio-pid 300 with three audio inputs
  // gives 300, 301 and 302.
  long long next_audio_pid = audio_pid;
  for (auto& e : list) {
    if (e.is_video() && video_pid) e.pid = int(video_pid);
    if (!e.is_video() && next_audio_pid) e.pid = int(next_audio_pid++);
  }
  JobControl control;
  // stop is captured by value. Each progress report from stop.percent up to, but not including,
  // 100 sets the command word again.
  control.set_progress_callback([&control, stop](double percent) {
    if (stop.code != 0 && percent >= stop.percent && percent < 100.0) control.set_command_word(stop.code);
  });
  MuxReport report;
  // The returned byte count is a double; 0 or less counts as failure below, whatever the control's
  // result is.
  const double bytes = muxer_encode(files[0], type, int(list.size()), list.data(), &control, vbr, svcd, minimize,
                                    int(pmt_pid), &report, nav, NavChapters{chapters.data(), int(chapters.size())});
  for (const MuxStreamReport& s : report.streams)
    std::printf("stream id=0x%02X sub_id=0x%02X pid=%d kind=%d packets=%d bytes=%lld buffer=%d\n", s.stream_id,
                s.sub_id, s.pid, stream_kind_code(s.kind), s.packets, static_cast<long long>(s.bytes), s.buffer);
  // Each nav pack report holds six values, printed in this order.
  for (const auto& n : report.nav_packs)
    std::printf("nav lbn=%u scr=%u s_ptm=%u e_ptm=%u ea=%u cell=%u\n", n[0], n[1], n[2], n[3], n[4], n[5]);
  // The PID table is printed only for a transport stream that got some bytes.
  if (report.type == StreamKind::transport && bytes > 0) {
    for (const MuxStreamReport& s : report.streams)
      std::printf("pid id=0x%02X pid=%d type=0x%02X\n", s.stream_id, s.pid, s.stream_type);
    std::printf("pid pmt=%d\n", report.pmt_pid);
  }
  const int result = int(control.result());
  // A stop outranks failure; otherwise no bytes or a failed result means failed.
  const char* state = result == kMuxStopped ? "stopped" : (bytes <= 0 || result == kMuxFailed) ? "failed" : "done";
  std::printf("mux kind=%d svcd=%d nav=%d mux_rate=%d bytes=%lld packs=%lld result=%d status=%s\n", stream_kind_code(report.type),
              report.svcd, report.nav, report.mux_rate, static_cast<long long>(bytes),
              static_cast<long long>(report.packs), result, state);
  // A stopped run exits with 0, so a --stop test passes once the stop takes effect.
  if (std::strcmp(state, "failed") != 0) return 0;
  return dev_fail("mux: <%s>: %s", files[0], control.message().empty() ? "nothing was written" : control.message().c_str());
}

TAMSEL_DEV_COMMAND(mux,
                   "--kind mpeg1|vcd|ps|svcd|ts|dvd [--chapters S[,S...]] [--vbr] [--minimize] [--offset MS] [--stop CODE@PERCENT] "
                   "[--pmt-pid N] [--video-pid N] [--audio-pid N] OUT IN...",
                   "multiplex elementary streams into a program or transport stream", run_mux);

// Chunk sizes run from 1 byte to 64 MiB, 64 KiB by default.
static int run_esfilter(int argc, char** argv) {
  int insert = 0;
  long long chunk = 65536;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--insert") {
      insert = 1;
    } else if (a == "--chunk" && i + 1 < argc) {
      if (!dev_parse_int(argv[++i], &chunk) || chunk < 1 || chunk > (1 << 26))
        return dev_usage("esfilter", "chunk '%s' is not a byte count", argv[i]);
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      return dev_usage("esfilter", "unknown option '%s'", a.c_str());
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 2) return dev_usage("esfilter", "an input and an output are needed");
  if (dev_input_readable(files[0])) return 1;
  int err = 0;
  BSFile in(files[0], 1, &err);
  if (err || !in.is_open()) return dev_fail("esfilter: <%s>: cannot open", files[0]);
  // An empty name ends the command with status 1 and no message of its own.
  const std::string write_name = dev_output_name(files[1]);
  if (write_name.empty()) return 1;
  BSFile out(write_name.c_str(), 2, &err);
  if (err || !out.is_open()) return dev_fail("esfilter: <%s>: cannot create", files[1]);
  VideoESFilter f;
  std::vector<uint8_t> buf(static_cast<size_t>(chunk));
  long long bytes_in = 0, bytes_out = 0;
  // Each chunk goes through filter_data. When read gives 0 bytes, take_output drains what the
  // filter still holds and the loop ends. A null pointer from either call is reported as lack of
  // memory.
  for (;;) {
    const size_t got = in.read(buf.data(), buf.size());
    int n = 0;
    const uint8_t* p = got ? f.filter_data(buf.data(), int(got), &n, insert) : f.take_output(&n);
    if (!p) return dev_fail("esfilter: out of memory");
    bytes_in += static_cast<long long>(got);
    if (n > 0 && out.write(p, size_t(n)) != size_t(n)) return dev_fail("esfilter: <%s>: write failed", files[1]);
    bytes_out += n;
    if (!got) break;
  }
  // The output is closed before the filter's counters are printed.
  out.close();
  std::printf("esfilter bytes_in=%lld bytes_out=%lld gops=%d pictures=%d rewritten=%d inserted=%d\n", bytes_in,
              bytes_out, f.gop_headers(), f.pictures(), f.rewritten(), f.inserted());
  return 0;
}

TAMSEL_DEV_COMMAND(esfilter, "IN OUT [--insert] [--chunk N]",
                   "pass a video elementary stream through the filter (continuous time codes, header insertion)",
                   run_esfilter);

static int run_muxrates(int argc, char** argv) {
  if (argc < 2) return dev_bad_count("muxrates", argc);
  std::vector<ESData> list;
  if (!open_inputs("muxrates", argc, argv, 1, &list)) return 1;
  int out[5] = {0, 0, 0, 0, 0};
  // The five rates fill out in the order of the printed names: video, mpeg1, vcd, ps and ts.
  mux_rates_for_es_list(out, int(list.size()), list.data());
  std::printf("muxrates video=%d mpeg1=%d vcd=%d ps=%d ts=%d\n", out[0], out[1], out[2], out[3], out[4]);
  return 0;
}

TAMSEL_DEV_COMMAND(muxrates, "IN...", "lowest multiplex rates of elementary streams (bit/s)", run_muxrates);
