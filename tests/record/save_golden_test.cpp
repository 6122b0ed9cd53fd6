// Saves whose headers are patched on the way (GOP time codes counted from
// the output's start, temporal references, closed-GOP flags, aspect codes,
// vbv_delay, sectors of the program-stream kinds) give the same bytes as
// before the copy path was made faster: each output's MD5 was taken from
// the earlier writer on the same fixture (the transport case again after
// its tables came with every multiplexer call; the DVD cases again once
// program streams stopped padding to the header's rate). A fixture made by
// another encoder build has other bytes: then what the output means is
// compared instead (its streams, picture size, aspect and rate, and each
// frame's coding type and field flags as ffprobe reads them).
// A part of a save at another bit rate is re-encoded at the output's, so
// every sequence header carries one rate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.h"

namespace {

using namespace tsupport;

std::string md5_of(const std::string& path) {
  std::string out;
  if (run("md5sum < " + sh_quote(path), &out) != 0 || out.size() < 32) return "";
  return out.substr(0, 32);
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = s.find(sep, from)) != std::string::npos; from = at + 1) out.push_back(s.substr(from, at - from));
  out.push_back(s.substr(from));
  return out;
}

struct Golden {
  const char* input;
  const char* input_md5;  // the fixture the output MD5 was taken from
  const char* keep;
  const char* kind;
  const char* extra;
  const char* output_md5;
  const char* meaning_md5;  // of meaning_of(output)
};

// What a save's output means to a player, as one text: the container, each
// stream, and each video frame's coding type, interlacing, field order and
// repeat flag. Empty without ffprobe.
std::string meaning_of(const std::string& path) {
  if (!have_program("ffprobe")) return "";
  std::string streams, frames;
  run("ffprobe -v error -show_entries format=format_name:stream=codec_type,codec_name,width,height,"
      "display_aspect_ratio,r_frame_rate -of compact=p=0 " + sh_quote(path), &streams);
  run("ffprobe -v error -select_streams v:0 -show_entries frame=pict_type,interlaced_frame,top_field_first,"
      "repeat_pict -of csv=p=0 " + sh_quote(path), &frames);
  // One line per entry: versions differ in the blank lines between them.
  std::string text;
  for (const std::string& line : split(streams + frames, '\n'))
    if (!line.empty()) text += line + "\n";
  return text;
}

std::string md5_of_text(const std::string& text) {
  const std::string dir = temp_dir();
  write_file(dir + "/meaning", std::vector<uint8_t>(text.begin(), text.end()));
  return md5_of(dir + "/meaning");
}

// Saves every case (inputs joined by commas) with `always` added to its
// options. A case whose fixtures equal the ones its output was taken from
// compares bytes, any other compares meaning; false when neither could be
// compared (no fixture, or another fixture and no ffprobe).
template <size_t N>
bool compare_outputs(const Golden (&cases)[N], const std::string& always) {
  const std::string dir = temp_dir();
  int compared = 0;
  for (const Golden& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + c.kind + " " + c.extra);
    std::string names;
    bool present = true, same_input = true;
    for (const std::string& name : split(c.input, ',')) {
      if (!missing_fixture({name}).empty()) present = false;
      else if (md5_of(fixture(name)) != c.input_md5) same_input = false;
      names += (names.empty() ? "" : ",") + fixture(name);
    }
    if (!present || (!same_input && !have_program("ffprobe"))) continue;
    const std::string out = dir + "/out";
    std::vector<std::string> lines;
    EXPECT_EQ(dev("save " + sh_quote(names) + " " + sh_quote(out) + " --keep " + c.keep + " --kind " + c.kind + " " +
                      always + " " + c.extra,
                  &lines),
              0);
    if (lines.empty()) continue;
    EXPECT_EQ(field(lines.back(), "status"), "done");
    if (same_input) EXPECT_EQ(md5_of(out), c.output_md5);
    const std::string meaning = meaning_of(out);
    if (!meaning.empty()) EXPECT_EQ(md5_of_text(meaning), c.meaning_md5) << meaning;
    ++compared;
  }
  return compared > 0;
}

