/*
 * Tests ESData, the record for one elementary stream. The tests cover its LPCM, MPEG audio, AC-3
 * and video setters, the fallbacks its getters use when no header is held, and the separate copies
 * of header and name that copies get. They also cover open on fixtures and junk files, with the
 * real-file cases compared against ffprobe through es_probe. The last tests cover how far open
 * searches for a late MPEG-2 sequence header, and mpeg_load_data's size argument.
 */
#include "foundation/es_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "foundation/audio_info.h"
#include "foundation/seq_header.h"
#include "foundation/video_info.h"
#include "support/support.h"

namespace {

std::string es_probe(const std::string& path, const std::string& entries) {
  std::string out;
  tsupport::run("ffprobe -v error -show_entries " + entries + " -of csv=p=0 " + tsupport::sh_quote(path), &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

TEST(ESData, LpcmRecord) {
  ESData es;
  es.set_lpcm_header(0xA0, 48000, 2);
  EXPECT_EQ(es.kind, StreamKind::lpcm);
  // 48000 × 2 channels × 16 bits = 1,536,000 bit/s. Divided by 8 and by 60 frames a second that is
  // 3200 bytes a frame, hence the 1/60 s duration.
  EXPECT_EQ(es.bit_rate, 1536000);
  EXPECT_EQ(es.get_audio_bit_rate(), 1536000);
  EXPECT_EQ(es.lpcm_bytes_per_frame, 3200);
  EXPECT_EQ(es.get_audio_frame_size(), 3200);
  EXPECT_DOUBLE_EQ(es.get_audio_frame_duration(), 1.0 / 60);
  EXPECT_EQ(es.get_audio_layer(), 0);
  EXPECT_TRUE(es.is_audio());
  EXPECT_FALSE(es.is_video());

  es.set_lpcm_header(0xA1, 48000, 6);
  // With six channels get_audio_channels still reports 2, while get_channel_count and
  // full_channels hold 6.
  EXPECT_EQ(es.get_audio_channels(), 2);
  EXPECT_EQ(es.get_channel_count(), 6);
  AudioInfo info;
  ASSERT_EQ(es.get_audio_info(&info), 0);
  EXPECT_EQ(info.full_channels, 6);
  EXPECT_EQ(info.get_audio_type(), StreamKind::lpcm);
}

TEST(ESData, MpegAudioHeaderAndFallbacks) {
  ESData es;
  FrmHdr h;
  ASSERT_EQ(h.parse(0xFFFD9A04), 0);  // MPEG-1 layer II, 160k, 32 kHz, padded: 721 bytes
  es.set_audio_header(h);
  EXPECT_EQ(es.kind, StreamKind::mpeg_audio);
  EXPECT_EQ(es.get_audio_header()->header, 0xFFFD9A04u);
  // The padded 721-byte frame is reported one byte shorter, as 720.
  EXPECT_EQ(es.get_audio_frame_size(), h.frame_size - 1);
  EXPECT_EQ(es.get_audio_crc_flag(), 0);

  // A padded 418-byte layer II frame reports 417.
  FrmHdr p;
  ASSERT_EQ(p.parse(0xFFFD0000 | (8u << 12) | (1u << 9) | 0x44), 0);  // 128k, 44.1 kHz, padded
  ASSERT_EQ(p.frame_size, 418);
  es.set_audio_header(p);
  EXPECT_EQ(es.get_audio_frame_size(), 417);

  // An invalid header: the stand-in rates, 224 kbit/s (not 22.4).
  FrmHdr bad;
  es.set_audio_header(bad);
  EXPECT_EQ(es.audio_bit_rate, 224000);
  EXPECT_EQ(es.sample_rate, 44100);
  EXPECT_EQ(es.channels, 2);
  EXPECT_EQ(es.layer, 2);
  // 144 × 224000 / 44100 = 731.4, truncated to 731.
  EXPECT_EQ(es.get_audio_frame_size(), 731);
  // With the fields zeroed, the getters still return the same fallbacks.
  es.audio_bit_rate = es.sample_rate = es.channels = es.layer = 0;
  EXPECT_EQ(es.get_audio_bit_rate(), 224000);
  EXPECT_EQ(es.get_audio_sample_rate(), 44100);
  EXPECT_EQ(es.get_audio_channels(), 2);
  EXPECT_EQ(es.get_audio_layer(), 2);

  // Layer III at 22.05 kHz: 576 samples a frame.
  FrmHdr lsf;
  ASSERT_EQ(lsf.parse(0xFFF38000), 0);
  es.set_audio_header(lsf);
  EXPECT_DOUBLE_EQ(es.get_audio_frame_duration(), 576.0 / 22050);
  ASSERT_EQ(lsf.parse(0xFFFD8000), 0);  // layer II, 44.1 kHz
  es.set_audio_header(lsf);
  EXPECT_DOUBLE_EQ(es.get_audio_frame_duration(), 1152.0 / 44100);

  // A record with no header reports zero or null everywhere.
  ESData none;
  EXPECT_EQ(none.get_audio_layer(), 0);
  EXPECT_EQ(none.get_audio_bit_rate(), 0);
  EXPECT_EQ(none.get_audio_frame_size(), 0);
  EXPECT_EQ(none.get_audio_header(), nullptr);
  EXPECT_EQ(none.get_ac3_header(), nullptr);
}

TEST(ESData, CopiesOwnTheirHeaderAndName) {
  ESData a;
  a.set_name("one.mp2");
  FrmHdr h;
  h.parse(0xFFFD8000);
  a.set_audio_header(h);
  a.pid = 0x101;
  // The copy gets its own header object with the same contents, plus its own name, so clearing a
  // leaves b intact.
  ESData b = a;
  ASSERT_NE(b.get_audio_header(), nullptr);
  EXPECT_NE(b.get_audio_header(), a.get_audio_header());
  EXPECT_EQ(b.get_audio_header()->header, h.header);
  EXPECT_STREQ(b.get_name(), "one.mp2");
  EXPECT_EQ(b.pid, 0x101);
  a.clear();
  EXPECT_EQ(a.get_name(), nullptr);
  EXPECT_EQ(a.get_audio_header(), nullptr);
  EXPECT_EQ(b.get_audio_header()->header, h.header) << "the copy survives";

  AC3FrmHdr ac3;
  ac3.valid = 1;
  ac3.bit_rate = 448000;
  ac3.sample_rate = 48000;
  ac3.channels = 2;
  ac3.frame_size = 1792;
  ac3.bsi.acmod = 7;
  ac3.bsi.lfeon = 1;
  ac3.bsi.langcod = 9;
  // set_ac3_header replaces the MPEG header. acmod 7 plus LFE gives 6 channels, and 1536 samples
  // at 48 kHz give 0.032 s.
  b.set_ac3_header(ac3);
  EXPECT_EQ(b.get_audio_header(), nullptr);
  EXPECT_EQ(b.kind, StreamKind::ac3);
  EXPECT_EQ(b.get_ac3_channels(), 6);
  EXPECT_EQ(b.get_ac3_language_code(), 9);
  EXPECT_EQ(b.get_audio_frame_size(), 1792);
  EXPECT_DOUBLE_EQ(b.get_audio_frame_duration(), 0.032);
  ESData c;
  c = b;
  ASSERT_NE(c.get_ac3_header(), nullptr);
  EXPECT_NE(c.get_ac3_header(), b.get_ac3_header());
  ESData& same = c;
  c = same;  // self-assignment keeps it
  EXPECT_EQ(c.get_ac3_channels(), 6);
  c.set_name(nullptr);
  EXPECT_EQ(c.get_name(), nullptr);
  // free_header drops the AC-3 header, after which the channel getter falls back to 0.
  c.free_header();
  EXPECT_EQ(c.get_ac3_header(), nullptr);
  EXPECT_EQ(c.get_ac3_channels(), 0);
}

TEST(ESData, VideoQueriesWithoutHeaderFallBack) {
  ESData es;
  es.bit_rate = 5000000;
  tsupport::TraceCapture trace;
  // Without a sequence header the video getters log trace messages and fall back to width 0, the
  // record's own bit_rate, chroma format 1, pel aspect 2 and frame rate 0; get_video_info returns
  // 1.
  EXPECT_EQ(es.get_video_width(), 0);
  EXPECT_EQ(es.get_video_bit_rate(), 5000000);
  EXPECT_EQ(es.get_video_chroma_format(), 1);
  EXPECT_EQ(es.get_video_pel_aspect_ratio(), 2);
  EXPECT_DOUBLE_EQ(es.get_video_frame_rate(), 0.0);
  EXPECT_FALSE(trace.messages().empty());
  VideoInfo vi;
  EXPECT_EQ(es.get_video_info(&vi), 1);
}

TEST(ESData, Mpeg1DefaultsMarkedMpeg2) {
  struct Row {
    int width, height, mpeg2;
    StreamKind kind;
  };
  const Row rows[] = {{352, 288, 0, StreamKind::mpeg1_video}, {720, 576, 1, StreamKind::mpeg2_video}};
  for (const Row& r : rows) {
    SeqHdr seq;
    // setup's last argument chooses MPEG-1 or MPEG-2. MPEG-1 gives progressive_sequence 1, and
    // this MPEG-2 header gives 0.
    seq.setup(r.width, r.height, 0, 25.0, r.mpeg2);
    ESData es;
    es.set_video_header(seq);
    EXPECT_EQ(es.kind, r.kind) << r.width;
    EXPECT_EQ(es.is_video_mpeg2(), r.mpeg2);
    EXPECT_EQ(es.get_video_width(), r.width);
    EXPECT_EQ(es.get_video_progressive_sequence(), r.mpeg2 ? 0 : 1);
  }
}

// ---- from real files

struct Case {
  const char* file;
  // A stream kind code for stream_kind_of_code: 1 MPEG audio, 2 and 3 MPEG-1 and MPEG-2 video, 9
  // AC-3.
  int kind;
};

class ESDataOpen : public testing::TestWithParam<Case> {};

TEST_P(ESDataOpen, MatchesFfprobe) {
  const std::string path = tsupport::fixture(GetParam().file);
  ESData es;
  int error = -1;
  // open reports success through error (0 here); the header must be found at offset 0 of each
  // fixture.
  es.open(path.c_str(), &error);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(es.kind, stream_kind_of_code(GetParam().kind));
  EXPECT_EQ(es.header_offset, 0);
  const double ff_duration = std::stod(es_probe(path, "format=duration"));
  if (es.is_video()) {
    EXPECT_EQ(es_probe(path, "stream=width,height,bit_rate"), std::to_string(es.get_video_width()) + "," +
                                                               std::to_string(es.get_video_height()) + "," +
                                                               std::to_string(es.get_video_bit_rate()));
    // 224 is the video stream id 0xE0; durations may differ from ffprobe by up to 0.1 s.
    EXPECT_EQ(es.stream_id, 224);
    EXPECT_NEAR(es.get_duration(), ff_duration, 0.1);
    VideoInfo vi;
    EXPECT_EQ(es.get_video_info(&vi), 0);
    EXPECT_EQ(vi.mpeg2, es.kind == StreamKind::mpeg2_video ? 1 : 0);
    return;
  }
  AudioInfo info;
  ASSERT_EQ(es.get_audio_info(&info), 0);
  // For AC-3, ffprobe reports the full channel count, so get_ac3_channels is used.
  const int full = es.ac3 ? es.get_ac3_channels() : es.get_audio_channels();
  EXPECT_EQ(es_probe(path, "stream=sample_rate,channels,bit_rate"), std::to_string(es.get_audio_sample_rate()) + "," +
                                                                     std::to_string(full) + "," +
                                                                     std::to_string(es.get_audio_bit_rate()));
  EXPECT_EQ(es.stream_id, es.ac3 ? 128 : 192);
  // Audio durations must agree to within one frame.
  EXPECT_NEAR(es.get_duration(), ff_duration, es.get_audio_frame_duration());
  if (es.ac3) {  // one of the stream's frame sizes (two alternate at 44.1 kHz)
    const auto sizes = tsupport::split_lines(es_probe(path, "packet=size"));
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), std::to_string(es.get_audio_frame_size())), sizes.end());
  }
  // Layer 0 for AC-3, 3 for files named mp3*, and 2 for the mp2 ones.
  EXPECT_EQ(es.get_audio_layer(), es.ac3 ? 0 : std::string(GetParam().file).find("mp3") == 0 ? 3 : 2);
}

