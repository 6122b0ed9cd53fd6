// tamsel-dev on transport streams: the ES table and selection, GOPs and
// GOP bytes against the carried elementary stream, demultiplexing against
// ffmpeg's copies, stop codes, damaged files and joined recordings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/ffmpeg_oracle.h"
#include "support/support.h"

namespace {

using namespace tsupport;

// The exit code is stored only when rc is given, so callers that ignore it pass nothing.
std::vector<std::string> tool_lines(const std::string& args, int* rc = nullptr) {
  std::vector<std::string> lines;
  const int r = dev(args, &lines);
  if (rc) *rc = r;
  return lines;
}

// rfind from position 0 tests only a prefix. The added space keeps a longer first word with the
// same start from matching.
std::vector<std::string> starting(const std::vector<std::string>& lines, const std::string& word) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.rfind(word + " ", 0) == 0) out.push_back(l);
  return out;
}

// F_OK asks only whether the path exists, not whether it can be read.
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The es lines of the streams table are checked against ffprobe's stream list for six fixtures,
// matched by PID.
TEST(TsStreams, TableMatchesFfprobe) {
  for (const char* name : {"ts_m2.ts", "ts_m1.ts", "ts_ac3.ts", "ts_ac3b.ts", "ts_2ac3.ts", "ts_2p.ts"}) {
    SCOPED_TRACE(name);
    const std::string file = fixture(name);
    std::string out;
    run("ffprobe -v error -show_entries stream=id,codec_type,sample_rate,channels -of compact=p=0 " + sh_quote(file),
        &out);
    // One line per stream: codec_type=audio|sample_rate=48000|channels=2|id=0x101
    std::map<int, std::map<std::string, std::string>> want;
    // Each line is split at '|' and each piece at its first '='. Pieces without '=' are dropped.
    for (const auto& l : split_lines(out)) {
      std::map<std::string, std::string> cur;
      size_t from = 0;
      while (from < l.size()) {
        size_t bar = l.find('|', from);
        if (bar == std::string::npos) bar = l.size();
        const std::string kv = l.substr(from, bar - from);
        const size_t eq = kv.find('=');
        if (eq != std::string::npos) cur[kv.substr(0, eq)] = kv.substr(eq + 1);
        from = bar + 1;
      }
      // ffprobe prints the id in hex, so 0x101 becomes key 257, the PID the tool prints. Lines
      // without an id are skipped.
      if (cur.count("id")) want[int(std::stol(cur["id"], nullptr, 16))] = cur;
    }
    int rc = 0;
    const auto es = starting(tool_lines("streams " + sh_quote(file), &rc), "es");
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(es.size(), want.size());
    for (const auto& l : es) {
      // at() throws for a PID that ffprobe did not list, which fails the test.
      const auto& w = want.at(int(field_int(l, "pid")));
      const long long kind = field_int(l, "kind");
      // Kinds 2 and 3 are expected to be video, and every other kind audio.
      EXPECT_EQ(w.at("codec_type"), kind == 2 || kind == 3 ? "video" : "audio") << l;
      // Only audio has rate and channels compared, as strings, so the tool must print them exactly
      // as ffprobe does.
      if (w.at("codec_type") == "audio") {
        EXPECT_EQ(field(l, "rate"), w.at("sample_rate")) << l;
        EXPECT_EQ(field(l, "channels"), w.at("channels")) << l;
      }
    }
  }
}

