// tamsel-dev encode end to end against the oracles: ffmpeg decodes every
// stream without a complaint, ffprobe reads its frames, the reconstruction
// equals our decoder's output and ffmpeg's decode is within IDCT rounding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ffmpeg_oracle.h"
#include "support.h"

namespace {

using tsupport::run;
using tsupport::sh_quote;

// One encode run: the fixture to read, the options given to encode, and the width, height, ffprobe
// pixel format and picture count that every oracle must report.
struct CliCase {
  const char* name;
  const char* input;
  const char* options;
  int width, height;
  const char* pix_fmt;
  int frames;
};

// The first ten cases code intra pictures only. The rest let encode choose I, P and B pictures. A
// --frames option caps the picture count below the fixture's length.
const CliCase kCli[] = {
    {"m1_352x288", "enc_mandel_352x288.y4m", "--intra-only --constant --mpeg 1 --quant 2", 352, 288, "yuv420p", 4},
    {"m1_768x576", "enc_mandel_768x576.y4m", "--intra-only --constant --mpeg 1 --quant 8", 768, 576, "yuv420p", 3},
    {"m2_720x576_prog", "enc_pan_720x576_tff.y4m", "--intra-only --constant --quant 4 --frames 2", 720, 576, "yuv420p", 2},
    {"m2_720x576_tff", "enc_pan_720x576_tff.y4m", "--intra-only --constant --quant 1", 720, 576, "yuv420p", 4},
    {"m2_720x576_bff_linear", "enc_pan_720x576_bff.y4m", "--intra-only --constant --quant 31 --q-scale-type 0 --intra-vlc 0", 720, 576,
     "yuv420p", 3},
    {"m2_422", "enc_422_720x576.y4m", "--intra-only --constant --quant 2", 720, 576, "yuv422p", 3},
    {"m2_704x480", "enc_704x480.y4m", "--intra-only --constant --quant 8 --alternate-scan 1", 704, 480, "yuv420p", 3},
    {"m2_352x240", "enc_352x240.y4m", "--intra-only --constant --quant 8 --dc-precision 8", 352, 240, "yuv420p", 3},
    {"m2_720x486", "enc_720x486.y4m", "--intra-only --constant --quant 2 --dc-precision 11 --profile-level 18", 720, 486, "yuv420p", 2},
    {"m2_1920x1080", "enc_1920x1080.y4m", "--intra-only --constant --quant 8 --dc-precision 9", 1920, 1080, "yuv420p", 2},
    // I, P and B pictures, predicted from the encoder's own reconstructions.
    {"ipb_m1_352x288", "enc_mandel_352x288.y4m", "--mpeg 1 --bit-rate 1150000 --vbv 20", 352, 288, "yuv420p", 4},
    {"ipb_m1_quant", "enc_mandel_768x576.y4m", "--mpeg 1 --quant 6 --gop 15 1", 768, 576, "yuv420p", 3},
    {"ipb_m2_prog", "enc_mandel_352x288.y4m", "--bit-rate 4000000 --gop 15 2", 352, 288, "yuv420p", 4},
    {"ipb_m2_tff", "enc_pan_720x576_tff.y4m", "--bit-rate 6000000", 720, 576, "yuv420p", 4},
    {"ipb_m2_bff_baseline", "enc_pan_720x576_bff.y4m", "--bit-rate 8000000 --baseline --closed-gop", 720, 576,
     "yuv420p", 3},
    {"ipb_m2_422", "enc_422_720x576.y4m", "--quant 3", 720, 576, "yuv422p", 3},
    {"ipb_m2_704x480", "enc_704x480.y4m", "--bit-rate 6000000 --me-mode 1", 704, 480, "yuv420p", 3},
    {"ipb_m2_720x486", "enc_720x486.y4m", "--bit-rate 8000000 --me-mode 2", 720, 486, "yuv420p", 2},
    {"ipb_m2_1920x1080", "enc_1920x1080.y4m", "--bit-rate 15000000 --vbv 597", 1920, 1080, "yuv420p", 2},
};

// Runs OraclesAgree once for each kCli entry.
class EncCli : public ::testing::TestWithParam<CliCase> {};

std::vector<uint8_t> slurp(const std::string& p) { return tsupport::read_file(p); }

TEST_P(EncCli, OraclesAgree) {
  const CliCase& c = GetParam();
  const std::string dir = tsupport::temp_dir();
  const std::string in = tsupport::fixture(c.input);
  const std::string es = dir + "/out.m2v", rec = dir + "/rec.yuv", ours = dir + "/ours.yuv", ff = dir + "/ff.yuv";
  std::vector<std::string> lines;
  // encode writes one line per picture plus a final totals line into lines. --recon saves the
  // encoder's own reconstructed pictures for the closed-loop check.
  ASSERT_EQ(tsupport::dev("encode " + sh_quote(in) + " " + sh_quote(es) + " " + c.options + " --recon " + sh_quote(rec),
                          &lines),
            0);
  // Hence frames + 1 lines: one for each picture, then the totals line.
  ASSERT_EQ(static_cast<int>(lines.size()), c.frames + 1);
  EXPECT_EQ(tsupport::field_int(lines.back(), "pictures"), c.frames);
  const bool intra_only = std::strstr(c.options, "--intra-only") != nullptr;
  long long sum = 0;
  std::string types;
  for (int i = 0; i < c.frames; ++i) {
    // Picture lines are in coded order. Their type letters form a string such as "IPB…", and their
    // byte counts are summed.
    types += tsupport::field(lines[static_cast<size_t>(i)], "type");
    sum += tsupport::field_int(lines[static_cast<size_t>(i)], "bytes");
  }
  // Coded order: I first; without intra-only the last display picture is a
  // reference (nothing follows it to predict from).
  EXPECT_EQ(types[0], 'I') << types;
  // Intra-only runs must give all I. Otherwise, with more than one picture, at least one P must
  // appear.
  if (intra_only) EXPECT_EQ(types, std::string(static_cast<size_t>(c.frames), 'I'));
  else if (c.frames > 1) EXPECT_NE(types.find('P'), std::string::npos) << types;
  // The totals line must exceed the sum of the picture byte counts by exactly four. So every other
  // byte of the stream is counted in some picture's line.
  EXPECT_EQ(sum + 4, tsupport::field_int(lines.back(), "bytes"));
  // ffmpeg's strict decode says nothing.
  std::string msg;
  // +explode makes ffmpeg stop on any error it detects. With -v error and stderr folded into msg,
  // any complaint at all makes msg non-empty.
  EXPECT_EQ(run("ffmpeg -nostdin -hide_banner -v error -err_detect +crccheck+buffer+explode -i " + sh_quote(es) +
                    " -f null - 2>&1",
                &msg),
            0);
  EXPECT_EQ(msg, "");
  std::string probe;
  // -count_frames makes nb_read_frames the number of frames actually decoded, not a header
  // estimate.
  ASSERT_EQ(run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                "stream=width,height,pix_fmt,nb_read_frames -of default=nw=1 " +
                    sh_quote(es),
                &probe),
            0);
  EXPECT_NE(probe.find("width=" + std::to_string(c.width)), std::string::npos) << probe;
  EXPECT_NE(probe.find("height=" + std::to_string(c.height)), std::string::npos) << probe;
  EXPECT_NE(probe.find(std::string("pix_fmt=") + c.pix_fmt), std::string::npos) << probe;
  EXPECT_NE(probe.find("nb_read_frames=" + std::to_string(c.frames)), std::string::npos) << probe;
  // Closed loop: the reconstruction is our decoder's picture.
  ASSERT_EQ(tsupport::dev("decode " + sh_quote(es) + " " + sh_quote(ours), &lines), 0);
  const std::vector<uint8_t> r = slurp(rec), o = slurp(ours);
  ASSERT_FALSE(r.empty());
  // Byte-for-byte equality: the encoder's references are exactly what a decoder rebuilds, so
  // prediction cannot drift.
  EXPECT_TRUE(r == o);
  // ffmpeg's decode differs by inverse-DCT rounding only.
  ASSERT_EQ(run("ffmpeg -nostdin -v error -i " + sh_quote(es) + " -fps_mode passthrough -f rawvideo -pix_fmt " +
                c.pix_fmt + " -y " + sh_quote(ff)),
            0);
  const std::vector<uint8_t> f = slurp(ff);
  ASSERT_EQ(f.size(), o.size());
  // frame is the bytes of one whole picture. luma = width × height is its first plane, and only
  // that plane is compared. For example, 352×288 4:2:0 gives frame 152064 and luma 101376.
  const size_t frame = f.size() / static_cast<size_t>(c.frames);
  const size_t luma = static_cast<size_t>(c.width) * c.height;
  for (int i = 0; i < c.frames; ++i)
    EXPECT_GE(tsupport::psnr(f.data() + i * frame, o.data() + i * frame, luma), 50.0) << "frame " << i;
  // mpeg2dec as a second decoder (its PGM frames: the luma rows first).
  std::string pgm;
  ASSERT_EQ(run("mpeg2dec -o pgmpipe " + sh_quote(es) + " 2>/dev/null", &pgm), 0);
  size_t at = 0;
  int frames = 0;
  while (at < pgm.size() && frames < c.frames) {
    int pw = 0, ph = 0, maxv = 0, used = 0;
    // %n records how far the "P5 w h max" header reaches. The +1 skips the single whitespace byte
    // PGM puts before the samples.
    ASSERT_EQ(std::sscanf(pgm.c_str() + at, "P5 %d %d %d%n", &pw, &ph, &maxv, &used), 3);
    at += static_cast<size_t>(used) + 1;
    // The whole pw × ph image must be present before it is read.
    ASSERT_LE(at + static_cast<size_t>(pw) * ph, pgm.size());
    std::vector<uint8_t> y(luma);
    // Copies c.width bytes from each of the first c.height rows at stride pw, so a PGM wider or
    // taller than the picture still lines up with our luma plane.
    for (int row = 0; row < c.height; ++row)
      std::memcpy(&y[static_cast<size_t>(row) * c.width], pgm.data() + at + static_cast<size_t>(row) * pw,
                  static_cast<size_t>(c.width));
    EXPECT_GE(tsupport::psnr(y.data(), o.data() + frames * frame, luma), 50.0) << "mpeg2dec frame " << frames;
    at += static_cast<size_t>(pw) * ph;
    ++frames;
  }
  EXPECT_GE(frames, c.frames - 1);  // mpeg2dec may hold back the last picture
}

