#include "app/audio/audio_player.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "tests/app/audio/fake_track.h"

namespace {

struct PlayerTest : ::testing::Test {
  FakePlatform fake;
  FakeFiles files;
  void SetUp() override {
    audio_volume = 40;
    audio_channel_left = 1;
    audio_channel_right = 1;
  }
  // Plays until another entry opens or playback stops; the index then
  // playing, -1 when stopped.
  int play_to_next(AudioPlayer& p) {
    const int from = p.current();
    for (int i = 0; i < 400 && p.playing(); ++i) {
      tick(p, fake.clock);
      if (p.current() != from) return p.current();
    }
    return p.playing() ? p.current() : -1;
  }
};

TEST_F(PlayerTest, StreamsOfAFileAreEntriesAddedOnce) {
  FakeTrackSpec three;
  three.ids = {0xC0, 0xC1, 0xC2};
  files.files["/m/three.mpg"] = three;
  FakeTrackSpec ts;  // two streams sharing id 0xC0 on two PIDs
  ts.ids = {0xC0, 0xC0};
  ts.pids = {0x44, 0x45};
  files.files["/m/two.ts"] = ts;
  FakeTrackSpec ac3;
  ac3.ids = {0xC0, 0x80};
  files.files["/m/mixed.vob"] = ac3;
  AudioPlayer p(files.deps(&fake.clock));
  int added = 0;
  EXPECT_EQ(p.AddFileToPlayList("/m/three.mpg", &added), 0);
  EXPECT_EQ(added, 1);
  EXPECT_EQ(p.AddFileToPlayList("/m/three.mpg", &added), 0);
  EXPECT_EQ(added, 0);
  p.AddFileToPlayList("/m/two.ts", &added);
  p.AddFileToPlayList("/m/mixed.vob", &added);
  std::vector<std::string> texts;
  for (const AudioTrackEntry& e : p.entries()) texts.push_back(track_list_text(e));
  EXPECT_EQ(texts, (std::vector<std::string>{"[0:10] (1) three.mpg", "[0:10] (2) three.mpg", "[0:10] (3) three.mpg",
                                             "[0:10] (1) two.ts", "[0:10] (2) two.ts", "[0:10] (1) mixed.vob",
                                             "[0:10] (2) mixed.vob"}));
  EXPECT_EQ(p.entries()[4].pid, 0x45);
  // Each entry opens its own stream.
  ASSERT_EQ(p.OpenPlayTrack(4, false, true), 1);
  EXPECT_EQ(static_cast<FakeTrack*>(p.track())->id_, 0xC0);
  EXPECT_EQ(static_cast<FakeTrack*>(p.track())->pid_, 0x45);
  EXPECT_EQ(p.display_text(), "(2) two.ts");
}

TEST_F(PlayerTest, ListTextsAndSameTrackRule) {
  AudioTrackEntry e;
  e.path = "/a/b/song.mp2";
  e.duration = 3725;
  EXPECT_EQ(track_list_text(e), "[1:02:05]  song.mp2");
  e.label = "Song";
  e.duration = 65;
  EXPECT_EQ(track_list_text(e), "[1:05]  Song");
  EXPECT_EQ(track_list_text(AudioTrackEntry{}), "");
  AudioTrackEntry a, b;
  a.path = b.path = "/x.mpg";
  a.stream_id = 0xC0;
  b.stream_id = 0;
  EXPECT_TRUE(same_track(a, b));
  b.stream_id = 0xC1;
  EXPECT_FALSE(same_track(a, b));
  b.path = "/X.mpg";
  b.stream_id = 0xC0;
  EXPECT_FALSE(same_track(a, b));
}

TEST_F(PlayerTest, FramesWrittenPerTickFollowTheRate) {
  struct Case {
    int rate, frames;
  };
  for (const Case c : {Case{44100, 5}, Case{48000, 5}, Case{32000, 4}}) {
    SCOPED_TRACE(c.rate);
    FakeTrackSpec s;
    s.rate = c.rate;
    s.length = 20;
    files.files["/t.mp2"] = s;
    AudioPlayer p(files.deps(&fake.clock));
    p.OpenTrack("/t.mp2");
    p.StopPlay();
    const int frame = 1152 * 4;
    auto* sink = static_cast<FakeAudioSink*>(p.sink());
    // A full ring takes nothing.
    EXPECT_EQ(p.FeedSound(), 0);
    // With room and more than 0.1 s queued: n + 1 frames.
    p.output()->play();
    sink->advance(c.rate * 4);
    EXPECT_EQ(p.FeedSound(), c.frames * frame);
    // Under 0.1 s queued: one more.
    p.Seek(0);
    p.output()->write(std::vector<uint8_t>(size_t(frame)).data(), frame);
    EXPECT_EQ(p.FeedSound(), (c.frames + 1) * frame);
    // Little room: the ring counts free space only above its 0.1 s
    // threshold, so this leaves room for two frames.
    p.Seek(0);
    const int room = p.output()->get_free_space();
    std::vector<uint8_t> fill(size_t(room - p.output()->threshold() - frame - 16));
    p.output()->write(fill.data(), int(fill.size()));
    EXPECT_EQ(p.FeedSound(), 2 * frame);
  }
}

TEST_F(PlayerTest, TrackEndFollowsTheLoopMode) {
  for (const char* f : {"/1.mp2", "/2.mp2", "/3.mp2"}) files.files[f] = FakeTrackSpec{44100, 2, 3.0};
  struct Case {
    LoopMode mode;
    int entries;
    std::vector<int> order;  // indexes after each track end, -1 stopped
  };
  const Case cases[] = {
      {LoopMode::None, 1, {-1}},        {LoopMode::One, 1, {0, 0}},       {LoopMode::All, 1, {0, 0}},
      {LoopMode::Random, 1, {0}},       {LoopMode::None, 3, {2, -1}},     {LoopMode::One, 3, {0, 0}},
      {LoopMode::All, 3, {2, 0, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode) * 10 + c.entries);
    AudioPlayer p(files.deps(&fake.clock));
    const std::vector<std::string> names{"/1.mp2", "/2.mp2", "/3.mp2"};
    for (int i = 0; i < c.entries; ++i) p.AddFileToPlayList(names[size_t(i)], nullptr);
    if (c.entries == 3) p.SetPlayFlag(1, 0);
    p.set_loop(c.mode);
    ASSERT_EQ(p.OpenPlayTrack(0, true, false), 1);
    std::vector<int> got;
    for (size_t k = 0; k < c.order.size(); ++k) {
      if (c.order[k] == 0 && c.entries == 1) {
        // The one entry starts again from 0: the slider goes back.
        for (int i = 0; i < 400 && p.slider() < 900; ++i) tick(p, fake.clock);
        for (int i = 0; i < 400 && p.slider() >= 900; ++i) tick(p, fake.clock);
        got.push_back(p.playing() ? p.current() : -1);
      } else if (c.mode == LoopMode::One) {
        for (int i = 0; i < 400 && p.slider() < 900; ++i) tick(p, fake.clock);
        for (int i = 0; i < 400 && p.slider() >= 900; ++i) tick(p, fake.clock);
        got.push_back(p.current());
      } else {
        got.push_back(play_to_next(p));
      }
    }
    EXPECT_EQ(got, c.order);
    if (c.mode == LoopMode::None && c.entries == 3) {
      // Play begins again at the first ticked entry.
      EXPECT_EQ(p.slider(), 1000);
      p.StartPlay();
      EXPECT_TRUE(p.playing());
      EXPECT_EQ(p.current(), 0);
      EXPECT_EQ(p.slider(), 0);
    }
  }
}

// A track with lyrics at 0, 2 and 3 s.
struct LyricsTrack {
  AudioPlayer player;
  explicit LyricsTrack(PlayerTest& t, double length = 10.0) : player(t.files.deps(&t.fake.clock)) {
    t.files.files["/song.mp2"] = FakeTrackSpec{44100, 2, length};
    const std::string lyrics = t.fake.paths.temp + "/song.lyr";
    std::ofstream(lyrics) << "SorvaneLyrics: 0 one\nSorvaneLyrics: 2 two\nSorvaneLyrics: 3 three\n";
    player.OpenTrack("/song.mp2");
    player.StopPlay();
    player.LoadLyricsText(lyrics);
  }
};

// Ticks while going holds (at most 400 ticks).
template <class Going>
void tick_while(AudioPlayer& p, FakeClock& clock, Going going) {
  for (int i = 0; i < 400 && going(); ++i) tick(p, clock);
}

TEST_F(PlayerTest, LyricsStickOnTheLastLineWhenTheTrackStartsAgain) {
  {
    SCOPED_TRACE("loop one");
    LyricsTrack t(*this);
    AudioPlayer& p = t.player;
    ASSERT_EQ(p.lyric_count(), 3);
    p.set_loop(LoopMode::One);
    p.StartPlay();
    tick_while(p, fake.clock, [&] { return p.slider() < 900; });
    EXPECT_EQ(p.lyric_line(), "three");
    tick_while(p, fake.clock, [&] { return p.slider() >= 900; });
    EXPECT_LT(p.slider(), 200);
    EXPECT_EQ(p.lyric_line(), "one");
  }
  {
    SCOPED_TRACE("play after the end");
    LyricsTrack t(*this);
    AudioPlayer& p = t.player;
    p.set_loop(LoopMode::None);
    p.StartPlay();
    tick_while(p, fake.clock, [&] { return p.playing(); });
    EXPECT_EQ(p.slider(), 1000);
    EXPECT_EQ(p.lyric_line(), "three");
    p.StartPlay();
    tick(p, fake.clock);
    EXPECT_EQ(p.lyric_line(), "one");
  }
  {
    SCOPED_TRACE("segment repeat");
    LyricsTrack t(*this);
    AudioPlayer& p = t.player;
    // 1.0 to 4.0 s: each repeat goes back before the second line.
    p.Seek(100);
    p.MarkButton();
    p.Seek(400);
    p.MarkButton();
    ASSERT_EQ(p.mark_state(), 2);
    p.Seek(100);
    p.StartPlay();
    tick_while(p, fake.clock, [&] { return p.slider() < 350; });
    EXPECT_EQ(p.lyric_line(), "three");
    tick_while(p, fake.clock, [&] { return p.slider() >= 350; });
    EXPECT_LT(p.slider(), 200);
    EXPECT_EQ(p.lyric_line(), "one");
  }
}

TEST_F(PlayerTest, StatusWithLyricsShowsTheTrackLength) {
  EXPECT_EQ(LyricsTrack(*this).player.index_text(), "1/1 [0:10]");
  EXPECT_EQ(LyricsTrack(*this, 3725.0).player.index_text(), "1/1 [1:02:05]");
  files.files["/plain.mp2"] = FakeTrackSpec{44100, 2, 65.0};
  AudioPlayer plain(files.deps(&fake.clock));
  plain.OpenTrack("/plain.mp2");
  EXPECT_EQ(plain.index_text(), "1/1");  // without lyrics: no length
}

TEST_F(PlayerTest, ShuffleNeverRepeatsAndAlternatesWithTwo) {
  for (const char* f : {"/1.mp2", "/2.mp2", "/3.mp2"}) files.files[f] = FakeTrackSpec{44100, 2, 1.0};
  // A glibc-wide generator would break the formula; ours is 15 bits.
  int state = 7;
  Random15 rnd = [&state] {
    state = (state * 1103 + 12345) % 32768;
    return state;
  };
  std::vector<AudioTrackEntry> three(3), two(2);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 200; ++i) EXPECT_NE(next_track_index(three, c, LoopMode::Random, rnd), c);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 200; ++i) EXPECT_EQ(next_track_index(two, c, LoopMode::Random, rnd), 1 - c);
  // The ends of the generator's range.
  for (int v : {0, 32767}) {
    Random15 fixed = [v] { return v; };
    for (int c = 0; c < 3; ++c) EXPECT_NE(next_track_index(three, c, LoopMode::Random, fixed), c);
  }
  AudioPlayer p(files.deps(&fake.clock, rnd));
  p.AddFileToPlayList("/1.mp2", nullptr);
  p.AddFileToPlayList("/2.mp2", nullptr);
  p.set_loop(LoopMode::Random);
  p.OpenPlayTrack(0, true, false);
  EXPECT_EQ(play_to_next(p), 1);
  EXPECT_EQ(play_to_next(p), 0);
  EXPECT_EQ(play_to_next(p), 1);
}