TEST(SaveGolden, PatchedCopiesKeepTheirBytes) {
  const Golden cases[] = {
      {"sv_open.m2v", "f1ef89dad0f7027c251cb7231b3adc67", "5:30,50:62,70:90", "es", "",
       "fca252b8bdc04bdd7d5a9d46344085f0", "9cc0dccab67d609fa75d91ed9e3fe5f5"},
      {"sv_open.m2v", "f1ef89dad0f7027c251cb7231b3adc67", "5:30,50:62,70:90", "es", "--aspect 3",
       "a34103b483f4e9022b2b9495f663c1dd", "b176b7790dc481a6907aeed5713eb79e"},
      {"sv_open.m2v", "f1ef89dad0f7027c251cb7231b3adc67", "5:30,50:62,70:90", "ts", "",
       "763fc6d8c7a7be37e6b781142c06ef76", "eaf0d8037ee8ae6293fd8b6e1855e09f"},
      {"sv_bff.m2v", "d7827b6cefed92f5dfae7a774f1ee525", "4:20,35:50,61:80", "dvd", "",
       "7c3eb142ac68bf07405e7cb4f1be4113", "12e95511e5cd26237dd3c32039cbebdb"},
      // Square pixels: kept 4:3 in a DVD rather than marked 16:9.
      {"sv_dvd.vob", "d42eee34e05fd0dcbda1b6afcfb5f092", "5:30,50:62,70:90", "dvd", "",
       "ce3826a90f804617bdeb49c67e2c2589", "39068fc5cc731d973b4c5a0beaea138b"},
      {"st_ts.ts", "f32c7b03d562214ce085aa272935d568", "5:30,50:62", "es", "", "98019187ca39f0ce941460ca8feaf0a6", "a8598bf48eec0aaa89e0debad80ffe15"},
      // Large enough for the long reads of a file read through.
      {"bench_sd.m2v", "a4c5249a4d7c8a10273691ff80eb9363", "10:100,140:200,230:240", "es", "",
       "35a38e3ad529a42dff3440e5209277c0", "d378466692042ef989785e1736caf70d"},
  };
  if (!compare_outputs(cases, "--gop-only")) GTEST_SKIP() << "no fixture, or another one and no ffprobe";
}

// Every output kind and the options that change how a save is set up give
// the bytes they gave before the kinds were decided in one place. The saves
// with re-encoded pictures taken again once their coding weighed no
// prediction within the quantiser's noise against intra and B pictures
// searched no wider than their starts.
TEST(SaveGolden, EveryKindAndOptionKeepsItsBytes) {
  const char* dvd = "d42eee34e05fd0dcbda1b6afcfb5f092";
  const char* keep = "5:30,50:62,70:90";
  const Golden cases[] = {
      {"sv_dvd.vob", dvd, keep, "es", "", "218b9cb54d71ab06423a445a3863a05a", "d33498d7cb3a5130d1776f3288391218"},
      // Taken again once an MPEG-1 system stream of MPEG-2 pictures was
      // coded again as MPEG-1 video. This one, the Video CD and the SVCD
      // (all coded again whole) taken again once a constant-rate coding's
      // first I picture waited for the reference after it.
      {"sv_dvd.vob", dvd, keep, "mpeg1", "", "255edc02ae2431b8ba891b813ca48857", "8688fd555d06f089ea7a798bc3f87e34"},
      // A DVD's pictures break a Video CD's and an SVCD's rules: taken again
      // once such saves were coded whole into the kind's size and version.
      {"sv_dvd.vob", dvd, keep, "vcd", "", "6b6ffde2338394fe36455a9f1912201d", "af8adc0ecfe0a9a5078829570a284512"},
      {"sv_dvd.vob", dvd, keep, "ps", "", "12a0effe52d6ec2b00b75626fe5c861d", "fba275429a7a277c9132c1c225766cf8"},
      // The DVD and SVCD outputs of this square-pixel source taken again once
      // they kept it 4:3 instead of marking it 16:9.
      {"sv_dvd.vob", dvd, keep, "svcd", "", "595981f83a6b372a1f89030511aa5844", "eac65ec12750e32d3cf02f5e8506b0d5"},
      {"sv_dvd.vob", dvd, keep, "dvd", "", "5af1cb4cf23662643a90c62ef03b75ea", "a6d5ec86f32640d2927db22790df8183"},
      {"sv_dvd.vob", dvd, keep, "ts", "", "2e6b0da52fb537cda7648579825615eb", "1fa750bbaafef9f232182ed8967f8f2b"},
      {"sv_dvd.vob", dvd, keep, "ps", "--gop-only", "1aece16c859ff8527f4f547d7aa2b483", "dfd8118e4d439d0045295849dd9c2c48"},
      {"sv_dvd.vob", dvd, keep, "dvd", "--gop-only --gain 0:1,0.5:0.25,1:1", "ce3826a90f804617bdeb49c67e2c2589", "39068fc5cc731d973b4c5a0beaea138b"},
      {"sv_dvd.vob", dvd, keep, "ts", "--vbr", "73ce6126ae25005fa39f4a9fbb4c6f49", "152a034fdeb2b090aaa58673a16ccf08"},
      {"sv_dvd.vob", dvd, keep, "es", "--restructure", "01ece1e3fb77fdd354ae2bf04f95c113", "fbcb1c87a05663a25174efba185b9aad"},
      // One file named as two inputs: ranges of different inputs never join.
      {"sv_dvd.vob,sv_dvd.vob", dvd, "5:30,50:62,1@70:90,1@80:95,0@3:4", "ps", "--gop-only",
       "4094eecd40f7de46aad1cc55464981e9", "386166a4ab6b973e049e66645f3062ea"},
      // Taken again once each range's sound began at the frame whose time
      // stamp lies nearest to its video's, and again (with the next one)
      // once the re-encoded pictures of constant-rate sources were coded to
      // the decoder's buffer and given their vbv_delay; and again once those
      // pictures were coded no finer than looks like their source and the
      // leading B pictures after a run coded again as B pictures (the
      // transport save's two P pictures there became B; fields and flags
      // stay), and again once a run chose its coarser codes at once and
      // the run that ends the output kept its finer coding, and again once
      // MPEG-1 runs were coded at the quantisers their passes chose, and
      // again (with the transport save at --ref 1) once runs chose their
      // levels by rate and distortion.
      {"fields_pal-vcd.mpg", "3b56fcd1bbf31053e1b1b918d5940ca1", "3:10,14:22", "vcd", "",
       "fe51003ffd40a9c4c4b9c922a41f302b", "fb17e5edbbab1c3e6f7aeae9c3f3d4c4"},
      {"fields_pal-vcd.mpg", "3b56fcd1bbf31053e1b1b918d5940ca1", "3:10,14:22", "mpeg1", "--gop-only",
       "f5100c74adcbb4a6062f8dea724ffab9", "972ddf878511bcc21f1bc1cc56de2a68"},
      {"st_ts.ts", "f32c7b03d562214ce085aa272935d568", "5:30,50:62", "ts", "--ref 1",
       "e9a233ad5f70d26b28fdbbad1b1b9fa1", "dd3276568a5b8d54d95b93389d5eb3ac"},
      {"st_ts.ts", "f32c7b03d562214ce085aa272935d568", "5:30,50:62", "ts", "--gop-only",
       "c66dde8113dcfa4e14ac3de06b4e10f6", "e61dea44e06148b531a104a730a3047d"},
  };
  if (!compare_outputs(cases, "")) GTEST_SKIP() << "no fixture, or another one and no ffprobe";
}