// Names each instance after its case, e.g. Table/EncCli.OraclesAgree/m2_422.
INSTANTIATE_TEST_SUITE_P(Table, EncCli, ::testing::ValuesIn(kCli),
                         [](const ::testing::TestParamInfo<CliCase>& i) { return std::string(i.param.name); });

// Copies the stream through ffmpeg's trace_headers bitstream filter, which logs every header field
// it parses. The log, with stderr folded in, is returned for values() to search.
std::string trace_headers(const std::string& es) {
  std::string out;
  run("ffmpeg -nostdin -hide_banner -i " + sh_quote(es) + " -c copy -bsf:v trace_headers -f null - 2>&1", &out);
  return out;
}

// Values of one field in trace_headers' lines "POS NAME BITS = VALUE".
std::vector<long long> values(const std::string& trace, const std::string& name) {
  std::vector<long long> out;
  for (const std::string& l : tsupport::split_lines(trace)) {
    char field[64];
    long long pos = 0, v = 0;
    const size_t at = l.find("] ");
    if (at == std::string::npos) continue;
    char bits[64];
    if (std::sscanf(l.c_str() + at + 2, "%lld %63s %63s = %lld", &pos, field, bits, &v) == 4 && name == field)
      out.push_back(v);
  }
  return out;
}