TEST_F(PlayerTest, ARateChangeReopensTheOutput) {
  files.files["/a.mp2"] = FakeTrackSpec{44100, 2, 1.0};
  files.files["/b.mp2"] = FakeTrackSpec{32000, 2, 1.0};
  AudioPlayer p(files.deps(&fake.clock));
  p.AddFileToPlayList("/a.mp2", nullptr);
  p.AddFileToPlayList("/b.mp2", nullptr);
  p.set_loop(LoopMode::None);
  p.OpenPlayTrack(0, true, false);
  EXPECT_EQ(static_cast<FakeAudioSink*>(p.sink())->rate(), 44100);
  EXPECT_EQ(play_to_next(p), 1);
  EXPECT_EQ(static_cast<FakeAudioSink*>(p.sink())->rate(), 32000);
  EXPECT_TRUE(p.playing());
}

TEST_F(PlayerTest, SegmentRepeatsAndShortMarksAreRefused) {
  files.files["/s.mp2"] = FakeTrackSpec{48000, 2, 10.0};
  AudioPlayer p(files.deps(&fake.clock));
  p.OpenTrack("/s.mp2");
  p.StopPlay();
  p.Seek(100);
  p.MarkButton();
  EXPECT_EQ(p.mark_state(), 1);
  EXPECT_EQ(p.status_text(), "MarkIn");
  p.Seek(299);  // 1.99 s away
  p.MarkButton();
  EXPECT_EQ(p.mark_state(), 1);
  p.Seek(400);
  p.MarkButton();
  EXPECT_EQ(p.mark_state(), 2);
  EXPECT_EQ(p.loop(), LoopMode::One);
  EXPECT_EQ(p.status_text(), "Segment");
  p.Seek(100);
  p.StartPlay();
  int repeats = 0, last = 0;
  for (int i = 0; i < 200; ++i) {
    tick(p, fake.clock);
    EXPECT_GE(p.slider(), 100);
    EXPECT_LE(p.slider(), 400);
    if (p.slider() < last) ++repeats;
    last = p.slider();
  }
  EXPECT_GE(repeats, 4);
  EXPECT_TRUE(p.playing());
  // Leaving the segment by a seek ends it and gives the loop mode back.
  p.Seek(700);
  EXPECT_EQ(p.mark_state(), 0);
  EXPECT_EQ(p.loop(), LoopMode::All);
}

