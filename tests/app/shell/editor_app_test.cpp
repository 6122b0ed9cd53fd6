// The open road and the editor table over fake editors and fake windows:
// what refuses a file and with which words, the table's limit, the
// cascade, the settings new editors get, and the windows' events.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <utility>

#include "app/shell/command_ids.h"
#include "app/shell/editor_app.h"
#include "app/shell/editor_settings.h"
#include "app/shell/tools.h"
#include "fake_editor.h"
#include "platform/fakes.h"
#include "support.h"

namespace {

// The host records each created window with its entry and position and can refuse creation. It
// reports a running editor job until stop_and_join_jobs clears it, and it counts playback stops
// and joins.
struct FakeHost : EditorWindowHost {
  struct Window {
    EditorEntry* entry;
    int x, y;
  };
  std::vector<Window> windows;
  bool refuse = false;
  bool job_running = false;
  int playback_stops = 0;
  int client_width = 0, client_height = 0;  // 0: unknown
  // A zero client_width makes this report failure, which the fit cases below treat as no known
  // window size.
  bool client_size(int* w, int* h) override {
    *w = client_width;
    *h = client_height;
    return client_width > 0;
  }
  // Counts each call; job_running stays set until stop_and_join_jobs.
  bool stop_playback_and_find_jobs() override {
    ++playback_stops;
    return job_running;
  }
  int job_joins = 0;
  void stop_and_join_jobs() override {
    ++job_joins;
    job_running = false;
  }
  bool create_editor_window(EditorEntry* entry, int x, int y) override {
    if (refuse) return false;
    windows.push_back({entry, x, y});
    return true;
  }
  // Finds the window by entry pointer and returns false if the entry has none here.
  bool editor_window_position(const EditorEntry* entry, int* x, int* y) override {
    for (const auto& w : windows)
      if (w.entry == entry) {
        *x = w.x;
        *y = w.y;
        return true;
      }
    return false;
  }
};

class EditorAppTest : public ::testing::Test {
 protected:
  // editor_settings() is shared state, so it is reset before the app is built and again in the
  // destructor, keeping one test's settings out of the next. made_ collects every editor the
  // factory makes.
  EditorAppTest() : app_(fake_editor_factory(&made_)) {
    editor_settings() = EditorSettings();
    app_.set_window_host(&host_);
    app_.init_instance();
  }
  ~EditorAppTest() override { editor_settings() = EditorSettings(); }

  // Uses EXPECT rather than ASSERT, so a failed write still returns the path and the test reports
  // the open's result.
  std::string movie(const std::string& name, int frames = 100) {
    const std::string path = tsupport::test_dir() + "/" + name;
    EXPECT_TRUE(write_fake_movie(path, frames));
    return path;
  }

  // Declared before app_, so it is constructed before the app and destroyed after it.
  FakePlatform platform_;
  std::vector<FakeEditor*> made_;
  FakeHost host_;
  CEditorApp app_;
};

TEST_F(EditorAppTest, OpenRoadRefusals) {
  const std::string dir = tsupport::test_dir();
  const std::string empty = dir + "/empty.mpg";
  std::ofstream(empty).flush();
  const std::string damaged = dir + "/damaged.mpg";
  std::ofstream(damaged) << "\x00\x00\x01\xb3 not a movie";
  // A fake movie the engine cannot make an editor of.
  const std::string failing = dir + "/failing.mpg";
  std::ofstream(failing) << "FAKE-MOVIE frames=0\n";
  // Unreadable even for a superuser.
  const std::string dangling = dir + "/dangling.mpg";
  // The link points at a file that is never created.
  ASSERT_EQ(::symlink((dir + "/gone.mpg").c_str(), dangling.c_str()), 0);

  const struct {
    std::string path;
    std::string text;
  } cases[] = {
      {dir + "/missing.mpg", "<" + dir + "/missing.mpg>: cannot open to read\n"},
      {dangling, "<" + dangling + ">: cannot open to read\n"},
      {dir, "<" + dir + ">: cannot open to read\n"},
      {empty, "<" + empty + ">: not a valid input file\n"},
      {damaged, "<" + damaged + ">: not a valid input file\n"},
      {failing, "<" + failing + ">: not a valid input file\n"},
  };
  // Each refused path must give exactly one exclamation prompt with the program caption, and no
  // editor or window may remain afterwards.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    platform_.prompter.shown.clear();
    EXPECT_EQ(app_.open_input_file(c.path, 0, 0, 0), 0);
    ASSERT_EQ(platform_.prompter.shown.size(), 1u);
    EXPECT_EQ(platform_.prompter.shown[0].text, c.text);
    EXPECT_EQ(platform_.prompter.shown[0].icon, PromptIcon::Exclamation);
    EXPECT_EQ(platform_.prompter.shown[0].caption, "MPEG-Tamsel");
  }
  EXPECT_EQ(app_.editor_count(), 0);
  EXPECT_TRUE(host_.windows.empty());
}

