// The Multiplexer's rules over a recording engine (estimates, radios, the
// options handed over at every start in their order) and one run over
// the real engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/shell/editor_settings.h"
#include "app/tools/multiplexer.h"
#include "platform/fakes.h"
#include "support.h"
#include "tests/app/tools/background_reads.h"

namespace {

using namespace tsupport;

// Records each option setter and each remove_es call as a text line in the rig's log, so a test
// can compare the exact calls and their order. Estimates, compliance answers, the VBR video count
// and the job's outcome and message are plain fields that a test sets before the call that reads
// them.
struct RecordingEngine : MuxEngine {
  std::vector<std::string>* log;
  // Tests index this by format number: sizes[1] for MPEG-1, sizes[2] with Rig(2). Each starts at
  // 5e6 bytes. That is above the 1.0 at which a format's radio goes off, and above the 1e6 bytes
  // of free space in the disk test.
  double sizes[5] = {0, 5e6, 5e6, 5e6, 5e6};
  // Returned as they stand by the compliance queries and count_vbr_video. A vbr_videos of 1 is
  // what makes the transport case expect "vbr 1".
  int vcd = 1, svcd = 1, vbr_videos = 0;
  explicit RecordingEngine(std::vector<std::string>* l) : log(l) {}
  void put(const std::string& s) { log->push_back(s); }
  // Every stream is accepted, so each refusal the tests see comes from the Multiplexer's own
  // probing, not from the engine.
  int add_es(const ESData&) override { return 1; }
  int remove_es(const std::string& n) override {
    // Only the file name is logged, so the expected strings do not depend on the fixture or test
    // directory.
    put("remove " + std::filesystem::path(n).filename().string());
    return 1;
  }
  int estimate_sizes(double out[5]) override {
    std::copy(sizes, sizes + 5, out);
    return 1;
  }
  int is_vcd_compliant() override { return vcd; }
  int is_svcd_compliant() override { return svcd; }
  int count_vbr_video() override { return vbr_videos; }
  void set_minimize_size(int on) override { put("minimize " + std::to_string(on)); }
  void set_vbr(int on) override { put("vbr " + std::to_string(on)); }
  void set_pmt_pid(int p) override { put("pmt " + std::to_string(p)); }
  void set_video_pid(int p) override { put("video " + std::to_string(p)); }
  void set_audio_pid(int p) override { put("audio " + std::to_string(p)); }
  void set_svcd(int on) override { put("svcd " + std::to_string(on)); }
  // Logged as received; the tests expect the negated form of the offset the Multiplexer was given.
  void set_audio_offset(int64_t ms) override { put("offset " + std::to_string(ms)); }
  JobOutcome outcome = JobOutcome::done;
  std::string message;
  // Reports full progress and finishes with the configured outcome and message. It then records
  // the format it was asked for, which the tests compare with the format chosen.
  void run(const std::string&, int format, JobControl* c) override {
    c->set_progress(100);
    c->finish(outcome, 0, message);
    log_run = format;
  }
  // Stays 0 when run is never called; the disk test relies on this to see that an aborted save
  // started no job. It is read with load() after the job.
  std::atomic<int> log_run{0};
};

// Polls the job until the Multiplexer is no longer busy, so the end of the job is handled on the
// test thread. If save never started a job, busy() is false and this returns at once.
void run_mux_job(Multiplexer& m) {
  while (m.busy()) {
    m.job().poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Resets the global editor settings and sets muxer_type before the Multiplexer is built, because
// the tests expect the starting format to follow that setting.
struct Rig {
  FakePlatform fake;
  std::vector<std::string> log;
  // Borrowed from the unique_ptr handed to the Multiplexer; it is valid only while mux lives.
  RecordingEngine* engine = nullptr;
  std::unique_ptr<Multiplexer> mux;
  explicit Rig(int format = 1) {
    editor_settings() = EditorSettings();
    editor_settings().muxer_type = format;
    auto e = std::make_unique<RecordingEngine>(&log);
    engine = e.get();
    mux = std::make_unique<Multiplexer>(std::move(e));
  }
  // Puts the global settings back so that a format or minimize choice does not carry into the next
  // test.
  ~Rig() { editor_settings() = EditorSettings(); }
};

TEST(Multiplexer, OptionsGoToTheEngineAtEveryStartInTheirOrder) {
  TSUPPORT_NEED_FIXTURES("pm_m2.m2v", "pm_a48.mp2");
  struct Case {
    const char* name;
    int format;
    bool svcd;
    int vbr_videos;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"transport, VBR video", 4, false, 1, {"minimize 0", "vbr 1", "pmt 64", "video 32", "audio 33", "svcd 0"}},
      {"SVCD", 3, true, 0, {"minimize 0", "svcd 1"}},
      {"plain program, minimized", 3, false, 0, {"minimize 1", "svcd 0"}},
      {"MPEG-1", 1, false, 0, {"minimize 1", "svcd 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(c.format);
    // Set before save, because the options, "vbr 1" among them, are sent to the engine when a job
    // starts.
    r.engine->vbr_videos = c.vbr_videos;
    r.mux->set_minimize(true);
    ASSERT_TRUE(r.mux->add_video(fixture("pm_m2.m2v")));
    ASSERT_TRUE(r.mux->add_audio(fixture("pm_a48.mp2")));
    // Minimize was asked for before the format was set. The next check shows it stays on only for
    // MPEG-1 (format 1) or a program stream (format 3) that is not SVCD.
    r.mux->set_format(c.format, c.svcd);
    EXPECT_EQ(r.mux->minimize_enabled(), c.format == 1 || (c.format == 3 && !c.svcd));
    ASSERT_TRUE(r.mux->set_output(test_dir() + "/out.mpg"));
    // Drops the lines logged while adding inputs, so only the calls made at save are compared.
    r.log.clear();
    ASSERT_TRUE(r.mux->save());
    run_mux_job(*r.mux);
    EXPECT_EQ(r.engine->log_run.load(), c.format);
    // After success the inputs go: the video, then each audio.
    std::vector<std::string> want = c.calls;
    want.push_back("remove pm_m2.m2v");
    want.push_back("remove pm_a48.mp2");
    EXPECT_EQ(r.log, want);
    // After a successful run both the video and the output name are cleared.
    EXPECT_TRUE(r.mux->video().empty());
    EXPECT_TRUE(r.mux->output().empty());
  }
}

TEST(Multiplexer, EstimatesMoveAndDisableFormats) {
  TSUPPORT_NEED_FIXTURES("pm_m2.m2v");
  {
    Rig r(2);
    // An estimate of 1.0 is not above the threshold, so the radio goes off, but the chosen format
    // is not moved.
    r.engine->sizes[2] = 1.0;  // exactly 1.0: stays chosen, radio off
    ASSERT_TRUE(r.mux->add_video(fixture("pm_m2.m2v")));
    EXPECT_EQ(r.mux->format(), 2);
    EXPECT_FALSE(r.mux->format_enabled(2));
  }
  {
    Rig r(2);
    r.engine->sizes[2] = 0.5;
    // With 2 at 0.5 and 1 at 0.0, neither is offered, and the choice moves on to 3.
    r.engine->sizes[1] = 0.0;
    ASSERT_TRUE(r.mux->add_video(fixture("pm_m2.m2v")));
    EXPECT_EQ(r.mux->format(), 3);  // MPEG-1 not offered either
    EXPECT_FALSE(r.mux->format_enabled(1));
  }
  {
    Rig r(1);
    // SVCD is refused while plain format 3 stays offered, so the enabled check takes the SVCD flag
    // into account.
    r.engine->svcd = 0;
    ASSERT_TRUE(r.mux->add_video(fixture("pm_m2.m2v")));
    EXPECT_FALSE(r.mux->format_enabled(3, true));
    EXPECT_TRUE(r.mux->format_enabled(3));
    // The default output beside the video.
    EXPECT_EQ(r.mux->output(), mux_default_output(fixture("pm_m2.m2v")));
  }
}

TEST(Multiplexer, ProbesAndRefusals) {
  TSUPPORT_NEED_FIXTURES("pm_m2.m2v", "pm_a48.mp2");
  Rig r;
  const std::string junk = test_dir() + "/junk.bin";
  // 4000 bytes of 0x11 contain no MPEG start codes and are refused as not MPEG. Each probe refusal
  // prompts with the path, a newline, the message and two more newlines.
  write_file(junk, std::vector<uint8_t>(4000, 0x11));
  EXPECT_FALSE(r.mux->add_video(junk));
  EXPECT_EQ(r.fake.prompter.last_text(), junk + "\n" + kNotMpeg + "\n\n");
  EXPECT_FALSE(r.mux->add_video(fixture("pm_a48.mp2")));
  EXPECT_EQ(r.fake.prompter.last_text(), fixture("pm_a48.mp2") + "\n" + kNotVideoEs + "\n\n");
  EXPECT_FALSE(r.mux->add_audio(fixture("pm_m2.m2v")));
  EXPECT_EQ(r.fake.prompter.last_text(), fixture("pm_m2.m2v") + "\n" + kNotAudioEs + "\n\n");
  ASSERT_TRUE(r.mux->add_audio(fixture("pm_a48.mp2")));
  EXPECT_FALSE(r.mux->add_audio(fixture("pm_a48.mp2")));
  EXPECT_EQ(r.fake.prompter.last_text(), "File: " + fixture("pm_a48.mp2") + "\nhas already been selected");
  EXPECT_EQ(r.mux->audios().size(), 1u);
  // With neither an output nor a video, the missing output is reported first. The missing video is
  // reported only once an output is set.
  EXPECT_FALSE(r.mux->save());
  EXPECT_EQ(r.fake.prompter.last_text(), kNoOutputFile);
  ASSERT_TRUE(r.mux->set_output(test_dir() + "/o.mpg"));
  EXPECT_FALSE(r.mux->save());
  EXPECT_EQ(r.fake.prompter.last_text(), kNoInputVideo);
  // A video named like its default output gets none.
  const std::string mpg = test_dir() + "/v.mpg";
  std::filesystem::copy_file(fixture("pm_m2.m2v"), mpg);
  Rig r2;
  ASSERT_TRUE(r2.mux->add_video(mpg));
  EXPECT_TRUE(r2.mux->output().empty());
  // The A/V offset goes over negated.
  ASSERT_TRUE(r2.mux->add_audio(fixture("pm_a48.mp2")));
  // An offset of 100 reaches the engine as -100.
  r2.mux->set_audio_offset(100);
  EXPECT_EQ(r2.log.back(), "offset -100");
}

TEST(Multiplexer, InputsAreProbedOffTheWindowThread) {
  TSUPPORT_NEED_FIXTURES("pm_m2.m2v", "pm_a48.mp2");
  BackgroundReads background;
  Rig r;
  // Waits through the fake post queue until reading() turns false, so the probe's result has been
  // delivered on the test thread.
  const auto settle = [&r] { settle_reads(r.fake.post, [&r] { return r.mux->reading(); }); };
  std::vector<bool> told;
  const auto tell = [&told](bool ok) { told.push_back(ok); };
  const std::string video = fixture("pm_m2.m2v");
  ASSERT_TRUE(r.mux->add_video(video, tell));
  // The add returns at once and the probe is still pending; the video is set only when its result
  // comes back.
  EXPECT_TRUE(r.mux->reading());
  EXPECT_TRUE(r.mux->video().empty());
  // A second add is refused while a probe is running, and save stays disabled.
  EXPECT_FALSE(r.mux->add_audio(fixture("pm_a48.mp2"), tell));  // one probe at a time
  EXPECT_FALSE(r.mux->save_enabled());
  settle();
  EXPECT_EQ(told, std::vector<bool>{true});
  EXPECT_EQ(r.mux->video(), video);
  // The estimate follows the engine's 5e6 sizes once the probed video is in place.
  EXPECT_GT(r.mux->estimate(), 1.0);

  // A bad file is told once, when its probe is back; the video stays.
  const std::string missing = test_dir() + "/gone.mp2";
  ASSERT_TRUE(r.mux->add_audio(missing, tell));
  // No prompt appears at the add; the refusal is shown only when the probe's result arrives.
  EXPECT_TRUE(r.fake.prompter.shown.empty());
  settle();
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
  EXPECT_EQ(r.fake.prompter.texts(), std::vector<std::string>{missing + "\n" + kNotMpeg + "\n\n"});
  EXPECT_EQ(r.mux->video(), video);

  // Reset drops a probe under way, and so does the window going.
  ASSERT_TRUE(r.mux->add_audio(fixture("pm_a48.mp2"), tell));
  // The dropped probe never calls tell: told stays at two entries to the end of the test.
  r.mux->reset();
  EXPECT_FALSE(r.mux->reading());
  ASSERT_TRUE(r.mux->add_audio(fixture("pm_a48.mp2"), tell));
  // Destroying the Multiplexer with a probe pending. Retired background work is joined and the
  // post queue is drained ten times, so any late callback would have landed before the counts are
  // checked.
  r.mux.reset();
  BackgroundQueue::join_retired();
  for (int i = 0; i < 10; ++i) r.fake.post.drain();
  EXPECT_EQ(told.size(), 2u);
  EXPECT_EQ(r.fake.prompter.shown.size(), 1u);
}

TEST(Multiplexer, RealEngineWritesAProgramStreamFfprobeReads) {
  TSUPPORT_NEED_FIXTURES("pm_m2.m2v", "pm_a48.mp2");
  if (!have_program("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  FakePlatform fake;
  editor_settings() = EditorSettings();
  // Format 3 (program stream). Without a Rig the settings are reset by hand, here and at the end.
  editor_settings().muxer_type = 3;
  Multiplexer m;
  ASSERT_TRUE(m.add_video(fixture("pm_m2.m2v")));
  ASSERT_TRUE(m.add_audio(fixture("pm_a48.mp2")));
  const std::string out = test_dir() + "/real.mpg";
  ASSERT_TRUE(m.set_output(out));
  ASSERT_TRUE(m.save());
  run_mux_job(m);
  EXPECT_EQ(m.last_outcome(), JobOutcome::done);
  std::string probed;
  run("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + sh_quote(out), &probed);
  EXPECT_NE(probed.find("mpeg2video"), std::string::npos) << probed;
  EXPECT_NE(probed.find("mp2"), std::string::npos) << probed;
  EXPECT_NE(probed.find("dvd_nav_packet"), std::string::npos) << probed;  // DVD video: a DVD title
  // No tool job is left alive after the run.
  EXPECT_EQ(ToolJob::live_count(), 0);
  editor_settings() = EditorSettings();
}

TEST(Multiplexer, MinimizeCautionShownForProgramStreamsUntilTurnedOff) {
  Rig r(3);
  // Turning minimize off never brings up the caution.
  EXPECT_FALSE(r.mux->set_minimize(false));
  // For a program stream, turning minimize on returns true (the caution is to be shown) and stores
  // select_min_size = 1.
  EXPECT_TRUE(r.mux->set_minimize(true));
  EXPECT_EQ(editor_settings().select_min_size, 1);
  CCompatCautionDlg caution;
  // Closed with "don't show again" unchecked, so the next call returns true again.
  r.mux->caution_closed(caution);
  EXPECT_TRUE(r.mux->set_minimize(true));  // box left unchecked: shown again
  caution.dont_show_again = 1;
  // With the box checked, show_min_size_info becomes 0 and later calls return false.
  r.mux->caution_closed(caution);
  EXPECT_EQ(editor_settings().show_min_size_info, 0);
  EXPECT_FALSE(r.mux->set_minimize(true));
  Rig mpeg1(1);
  EXPECT_FALSE(mpeg1.mux->set_minimize(true));  // no caution for MPEG-1
}

TEST(Multiplexer, AvSyncOffsetReachesTheEngineNegatedAndTheRangeIsKept) {
  Rig r;
  editor_settings().av_sync_range = 3000;
  AVSyncSetting s = r.mux->av_sync();
  EXPECT_EQ(s.range_ms, 3000);
  EXPECT_EQ(s.offset_ms, 0);
  // The dialog's own rules on the record, then Done.
  CAVSyncDlg dialog(&s);
  // The dialog takes seconds: a range of "5" is stored as 5000 ms, and an offset of "-0.250" as
  // -250 ms.
  dialog.set_range_text("5");
  dialog.set_offset_text("-0.250");
  ASSERT_TRUE(dialog.done());
  r.log.clear();
  // The engine receives +250, while the Multiplexer keeps -250, and the range is written back to
  // the settings.
  r.mux->take_av_sync(s);
  EXPECT_EQ(r.log, (std::vector<std::string>{"offset 250"}));
  EXPECT_EQ(r.mux->audio_offset(), -250);
  EXPECT_EQ(editor_settings().av_sync_range, 5000);
  EXPECT_EQ(r.mux->av_sync().offset_ms, -250);
}

TEST(Multiplexer, OutputDiskShortOfSpaceStopsTheSaveUnlessIgnored) {
  TSUPPORT_NEED_FIXTURES("pm_m2.m2v");
  const std::string dir = test_dir();
  for (const PromptAnswer answer : {PromptAnswer::Abort, PromptAnswer::Ignore}) {
    Rig r(1);
    // One volume with 1e6 bytes free against the format-1 estimate of 5e6.
    r.fake.disk.volume_list = {{dir, 1e6}};
    r.fake.disk.free[dir] = 1e6;  // below the 5 MB estimate
    ASSERT_TRUE(r.mux->add_video(fixture("pm_m2.m2v")));
    ASSERT_TRUE(r.mux->set_output(dir + "/out.mpg"));
    ASSERT_EQ(r.mux->disks().size(), 1u);
    // Told when the name is chosen; it counts only at Save.
    EXPECT_NE(r.fake.prompter.last_text().find("may not have enough space"), std::string::npos);
    r.fake.prompter.shown.clear();
    r.fake.prompter.answers = {answer};
    // Abort makes save return false; Ignore lets it go on. Either way exactly one
    // Abort/Retry/Ignore prompt is shown.
    EXPECT_EQ(r.mux->save(), answer == PromptAnswer::Ignore);
    ASSERT_EQ(r.fake.prompter.shown.size(), 1u);
    EXPECT_EQ(r.fake.prompter.shown[0].buttons, PromptButtons::AbortRetryIgnore);
    run_mux_job(*r.mux);
    // The engine runs format 1 only when Ignore was answered; after Abort run is never called and
    // log_run stays 0.
    EXPECT_EQ(r.engine->log_run.load(), answer == PromptAnswer::Ignore ? 1 : 0);
  }
}

TEST(Multiplexer, OneAudioRemovedOfSeveralAndTheNewAudioSelected) {
  TSUPPORT_NEED_FIXTURES("pm_m2.m2v", "pm_a48.mp2");
  Rig r;
  ASSERT_TRUE(r.mux->add_video(fixture("pm_m2.m2v")));
  std::vector<std::string> audio;
  for (const char* name : {"a.mp2", "b.mp2", "c.mp2"}) {
    audio.push_back(test_dir() + "/" + name);
    std::filesystem::copy_file(fixture("pm_a48.mp2"), audio.back());
    // Each added audio becomes the selected entry: indices 0, 1 and 2 in turn.
    ASSERT_TRUE(r.mux->add_audio(audio.back()));
    // The drop-down shows the audio just added.
    EXPECT_EQ(r.mux->selected_audio(), int(audio.size()) - 1) << name;
  }
  r.mux->select_audio(1);
  r.log.clear();
  // Removing b.mp2 (index 1) logs only that removal, leaves a and c, and moves the selection to 0.
  ASSERT_TRUE(r.mux->remove_audio(r.mux->selected_audio()));
  EXPECT_EQ(r.log, (std::vector<std::string>{"remove b.mp2"}));
  EXPECT_EQ(r.mux->audios(), (std::vector<std::string>{audio[0], audio[2]}));
  EXPECT_EQ(r.mux->selected_audio(), 0);
  EXPECT_EQ(r.mux->video(), fixture("pm_m2.m2v"));
  // Out of range: entry 0.
  ASSERT_TRUE(r.mux->remove_audio(7));
  EXPECT_EQ(r.mux->audios(), (std::vector<std::string>{audio[2]}));
  r.mux->select_audio(3);  // no such entry: the selection stays
  EXPECT_EQ(r.mux->selected_audio(), 0);
}

TEST(Multiplexer, AvOffsetShownAfterResetJobOrRemovalIsTheOneTheNextRunUses) {
  TSUPPORT_NEED_FIXTURES("pm_m2.m2v", "pm_a48.mp2");
  const std::string second = test_dir() + "/second.mp2";
  std::filesystem::copy_file(fixture("pm_a48.mp2"), second);
  enum class Then { reset, job, remove_its_audio, remove_other_audio };
  for (const Then then : {Then::reset, Then::job, Then::remove_its_audio, Then::remove_other_audio}) {
    SCOPED_TRACE(int(then));
    Rig r;
    ASSERT_TRUE(r.mux->add_video(fixture("pm_m2.m2v")));
    ASSERT_TRUE(r.mux->add_audio(fixture("pm_a48.mp2")));
    // Added before the second audio, so the offset belongs to pm_a48.mp2, which stays at index 0.
    r.mux->set_audio_offset(100);  // on the audio listed last
    ASSERT_TRUE(r.mux->add_audio(second));
    bool kept = false;
    switch (then) {
      case Then::reset:
        r.mux->reset();
        break;
      case Then::job:
        ASSERT_TRUE(r.mux->set_output(test_dir() + "/out.mpg"));
        ASSERT_TRUE(r.mux->save());
        run_mux_job(*r.mux);
        break;
      case Then::remove_its_audio:
        ASSERT_TRUE(r.mux->remove_audio(0));
        break;
      case Then::remove_other_audio:
        ASSERT_TRUE(r.mux->remove_audio(1));
        kept = true;
        break;
    }
    // Only removing the other audio keeps 100. A reset, a finished job or removing the audio that
    // carries the offset all bring it back to 0.
    EXPECT_EQ(r.mux->audio_offset(), kept ? 100 : 0);
    EXPECT_EQ(r.mux->av_sync().offset_ms, kept ? 100 : 0);
  }
  // An offset chosen before any audio reaches the first audio added.
  Rig r;
  // With no audio yet, the offset is held. The first audio added sends -40 to the engine and keeps
  // 40 as the shown offset.
  r.mux->set_audio_offset(40);
  r.log.clear();
  ASSERT_TRUE(r.mux->add_audio(fixture("pm_a48.mp2")));
  EXPECT_EQ(r.log, (std::vector<std::string>{"offset -40"}));
  EXPECT_EQ(r.mux->audio_offset(), 40);
}

TEST(Multiplexer, JobEndIsToldCompletedOrFailedWithTheEnginesMessage) {
  TSUPPORT_NEED_FIXTURES("pm_m2.m2v", "pm_a48.mp2");
  struct Case {
    JobOutcome outcome;
    const char* message;
    PromptIcon icon;
    const char* text;
  };
  const Case cases[] = {
      {JobOutcome::done, "", PromptIcon::Information, ": multiplexing has completed"},
      {JobOutcome::done, "audio frame 7 left out", PromptIcon::Exclamation,
       ": multiplexing has completed\naudio frame 7 left out"},
      {JobOutcome::failed, "disk full", PromptIcon::Stop, ": multiplexing has failed\ndisk full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Rig r;
    // Set before save; the engine's run passes these to the job's finish.
    r.engine->outcome = c.outcome;
    r.engine->message = c.message;
    ASSERT_TRUE(r.mux->add_video(fixture("pm_m2.m2v")));
    const std::string out = test_dir() + "/told.mpg";
    ASSERT_TRUE(r.mux->set_output(out));
    r.fake.prompter.shown.clear();
    ASSERT_TRUE(r.mux->save());
    run_mux_job(*r.mux);
    ASSERT_EQ(r.fake.prompter.shown.size(), 1u);
    // Information for done with no message, Exclamation for done with a message, Stop for failed.
    // The text is the output in angle brackets, the verdict, then a newline and the message when
    // there is one.
    EXPECT_EQ(r.fake.prompter.shown[0].icon, c.icon);
    EXPECT_EQ(r.fake.prompter.last_text(), "<" + out + ">" + c.text);
  }
}

}  // namespace