TEST(EncCliHeaders, FieldsAsTraceHeadersReadsThem) {
  const std::string dir = tsupport::temp_dir();
  const std::string es = dir + "/h.m2v", ud = dir + "/ud.bin";
  // The user data file starts with the MPEG user_data start code 00 00 01 B2, followed by a short
  // text payload.
  const std::vector<uint8_t> user = {0, 0, 1, 0xB2, 'T', 'a', 'm', 's', 'e', 'l'};
  ASSERT_TRUE(tsupport::write_file(ud, user));
  std::vector<std::string> lines;
  ASSERT_EQ(tsupport::dev("encode " + sh_quote(tsupport::fixture("enc_704x480.y4m")) + " " + sh_quote(es) +
                              " --intra-only --quant 5 --constant --dc-precision 10 --first-number 1798"
                              " --drop-frame --user-data " +
                              sh_quote(ud),
                          &lines),
            0);
  const std::string t = trace_headers(es);
  const std::vector<long long> one3 = {1, 1, 1}, fifteen3 = {15, 15, 15};
  // Each of the three pictures must carry vbv_delay 0xFFFF, the all-ones value.
  EXPECT_EQ(values(t, "vbv_delay"), (std::vector<long long>{65535, 65535, 65535}));
  // In MPEG-2, intra pictures set every f_code to 15, the value for "not used".
  for (const char* f : {"f_code[0][0]", "f_code[0][1]", "f_code[1][0]", "f_code[1][1]"})
    EXPECT_EQ(values(t, f), fifteen3) << f;
  // Code 2 means 10-bit DC (0 is 8 bits, 1 is 9, 2 is 10, 3 is 11), matching --dc-precision 10.
  EXPECT_EQ(values(t, "intra_dc_precision"), (std::vector<long long>{2, 2, 2}));
  EXPECT_EQ(values(t, "top_field_first"), one3);
  EXPECT_EQ(values(t, "progressive_frame"), (std::vector<long long>{0, 0, 0}));
  // The user data appears once in the whole stream.
  EXPECT_EQ(values(t, "user_data_start_code").size(), 1u);
  // Display 1798, 1799 and 1800 at 29.97 drop-frame: 00:00:59;28, 59;29,
  // then 00:01:00;02 (pictures 0 and 1 of the minute are dropped).
  auto tc = [](int h, int m, int s, int p) { return (1LL << 24) | h << 19 | m << 13 | 1 << 12 | s << 6 | p; };
  // 1798 = 59·30 + 28. Two pictures later, labels ;00 and ;01 of minute one are skipped, so
  // picture 1800 reads 00:01:00;02.
  EXPECT_EQ(values(t, "time_code"), (std::vector<long long>{tc(0, 0, 59, 28), tc(0, 0, 59, 29), tc(0, 1, 0, 2)}));
}

