// Saves from an editor window's jobs on the real engine: a movie cut
// inside GOPs saved in each kind decodes silently with exactly the marked
// frames; GOP Trim writes what the engine's test driver writes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/editor/audio_encoder_setup.h"
#include "app/editor/save_dialog.h"
#include "app/editor/save_job.h"
#include "app/editor/video_encoder_setup.h"
#include "app/shell/editor_settings.h"
#include "app/shell/mpeg_editor_adapter.h"
#include "platform/fakes.h"
#include "support.h"
#include "support/ffmpeg_oracle.h"

namespace {

struct Host : SaveJobHost {
  SaveButton kind = SaveButton::program;
  bool dvd = false;  // the video setup asks for DVD output
  std::function<void(CVideoEncoderSetupDlg&)> video_setup;  // choices made in the video setup
  std::function<void(EditorRecordData&)> tweak;  // changes the record before Save
  std::function<bool(CSaveDlg&)> instead;  // drives the dialog in place of a save
  std::string name;
  std::vector<std::string> announced;
  bool run_save_dialog(CSaveDlg& d) override {
    if (instead) return instead(d);
    d.choose(kind);
    if (dvd) {
      d.run_video_setup = [](CVideoEncoderSetupDlg& s) {
        s.check_dvd();
        return true;
      };
      d.video();
    }
    if (video_setup) {
      d.run_video_setup = [this](CVideoEncoderSetupDlg& s) {
        video_setup(s);
        return true;
      };
      d.video();
    }
    d.file_name = name;
    if (tweak) tweak(*d.record());
    shown_estimate = std::atof(d.estimate_text.c_str()) * 1e6;
    return d.on_ok();
  }
  double shown_estimate = 0;  // the dialog's estimate on Save, in bytes
  void start_poll_timer(int, int) override {}
  void stop_poll_timer(int) override {}
  void announce(const std::string& path) override { announced.push_back(path); }
};

int decoded_frames(const std::string& path, std::string* errors) {
  tsupport::run("ffmpeg -v error -i " + tsupport::sh_quote(path) + " -f null - 2>&1", errors);
  std::string out;
  tsupport::run("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " +
                    tsupport::sh_quote(path),
                &out);
  return std::atoi(out.c_str());
}

class EngineSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tsupport::have_program("ffmpeg") || !tsupport::have_program("ffprobe")) GTEST_SKIP() << "no ffmpeg";
    movie = tsupport::fixture("ui.mpg");
    editor = MpegEditorAdapter::open(movie, 0);
    ASSERT_TRUE(editor);
    settings.set_defaults();
    jobs = std::make_unique<PlayerSaveJobs>(&settings, &host);
    jobs->set_editor(editor.get());
    dir = tsupport::test_dir();
  }
  void finish(bool trim) {
    for (int i = 0; i < 600000000 && !(trim ? jobs->trim_ended() : jobs->save_ended()); ++i)
      std::this_thread::yield();
    if (trim) jobs->poll_trim_job();
    else jobs->poll_save_job();
  }
  FakePlatform fakes;
  EditorSettings settings;
  Host host;
  std::string movie, dir;
  std::unique_ptr<IEditor> editor;
  std::unique_ptr<PlayerSaveJobs> jobs;
};