TEST(TsStreams, SelectionsAndDefaults) {
  struct Case {
    const char* name;
    std::string args;
    std::string select;
  };
  const Case cases[] = {
      {"ts_m2.ts", "", "select video_id=0xE0 video_pid=256 audio_id=0xC0 audio_pid=257"},
      {"ts_2ac3.ts", "", "select video_id=0xE0 video_pid=256 audio_id=0xBD audio_pid=258"},  // the 5.1 one
      {"ts_ac3mp2.ts", "", "select video_id=0xE0 video_pid=256 audio_id=0xC0 audio_pid=258"},  // MP2 over AC-3
      {"ts_2p.ts", "--select-video 0xE0:258", "select video_id=0xE0 video_pid=258 audio_id=0xBD audio_pid=259"},
      {"ts_2p.ts", "--select-audio 0xC0:257", "select video_id=0xE0 video_pid=256 audio_id=0xC0 audio_pid=257"},
      {"ts_2ac3.ts", "--select-audio 0xBD:257", "select video_id=0xE0 video_pid=256 audio_id=0xBD audio_pid=257"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    // Default cases leave a trailing space after the file name, which the shell ignores.
    const auto sel = starting(tool_lines("streams " + sh_quote(fixture(c.name)) + " " + c.args), "select");
    ASSERT_EQ(sel.size(), 1u);
    EXPECT_EQ(sel[0], c.select);
  }
  // Two programs: the table is ordered by program.
  const auto es = starting(tool_lines("streams " + sh_quote(fixture("ts_2p.ts"))), "es");
  ASSERT_EQ(es.size(), 4u);
  // EXPECT_LE lets several streams share a program, so program numbers only need to never
  // decrease.
  for (size_t i = 1; i < es.size(); ++i) EXPECT_LE(field_int(es[i - 1], "program"), field_int(es[i], "program"));
  // A file without joins has no time-stamp table.
  EXPECT_TRUE(starting(tool_lines("streams " + sh_quote(fixture("ts_m2.ts"))), "tstable").empty());
}

// The gops line less its offsets and time stamp, which differ by container.
std::string gop_shape(const std::string& l) {
  // Joining six fields into one string compares them in a single check, and a mismatch prints all
  // of them.
  return field(l, "bytes") + " " + field(l, "first_field") + " " + field(l, "fields") + " " + field(l, "pictures") +
         " " + field(l, "types") + " " + field(l, "tc");
}

// For each transport stream and the elementary stream it carries, the GOP lines must match in
// shape and the totals line exactly. Each pts must equal ffprobe's frame time counted from the
// first frame, and readgop must give equal bytes.
TEST(TsGops, EqualTheElementaryStreamAndFfprobeTimes) {
  struct Case {
    const char* ts;
    const char* es;
    const char* stream;
  };
  // ts_2p holds two video streams. --stream 0xE0:258 picks the one ffprobe reaches as v:1, which
  // is why a non-empty stream selects v:1.
  for (const Case& c : {Case{"ts_m2.ts", "ts_v.m2v", ""}, Case{"ts_m1.ts", "ts_v.m1v", ""},
                        Case{"ts_2p.ts", "ts_v.m1v", "--stream 0xE0:258"}, Case{"ts_fa.ts", "ts_fa.m2v", ""}}) {
    SCOPED_TRACE(c.ts);
    const auto ts = tool_lines("gops " + sh_quote(fixture(c.ts)) + " " + c.stream);
    const auto es = tool_lines("gops " + sh_quote(fixture(c.es)));
    // The last line of each listing is the totals, not a GOP, so the loops below stop before it.
    ASSERT_EQ(ts.size(), es.size());
    ASSERT_GT(ts.size(), 2u);
    EXPECT_EQ(ts.back(), es.back());  // the totals
    std::string out;
    run("ffprobe -v error -select_streams " + std::string(*c.stream ? "v:1" : "v:0") +
            " -show_entries frame=pts -of csv=p=0 " + sh_quote(fixture(c.ts)),
        &out);
    std::vector<double> pts;
    for (const auto& l : split_lines(out))
      if (!l.empty()) pts.push_back(std::stod(l));
    for (size_t i = 0; i + 1 < ts.size(); ++i) {
      EXPECT_EQ(gop_shape(ts[i]), gop_shape(es[i])) << ts[i];
      // first_field counts fields, two per frame, so field 24 is frame 12 in ffprobe's list.
      const size_t frame = size_t(field_int(ts[i], "first_field") / 2);
      ASSERT_LT(frame, pts.size());
      // The index counts time from its first GOP.
      EXPECT_EQ(std::stod(field(ts[i], "pts")), pts[frame] - pts[0]) << ts[i];
    }
    // GOP bytes equal the elementary stream's, first, middle and last.
    const size_t n = ts.size() - 1;
    // k is the first, middle and last GOP. With n = 9 GOPs that is 0, 4 and 8, and n >= 2 follows
    // from the size check above.
    for (size_t k : {size_t(0), n / 2, n - 1}) {
      // The same two paths are rewritten for each k.
      const std::string a = temp_dir() + "/a.m2v", b = temp_dir() + "/b.m2v";
      int rc = 0;
      tool_lines("readgop " + sh_quote(fixture(c.ts)) + " " + std::to_string(k) + " " + sh_quote(a) + " " + c.stream,
                 &rc);
      ASSERT_EQ(rc, 0) << k;
      tool_lines("readgop " + sh_quote(fixture(c.es)) + " " + std::to_string(k) + " " + sh_quote(b), &rc);
      ASSERT_EQ(rc, 0);
      EXPECT_TRUE(read_file(a) == read_file(b)) << "GOP " << k;
    }
  }
}

// ffmpeg's copy of a video stream, with the sequence end code our output
// appends (over four closing zero bytes, or behind the last byte).
bool same_video(const std::vector<uint8_t>& ours, std::vector<uint8_t> ref) {
  if (ours == ref) return true;
  static const uint8_t end[4] = {0, 0, 1, 0xB7};
  // The overwrite is tried only when ref has at least four bytes and all of its last four are
  // zero.
  if (ref.size() >= 4 && std::all_of(ref.end() - 4, ref.end(), [](uint8_t b) { return b == 0; })) {
    auto with = ref;
    std::copy(end, end + 4, with.end() - 4);
    if (ours == with) return true;
  }
  // ref is a by-value copy, so appending here leaves the caller's vector unchanged.
  ref.insert(ref.end(), end, end + 4);
  return ours == ref;
}

struct Out {
  std::string line, path;
};

// Builds one Out per out line, joining dir with the line's file field. The last output line goes
// to last, or an empty string when there is no output. last must not be null, while rc may be.
std::vector<Out> demux(const std::string& file, const std::string& dir, const std::string& extra, std::string* last,
                       int* rc) {
  const auto lines = tool_lines("demux " + sh_quote(file) + " " + sh_quote(dir) + " " + extra, rc);
  std::vector<Out> outs;
  for (const auto& l : starting(lines, "out")) outs.push_back({l, dir + "/" + field(l, "file")});
  *last = lines.empty() ? "" : lines.back();
  return outs;
}

// std::stod throws if ffprobe prints no start time.
double start_time(const std::string& file, const std::string& stream) {
  std::string out;
  run("ffprobe -v error -select_streams " + stream + " -show_entries stream=start_time -of csv=p=0 " + sh_quote(file),
      &out);
  return std::stod(out);
}

// Audio that starts before the video keeps every frame; audio that starts
// after it gets silent frames in front.
TEST(TsDemux, OutputsEqualFfmpegCopiesAfterTheAlignment) {
  struct Case {
    const char* ts;
    int pid;
    const char* ref;
    const char* stream;  // ffprobe's selector of the stream
    double frame_seconds;
    size_t frame;  // bytes: every frame of these streams has one size
  };
  const Case cases[] = {
      {"ts_m2.ts", 257, "ts_m2.ref.mp2", "a:0", 1152.0 / 48000, 576},
      {"ts_late.ts", 257, "ts_late.ref.mp2", "a:0", 1152.0 / 48000, 576},  // audio after the video: silence first
      {"ts_ac3.ts", 257, "ts_ac3.ref.ac3", "a:0", 1536.0 / 48000, 768},
      {"ts_2ac3.ts", 258, "ts_2ac3.ref6.ac3", "a:1", 1536.0 / 48000, 1792},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ts);
    const std::string file = fixture(c.ts);
    // Each fixture gets its own directory so outputs of different cases do not overwrite one
    // another.
    const std::string dir = temp_dir() + "/" + c.ts;
    ASSERT_EQ(run("mkdir -p " + sh_quote(dir)), 0);
    std::string last;
    int rc = 0;
    const auto outs = demux(file, dir, "", &last, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(field(last, "status"), "done");
    // The ".ts" suffix (3 characters) is replaced, so ts_m2.ts gives ts_m2.ref.m2v.
    const auto video_ref = read_file(fixture(std::string(c.ts).substr(0, std::string(c.ts).size() - 3) + ".ref.m2v"));
    bool saw_video = false, saw_audio = false;
    for (const Out& o : outs) {
      const auto bytes = read_file(o.path);
      // The byte count on the out line must equal the written file's size.
      EXPECT_EQ(field_int(o.line, "bytes"), (long long)bytes.size());
      if (field_int(o.line, "pid") == 256) {
        saw_video = true;
        EXPECT_EQ(field(o.line, "file"), "256.m2v");
        EXPECT_TRUE(same_video(bytes, video_ref));
        continue;
      }
      // Audio PIDs other than the case's are skipped, so in ts_2ac3 only 258 is checked.
      if (field_int(o.line, "pid") != c.pid) continue;
      saw_audio = true;
      const long long align = field_int(o.line, "align");
      // d is video start minus audio start, in seconds. It is negative when the audio starts after
      // the video.
      const double d = start_time(file, "v:0") - start_time(file, c.stream);
      // d is divided by the frame length, truncated toward zero and capped at 0. With audio 0.1 s
      // late and 24 ms AC-3 frames this gives -0.1/0.032... (-4.17), truncated to -4, so align is
      // -4; audio that starts first gives 0.
      EXPECT_EQ(align, std::min(0LL, (long long)std::trunc(d / c.frame_seconds + 1e-9)));
      const auto ref = read_file(fixture(c.ref));
      ASSERT_FALSE(ref.empty());
      const size_t frame = c.frame;
      // With no prepended frames, the output must equal ffmpeg's copy byte for byte.
      if (align >= 0) {
        EXPECT_TRUE(bytes == ref) << bytes.size() << " vs " << ref.size();
      } else {
        // align -4 with 576-byte MP2 frames makes the output 2304 bytes longer than the reference.
        ASSERT_EQ(bytes.size(), ref.size() + size_t(-align) * frame);
        // The reference must follow the prepended frames unchanged.
        EXPECT_TRUE(std::equal(ref.begin(), ref.end(), bytes.begin() + long(size_t(-align) * frame)));
        // What comes first decodes as silence.
        const std::string head = dir + "/head.mp2";
        write_file(head, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(size_t(-align) * frame)));
        std::string vol;
        run("ffmpeg -nostdin -v info -i " + sh_quote(head) + " -af volumedetect -f null - 2>&1 | grep max_volume",
            &vol);
        // The max_volume line must contain -91, the level this test takes as silence.
        EXPECT_NE(vol.find("-91"), std::string::npos) << vol;
      }
    }
    // Each case must produce both the video output and the chosen audio output.
    EXPECT_TRUE(saw_video && saw_audio);
  }
}