// The intra DC precision follows the picture's quantiser unless it is
// given or the plain scheme runs: 8 bits at coarse steps, where finer DC
// only costs bits, 10 at the finest.
TEST(EncCliHeaders, DcPrecisionFollowsTheQuantiser) {
  // precision is the intra_dc_precision code (0 for 8 bits, up to 2 for 10 bits) expected in the
  // single picture header.
  const struct {
    const char* options;
    long long precision;
  } cases[] = {
      {"--quant 4", 0},
      {"--quant 2 --constant --q-scale-type 0", 1},
      {"--quant 1 --constant --q-scale-type 0", 2},
      {"--quant 4 --dc-precision 9", 1},
      {"--quant 4 --baseline", 2},
  };
  // Every case writes the same path, so each encode replaces the last one's stream before it is
  // traced.
  const std::string es = tsupport::temp_dir() + "/dc.m2v";
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    ASSERT_EQ(tsupport::dev("encode " + sh_quote(tsupport::fixture("enc_352x240.y4m")) + " " + sh_quote(es) +
                                " --intra-only --frames 1 " + c.options,
                            &lines),
              0);
    // --frames 1 leaves exactly one picture header, so the list must hold just that one code.
    EXPECT_EQ(values(trace_headers(es), "intra_dc_precision"), std::vector<long long>{c.precision}) << c.options;
  }
}

// Each picture takes the intra VLC table that would have coded its type's
// last picture shorter: the end-of-block code of table one costs two bits
// more, which sparse blocks at coarse steps do not earn back. Given or
// under the plain scheme, the table stays.
TEST(EncCliHeaders, IntraVlcTableFollowsTheLastPicture) {
  // tables lists intra_vlc_format for each of the three pictures. Every case starts at table 1.
  // Only the adaptive quant-8 run moves to table 0 after its first picture.
  const struct {
    const char* options;
    std::vector<long long> tables;
  } cases[] = {
      {"--quant 8", {1, 0, 0}},
      {"--quant 1 --constant --q-scale-type 0", {1, 1, 1}},
      {"--quant 8 --intra-vlc 1", {1, 1, 1}},
      {"--quant 8 --baseline", {1, 1, 1}},
  };
  const std::string dir = tsupport::temp_dir();
  // The output sizes are kept so that the adaptive run can be compared with the same quantiser
  // forced onto table 1.
  long long sizes[4] = {};
  for (size_t i = 0; i < 4; ++i) {
    const std::string es = dir + "/v" + std::to_string(i) + ".m2v";
    std::vector<std::string> lines;
    ASSERT_EQ(tsupport::dev("encode " + sh_quote(tsupport::fixture("enc_352x240.y4m")) + " " + sh_quote(es) +
                                " --intra-only " + cases[i].options,
                            &lines),
              0);
    EXPECT_EQ(values(trace_headers(es), "intra_vlc_format"), cases[i].tables) << cases[i].options;
    sizes[i] = static_cast<long long>(tsupport::read_file(es).size());
  }
  // The adaptive choice (case 0) must give a smaller stream than forcing table 1 at the same step
  // (case 2).
  EXPECT_LT(sizes[0], sizes[2]);
}

TEST(EncCliHeaders, EverySliceCarriesTheQuantiserCode) {
  const std::string dir = tsupport::temp_dir();
  const std::string es = dir + "/q.m2v";
  std::vector<std::string> lines;
  ASSERT_EQ(tsupport::dev("encode " + sh_quote(tsupport::fixture("enc_352x240.y4m")) + " " + sh_quote(es) +
                              " --intra-only --quant 9 --constant --frames 1",
                          &lines),
            0);
  const std::vector<uint8_t> b = tsupport::read_file(es);
  int slices = 0;
  // Scans for slice start codes 00 00 01 01 to 00 00 01 AF, and looks at the byte after each.
  for (size_t i = 0; i + 4 < b.size(); ++i)
    if (!b[i] && !b[i + 1] && b[i + 2] == 1 && b[i + 3] >= 1 && b[i + 3] <= 0xAF) {
      // The top five bits after a slice start code hold quantiser_scale_code. With --quant 9
      // --constant, each slice must carry 9.
      EXPECT_EQ(b[i + 4] >> 3, 9) << "slice " << int(b[i + 3]);
      ++slices;
    }
  EXPECT_EQ(slices, 16);
}

