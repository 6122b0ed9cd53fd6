// The window thread's 10 ms heartbeat while slow reading goes on: a movie
// opening from a slowed file, a Video Clipboard clip opening from one, the
// Insert dialog taking a slowed file, the Batch Save Manager reading five
// slowed projects in turn and opening one for its Encoders button, and the
// audio player playing a track whose decoding is slow while the equalizer
// moves. Done on the window thread, each of these would stop the heartbeat
// for the whole reading (400 ms, or 100 ms a tick); the worst gap seen is
// printed. bench/window_heartbeat.sh gives the figures of a
// 4 GB file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/shell/editor_app.h"
#include "app/shell/editor_settings.h"
#include "counting_host.h"
#include "fake_editor.h"
#include "support.h"
#include "tests/app/audio/fake_track.h"
#include "tests/ui/heartbeat.h"
#include "tests/ui/audio/engine_window.h"
#include "tests/ui/audio/engine_window.h"
#include "ui/audio/audio_editor_dlg.h"
#include "ui/audio/audio_save_dlg.h"
#include "ui/audio/insert_dialog.h"
#include "ui/tools/batch_save_dialog.h"

namespace {

using namespace std::chrono_literals;

TEST_F(HeartbeatTest, MovieOpeningFromASlowedFile) {
  EditorFactory inner = fake_editor_factory();
  CEditorApp app([inner](const std::string& path, int size) {
    slowed_read();
    return inner(path, size);
  });
  CountingWindowHost host;
  app.set_window_host(&host);
  app.set_input_probe(fake_input_probe());
  app.open_in_background();
  const std::string movie = tsupport::test_dir() + "/big.mpg";
  ASSERT_TRUE(write_fake_movie(movie, 100));
  Heartbeat beat;
  QTest::qWait(30);
  beat.restart();
  ASSERT_EQ(app.open_input_file(movie, 0, 0, 0), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return host.windows == 1; }, read_wait_ms()));
  QTest::qWait(30);  // a beat after the open, had it stopped the thread
  EXPECT_LT(beat.worst("movie open"), 200);
}

TEST_F(HeartbeatTest, ClipboardClipOpeningFromASlowedFile) {
  CEditorApp app(fake_editor_factory());
  const EditorClipFactory inner = fake_clip_factory();
  app.set_clip_factory([inner](const EClip& clip, int size) {
    slowed_read();
    return inner(clip, size);
  });
  CountingWindowHost host;
  app.set_window_host(&host);
  app.open_in_background();
  const std::string movie = tsupport::test_dir() + "/clip.mpg";
  ASSERT_TRUE(write_fake_movie(movie, 100));
  EClip clip;
  clip.clips.assign(1, Clip{});
  clip.clips[0].set_file_name(movie.c_str());
  Heartbeat beat;
  QTest::qWait(30);
  beat.restart();
  app.open_clipboard_clip(clip, [] {});
  ASSERT_TRUE(QTest::qWaitFor([&] { return host.windows == 1; }, read_wait_ms()));
  QTest::qWait(30);
  EXPECT_LT(beat.worst("clipboard clip"), 200);
}

TEST_F(HeartbeatTest, InsertDialogTakingASlowedFile) {
  BackgroundQueue::set_background_default(true);
  InsertParams record;
  record.track_length = 60;
  auto* dlg = new CAudioInsertDlg(&record, nullptr, InsertMode::audio);
  dlg->set_input_loader([](const std::string&, double* seconds, bool* still) {
    slowed_read();
    *seconds = 30;
    *still = false;
    return true;
  });
  dlg->Create();
  const std::string big = tsupport::test_dir() + "/big.mp2";
  std::ofstream(big) << "x";
  Heartbeat beat;
  QTest::qWait(30);
  beat.restart();
  auto* file = dlg->findChild<QLineEdit*>("c1370");
  file->setFocus();
  QTest::keyClicks(file, QString::fromStdString(big));
  ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->working().file_name == big; }, read_wait_ms()));
  QTest::qWait(30);
  const qint64 worst = beat.worst("insert dialog");
  delete dlg;
  BackgroundQueue::set_background_default(false);
  EXPECT_LT(worst, 200);
}

// A batch's projects share the slowed size, each at least 8 MiB (400 ms).
int project_mib() { return std::max(8, slowed_mib() / 5); }

BatchProjectLoader slowed_projects() {
  return [](const std::string& p, EditorRecordData* r) {
    slowed_read(project_mib());
    r->second_file_name = p + ".mpg";
    r->project.clips.assign(1, Clip{});
    return true;
  };
}

