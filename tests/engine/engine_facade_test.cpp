// The editor facade's window-facing calls: time codes as the movie's GOPs
// count them, the frame-rate notice, and the window's bitmap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "clips/clip_list.h"
#include "clips/cliplist_file.h"
#include "engine/editor_record.h"
#include "clips/settings.h"
#include "engine/mpeg_editor.h"
#include "foundation/job_control.h"
#include "record/save_request.h"
#include "picture/bmp.h"
#include "picture/frame.h"
#include "ffmpeg_oracle.h"
#include "support.h"

namespace {

// A short MPEG-2 stream whose GOP time codes start at tc.
std::string timecoded_movie(const std::string& rate, const std::string& tc, double seconds) {
  // The file name hashes rate and start together, so cases that differ in either get their own
  // file, and a case with the same pair writes over the same file.
  const std::string out = tsupport::test_dir() + "/tc_" + std::to_string(std::hash<std::string>()(rate + tc)) + ".m2v";
  // Closed GOPs of 12 with a scene-change threshold too high to fire keep every GOP the same
  // length; -timecode sets the time code in the first GOP header, and later GOPs count on from it.
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=" + rate +
                          ":duration=" + std::to_string(seconds) +
                          " -c:v mpeg2video -g 12 -bf 2 -flags +cgop -sc_threshold 1000000000 -timecode " + tsupport::sh_quote(tc) +
                          " -f mpeg2video " + tsupport::sh_quote(out);
  // An empty string means ffmpeg failed; each caller asserts on that before opening the movie.
  return tsupport::run(cmd) == 0 ? out : std::string();
}

// For each case, one known frame's text is checked, then every frame is taken to its time code
// text and back, so any frame the GOP time codes would misplace stops the loop and prints its
// text.
TEST(EditorTimecode, EveryFrameRoundTripsFromTheGopTimeCodes) {
  if (!tsupport::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  struct Case {
    const char* rate;
    const char* start;
    double seconds;
    int frame;
    const char* text;  // of that frame
  };
  // Worked numbers: at 25 fps, frame 74 is 2 s and 24 frames after 01:00:00:00, giving
  // 01:00:02:24. In the last case, 60 frames after 01:00:58;00 fill seconds 58 and 59, so the
  // count reaches minute 01, where drop-frame counting skips 00 and 01 and gives 1:01:00;02. The
  // drop-frame texts are expected with an unpadded hour and a semicolon before the frame count.
  const Case cases[] = {
      {"25", "01:00:00:00", 3, 0, "01:00:00:00"},
      {"25", "01:00:00:00", 3, 74, "01:00:02:24"},
      {"30000/1001", "01:00:00;00", 3, 0, "1:00:00;00"},
      {"30000/1001", "01:00:00;00", 3, 89, "1:00:02;29"},
      // Across a minute that drops pictures 00 and 01.
      {"30000/1001", "01:00:58;00", 3, 60, "1:01:00;02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rate) + " " + c.start);
    const std::string movie = timecoded_movie(c.rate, c.start, c.seconds);
    ASSERT_FALSE(movie.empty());
    // The three trailing zeros are passed as they stand; the editor is owned by the unique_ptr and
    // freed at the end of each case.
    std::unique_ptr<MPEG_Editor> ed_made = MPEG_Editor::create(movie.c_str(), 0, 0, 0);
    ASSERT_TRUE(ed_made);
    MPEG_Editor& ed = *ed_made;
    std::string text;
    ed.get_frame_offset_timecode(c.frame, &text);
    EXPECT_EQ(text, c.text);
    const int total = ed.get_total_frames();
    ASSERT_GT(total, c.frame);
    for (int n = 0; n < total; ++n) {
      ed.get_frame_offset_timecode(n, &text);
      // ASSERT rather than EXPECT, so the first bad frame ends the case instead of flooding the
      // log with every later frame.
      ASSERT_EQ(ed.timecode_2_frame(text.c_str()), n) << text;
    }
    // Text that is not a time code maps to -1 rather than to a frame.
    EXPECT_EQ(ed.timecode_2_frame("not a time"), -1);
    EXPECT_EQ(ed.timecode_2_frame("00:00:00:00"), -1);  // before the movie's first time code
  }
}

// After five frames are cut at frame 10, frame 50 is expected to read as the 50th frame after the
// start, not as the later source frame it now shows: time codes count the edited movie with no gap
// where the cut was.
TEST(EditorTimecode, AnEditedMovieCountsOnWithoutGapsAndRoundTrips) {
  std::unique_ptr<MPEG_Editor> ed_made = MPEG_Editor::create(tsupport::fixture("en_tc.m2v").c_str(), 0, 0, 0);
  ASSERT_TRUE(ed_made);
  MPEG_Editor& ed = *ed_made;
  // frame_cut reports success as 1 and refusal as 0, as the refused-edit test at the end also
  // checks.
  ASSERT_EQ(ed.frame_cut(10, 5), 1);
  std::string text;
  ed.get_frame_offset_timecode(50, &text);
  EXPECT_EQ(text, "01:00:02:00");
  for (int n = 0; n < ed.get_total_frames(); ++n) {
    ed.get_frame_offset_timecode(n, &text);
    ASSERT_EQ(ed.timecode_2_frame(text.c_str()), n) << text;
  }
}

// Collects the editor's notices: only notices with code 1 are counted, and every other code is
// ignored.
struct Notices {
  int count = 0;
  // Static so its address fits the plain function-pointer callback; the user pointer given at
  // registration comes back as the first argument.
  static void on(void* user, int what) {
    if (what == 1) ++static_cast<Notices*>(user)->count;
  }
};

TEST(EditorNotify, OnceWhenAnEditJoinsAClipOfAnotherFrameRate) {
  const std::string missing = tsupport::missing_fixture({"en_a.m2v", "en_ntsc.m2v"});
  if (!missing.empty()) GTEST_SKIP() << missing;
  std::unique_ptr<MPEG_Editor> ed_made = MPEG_Editor::create(tsupport::fixture("en_a.m2v").c_str(), 0, 0, 0);
  ASSERT_TRUE(ed_made);
  MPEG_Editor& ed = *ed_made;
  Notices notices;
  // Registration needs both a function and a user pointer: either one null returns 0, and only the
  // full pair returns 1.
  EXPECT_EQ(ed.set_notify_callback(nullptr, &notices), 0);
  EXPECT_EQ(ed.set_notify_callback(&Notices::on, nullptr), 0);
  ASSERT_EQ(ed.set_notify_callback(&Notices::on, &notices), 1);

  // Same rate: no notice, however far it plays.
  EClip same;
  ASSERT_EQ(same.init(tsupport::fixture("en_a.m2v").c_str(), 0), 0);
  // Pasting the movie onto its own end joins two clips of one rate; stepping with forward(1) until
  // it returns 0 plays through the join.
  ASSERT_EQ(ed.frame_paste(same, ed.get_total_frames()), 1);
  while (ed.forward(1)) {
  }
  EXPECT_EQ(notices.count, 0);

  EClip ntsc;
  ASSERT_EQ(ntsc.init(tsupport::fixture("en_ntsc.m2v").c_str(), 0), 0);
  ASSERT_EQ(ed.frame_paste(ntsc, ed.get_total_frames()), 1);
  // Back to frame 0 and the count reset, so the next pass counts only what the joins to the NTSC
  // clip produce.
  ed.search(0, 0);
  notices.count = 0;
  while (ed.forward(1)) {
  }
  // Two joins at 25 fps and one into the 30000/1001 clip give exactly one notice, and the reported
  // rate is then the NTSC rate.
  EXPECT_EQ(notices.count, 1);
  EXPECT_NEAR(ed.get_frame_rate(), 30000.0 / 1001.0, 1e-6);
  // Back to the 25 fps clips: one more notice, then none within them.
  ASSERT_EQ(ed.prev_clip(), 1);
  EXPECT_EQ(notices.count, 2);
  // The second prev_clip goes to the first clip and returns 1; a third has nowhere to go, returns
  // 0 and stays at offset 0, with no further notice.
  EXPECT_EQ(ed.prev_clip(), 1);
  EXPECT_EQ(ed.prev_clip(), 0);
  EXPECT_EQ(ed.get_curr_frame_offset(), 0);
  EXPECT_EQ(notices.count, 2);
  ASSERT_EQ(ed.next_clip(), 1);
  // One clip forward lands on frame 75, the length of the first clip (en_a.m2v has 75 frames, as
  // the size-estimate test also expects).
  EXPECT_EQ(ed.get_curr_frame_offset(), 75);
}

// At four frames, the editor's 24-bit DIB must equal byte for byte the pixel data of the BMP the
// developer tool makes from the same decoded frame.
TEST(EditorPicture, DibOfFrameNEqualsTheDevToolsFrameN) {
  const std::string movie = tsupport::fixture("en_a.m2v");
  std::unique_ptr<MPEG_Editor> ed_made = MPEG_Editor::create(movie.c_str(), 0, 0, 0);
  ASSERT_TRUE(ed_made);
  MPEG_Editor& ed = *ed_made;
  EXPECT_EQ(ed.get_decoded_image_width(), 352);
  EXPECT_EQ(ed.get_decoded_image_height(), 288);
  // At 24 bits a 352-pixel row is 1056 bytes, a multiple of four, so rows carry no padding and the
  // size is 1056 * 288 = 304128 bytes.
  ed.set_bmp_depth(24);
  const std::string dir = tsupport::test_dir();
  for (int n : {0, 7, 40, 74}) {
    SCOPED_TRACE(n);
    ASSERT_EQ(ed.search(n, 0), n);
    // The flag the window reads must be the number of the coding type of the frame now decoded.
    const std::optional<PictureType> type = ed.get_decoded_frame()->picture_coding_type();
    ASSERT_TRUE(type.has_value());
    EXPECT_EQ(ed.get_decoded_frame_flag(), picture_type_number(*type));
    const uint8_t* dib = ed.get_decoded_image_dib_data();
    ASSERT_NE(dib, nullptr);
    const std::string yuv = dir + "/f" + std::to_string(n) + ".yuv", bmp = dir + "/f" + std::to_string(n) + ".bmp";
    std::vector<std::string> lines;
    // The tool decodes frame n to raw 4:2:0 YUV, then a second tool command turns that into a
    // 24-bit BMP of the same size.
    ASSERT_EQ(tsupport::dev("frame " + tsupport::sh_quote(movie) + " " + std::to_string(n) + " --out " +
                                tsupport::sh_quote(yuv),
                            &lines),
              0);
    ASSERT_EQ(tsupport::dev("yuv2bmp " + tsupport::sh_quote(yuv) + " 352 288 420 24 " + tsupport::sh_quote(bmp),
                            &lines),
              0);
    const std::vector<uint8_t> file = tsupport::read_file(bmp);
    // 54 bytes is the BMP file header (14) plus the info header (40); anything shorter has no
    // pixel data to compare.
    ASSERT_GT(file.size(), 54u);
    // Bytes 10 to 13 of a BMP hold the little-endian offset of the pixel data.
    const uint32_t off = uint32_t(file[10]) | uint32_t(file[11]) << 8 | uint32_t(file[12]) << 16 |
                         uint32_t(file[13]) << 24;
    const size_t bytes = size_t(352 * 3) * 288;
    // The file must end exactly where the pixel bytes end, so the comparison covers the whole
    // picture and nothing else.
    ASSERT_EQ(file.size(), off + bytes);
    // A plain byte compare, so the DIB must match the BMP's row order and byte order as well as
    // its values.
    EXPECT_EQ(std::memcmp(file.data() + off, dib, bytes), 0);
  }
}

// Each factory that cannot build an editor returns null and, when given an EngineError, fills in
// why.
TEST(EditorFacade, FactoriesSayWhyNoEditorWasMade) {
  EngineError error;
  EXPECT_FALSE(MPEG_Editor::create("/nonexistent/movie.m2v", 0, 0, 0, &error));
  EXPECT_EQ(error.code, EngineError::no_movie);
  // The message is expected to name the path that failed.
  EXPECT_NE(error.message.find("/nonexistent/movie.m2v"), std::string::npos) << error.message;
  EXPECT_FALSE(MPEG_Editor::create("/nonexistent/movie.m2v"));  // the error is optional
  // Reset between calls so that a code left from the previous failure cannot satisfy the next
  // check.
  error = EngineError{};
  // A default EClip and an empty edit list both count as having no movie.
  EXPECT_FALSE(MPEG_Editor::create(EClip(), 0, 0, 0, &error));
  EXPECT_EQ(error.code, EngineError::no_movie);
  EXPECT_FALSE(error.message.empty());
  error = EngineError{};
  EXPECT_FALSE(DTamsel::create(EditList(), 0, &error));
  EXPECT_EQ(error.code, EngineError::no_movie);
  auto ed = MPEG_Editor::create(tsupport::fixture("en_a.m2v").c_str(), 0, 0, 0, &error);
  ASSERT_TRUE(ed);
  // A successful create also writes the error, leaving it at none.
  EXPECT_EQ(error.code, EngineError::none);
}

TEST(EditorFacade, SaveOptionsLandInTheEnginesSettings) {
  std::unique_ptr<MPEG_Editor> ed_made = MPEG_Editor::create(tsupport::fixture("en_a.m2v").c_str(), 0, 0, 0);
  ASSERT_TRUE(ed_made);
  MPEG_Editor& ed = *ed_made;
  // set_video_pid returns 0 for a refused value and echoes an accepted one: 8191 and 15 are
  // refused, 8190 and 16 accepted, so both ends of the accepted range are tried.
  EXPECT_EQ(ed.set_video_pid(8191), 0);
  EXPECT_EQ(ed.set_video_pid(15), 0);
  EXPECT_EQ(ed.set_video_pid(8190), 8190);
  EXPECT_EQ(ed.set_audio_pid(16), 16);
  EXPECT_EQ(ed.set_program_pid(300), 300);
  // Each of these setters writes straight into the engine's settings, read back below; the first
  // argument of set_audio_encoder is not checked here.
  ed.set_gop_fix_mode();
  ed.set_audio_encoder(2, 48000, 1, 192000, 3);
  ed.set_audio_copy();
  ed.set_record_option(1);
  // The settings are read from the engine behind the facade, which shows the facade keeps no copy
  // of its own.
  const EngineSettings& s = ed.engine()->get_settings();
  EXPECT_EQ(s.video_pid, 8190);
  EXPECT_EQ(s.audio_pid, 16);
  EXPECT_EQ(s.program_pid, 300);
  EXPECT_EQ(s.gop_fix, 1);
  EXPECT_EQ(s.audio.set, 1);
  EXPECT_EQ(s.audio.sample_rate, 48000);
  EXPECT_EQ(s.audio.channels, 1);
  EXPECT_EQ(s.audio.bit_rate, 192000);
  EXPECT_EQ(s.audio.clip_select, 3);
  EXPECT_EQ(s.audio.copy, 1);
  EXPECT_EQ(s.record_option, 1);
}

}  // namespace

namespace {

// A small program stream with MPEG audio: 352x288 MPEG-2 at 2 Mbit/s, GOPs
// of 12, 48 kHz stereo layer II at 192 kbit/s.
std::string av_movie() {
  // One fixed path: every test that calls av_movie writes the same file again before using it.
  const std::string out = tsupport::test_dir() + "/av.mpg";
  // The vob muxer writes an MPEG program stream; 2 seconds at 25 fps give 50 frames, which the
  // developer-tool saves below keep as 0:49.
  const std::string cmd =
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25:duration=2 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000:duration=2 -ac 2 -c:v mpeg2video -b:v 2M -g 12 -bf 2 -flags +cgop "
      "-sc_threshold 1000000000 -c:a mp2 -b:a 192k -f vob " +
      tsupport::sh_quote(out);
  return tsupport::run(cmd) == 0 ? out : std::string();
}

// Returns ffprobe's standard output only; its exit status is not checked, so a failed probe gives
// an empty string and the find checks fail with it printed.
std::string probe(const std::string& file, const std::string& args) {
  std::string out;
  tsupport::run("ffprobe -v error " + args + " " + tsupport::sh_quote(file), &out);
  return out;
}

// A save project with its own encoder settings, loaded and saved through
// the editor: the output shows every one of them.
TEST(EditorRecord, SaveProjectSettingsReachTheOutput) {
  if (!tsupport::have_program("ffmpeg") || !tsupport::have_program("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
  const std::string movie = av_movie();
  ASSERT_FALSE(movie.empty());
  const std::string dir = tsupport::test_dir();
  auto ed = MPEG_Editor::create(movie.c_str(), 0, 0, 0);
  ASSERT_TRUE(ed);
  EditorRecordData rec;
  // Fills the record data from the editor's current movie and settings; the fields set after it
  // override those values.
  editor_record_set_editor(&rec, ed.get());
  rec.output_type = StreamKind::transport;
  rec.video.bit_rate = 3000000;
  rec.video.gop_size = 9;
  rec.video.clip_select = -1;
  rec.audio.has_audio = 1;
  rec.audio.layer = 2;
  rec.audio.sample_rate = 44100;
  rec.audio.channels = 2;
  rec.audio.bit_rate = 128000;
  rec.audio.copy_flag = 0;
  rec.audio.clip_select = -1;
  rec.program_pid = 0x100;
  rec.video_pid = 0x101;
  rec.audio_pid = 0x102;
  rec.second_file_name = dir + "/out.ts";
  // save writes the project file and returns 0 on success; the project is then loaded into a new
  // editor, so the values must survive the file.
  ASSERT_EQ(rec.save((dir + "/job.rec").c_str(), "test"), 0);

  std::unique_ptr<MPEG_Editor> editor;
  EditorRecordData job;
  // Loading fills the record data and makes a new editor for the project's movie through the out
  // pointer.
  ASSERT_EQ(editor_record_load(&job, (dir + "/job.rec").c_str(), &editor, 0), 0);
  ASSERT_EQ(job.record(editor.get()), 0);
  EXPECT_EQ(job.progress, 100);

  const std::string out = dir + "/out.ts";
  const std::string v = probe(out, "-select_streams v -show_entries stream=codec_name,bit_rate,id -of flat");
  EXPECT_NE(v.find("codec_name=\"mpeg2video\""), std::string::npos) << v;
  EXPECT_NE(v.find("id=\"0x101\""), std::string::npos) << v;
  // The flat format may quote values, so the text after bit_rate= is taken and a leading quote
  // skipped before atof.
  const std::string rate = tsupport::field(v.substr(v.find("bit_rate=")), "bit_rate");
  const double bits = std::atof(rate.c_str() + (rate[0] == '"' ? 1 : 0));
  // 60000 is 2 % of the requested 3 Mbit/s, room for rate control to miss.
  EXPECT_NEAR(bits, 3000000.0, 60000.0) << v;
  const std::string a = probe(out, "-select_streams a -show_entries stream=codec_name,sample_rate,bit_rate,id -of flat");
  EXPECT_NE(a.find("codec_name=\"mp2\""), std::string::npos) << a;
  EXPECT_NE(a.find("sample_rate=\"44100\""), std::string::npos) << a;
  EXPECT_NE(a.find("bit_rate=\"128000\""), std::string::npos) << a;
  EXPECT_NE(a.find("id=\"0x102\""), std::string::npos) << a;
  // The save project keeps the program PID too.
  EXPECT_EQ(job.program_pid, 0x100);
  const std::string p = probe(out, "-show_entries program=pmt_pid -of flat");
  // ffprobe prints the PMT PID in decimal: 0x100 is 256, and the newline stops 2560 from matching.
  EXPECT_NE(p.find("pmt_pid=256\n"), std::string::npos) << p;
  // I pictures every nine frames.
  const std::vector<std::string> types =
      tsupport::split_lines(probe(out, "-select_streams v -show_entries frame=pict_type -of csv=p=0"));
  std::vector<int> at;
  int n = 0;
  for (const std::string& t : types) {
    if (t.empty()) continue;
    if (t[0] == 'I') at.push_back(n);
    ++n;
  }
  ASSERT_GE(at.size(), 3u);
  for (size_t k = 1; k < at.size(); ++k) EXPECT_EQ(at[k] - at[k - 1], 9);
}

// The encoder words of a save project reach the encoder of a save made
// through the editor: a fixed quantiser sets the size of clips re-encoded
// whole, the motion search words change the coding.
TEST(EditorRecord, SaveProjectEncoderWordsReachTheEncoder) {
  if (!tsupport::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  const std::string movie = av_movie();
  ASSERT_FALSE(movie.empty());
  const std::string dir = tsupport::test_dir();
  auto ed = MPEG_Editor::create(movie.c_str(), 0, 0, 0);
  ASSERT_TRUE(ed);
  // Each save uses fresh record data from the same editor, so only quantiser and motion-search
  // words differ between outputs.
  const auto save = [&](const std::string& name, int q, int search, int mode) {
    EditorRecordData rec;
    editor_record_set_editor(&rec, ed.get());
    rec.output_type = StreamKind::mpeg2_video;
    rec.video.clip_select = -1;
    rec.video.bit_rate = 3000000;  // another rate than the source's: re-encoded whole
    rec.video.fixed_mquant = q;
    // The cap on the bit rate is set only when a fixed quantiser is on; with q 0 it stays 0.
    rec.video.fixed_mq_max_bit_rate = q ? 8000000 : 0;
    rec.video.me[0] = rec.video.me[1] = search;
    rec.video.me[2] = mode;
    rec.second_file_name = dir + "/" + name;
    EXPECT_EQ(rec.record(ed.get()), 0);
    return tsupport::read_file(dir + "/" + name);
  };
  const auto plain = save("plain.m2v", 0, 7, 0);
  const auto fine = save("fine.m2v", 2, 7, 0);
  const auto coarse = save("coarse.m2v", 31, 7, 0);
  ASSERT_GT(plain.size(), 0u);
  ASSERT_GT(coarse.size(), 0u);
  // Quantiser 2 keeps far more detail than 31, so its file must be more than three times the size.
  EXPECT_GT(fine.size(), 3 * coarse.size());
  EXPECT_FALSE(fine == plain);
  // Changing only the search words, or only the mode word, must change the coded bytes.
  EXPECT_FALSE(save("search.m2v", 0, 1, 0) == plain);
  EXPECT_FALSE(save("mode.m2v", 0, 7, 1) == plain);
}

// The engine's options for how pictures are made reach a save through the
// editor: the output chroma format, the coefficient limit of the pictures
// decoded for re-encoding and the record option, which codes GOPs taken
// whole again instead of copying them.
TEST(EditorRecord, EnginePictureOptionsChangeTheOutput) {
  if (!tsupport::have_program("ffmpeg") || !tsupport::have_program("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
  const std::string movie = av_movie();
  ASSERT_FALSE(movie.empty());
  const std::string dir = tsupport::test_dir();
  struct Case {
    const char* name;
    int chroma, coef_limit, record_option;
  } cases[] = {{"plain", 0, 64, 0}, {"c422", 2, 64, 0}, {"c420", 1, 64, 0}, {"dc", 0, 1, 0}, {"recode", 0, 64, 1}};
  std::vector<std::vector<uint8_t>> out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ed = MPEG_Editor::create(movie.c_str(), 0, 0, 0);
    ASSERT_TRUE(ed);
    // Settings are copied out, changed and written back whole, on a fresh editor per case so no
    // case sees another's settings.
    EngineSettings s = ed->engine()->get_settings();
    s.output_chroma_format = c.chroma;
    s.coef_limit = c.coef_limit;
    s.record_option = c.record_option;
    ed->engine()->set_settings(s);
    const std::string file = dir + "/" + c.name + ".m2v";
    int progress = 0;
    // Cut inside a GOP: the pictures before the next GOP are re-encoded.
    ASSERT_EQ(ed->frame_record_range(file.c_str(), StreamKind::mpeg2_video, 5, 40, &progress), 1);
    // A strict ffmpeg decode of the output must print nothing.
    EXPECT_EQ(tsupport::ffmpeg_strict_messages(file), "");
    out.push_back(tsupport::read_file(file));
    const std::string pix = probe(file, "-select_streams v -show_entries stream=pix_fmt -of default=nw=1:nk=1");
    // Only chroma 2 changes the pixel format; 0 and 1 both give the source's 4:2:0.
    EXPECT_EQ(pix, c.chroma == 2 ? "yuv422p\n" : "yuv420p\n");
    const std::string frames =
        probe(file, "-count_frames -select_streams v -show_entries stream=nb_read_frames -of default=nw=1:nk=1");
    EXPECT_EQ(frames, "40\n");
  }
  // out holds the cases in order: 0 plain, 1 c422, 2 c420, 3 dc, 4 recode.
  EXPECT_NE(out[1], out[0]);
  EXPECT_EQ(out[2], out[0]) << "the source's own chroma format changes nothing";
  EXPECT_NE(out[4], out[0]);
  // Only the DC of each block is decoded: the re-encoded pictures are flat
  // and take fewer bytes.
  EXPECT_LT(out[3].size(), out[0].size());
}

// The coefficient limit a save decodes with also reaches the pictures the
// editor shows, those decoded before the change too: fewer coefficients,
// less detail, the same pictures as an editor that had the limit before
// it moved; the full limit brings the pictures back.
TEST(EditorPicture, CoefficientLimitChangesTheShownPicture) {
  if (!tsupport::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  const std::string movie = av_movie();
  ASSERT_FALSE(movie.empty());
  // Copies each luma row without its padding, so frames compare by picture content alone; no
  // decoded frame gives an empty vector.
  auto shown = [](MPEG_Editor& ed, int frame) {
    ed.engine()->search(frame, 0, 0);
    const Frame* f = ed.get_decoded_frame();
    std::vector<uint8_t> y;
    if (!f) return y;
    for (int r = 0; r < f->get_height(); ++r)
      y.insert(y.end(), f->y_plane() + r * f->padded_width(), f->y_plane() + r * f->padded_width() + f->get_width());
    return y;
  };
  // Sums the jumps between neighbouring luma samples, row ends included; flatter pictures give
  // smaller sums.
  auto detail = [](const std::vector<uint8_t>& y) {
    long sum = 0;
    for (size_t i = 1; i < y.size(); ++i) sum += std::abs(y[i] - y[i - 1]);
    return sum;
  };
  auto limit = [](MPEG_Editor& ed, int n) {
    EngineSettings s = ed.engine()->get_settings();
    s.coef_limit = n;
    ed.engine()->set_settings(s);
  };
  auto a = MPEG_Editor::create(movie.c_str(), 0, 0, 0);
  ASSERT_TRUE(a);
  // Frame 30 is decoded last, so the limit changes while the editor stands on frame 30.
  const std::vector<uint8_t> full0 = shown(*a, 0), full30 = shown(*a, 30);
  ASSERT_FALSE(full0.empty());
  limit(*a, 1);
  // Changing the settings does not move the current frame.
  EXPECT_EQ(a->get_curr_frame_offset(), 30);
  // Both frames were decoded at the full limit before; new pictures show the limit reaches
  // pictures decoded before the change.
  const std::vector<uint8_t> low30 = shown(*a, 30), low0 = shown(*a, 0);
  EXPECT_NE(low30, full30);
  EXPECT_NE(low0, full0);
  EXPECT_LT(detail(low0), detail(full0));
  // A second editor that has the limit before any picture is decoded must show exactly the same
  // pictures as the first.
  auto b = MPEG_Editor::create(movie.c_str(), 0, 0, 0);
  ASSERT_TRUE(b);
  limit(*b, 1);
  EXPECT_EQ(shown(*b, 30), low30);
  EXPECT_EQ(shown(*b, 0), low0);
  // Setting the full limit again must give back the first pictures byte for byte.
  limit(*a, 64);
  EXPECT_EQ(shown(*a, 30), full30);
  EXPECT_EQ(shown(*a, 0), full0);
}

// The editor's save and the developer tool's save of the same request
// write the same bytes; the project's SVCD flag makes the SVCD stream (its
// 352x288 pictures coded again at 480x576, the record's scene-change
// switch off as the tool's --scene 0).
TEST(EditorRecord, ProgramAndSvcdSavesEqualTheDevToolsSave) {
  if (!tsupport::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  const std::string movie = av_movie();
  ASSERT_FALSE(movie.empty());
  const std::string dir = tsupport::test_dir();
  auto ed = MPEG_Editor::create(movie.c_str(), 0, 0, 0);
  ASSERT_TRUE(ed);
  EditorRecordData rec;
  editor_record_set_editor(&rec, ed.get());
  // One record data is reused for both passes; only the SVCD flag and the output name change
  // between them.
  rec.output_type = StreamKind::program;
  for (int svcd : {0, 1}) {
    SCOPED_TRACE(svcd);
    rec.svcd = svcd;
    const std::string mine = dir + "/editor" + std::to_string(svcd) + ".mpg",
                      theirs = dir + "/dev" + std::to_string(svcd) + ".mpg";
    rec.second_file_name = mine;
    ASSERT_EQ(rec.record(ed.get()), 0);
    std::vector<std::string> lines;
    // --keep 0:49 is every frame of the 50-frame movie, and --scene 0 matches the record's
    // scene-change switch being off.
    ASSERT_EQ(tsupport::dev("save " + tsupport::sh_quote(movie) + " " + tsupport::sh_quote(theirs) +
                                " --keep 0:49 --scene 0 --kind " + (svcd ? "svcd" : "ps"),
                            &lines),
              0);
    const auto a = tsupport::read_file(mine), b = tsupport::read_file(theirs);
    ASSERT_GT(a.size(), 0u);
    EXPECT_TRUE(a == b);
  }
  // The SVCD flag must actually change the output.
  EXPECT_FALSE(tsupport::read_file(dir + "/editor0.mpg") == tsupport::read_file(dir + "/editor1.mpg"));
}

// For every output kind and the options a save can take, the editor's
// save of a three-clip movie and the developer tool's save of the same
// ranges write the same bytes.
TEST(EditorRecord, EveryKindAndOptionEqualsTheDevToolsSave) {
  const std::string src = tsupport::fixture("sv_dvd.vob");
  if (!tsupport::missing_fixture({"sv_dvd.vob"}).empty()) GTEST_SKIP() << "fixture missing";
  const std::string dir = tsupport::test_dir();
  EditList list;
  // Inclusive ranges: 5..30 has 26 frames, 50..62 has 13, 70..90 has 21, together 60, the total
  // asserted below.
  for (auto [a, b] : {std::pair{5, 30}, {50, 62}, {70, 90}}) {
    std::optional<MPEG_Clip> c = mpeg_clip_of_file(src.c_str(), a, b - a + 1);
    ASSERT_TRUE(c.has_value());
    list.push_back(std::move(*c));
  }
  const std::string movie = dir + "/movie.clp";
  // clip_save returns the number of clips written.
  const int saved = clip_save(list, movie.c_str());
  ASSERT_EQ(saved, 3);
  auto ed = MPEG_Editor::create(movie.c_str(), 0, 0, 0);
  ASSERT_TRUE(ed);
  ASSERT_EQ(ed->get_total_frames(), 60);

  struct Case {
    OutputKind kind;
    const char* options;  // the developer tool's
    bool gop_only;
    int ref;
    std::vector<double> gain;
  };
  // The gain vector is the tool's 0:1,0.5:0.25,1:1 list flattened into pairs of numbers.
  const Case cases[] = {
      {OutputKind::es, "", false, 0, {}},
      {OutputKind::mpeg1, "", false, 0, {}},
      {OutputKind::vcd, "", false, 0, {}},
      {OutputKind::ps, "", false, 0, {}},
      {OutputKind::svcd, "", false, 0, {}},
      {OutputKind::dvd, "", false, 0, {}},
      {OutputKind::ts, "", false, 0, {}},
      {OutputKind::ps, "--gop-only", true, 0, {}},
      {OutputKind::ts, "--gop-only --ref 1", true, 1, {}},
      {OutputKind::ts, "--ref 2", false, 2, {}},
      {OutputKind::dvd, "--gain 0:1,0.5:0.25,1:1", false, 0, {0, 1, 0.5, 0.25, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(output_kind_name(c.kind)) + " " + c.options);
    // The profile of each kind sets the SVCD flag, the DVD flag (from its nav packs) and the mux
    // type passed to the save.
    const OutputProfile profile = output_profile(c.kind);
    EngineSettings s = ed->engine()->get_settings();
    s.svcd = profile.svcd ? 1 : 0;
    s.dvd = profile.nav_packs ? 1 : 0;
    s.gop_only = c.gop_only ? 1 : 0;
    s.ref_clip = c.ref;
    s.gain = c.gain;
    // The same editor serves every case; each case sets all of the fields it varies, so no
    // gop_only, reference clip or gain is left over from the case before.
    ed->engine()->set_settings(s);
    const std::string mine = dir + "/editor.out", theirs = dir + "/dev.out";
    int progress = 0;
    // Saves frames 0 to 59, the whole three-clip movie, and returns 1 on success.
    ASSERT_EQ(ed->frame_record_range(mine.c_str(), profile.mux_type, 0, 60, &progress), 1);
    std::vector<std::string> lines;
    ASSERT_EQ(tsupport::dev("save " + tsupport::sh_quote(src) + " " + tsupport::sh_quote(theirs) +
                                " --keep 5:30,50:62,70:90 --kind " + output_kind_name(c.kind) + " " + c.options,
                            &lines),
              0);
    const auto a = tsupport::read_file(mine), b = tsupport::read_file(theirs);
    ASSERT_GT(a.size(), 0u);
    // On a mismatch both sizes are printed.
    EXPECT_TRUE(a == b) << a.size() << " " << b.size();
  }
}

// With no editor, record returns 1 and writes nothing, yet still drives progress to 100 and ends
// the job control as failed, so a waiting window is released.
TEST(EditorRecord, WithoutEditorNothingIsSavedAndProgressCompletes) {
  EditorRecordData rec;
  rec.second_file_name = tsupport::test_dir() + "/never.mpg";
  JobControl control;
  double last = 0;
  // The callback keeps only the last value it received, which must be the final 100.
  control.set_progress_callback([&last](double p) { last = p; });
  EXPECT_EQ(rec.record(nullptr, &control), 1);
  EXPECT_EQ(rec.progress, 100);
  EXPECT_EQ(last, 100.0);
  // A window waiting on the control sees the save end.
  EXPECT_EQ(control.outcome(), JobOutcome::failed);
}

}  // namespace

namespace {

// VideoEncoderData is an EClip, so the project's clip is copied into it; set_chroma_format returns
// 1 and stores the value only when it accepts it.
TEST(EditorRecordSettings, ChromaFormatOnlyForMpeg2AndTheSelectedClipsOwn) {
  EClip project;
  ASSERT_EQ(project.init(tsupport::fixture("en_a.m2v").c_str(), 0), 0);  // 4:2:0
  VideoEncoderData v;
  static_cast<EClip&>(v) = project;
  v.clip_select = 0;
  v.mpeg2_format = 0;
  // With the MPEG-2 flag off every chroma format is refused.
  EXPECT_EQ(v.set_chroma_format(1), 0);
  v.mpeg2_format = 1;
  // Value 3 is refused even for MPEG-2.
  EXPECT_EQ(v.set_chroma_format(3), 0);
  EXPECT_EQ(v.set_chroma_format(2), 0);  // the clip's GOPs are 4:2:0
  EXPECT_EQ(v.chroma_format, 0);
  // With clip 0 selected, only that clip's own 4:2:0 (value 1) is taken; with clip_select -1,
  // value 2 is taken as well.
  EXPECT_EQ(v.set_chroma_format(1), 1);
  EXPECT_EQ(v.chroma_format, 1);
  v.clip_select = -1;
  EXPECT_EQ(v.set_chroma_format(2), 1);
  EXPECT_EQ(v.chroma_format, 2);
}

TEST(EditorRecordSettings, SourceTypeOfATransportClipBringsItsPids) {
  std::unique_ptr<MPEG_Editor> ed_made = MPEG_Editor::create(tsupport::fixture("ts_m2.ts").c_str(), 0, 0, 0);
  ASSERT_TRUE(ed_made);
  MPEG_Editor& ed = *ed_made;
  EditorRecordData rec;
  editor_record_set_editor(&rec, &ed);
  // The PIDs are zeroed first, so the values checked below can only come from get_source_type
  // reading the transport clip.
  rec.program_pid = rec.video_pid = rec.audio_pid = 0;
  EXPECT_EQ(rec.get_source_type(), StreamKind::transport);
  // ffmpeg's defaults: PMT 0x1000, video 0x100, audio 0x101.
  EXPECT_EQ(rec.program_pid, 0x1000);
  EXPECT_EQ(rec.video_pid, 0x100);
  EXPECT_EQ(rec.audio_pid, 0x101);

  std::unique_ptr<MPEG_Editor> es_made = MPEG_Editor::create(tsupport::fixture("en_a.m2v").c_str(), 0, 0, 0);
  MPEG_Editor& es = *es_made;
  EditorRecordData other;
  editor_record_set_editor(&other, &es);
  int p = -1, v = -1, a = -1;
  // An elementary-stream movie has no transport PIDs: the call returns 0 and leaves the outputs at
  // -1.
  EXPECT_EQ(other.video.get_transport_pids(&p, &v, &a), 0);
  EXPECT_EQ(p, -1);
  EXPECT_EQ(other.get_source_type(), StreamKind::mpeg2_video);
  EXPECT_EQ(other.video_pid, 17);
}

// The estimate is a per-frame rate for the output family times the frame count; an SVCD output has
// no estimate and gives 0.
TEST(EditorRecordSettings, OutputSizeEstimateFollowsTheOutputFamily) {
  std::unique_ptr<MPEG_Editor> ed_made = MPEG_Editor::create(tsupport::fixture("en_a.m2v").c_str(), 0, 0, 0);
  ASSERT_TRUE(ed_made);
  MPEG_Editor& ed = *ed_made;
  EditorRecordData rec;
  editor_record_set_editor(&rec, &ed);
  ASSERT_EQ(rec.count, 75);
  EXPECT_GT(rec.rates.video_es, 0);
  rec.output_type = StreamKind::mpeg2_video;
  // For es, 75 frames times the elementary-stream rate per frame.
  EXPECT_DOUBLE_EQ(rec.estimate_output_size(), double(rec.rates.video_es) * 75);
  rec.output_type = StreamKind::program;
  EXPECT_DOUBLE_EQ(rec.estimate_output_size(), double(rec.rates.program) * 75);
  rec.output_type = StreamKind::transport;
  EXPECT_DOUBLE_EQ(rec.estimate_output_size(), double(rec.rates.transport) * 75);
  // Each wider family costs more per frame than the one it wraps: transport above program above
  // elementary stream.
  EXPECT_GT(rec.rates.transport, rec.rates.program);
  EXPECT_GT(rec.rates.program, rec.rates.video_es);
  rec.output_type = StreamKind::svcd;
  EXPECT_EQ(rec.estimate_output_size(), 0.0);
}

// Kind codes are given as numbers and turned into kinds by stream_kind_of_code; the case lists the
// stream count and audio id expected afterwards.
TEST(EditorRecordSettings, VideoOnlyKindsAndSilentMoviesSaveNoAudio) {
  struct Case {
    int kind;
    bool audio_in_list;
    int n_es_after;
    int audio_id_after;
  };
  // Codes 2 and 3 drop the audio even when the list has some (one stream, id -1); 6 keeps both
  // streams and id 0xC0; 8 with no audio in the list keeps one stream and id -1.
  const Case cases[] = {{2, true, 1, -1}, {3, true, 1, -1}, {6, true, 2, 0xC0}, {8, false, 1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EditList list;
    list.push_back(MPEG_Clip());
    list[0].audio_stream_count = c.audio_in_list ? 1 : 0;
    list[0].audio_stream_id = c.audio_in_list ? 0xC0 : 0;
    RecordData data;
    data.n_es = 2;
    // check_record_data returns 0 when it accepts and may change both the stream count and the
    // clip's audio id.
    EXPECT_EQ(check_record_data(stream_kind_of_code(c.kind), list, &data), 0);
    EXPECT_EQ(data.n_es, c.n_es_after);
    EXPECT_EQ(list[0].audio_stream_id, c.audio_id_after);
  }
  RecordData none;
  none.n_es = 0;
  EditList empty;
  // An empty list with no streams is refused with 1.
  EXPECT_EQ(check_record_data(StreamKind::program, empty, &none), 1);
}

TEST(EditorRecordSettings, EditScriptTakesKindByName) {
  const std::string dir = tsupport::test_dir();
  const std::string script = dir + "/ops.txt";
  // Each script line is record, output path, kind, then two numbers; the same save is asked once
  // with kind name es and once with number 3.
  std::ofstream(script) << "record " << dir << "/by_name.m2v es 0 30\nrecord " << dir << "/by_number.m2v 3 0 30\n";
  std::vector<std::string> lines;
  ASSERT_EQ(tsupport::dev("edit " + tsupport::sh_quote(tsupport::fixture("en_a.m2v")) + " --script " +
                              tsupport::sh_quote(script),
                          &lines),
            0);
  const auto a = tsupport::read_file(dir + "/by_name.m2v");
  ASSERT_GT(a.size(), 0u);
  // Name and number must pick the same kind, so the two files are identical.
  EXPECT_TRUE(a == tsupport::read_file(dir + "/by_number.m2v"));
  // An unknown kind name must make the tool exit with a nonzero status.
  std::ofstream(script) << "record " << dir << "/bad.m2v mpeg4 0 30\n";
  EXPECT_NE(tsupport::dev("edit " + tsupport::sh_quote(tsupport::fixture("en_a.m2v")) + " --script " +
                              tsupport::sh_quote(script),
                          &lines),
            0);
}

}  // namespace

namespace {

// A refused cut or insert leaves the working list as it was (and the frame
// shown).
TEST(EditorEdits, RefusedCutOrInsertLeavesTheListUnchanged) {
  auto ed = MPEG_Editor::create(tsupport::fixture("en_a.m2v").c_str());
  ASSERT_TRUE(ed);
  // Cutting frames 20 to 29 leaves two clips, so range checks must hold across a clip boundary.
  ASSERT_EQ(ed->frame_cut(20, 10), 1);  // two clips
  DTamsel* e = ed->engine();
  // Frame 33 is shown and checked at the end, so refused edits must not move it.
  e->search(33, 0, 0);
  const EditList before = e->get_clip_list();
  const int total = e->get_total_frames();
  struct Cut {
    int start, count;
  };
  // Negative start, a count past the end, a start at the total and a negative count: each must
  // return 0 and leave the list equal to the copy taken before.
  for (const Cut& c : {Cut{-1, 5}, Cut{10, 1000}, Cut{total, 1}, Cut{0, -3}}) {
    SCOPED_TRACE(testing::Message() << "cut " << c.start << " " << c.count);
    EXPECT_EQ(e->cut(c.start, c.count), 0);
    EXPECT_EQ(mpeg_clip_list_differs(before, e->get_clip_list()), 0);
  }
  struct Insert {
    int frame, effect, length;
  };
  // A negative insert position, with and without an effect, is refused just the same.
  for (const Insert& c : {Insert{-5, 0, 0}, Insert{-1, 4, 5}}) {
    SCOPED_TRACE(testing::Message() << "insert " << c.frame << " " << c.effect << " " << c.length);
    std::optional<MPEG_Clip> clip = mpeg_clip_of_file(tsupport::fixture("en_b.m2v").c_str(), 0, 12);
    ASSERT_TRUE(clip.has_value());
    EditList inserted;
    inserted.push_back(*clip);
    EXPECT_EQ(e->paste(inserted, c.frame, c.effect, c.length), 0);
    EXPECT_EQ(mpeg_clip_list_differs(before, e->get_clip_list()), 0);
  }
  // Pasting an empty list is refused.
  EXPECT_EQ(e->paste(EditList(), 0, 0, 0), 0);
  // The facade's own range checks refuse before the engine is asked.
  EXPECT_EQ(ed->frame_cut(0, total + 1), 0);
  EClip b;
  ASSERT_EQ(b.init(tsupport::fixture("en_b.m2v").c_str(), 0), 0);
  // Frame -1 is outside the movie, so the paste is refused.
  EXPECT_EQ(ed->frame_paste(b, -1), 0);
  EXPECT_EQ(mpeg_clip_list_differs(before, e->get_clip_list()), 0);
  // The total and the shown frame are the same as before all the refused calls.
  EXPECT_EQ(e->get_total_frames(), total);
  EXPECT_EQ(e->get_curr_frame_offset(), 33);
}

}  // namespace