TEST(EncCliCopyB, InsertedPicturesDecodeToTheirReference) {
  for (const char* dir_name : {"fwd", "bwd"}) {
    const std::string dir = tsupport::temp_dir();
    const std::string es = dir + "/b.m2v", ff = dir + "/ff.yuv", rec = dir + "/rec.yuv";
    std::vector<std::string> lines;
    ASSERT_EQ(tsupport::dev("encode " + sh_quote(tsupport::fixture("enc_mandel_352x288.y4m")) + " " + sh_quote(es) +
                                " --intra-only --quant 4 --constant --copy-b " + dir_name + " --recon " + sh_quote(rec),
                            &lines),
              0);
    // Seven picture lines plus the totals line.
    ASSERT_EQ(lines.size(), 8u);  // I I B I B I B total
    ASSERT_EQ(run("ffmpeg -nostdin -v error -i " + sh_quote(es) + " -fps_mode passthrough -f rawvideo -y " + sh_quote(ff)), 0);
    const std::vector<uint8_t> f = tsupport::read_file(ff);
    // One 352×288 4:2:0 picture: 101376 luma + 2 × 25344 chroma = 152064 bytes.
    const size_t frame = 352 * 288 * 3 / 2;
    ASSERT_EQ(f.size(), 7 * frame);
    // Display order I0 B1 I2 B3 I4 B5 I6: each B equals its neighbour.
    for (int b = 1; b < 7; b += 2) {
      // fwd copies the picture before each B, and bwd the one after it. For example, B3 must equal
      // I2 with fwd and I4 with bwd.
      const int ref = std::string(dir_name) == "fwd" ? b - 1 : b + 1;
      EXPECT_EQ(0, std::memcmp(f.data() + b * frame, f.data() + ref * frame, frame)) << dir_name << " " << b;
    }
    // The reconstruction holds all seven displayed pictures, including the copied ones.
    EXPECT_EQ(tsupport::read_file(rec).size(), 7 * frame);
    // Without --recon no picture is reconstructed: the stream stays the same.
    const std::string bare = dir + "/bare.m2v";
    ASSERT_EQ(tsupport::dev("encode " + sh_quote(tsupport::fixture("enc_mandel_352x288.y4m")) + " " + sh_quote(bare) +
                                " --intra-only --quant 4 --constant --copy-b " + dir_name,
                            &lines),
              0);
    // Asking for a reconstruction must not change a single byte of the coded stream.
    EXPECT_TRUE(tsupport::read_file(bare) == tsupport::read_file(es)) << dir_name;
  }
}

TEST(EncCliInput, BadInputFailsCleanly) {
  const std::string dir = tsupport::temp_dir();
  const std::string good = tsupport::fixture("enc_mandel_352x288.y4m");
  const std::vector<uint8_t> g = tsupport::read_file(good);
  struct Bad {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"no_signature", std::vector<uint8_t>(g.begin() + 3, g.end())},
      {"truncated", std::vector<uint8_t>(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(g.size() / 2))},
      {"chroma", {}},
      {"size", {}},
  };
  const std::string h444 = "YUV4MPEG2 W352 H288 F25:1 Ip C444\nFRAME\n";
  cases[2].bytes.assign(h444.begin(), h444.end());
  const std::string hsize = "YUV4MPEG2 W0 H288 F25:1 Ip\nFRAME\n";
  cases[3].bytes.assign(hsize.begin(), hsize.end());
  for (const Bad& b : cases) {
    const std::string in = dir + "/" + b.name + ".y4m";
    ASSERT_TRUE(tsupport::write_file(in, b.bytes));
    // Each broken input must end encode with exit status 1, its output hidden.
    EXPECT_EQ(run(sh_quote(tsupport::dev_tool()) + " encode " + sh_quote(in) + " " + sh_quote(dir + "/o.m2v") +
                  " --intra-only --quant 4 --constant >/dev/null 2>&1"),
              1)
        << b.name;
  }
  // OUT may not be IN, and a full disk fails the command.
  EXPECT_NE(run(sh_quote(tsupport::dev_tool()) + " encode " + sh_quote(good) + " " + sh_quote(good) +
                " --intra-only --quant 4 --constant >/dev/null 2>&1"),
            0);
  EXPECT_EQ(tsupport::read_file(good), g);
  // On Linux, writes to /dev/full fail with "no space left", so encode must report the failed
  // write through its exit status.
  EXPECT_NE(run(sh_quote(tsupport::dev_tool()) + " encode " + sh_quote(good) +
                " /dev/full --intra-only --quant 4 --constant >/dev/null 2>&1"),
            0);
}

}  // namespace