TEST_F(EditorAppTest, UnreadableFileCannotBeOpened) {
  // Skipped for a superuser, since mode 0 does not stop a superuser from reading.
  if (::geteuid() == 0) GTEST_SKIP() << "a superuser reads every file";
  const std::string path = movie("secret.mpg");
  ::chmod(path.c_str(), 0);
  EXPECT_EQ(app_.open_input_file(path, 0, 0, 0), 0);
  EXPECT_EQ(platform_.prompter.last_text(), "<" + path + ">: cannot open to read\n");
}

TEST_F(EditorAppTest, SeventeenthEditorIsRefused) {
  const std::string path = movie("a.mpg");
  // Sixteen opens of the same file all succeed without a prompt.
  for (int i = 0; i < 16; ++i) ASSERT_EQ(app_.open_input_file(path, 0, 0, 0), 1) << i;
  EXPECT_EQ(app_.editor_count(), 16);
  EXPECT_TRUE(platform_.prompter.shown.empty());
  EXPECT_EQ(app_.open_input_file(path, 0, 0, 0), 0);
  ASSERT_EQ(platform_.prompter.shown.size(), 1u);
  EXPECT_EQ(platform_.prompter.shown[0].text, "Maximum number of editors: 16");
  EXPECT_EQ(made_.size(), 16u);  // refused before any editor was made

  // The Open command refuses before its dialog.
  platform_.dialogs.push_path(path);
  // A path is ready in the fake dialog, yet the Open command makes no dialog request and only adds
  // a second prompt.
  app_.commands().run(cmd::kOpenMovie);
  EXPECT_TRUE(platform_.dialogs.requests.empty());
  EXPECT_EQ(platform_.prompter.shown.size(), 2u);

  // A closed window frees its slot for the next.
  EditorEntry* third = app_.entry(2);
  // Setting kClosing and passing the entry to editor_callback is how a window's close reaches the
  // app.
  third->kind = EditorEntry::kClosing;
  app_.editor_callback(third);
  EXPECT_EQ(app_.editor_count(), 15);
  EXPECT_EQ(app_.entry(2), nullptr);
  // Slot 2 is the only free slot, and the next open fills it.
  ASSERT_EQ(app_.open_input_file(path, 0, 0, 0), 1);
  EXPECT_NE(app_.entry(2), nullptr);
}

TEST_F(EditorAppTest, WindowsCascadeAndWrap) {
  const std::string path = movie("a.mpg");
  for (int i = 0; i < 9; ++i) ASSERT_EQ(app_.open_input_file(path, 0, 0, 0), 1);
  std::vector<std::pair<int, int>> at;
  for (const auto& w : host_.windows) at.emplace_back(w.x, w.y);
  // Windows start at 120,0 and step 25 right and down. After four, y goes back to 0 while x goes
  // on, so the fifth is at 220,0. After eight both wrap, and the ninth is back at 120,0.
  const std::vector<std::pair<int, int>> want = {{120, 0},  {145, 25}, {170, 50}, {195, 75}, {220, 0},
                                                 {245, 25}, {270, 50}, {295, 75}, {120, 0}};
  EXPECT_EQ(at, want);
  // A given place is taken as it is, and the cascade still moves on.
  ASSERT_EQ(app_.open_input_file(path, 40, 30, 0), 1);
  // The ninth window left the cascade at 145; the placed window still advances it, to 170.
  EXPECT_EQ(host_.windows.back().x, 40);
  EXPECT_EQ(host_.windows.back().y, 30);
  EXPECT_EQ(app_.cascade_x(), 170);
}

TEST_F(EditorAppTest, EntryCarriesEditorTitleAndSettings) {
  // These shared settings reach the new editor as field_dither 1 and depth 16.
  editor_settings().field_mode = 1;
  editor_settings().image_color = 16;
  const std::string path = movie("titled.mpg");
  ASSERT_EQ(app_.open_input_file(path, 0, 0, 0), 1);
  ASSERT_EQ(host_.windows.size(), 1u);
  EditorEntry* e = host_.windows[0].entry;
  EXPECT_EQ(e->title, path);
  EXPECT_EQ(e->app, &app_);
  EXPECT_EQ(e->slot, 0);
  EXPECT_FALSE(e->trim_window);
  ASSERT_EQ(made_.size(), 1u);
  EXPECT_EQ(e->editor.get(), made_[0]);
  EXPECT_EQ(made_[0]->field_dither, 1);
  EXPECT_EQ(made_[0]->depth, 16);
}