// A transport stream whose linear PCM outweighs its video: a rate measured
// on the video alone made 2 s play for 12.9 s; the time stamps, which
// ffprobe reads too, give the length the clip and the audio list share.
TEST(TsLpcm, LengthComesFromTheTimeStampsNotTheVideoRate) {
  const std::string file = lpcm_transport_stream(temp_dir() + "/lpcm.ts");
  // An empty path means the stream could not be built.
  ASSERT_FALSE(file.empty());
  std::string out;
  run("ffprobe -v error -select_streams v -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " +
          sh_quote(file),
      &out);
  const long long frames = std::atoll(out.c_str());
  // The built stream must hold 50 video frames, checked before the tool's count is compared with
  // it.
  ASSERT_EQ(frames, 50);
  int rc = 0;
  const auto clip = starting(tool_lines("clip " + sh_quote(file), &rc), "clip");
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(clip.size(), 1u);
  EXPECT_EQ(field_int(clip[0], "count"), frames);
  const auto alist = starting(tool_lines("alist " + sh_quote(file), &rc), "alist");
  ASSERT_EQ(rc, 0);
  ASSERT_FALSE(alist.empty());
  run("ffprobe -v error -select_streams a -show_entries stream=duration -of csv=p=0 " + sh_quote(file), &out);
  const double seconds = std::atof(out.c_str());
  ASSERT_GT(seconds, 1.9);
  // The last alist line's length must be within 0.03 s of ffprobe's audio duration.
  EXPECT_NEAR(std::atof(field(alist.back(), "length").c_str()), seconds, 0.03);
}