INSTANTIATE_TEST_SUITE_P(Streams, ESDataOpen,
                         testing::Values(Case{"mp2_48000.mp2", 1}, Case{"mp2_22050.mp2", 1}, Case{"mp3_44100.mp3", 1},
                                         Case{"mp3_11025.mp3", 1}, Case{"ac3_48000_6ch.ac3", 9},
                                         Case{"ac3_44100_2ch.ac3", 9}, Case{"m1c.m1v", 2}, Case{"m2c.m2v", 3}),
                         [](const testing::TestParamInfo<Case>& i) {
                           // gtest parameter names may not contain dots, so each '.' becomes '_'.
                           std::string n = i.param.file;
                           for (char& c : n)
                             if (c == '.') c = '_';
                           return n;
                         });

TEST(ESData, OpenRefusesOtherFiles) {
  const std::string dir = tsupport::temp_dir();
  std::vector<uint8_t> noise(50000);
  std::mt19937 rng(5);
  for (auto& b : noise) b = uint8_t(rng());
  tsupport::write_file(dir + "/noise.bin", noise);
  ESData es;
  int error = 0;
  es.open((dir + "/noise.bin").c_str(), &error);
  EXPECT_EQ(error, 1);
  es.open((dir + "/missing.mp2").c_str(), &error);
  EXPECT_EQ(error, 1);
  es.open(nullptr, &error);
  EXPECT_EQ(error, 1);
  // mpeg_get_es_data refuses a null argument with 0.
  EXPECT_EQ(mpeg_get_es_data(nullptr), 0);

  // A record that knows only its name works its duration out on first use.
  ESData lazy;
  lazy.set_name(tsupport::fixture("mp2_32000.mp2").c_str());
  // 60480 bytes × 8 / 192000 bit/s = 2.52 s, worked out from the named file when first asked.
  EXPECT_NEAR(lazy.get_duration(), 60480 * 8.0 / 192000, 1e-9);
}