TEST_F(EditorAppTest, ImageColorEightKeepsTheEnginesDepthButAnEightBitScreenForcesIt) {
  // With default settings the editor keeps depth 24 and receives no calls.
  ASSERT_EQ(app_.open_input_file(movie("a.mpg"), 0, 0, 0), 1);
  EXPECT_EQ(made_.back()->depth, 24);
  EXPECT_TRUE(made_.back()->calls.empty());

  platform_.screen.bits = 8;
  editor_settings().image_color = 24;
  // Rerunning init_instance on an 8-bit screen records screen depth 8 and lowers image_color from
  // 24 to 8, so the next editor is made at depth 8.
  app_.init_instance();
  EXPECT_EQ(editor_settings().screen_depth, 8);
  EXPECT_EQ(editor_settings().image_color, 8);
  ASSERT_EQ(app_.open_input_file(movie("b.mpg"), 0, 0, 0), 1);
  EXPECT_EQ(made_.back()->depth, 8);
}

TEST_F(EditorAppTest, ProjectNameOnlyForProjects) {
  const std::string project = movie("edit.qme");
  // Only a file name ending in lowercase ".qme" passes its path to the editor as the project name.
  ASSERT_EQ(app_.open_input_file(project, 0, 0, 0), 1);
  EXPECT_EQ(made_.back()->name, project);
  // The project ending is matched as written.
  ASSERT_EQ(app_.open_input_file(movie("EDIT.QME"), 0, 0, 0), 1);
  EXPECT_EQ(made_.back()->name, "");
  // A movie inside a folder whose name holds ".qme" is no project.
  const std::string folder = tsupport::test_dir() + "/x.qme";
  ::mkdir(folder.c_str(), 0755);
  // The folder's name ends in .qme, but the file inside does not.
  const std::string inside = folder + "/movie.mpg";
  ASSERT_TRUE(write_fake_movie(inside));
  ASSERT_EQ(app_.open_input_file(inside, 0, 0, 0), 1);
  EXPECT_EQ(made_.back()->name, "");
}

// When the host refuses the window, the open returns 0, the slot is freed, and the cascade stays
// at 120.
TEST_F(EditorAppTest, HostThatCannotMakeAWindowFreesTheSlot) {
  host_.refuse = true;
  EXPECT_EQ(app_.open_input_file(movie("a.mpg"), 0, 0, 0), 0);
  EXPECT_EQ(app_.editor_count(), 0);
  EXPECT_EQ(app_.entry(0), nullptr);
  EXPECT_EQ(app_.cascade_x(), 120);
}

TEST_F(EditorAppTest, TrimWindowWhenTheEditorGivesARange) {
  auto e = std::make_unique<FakeEditor>();
  e->trim_file = "/movie.mpg";
  e->trim_part_of_file = true;
  // open_editor_window takes ownership of a ready-made editor. One that gives a trim file with a
  // part-of-file range gets a trim window.
  ASSERT_EQ(app_.open_editor_window(std::move(e), "trim", 0, 0), 1);
  EXPECT_TRUE(host_.windows.back().entry->trim_window);
}

TEST_F(EditorAppTest, WindowEvents) {
  ASSERT_EQ(app_.open_input_file(movie("a.mpg"), 0, 0, 0), 1);
  EditorEntry* e = app_.entry(0);

  // kImport and an unknown kind only prompt their text. A null entry prompts nothing, so the count
  // stays at 2.
  e->kind = EditorEntry::kImport;
  app_.editor_callback(e);
  EXPECT_EQ(platform_.prompter.last_text(), "editor_callback (): IMPORT");
  e->kind = 7;
  app_.editor_callback(e);
  EXPECT_EQ(platform_.prompter.last_text(), "editor_callback (): Unknow");
  app_.editor_callback(nullptr);
  EXPECT_EQ(platform_.prompter.shown.size(), 2u);

  int copies = 0;
  // The handler receives the entry itself, with the range fields the window set.
  app_.set_copy_handler([&](EditorEntry* entry) {
    EXPECT_EQ(entry->start_frame, 10);
    ++copies;
  });
  e->kind = EditorEntry::kCopy;
  e->start_frame = 10;
  app_.editor_callback(e);
  EXPECT_EQ(copies, 1);

  // A written file opens beside the window that wrote it.
  const std::string out = movie("written.mpg");
  // The written file's window opens 24 right of and 18 below the window that wrote it.
  e->kind = EditorEntry::kFileWritten;
  e->file_name = out;
  app_.editor_callback(e);
  ASSERT_EQ(host_.windows.size(), 2u);
  EXPECT_EQ(host_.windows[1].x, host_.windows[0].x + 24);
  EXPECT_EQ(host_.windows[1].y, host_.windows[0].y + 18);
  EXPECT_EQ(host_.windows[1].entry->title, out);
  // With the name cleared, nothing more opens.
  e->file_name.clear();
  app_.editor_callback(e);
  EXPECT_EQ(app_.editor_count(), 2);

  // Closing frees slot 0.
  e->kind = EditorEntry::kClosing;
  app_.editor_callback(e);
  EXPECT_EQ(app_.editor_count(), 1);
  EXPECT_EQ(app_.entry(0), nullptr);
}

