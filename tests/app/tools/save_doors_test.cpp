// One edit list saved through every door that starts a save: the Save
// dialog's job, a Batch Save Manager entry made by the dialog's "Batch"
// button, the editor's record entry and `tamsel-dev save`. For equal
// settings every door writes the same bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/editor/save_dialog.h"
#include "app/editor/save_job.h"
#include "app/editor/video_encoder_setup.h"
#include "app/shell/editor_settings.h"
#include "app/shell/mpeg_editor_adapter.h"
#include "app/tools/batch_save.h"
#include "engine/mpeg_editor.h"
#include "platform/fakes.h"
#include "support.h"

namespace {

using namespace tsupport;

// One output kind and how each of the four doors is set up to write it. The same case drives the
// tool's --kind, the dialog's button and DVD box, and the record entry's kind and engine settings.
struct DoorCase {
  const char* kind;  // as tamsel-dev names it
  const char* source;
  SaveButton button;
  bool dvd;  // the video setup's DVD box
  // What the editor's record entry is given: a program stream is an SVCD
  // or a DVD by the engine's settings.
  StreamKind entry_kind;
  // Copied into the engine's svcd setting by save_through_entry; only the "svcd" case sets it.
  bool entry_svcd;
};

// Drives the Save dialog: the kind, the DVD box, the name; then either
// Save or Batch.
struct DoorHost : SaveJobHost {
  const DoorCase* c = nullptr;
  std::string name, config;
  bool batch = false;
  // Picks the kind's button, and when the case asks for DVD, checks the DVD box through the video
  // setup dialog. Without Batch it confirms with on_ok. With Batch it routes the new entry to
  // add_batch_job with this host's config file, expects batch() to succeed and returns false.
  bool run_save_dialog(CSaveDlg& d) override {
    d.choose(c->button);
    if (c->dvd) {
      d.run_video_setup = [](CVideoEncoderSetupDlg& s) {
        s.check_dvd();
        return true;
      };
      d.video();
    }
    d.file_name = name;
    if (!batch) return d.on_ok();
    d.set_file_name(name);
    d.add_batch = [this](const EditorRecordData& r, const std::string& project) {
      return add_batch_job(r, project, config);
    };
    EXPECT_TRUE(d.batch());
    return false;
  }
  // The timers are left empty: the test polls the save job itself.
  void start_poll_timer(int, int) override {}
  void stop_poll_timer(int) override {}
  void announce(const std::string&) override {}
};

// The movie with frames [kCutAt, kCutAt + kCutCount) cut out.
constexpr int kCutAt = 7, kCutCount = 6;

// Returns null if the source fails to open or the cut does not return 1, so one ASSERT_TRUE covers
// both failures.
std::unique_ptr<IEditor> cut_movie(const std::string& source) {
  std::unique_ptr<IEditor> e = MpegEditorAdapter::open(source, 0);
  if (e && e->frame_cut(kCutAt, kCutCount) != 1) e.reset();
  return e;
}

void save_through_dialog(const DoorCase& c, const std::string& source, const std::string& out, bool batch,
                         const std::string& dir) {
  std::unique_ptr<IEditor> window = cut_movie(source);
  ASSERT_TRUE(window);
  EditorSettings settings;
  settings.set_defaults();
  DoorHost host;
  host.c = &c;
  host.name = out;
  host.batch = batch;
  host.config = dir + "/BatchSav.cfg";
  PlayerSaveJobs jobs(&settings, &host);
  jobs.set_editor(window.get());
  std::unique_ptr<CBatchSaveDlg> manager;
  // Built before the save is started, because the test then expects the Batch entry to appear as
  // its only row.
  if (batch) manager = std::make_unique<CBatchSaveDlg>();
  // Saves the whole cut movie, frames 0 through total-1.
  jobs.save_edited_movie(0, window->get_total_frames() - 1);
  if (!batch) {
    ASSERT_TRUE(jobs.is_saving());
    // Spins with yield until the job ends, with a high bound on the count; one poll then handles
    // the end of the job.
    for (int i = 0; i < 600000000 && !jobs.save_ended(); ++i) std::this_thread::yield();
    jobs.poll_save_job();
    return;
  }
  ASSERT_EQ(manager->rows().size(), 1u);
  manager->save_all();
  // Up to 20000 polls about 1 ms apart, roughly a 20 s cap, before checking that the job has
  // stopped.
  for (int i = 0; i < 20000 && manager->is_job_running(); ++i) {
    manager->poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(manager->is_job_running());
}

void save_through_entry(const DoorCase& c, const std::string& source, const std::string& out) {
  std::unique_ptr<IEditor> window = cut_movie(source);
  ASSERT_TRUE(window);
  // The editor comes from MpegEditorAdapter::open, so the cast holds. The DVD and SVCD flags go
  // into the engine's settings, because the entry takes only the stream kind.
  MPEG_Editor* editor = dynamic_cast<MpegEditorAdapter*>(window.get())->facade();
  EngineSettings s = editor->engine()->get_settings();
  s.dvd = c.dvd ? 1 : 0;
  s.svcd = c.entry_svcd ? 1 : 0;
  editor->engine()->set_settings(s);
  int progress = 0;
  // The range end is the total frame count, where the dialog is given total-1; both are expected
  // to write the same bytes.
  ASSERT_EQ(editor->frame_record_range(out.c_str(), c.entry_kind, 0, window->get_total_frames(), &progress), 1);
}

void save_through_tool(const DoorCase& c, const std::string& source, const std::string& out) {
  // With kCutAt 7 and kCutCount 6 this is "0:6,13:100000": it keeps frames 0–6 and everything from
  // 13, which drops the same frames as cut_movie.
  const std::string keep = "0:" + std::to_string(kCutAt - 1) + "," + std::to_string(kCutAt + kCutCount) + ":100000";
  std::string log;
  ASSERT_EQ(run(sh_quote(dev_tool()) + " save " + sh_quote(source) + " " + sh_quote(out) + " --keep " + keep +
                    " --kind " + c.kind + " 2>&1",
                &log),
            0)
      << log;
}

TEST(SaveDoors, EveryDoorWritesTheSameBytesForEveryKind) {
  const DoorCase cases[] = {
      {"es", "fields_pal-svcd.mpg", SaveButton::video_es, false, StreamKind::mpeg2_video, false},
      {"mpeg1", "fields_pal-vcd.mpg", SaveButton::mpeg1, false, StreamKind::mpeg1_system, false},
      {"vcd", "fields_pal-vcd.mpg", SaveButton::vcd, false, StreamKind::vcd, false},
      {"ps", "fields_pal-svcd.mpg", SaveButton::program, false, StreamKind::program, false},
      {"svcd", "fields_pal-svcd.mpg", SaveButton::svcd, false, StreamKind::program, true},
      {"dvd", "fields_pal-dvd.mpg", SaveButton::program, true, StreamKind::program, false},
      {"ts", "fields.ts", SaveButton::transport, false, StreamKind::transport, false},
  };
  for (const DoorCase& c : cases) {
    SCOPED_TRACE(c.kind);
    TSUPPORT_NEED_FIXTURES(c.source);
    FakePlatform fakes;
    // Batch folders are reset for each case, so earlier entries do not carry over.
    batch_folders() = BatchFolders{};
    const std::string dir = test_dir() + "/" + c.kind, source = fixture(c.source);
    std::filesystem::create_directories(dir);
    const std::string tool = dir + "/tool.mpg";
    // The tool's output is the reference that every other door is compared against.
    save_through_tool(c, source, tool);
    const std::vector<uint8_t> want = read_file(tool);
    // More than 10000 bytes, so that matching outputs cannot come from two empty or truncated
    // files.
    ASSERT_GT(want.size(), 10000u);
    struct Door {
      const char* name;
      std::string out;
    } doors[] = {{"dialog", dir + "/dialog.mpg"}, {"batch", dir + "/batch.mpg"}, {"entry", dir + "/entry.mpg"}};
    save_through_dialog(c, source, doors[0].out, false, dir);
    save_through_dialog(c, source, doors[1].out, true, dir);
    save_through_entry(c, source, doors[2].out);
    // No door may show a prompt; if one does, its text is printed.
    EXPECT_TRUE(fakes.prompter.shown.empty()) << fakes.prompter.last_text();
    for (const Door& d : doors) {
      SCOPED_TRACE(d.name);
      const std::vector<uint8_t> got = read_file(d.out);
      // The sizes are compared first for a readable failure, then the bytes.
      EXPECT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == want);
    }
  }
}

}  // namespace