TEST(ESData, LateSequenceHeaderIsSoughtFurtherOnlyInMpeg2) {
  // 600,000 zero bytes (legal stuffing) push the first sequence header past
  // the first 512 KiB read.
  const std::string dir = tsupport::temp_dir();
  const std::vector<uint8_t> zeros(600000, 0);
  for (const char* name : {"m2c.m2v", "m1c.m1v"}) {
    auto v = zeros;
    const auto es_bytes = tsupport::read_file(tsupport::fixture(name));
    v.insert(v.end(), es_bytes.begin(), es_bytes.end());
    const std::string path = dir + "/late_" + name;
    tsupport::write_file(path, v);
    ESData es;
    int error = 0;
    es.open(path.c_str(), &error);
    if (std::string(name) == "m2c.m2v") {
      ASSERT_EQ(error, 0);
      // The sequence header is found at 600000, right after the zeros.
      EXPECT_EQ(es.header_offset, 600000);
      EXPECT_EQ(es.get_video_width(), 720);
    } else {
      EXPECT_EQ(error, 1) << "MPEG-1 is not searched beyond the first read";
    }
  }
}

TEST(ESData, LoadData) {
  const std::string path = tsupport::fixture("mp2_32000.mp2");
  int size = 0;
  // size is in/out: 0 asks for the default limit and comes back as the number of bytes read, while
  // a nonzero value caps the read.
  auto d = mpeg_load_data(path.c_str(), &size);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(size, 60480) << "the whole file, below the default 512 KiB";
  size = 100;
  d = mpeg_load_data(path.c_str(), &size);
  EXPECT_EQ(size, 100);
  size = 0;
  // An empty path or a missing file gives nullptr.
  EXPECT_EQ(mpeg_load_data("", &size), nullptr);
  EXPECT_EQ(mpeg_load_data("/nonexistent/x", &size), nullptr);
}

}  // namespace