TEST_F(EngineSaveTest, CutInsideGopsSavedInEachKind) {
  struct Case {
    const char* source;
    SaveButton kind;
    const char* name;
    int mark_in, mark_out;  // GOPs of 12 (15 for the disc fixtures): both ends inside one
  } cases[] = {{"ui.mpg", SaveButton::video_es, "es.mpv", 5, 60},
               {"ui.mpg", SaveButton::mpeg1, "mpeg1.mpg", 5, 60},
               {"ui.mpg", SaveButton::program, "ps.mpg", 5, 60},
               {"ui.mpg", SaveButton::transport, "ts.m2t", 5, 60},
               {"ui.mpg", SaveButton::edl, "cut.qme", 5, 60},
               {"fields_pal-vcd.mpg", SaveButton::vcd, "vcd.mpg", 3, 20},
               {"fields_pal-svcd.mpg", SaveButton::svcd, "svcd.mpg", 3, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    movie = tsupport::fixture(c.source);
    editor = MpegEditorAdapter::open(movie, 0);
    ASSERT_TRUE(editor);
    jobs->set_editor(editor.get());
    host.kind = c.kind;
    host.name = dir + "/" + c.name;
    host.announced.clear();
    const int frames = c.mark_out - c.mark_in + 1;
    jobs->save_edited_movie(c.mark_in, c.mark_out);
    EXPECT_TRUE(fakes.prompter.shown.empty()) << fakes.prompter.last_text();
    if (c.kind == SaveButton::edl) {
      EXPECT_FALSE(jobs->is_saving());
      auto reopened = MpegEditorAdapter::open(host.name, 0);
      ASSERT_TRUE(reopened);
      EXPECT_EQ(reopened->get_total_frames(), frames);
      continue;
    }
    ASSERT_TRUE(jobs->is_saving());
    // The window goes on editing while the save runs on its own copy.
    EXPECT_EQ(editor->frame_cut(0, 2), 1);
    finish(false);
    EXPECT_FALSE(jobs->is_saving());
    ASSERT_EQ(host.announced, std::vector<std::string>{host.name});
    std::string errors;
    EXPECT_EQ(decoded_frames(host.name, &errors), frames);
    EXPECT_EQ(errors, "");
    EXPECT_FALSE(tsupport::partial_left(host.name));
    if (c.kind == SaveButton::vcd) {
      std::string codec;
      tsupport::run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 " +
                        tsupport::sh_quote(host.name),
                    &codec);
      EXPECT_EQ(codec, "mpeg1video\n");
    }
  }
}

TEST_F(EngineSaveTest, TypedRangeTextsAndEstimateOnTheWholeMovie) {
  // Without marks the dialog opens on the whole movie (250 frames at 25).
  host.instead = [](CSaveDlg& d) {
    d.choose(SaveButton::program);
    EXPECT_EQ(d.start_text, "0;00");
    EXPECT_EQ(d.length_text, "10;00");
    const double per_frame = d.record()->rates.program;
    EXPECT_GT(per_frame, 0);
    struct Case {
      const char* typed;
      int length;
      const char* shown;
    } cases[] = {{"1;23", 48, "1;23"}, {"1", 1, "0;01"}, {"1:00", 25, "1;00"}, {"2.5", 63, "2;13"},
                 {"999", 250, "10;00"}};
    for (const Case& c : cases) {
      d.set_length_text(c.typed);
      EXPECT_EQ(d.length(), c.length) << c.typed;
      EXPECT_EQ(d.length_text, c.shown) << c.typed;
      char mb[32];
      std::snprintf(mb, sizeof mb, "%.3f", per_frame * c.length * 1e-6);
      EXPECT_EQ(d.estimate_text, mb) << c.typed;
    }
    return false;
  };
  jobs->save_edited_movie(0, editor->get_total_frames() - 1);
}

// The Audio setup opened from the Save dialog over a real DVD whose one
// sound is mono AC-3 at 448 kbit/s: it shows that stream (copied by
// default), not "32 kbps, stereo".
TEST_F(EngineSaveTest, AudioSetupShowsTheMonoAc3StreamsRateAndChannels) {
  movie = dir + "/ac3_mono.vob";
  ASSERT_EQ(tsupport::run("ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25:duration=1 -f lavfi -i "
                          "sine=f=440:r=48000:d=1 -threads 1 -target pal-dvd -s 352x288 -b:v 2000k -c:a ac3 -ac 1 "
                          "-b:a 448k " +
                          tsupport::sh_quote(movie)),
            0);
  editor = MpegEditorAdapter::open(movie, 0);
  ASSERT_TRUE(editor);
  jobs->set_editor(editor.get());
  bool shown = false;
  host.instead = [&shown](CSaveDlg& d) {
    d.choose(SaveButton::program);
    d.run_audio_setup = [&shown](CAudioEncoderSetupDlg& s) {
      shown = true;
      EXPECT_TRUE(s.ac3_on);
      EXPECT_EQ(s.edited.channels, 1);
      EXPECT_EQ(s.edited.sample_rate, 48000);
      EXPECT_EQ(s.bit_rate_texts(), (std::vector<std::string>{" 448 kbps "}));
      return false;
    };
    d.audio();
    return false;
  };
  jobs->save_edited_movie(0, editor->get_total_frames() - 1);
  EXPECT_TRUE(shown);
}

