// Silent frames: exact sizes and headers, and ffmpeg decodes runs of them to
// all-zero PCM without a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio_codec/audio_mute.h"
#include "foundation/audio_header.h"
#include "support.h"
#include "tests/audio_codec/ac3_mute_tables.h"

using tsupport::TraceCapture;

namespace {

// Decodes the stream with a peer decoder (ffmpeg, mpg123 or a52dec); true
// when it said nothing and every sample is zero. samples receives the
// sample count over all channels.
bool decodes_to_silence(const std::string& peer, const std::vector<uint8_t>& stream, const char* format,
                        size_t* samples) {
  // The files have fixed names in the test temp directory, so each call replaces the previous
  // call's input, output and error text.
  const std::string dir = tsupport::temp_dir();
  const std::string in = dir + "/in." + format, out = dir + "/out.raw", err = dir + "/err.txt";
  *samples = 0;
  // A failed write returns false with samples still at zero.
  if (!tsupport::write_file(in, stream)) return false;
  std::string cmd;
  // ffmpeg is given the container format and writes raw signed 16-bit little-endian PCM. mpg123 -s
  // and a52dec -o wav write to stdout, which is redirected into out.
  if (peer == "ffmpeg") {
    cmd = "ffmpeg -nostdin -v error -y -f " + std::string(format) + " -i " + in + " -f s16le " + out;
  } else if (peer == "mpg123") {
    cmd = "mpg123 -q -s " + in + " > " + out;
  } else {
    cmd = "a52dec -o wav " + in + " > " + out;
  }
  // Each peer's stderr goes to err and its lines are screened below. The exit code is only weighed
  // after the message check.
  const int rc = tsupport::run(cmd + " 2>" + err);
  auto pcm = tsupport::read_file(out);
  std::string msg;
  // The lambda reads the whole error file once and turns its bytes into a string for split_lines.
  for (const std::string& line : tsupport::split_lines([&] {
         const auto e = tsupport::read_file(err);
         return std::string(e.begin(), e.end());
       }())) {
    // a52dec always names itself and counts the frames; anything else is a complaint.
    if (peer == "a52dec" && (line.empty() || line.rfind("a52dec-", 0) == 0 ||
                             line.find(" frames decoded in ") != std::string::npos))
      continue;
    // Each kept line keeps its newline, so a failing EXPECT shows the peer's complaint as it
    // printed it.
    msg += line + "\n";
  }
  // The check is non-fatal, so the failure names the peer and the function still goes on to count
  // samples.
  EXPECT_EQ(msg, "") << peer;
  // a52dec writes WAV, so the first 44 bytes are dropped as its header before counting. The count
  // is clamped, so a short file ends up empty instead of being erased past its end.
  if (peer == "a52dec") {
    EXPECT_GE(pcm.size(), 44u);
    pcm.erase(pcm.begin(), pcm.begin() + std::min<size_t>(44, pcm.size()));
  }
  *samples = pcm.size() / 2;
  // A nonzero exit or any message makes the stream count as not silent, although samples has
  // already been set.
  if (rc != 0 || !msg.empty()) return false;
  // Checking every byte covers both bytes of each 16-bit sample, so any nonzero sample fails.
  for (uint8_t b : pcm)
    if (b) return false;
  return true;
}

// Wrapper that fixes the peer to ffmpeg.
bool ffmpeg_decodes_to_silence(const std::vector<uint8_t>& stream, const char* format, size_t* samples) {
  return decodes_to_silence("ffmpeg", stream, format, samples);
}

// Joins count frames from next_frame into one stream, using an 8192-byte scratch buffer for each
// frame. A return of zero or less fails the test and ends the loop early, so the stream can hold
// fewer than count frames.
std::vector<uint8_t> frames(AudioMuteFrame& m, int count) {
  std::vector<uint8_t> s;
  std::vector<uint8_t> buf(8192);
  for (int i = 0; i < count; ++i) {
    const int n = m.next_frame(buf.data(), static_cast<int>(buf.size()));
    EXPECT_GT(n, 0);
    if (n <= 0) break;
    s.insert(s.end(), buf.begin(), buf.begin() + n);
  }
  return s;
}

}  // namespace

