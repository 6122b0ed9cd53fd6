// What the window plays, through the real engine into the WAVE-file sink,
// against ffmpeg's decode of the same stream.
#include <gtest/gtest.h>

#include <cmath>

#include "lag_match.h"
#include "platform/wav_sink.h"
#include "support.h"
#include "tests/app/audio/fake_track.h"

namespace {

using tsupport::fixture;

// Walks the RIFF chunks that follow the 12-byte file header, each an 8-byte id-and-size header,
// and returns the first "data" chunk as little-endian 16-bit samples; with no "data" chunk the
// result is empty.
std::vector<int16_t> wav_samples(const std::string& path) {
  const std::vector<uint8_t> b = tsupport::read_file(path);
  size_t at = 12;
  while (at + 8 <= b.size()) {
    // The top byte is widened to uint32_t before the 24-bit shift so that a high byte of 0x80 or
    // more cannot shift into the sign bit of an int.
    const uint32_t size = b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | uint32_t(b[at + 7]) << 24;
    if (std::equal(b.begin() + long(at), b.begin() + long(at) + 4, "data")) {
      // A declared size larger than what the file holds is cut to the bytes present: size 1000
      // with only 600 bytes after the header gives 300 samples.
      std::vector<int16_t> v((std::min<size_t>(size, b.size() - at - 8)) / 2);
      for (size_t i = 0; i < v.size(); ++i) v[i] = int16_t(b[at + 8 + 2 * i] | b[at + 9 + 2 * i] << 8);
      return v;
    }
    // Chunks are padded to an even length, so a chunk of size 5 moves the cursor by 8 + 5 + 1 = 14
    // bytes.
    at += 8 + size + (size & 1);
  }
  return {};
}

// Decodes audio stream `stream` from `from` seconds to interleaved stereo s16le in ref.raw, then
// reads it back; a failed ffmpeg run is only recorded, and whatever ref.raw then holds is
// returned.
std::vector<int16_t> ffmpeg_decode(const std::string& file, int stream, double from = 0.0) {
  const std::string out = tsupport::test_dir() + "/ref.raw";
  char ss[32];
  // Three decimals, so 4.0 is passed as "4.000".
  std::snprintf(ss, sizeof ss, "%.3f", from);
  const int rc = tsupport::run("ffmpeg -nostdin -loglevel error -y -i " + tsupport::sh_quote(file) + " -ss " + ss +
                               " -map 0:a:" + std::to_string(stream) + " -ac 2 -f s16le " + tsupport::sh_quote(out));
  EXPECT_EQ(rc, 0);
  const std::vector<uint8_t> b = tsupport::read_file(out);
  std::vector<int16_t> v(b.size() / 2);
  for (size_t i = 0; i < v.size(); ++i) v[i] = int16_t(b[2 * i] | b[2 * i + 1] << 8);
  return v;
}

// Normalised correlation of got against ref at the best lag (stereo
// frames, either way up to 1200), and the level difference in dB.
tsupport::LagMatch compare(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t frames) {
  tsupport::LagScan scan;
  scan.first = 4000;
  scan.step = 7;
  // `end` counts samples, two per stereo frame: 1000 frames give 2000.
  scan.end = frames * 2;
  scan.max_lag = 1200;
  scan.lag_unit = 2;
  return tsupport::best_lag_match(ref, got, scan);
}

// Root mean square of one interleaved channel (0 left, 1 right), skipping the first 8000 samples
// (4000 frames); 0 when nothing is left.
double rms(const std::vector<int16_t>& v, int channel) {
  double s = 0;
  size_t n = 0;
  for (size_t i = size_t(channel) + 8000; i < v.size(); i += 2, ++n) s += double(v[i]) * v[i];
  return n ? std::sqrt(s / double(n)) : 0;
}

// The volume and channel switches are globals that outlive a player, so each test starts from
// volume 80 with both channels on.
struct PlaybackTest : ::testing::Test {
  FakePlatform fake;
  void SetUp() override {
    audio_volume = 80;
    audio_channel_left = 1;
    audio_channel_right = 1;
  }
  // Plays entry `index` of `file` from slider position `from` until the
  // window stops (or `ticks` ticks) into a WAVE file; its samples.
  std::vector<int16_t> play(const std::string& file, int index, const std::function<void(AudioPlayer&)>& setup,
                            int ticks = 400) {
    const std::string wav = tsupport::test_dir() + "/heard.wav";
    AudioPlayer::Deps d;
    d.clock = &fake.clock;
    // Every sink the player makes writes to the same heard.wav, which is read back after playback.
    d.make_sink = [wav] { return std::make_unique<WavFileAudioSink>(wav); };
    AudioPlayer p(std::move(d));
    int added = 0;
    p.AddFileToPlayList(file, &added);
    p.set_loop(LoopMode::None);
    EXPECT_EQ(p.OpenPlayTrack(index, false, false), 1);
    // Runs after the track opens and before StartPlay, so seeks, marks, volume and equalizer
    // settings apply from the first sample.
    if (setup) setup(p);
    p.StartPlay();
    for (int i = 0; i < ticks && p.playing(); ++i) tick(p, fake.clock);
    // The sink is finished before its file is read; a sink of another type fails the check and is
    // left as it is.
    auto* sink = dynamic_cast<WavFileAudioSink*>(p.sink());
    EXPECT_NE(sink, nullptr);
    if (sink) sink->finish();
    // The device plays silence after the end until the tick stops it.
    std::vector<int16_t> v = wav_samples(wav);
    while (!v.empty() && v.back() == 0) v.pop_back();
    // After the trailing zeros are cut, an odd count would split a stereo frame, so one zero is
    // added back: 7 samples become 8.
    v.resize(v.size() + (v.size() & 1));
    return v;
  }
};

TEST_F(PlaybackTest, PlayingEqualsTheReferenceDecode) {
  for (const char* name : {"aw_44100.mp2", "aw_48000.mp2", "aw_32000.mp2"}) {
    SCOPED_TRACE(name);
    TSUPPORT_NEED_FIXTURES(name);
    const std::string f = fixture(name);
    const std::vector<int16_t> ref = ffmpeg_decode(f, 0);
    const std::vector<int16_t> got = play(f, 0, nullptr);
    const tsupport::LagMatch m = compare(ref, got, ref.size() / 2);
    EXPECT_GE(m.correlation, 0.999);
    EXPECT_NEAR(m.level_db, 0.0, 0.1);
    // The length may differ by 1152 stereo frames (2304 samples).
    EXPECT_NEAR(double(got.size()), double(ref.size()), 1152 * 2);
  }
}

TEST_F(PlaybackTest, FromASeek) {
  TSUPPORT_NEED_FIXTURES("aw_48000.mp2");
  const std::string f = fixture("aw_48000.mp2");
  const std::vector<int16_t> ref = ffmpeg_decode(f, 0, 4.0);
  // Slider position 400 is set against the 4.0 s reference start.
  const std::vector<int16_t> got = play(f, 0, [](AudioPlayer& p) { p.Seek(400); });
  const tsupport::LagMatch m = compare(ref, got, ref.size() / 2);
  EXPECT_GE(m.correlation, 0.999);
  EXPECT_NEAR(double(got.size()), double(ref.size()), 1152 * 2);
}

TEST_F(PlaybackTest, VolumeAndChannels) {
  TSUPPORT_NEED_FIXTURES("aw_44100.mp2");
  const std::string f = fixture("aw_44100.mp2");
  const std::vector<int16_t> full = play(f, 0, nullptr);
  const std::vector<int16_t> low = play(f, 0, [](AudioPlayer& p) { p.SetVolume(20); });
  // Compares the left channel at volume 80, set by SetUp, with volume 20 and expects about 10 dB
  // between them.
  EXPECT_NEAR(20 * std::log10(rms(full, 0) / rms(low, 0)), 9.99, 0.1);
  const std::vector<int16_t> left = play(f, 0, [](AudioPlayer& p) { p.ToggleRight(); });
  // The 440 Hz of the left channel on both sides.
  const std::vector<int16_t> ref = ffmpeg_decode(f, 0);
  std::vector<int16_t> ref_left(ref.size());
  // With the right channel switched off, the expected output has the left sample on both sides, so
  // each left value is copied into the right slot.
  for (size_t i = 0; i + 1 < ref.size(); i += 2) ref_left[i] = ref_left[i + 1] = ref[i];
  EXPECT_GE(compare(ref_left, left, ref.size() / 2).correlation, 0.999);
}

TEST_F(PlaybackTest, EachStreamEntryPlaysItsStream) {
  for (const char* name : {"aw_3streams.mpg", "aw_2pid.ts", "aw_mp2_ac3.mpg"}) {
    SCOPED_TRACE(name);
    TSUPPORT_NEED_FIXTURES(name);
    const std::string f = fixture(name);
    double duration = 0;
    // Stream entries are numbered in the same order as ffmpeg's `0:a:` indexes, and each file must
    // offer at least two of them.
    const int n = list_engine_streams(f, &duration, nullptr, nullptr, 32);
    ASSERT_GE(n, 2);
    for (int s = 0; s < n; ++s) {
      SCOPED_TRACE(s);
      const std::vector<int16_t> ref = ffmpeg_decode(f, s);
      const std::vector<int16_t> got = play(f, s, nullptr);
      // Streams can differ in length, so only the shorter length is compared, and against the
      // looser bound of 0.99.
      EXPECT_GE(compare(ref, got, std::min(ref.size(), got.size()) / 2).correlation, 0.99);
    }
  }
}

TEST_F(PlaybackTest, SegmentRepeatsAreTheSegment) {
  TSUPPORT_NEED_FIXTURES("aw_48000.mp2");
  const std::string f = fixture("aw_48000.mp2");
  const std::vector<int16_t> ref = ffmpeg_decode(f, 0, 2.0);
  const std::vector<int16_t> got = play(
      f, 0,
      [](AudioPlayer& p) {
        p.Seek(200);
        p.MarkButton();
        p.Seek(500);
        p.MarkButton();
        p.Seek(200);
      },
      140);
  // Each repeat starts again at 2 s: the sound at the start of each pass
  // matches the reference from 2 s.
  const size_t pass = size_t(3.0 * 48000) * 2;
  // One pass is 3 s at 48000 Hz, 288000 samples, and three pass starts need more than 864000
  // samples.
  ASSERT_GT(got.size(), 3 * pass);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    // Find the pass start by correlation around the expected place.
    std::vector<int16_t> piece(got.begin() + long(size_t(k) * pass), got.end());
    // Each pass start at k * 288000 samples is matched against 2 s (96000 frames) of the reference
    // from 2 s.
    EXPECT_GE(compare(ref, piece, size_t(2.0 * 48000)).correlation, 0.99);
  }
}