// bit_rate (in bit/s) of every sequence header of an elementary stream.
std::vector<long long> header_rates(const std::vector<uint8_t>& d) {
  std::vector<long long> r;
  for (size_t i = 0; i + 12 <= d.size(); ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xB3)
      r.push_back(400LL * ((d[i + 8] << 10) | (d[i + 9] << 2) | (d[i + 10] >> 6)));
  return r;
}

TEST(SaveGolden, PartsAtAnotherRateAreReencodedAtTheOutputRate) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  const std::string dir = temp_dir();
  for (int mbit : {1, 3}) {
    const std::string m = std::to_string(mbit);
    ASSERT_EQ(run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x288:rate=25:duration=0.48 -c:v mpeg2video "
                  "-threads 1 -b:v " + m + "M -maxrate " + m + "M -minrate " + m + "M -bufsize 1835008 -g 6 -bf 2 "
                  "-flags +cgop -sc_threshold 1000000000 -f mpeg2video " + sh_quote(dir + "/r" + m + ".m2v")),
              0);
  }
  const std::vector<uint8_t> low = read_file(dir + "/r1.m2v");
  ASSERT_EQ(header_rates(low).at(0), 1000000);
  std::vector<std::string> lines;
  const std::string out = dir + "/out.m2v";
  ASSERT_EQ(dev("save " + sh_quote(dir + "/r1.m2v") + "," + sh_quote(dir + "/r3.m2v") + " " + sh_quote(out) +
                    " --keep 0@0:11,1@0:11,0@0:5 --gop-only --kind es",
                &lines),
            0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(field(lines.back(), "status"), "done");
  const std::vector<long long> rates = header_rates(read_file(out));
  ASSERT_GE(rates.size(), 6u);  // both sources, every GOP
  // The output takes the first clip's rate; the 3 Mbit/s clip is coded
  // again at it, whole GOPs only or not.
  for (size_t i = 0; i < rates.size(); ++i) EXPECT_EQ(rates[i], 1000000) << "sequence header " << i;
  EXPECT_EQ(field_int(lines.back(), "reencoded"), 12);
  // The first clip's pictures are copied unchanged.
  std::string a, b;
  run("ffmpeg -nostdin -v error -i " + sh_quote(dir + "/r1.m2v") + " -frames:v 12 -f framemd5 - | grep -v '^#'", &a);
  run("ffmpeg -nostdin -v error -i " + sh_quote(out) + " -frames:v 12 -f framemd5 - | grep -v '^#'", &b);
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, b);
}

}  // namespace
