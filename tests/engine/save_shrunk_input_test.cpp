// A source file that another program cuts short while the editor saves from
// it: the save ends telling that its output is short, where it ended as a
// plain success with a short file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "clips/settings.h"
#include "engine/editor_record.h"
#include "engine/mpeg_editor.h"
#include "foundation/job_control.h"
#include "support.h"

namespace {

struct ShrinkCase {
  const char* fixture;
  StreamKind kind;
  const char* out;
};

// Saves the whole movie of `in` the way the Save dialog and the batch
// manager do (a record run over an editor with a window's control); the
// input is cut to a third of its size when the first progress comes.
JobControl::ProgressCallback cut_at_first_progress(const std::string& in, bool* cut) {
  return [in, cut](double percent) {
    if (*cut || percent <= 0.0 || percent >= 100.0) return;
    *cut = true;
    EXPECT_EQ(::truncate(in.c_str(), off_t(std::filesystem::file_size(in) / 3)), 0);
  };
}

}  // namespace

TEST(EditorSave, InputThatShrinksDuringTheSaveIsToldNotPassedAsWhole) {
  const ShrinkCase cases[] = {
      {"en_a.m2v", StreamKind::mpeg2_video, "v.m2v"},
      {"clips_2mp2.vob", StreamKind::program, "p.mpg"},
      {"clips_2mp2.vob", StreamKind::transport, "t.ts"},
  };
  for (const ShrinkCase& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " -> " + c.out);
    const std::string dir = tsupport::temp_dir();
    const std::string in = dir + "/" + c.fixture, out = dir + "/" + c.out;
    ASSERT_TRUE(tsupport::write_file(in, tsupport::read_file(tsupport::fixture(c.fixture))));
    std::unique_ptr<MPEG_Editor> editor = MPEG_Editor::create(in.c_str(), 0, 0, 0);
    ASSERT_TRUE(editor);
    EditorRecordData record;
    editor_record_set_editor(&record, editor.get());
    record.output_type = c.kind;
    record.second_file_name = out;
    bool cut = false;
    JobControl control;
    control.set_progress_callback(cut_at_first_progress(in, &cut));
    record.record(editor.get(), &control);
    ASSERT_TRUE(cut) << "the save never reported progress";
    ASSERT_TRUE(control.finished());
    EXPECT_NE(control.message().find("<" + in + ">"), std::string::npos) << control.message();
    EXPECT_NE(control.message().find("shrank"), std::string::npos) << control.message();
    if (control.outcome() == JobOutcome::done) EXPECT_NE(control.message().find("short"), std::string::npos);
  }
}

// The same saves of a file left alone end as plain successes.
TEST(EditorSave, InputLeftAloneSavesWithoutAWord) {
  const std::string dir = tsupport::temp_dir(), in = dir + "/in.vob", out = dir + "/p.mpg";
  ASSERT_TRUE(tsupport::write_file(in, tsupport::read_file(tsupport::fixture("clips_2mp2.vob"))));
  std::unique_ptr<MPEG_Editor> editor = MPEG_Editor::create(in.c_str(), 0, 0, 0);
  ASSERT_TRUE(editor);
  EditorRecordData record;
  editor_record_set_editor(&record, editor.get());
  record.output_type = StreamKind::program;
  record.second_file_name = out;
  JobControl control;
  record.record(editor.get(), &control);
  EXPECT_EQ(control.outcome(), JobOutcome::done);
  EXPECT_EQ(control.message(), "");
}