TEST_F(HeartbeatTest, BatchOfFiveSlowedProjectsStarting) {
  BackgroundQueue::set_background_default(true);
  std::atomic<int> saved{0};
  auto* dlg = new BatchSaveDialog([] {}, nullptr, slowed_projects(),
                                  [&saved](const EditorRecordData&, std::string*) -> ToolJob::Work {
                                    return [&saved](JobControl& c) {
                                      ++saved;
                                      c.set_progress(100);
                                      c.finish(JobOutcome::done);
                                    };
                                  });
  const std::string dir = tsupport::test_dir();
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(dlg->model().add_row(dir + "/p" + std::to_string(i) + ".rec", dir + "/o" + std::to_string(i), 1, false));
  dlg->show();
  Heartbeat beat;
  QTest::qWait(30);
  beat.restart();
  dlg->findChild<QPushButton*>("save_all")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->model().job_mode(); }, 5 * (project_mib() * 60 + 5000)));
  QTest::qWait(30);
  const qint64 worst = beat.worst("batch of 5 projects");
  EXPECT_EQ(saved.load(), 5);
  delete dlg;
  BackgroundQueue::set_background_default(false);
  EXPECT_LT(worst, 200);
}

TEST_F(HeartbeatTest, BatchEncodersOpeningASlowedProject) {
  BackgroundQueue::set_background_default(true);
  auto* dlg = new BatchSaveDialog([] {}, nullptr, slowed_projects(), nullptr);
  dlg->model().open_editor = [](const EditorRecordData&) -> std::unique_ptr<IEditor> {
    slowed_read();
    return std::make_unique<FakeEditor>();
  };
  bool shown = false;
  dlg->model().run_encoders = [&shown](EditorRecordData&, IEditor* editor) {
    shown = editor != nullptr;
    return false;
  };
  dlg->model().input_text = tsupport::test_dir() + "/p.rec";
  dlg->model().update_buttons();
  dlg->show();
  Heartbeat beat;
  QTest::qWait(30);
  beat.restart();
  dlg->findChild<QPushButton*>("encoders")->click();
  EXPECT_EQ(dlg->cursor().shape(), Qt::BusyCursor);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown; }, project_mib() * 60 + read_wait_ms()));
  QTest::qWait(30);
  const qint64 worst = beat.worst("batch encoders");
  EXPECT_NE(dlg->cursor().shape(), Qt::BusyCursor);
  delete dlg;
  BackgroundQueue::set_background_default(false);
  EXPECT_LT(worst, 200);
}

// Decoding at 20 ms a block: a tick's five blocks would take 100 ms.
class SlowTrack : public FakeTrack {
 public:
  using FakeTrack::FakeTrack;
  const int16_t* get_pcm(int* count) override {
    std::this_thread::sleep_for(20ms);
    return FakeTrack::get_pcm(count);
  }
};

TEST_F(HeartbeatTest, AudioPlayerPlayingWhileTheEqualizerMoves) {
  audio_volume = 40;
  audio_channel_left = audio_channel_right = 1;
  FakeFiles files;
  FakeTrackSpec spec;
  spec.length = 3900;
  files.files["/m/long.mp2"] = spec;
  AudioPlayer::Deps deps = files.deps(&fake.clock);
  deps.open_track = [spec](const std::string&) -> std::unique_ptr<AudioTrackPort> {
    return std::make_unique<SlowTrack>(spec);
  };
  deps.feed_thread = true;
  AudioPlayer player(std::move(deps));
  int added = 0;
  ASSERT_EQ(player.AddFileToPlayList("/m/long.mp2", &added), 0);
  ASSERT_EQ(player.OpenPlayTrack(0, true, true), 1);
  auto* sink = dynamic_cast<ClockedAudioSink*>(player.sink());
  ASSERT_NE(sink, nullptr);
  const int tenth = sink->rate() * sink->channels() * 2 / 10;

  // The window's timers: the device plays and the player ticks every
  // 100 ms; the equalizer moves every 10 ms.
  QTimer ticks, equalizer;
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    {
      auto hold = player.hold_feed();
      sink->advance(tenth);
    }
    player.PlayTick();
  });
  EqualizerSelection eq;
  int moves = 0;
  QObject::connect(&equalizer, &QTimer::timeout, [&] {
    eq.gains[size_t(moves % 64)] = moves % 25;
    player.HandleEqualizerEvent(eq, 1);
    ++moves;
  });
  Heartbeat beat;
  QTest::qWait(30);
  beat.restart();
  ticks.start(AudioPlayer::kInterval);
  equalizer.start(10);
  QTest::qWait(700);
  ticks.stop();
  equalizer.stop();
  EXPECT_TRUE(player.playing());
  EXPECT_GT(player.track()->get_time(), 0.2);
  EXPECT_LT(beat.worst("audio player"), 80);
  player.Shutdown();
}

