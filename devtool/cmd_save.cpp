// save IN[,IN...] OUT --keep [F@]A:B[,...] [options]: saves the kept frame
// ranges of the inputs, in that order, as one movie through the save
// pipeline: GOPs inside a range copied byte for byte, headers fixed on the
// way, the frames around each cut re-encoded (whole GOPs only with
// --gop-only).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "demux/goplist.h"
#include "demux/goplist_cache.h"
#include "devtool/command.h"
#include "devtool/input.h"
#include "devtool/stream_option.h"
#include "clips/clip_list.h"
#include "clips/clip_streams.h"
#include "clips/cliplist_file.h"
#include "mux/es.h"
#include "record/record_data.h"
#include "record/save_request.h"

namespace {

// Returns every piece between separators, so an empty string gives one empty piece, "a,,b" gives
// three with an empty middle one, and a trailing separator adds an empty last piece.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    const size_t at = s.find(sep, from);
    out.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  return out;
}

// Reads [F@]A:B into r. Without '@' the input index stays 0, so "1@10:20" gives file 1, frames
// 10..20 and "10:20" gives file 0, frames 10..20. The fields are stored before the range check, so
// r is filled even when "5:3" returns false for b < a.
bool parse_range(const std::string& text, SaveRange* r) {
  std::string t = text;
  const size_t at = t.find('@');
  long long f = 0;
  if (at != std::string::npos) {
    if (!dev_parse_int(t.substr(0, at).c_str(), &f)) return false;
    t = t.substr(at + 1);
  }
  const size_t colon = t.find(':');
  if (colon == std::string::npos) return false;
  long long a = 0, b = 0;
  if (!dev_parse_int(t.substr(0, colon).c_str(), &a) || !dev_parse_int(t.substr(colon + 1).c_str(), &b)) return false;
  r->file = int(f);
  r->first = a;
  r->last = b;
  return a >= 0 && b >= a;
}

// A planned command word for the job: code 0 means none is planned, and percent is the progress at
// which the code is sent.
struct StopPlan {
  int code = 0;
  double percent = 0;
};

// Sends the planned command once the progress reaches its percentage. A
// pause (-4) is lifted after three of the job's pause polls, through the
// control's sleep, so the command never waits for real. With show, each
// whole percentage reached is printed on stderr as the save moves.
void arm_progress(const StopPlan& plan, bool show, JobControl* control) {
  // With neither a stop command nor progress display, the control keeps its own callbacks.
  if (plan.code == 0 && !show) return;
  // The callbacks are copied into the control, so state that must persist between calls lives
  // behind shared pointers.
  auto sent = std::make_shared<bool>(false);
  auto shown = std::make_shared<int>(-1);
  control->set_progress_callback([control, plan, show, sent, shown](double percent) {
    if (show && int(percent) > *shown) {
      *shown = int(percent);
      std::fprintf(stderr, "progress %d%%\n", *shown);
    }
    // The command goes out at most once: on the first report at or past the planned percentage and
    // below 100. For example, --stop -4@50 sends -4 on the first report of 50.0 or more.
    if (plan.code == 0 || *sent || percent < plan.percent || percent >= 100.0) return;
    *sent = true;
    control->set_command_word(plan.code);
  });
  if (plan.code == 0) return;
  auto polls = std::make_shared<int>(0);
  // The sleep ignores its duration, so no time passes. The count is shared by every poll and
  // equals 3 only once, so only the third poll overall calls resume.
  control->set_sleep([control, polls](int) {
    if (++*polls == 3) control->resume();
  });
}

