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
    // A DVD's rate fit for the picture, not the Video CD source's 1.15
    // Mbit/s; an asked rate beyond the disc's held to 9.8 Mbit/s.
    {"st_sys.mpg", 5, 60, "--kind dvd --mpeg 2 --size 720x576", "mpeg2video 720 576 25/1", 4000000, "mp2 44100", 0,
     "scale=704:576,pad=720:576:8:0"},
    {"st_sys.mpg", 5, 60, "--kind dvd --mpeg 2 --size 720x576 --bit-rate 15000000", "mpeg2video 720 576 25/1",
     9800000, "mp2 44100", 0, "scale=704:576,pad=720:576:8:0"},
    {"cv_dvd.vob", 10, 60, "--kind mpeg1 --mpeg 1", "mpeg1video 720 576 25/1", 0, "mp2 48000", 0, ""},
    // The kind alone decides the version: an MPEG-1 system stream of an
    // MPEG-2 source holds MPEG-1 video, also when MPEG-2 is asked.
    {"cv_dvd.vob", 10, 60, "--kind mpeg1", "mpeg1video 720 576 25/1", 0, "mp2 48000", 0, ""},
    {"cv_dvd.vob", 10, 60, "--kind mpeg1 --mpeg 2 --bit-rate 4000000", "mpeg1video 720 576 25/1", 4000000,
     "mp2 48000", 0, ""},
    // AC-3 sound, which an MPEG-1 system stream cannot carry, coded again as
    // MPEG audio at its own rate (the save failed as "cannot be created").
    {"st_dvd.vob", 5, 50, "--kind mpeg1", "mpeg1video 720 576 25/1", 0, "mp2 48000", 0, ""},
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

// The aspect code of every sequence header of a stream (byte 7's high
// nibble after 00 00 01 B3), in order, repeats dropped.
std::vector<int> aspect_codes(const std::string& path) {
  const std::vector<uint8_t> d = tsupport::read_file(path);
  std::vector<int> codes;
  for (size_t i = 0; i + 8 <= d.size(); ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xB3 && (codes.empty() || codes.back() != d[i + 7] >> 4))
      codes.push_back(d[i + 7] >> 4);
  return codes;
}

// The output's display shape is the source's: the DVD and SVCD kinds, which
// take 4:3 or 16:9 only, keep a square-pixel 720x576 picture 4:3; a 16:9
// picture coded again as MPEG-1 carries MPEG-1's 16:9 code, and a Video
// CD the 4:3 one its rules ask.
TEST(SaveConversionAspect, OutputKeepsTheSourcesDisplayShape) {
  if (!tsupport::have_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  const std::string dir = tsupport::test_dir();
  for (const char* shape : {"5:4", "16:9"}) {
    std::string name = shape;
    name[name.find(':')] = 'x';
    ASSERT_EQ(tsupport::run("ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25:duration=0.6 -f lavfi -i "
                            "sine=r=48000:d=0.6 -threads 1 -c:v mpeg2video -b:v 4M -g 12 -bf 2 -aspect " +
                            std::string(shape) + " -c:a mp2 -f vob " + sh_quote(dir + "/" + name + ".mpg")),
              0);
  }
  struct Shape {
    const char* source;
    const char* kind;
    std::vector<int> codes;
  };
  const Shape cases[] = {
      {"5x4.mpg", "dvd", {2}},  {"5x4.mpg", "svcd", {2}},  {"16x9.mpg", "dvd", {3}},
      {"16x9.mpg", "mpeg1", {3}}, {"16x9.mpg", "vcd", {8}}, {"5x4.mpg", "mpeg1", {1}},
  };
  for (const Shape& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " as " + c.kind);
    const std::string out = dir + "/shape.mpg";
    std::vector<std::string> lines;
    ASSERT_EQ(tsupport::dev("save " + sh_quote(dir + "/" + c.source) + " " + sh_quote(out) + " --keep 0:11 --kind " +
                                c.kind + " 2>&1",
                            &lines),
              0);
    EXPECT_EQ(aspect_codes(out), c.codes);
  }
}

// Clips of differing display aspect joined: each change starts a new
// sequence (a sequence end code right before the header of the other
// aspect), each clip keeps its own code, and the output decodes silently.
TEST(SaveConversionAspect, JoinOfDifferingAspectsStartsANewSequenceAtEachChange) {
  if (!tsupport::have_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  const std::string dir = tsupport::test_dir();
  for (const char* shape : {"4:3", "16:9"})
    ASSERT_EQ(tsupport::run("ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25:duration=0.96 -threads 1 "
                            "-c:v mpeg2video -g 12 -bf 2 -aspect " + std::string(shape) + " -f mpeg2video " +
                            sh_quote(dir + "/" + (shape[1] == ':' ? "n" : "w") + ".m2v")),
              0);
  const std::string out = dir + "/joined.m2v";
  std::vector<std::string> lines;
  ASSERT_EQ(tsupport::dev("save " + sh_quote(dir + "/n.m2v") + "," + sh_quote(dir + "/w.m2v") + " " + sh_quote(out) +
                              " --keep 0@0:23,1@0:23,0@0:23 --kind es 2>&1",
                          &lines),
            0);
  EXPECT_EQ(aspect_codes(out), (std::vector<int>{2, 3, 2}));
  const std::vector<uint8_t> d = tsupport::read_file(out);
  int changes = 0, ended = 0, last = 0;
  for (size_t i = 4; i + 8 <= d.size(); ++i) {
    if (d[i] || d[i + 1] || d[i + 2] != 1 || d[i + 3] != 0xB3) continue;
    const int aspect = d[i + 7] >> 4;
    if (last && aspect != last) {
      ++changes;
      ended += d[i - 4] == 0 && d[i - 3] == 0 && d[i - 2] == 1 && d[i - 1] == 0xB7;
    }
    last = aspect;
  }
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(ended, 2);
  std::string errors;
  tsupport::run("ffmpeg -v error -i " + sh_quote(out) + " -f null - 2>&1", &errors);
  EXPECT_EQ(errors, "");
}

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