TEST_F(EditorAppTest, OpenCommandAsksThenOpensAndKeepsTheFolder) {
  const std::string path = movie("chosen.mpg");
  editor_settings().open_folder = "/start/";
  // The fake dialog answers with path; route_command returns true when a handler takes the
  // command.
  platform_.dialogs.push_path(path);
  EXPECT_TRUE(route_command({&app_.commands()}, cmd::kOpenMovie));
  ASSERT_EQ(platform_.dialogs.requests.size(), 1u);
  const FileDialogRequest& r = platform_.dialogs.requests[0];
  EXPECT_EQ(r.title, "Open MPEG Movie");
  EXPECT_EQ(r.folder, "/start/");
  EXPECT_EQ(r.kind, FileDialogKind::Open);
  EXPECT_EQ(app_.editor_count(), 1);
  // After the open, the folder setting becomes the chosen file's folder with a trailing slash.
  EXPECT_EQ(editor_settings().open_folder, tsupport::test_dir() + "/");

  // A cancelled dialog opens nothing.
  platform_.dialogs.push_cancel();
  app_.on_open_movie();
  EXPECT_EQ(app_.editor_count(), 1);
}

TEST_F(EditorAppTest, ExitReleasesEditorsAndWritesSettings) {
  ASSERT_EQ(app_.open_input_file(movie("a.mpg"), 0, 0, 0), 1);
  editor_settings().undo_size = 33;
  // exit_instance releases the editors and writes the settings to MPEG-Tamsel.cfg in the config
  // folder.
  EXPECT_TRUE(app_.exit_instance());
  EXPECT_EQ(app_.editor_count(), 0);
  EditorSettings read;
  // A fresh EditorSettings reads that file back with undo_size 33.
  ASSERT_EQ(read.read(platform_.paths.config + "/MPEG-Tamsel.cfg"), 1);
  EXPECT_EQ(read.undo_size, 33);
}

TEST_F(EditorAppTest, RecentFilesListEveryOpenAndComeBackNextRun) {
  const std::string a = movie("a.mpg"), b = movie("b.mpg"), c = movie("c.mpg"), d = movie("d.mpg"),
                    e = movie("e.mpg");
  // After opening a to e the list holds four paths, so a has dropped off. The failed open adds
  // nothing.
  for (const std::string& p : {a, b, c, d, e}) ASSERT_EQ(app_.open_input_file(p, 0, 0, 0), 1);
  EXPECT_EQ(app_.open_input_file(tsupport::test_dir() + "/missing.mpg", 0, 0, 0), 0);
  ASSERT_EQ(app_.open_input_file(b, 0, 0, 0), 1);  // reopened: to the top, once
  EXPECT_EQ(app_.recent_files().paths(), (std::vector<std::string>{b, e, d, c}));
  EXPECT_TRUE(route_update({&app_.commands()}, cmd::kRecentFile1 + 3).enabled);

  // An entry opens its file; one that is gone says so and leaves the list.
  const int before = app_.editor_count();
  // Item three is d: it opens another editor and moves to the top, giving d, b, e, c.
  EXPECT_TRUE(route_command({&app_.commands()}, cmd::kRecentFile1 + 2));
  EXPECT_EQ(app_.editor_count(), before + 1);
  EXPECT_EQ(app_.recent_files().at(0), d);
  std::remove(c.c_str());
  platform_.prompter.shown.clear();
  // Item four is c, now deleted: it gives one prompt, c leaves the list, and a fourth item no
  // longer exists to enable.
  EXPECT_TRUE(route_command({&app_.commands()}, cmd::kRecentFile1 + 3));
  EXPECT_EQ(platform_.prompter.texts(), std::vector<std::string>{"<" + c + ">: cannot open to read\n"});
  EXPECT_EQ(app_.recent_files().paths(), (std::vector<std::string>{d, b, e}));
  EXPECT_FALSE(route_update({&app_.commands()}, cmd::kRecentFile1 + 3).enabled);

  EXPECT_TRUE(app_.exit_instance());
  std::vector<FakeEditor*> made;
  CEditorApp next(fake_editor_factory(&made));
  // A new app reads back the list exit_instance wrote.
  next.init_instance();
  EXPECT_EQ(next.recent_files().paths(), (std::vector<std::string>{d, b, e}));

  // Another program's lines, gaps and repeats in the file are passed over.
  std::ofstream(platform_.paths.config + "/MPEG-Tamsel.ini")
      << "[Other]\nFile1=x\n[Recent File List]\r\nFile2=" << a << "\r\nFile4=" << a << "\nFile9=y\nFile=z\n";
  // The temporary stream closed at the end of its statement, so the file is complete when third
  // reads it. Of all those lines, the result is a, once.
  CEditorApp third(fake_editor_factory(&made));
  third.init_instance();
  EXPECT_EQ(third.recent_files().paths(), std::vector<std::string>{a});
}