int run_save(int argc, char** argv) {
  // argc includes the command name: "save IN OUT --keep RANGES" is five entries.
  if (argc < 5) return dev_bad_count("save", argc);
  const std::vector<std::string> inputs = split(argv[1], ',');
  const std::string out = argv[2];
  std::vector<SaveRange> ranges;
  std::string kind_text;
  bool gop_only = false, no_audio = false, mix_audio = false;
  bool restructure = false, copy_only = false, vbr = false, film = false;
  long long scene = 1, luma_copy = 1;
  std::vector<double> gain;
  int aspect = 0, field_order = 0;
  long long gop_n = 0, gop_m = 0, bit_rate = 0, ref = 0;
  // The output's video when no clip has it: MPEG version, size, rate.
  long long mpeg_version = 0, width = 0, height = 0;
  double frame_rate = 0;
  StopPlan stop;
  bool have_keep = false, show_progress = false;
  // Options start after IN and OUT, which sit at argv[1] and argv[2].
  for (int i = 3; i < argc; ++i) {
    const std::string o = argv[i];
    // Takes the argument after the option and advances i past it, or gives null when the option
    // comes last.
    auto value = [&](const char* what) -> const char* {
      if (i + 1 >= argc) return nullptr;
      (void)what;
      return argv[++i];
    };
    if (o == "--gop-only") {
      gop_only = true;
    } else if (o == "--progress") {
      show_progress = true;
    } else if (o == "--restructure") {
      restructure = true;
    } else if (o == "--copy-only") {
      copy_only = true;
    } else if (o == "--vbr") {
      vbr = true;
    } else if (o == "--film") {
      film = true;
    } else if (o == "--scene") {
      const char* v = value("scene");
      if (!v || !dev_parse_int(v, &scene) || scene < 0 || scene > 2) return dev_usage("save", "--scene wants 0, 1 or 2");
    } else if (o == "--luma-copy") {
      const char* v = value("luma-copy");
      if (!v || !dev_parse_int(v, &luma_copy) || luma_copy < 0 || luma_copy > 1)
        return dev_usage("save", "--luma-copy wants 0 or 1");
    } else if (o == "--no-audio") {
      no_audio = true;
    } else if (o == "--mix-audio") {
      mix_audio = true;
    } else if (o == "--gain") {
      // TIME:GAIN[,TIME:GAIN...]: the volume envelope of the audio.
      const char* v = value("gain");
      if (!v) return dev_usage("save", "--gain needs points");
      for (const std::string& t : split(v, ',')) {
        char* end = nullptr;
        const double at = std::strtod(t.c_str(), &end);
        const bool colon = end && *end == ':' && end != t.c_str();
        const double g = colon ? std::strtod(end + 1, &end) : -1;
        // A point needs a number, then ':', then a number, with nothing after it and both values
        // nonnegative. "2.5:0.8" appends 2.5 then 0.8, so gain holds flat time and gain pairs.
        if (!colon || at < 0 || g < 0 || *end) return dev_usage("save", "bad gain point '%s'", t.c_str());
        gain.push_back(at);
        gain.push_back(g);
      }
    } else if (o == "--keep") {
      const char* v = value("keep");
      if (!v) return dev_usage("save", "--keep needs ranges");
      for (const std::string& t : split(v, ',')) {
        SaveRange r;
        if (!parse_range(t, &r)) return dev_usage("save", "bad range '%s'", t.c_str());
        // Ranges from several --keep options add up in the order given. Each one is checked
        // against the input list, which argv[1] has already fixed.
        if (r.file >= int(inputs.size())) return dev_usage("save", "range '%s' names no input", t.c_str());
        ranges.push_back(r);
      }
      have_keep = true;
    } else if (o == "--kind") {
      const char* v = value("kind");
      if (!v) return dev_usage("save", "--kind needs a kind");
      kind_text = v;
    } else if (o == "--aspect" || o == "--field-order") {
      const char* v = value(o.c_str());
      long long n = 0;
      if (!v || !dev_parse_int(v, &n)) return dev_usage("save", "%s needs a number", o.c_str());
      if (o == "--aspect") {
        if (n < 1 || n > 14) return dev_usage("save", "aspect code %lld outside 1..14", n);
        aspect = int(n);
      } else {
        if (n < 0 || n > 2) return dev_usage("save", "field order %lld outside 0..2", n);
        field_order = int(n);
      }
    } else if (o == "--ref") {
      // The kept range whose stream the output takes (frame rate, size).
      const char* v = value("ref");
      // The range count is only known once every --keep has been read, so the upper bound is
      // checked after the loop.
      if (!v || !dev_parse_int(v, &ref) || ref < 0) return dev_usage("save", "--ref needs a range index");
    } else if (o == "--gop" || o == "--sub-gop" || o == "--bit-rate") {
      const char* v = value(o.c_str());
      long long n = 0;
      if (!v || !dev_parse_int(v, &n)) return dev_usage("save", "%s needs a number", o.c_str());
      if (o == "--gop") {
        if (n < 1 || n > 60) return dev_usage("save", "GOP size %lld outside 1..60", n);
        gop_n = n;
      } else if (o == "--sub-gop") {
        if (n < 1 || n > 8) return dev_usage("save", "sub-GOP size %lld outside 1..8", n);
        gop_m = n;
      } else {
        if (n < 1000 || n > 100000000) return dev_usage("save", "bit rate %lld outside 1000..100000000", n);
        bit_rate = n;
      }
    } else if (o == "--mpeg") {
      const char* v = value("mpeg");
      if (!v || !dev_parse_int(v, &mpeg_version) || mpeg_version < 1 || mpeg_version > 2)
        return dev_usage("save", "--mpeg wants 1 or 2");
    } else if (o == "--size") {
      const char* v = value("size");
      // A missing value is split as the empty string, which gives one piece and fails the
      // two-piece check.
      const std::vector<std::string> wh = split(v ? v : "", 'x');
      if (wh.size() != 2 || !dev_parse_int(wh[0].c_str(), &width) || !dev_parse_int(wh[1].c_str(), &height) ||
          width < 16 || height < 16 || width > 4096 || height > 4096)
        return dev_usage("save", "--size wants WxH, each 16..4096");
    } else if (o == "--frame-rate") {
      const char* v = value("frame-rate");
      char* end = nullptr;
      frame_rate = v ? std::strtod(v, &end) : 0;
      // end is only read when v is set, because the !v test comes first.
      if (!v || *end || frame_rate < 20 || frame_rate > 61) return dev_usage("save", "--frame-rate wants 20..61");
    } else if (o == "--stop") {
      const char* v = value("stop");
      long long code = 0, pct = 0;
      const std::string t = v ? v : "";
      const size_t at = t.find('@');
      // The value needs '@' with a number on each side and a code below zero, such as "-4@50".
      if (at == std::string::npos || !dev_parse_int(t.substr(0, at).c_str(), &code) ||
          !dev_parse_int(t.substr(at + 1).c_str(), &pct) || code >= 0)
        return dev_usage("save", "--stop wants CODE@PERCENT with a negative code");
      stop.code = int(code);
      stop.percent = double(pct);
    } else {
      return dev_usage("save", "unknown option '%s'", o.c_str());
    }
  }
  if (!have_keep) return dev_usage("save", "--keep is required");

  std::vector<DevInput> info(inputs.size());
  std::vector<std::unique_ptr<GOPList>> lists;
  for (size_t k = 0; k < inputs.size(); ++k) {
    // Each input must be video elementary, program or transport. Its GOP list, taken through the
    // cache, only supplies the frame count for checking ranges.
    if (dev_input_of(inputs[k].c_str(), {InputKind::video, InputKind::program, InputKind::transport},
                     "a video elementary, program or transport stream", false, &info[k]))
      return 1;
    auto l = std::make_unique<GOPList>();
    if (GoplistCache::take_from_cache(l.get(), inputs[k].c_str(), 0, 0) != 0)
      return dev_fail("<%s>: cannot index", inputs[k].c_str());
    lists.push_back(std::move(l));
  }
  OutputKind kind = OutputKind::es;
  // Without --kind the first input sets the output: transport stays transport, an MPEG-1 system or
  // VCD program stream keeps its own type, any other program stream becomes program, and
  // elementary video maps from mpeg2_video. A type with no output kind falls back to es.
  if (!kind_text.empty()) {
    const auto named = output_kind_named(kind_text);
    if (!named) return dev_usage("save", "unknown kind '%s'", kind_text.c_str());
    kind = *named;
  } else {
    const DevInput& f = info[0];
    const bool mpeg1_program = f.stream_type == StreamKind::mpeg1_system || f.stream_type == StreamKind::vcd;
    const StreamKind code = f.kind == InputKind::transport ? StreamKind::transport
                            : f.kind == InputKind::program ? (mpeg1_program ? f.stream_type : StreamKind::program)
                                                           : StreamKind::mpeg2_video;
    kind = output_kind_of_code(code, false, false).value_or(OutputKind::es);
  }

  if (ref >= int64_t(ranges.size())) return dev_usage("save", "--ref %lld names no range", ref);
  for (SaveRange& r : ranges) {
    // A first frame past the end is an error, while a last frame past it is clipped. With 100
    // frames, "90:200" becomes 90..99 and "100:120" is refused.
    const int total = lists[size_t(r.file)]->get_total_frames();
    if (r.first >= total) return dev_check_range("frame", r.first, total);
    if (r.last >= total) r.last = total - 1;
  }
  // The GOP lists are released before the clips open their files.
  lists.clear();

  EditList clips;
  for (const SaveRange& r : ranges) {
    // The clip length is last - first + 1, so 10:20 is 11 frames.
    std::optional<MPEG_Clip> c =
        mpeg_clip_of_file(inputs[size_t(r.file)].c_str(), int(r.first), int(r.last - r.first + 1));
    if (!c) return dev_fail("<%s>: cannot open as a clip", inputs[size_t(r.file)].c_str());
    clips.push_back(std::move(*c));
  }

  SaveOptions o;
  o.gop_only = gop_only;
  o.copy_only = copy_only;
  // sources is parallel to the clips and gives the input index of each one.
  for (const SaveRange& r : ranges) o.sources.push_back(r.file);
  o.aspect = aspect;
  o.field_order = field_order;
  o.gop_size = int(gop_n);
  // The sub-GOP size is set only when asked, so the option's own default stays otherwise. The GOP
  // size is passed as is, even when 0.
  if (gop_m > 0) o.sub_gop_size = int(gop_m);
  // The reference range gives the output's stream; a transport output keeps
  // its tables.
  o.ref_clip = int(ref);
  o.bit_rate = int(bit_rate);
  // The output's video where asked; the reference range's stream gives the rest.
  o.picture = {int(mpeg_version), int(width), int(height), frame_rate};
  o.restructure = restructure;
  o.vbr = vbr;
  o.scene_change = int(scene);
  o.luma_copy = int(luma_copy);
  o.film_output = film ? 1 : 0;
  o.audio = !no_audio;
  o.gain = gain;
  o.mix_audio = mix_audio;
  SaveRequest request = save_request_make(kind, out, std::move(clips), o);
  // The request holds the control's address and the callbacks capture it, so the control must live
  // until save_run returns.
  JobControl control;
  arm_progress(stop, show_progress, &control);
  request.control = &control;
  SaveRun run;
  save_run(request, &run);
  const SaveReport& rep = run.report;

  // Each result range's file field indexes the kept ranges, and the line prints the input that
  // range came from.
  for (const SaveRange& r : run.ranges)
    std::printf("range file=%d from=%lld to=%lld\n", ranges[size_t(r.file)].file, (long long)r.first,
                (long long)r.last);
  for (const SaveJoin& j : rep.joins) std::printf("cut at=%d reencoded=%d\n", j.at, j.reencoded);
  for (const SaveAudioReport& a : rep.audio)
    std::printf("audio id=0x%02X pid=%d kind=%d frames=%lld copied=%lld encoded=%lld\n", a.stream_id, a.pid, stream_kind_code(a.kind),
                (long long)a.frames, (long long)a.copied, (long long)a.encoded);
  // A failure outranks a stop.
  const char* st = rep.failed ? "failed" : rep.stopped ? "stopped" : "done";
  std::printf("save kind=%d frames=%d fields=%d gops=%d copied=%d reencoded=%d decoded=%d bytes=%.0f result=%d "
              "warnings=%d status=%s held=%lld\n",
              stream_kind_code(rep.kind), rep.frames, rep.fields, rep.gops, rep.copied, rep.reencoded, rep.decoded, rep.bytes,
              int(rep.result), rep.warnings, st, (long long)rep.peak_held);
  // The report lines are printed before the failure is reported. On success a message is only a
  // warning and the exit code stays 0.
  if (rep.failed) return dev_fail("<%s>: %s", out.c_str(), rep.message.c_str());
  if (!rep.message.empty()) std::fprintf(stderr, "tamsel-dev: warning: <%s>: %s\n", out.c_str(), rep.message.c_str());
  return 0;
}

}  // namespace

TAMSEL_DEV_COMMAND(save, "IN[,IN...] OUT --keep [F@]A:B[,...] [--kind es|mpeg1|vcd|ps|svcd|dvd|ts] [--gop-only] "
                         "[--no-audio] [--mix-audio] [--gain T:G[,...]] [--aspect N] [--field-order 0|1|2] [--gop N] [--sub-gop M] "
                         "[--bit-rate N] [--mpeg 1|2] [--size WxH] [--frame-rate R] [--vbr] [--restructure] [--copy-only] [--scene 0|1|2] [--luma-copy 0|1] [--film] [--ref R] "
                         "[--stop CODE@PERCENT] [--progress]",
                   "saves the kept frame ranges of the inputs as one movie: GOPs copied byte for byte, frames "
                   "around cuts re-encoded, with the first input's audio; a Video CD or SVCD, or a video "
                   "set-up no input has, is coded again whole",
                   run_save);