// The audio window taking a track whose probe and open read a slowed
// file: the add returns at once and the track lands later.
TEST_F(HeartbeatTest, AudioPlayerAddingSlowedTracks) {
  BackgroundQueue::set_background_default(true);
  FakeFiles files;
  files.files["/m/a.mp2"] = FakeTrackSpec{};
  AudioPlayer::Deps deps = files.deps(&fake.clock);
  deps.list_streams = [inner = deps.list_streams](const std::string& p, double* d, int* ids, int* pids, int max) {
    slowed_read();
    return inner(p, d, ids, pids, max);
  };
  deps.open_track = [inner = deps.open_track](const std::string& p) {
    slowed_read();
    return inner(p);
  };
  auto* w = new CAudioEditorDlg(std::move(deps));
  w->setAttribute(Qt::WA_DeleteOnClose, false);
  w->show();
  Heartbeat beat;
  QTest::qWait(30);
  beat.restart();
  w->player().AddTracks({"/m/a.mp2"});
  EXPECT_EQ(w->cursor().shape(), Qt::BusyCursor);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w->player().busy(); }, 2 * read_wait_ms()));
  QTest::qWait(30);
  const qint64 worst = beat.worst("audio player adding a track");
  EXPECT_EQ(w->player().entries().size(), 1u);
  EXPECT_TRUE(w->player().playing());
  delete w;
  BackgroundQueue::set_background_default(false);
  EXPECT_LT(worst, 200);
}

// The audio window opening on the play list it kept, its track read from
// a slowed file: the window is there at once, busy, and the track, its
// place and the editor layout come back when the read lands.
TEST_F(HeartbeatTest, AudioWindowRestoringASlowedTrack) {
  FakeFiles files;
  keep_track_in_editor_layout(files, fake.clock, fake.paths.temp);
  BackgroundQueue::set_background_default(true);
  AudioPlayer::Deps deps = files.deps(&fake.clock);
  deps.open_track = [inner = deps.open_track](const std::string& p) {
    slowed_read();
    return inner(p);
  };
  Heartbeat beat;
  QTest::qWait(30);
  beat.restart();
  auto* w = new CAudioEditorDlg(std::move(deps));
  w->setAttribute(Qt::WA_DeleteOnClose, false);
  w->show();
  EXPECT_EQ(w->cursor().shape(), Qt::BusyCursor);
  EXPECT_NE(w->windowTitle(), QStringLiteral(" Quarvel MPEG Audio Editor "));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w->player().busy(); }, 2 * read_wait_ms()));
  QTest::qWait(30);
  const qint64 worst = beat.worst("audio window restoring its track");
  EXPECT_TRUE(w->player().has_track());
  EXPECT_EQ(w->player().slider(), 300);
  EXPECT_FALSE(w->player().playing());
  EXPECT_EQ(w->windowTitle(), QStringLiteral(" Quarvel MPEG Audio Editor "));
  EXPECT_NE(w->cursor().shape(), Qt::BusyCursor);
  delete w;
  BackgroundQueue::set_background_default(false);
  EXPECT_LT(worst, 200);
}