namespace {

// Luma PSNR of a coded stream against its source (frames matched by index).
double stream_psnr(const std::string& es, const std::string& src) {
  // Both inputs are retimed to a 1/25 timebase with pts equal to the frame index, so the psnr
  // filter pairs frames by position, not by their own timestamps. The filter's "PSNR y:" summary
  // value is returned, or 0.0 when it is missing, which fails any threshold.
  std::string out;
  tsupport::run("ffmpeg -nostdin -hide_banner -i " + sh_quote(es) + " -i " + sh_quote(src) +
                    " -lavfi \"[0:v]settb=1/25,setpts=N[a];[1:v]settb=1/25,setpts=N[b];[a][b]psnr\" -f null - 2>&1",
                &out);
  const size_t at = out.find("PSNR y:");
  return at == std::string::npos ? 0.0 : std::stod(out.substr(at + 7));
}

long long file_size(const std::string& p) { return static_cast<long long>(tsupport::read_file(p).size()); }

// At equal size our intra coding is within 0.3 dB of ffmpeg's: its
// rate-PSNR curve, interpolated at our sizes.
TEST(EncCliQuality, IntraCodingMatchesThePeerAtEqualSize) {
  // The interlaced clip gives ffmpeg +ildct, so that it may use field DCT as well.
  struct Clip {
    const char* name;
    const char* flags;
  } clips[] = {{"enc_mandel_352x288.y4m", ""}, {"enc_pan_720x576_tff.y4m", "-flags +ildct"}};
  for (const Clip& c : clips) {
    const std::string dir = tsupport::temp_dir();
    const std::string src = tsupport::fixture(c.name);
    std::vector<std::pair<double, double>> curve;  // bytes, PSNR
    // Builds ffmpeg's rate-PSNR curve: a fixed quantiser (qmin = qmax = q), every picture intra
    // (-g 1 -bf 0), with intra VLC table 1 and 10-bit DC.
    for (int q : {2, 3, 4, 6, 8, 12, 16}) {
      const std::string f = dir + "/ff" + std::to_string(q) + ".m2v";
      const std::string qs = std::to_string(q);
      ASSERT_EQ(run("ffmpeg -nostdin -v error -y -i " + sh_quote(src) + " -c:v mpeg2video -g 1 -bf 0 -qmin " + qs +
                    " -qmax " + qs + " -q:v " + qs + " -intra_vlc 1 -dc 10 " + c.flags + " -f mpeg2video " +
                    sh_quote(f)),
                0);
      curve.push_back({static_cast<double>(file_size(f)), stream_psnr(f, src)});
    }
    // Pairs sort by their first element, so the curve ends up in order of bytes.
    std::sort(curve.begin(), curve.end());
    for (int q : {6, 12}) {  // non-linear codes: values 6 and 16
      const std::string f = dir + "/our" + std::to_string(q) + ".m2v";
      std::vector<std::string> lines;
      ASSERT_EQ(tsupport::dev("encode " + sh_quote(src) + " " + sh_quote(f) + " --intra-only --constant --quant " +
                                  std::to_string(q),
                              &lines),
                0);
      const double size = static_cast<double>(file_size(f)), ours = stream_psnr(f, src);
      // Our size must lie inside the curve, or there is no pair of points to interpolate between.
      ASSERT_GE(size, curve.front().first);
      ASSERT_LE(size, curve.back().first);
      size_t i = 1;
      while (curve[i].first < size) ++i;
      const auto& a = curve[i - 1];
      const auto& b = curve[i];
      // Linear interpolation. For example, a = (10000 bytes, 38.0 dB), b = (14000, 40.0) and size
      // 12000 give peer 39.0, so ours must be at least 38.7.
      const double peer = a.second + (b.second - a.second) * (size - a.first) / (b.first - a.first);
      EXPECT_GE(ours, peer - 0.3) << c.name << " q " << q << " at " << size << " bytes";
    }
  }
}

// A decoded interlaced recording (grain differing from field to field,
// coded with field and frame DCT and motion) coded again intra only at the
// peer's quantiser: as good as the peer's decode. Splitting the fields of
// its still parts cost 1.5 dB here.
TEST(EncCliQuality, DecodedInterlacedSourceAtTheSameQuantiser) {
  const std::string dir = tsupport::temp_dir();
  const std::string rec = dir + "/rec.m2v", src = dir + "/src.y4m", ours = dir + "/ours.m2v", ff = dir + "/ff.m2v";
  // testsrc2 at 50 fps with temporal noise is woven into 25-fps interlaced frames by tinterlace.
  // Six of them are coded by ffmpeg with interlaced motion and DCT, then decoded to src.y4m.
  ASSERT_EQ(run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x576:rate=50 -vf "
                "noise=alls=12:allf=t,tinterlace=interleave_top -frames:v 6 -c:v mpeg2video -b:v 8M -g 12 -bf 2 "
                "-flags +ilme+ildct -top 1 -f mpeg2video " + sh_quote(rec) + " && ffmpeg -nostdin -v error -y -i " +
                sh_quote(rec) + " " + sh_quote(src)),
            0);
  std::vector<std::string> lines;
  ASSERT_EQ(tsupport::dev("encode " + sh_quote(src) + " " + sh_quote(ours) + " --intra-only --quant 4", &lines), 0);
  ASSERT_EQ(run("ffmpeg -nostdin -v error -y -i " + sh_quote(src) + " -c:v mpeg2video -qscale:v 4 -g 1 -bf 0 " +
                sh_quote(ff)),
            0);
  const double o = stream_psnr(ours, src), p = stream_psnr(ff, src);
  // Ours must be within 0.3 dB of ffmpeg's intra coding at quantiser 4, and also at least 36.5 dB.
  EXPECT_GE(o, p - 0.3);
  EXPECT_GE(o, 36.5);
}

}  // namespace