TEST_F(EditorAppTest, ResetOptionsCommand) {
  editor_settings().undo_size = 20;
  // Reset brings undo_size back to 16 and fills program_folder.
  EXPECT_TRUE(route_command({&app_.commands()}, cmd::kResetOptions));
  EXPECT_EQ(editor_settings().undo_size, 16);
  EXPECT_FALSE(editor_settings().program_folder.empty());
}

// A tool or MBS Scan window: busy while its job runs; stop_job ends the
// job (with its keep code) and waits for it.
struct FakeToolWindow : ToolWindow {
  // The registry hands this callback to the factory. close() calls it, which is how the app learns
  // the window is gone.
  std::function<void()> closed;
  std::string path;
  bool busy = false;
  int stops = 0, close_requests = 0;
  std::vector<std::string>* log = nullptr;
  std::string name;
  bool is_busy() const override { return busy; }
  // Logs "stop " plus the name, so tests can check stops against closes in one ordered log.
  void stop_job() override {
    ++stops;
    busy = false;
    if (log) log->push_back("stop " + name);
  }
  void close() override {
    ++close_requests;
    if (log) log->push_back("close " + name);
    if (closed) closed();
  }
};

TEST_F(EditorAppTest, DroppedFilesAreCheckedThenOpened) {
  app_.set_input_probe(fake_input_probe());
  const std::string dir = tsupport::test_dir();
  const std::string good = movie("good.mpg");
  const std::string invalid = dir + "/invalid.mpg";
  std::ofstream(invalid) << "not a movie";
  const std::string project = dir + "/p.qme";
  std::ofstream(project) << "not a project";
  // Entries are handled in list order. The empty path is skipped with no prompt, the missing,
  // invalid and non-project files prompt once each, and only good.mpg opens.
  app_.open_dropped_files({dir + "/missing.mpg", invalid, "", good, project});
  EXPECT_EQ(platform_.prompter.texts(),
            (std::vector<std::string>{"<" + dir + "/missing.mpg>: cannot open to read\n",
                                      "<" + invalid + ">: not a valid input file\n",
                                      "<" + project + ">: not a valid input file\n"}));
  ASSERT_EQ(host_.windows.size(), 1u);
  EXPECT_EQ(host_.windows[0].entry->title, good);
}

TEST_F(EditorAppTest, RoadsBySegmentsAndAudio) {
  app_.set_input_probe(fake_input_probe());
  const std::string dir = tsupport::test_dir();
  const std::string segmented = movie("seg.mpg"), upper = movie("seg.MBS"), audio = dir + "/a.mp2";
  std::ofstream(audio) << "AUDIO\n";

  // Without an MBS Scan window the file opens as one movie.
  EXPECT_EQ(app_.open_input_file(segmented, 0, 0, 0), 1);

  // Sized once so the pointers handed to the app stay valid. The factory gives out scans[0], [1]
  // and [2] in request order, so at most three requests can be served.
  std::vector<FakeToolWindow> scans(3);
  std::vector<std::string> asked;
  app_.mbs_scans().set_factory([&](const std::string& path, std::function<void()> closed) -> ToolWindow* {
    FakeToolWindow& w = scans[asked.size()];
    asked.push_back(path);
    w.closed = std::move(closed);
    return &w;
  });
  EXPECT_TRUE(route_update({&app_.commands()}, cmd::kMbsScan).enabled);
  // With a factory, a segmented file opens an MBS Scan window for itself and returns 0 instead of
  // making an editor.
  EXPECT_EQ(app_.open_input_file(segmented, 0, 0, 0), 0);
  EXPECT_EQ(app_.open_input_file(segmented, 0, 0, 0), 0);  // a second dialog, the first kept
  EXPECT_EQ(asked, (std::vector<std::string>{segmented, segmented}));
  EXPECT_EQ(app_.mbs_scans().count(), 2);
  // The command is enabled only while no scan window is open.
  EXPECT_FALSE(route_update({&app_.commands()}, cmd::kMbsScan).enabled);
  // ".mbs" in any case and the dialog's own results skip the check.
  EXPECT_EQ(app_.open_input_file(upper, 0, 0, 0), 1);
  // A scan window's own result opens an editor without a new dialog: asked stays at 2 and editors
  // reach 3.
  app_.on_mbs_scan_event(segmented);
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(app_.editor_count(), 3);
  // Closed in either order, each forgets only itself.
  scans[0].closed();
  // Closing scans[0] removes only itself; the command stays disabled while scans[1] remains.
  EXPECT_EQ(app_.mbs_scans().windows(), std::vector<ToolWindow*>{&scans[1]});
  EXPECT_FALSE(route_update({&app_.commands()}, cmd::kMbsScan).enabled);
  scans[1].closed();
  EXPECT_EQ(app_.mbs_scans().count(), 0);
  EXPECT_TRUE(route_update({&app_.commands()}, cmd::kMbsScan).enabled);
  // The command opens a scan window with an empty path, using scans[2].
  EXPECT_TRUE(route_command({&app_.commands()}, cmd::kMbsScan));
  EXPECT_EQ(asked.back(), "");

  // A file without video goes to the audio window; until there is one it
  // is refused.
  platform_.prompter.shown.clear();
  // With no audio player set, the audio file is refused.
  EXPECT_EQ(app_.open_input_file(audio, 0, 0, 0), 0);
  EXPECT_EQ(platform_.prompter.last_text(), "<" + audio + ">: not a valid input file\n");
  std::vector<std::string> tracks;
  app_.set_audio_player([&](const std::string& p) { tracks.push_back(p); });
  // Once a player is set, the file is passed to it, open still returns 0, and no editor is added.
  EXPECT_EQ(app_.open_input_file(audio, 0, 0, 0), 0);
  EXPECT_EQ(tracks, std::vector<std::string>{audio});
  EXPECT_EQ(app_.editor_count(), 3);
}

