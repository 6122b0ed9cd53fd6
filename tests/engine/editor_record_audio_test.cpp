// The sound of a save made through the editor with the defaults the save
// job takes from the movie: a DVD's AC-3 goes through unchanged where the
// output carries AC-3, and is coded as MPEG audio where it does not.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "clips/settings.h"
#include "engine/editor_record.h"
#include "engine/mpeg_editor.h"
#include "support.h"

namespace {

// A second of DVD: 352x288 MPEG-2 with one mono AC-3 stream at 448
// kbit/s, a rate no MPEG audio layer II list holds.
std::string ac3_dvd() {
  const std::string out = tsupport::test_dir() + "/ac3_mono.vob";
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25:duration=1 -f lavfi -i "
                          "sine=f=440:r=48000:d=1 -threads 1 -target pal-dvd -s 352x288 -b:v 2000k -c:a ac3 -ac 1 "
                          "-b:a 448k " + tsupport::sh_quote(out);
  return tsupport::run(cmd) == 0 ? out : std::string();
}

// The first audio stream's bytes as ffmpeg finds them (its frames, copied).
std::string audio_bytes(const std::string& file, const char* format) {
  const std::string out = file + "." + format;
  if (tsupport::run("ffmpeg -v error -y -i " + tsupport::sh_quote(file) + " -map 0:a:0 -c copy -f " + format + " " +
                    tsupport::sh_quote(out)) != 0)
    return {};
  const std::vector<uint8_t> bytes = tsupport::read_file(out);
  return std::string(bytes.begin(), bytes.end());
}

std::string audio_codec(const std::string& file) {
  std::string out;
  tsupport::run("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 " +
                    tsupport::sh_quote(file),
                &out);
  return out.substr(0, out.find('\n'));  // a transport stream lists it again under its program
}

TEST(EditorRecordAudio, DefaultSaveOfDvdKeepsItsAc3FramesWhereTheOutputCarriesAc3) {
  if (!tsupport::have_program("ffmpeg") || !tsupport::have_program("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
  const std::string movie = ac3_dvd();
  ASSERT_FALSE(movie.empty());
  const std::string source_ac3 = audio_bytes(movie, "ac3");
  ASSERT_GT(source_ac3.size(), 1000u);
  struct Case {
    const char* name;
    StreamKind kind;
    int dvd;
    const char* codec;  // of the output's sound
  };
  const Case cases[] = {
      {"out.vob", StreamKind::program, 1, "ac3"},
      {"out.mpg", StreamKind::program, 0, "ac3"},
      {"out.ts", StreamKind::transport, 0, "ac3"},
      // An MPEG-1 system stream carries no AC-3: coded as layer II.
      {"out.m1s", StreamKind::mpeg1_system, 0, "mp2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ed = MPEG_Editor::create(movie.c_str(), 0, 0, 0);
    ASSERT_TRUE(ed);
    EditorRecordData rec;
    editor_record_set_editor(&rec, ed.get());
    EXPECT_EQ(rec.audio.copy_flag, 1);
    rec.output_type = c.kind;
    rec.dvd = c.dvd;
    rec.second_file_name = tsupport::test_dir() + "/" + c.name;
    ASSERT_EQ(rec.record(ed.get()), 0);
    EXPECT_EQ(rec.progress, 100);
    EXPECT_EQ(audio_codec(rec.second_file_name), c.codec);
    if (std::string(c.codec) == "ac3") EXPECT_TRUE(audio_bytes(rec.second_file_name, "ac3") == source_ac3);
  }
}

TEST(EditorRecordAudio, MoviesWithoutAc3TakeNoCopyFlag) {
  if (!tsupport::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  const std::string movie = tsupport::test_dir() + "/mp2.mpg";
  ASSERT_EQ(tsupport::run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25:duration=1 -f lavfi -i "
                          "sine=r=48000:d=1 -threads 1 -c:v mpeg2video -c:a mp2 -f vob " +
                          tsupport::sh_quote(movie)),
            0);
  auto ed = MPEG_Editor::create(movie.c_str(), 0, 0, 0);
  ASSERT_TRUE(ed);
  EditorRecordData rec;
  editor_record_set_editor(&rec, ed.get());
  EXPECT_EQ(rec.audio.copy_flag, 0);
  EXPECT_EQ(rec.audio.layer, 2);
}

}  // namespace