namespace {

// Raw planar input with loaded matrices: the matrices reach the header and
// the pictures stay a closed loop.
TEST(EncCliInput, RawPicturesWithLoadedMatrices) {
  const std::string dir = tsupport::temp_dir();
  const std::string raw = dir + "/in.yuv", es = dir + "/m.m2v", rec = dir + "/rec.yuv", ours = dir + "/ours.yuv";
  // Strips the y4m header to raw planes, so encode needs --size and --rate to read them.
  ASSERT_EQ(run("ffmpeg -nostdin -v error -y -i " + sh_quote(tsupport::fixture("enc_mandel_352x288.y4m")) +
                " -f rawvideo " + sh_quote(raw)),
            0);
  // Each matrix has 64 numbers. The intra one starts at 8 and continues 10 + (i·5) mod 60, e.g.
  // entry 1 is 15. The non-intra one starts at 16 and continues 12 + i mod 20.
  std::string intra = "8", inter = "16";
  for (int i = 1; i < 64; ++i) intra += " " + std::to_string(10 + (i * 5) % 60);
  for (int i = 1; i < 64; ++i) inter += " " + std::to_string(12 + i % 20);
  ASSERT_TRUE(tsupport::write_file(dir + "/intra.txt", std::vector<uint8_t>(intra.begin(), intra.end())));
  ASSERT_TRUE(tsupport::write_file(dir + "/inter.txt", std::vector<uint8_t>(inter.begin(), inter.end())));
  std::vector<std::string> lines;
  ASSERT_EQ(tsupport::dev("encode " + sh_quote(raw) + " " + sh_quote(es) + " --size 352x288 --rate 25 --intra-only" +
                              " --quant 3 --constant --intra-matrix " + sh_quote(dir + "/intra.txt") +
                              " --non-intra-matrix " + sh_quote(dir + "/inter.txt") + " --recon " + sh_quote(rec),
                          &lines),
            0);
  EXPECT_EQ(tsupport::field_int(lines.back(), "pictures"), 4);
  std::string msg;
  EXPECT_EQ(run("ffmpeg -nostdin -hide_banner -v error -err_detect +crccheck+buffer+explode -i " + sh_quote(es) +
                    " -f null - 2>&1",
                &msg),
            0);
  EXPECT_EQ(msg, "");
  const std::string t = trace_headers(es);
  // (trace_headers reads the first sequence header twice: as extradata too)
  for (const char* f : {"load_intra_quantiser_matrix", "load_non_intra_quantiser_matrix"}) {
    const std::vector<long long> v = values(t, f);
    EXPECT_GE(v.size(), 4u) << f;
    // Every sequence header traced must load both matrices, so every value read must be 1.
    EXPECT_EQ(std::count(v.begin(), v.end(), 1LL), static_cast<long>(v.size())) << f;
  }
  // 15 is the intra file's second number (10 + 5), so the header carries the loaded values.
  EXPECT_EQ(values(t, "intra_quantiser_matrix[1]").at(0), 15);
  ASSERT_EQ(tsupport::dev("decode " + sh_quote(es) + " " + sh_quote(ours), &lines), 0);
  EXPECT_TRUE(tsupport::read_file(rec) == tsupport::read_file(ours));
  // A matrix file with 63 numbers is refused.
  const std::string short_m = intra.substr(0, intra.rfind(' '));
  ASSERT_TRUE(tsupport::write_file(dir + "/short.txt", std::vector<uint8_t>(short_m.begin(), short_m.end())));
  EXPECT_EQ(run(sh_quote(tsupport::dev_tool()) + " encode " + sh_quote(raw) + " " + sh_quote(es) +
                " --size 352x288 --rate 25 --intra-only --quant 3 --constant --intra-matrix " +
                sh_quote(dir + "/short.txt") + " >/dev/null 2>&1"),
            1);
}

}  // namespace

