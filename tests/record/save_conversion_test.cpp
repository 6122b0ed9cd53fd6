// Saves into a video no source has: a DVD saved as a Video CD or an SVCD,
// MPEG-1 saved as MPEG-2 and back, another size or frame rate. Every clip
// is coded again whole into the output's stream, its pictures scaled (the
// centre kept where the scaled picture is wider) and its sound moved to
// what the kind carries; ffprobe reads the kind's stream, every frame
// decodes, and a frame in the middle matches ffmpeg's decode of its source
// frame scaled the same way.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/ffmpeg_oracle.h"
#include "support/support.h"

namespace {

using tsupport::fixture;
using tsupport::sh_quote;

struct ConversionCase {
  const char* source;
  int first, last;  // kept source frames
  const char* options;
  const char* video;  // what ffprobe reads of the output's video
  long long video_bit_rate;  // 0: not checked
  const char* audio;
  long long audio_bit_rate;
  const char* scale;  // the source frame brought to the output's picture; null: frames differ (no PSNR)
  int frames = 0;     // frames written when not the kept range's
};

// Its name in test listings.
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.source << " " << c.options; }

const ConversionCase kConversionCases[] = {
    // A PAL DVD (MPEG-2 720x576, MPEG audio at 48 kHz) as a Video CD and
    // an SVCD: the kinds' pictures, rates and sound (a Video CD's video
    // rate whatever rate is asked).
    {"cv_dvd.vob", 10, 60, "--kind vcd --bit-rate 3000000", "mpeg1video 352 288 25/1", 1150000, "mp2 44100", 224000,
     "scale=360:288,crop=352:288:4:0"},
    {"cv_dvd.vob", 10, 60, "--kind svcd", "mpeg2video 480 576 25/1", 2600000, "mp2 44100", 0, "scale=480:576"},
    // AC-3 sound, copied into program streams, becomes a Video CD's MPEG audio.
    {"st_dvd.vob", 5, 50, "--kind vcd", "mpeg1video 352 288 25/1", 1150000, "mp2 44100", 224000,
     "scale=360:288,crop=352:288:4:0"},
    {"cv_ntsc.vob", 10, 60, "--kind vcd", "mpeg1video 352 240 30000/1001", 1150000, "mp2 44100", 224000,
     "scale=360:240,crop=352:240:4:0"},
    // MPEG-1 to MPEG-2 and back, in place and to a DVD's size.
    {"st_sys.mpg", 5, 60, "--kind ps --mpeg 2", "mpeg2video 352 288 25/1", 0, "mp2 44100", 0, ""},
    {"st_sys.mpg", 5, 60, "--kind dvd --mpeg 2 --size 720x576", "mpeg2video 720 576 25/1", 0, "mp2 44100", 0,
     "scale=704:576,pad=720:576:8:0"},
    {"cv_dvd.vob", 10, 60, "--kind mpeg1 --mpeg 1", "mpeg1video 720 576 25/1", 0, "mp2 48000", 0, ""},
    // Another frame rate: frames repeated to the output's time.
    {"cv_dvd.vob", 10, 60, "--kind ps --frame-rate 29.97", "mpeg2video 720 576 30000/1001", 0, "mp2 48000", 0,
     nullptr, 61},
};

// One case a test, so that they run side by side.
class SaveConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(SaveConversion, OutputVideoNoSourceHasIsCodedAgainWhole) {
  TSUPPORT_NEED_FIXTURES("cv_dvd.vob", "cv_ntsc.vob", "st_dvd.vob", "st_sys.mpg");
  if (!tsupport::have_program("ffmpeg") || !tsupport::have_program("ffprobe")) GTEST_SKIP() << "no ffmpeg";
  const ConversionCase& c = GetParam();
  const std::string out = tsupport::test_dir() + "/out.mpg";
  std::vector<std::string> lines;
  ASSERT_EQ(tsupport::dev("save " + sh_quote(fixture(c.source)) + " " + sh_quote(out) + " --keep " +
                              std::to_string(c.first) + ":" + std::to_string(c.last) + " " + c.options + " 2>&1",
                          &lines),
            0)
      << (lines.empty() ? "" : lines.back());
  const int kept = c.last - c.first + 1, middle = kept / 2;
  const tsupport::Conversion got =
      tsupport::read_conversion(out, fixture(c.source), middle, c.first + middle, c.scale ? c.scale : "");
  EXPECT_EQ(got.video, c.video);
  if (c.video_bit_rate) EXPECT_EQ(got.video_bit_rate, c.video_bit_rate);
  EXPECT_EQ(got.audio, c.audio);
  if (c.audio_bit_rate) EXPECT_EQ(got.audio_bit_rate, c.audio_bit_rate);
  EXPECT_EQ(got.errors, "");
  EXPECT_EQ(got.frames, c.frames ? c.frames : kept);
  if (c.scale) EXPECT_GE(got.psnr, 30.0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SaveConversion, ::testing::ValuesIn(kConversionCases));

TEST(SaveConversionRefusal, PictureBeyondTheVersionIsRefusedBeforeWriting) {
  TSUPPORT_NEED_FIXTURES("st_sys.mpg");
  const std::string out = tsupport::test_dir() + "/big.mpg";
  std::vector<std::string> lines;
  EXPECT_NE(tsupport::dev("save " + sh_quote(fixture("st_sys.mpg")) + " " + sh_quote(out) +
                              " --keep 0:20 --kind ps --mpeg 2 --size 4000x3000 2>&1",
                          &lines),
            0);
  bool said = false;
  for (const std::string& l : lines) said = said || l.find("beyond what MPEG-2 video can carry") != std::string::npos;
  EXPECT_TRUE(said);
  FILE* f = std::fopen(out.c_str(), "rb");
  EXPECT_EQ(f, nullptr);
  if (f) std::fclose(f);
}

}  // namespace