// The audio editor's insert reading its file from a slowed file: Test and
// Apply return at once, the window busy, and each insert lands when its
// read does; the window thread keeps beating throughout.
TEST_F(HeartbeatTest, AudioEditorInsertReadingASlowedFile) {
  if (!tsupport::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is missing";
  const std::string src = tsupport::test_dir() + "/hb_track.mp2";
  const std::string piece = tsupport::test_dir() + "/hb_piece.mp2";
  for (const auto& [file, seconds] : {std::pair<std::string, int>{src, 10}, {piece, 5}})
    ASSERT_EQ(tsupport::run("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=f=500:r=44100:d=" +
                            std::to_string(seconds) + " -ac 2 -c:a mp2 -b:a 224k " + tsupport::sh_quote(file)),
              0);
  BackgroundQueue::set_background_default(true);
  auto* w = engine_audio_window(&fake.clock);
  w->setAttribute(Qt::WA_DeleteOnClose, false);
  w->insert_session().set_source_opener([](const std::string& file) {
    slowed_read();
    return open_audio_insert_source(file);
  });
  w->OpenTrack(src);
  AudioPlayer& p = w->player();
  ASSERT_TRUE(QTest::qWaitFor([&] { return p.has_track() && !p.busy(); }, read_wait_ms()));
  ASSERT_NO_FATAL_FAILURE(show_editor_at(*w, 300));
  const double before = p.length();
  w->button(1192)->click();
  CAudioInsertDlg* d = w->insert_dialog();
  ASSERT_NE(d, nullptr);
  auto* file = d->findChild<QLineEdit*>("c1370");
  file->setText(QString::fromStdString(piece));
  emit file->textEdited(file->text());
  ASSERT_TRUE(QTest::qWaitFor([&] { return d->working().length > 4.9; }, read_wait_ms()));

  Heartbeat beat;
  QTest::qWait(30);
  beat.restart();
  d->findChild<QPushButton*>("c1378")->click();  // Test
  EXPECT_TRUE(w->insert_session().busy());
  EXPECT_EQ(w->cursor().shape(), Qt::BusyCursor);
  EXPECT_NEAR(p.length(), before, 1e-9);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w->insert_session().busy(); }, read_wait_ms()));
  QTest::qWait(30);
  const qint64 test_worst = beat.worst("audio editor insert: Test");
  EXPECT_NEAR(p.length(), before + 5.0, 0.06);
  EXPECT_TRUE(w->insert_preview());
  EXPECT_NE(w->cursor().shape(), Qt::BusyCursor);

  // Apply on changed settings: the dialog reads its file, then the insert
  // reads it again; the try is replaced and kept.
  auto* offset = d->findChild<QLineEdit*>("c1377");
  offset->setText(QStringLiteral("1"));
  emit offset->textEdited(offset->text());
  ASSERT_TRUE(QTest::qWaitForWindowActive(d));
  beat.restart();
  auto* apply = d->findChild<QPushButton*>("c1364");
  apply->setFocus();
  QTest::mouseClick(apply, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->insert_session().busy(); }, read_wait_ms()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w->insert_session().busy(); }, read_wait_ms()));
  QTest::qWait(30);
  const qint64 apply_worst = beat.worst("audio editor insert: Apply");
  EXPECT_NEAR(p.length(), before + 4.0, 0.06);
  EXPECT_FALSE(w->insert_preview());
  EXPECT_EQ(w->edits().undo_history().count(), 1);
  EXPECT_TRUE(fake.prompter.shown.empty()) << fake.prompter.last_text();

  // The window closing while a read is under way drops it.
  file->setText(QString::fromStdString(piece));
  emit file->textEdited(file->text());
  ASSERT_TRUE(QTest::qWaitFor([&] { return d->working().length > 4.9; }, read_wait_ms()));
  d->findChild<QPushButton*>("c1378")->click();
  ASSERT_TRUE(w->insert_session().busy());
  w->close();
  delete w;
  BackgroundQueue::set_background_default(false);
  EXPECT_LT(test_worst, 200);
  EXPECT_LT(apply_worst, 200);
}

// The audio Save dialog reading its clip's format from a slowed file: it
// shows at once with Save disabled and takes the format when it lands.
TEST_F(HeartbeatTest, AudioSaveDialogReadingASlowedClip) {
  BackgroundQueue::set_background_default(true);
  AudioSaveSettings s;
  s.clips = std::make_unique<EClip>();
  s.clips->clips.assign(1, Clip{});
  s.clips->clips[0].set_file_name("/m/big.mp2");
  s.total = 60;
  Heartbeat beat;
  QTest::qWait(30);
  beat.restart();
  auto* dlg = new AudioSaveDialogWidget(&s, [](const Clip&, ClipAudioFormat* out) {
    slowed_read();
    *out = {48000, 1, 2, 192000};
    return true;
  });
  dlg->setAttribute(Qt::WA_DeleteOnClose, false);
  dlg->show();
  EXPECT_TRUE(dlg->model().reading());
  EXPECT_EQ(dlg->cursor().shape(), Qt::BusyCursor);
  EXPECT_FALSE(dlg->findChild<QPushButton*>("c1232")->isEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->model().reading(); }, read_wait_ms()));
  QTest::qWait(30);
  const qint64 worst = beat.worst("audio save dialog");
  EXPECT_EQ(s.sample_rate, 48000);
  EXPECT_EQ(s.channels, 1);
  EXPECT_NE(dlg->cursor().shape(), Qt::BusyCursor);
  EXPECT_TRUE(dlg->findChild<QPushButton*>("c1232")->isEnabled());
  delete dlg;
  BackgroundQueue::set_background_default(false);
  EXPECT_LT(worst, 200);
}

}  // namespace