TEST_F(EngineSaveTest, DvdRequestWritesNavigationPacksDvdauthorAccepts) {
  TSUPPORT_NEED_FIXTURES("cv_dvd.vob");
  if (!tsupport::have_program("dvdauthor")) GTEST_SKIP() << "no dvdauthor";
  movie = tsupport::fixture("cv_dvd.vob");
  editor = MpegEditorAdapter::open(movie, 0);
  ASSERT_TRUE(editor);
  jobs->set_editor(editor.get());
  host.dvd = true;
  host.name = dir + "/dvd.mpg";
  jobs->save_edited_movie(3, 40);
  ASSERT_TRUE(jobs->is_saving()) << fakes.prompter.last_text();
  EXPECT_EQ(jobs->record().dvd, 1);
  finish(false);
  std::string errors;
  EXPECT_EQ(decoded_frames(host.name, &errors), 38);
  EXPECT_EQ(errors, "");
  // A navigation pack (PCI and DSI private stream 2 packets) leads each
  // VOBU.
  const std::vector<uint8_t> bytes = tsupport::read_file(host.name);
  int nav = 0;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 2048)
    if (bytes[i + 14] == 0 && bytes[i + 15] == 0 && bytes[i + 16] == 1 && bytes[i + 17] == 0xBB) {
      const size_t pes = i + 14 + 6 + size_t(bytes[i + 18] << 8 | bytes[i + 19]);
      nav += pes + 4 <= bytes.size() && bytes[pes + 3] == 0xBF;
    }
  EXPECT_GE(nav, 3);
  std::string out;
  const int rc = tsupport::run("VIDEO_FORMAT=PAL dvdauthor -o " + tsupport::sh_quote(dir + "/dvd") + " -t " +
                                   tsupport::sh_quote(host.name) + " 2>&1",
                               &out);
  EXPECT_EQ(rc, 0) << out;
}

// The "Audio CRC Flag" setting: encoded audio frames carry a CRC that
// checks; without it they carry none.
TEST_F(EngineSaveTest, AudioCrcSettingReachesEncodedFrames) {
  host.tweak = [](EditorRecordData& r) {
    r.audio.bit_rate = 192000;  // not the source's: the audio is encoded
    r.audio.clip_select = -1;
  };
  for (const int crc : {1, 0}) {
    SCOPED_TRACE(crc);
    settings.audio_crc = crc;
    host.name = dir + "/crc" + std::to_string(crc) + ".mpg";
    jobs->save_edited_movie(0, 40);
    ASSERT_TRUE(jobs->is_saving()) << fakes.prompter.last_text();
    finish(false);
    const std::string mp2 = host.name + ".mp2";
    ASSERT_EQ(tsupport::run("ffmpeg -v error -y -i " + tsupport::sh_quote(host.name) + " -map 0:a -c copy -f mp2 " +
                            tsupport::sh_quote(mp2)),
              0);
    const std::vector<uint8_t> a = tsupport::read_file(mp2);
    ASSERT_GT(a.size(), 4u);
    ASSERT_EQ(a[0], 0xFF);
    EXPECT_EQ((a[2] >> 4), 0xA) << "192 kbit/s";
    EXPECT_EQ(a[1] & 1, crc ? 0 : 1) << "protection bit";
    std::string errors;
    tsupport::run("ffmpeg -v error -err_detect crccheck -i " + tsupport::sh_quote(mp2) + " -f null - 2>&1", &errors);
    EXPECT_EQ(errors, "");
  }
}