TEST_F(PlayerTest, TimeRecordRoundsAndCarries) {
  struct Case {
    double t;
    TimeRecord r;
    const char* text;
  };
  const Case cases[] = {
      {0.0, {0, 0, 0, 0}, "0:00:00"},
      {59.99, {0, 1, 0, 0}, "0:01:00"},  // 29.67 frames round to 30: one second on
      {3599.5, {0, 59, 59, 15}, "1:00:00"},
      {86399.0, {23, 59, 59, 0}, "23:59:59"},
      {86400.0, {0, 0, 0, 0}, "0:00:00"},
      {61.4, {0, 1, 1, 12}, "0:01:01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    const TimeRecord r = TimeRecord::from_seconds(c.t);
    EXPECT_EQ(r, c.r);
    EXPECT_EQ(r.text(), c.text);
  }
  EXPECT_NEAR(TimeRecord({1, 2, 3, 15}).to_seconds(), 3723 + 15 / TimeRecord::kRate, 1e-9);
}

TEST_F(PlayerTest, OneChannelStaysSelected) {
  AudioPlayer p(files.deps(&fake.clock));
  p.ToggleRight();
  EXPECT_EQ(p.channels(), 1);
  EXPECT_EQ(audio_channel_right.load(), 0);
  p.ToggleLeft();  // both would go: right comes back
  EXPECT_EQ(p.channels(), 2);
  EXPECT_EQ(audio_channel_left.load(), 0);
  EXPECT_EQ(audio_channel_right.load(), 1);
}

TEST_F(PlayerTest, AFileWithoutSoundIsReportedAndRemoved) {
  files.files["/good.mp2"] = FakeTrackSpec{};
  FakeTrackSpec bad;
  bad.opens = false;
  files.files["/bad.mp2"] = bad;
  AudioPlayer p(files.deps(&fake.clock));
  p.OpenTrack("/good.mp2");
  ASSERT_TRUE(p.has_track());
  {
    // Added: reported, removed, the playing track kept.
    p.AddTracks({"/bad.mp2"});
    EXPECT_EQ(fake.prompter.last_text(), "File:\n      </bad.mp2>:\n   has no sound or data error found\n\n");
    EXPECT_EQ(p.entries().size(), 1u);
    EXPECT_EQ(p.current(), 0);
    EXPECT_TRUE(p.playing());
  }
  // Listed already: a question; No keeps the entry.
  AudioTrackEntry e;
  e.path = "/bad.mp2";
  e.duration = 10;
  ASSERT_TRUE(p.AppendEntry(e));
  fake.prompter.answers = {PromptAnswer::No, PromptAnswer::Yes};
  EXPECT_EQ(p.OpenPlayTrack(1, true, false), 0);
  EXPECT_EQ(fake.prompter.shown.back().buttons, PromptButtons::YesNo);
  EXPECT_EQ(p.entries().size(), 2u);
  EXPECT_EQ(p.OpenPlayTrack(1, true, false), 0);
  EXPECT_EQ(p.entries().size(), 1u);
  EXPECT_EQ(p.current(), 0);
  EXPECT_TRUE(p.has_track());
  // A file with no audio stream adds nothing and says so.
  p.OpenTrack("/none.mpg");
  EXPECT_EQ(p.entries().size(), 1u);
  EXPECT_EQ(fake.prompter.last_text(), "File:\n      </none.mpg>:\n   has no sound or data error found\n\n");
}

TEST_F(PlayerTest, WithoutASoundDeviceTheTimeStillRuns) {
  files.files["/t.mp2"] = FakeTrackSpec{44100, 2, 5.0};
  AudioPlayer::Deps d = files.deps(&fake.clock);
  d.make_sink = [] { return std::unique_ptr<AudioSink>(); };
  AudioPlayer p(std::move(d));
  p.OpenTrack("/t.mp2");
  EXPECT_TRUE(p.playing());
  EXPECT_EQ(p.output(), nullptr);
  EXPECT_EQ(p.FeedSound(), 0);
  EXPECT_EQ(p.index_text(), "1/1");
  for (int i = 0; i < 25; ++i) tick(p, fake.clock);
  EXPECT_EQ(p.time().text(), "0:00:02");
  EXPECT_NEAR(p.slider(), 500, 20);  // the tick reads the time before it feeds
}

}  // namespace