TEST_F(EditorAppTest, FitToScreen) {
  // The clip factory also records into made_.
  app_.set_clip_factory(fake_clip_factory(&made_));
  // 720 * 8 / 7 and 576 * 8 / 7 round down to 822 and 658. So the 822 x 658 case fits, while the
  // 821 x 658 case, one pixel narrower, falls to half.
  const struct {
    int image_size, w, h, client_w, client_h;
    int shown_w, shown_h;  // the picture of the editor that gets the window
  } cases[] = {
      {0, 1920, 1080, 2000, 1400, 480, 270},  // large pictures at quarter size
      {1, 1920, 1080, 2000, 1400, 480, 270},  // from a half-size setting too
      {0, 704, 576, 700, 500, 352, 288},      // does not fit: half
      {0, 720, 576, 822, 658, 720, 576},      // fits by 8/7
      {0, 720, 576, 821, 658, 360, 288},
      {0, 640, 480, 300, 200, 640, 480},      // half would be under 321 x 241
      {1, 720, 576, 400, 300, 360, 288},      // quarter would be too small: kept at half
      {2, 1920, 1080, 300, 200, 480, 270},    // quarter is kept
      {0, 720, 576, 0, 0, 720, 576},          // no window size known
  };
  // Each case rewrites big.mpg at the case size, opens it, and checks the picture of the editor
  // that got the window. The frame count stays 50 whatever the size.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.image_size) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) + " in " +
                 std::to_string(c.client_w) + "x" + std::to_string(c.client_h));
    editor_settings().image_size = c.image_size;
    host_.client_width = c.client_w;
    host_.client_height = c.client_h;
    const std::string path = tsupport::test_dir() + "/big.mpg";
    ASSERT_TRUE(write_fake_movie(path, 50, c.w, c.h));
    ASSERT_EQ(app_.open_input_file(path, 0, 0, 0), 1);
    IEditor* e = host_.windows.back().entry->editor.get();
    EXPECT_EQ(e->get_image_width(), c.shown_w);
    EXPECT_EQ(e->get_image_height(), c.shown_h);
    EXPECT_EQ(e->get_total_frames(), 50);
    // Emptying the table and the host's windows makes back() the next case's window.
    app_.init_editor_table();
    host_.windows.clear();
  }
  // A rebuilt project keeps its name.
  editor_settings().image_size = 0;
  const std::string project = tsupport::test_dir() + "/hd.qme";
  ASSERT_TRUE(write_fake_movie(project, 50, 1920, 1080));
  // The project, shrunk to quarter width 480, still reports its own path as file name.
  ASSERT_EQ(app_.open_input_file(project, 0, 0, 0), 1);
  EXPECT_EQ(host_.windows.back().entry->editor->get_image_width(), 480);
  EXPECT_EQ(host_.windows.back().entry->editor->get_file_name(), project);
}