// The aspect ratio chosen in the video setup is the one the saved stream's
// sequence headers carry, re-encoded pictures and copied GOPs alike.
TEST_F(EngineSaveTest, ChosenAspectRatioReachesTheSavedStream) {
  host.kind = SaveButton::video_es;
  host.video_setup = [](CVideoEncoderSetupDlg& s) {
    ASSERT_EQ(s.aspect_entries.size(), 4u);
    s.choose_aspect(2);  // 16:9
  };
  host.name = dir + "/wide.mpv";
  jobs->save_edited_movie(5, 60);
  ASSERT_TRUE(jobs->is_saving()) << fakes.prompter.last_text();
  finish(false);
  ASSERT_EQ(host.announced, std::vector<std::string>{host.name});
  std::string aspect;
  tsupport::run("ffprobe -v error -select_streams v:0 -show_entries stream=display_aspect_ratio -of csv=p=0 " +
                    tsupport::sh_quote(host.name),
                &aspect);
  EXPECT_EQ(aspect.rfind("16:9", 0), 0u) << aspect;
  // Every sequence header: aspect_ratio_information is the high nibble of
  // the byte after the 24 bits of width and height.
  const std::vector<uint8_t> b = tsupport::read_file(host.name);
  int headers = 0;
  for (size_t i = 0; i + 8 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xB3) {
      ++headers;
      EXPECT_EQ(b[i + 7] >> 4, 3) << "header at " << i;
    }
  EXPECT_GT(headers, 1);
}

// A full disk (a file size limit, its signal ignored) ends the save with
// the output's name and the cause: no ".partial", an earlier file at the
// target untouched, nothing announced, the movie in the window as it was;
// a save elsewhere then succeeds.
TEST_F(EngineSaveTest, FullDiskEndsTheSaveWithAMessageAndNoFile) {
  const int total = editor->get_total_frames();
  host.name = dir + "/full.mpg";
  const std::vector<uint8_t> earlier = {'o', 'l', 'd'};
  ASSERT_TRUE(tsupport::write_file(host.name, earlier));
  bool started = false;
  {
    tsupport::FileSizeLimit full(64 * 1024);
    ASSERT_TRUE(full.active());
    jobs->save_edited_movie(0, total - 1);
    started = jobs->is_saving();
    if (started) finish(false);
  }
  ASSERT_TRUE(started) << fakes.prompter.last_text();
  EXPECT_FALSE(jobs->is_saving());
  EXPECT_TRUE(host.announced.empty());
  const std::string said = fakes.prompter.last_text();
  EXPECT_EQ(said.rfind("<" + host.name + ">: ", 0), 0u) << said;
  EXPECT_NE(said.find(std::strerror(EFBIG)), std::string::npos) << said;
  EXPECT_EQ(tsupport::read_file(host.name), earlier);
  EXPECT_FALSE(tsupport::partial_left(host.name));
  EXPECT_EQ(editor->get_total_frames(), total);

  host.name = dir + "/after.mpg";
  fakes.prompter.shown.clear();
  jobs->save_edited_movie(0, 30);
  ASSERT_TRUE(jobs->is_saving());
  finish(false);
  EXPECT_EQ(host.announced, std::vector<std::string>{host.name});
  std::string errors;
  EXPECT_EQ(decoded_frames(host.name, &errors), 31);
  EXPECT_TRUE(fakes.prompter.shown.empty()) << fakes.prompter.last_text();
}

// The save's own editor opens the movie's files on the job's thread: a
// source gone since the window opened it ends the started save with the
// output's name and why, and nothing is written.
TEST_F(EngineSaveTest, VanishedSourceEndsTheStartedSaveWithAMessage) {
  const std::string copy = dir + "/gone.mpg";
  std::filesystem::copy_file(movie, copy);
  std::unique_ptr<IEditor> own = MpegEditorAdapter::open(copy, 0);
  ASSERT_TRUE(own);
  jobs->set_editor(own.get());
  std::filesystem::remove(copy);
  host.name = dir + "/never.mpg";
  jobs->save_edited_movie(0, own->get_total_frames() - 1);
  ASSERT_TRUE(jobs->is_saving()) << fakes.prompter.last_text();
  finish(false);
  EXPECT_FALSE(jobs->is_saving());
  EXPECT_TRUE(host.announced.empty());
  EXPECT_EQ(fakes.prompter.last_text(), "<" + host.name + ">: The movie cannot be opened for saving.");
  EXPECT_FALSE(std::filesystem::exists(host.name));
  jobs->set_editor(editor.get());
}