// Level in dB of a tone in one channel (Goertzel over the middle 4 s).
double tone_db(const std::vector<int16_t>& v, int channel, double hz, int rate) {
  // Goertzel over frames 2 s to 6 s of one interleaved channel, stopping early when the signal is
  // shorter; the 1e-9 keeps log10 finite on silence.
  const size_t start = size_t(rate) * 2, n = size_t(rate) * 4;
  const double w = 2 * M_PI * hz / rate;
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < n && (start + i) * 2 + size_t(channel) < v.size(); ++i) {
    const double s0 = v[(start + i) * 2 + size_t(channel)] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return 10 * std::log10(s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2 + 1e-9);
}

TEST_F(PlaybackTest, EqualizerBandsMoveTheirTones) {
  TSUPPORT_NEED_FIXTURES("aw_eq.mp2");
  const std::string f = fixture("aw_eq.mp2");
  const double tones[] = {3375, 7125, 12375};  // centres of subbands 4, 9 and 16
  const std::vector<int16_t> flat = play(f, 0, nullptr);
  struct Case {
    int gain;
    double db, tolerance;
  };
  // Band gain 13 is expected to leave the tone unchanged, 24 to raise it about 6 dB, 0 to lower it
  // about 6 dB and 10 to lower it about 1 dB.
  for (const Case c : {Case{24, 6, 1}, Case{0, -6, 1}, Case{10, -1, 0.3}, Case{13, 0, 0.3}}) {
    SCOPED_TRACE(c.gain);
    const std::vector<int16_t> got = play(f, 0, [&c](AudioPlayer& p) {
      EqualizerSelection sel;
      sel.gains[9] = c.gain;  // left channel, subband 9
      p.HandleEqualizerEvent(sel, 1);
    });
    // Only the subband 9 tone on the left may move; the other two left tones and all right tones
    // stay within 0.3 dB.
    EXPECT_NEAR(tone_db(got, 0, tones[1], 48000) - tone_db(flat, 0, tones[1], 48000), c.db, c.tolerance);
    for (double t : {tones[0], tones[2]})
      EXPECT_NEAR(tone_db(got, 0, t, 48000) - tone_db(flat, 0, t, 48000), 0, 0.3) << t;
    for (double t : tones) EXPECT_NEAR(tone_db(got, 1, t, 48000) - tone_db(flat, 1, t, 48000), 0, 0.3) << t;
  }
  const std::vector<int16_t> loud = play(f, 0, [](AudioPlayer& p) {
    EqualizerSelection sel;
    // Preamp 18 with channel argument 0 is expected to raise all three left tones by about 6 dB.
    sel.preamp = 18;
    p.HandleEqualizerEvent(sel, 0);
  });
  for (double t : tones) EXPECT_NEAR(tone_db(loud, 0, t, 48000) - tone_db(flat, 0, t, 48000), 6, 0.3) << t;
}

TEST_F(PlaybackTest, DamagedTracksAreReported) {
  for (const char* name : {"aw_truncated.mp2", "aw_flipped.mp2", "aw_random.mp2"}) {
    SCOPED_TRACE(name);
    TSUPPORT_NEED_FIXTURES(name);
    AudioPlayer::Deps d;
    d.clock = &fake.clock;
    d.make_sink = [] { return std::make_unique<FakeAudioSink>(); };
    AudioPlayer p(std::move(d));
    p.AddTracks({fixture(name)});
    for (int i = 0; i < 150 && p.playing(); ++i) tick(p, fake.clock);
    // A damaged file that still plays passes without a prompt; the report is required only when
    // the player ends with no entry or no track.
    if (p.entries().empty() || !p.has_track())
      EXPECT_NE(fake.prompter.last_text().find("has no sound or data error found"), std::string::npos);
  }
}

}  // namespace