TEST_F(EditorAppTest, HandedFilesWaitForTheTimerAndOpenOnce) {
  app_.set_input_probe(fake_input_probe());
  std::vector<std::function<void()>> ticks;
  // The fake starter only stores each tick, so the test decides when it fires.
  app_.set_timer_starter([&](int ms, std::function<void()> tick) {
    EXPECT_EQ(ms, 500);
    ticks.push_back(std::move(tick));
  });
  std::vector<std::string> tracks;
  app_.set_audio_player([&](const std::string& p) { tracks.push_back(p); });
  const std::string dir = tsupport::test_dir();
  const std::string a = movie("a.mpg"), b = movie("b.mpg"), c = movie("c.mpg"), unknown = dir + "/x.txt",
                    audio = dir + "/s.mp2";
  std::ofstream(unknown) << "text";
  std::ofstream(audio) << "AUDIO\n";

  // Unknown files are skipped; MPEG-1 audio goes to the audio window and
  // ends the list.
  app_.main_frame_file_callback({a, "", unknown, b, audio, c});
  // a and b are queued, and the empty path and the text file are skipped. The audio file goes to
  // the player, and c after it in that list is not taken.
  EXPECT_EQ(tracks, std::vector<std::string>{audio});
  EXPECT_EQ(app_.queued_count(), 2);
  ASSERT_EQ(ticks.size(), 1u);
  app_.main_frame_file_callback({c});  // the running timer takes it too
  EXPECT_EQ(ticks.size(), 1u);
  // Nothing opens before a tick fires.
  EXPECT_EQ(host_.windows.size(), 0u);

  // A tick arriving while the first file opens (a message box's loop)
  // finds the queue empty: nothing opens twice.
  bool nested = false;
  // std::exchange clears during before calling it, so the nested tick runs once, inside the first
  // window creation.
  struct NestingHost : FakeHost {
    std::function<void()> during;
    bool create_editor_window(EditorEntry* entry, int x, int y) override {
      if (during) std::exchange(during, nullptr)();
      return FakeHost::create_editor_window(entry, x, y);
    }
  } nesting;
  nesting.during = [&] {
    nested = true;
    ticks[0]();
  };
  app_.set_window_host(&nesting);
  // One tick opens a, b, and the c from the second call, in that order, and empties the queue.
  ticks[0]();
  EXPECT_TRUE(nested);
  ASSERT_EQ(nesting.windows.size(), 3u);
  EXPECT_EQ(nesting.windows[0].entry->title, a);
  EXPECT_EQ(nesting.windows[1].entry->title, b);
  EXPECT_EQ(nesting.windows[2].entry->title, c);
  EXPECT_EQ(app_.queued_count(), 0);

  // The queue holds 16; a new timer starts for the next files.
  std::vector<std::string> many(20, a);
  // Twenty files fill the queue only to 16, and a second timer is started for them.
  app_.main_frame_file_callback(many);
  EXPECT_EQ(app_.queued_count(), 16);
  EXPECT_EQ(ticks.size(), 2u);
  // Setting host_ back means app_ no longer points at the local nesting host after it goes out of
  // scope.
  app_.init_editor_table();
  app_.set_window_host(&host_);

  // No files: the close check.
  int writes = 0;
  app_.set_clipboard_writer([&] { ++writes; });
  // An empty file list writes the clipboard once.
  app_.main_frame_file_callback({});
  EXPECT_EQ(writes, 1);
}

TEST_F(EditorAppTest, ClipDropPlacesTheNextWindow) {
  const struct {
    int x, y, bar, w, h;
    int cx, cy;
  } cases[] = {
      {0, 0, 28, 800, 600, 0, 0},          // top-left corner
      {800, 300, 28, 800, 600, 750, 272},  // right edge: client width - 50
      {400, 590, 28, 800, 600, 350, 522},  // bottom: client height - bar - 50
      {30, 20, 28, 40, 60, 0, 0},          // a client area smaller than the margins
  };
  for (const auto& c : cases) {
    // In this table, x lands 50 left of the drop and y bar-height above it, held within 0..w-50
    // and 0..h-bar-50. So 400,590 gives 350 and min(562, 522) = 522. In a 40 x 60 area the upper
    // bounds fall below zero and both come out 0.
    app_.place_clip_drop(c.x, c.y, c.bar, c.w, c.h);
    EXPECT_EQ(app_.cascade_x(), c.cx) << c.x << "," << c.y;
    EXPECT_EQ(app_.cascade_y(), c.cy) << c.x << "," << c.y;
  }
  // The next cascaded window opens at the placed 0,0.
  ASSERT_EQ(app_.open_input_file(movie("a.mpg"), 0, 0, 0), 1);
  EXPECT_EQ(host_.windows[0].x, 0);
  EXPECT_EQ(host_.windows[0].y, 0);
}