// Each table row must yield exactly frame_size bytes whose header parses as layer III, unpadded,
// without CRC, and matching the row's rate, channels and bit rate.
TEST(Mp3Mute, EveryRowIsAnUnpaddedFrameWithoutCrcAndFiller) {
  for (const Mp3MuteRow& r : mp3_mute_frame_table) {
    SCOPED_TRACE(std::to_string(r.sample_rate) + "/" + std::to_string(r.channels) + "/" +
                 std::to_string(r.bit_rate));
    // The 0xEE fill shows up at f[frame_size] if the writer strays past its frame.
    std::vector<uint8_t> f(2000, 0xEE);
    ASSERT_EQ(mp3_mute_frame(r.sample_rate, r.channels, r.bit_rate, f.data(), 2000), r.frame_size);
    FrmHdr h;
    // The four header bytes are assembled big-endian into the 32-bit word that parse expects.
    ASSERT_EQ(h.parse(static_cast<uint32_t>(f[0] << 24 | f[1] << 16 | f[2] << 8 | f[3])), 0);
    EXPECT_EQ(h.layer, 3);
    EXPECT_EQ(h.padding, 0);
    EXPECT_EQ(h.error_protection, 0);
    EXPECT_EQ(h.sample_rate, r.sample_rate);
    EXPECT_EQ(h.channels, r.channels);
    EXPECT_EQ(h.bit_rate, r.bit_rate);
    EXPECT_EQ(h.frame_size, r.frame_size);
    EXPECT_EQ(mp3_mute_get_frame_size(r.sample_rate, r.channels, r.bit_rate), r.frame_size);
    // The template length depends on lsf and mono. For example, an MPEG-1 stereo row expects 45
    // bytes and an lsf mono row expects 22.
    const int expect_template = h.lsf ? (r.channels == 1 ? 22 : 30) : (r.channels == 1 ? 30 : 45);
    EXPECT_EQ(r.template_bytes, expect_template);
    // Every byte from the end of the template up to frame_size must be 0x55.
    for (int i = r.template_bytes; i < r.frame_size; ++i) ASSERT_EQ(f[i], 0x55) << i;
    EXPECT_EQ(f[r.frame_size], 0xEE);
  }
}

// Six frames from each row must decode to silence in ffmpeg; mpg123 is checked as well only when
// it is installed.
TEST(Mp3Mute, EveryRowDecodesToSilenceInFfmpegAndMpg123) {
  const bool mpg123 = tsupport::have_program("mpg123");
  for (const Mp3MuteRow& r : mp3_mute_frame_table) {
    SCOPED_TRACE(std::to_string(r.sample_rate) + "/" + std::to_string(r.channels) + "/" +
                 std::to_string(r.bit_rate));
    AudioMuteFrame m;
    ASSERT_EQ(m.init(StreamKind::mpeg_audio, r.sample_rate, r.channels, r.bit_rate, 3), 0);
    EXPECT_EQ(m.get_frame_size(), r.frame_size);
    const auto s = frames(m, 6);
    size_t samples = 0;
    EXPECT_TRUE(ffmpeg_decodes_to_silence(s, "mp3", &samples));
    EXPECT_GT(samples, 0u);
    if (!mpg123) continue;
    // mpg123 plays every frame, the first one included.
    EXPECT_TRUE(decodes_to_silence("mpg123", s, "mp3", &samples));
    // A frame holds 576 samples per channel below 32 kHz and 1152 otherwise. For example, 44100 Hz
    // stereo gives 6 * 2 * 1152 = 13824.
    EXPECT_EQ(samples, static_cast<size_t>(6 * r.channels * (r.sample_rate < 32000 ? 576 : 1152)));
  }
  // The skip comes after the loop, so the ffmpeg checks have run for every row before the test is
  // marked skipped.
  if (!mpg123) GTEST_SKIP() << "mpg123 not installed: its decode is unchecked";
}