// A read-only folder: the dialog refuses it and stays open; a folder that
// became read-only after the dialog ends the save with the output's name
// and the cause, leaving nothing there and the movie as it was.
TEST_F(EngineSaveTest, ReadOnlyFolderRefusedOrEndsTheSaveWithAMessage) {
  TSUPPORT_RUN_AS_NOBODY();
  const int total = editor->get_total_frames();
  const std::string ro = dir + "/ro";
  ASSERT_EQ(mkdir(ro.c_str(), 0555), 0);
  host.name = ro + "/out.mpg";
  jobs->save_edited_movie(0, 30);
  EXPECT_FALSE(jobs->is_saving());
  EXPECT_NE(fakes.prompter.last_text().find("<" + host.name + ">"), std::string::npos) << fakes.prompter.last_text();

  fakes.prompter.shown.clear();
  fakes.file_use.allow_write.insert(host.name);
  jobs->save_edited_movie(0, 30);
  ASSERT_TRUE(jobs->is_saving()) << fakes.prompter.last_text();
  finish(false);
  EXPECT_TRUE(host.announced.empty());
  const std::string said = fakes.prompter.last_text();
  EXPECT_EQ(said.rfind("<" + host.name + ">: ", 0), 0u) << said;
  EXPECT_NE(said.find(std::strerror(EACCES)), std::string::npos) << said;
  EXPECT_TRUE(std::filesystem::is_empty(ro));
  EXPECT_EQ(editor->get_total_frames(), total);
}

// The kinds and video setups whose stream no clip has, saved through the
// dialog's model on the real engine: every clip is coded again into the
// output's stream, scaled the way the save scales (the centre kept).
struct ConversionCase {
  const char* source;
  SaveButton kind;
  int mpeg2;  // -1: the video setup is left alone
  const char* video;
  const char* audio;  // null: the audio setup's
  const char* scale;
};

// Its name in test listings.
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.source << save_button_text(c.kind); }

const ConversionCase kConversions[] = {
    {"cv_dvd.vob", SaveButton::vcd, -1, "mpeg1video 352 288 25/1", "mp2 44100", "scale=360:288,crop=352:288:4:0"},
    {"cv_dvd.vob", SaveButton::svcd, -1, "mpeg2video 480 576 25/1", "mp2 44100", "scale=480:576"},
    // ui.mpg is MPEG-2 at the Video CD's size, with 48 kHz sound.
    {"ui.mpg", SaveButton::vcd, -1, "mpeg1video 352 288 25/1", "mp2 44100", ""},
    {"st_sys.mpg", SaveButton::program, 1, "mpeg2video 352 288 25/1", "mp2 44100", ""},
    {"cv_dvd.vob", SaveButton::mpeg1, 0, "mpeg1video 720 576 25/1", nullptr, ""},
};