namespace {

// Waits (bounded) for the feeding thread to do something.
template <class Done>
bool wait_for(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// With its own feeding thread the player keeps the device fed while the
// window thread does nothing but tick, move the equalizer and seek; the
// thread is joined when the player shuts down.
TEST_F(PlayerTest, SoundIsFedFromThePlayersOwnThread) {
  FakeTrackSpec long_track;
  long_track.length = 3900;  // 65 minutes
  files.files["/m/long.mp2"] = long_track;
  AudioPlayer::Deps deps = files.deps(&fake.clock);
  deps.feed_thread = true;
  AudioPlayer p(std::move(deps));
  int added = 0;
  ASSERT_EQ(p.AddFileToPlayList("/m/long.mp2", &added), 0);
  ASSERT_EQ(p.OpenPlayTrack(0, true, true), 1);
  ASSERT_TRUE(p.playing());
  auto* sink = dynamic_cast<ClockedAudioSink*>(p.sink());
  ASSERT_NE(sink, nullptr);
  const int tenth = sink->rate() * sink->channels() * 2 / 10;

  EqualizerSelection eq;
  for (int round = 0; round < 8; ++round) {
    double fed_to = 0;
    {
      auto hold = p.hold_feed();
      fed_to = p.track()->get_time();
      sink->advance(tenth);  // the device plays 100 ms
    }
    // No tick: the feeding thread alone tops the device up again.
    ASSERT_TRUE(wait_for([&] { return p.track()->get_time() > fed_to; })) << round;
    eq.gains[size_t(round % 64)] = round % 25;
    p.HandleEqualizerEvent(eq, 1);
    fake.clock.advance(AudioPlayer::kInterval);
    p.PlayTick();
    if (round == 4) p.Seek(500);
  }
  EXPECT_TRUE(p.playing());
  EXPECT_GE(p.slider(), 500);
  p.Shutdown();
  EXPECT_FALSE(p.has_track());
}

}  // namespace

#include <mutex>

#include "tests/app/tools/background_reads.h"
#include "tests/support/job_gate.h"

namespace {

// Holds every probe of the files until the test lets them through; closed
// again, it holds those that come after.
struct ProbeGate {
  std::mutex m;
  std::shared_ptr<tsupport::Gate> now = std::make_shared<tsupport::Gate>();
  std::atomic<int> entered{0};
  void pass() {
    ++entered;
    std::shared_ptr<tsupport::Gate> g;
    {
      std::lock_guard<std::mutex> lock(m);
      g = now;
    }
    g->wait();
  }
  void release() {
    std::lock_guard<std::mutex> lock(m);
    now->open();
  }
  void close() {
    std::lock_guard<std::mutex> lock(m);
    now = std::make_shared<tsupport::Gate>();
  }
};

// The files an add names are probed off the window thread: the add returns
// at once and what it found lands later through the window's posts.
struct BackgroundProbeTest : PlayerTest, BackgroundReads {
  std::shared_ptr<ProbeGate> gate = std::make_shared<ProbeGate>();
  AudioPlayer::Deps gated_deps() {
    AudioPlayer::Deps d = files.deps(&fake.clock);
    d.list_streams = [inner = d.list_streams, g = gate](const std::string& p, double* dur, int* ids, int* pids,
                                                         int max) {
      g->pass();
      return inner(p, dur, ids, pids, max);
    };
    return d;
  }
  void land(AudioPlayer& p) {
    gate->release();
    settle_reads(fake.post, [&] { return p.busy(); });
  }
  static std::vector<std::string> texts(const AudioPlayer& p) {
    std::vector<std::string> out;
    for (const AudioTrackEntry& e : p.entries()) out.push_back(track_list_text(e));
    return out;
  }
};

TEST_F(BackgroundProbeTest, AddsReturnAtOnceAndLandInTheOrderMade) {
  files.files["/m/a.mp2"] = FakeTrackSpec{};
  files.files["/m/b.mp2"] = FakeTrackSpec{44100, 2, 20.0};
  FakeTrackSpec three;
  three.ids = {0xC0, 0xC1, 0xC2};
  files.files["/m/three.mpg"] = three;
  AudioPlayer p(gated_deps());
  int changes = 0;
  p.on_changed = [&] { ++changes; };
  p.AddTracks({"/m/a.mp2", "/m/b.mp2"});
  // A second add while the first is probed waits its turn.
  p.AddTracks({"/m/three.mpg"});
  EXPECT_TRUE(p.busy());
  EXPECT_GT(changes, 0);  // the window is told to show its busy state
  EXPECT_TRUE(p.entries().empty());
  EXPECT_FALSE(p.has_track());
  land(p);
  EXPECT_FALSE(p.busy());
  EXPECT_EQ(texts(p), (std::vector<std::string>{"[0:10]  a.mp2", "[0:20]  b.mp2", "[0:10] (1) three.mpg",
                                                "[0:10] (2) three.mpg", "[0:10] (3) three.mpg"}));
  // The last entry of the last add opens and plays.
  EXPECT_EQ(p.current(), 4);
  EXPECT_TRUE(p.playing());
  EXPECT_EQ(static_cast<FakeTrack*>(p.track())->id_, 0xC2);
  EXPECT_TRUE(fake.prompter.shown.empty());
}

TEST_F(BackgroundProbeTest, TheTrackPlayingKeepsPlayingWhileAnAddIsProbed) {
  files.files["/m/a.mp2"] = FakeTrackSpec{};
  AudioPlayer p(files.deps(&fake.clock));
  p.OpenTrack("/m/a.mp2");  // no probe under way: opens at once
  settle_reads(fake.post, [&] { return p.busy(); });
  ASSERT_TRUE(p.playing());
  p.AddTracks({"/m/none.mpg", "/m/none.mpg"});
  EXPECT_TRUE(p.busy());
  EXPECT_TRUE(p.playing());
  settle_reads(fake.post, [&] { return p.busy(); });
  // Each file without sound says so once; the track playing goes on.
  ASSERT_EQ(fake.prompter.shown.size(), 2u);
  EXPECT_EQ(fake.prompter.last_text(), "File:\n      </m/none.mpg>:\n   has no sound or data error found\n\n");
  EXPECT_EQ(p.entries().size(), 1u);
  EXPECT_TRUE(p.playing());
  EXPECT_EQ(p.current(), 0);
}

TEST_F(BackgroundProbeTest, ABadFileIsReportedOnceWhenItsProbeLands) {
  files.files["/m/a.mp2"] = FakeTrackSpec{};
  AudioPlayer p(gated_deps());
  p.AddTracks({"/m/bad.mp2", "/m/a.mp2"});
  p.OpenTrack("/m/other.mpg");
  EXPECT_TRUE(fake.prompter.shown.empty());
  land(p);
  ASSERT_EQ(fake.prompter.shown.size(), 2u);
  EXPECT_EQ(fake.prompter.shown[0].text, "File:\n      </m/bad.mp2>:\n   has no sound or data error found\n\n");
  EXPECT_EQ(fake.prompter.shown[1].text, "File:\n      </m/other.mpg>:\n   has no sound or data error found\n\n");
  EXPECT_EQ(p.entries().size(), 1u);
  EXPECT_EQ(p.current(), 0);
  EXPECT_TRUE(p.playing());
}

// Editor pressed while the first track is still read: the press waits for
// the track and enters the editor layout when it lands; a clear drops it.
TEST_F(BackgroundProbeTest, EditorPressedWhileTheTrackIsReadEntersItWhenItLands) {
  files.files["/m/a.mp2"] = FakeTrackSpec{};
  AudioPlayer p(gated_deps());
  p.OpenTrack("/m/a.mp2");
  EXPECT_FALSE(p.EnterEditor());
  EXPECT_TRUE(p.editor_wanted());
  EXPECT_FALSE(p.editor_mode());
  land(p);
  EXPECT_TRUE(p.has_track());
  EXPECT_TRUE(p.editor_mode());
  EXPECT_FALSE(p.editor_wanted());
  EXPECT_EQ(p.loop(), LoopMode::One);

  AudioPlayer q(gated_deps());
  q.OpenTrack("/m/a.mp2");
  EXPECT_FALSE(q.EnterEditor());
  q.ClearList();
  q.OpenTrack("/m/a.mp2");
  land(q);
  EXPECT_TRUE(q.has_track());
  EXPECT_FALSE(q.editor_mode());
}

TEST_F(BackgroundProbeTest, AnAddProbedWhenTheListIsClearedIsDropped) {
  files.files["/m/a.mp2"] = FakeTrackSpec{};
  files.files["/m/b.mp2"] = FakeTrackSpec{};
  AudioPlayer p(gated_deps());
  p.AddTracks({"/m/a.mp2"});
  p.ClearList();
  EXPECT_FALSE(p.busy());
  // Made after the clear, this add lands after the dropped one.
  p.AddTracks({"/m/b.mp2"});
  land(p);
  EXPECT_EQ(texts(p), std::vector<std::string>{"[0:10]  b.mp2"});
  EXPECT_EQ(p.current(), 0);
}

TEST_F(BackgroundProbeTest, ClosingDuringAProbeDropsItCleanly) {
  files.files["/m/a.mp2"] = FakeTrackSpec{};
  auto p = std::make_unique<AudioPlayer>(gated_deps());
  int changes = 0;
  p->on_changed = [&] { ++changes; };
  p->AddTracks({"/m/a.mp2"});
  ASSERT_TRUE(wait_for([&] { return gate->entered.load() == 1; }));
  p.reset();  // the window closes while the file is read
  const int seen = changes;
  gate->release();
  BackgroundQueue::join_retired();
  fake.post.drain();
  EXPECT_EQ(changes, seen);
  EXPECT_TRUE(fake.prompter.shown.empty());
  EXPECT_TRUE(files.opened.empty());
}

// Opens off the window thread: the track playing goes on until the one
// asked for is there; an entry removed meanwhile opens nothing.
struct BackgroundOpenTest : BackgroundProbeTest {
  AudioPlayer::Deps gated_opens() {
    AudioPlayer::Deps d = files.deps(&fake.clock);
    d.open_track = [inner = d.open_track, g = gate](const std::string& p) {
      g->pass();
      return inner(p);
    };
    return d;
  }
  // Lists the files without opening them (as a play list read does).
  static void list(AudioPlayer& p, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      AudioTrackEntry e;
      e.path = path;
      e.duration = 10;
      ASSERT_TRUE(p.AppendEntry(e));
    }
  }
};

TEST_F(BackgroundOpenTest, ADoubleClickedEntryOpensWhileTheTrackPlayingGoesOn) {
  files.files["/m/a.mp2"] = FakeTrackSpec{};
  files.files["/m/b.mp2"] = FakeTrackSpec{44100, 2, 20.0};
  AudioPlayer p(gated_opens());
  list(p, {"/m/a.mp2", "/m/b.mp2"});
  p.SetPlayFlag(1, 0);
  p.PlayEntry(0);
  gate->release();
  settle_reads(fake.post, [&] { return p.busy(); });
  ASSERT_TRUE(p.playing());
  gate->close();
  p.PlayEntry(1);
  EXPECT_TRUE(p.busy());
  EXPECT_EQ(p.entries()[1].play, 1);  // ticked at once
  EXPECT_EQ(p.current(), 0);
  EXPECT_TRUE(p.playing());
  land(p);
  EXPECT_EQ(p.current(), 1);
  EXPECT_TRUE(p.playing());
  EXPECT_EQ(p.rounded_length(), 20);
  EXPECT_EQ(p.display_text(), "b.mp2");
}

TEST_F(BackgroundOpenTest, AnEntryRemovedWhileItOpensOpensNothing) {
  files.files["/m/a.mp2"] = FakeTrackSpec{};
  files.files["/m/b.mp2"] = FakeTrackSpec{};
  AudioPlayer p(gated_opens());
  list(p, {"/m/a.mp2", "/m/b.mp2"});
  p.PlayEntry(1);
  p.RemoveEntry(1);
  land(p);
  EXPECT_FALSE(p.has_track());
  EXPECT_EQ(p.current(), -1);
  EXPECT_EQ(p.entries().size(), 1u);
  EXPECT_TRUE(fake.prompter.shown.empty());
}

TEST_F(BackgroundOpenTest, AFileThatNoLongerOpensAsksOnceAndTheTrackPlayingGoesOn) {
  files.files["/m/a.mp2"] = FakeTrackSpec{};
  FakeTrackSpec gone;
  gone.opens = false;
  files.files["/m/gone.mp2"] = gone;
  AudioPlayer p(gated_opens());
  list(p, {"/m/a.mp2", "/m/gone.mp2"});
  p.PlayEntry(0);
  gate->release();
  settle_reads(fake.post, [&] { return p.busy(); });
  fake.prompter.answers = {PromptAnswer::Yes};
  p.PlayEntry(1);
  settle_reads(fake.post, [&] { return p.busy(); });
  ASSERT_EQ(fake.prompter.shown.size(), 1u);
  EXPECT_EQ(fake.prompter.shown[0].buttons, PromptButtons::YesNo);
  EXPECT_EQ(p.entries().size(), 1u);
  EXPECT_EQ(p.current(), 0);
  EXPECT_TRUE(p.playing());
}

TEST_F(BackgroundOpenTest, AtATracksEndTheNextOpensOffTheWindowThreadAndPlays) {
  files.files["/m/a.mp2"] = FakeTrackSpec{44100, 2, 1.0};
  files.files["/m/b.mp2"] = FakeTrackSpec{};
  AudioPlayer p(gated_opens());
  gate->release();
  list(p, {"/m/a.mp2", "/m/b.mp2"});
  p.PlayEntry(0);
  settle_reads(fake.post, [&] { return p.busy(); });
  for (int i = 0; i < 100 && p.playing(); ++i) tick(p, fake.clock);
  EXPECT_FALSE(p.playing());
  EXPECT_TRUE(p.busy());
  EXPECT_EQ(p.current(), 0);
  settle_reads(fake.post, [&] { return p.busy(); });
  EXPECT_EQ(p.current(), 1);
  EXPECT_TRUE(p.playing());
  EXPECT_EQ(files.opened, (std::vector<std::string>{"/m/a.mp2", "/m/b.mp2"}));
}

// The play list kept in the configuration: the window opens at once, its
// files are checked and its track opened off the window thread, and the
// segment, place and layout read come back when the track lands.
struct ConfigRestoreTest : BackgroundOpenTest {
  std::string a, b;  // real files, so that their entries are kept
  void SetUp() override {
    BackgroundOpenTest::SetUp();
    a = fake.paths.temp + "/a.mp2";
    b = fake.paths.temp + "/b.mp2";
    std::ofstream(a) << "x";
    std::ofstream(b) << "x";
    files.files[a] = FakeTrackSpec{44100, 2, 40.0};
    files.files[b] = FakeTrackSpec{44100, 2, 80.0};
  }
  // A player closed on b with the segment 100..400, at 250, in the editor
  // layout, its loop mode Shuffle; the file as it wrote it.
  std::string write_config() {
    {
      AudioPlayer p(files.deps(&fake.clock));
      p.AddTracks({a, b});
      settle_reads(fake.post, [&] { return p.busy(); });
      p.set_loop(LoopMode::Random);
      p.Seek(100);
      p.MarkButton();
      p.Seek(400);
      p.MarkButton();
      p.Seek(250);
      p.SetVolume(55);
      p.StopPlay();
      EXPECT_TRUE(p.EnterEditor());
      EXPECT_TRUE(p.SaveConfig({10, 20, 300, 400}, 1765000000));
    }
    files.opened.clear();
    return slurp_config();
  }
  std::string slurp_config() const {
    std::ifstream f(fake.paths.config + "/Sorvane.cfg", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
};

TEST_F(ConfigRestoreTest, TheWindowOpensAtOnceAndTheTrackReadLandsWithItsPlace) {
  const std::string written = write_config();
  AudioPlayer p(gated_opens());
  int restored = 0;
  p.on_list_read = [&] { ++restored; };
  const PlayerConfig c = p.LoadConfig();
  // The settings are there at once; the list and track are being read.
  EXPECT_TRUE(c.window_read);
  EXPECT_EQ(p.volume(), 55);
  EXPECT_EQ(p.loop(), LoopMode::Random);
  EXPECT_TRUE(p.busy());
  EXPECT_TRUE(p.entries().empty());
  EXPECT_FALSE(p.has_track());
  ASSERT_TRUE(wait_for([&] { return gate->entered.load() == 1; }));
  // Closed now, the window writes back what it read, byte for byte.
  ASSERT_TRUE(p.SaveConfig({10, 20, 300, 400}, 1765000000));
  EXPECT_EQ(slurp_config(), written);
  EXPECT_EQ(restored, 0);
  land(p);
  EXPECT_EQ(restored, 1);
  ASSERT_EQ(p.entries().size(), 2u);
  EXPECT_EQ(p.current(), 1);
  ASSERT_TRUE(p.has_track());
  EXPECT_EQ(p.rounded_length(), 80);
  EXPECT_FALSE(p.playing());
  EXPECT_EQ(p.mark_state(), 2);
  EXPECT_EQ(p.mark_start(), 100);
  EXPECT_EQ(p.mark_end(), 400);
  EXPECT_EQ(p.slider(), 250);
  EXPECT_EQ(p.loop(), LoopMode::One);
  EXPECT_EQ(p.segment_saved_loop(), LoopMode::Random);
  EXPECT_TRUE(p.editor_mode());
  EXPECT_EQ(p.saved_player_loop(), LoopMode::One);  // as the editor layout kept it
  EXPECT_EQ(files.opened, std::vector<std::string>{b});
  EXPECT_TRUE(fake.prompter.shown.empty());
  // And the state landed writes the same file again.
  ASSERT_TRUE(p.SaveConfig({10, 20, 300, 400}, 1765000000));
  EXPECT_EQ(slurp_config(), written);
}

TEST_F(ConfigRestoreTest, ATrackThatNoLongerOpensAsksOnceAndTheWindowStaysUsable) {
  write_config();
  files.files[b].opens = false;  // damaged since
  AudioPlayer p(gated_opens());
  fake.prompter.answers = {PromptAnswer::No};
  p.LoadConfig();
  land(p);
  ASSERT_EQ(fake.prompter.shown.size(), 1u);
  EXPECT_EQ(fake.prompter.shown[0].buttons, PromptButtons::YesNo);
  EXPECT_EQ(fake.prompter.shown[0].text, "File:\n      <" + b +
                                             ">:\n   has no sound or data error found\n\nRemove it from the play list ?\n");
  // Kept on No; nothing open, nothing restored, the window takes commands.
  EXPECT_EQ(p.entries().size(), 2u);
  EXPECT_FALSE(p.has_track());
  EXPECT_FALSE(p.editor_mode());
  EXPECT_EQ(p.mark_state(), 0);
  EXPECT_FALSE(p.busy());
  gate->close();
  gate->release();
  p.PlayEntry(0);
  settle_reads(fake.post, [&] { return p.busy(); });
  EXPECT_EQ(p.current(), 0);
  EXPECT_TRUE(p.playing());
}

TEST_F(ConfigRestoreTest, AFileGoneSinceIsLeftOutAndTheFirstEntryOpens) {
  write_config();
  ::remove(b.c_str());
  AudioPlayer p(gated_opens());
  p.LoadConfig();
  land(p);
  ASSERT_EQ(p.entries().size(), 1u);
  EXPECT_EQ(p.current(), 0);
  EXPECT_TRUE(p.has_track());
  EXPECT_EQ(p.rounded_length(), 40);
  EXPECT_TRUE(fake.prompter.shown.empty());
}

TEST_F(ConfigRestoreTest, AListClearedMeanwhileStaysClear) {
  write_config();
  AudioPlayer p(gated_opens());
  p.LoadConfig();
  ASSERT_TRUE(wait_for([&] { return gate->entered.load() == 1; }));
  p.ClearList();
  EXPECT_FALSE(p.busy());
  land(p);
  EXPECT_TRUE(p.entries().empty());
  EXPECT_FALSE(p.has_track());
  ASSERT_TRUE(p.SaveConfig({10, 20, 300, 400}, 1765000000));
  EXPECT_EQ(slurp_config().find("SorvaneTrack"), std::string::npos);
}

TEST_F(ConfigRestoreTest, ClosingWhileTheTrackReadOpensDropsItCleanly) {
  write_config();
  auto p = std::make_unique<AudioPlayer>(gated_opens());
  int changes = 0, restored = 0;
  p->on_changed = [&] { ++changes; };
  p->on_list_read = [&] { ++restored; };
  p->LoadConfig();
  ASSERT_TRUE(wait_for([&] { return gate->entered.load() == 1; }));
  p.reset();
  const int seen = changes;
  gate->release();
  BackgroundQueue::join_retired();
  fake.post.drain();
  EXPECT_EQ(changes, seen);
  EXPECT_EQ(restored, 0);
  EXPECT_TRUE(fake.prompter.shown.empty());
}

// A play list the user loads is read off the window thread: the track
// playing goes on until the list is in.
TEST_F(ConfigRestoreTest, ALoadedPlayListLandsWhileTheTrackPlaysOn) {
  const std::string c = fake.paths.temp + "/c.mp2";
  std::ofstream(c) << "x";
  files.files[c] = FakeTrackSpec{44100, 2, 20.0};
  auto entry = [](const std::string& path) {
    return "SorvaneTrack:\nSorvaneTrackPath: " + path + "\nSorvaneTrackLabel: \nSorvaneTrackData: 10 0 1\n";
  };
  const std::string with_b = fake.paths.temp + "/lists/with_b.als", none = fake.paths.temp + "/none.als";
  ::mkdir((fake.paths.temp + "/lists").c_str(), 0755);
  std::ofstream(with_b) << "#\n" << entry(c) << entry(b);
  std::ofstream(none) << "#\n" << entry(fake.paths.temp + "/nowhere.mp2");
  AudioPlayer p(files.deps(&fake.clock));
  int lands = 0;
  p.on_list_read = [&] { ++lands; };
  list(p, {a, b});
  p.PlayEntry(1);
  settle_reads(fake.post, [&] { return p.busy(); });
  ASSERT_TRUE(p.playing());
  // A list without a valid entry leaves the list and the track alone.
  p.LoadPlayList(none, true);
  EXPECT_TRUE(p.busy());
  settle_reads(fake.post, [&] { return p.busy(); });
  EXPECT_EQ(lands, 1);
  EXPECT_EQ(p.entries().size(), 2u);
  EXPECT_TRUE(p.playing());
  EXPECT_EQ(p.current(), 1);
  // The track playing is listed in the new list: it is the one opened.
  p.LoadPlayList(with_b, true);
  EXPECT_TRUE(p.busy());
  EXPECT_EQ(p.entries()[0].path, a);
  EXPECT_TRUE(p.playing());
  settle_reads(fake.post, [&] { return p.busy(); });
  EXPECT_EQ(lands, 2);
  ASSERT_EQ(p.entries().size(), 2u);
  EXPECT_EQ(p.entries()[0].path, c);
  EXPECT_EQ(p.current(), 1);
  EXPECT_TRUE(p.playing());
  EXPECT_EQ(p.folders.list, fake.paths.temp + "/lists");
  EXPECT_TRUE(fake.prompter.shown.empty());
}

// Saving a play list waits for the disk off the window thread; a list
// cleared meanwhile does not drop the write, and a folder that refuses it
// is told.
TEST_F(ConfigRestoreTest, APlayListIsWrittenOffTheWindowThread) {
  AudioPlayer p(files.deps(&fake.clock));
  list(p, {a, b});
  std::vector<bool> told;
  const std::string out = fake.paths.temp + "/out.als";
  p.WriteTrackListLater(out, [&](bool written) { told.push_back(written); });
  p.ClearList();
  p.WriteTrackListLater(fake.paths.temp + "/no/such/folder/out.als", [&](bool written) { told.push_back(written); });
  EXPECT_TRUE(told.empty());
  EXPECT_TRUE(p.busy());
  settle_reads(fake.post, [&] { return p.busy(); });
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
  std::ifstream f(out, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(f)), {});
  EXPECT_NE(text.find("SorvaneTrackPath: " + a + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("SorvaneTrackPath: " + b + "\n"), std::string::npos) << text;
}

}  // namespace