// 96 kbit/s stereo at 44.1 kHz is not offered. The query says 0, init returns 1 and leaves type at
// none, and the writer returns 0 with a trace.
TEST(Mp3Mute, UnsupportedRequestsAreRefused) {
  TraceCapture cap;
  EXPECT_EQ(mp3_mute_is_supported(44100, 2, 96000), 0);
  AudioMuteFrame m;
  EXPECT_EQ(m.init(StreamKind::mpeg_audio, 44100, 2, 96000, 3), 1);
  EXPECT_EQ(m.type, StreamKind::none);
  uint8_t b[2000];
  EXPECT_EQ(mp3_mute_frame(44100, 2, 96000, b, 2000), 0);
  EXPECT_TRUE(cap.contains("ERROR (mp3_mute_frame): invalid parameter sr = 44100, ch = 2, br = 96000"));
  // A 128 kbit/s stereo frame at 44.1 kHz is 417 bytes, so a 416-byte buffer is refused and 417 is
  // exactly enough.
  EXPECT_EQ(mp3_mute_frame(44100, 2, 128000, b, 416), 0);
  EXPECT_TRUE(cap.contains("ERROR (mp3_mute_frame): invalid input(s)"));
  EXPECT_EQ(mp3_mute_frame(44100, 2, 128000, b, 417), 417);
}

// Layers I and II: the encoder's silent frames, padded by its rule (some
// 44.1 kHz frames are one slot longer).
TEST(AudioMuteFrame, LayerOneAndTwoFramesDecodeToSilence) {
  // expect_rate is the rate the frames actually carry. A request of 200000 comes back as 192000,
  // while the other requests are kept.
  struct Case {
    int rate, channels, bit_rate, layer, expect_rate, expect_bytes;
  } cases[] = {
      {44100, 2, 200000, 2, 192000, 626}, {48000, 2, 256000, 2, 256000, 768}, {32000, 1, 64000, 2, 64000, 288},
      {48000, 1, 96000, 2, 96000, 288},   {44100, 2, 384000, 1, 384000, 416}, {32000, 1, 128000, 1, 128000, 192},
      {44100, 1, 200000, 2, 192000, 626},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.layer) + ":" + std::to_string(c.rate) + "/" + std::to_string(c.channels));
    AudioMuteFrame m;
    ASSERT_EQ(m.init(StreamKind::mpeg_audio, c.rate, c.channels, c.bit_rate, c.layer), 0);
    EXPECT_EQ(m.bit_rate, c.expect_rate);
    // The expected value is the frame's sample count per channel (384 or 1152) times two bytes,
    // times channels. For example, layer II stereo gives 2 * 2304 = 4608.
    EXPECT_EQ(m.get_frame_size(), c.channels * (c.layer == 1 ? 768 : 2304));
    const auto s = frames(m, 8);
    size_t at = 0;
    int padded = 0;
    for (int i = 0; i < 8; ++i) {
      ASSERT_LT(at + 4, s.size());
      FrmHdr h;
      ASSERT_EQ(h.parse(static_cast<uint32_t>(s[at] << 24 | s[at + 1] << 16 | s[at + 2] << 8 | s[at + 3])), 0);
      EXPECT_EQ(h.layer, c.layer);
      EXPECT_EQ(h.bit_rate, c.expect_rate);
      EXPECT_EQ(h.channels, c.channels);
      const int slot = c.layer == 1 ? 4 : 1;
      EXPECT_TRUE(h.frame_size == c.expect_bytes || (c.rate == 44100 && h.frame_size == c.expect_bytes + slot));
      padded += h.frame_size != c.expect_bytes;
      at += static_cast<size_t>(h.frame_size);
    }
    // The walk must end exactly at the stream's end. Padding must appear at 44.1 kHz and never at
    // 32 or 48 kHz.
    EXPECT_EQ(at, s.size());
    EXPECT_EQ(padded > 0, c.rate == 44100);
    size_t samples = 0;
    EXPECT_TRUE(ffmpeg_decodes_to_silence(s, "mp3", &samples));
    EXPECT_EQ(samples, static_cast<size_t>(8 * c.channels * (c.layer == 1 ? 384 : 1152)));
    if (!tsupport::have_program("mpg123")) continue;
    EXPECT_TRUE(decodes_to_silence("mpg123", s, "mp3", &samples));
    EXPECT_EQ(samples, static_cast<size_t>(8 * c.channels * (c.layer == 1 ? 384 : 1152)));
  }
}