TEST_F(EditorAppTest, CloseCheck) {
  int clipboard_writes = 0;
  // Each confirm_close writes the clipboard once whatever its outcome, as the counts 1 to 4 show.
  app_.set_clipboard_writer([&] { ++clipboard_writes; });
  std::vector<std::string> log;
  FakeToolWindow mux, batch, list, scan;
  mux.name = "mux", batch.name = "batch", list.name = "list", scan.name = "scan";
  for (FakeToolWindow* w : {&mux, &batch, &list, &scan}) w->log = &log;
  auto factory = [](FakeToolWindow* t) {
    return [t](std::function<void()> closed) -> ToolWindow* {
      t->closed = std::move(closed);
      return t;
    };
  };
  // mux and batch are registered CloseUnlessBusy, the clip list CloseAlways. All three and one
  // scan window are opened so the close has windows to handle.
  app_.tools().add(cmd::kMultiplexer, factory(&mux), ToolRerun::CloseUnlessBusy);
  app_.tools().add(cmd::kBatchSave, factory(&batch), ToolRerun::CloseUnlessBusy);
  app_.tools().add(cmd::kVideoClipList, factory(&list), ToolRerun::CloseAlways);
  app_.mbs_scans().set_factory([&](const std::string&, std::function<void()> closed) -> ToolWindow* {
    scan.closed = std::move(closed);
    return &scan;
  });
  for (int id : {cmd::kMultiplexer, cmd::kBatchSave, cmd::kVideoClipList}) app_.tools().run(id);
  app_.open_mbs_scan("");

  // Nothing runs: the close goes on without a question.
  EXPECT_TRUE(app_.confirm_close());
  EXPECT_TRUE(platform_.prompter.shown.empty());
  EXPECT_EQ(clipboard_writes, 1);

  // An editor's save or GOP trim refuses the close, tool jobs or not.
  ASSERT_EQ(app_.open_input_file(movie("a.mpg"), 0, 0, 0), 1);
  // A running editor job refuses the close at once. Playback is stopped and the message shown, but
  // no tool job is touched although mux is busy.
  host_.job_running = true;
  mux.busy = true;
  EXPECT_FALSE(app_.confirm_close());
  EXPECT_EQ(platform_.prompter.texts(), std::vector<std::string>{kSaveJobRunningMessage});
  EXPECT_EQ(platform_.prompter.shown[0].icon, PromptIcon::Exclamation);
  EXPECT_EQ(host_.playback_stops, 1);
  EXPECT_EQ(clipboard_writes, 2);
  EXPECT_EQ(mux.stops, 0);
  host_.job_running = false;

  // Tool jobs: one question; No keeps them running and the program open.
  batch.busy = scan.busy = true;
  // mux is still busy from the case above, so three tool jobs run.
  platform_.prompter.shown.clear();
  platform_.prompter.answers = {PromptAnswer::No};
  EXPECT_FALSE(app_.confirm_close());
  ASSERT_EQ(platform_.prompter.shown.size(), 1u);
  EXPECT_EQ(platform_.prompter.shown[0].text, kStopToolJobsQuestion);
  EXPECT_EQ(platform_.prompter.shown[0].buttons, PromptButtons::YesNo);
  // After No, nothing was stopped or closed.
  EXPECT_TRUE(mux.busy && batch.busy && scan.busy);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(clipboard_writes, 3);

  // Yes: every job stopped and joined before any tool window closes.
  platform_.prompter.answers = {PromptAnswer::Yes};
  EXPECT_TRUE(app_.confirm_close());
  EXPECT_EQ(platform_.prompter.shown.size(), 2u);
  // Three stops, then four closes; the idle list window is closed without a stop.
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3),
            (std::vector<std::string>{"stop batch", "stop mux", "stop scan"}));
  EXPECT_EQ(list.stops, 0);
  EXPECT_EQ(mux.close_requests + batch.close_requests + list.close_requests + scan.close_requests, 4);
  EXPECT_FALSE(app_.tools().is_open(cmd::kMultiplexer));
  EXPECT_EQ(app_.mbs_scans().count(), 0);
  EXPECT_EQ(clipboard_writes, 4);
}

// A terminate signal: the editors' and tools' jobs are stopped and joined
// without a question, and the close that follows asks nothing.
TEST_F(EditorAppTest, TerminateStopsEveryJobWithoutAQuestion) {
  FakeToolWindow mux, scan;
  app_.tools().add(
      cmd::kMultiplexer,
      [&](std::function<void()> closed) -> ToolWindow* {
        mux.closed = std::move(closed);
        return &mux;
      },
      ToolRerun::CloseUnlessBusy);
  app_.mbs_scans().set_factory([&](const std::string&, std::function<void()> closed) -> ToolWindow* {
    scan.closed = std::move(closed);
    return &scan;
  });
  app_.tools().run(cmd::kMultiplexer);
  app_.open_mbs_scan("");
  ASSERT_EQ(app_.open_input_file(movie("a.mpg"), 0, 0, 0), 1);
  host_.job_running = mux.busy = scan.busy = true;
  // Both fakes' stop_job clears busy and the join clears job_running. So nothing is left running
  // for the following confirm_close, and it asks nothing.
  app_.stop_all_jobs();
  EXPECT_EQ(host_.job_joins, 1);
  EXPECT_EQ(mux.stops, 1);
  EXPECT_EQ(scan.stops, 1);
  EXPECT_TRUE(platform_.prompter.shown.empty()) << platform_.prompter.last_text();
  EXPECT_TRUE(app_.confirm_close());
  EXPECT_TRUE(platform_.prompter.shown.empty()) << platform_.prompter.last_text();
}

}  // namespace