// One case a test, so that they run side by side.
class EngineConversionTest : public EngineSaveTest, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(EngineConversionTest, ConversionsThroughTheDialogWriteTheKindsStreams) {
  TSUPPORT_NEED_FIXTURES("cv_dvd.vob", "st_sys.mpg");
  const ConversionCase& c = GetParam();
  const int mark_in = 5, mark_out = 40, frames = mark_out - mark_in + 1, middle = frames / 2;
  movie = tsupport::fixture(c.source);
  editor = MpegEditorAdapter::open(movie, 0);
  ASSERT_TRUE(editor);
  jobs->set_editor(editor.get());
  host.kind = c.kind;
  host.name = dir + "/conv.mpg";
  if (c.mpeg2 >= 0) host.video_setup = [&c](CVideoEncoderSetupDlg& s) { s.set_mpeg2(c.mpeg2 != 0); };
  jobs->save_edited_movie(mark_in, mark_out);
  EXPECT_TRUE(fakes.prompter.shown.empty()) << fakes.prompter.last_text();
  ASSERT_TRUE(jobs->is_saving());
  finish(false);
  ASSERT_EQ(host.announced, std::vector<std::string>{host.name});
  const tsupport::Conversion got = tsupport::read_conversion(host.name, movie, middle, mark_in + middle, c.scale);
  EXPECT_EQ(got.video, c.video);
  if (c.audio) EXPECT_EQ(got.audio, c.audio);
  EXPECT_EQ(got.errors, "");
  EXPECT_EQ(got.frames, frames);
  EXPECT_GE(got.psnr, 30.0);
  if (c.kind == SaveButton::vcd) {
    EXPECT_EQ(got.video_bit_rate, 1150000);
    EXPECT_EQ(got.audio_bit_rate, 224000);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, EngineConversionTest, ::testing::ValuesIn(kConversions));

TEST_F(EngineSaveTest, StopYesLeavesNoOutput) {
  host.kind = SaveButton::program;
  host.name = dir + "/stopped.mpg";
  jobs->save_edited_movie(0, editor->get_total_frames() - 1);
  ASSERT_TRUE(jobs->save_window());
  fakes.prompter.answers = {PromptAnswer::Yes};
  jobs->save_window()->on_stop();
  finish(false);
  EXPECT_EQ(jobs->collect_save_job(), 1);
  EXPECT_TRUE(host.announced.empty());
  EXPECT_FALSE(tsupport::partial_left(host.name));
  std::string errors;
  if (FILE* f = std::fopen(host.name.c_str(), "rb")) {
    // A save that ended before the stop was seen is whole.
    std::fclose(f);
    EXPECT_EQ(decoded_frames(host.name, &errors), editor->get_total_frames());
  }
}

TEST_F(EngineSaveTest, PauseResumeGivesSameBytesStopNoKeepsCleanPrefix) {
  const int last = editor->get_total_frames() - 1;
  host.kind = SaveButton::program;
  host.name = dir + "/plain.mpg";
  jobs->save_edited_movie(3, last);
  finish(false);
  ASSERT_EQ(host.announced.size(), 1u);

  host.name = dir + "/paused.mpg";
  jobs->save_edited_movie(3, last);
  ASSERT_TRUE(jobs->save_window());
  jobs->save_window()->on_pause();
  // Edits in the window meanwhile leave the save's own copy alone.
  EXPECT_EQ(editor->frame_cut(10, 40), 1);
  const double at = jobs->save_control().progress();
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  jobs->poll_save_job();
  EXPECT_LE(jobs->save_window()->percent, int(at + 0.5) + 1);  // the job waits while paused
  jobs->save_window()->on_pause();
  finish(false);
  ASSERT_EQ(host.announced.size(), 2u);
  EXPECT_EQ(tsupport::read_file(dir + "/paused.mpg"), tsupport::read_file(dir + "/plain.mpg"));

  host.name = dir + "/kept.mpg";
  jobs->save_edited_movie(3, last);
  ASSERT_TRUE(jobs->save_window());
  for (int i = 0; i < 100000000 && jobs->save_control().progress() < 20; ++i) std::this_thread::yield();
  jobs->save_window()->on_pause();
  fakes.prompter.answers = {PromptAnswer::No};
  jobs->save_window()->on_stop();
  finish(false);
  EXPECT_EQ(jobs->collect_save_job(), 1);
  EXPECT_EQ(host.announced.size(), 2u);  // nothing more announced
  EXPECT_FALSE(tsupport::partial_left(host.name));
  if (FILE* f = std::fopen(host.name.c_str(), "rb")) {
    std::fclose(f);
    std::string errors;
    EXPECT_LE(decoded_frames(host.name, &errors), last - 2);
    EXPECT_EQ(errors, "");
  }
}

TEST_F(EngineSaveTest, GopTrimMatchesTheDriver) {
  int start = 5, count = 56;
  const std::string in = editor->get_trim_range(&start, &count);
  ASSERT_FALSE(in.empty());
  const std::string out = dir + "/trim.mpg", want = dir + "/want.mpg";
  ASSERT_EQ(jobs->start_trim_job(in, out, start, count), 1);
  finish(true);
  EXPECT_FALSE(jobs->is_trimming());
  EXPECT_EQ(host.announced, std::vector<std::string>{out});
  ASSERT_EQ(tsupport::dev("gop-trim " + tsupport::sh_quote(in) + " " + std::to_string(start) + " " +
                              std::to_string(count) + " " + tsupport::sh_quote(want),
                          nullptr),
            0);
  EXPECT_EQ(tsupport::read_file(out), tsupport::read_file(want));
}

// A copy's size shown before the save is within 15 % of the bytes the save
// writes: the headers' bit rates (a VBR stream's is its ceiling) overstated
// it by half; a transport's own packets (PCRs at every idle gap, tables)
// are a fifth of a low-rate file. fields.ts goes first: no choice made for
// another movie in the window reaches its save.
TEST_F(EngineSaveTest, EstimateOfACopyIsWithinFifteenPercentOfTheWrittenSize) {
  struct Case {
    const char* source;
    SaveButton kind;
    bool dvd;
  } cases[] = {{"fields.ts", SaveButton::transport, false},  {"sv_open.m2v", SaveButton::video_es, false},
               {"ps_m1.mpg", SaveButton::mpeg1, false},       {"ui.mpg", SaveButton::program, false},
               {"st_ts.ts", SaveButton::transport, false},    {"ps_dvd.vob", SaveButton::program, true},
               {"st_vcd.mpg", SaveButton::vcd, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    editor = MpegEditorAdapter::open(tsupport::fixture(c.source), 0);
    ASSERT_TRUE(editor);
    jobs->set_editor(editor.get());
    host.kind = c.kind;
    host.dvd = c.dvd;
    host.name = dir + "/estimate_" + std::string(c.source) + ".out";
    jobs->save_edited_movie(0, editor->get_total_frames() - 1);
    ASSERT_TRUE(jobs->is_saving());
    finish(false);
    ASSERT_TRUE(jobs->save_announced()) << fakes.prompter.last_text();
    const double estimate = host.shown_estimate;
    const double written = double(std::filesystem::file_size(host.name));
    EXPECT_NEAR(estimate / written, 1.0, 0.15) << "estimate " << estimate << ", written " << written;
  }
}

// A source another program cuts short under the window's save: the save
// ends with the output's name and a cause, never announced as a whole
// save. Cut while the Save dialog is up (the save's own editor then opens
// the shorter file) and at the save's first progress, where the save was
// announced whole with a short file.
TEST_F(EngineSaveTest, SourceCutShortUnderTheSaveIsToldWithTheOutputsName) {
  const std::string copy = dir + "/cut.mpg";
  const auto cut = [copy]() {
    EXPECT_EQ(::truncate(copy.c_str(), off_t(std::filesystem::file_size(copy) / 3)), 0);
  };
  for (const bool in_dialog : {true, false}) {
    SCOPED_TRACE(in_dialog ? "cut in the dialog" : "cut at the first progress");
    std::filesystem::copy_file(movie, copy, std::filesystem::copy_options::overwrite_existing);
    std::unique_ptr<IEditor> own = MpegEditorAdapter::open(copy, 0);
    ASSERT_TRUE(own);
    jobs->set_editor(own.get());
    host.name = dir + (in_dialog ? "/dialog.mpg" : "/progress.mpg");
    host.tweak = [&](EditorRecordData&) {
      if (in_dialog) cut();
    };
    jobs->set_save_work_factory([&](IEditor* e, const EditorRecordData& r, std::string* why) -> JobWork {
      JobWork work = engine_save_work(e, r, why);
      if (in_dialog || !work) return work;
      return [work, cut](JobControl& control) {
        auto done = std::make_shared<bool>(false);
        control.set_progress_callback([done, cut](double p) {
          if (p > 0 && p < 100 && !*done) cut(), *done = true;
        });
        work(control);
      };
    });
    fakes.prompter.shown.clear();
    host.announced.clear();
    jobs->save_edited_movie(0, own->get_total_frames() - 1);
    ASSERT_TRUE(jobs->is_saving()) << fakes.prompter.last_text();
    finish(false);
    EXPECT_FALSE(jobs->is_saving());
    const std::string said = fakes.prompter.last_text();
    EXPECT_EQ(said.rfind("<" + host.name + ">: ", 0), 0u) << said;
    EXPECT_GT(said.size(), host.name.size() + 4) << said;
    EXPECT_NE(said.find("<" + copy + (in_dialog ? "> shrank after it was opened" : "> shrank while it was read")),
              std::string::npos)
        << said;
    jobs->set_editor(editor.get());
  }
}

}  // namespace