namespace {

TEST(EncCliHeaders, SequenceOptionsReachTheHeader) {
  const std::string dir = tsupport::temp_dir();
  const std::string es = dir + "/s.m2v";
  std::vector<std::string> lines;
  ASSERT_EQ(tsupport::dev("encode " + sh_quote(tsupport::fixture("enc_352x240.y4m")) + " " + sh_quote(es) +
                              " --intra-only --quant 4 --constant --bit-rate 8000000 --vbv 100 --aspect 3 --frames 1",
                          &lines),
            0);
  const std::string t = trace_headers(es);
  // Code 3 goes straight through from --aspect.
  EXPECT_EQ(values(t, "aspect_ratio_information").at(0), 3);
  // bit_rate_value counts 400 bit/s units: 8000000 / 400 = 20000.
  EXPECT_EQ(values(t, "bit_rate_value").at(0), 20000);
  // vbv_buffer_size_value is the --vbv number as given.
  EXPECT_EQ(values(t, "vbv_buffer_size_value").at(0), 100);
  // 0x48 is MPEG-2 Main profile at Main level.
  EXPECT_EQ(values(t, "profile_and_level_indication").at(0), 0x48);
  // Our own header reader agrees; the input is bottom field first.
  ASSERT_EQ(tsupport::dev("headers " + sh_quote(es), &lines), 0);
  ASSERT_GE(lines.size(), 3u);
  // Our reader's first line is the sequence header, and it reports the rate in bit/s again (20000
  // × 400). lines[2] is checked for the picture's tff flag and vbv_delay.
  EXPECT_EQ(tsupport::field_int(lines[0], "vbv_size"), 100);
  EXPECT_EQ(tsupport::field_int(lines[0], "bit_rate"), 8000000);
  EXPECT_EQ(tsupport::field(lines[2], "tff"), "0");
  EXPECT_EQ(tsupport::field_int(lines[2], "vbv_delay"), 65535);
}

}  // namespace

namespace {

// The bytes we write must not depend on the processor.
TEST(EncCliInput, PlainAndSimdKernelsWriteTheSameStream) {
  const std::string dir = tsupport::temp_dir();
  const std::string in = tsupport::fixture("enc_pan_720x576_tff.y4m");
  // The first run sets TAMSEL_CPU=c and writes c.m2v. The second leaves it empty and writes
  // simd.m2v.
  for (const char* cpu : {"c", ""}) {
    const std::string out = dir + "/" + (*cpu ? cpu : "simd") + ".m2v";
    ASSERT_EQ(run("TAMSEL_CPU=" + std::string(cpu) + " " + sh_quote(tsupport::dev_tool()) + " encode " + sh_quote(in) +
                  " " + sh_quote(out) + " --intra-only --quant 2 --constant >/dev/null"),
              0);
  }
  const std::vector<uint8_t> plain = tsupport::read_file(dir + "/c.m2v");
  ASSERT_FALSE(plain.empty());
  // The two streams must be byte-identical.
  EXPECT_TRUE(plain == tsupport::read_file(dir + "/simd.m2v"));
}

}  // namespace

namespace {

// MPEG-1 levels stop at 255: at quantiser code 1 the saturated colours of
// a test pattern would be clipped far off. Without --constant such
// macroblocks take a coarser step; every picture type keeps the detail.
TEST(EncCliQuality, Mpeg1FinestQuantiserKeepsBrightDetail) {
  const std::string dir = tsupport::temp_dir();
  const std::string in = tsupport::fixture("enc_352x240.y4m");
  const std::string es = dir + "/q1.m1v", rec = dir + "/rec.yuv", ours = dir + "/ours.yuv";
  std::vector<std::string> lines;
  // MPEG-1 at quantiser code 1 without --constant, three pictures, with the encoder's
  // reconstruction saved.
  ASSERT_EQ(tsupport::dev("encode " + sh_quote(in) + " " + sh_quote(es) + " --mpeg 1 --quant 1 --frames 3 --recon " +
                              sh_quote(rec),
                          &lines),
            0);
  ASSERT_EQ(tsupport::dev("decode " + sh_quote(es) + " " + sh_quote(ours), &lines), 0);
  const std::vector<uint8_t> r = slurp(rec);
  ASSERT_FALSE(r.empty());
  // Closed loop: our decode of the stream equals the encoder's reconstruction.
  EXPECT_TRUE(r == slurp(ours));
  const std::vector<uint8_t> src = tsupport::ffmpeg_raw(in, " -frames:v 3", "yuv420p", dir + "/src.yuv");
  const std::vector<uint8_t> ff = tsupport::ffmpeg_raw(es, "", "yuv420p", dir + "/ff.yuv");
  // 352×240 4:2:0: luma 84480 bytes per frame, and 126720 bytes in all.
  const size_t luma = 352 * 240, frame = luma * 3 / 2;
  ASSERT_EQ(src.size(), 3 * frame);
  ASSERT_EQ(ff.size(), 3 * frame);
  for (size_t i = 0; i < 3; ++i) {
    const uint8_t* a = src.data() + i * frame;
    const uint8_t* b = ff.data() + i * frame;
    // Thresholds: luma at least 48 dB. Each chroma plane (luma/4 bytes) at least 45 dB, with Cb
    // starting right after luma and Cr at luma·5/4, e.g. bytes 84480 and 105600.
    EXPECT_GE(tsupport::psnr(a, b, luma), 48.0) << "frame " << i;
    EXPECT_GE(tsupport::psnr(a + luma, b + luma, luma / 4), 45.0) << "frame " << i << " Cb";
    EXPECT_GE(tsupport::psnr(a + luma * 5 / 4, b + luma * 5 / 4, luma / 4), 45.0) << "frame " << i << " Cr";
  }
}

}  // namespace