// Each refusal is tried on an object first set up as valid layer III. This shows a failed init
// clears it: type none, frame size 0, and next_frame writes nothing.
TEST(AudioMuteFrame, SetUpRefusals) {
  struct Case {
    StreamKind type;
    int rate, channels, bit_rate, layer;
    const char* message;
  } cases[] = {
      {StreamKind::lpcm, 44100, 2, 0, 0, "ERROR (AudioMuteFrame::init): PCM sample_rate=44100"},
      {StreamKind::lpcm, 48000, 6, 0, 0, "ERROR (AudioMuteFrame::init): PCM channels=6"},
      {StreamKind::mpeg_audio, 22050, 2, 128000, 2, "ERROR (AudioMuteFrame::init): sample_rate=22050"},
      {StreamKind::mpeg_audio, 48000, 3, 128000, 2, "ERROR (AudioMuteFrame::init): channels=3"},
      {StreamKind::mpeg_audio, 48000, 2, 128000, 4, "ERROR (AudioMuteFrame::init): layer=4"},
      {StreamKind::svcd, 48000, 2, 128000, 0, "ERROR (AudioMuteFrame::init): type=7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TraceCapture cap;
    AudioMuteFrame m;
    ASSERT_EQ(m.init(StreamKind::mpeg_audio, 48000, 2, 128000, 3), 0);
    EXPECT_EQ(m.init(c.type, c.rate, c.channels, c.bit_rate, c.layer), 1);
    EXPECT_TRUE(cap.contains(c.message));
    EXPECT_EQ(m.type, StreamKind::none);
    EXPECT_EQ(m.get_frame_size(), 0);
    uint8_t b[16];
    EXPECT_EQ(m.next_frame(b, 16), 0);
  }
}

// For 48 kHz stereo, 4608 bytes are 1152 frames of two 16-bit channels, and 1536000 is 48000 * 2 *
// 16 bit/s.
TEST(AudioMuteFrame, LinearPcmFramesAreZeroBytes) {
  AudioMuteFrame m;
  ASSERT_EQ(m.init(StreamKind::lpcm, 48000, 2, 0, 0), 0);
  EXPECT_EQ(m.bit_rate, 1536000);
  EXPECT_EQ(m.get_frame_size(), 4608);
  std::vector<uint8_t> b(5000, 0xAA);
  // The 0xAA fill shows that exactly 4608 zero bytes are written and the next byte is untouched.
  EXPECT_EQ(m.next_frame(b.data(), 5000), 4608);
  for (int i = 0; i < 4608; ++i) ASSERT_EQ(b[i], 0);
  EXPECT_EQ(b[4608], 0xAA);
  TraceCapture cap;
  // A buffer one byte short, or a null buffer, gets 0 bytes, and the trace records it.
  EXPECT_EQ(m.next_frame(b.data(), 4607), 0);
  EXPECT_EQ(m.next_frame(nullptr, 5000), 0);
  EXPECT_TRUE(cap.contains("ERROR (AudioMuteFrame::get_pcm_frame): invalid inupt(s)"));
}

// The static helpers work through a pointer slot. While the slot is null, init_held returns 1 and
// get_frame_held returns 0. After create fills the slot they act like init and next_frame, and
// destroy leaves the slot null.
TEST(AudioMuteFrame, HolderFunctions) {
  AudioMuteFrame* slot = nullptr;
  uint8_t b[5000];
  EXPECT_EQ(AudioMuteFrame::init_held(&slot, StreamKind::lpcm, 48000, 2, 0, 0), 1);
  EXPECT_EQ(AudioMuteFrame::get_frame_held(&slot, b, 5000), 0);
  AudioMuteFrame::create(&slot);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(AudioMuteFrame::init_held(&slot, StreamKind::lpcm, 48000, 2, 0, 0), 0);
  EXPECT_EQ(AudioMuteFrame::get_frame_held(&slot, b, 5000), 4608);
  AudioMuteFrame::destroy(&slot);
  EXPECT_EQ(slot, nullptr);
}

// dev runs the silence command with kind, rate, channels, bit rate, layer, count and path. Success
// gives exit 0 and one summary line; an unsupported setup gives 1 and an unknown kind gives 2.
TEST(SilenceCommand, WritesFramesAndRefusesUnsupported) {
  const std::string dir = tsupport::temp_dir();
  std::vector<std::string> lines;
  ASSERT_EQ(tsupport::dev("silence mpa 44100 2 128000 3 5 " + dir + "/s.mp3", &lines), 0);
  ASSERT_EQ(lines.size(), 1u);
  // bytes is frame_size times frames: 417 * 5 = 2085.
  EXPECT_EQ(lines[0], "silence frame_size=417 frames=5 bytes=2085 bit_rate=128000");
  ASSERT_EQ(tsupport::dev("silence mpa 44100 2 200000 2 3 " + dir + "/s.mp2", &lines), 0);
  ASSERT_EQ(lines.size(), 1u);
  // 626.9 slots a frame: the first three frames are all padded.
  EXPECT_EQ(lines[0], "silence frame_size=627 frames=3 bytes=1881 bit_rate=192000");
  ASSERT_EQ(tsupport::dev("silence pcm 48000 2 0 0 2 " + dir + "/s.pcm", &lines), 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "silence frame_size=4608 frames=2 bytes=9216 bit_rate=1536000");
  // The refused setups match those of the library tests: 96 kbit/s MP3 and 44.1 kHz PCM.
  EXPECT_EQ(tsupport::dev("silence mpa 44100 2 96000 3 5 " + dir + "/x", &lines), 1);
  EXPECT_EQ(tsupport::dev("silence pcm 44100 2 0 0 5 " + dir + "/x", &lines), 1);
  EXPECT_EQ(tsupport::dev("silence ogg 44100 2 0 0 5 " + dir + "/x", &lines), 2);
}

namespace {

// Sets up an AC-3 muter (layer passed as 0), reports its frame size through frame_size and returns
// count joined frames.
std::vector<uint8_t> ac3_run(int rate, int channels, int bit_rate, int count, int* frame_size) {
  AudioMuteFrame m;
  EXPECT_EQ(m.init(StreamKind::ac3, rate, channels, bit_rate, 0), 0);
  *frame_size = m.get_frame_size();
  return frames(m, count);
}

}  // namespace

// Every offered AC-3 format: the frame the test-side writer makes for it,
// of its frame-size code's size, both CRCs good, and a run of them decodes to
// silence in ffmpeg and a52dec without a message.
TEST(AC3Mute, EveryOfferedFrameIsTheWritersAndDecodesToSilence) {
  // Four stereo rates and one mono rate at 48 kHz come first, then six channels at each rate with
  // rate indices from 6 (from 4 at 32 kHz) through 18.
  const bool a52dec = tsupport::have_program("a52dec");
  // When the environment variable is set, the source text of the test-side tables is printed to
  // stdout.
  if (getenv("TAMSEL_PRINT_AC3_MUTE")) std::fputs(ac3test::mute_tables_source().c_str(), stdout);
  struct Format {
    int rate, channels, index;
  };
  std::vector<Format> formats = {{48000, 2, 14}, {48000, 2, 12}, {48000, 2, 11}, {48000, 2, 10}, {48000, 1, 6}};
  for (int rate : {48000, 44100, 32000})
    for (int i = rate == 32000 ? 4 : 6; i < 19; ++i) formats.push_back({rate, 6, i});
  for (const Format& f : formats) {
    // kAC3Rates is in kbit/s and is scaled here to bit/s.
    const int bit_rate = ac3test::kAC3Rates[f.index] * 1000;
    SCOPED_TRACE(std::to_string(f.rate) + "/" + std::to_string(f.channels) + "/" + std::to_string(bit_rate));
    ASSERT_EQ(ac3_mute_is_supported(f.rate, f.channels, bit_rate), 1);
    int size = 0;
    const auto s = ac3_run(f.rate, f.channels, bit_rate, 4, &size);
    const auto want = ac3test::silent(f.rate, f.channels, f.index);
    ASSERT_EQ(size, static_cast<int>(want.size()));
    ASSERT_EQ(s.size(), 4 * want.size());
    // Only the first frame is compared byte for byte; the size checks above already tie the
    // four-frame run to the same length.
    EXPECT_TRUE(std::equal(want.begin(), want.end(), s.begin()));
    AC3FrmHdr h;
    // The header is decoded from the run's start with CRC checking on, so both CRCs of the first
    // frame must hold.
    EXPECT_EQ(h.decode(s.data(), static_cast<int>(s.size()), kAC3CheckCrc), 0);
    EXPECT_EQ(h.valid, 1);
    EXPECT_EQ(h.frame_size, size);
    EXPECT_EQ(h.bit_rate, bit_rate);
    EXPECT_EQ(h.sample_rate, f.rate);
    EXPECT_EQ(h.bsi.get_channels(), f.channels);
    size_t samples = 0;
    EXPECT_TRUE(ffmpeg_decodes_to_silence(s, "ac3", &samples));
    // Each AC-3 frame holds 1536 samples per channel. For example, four six-channel frames give 4
    // * 1536 * 6 = 36864.
    EXPECT_EQ(samples, 4u * 1536u * static_cast<size_t>(f.channels));
    if (!a52dec) continue;
    // a52dec writes the stereo mix, of a mono stream too.
    EXPECT_TRUE(decodes_to_silence("a52dec", s, "ac3", &samples));
    EXPECT_EQ(samples, 4u * 1536u * 2u);
  }
  if (!a52dec) GTEST_SKIP() << "a52dec not installed: its decode is unchecked";
}

// Worked sizes follow, then formats that are refused. Unlike the MP3 and init refusals above,
// these refusals leave no trace message.
TEST(AC3Mute, SizesAndRefusals) {
  EXPECT_EQ(ac3_mute_get_frame_size(48000, 2, 224000), 896);
  EXPECT_EQ(ac3_mute_get_frame_size(48000, 6, 96000), 384);
  EXPECT_EQ(ac3_mute_get_frame_size(48000, 6, 448000), 1792);
  EXPECT_EQ(ac3_mute_get_frame_size(44100, 6, 448000), 1950);
  EXPECT_EQ(ac3_mute_get_frame_size(32000, 6, 64000), 384);
  struct Case {
    int rate, channels, bit_rate;
  } refused[] = {{48000, 2, 128000}, {48000, 2, 40000}, {32000, 2, 32000}, {48000, 6, 64000},
                 {32000, 6, 48000},  {22050, 6, 96000}, {48000, 6, 100000}, {48000, 4, 384000}};
  for (const Case& c : refused) {
    SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.channels) + "/" + std::to_string(c.bit_rate));
    tsupport::TraceCapture cap;
    EXPECT_EQ(ac3_mute_is_supported(c.rate, c.channels, c.bit_rate), 0);
    AudioMuteFrame m;
    EXPECT_EQ(m.init(StreamKind::ac3, c.rate, c.channels, c.bit_rate, 0), 1);
    // The refusal is silent: init returns 1 without any trace.
    EXPECT_TRUE(cap.messages().empty());
    uint8_t b[4000];
    EXPECT_EQ(ac3_mute_frame(c.rate, c.channels, c.bit_rate, b, sizeof b), 0);
    EXPECT_EQ(ac3_mute_get_frame_size(c.rate, c.channels, c.bit_rate), 0);
  }
  // A stored frame that does not fit says so, then the computed path is
  // tried (it has none for two channels).
  tsupport::TraceCapture cap;
  uint8_t b[1000];
  EXPECT_EQ(ac3_mute_frame(48000, 2, 384000, b, 1000), 0);
  EXPECT_TRUE(cap.contains("ERROR (ac3_data_get): size = 1000 < 1536 = bytes"));
  // The six-channel 448 kbit/s frame needs 1792 bytes, so a 1000-byte buffer also yields 0.
  EXPECT_EQ(ac3_mute_frame(48000, 6, 448000, b, 1000), 0);
}

// Three 1792-byte frames make 5376 bytes. Two-channel 128 kbit/s is refused with exit 1.
TEST(SilenceCommand, AC3SixChannels) {
  const std::string dir = tsupport::temp_dir();
  std::vector<std::string> lines;
  ASSERT_EQ(tsupport::dev("silence ac3 48000 6 448000 0 3 " + dir + "/s.ac3", &lines), 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "silence frame_size=1792 frames=3 bytes=5376 bit_rate=448000");
  EXPECT_EQ(tsupport::dev("silence ac3 48000 2 128000 0 3 " + dir + "/x.ac3", &lines), 1);
}