// Both codes stop the job at 40 percent. -1 must leave no output files and -2 must keep them,
// while both still list two out lines.
TEST(TsDemux, StopCodesAndOnlyOption) {
  const std::string file = fixture("ts_m2.ts");
  struct Case {
    const char* stop;
    bool kept;
  };
  for (const Case& c : {Case{"-1@40", false}, Case{"-2@40", true}}) {
    SCOPED_TRACE(c.stop);
    // The directory name carries the code, as in stop-1@40.
    const std::string dir = temp_dir() + "/stop" + c.stop;
    ASSERT_EQ(run("mkdir -p " + sh_quote(dir)), 0);
    std::string last;
    int rc = 0;
    const auto outs = demux(file, dir, std::string("--stop ") + c.stop, &last, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(field(last, "status"), "stopped");
    // bytes on the status line is how far the job read, so a stop must fall strictly inside the
    // file.
    const long long walked = field_int(last, "bytes");
    EXPECT_GT(walked, 0);
    EXPECT_LT(walked, (long long)read_file(file).size());
    ASSERT_EQ(outs.size(), 2u);
    for (const Out& o : outs) EXPECT_EQ(exists(o.path), c.kept) << o.path;
  }
  const std::string dir = temp_dir() + "/only";
  ASSERT_EQ(run("mkdir -p " + sh_quote(dir)), 0);
  std::string last;
  int rc = 0;
  // --only takes an ID without a PID. Only 257.mp2 may be listed, and no video file may be made.
  const auto outs = demux(file, dir, "--only 0xC0", &last, &rc);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(field(outs[0].line, "file"), "257.mp2");
  EXPECT_FALSE(exists(dir + "/256.m2v"));
}

TEST(TsDemux, DamagedPacketsDoNotEndTheJob) {
  // 100 junk bytes in front and four corrupt packets: each output keeps at
  // least 90 % of its clean size and the job reports the damage it skipped.
  auto bytes = read_file(fixture("ts_m2.ts"));
  // Whole 188-byte packets only; a trailing partial packet is not counted.
  const size_t packets = bytes.size() / 188;
  std::vector<size_t> hit;
  // k starts at a fifth of the file and steps by a fifth, so 1000 packets try 200, 400, 600 and
  // 800.
  for (size_t k = packets / 5; k < packets && hit.size() < 4; k += packets / 5)
    if (bytes[k * 188 + 1] & 0x40) hit.push_back(k);  // a PES start: its header is lost
    else {
      // Otherwise the next packet with that bit, at or after k, is damaged instead.
      for (size_t j = k; j < packets; ++j)
        if (bytes[j * 188 + 1] & 0x40) {
          hit.push_back(j);
          break;
        }
    }
  ASSERT_EQ(hit.size(), 4u);
  for (size_t k : hit)
    for (size_t i = 4; i < 188; ++i) bytes[k * 188 + i] = uint8_t(0xA5 ^ i);
  // 0x47 is the packet sync byte, so the junk looks like sync bytes and shifts the 188-byte grid
  // by 100.
  std::vector<uint8_t> damaged(100, 0x47);
  damaged.insert(damaged.end(), bytes.begin(), bytes.end());
  const std::string dir = temp_dir();
  const std::string file = dir + "/damaged.ts";
  ASSERT_TRUE(write_file(file, damaged));
  const std::string clean_dir = dir + "/clean", bad_dir = dir + "/bad";
  ASSERT_EQ(run("mkdir -p " + sh_quote(clean_dir) + " " + sh_quote(bad_dir)), 0);
  std::string last;
  int rc = 0;
  const auto clean = demux(fixture("ts_m2.ts"), clean_dir, "", &last, &rc);
  // The damaged run overwrites last and rc, so the checks below apply to it alone.
  const auto bad = demux(file, bad_dir, "", &last, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(field(last, "status"), "done");
  // Outputs are compared in pairs by position, so both runs must list them in the same order.
  ASSERT_EQ(clean.size(), bad.size());
  for (size_t i = 0; i < bad.size(); ++i) {
    EXPECT_GE(double(field_int(bad[i].line, "bytes")), 0.9 * double(field_int(clean[i].line, "bytes"))) << bad[i].line;
  }
}

TEST(TsDemux, OutputThatIsTheInputIsRefused) {
  const std::string dir = temp_dir();
  const std::string input = dir + "/256.m2v";  // the name the video output would get
  ASSERT_EQ(run("cp " + sh_quote(fixture("ts_m2.ts")) + " " + sh_quote(input)), 0);
  std::vector<std::string> lines;
  std::string err;
  // 2>&1 puts stderr into err, so the status and the message are both searched in one string.
  const int rc = run(sh_quote(dev_tool()) + " demux " + sh_quote(input) + " " + sh_quote(dir) + " 2>&1", &err);
  EXPECT_EQ(rc, 1);
  EXPECT_NE(err.find("status=failed"), std::string::npos) << err;
  EXPECT_NE(err.find("the output is the input"), std::string::npos) << err;
  // After the refusal, the input must still equal the fixture.
  EXPECT_TRUE(read_file(input) == read_file(fixture("ts_m2.ts")));
}

TEST(TsJoined, TablePartsLengthGopsAndFrames) {
  const std::string file = fixture("ts_join.ts");
  const auto table = starting(tool_lines("streams " + sh_quote(file)), "tstable");
  ASSERT_GE(table.size(), 2u);
  // The first part starts at byte 0.
  EXPECT_EQ(field_int(table[0], "offset"), 0);
  const auto info = tool_lines("info " + sh_quote(file));
  ASSERT_EQ(info.size(), 1u);
  EXPECT_NEAR(std::stod(field(info[0], "length")), 5.0, 0.3);  // 3 s + 2 s
  const auto gops = tool_lines("gops " + sh_quote(file));
  ASSERT_GT(gops.size(), 3u);
  EXPECT_EQ(field_int(gops.back(), "frames"), 125);
  // pts must rise strictly across the join; the totals line is left out.
  for (size_t i = 1; i + 1 < gops.size(); ++i)
    EXPECT_GT(std::stod(field(gops[i], "pts")), std::stod(field(gops[i - 1], "pts"))) << gops[i];
  // Audio behind the join is timed on from the first part.
  const long long join = field_int(table[1], "offset");
  std::string out;
  run("ffprobe -v error -select_streams a -show_entries packet=pts,pos -of csv=p=0 " + sh_quote(file), &out);
  double next_pts = -1;
  long long next_pos = -1;
  for (const auto& l : split_lines(out)) {
    double p = 0;
    long long pos = 0;
    // Takes the first audio packet more than 100000 bytes past the join, and only when sscanf
    // reads both the pts and the position.
    if (std::sscanf(l.c_str(), "%lf,%lld", &p, &pos) == 2 && pos > join + 100000) {
      next_pts = p;
      next_pos = pos;
      break;
    }
  }
  ASSERT_GT(next_pos, 0);
  // span is asked one packet (188 bytes) before that audio packet.
  const auto span = tool_lines("span " + sh_quote(file) + " " + std::to_string(next_pos - 188));
  ASSERT_EQ(span.size(), 1u);
  // The tool's time must be ffprobe's pts plus the second part's correction.
  EXPECT_EQ(std::stod(field(span[0], "pts")), next_pts + std::stod(field(table[1], "correction")));
  // Frames around the join: ffmpeg decodes the two parts one after the other.
  const std::string ours = temp_dir() + "/j.yuv", ref = temp_dir() + "/ref.yuv";
  int rc = 0;
  tool_lines("frame " + sh_quote(file) + " 73 74 75 76 --out " + sh_quote(ours), &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(run("ffmpeg -nostdin -v error -y -i " + sh_quote(file) +
                " -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + sh_quote(ref)),
            0);
  const auto a = read_file(ours), b = read_file(ref);
  // A 720x576 yuv420p frame is 414720 luma bytes plus two quarter-size chroma planes, 622080 bytes
  // in all.
  const size_t fs = 720 * 576 * 3 / 2;
  ASSERT_EQ(a.size(), 4 * fs);
  ASSERT_EQ(b.size(), 125 * fs);
  for (int i = 0; i < 4; ++i)
    EXPECT_GT(psnr(a.data() + size_t(i) * fs, b.data() + size_t(73 + i) * fs, fs), 48.0) << 73 + i;
}

// 40 parts must give 40 table rows with strictly rising offsets, a length of about 40 s and 1000
// frames in the totals.
TEST(TsJoined, MorePartsThanProbes) {
  const std::string file = fixture("ts_join40.ts");
  const auto table = starting(tool_lines("streams " + sh_quote(file)), "tstable");
  EXPECT_EQ(table.size(), 40u);
  for (size_t i = 1; i < table.size(); ++i) EXPECT_GT(field_int(table[i], "offset"), field_int(table[i - 1], "offset"));
  const auto info = tool_lines("info " + sh_quote(file));
  ASSERT_EQ(info.size(), 1u);
  EXPECT_NEAR(std::stod(field(info[0], "length")), 40.0, 1.0);
  const auto gops = tool_lines("gops " + sh_quote(file));
  ASSERT_FALSE(gops.empty());
  EXPECT_EQ(field_int(gops.back(), "frames"), 1000);
}

}  // namespace
