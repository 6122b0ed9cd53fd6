// Paths, the prompts before a file is written, the filter table, disks and
// help pages, over the platform fakes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/shell/editor_app.h"
#include "app/shell/file_utils.h"
#include "fake_editor.h"
#include "platform/fakes.h"
#include "support.h"

namespace {

// Writes text into a file under the test folder and returns its path. The temporary stream is
// closed at the end of the statement, so the text is on disk before any check reads the file.
std::string make_file(const std::string& name, const std::string& text = "data") {
  const std::string path = tsupport::test_dir() + "/" + name;
  std::ofstream(path) << text;
  return path;
}

const char* const kSharingText = "File sharing error:\n\t<%s> is in use.\nPlease select a new file name.\n";

// Builds the expected in-use message by putting the path where "%s" stands in kSharingText; for
// "/t/a.mpg" the second line reads "\t</t/a.mpg> is in use.".
std::string sharing_text(const std::string& path) {
  std::string t = kSharingText;
  return t.replace(t.find("%s"), 2, path);
}

TEST(PathParts, SplitNameAndExtension) {
  const struct {
    const char* path;
    const char* folder;
    const char* name;
    const char* ext;  // null: none
  } cases[] = {
      {"C:\\Video\\clip.mpg", "C:\\Video\\", "clip.mpg", "mpg"},
      {"/home/u/video/clip.m2v", "/home/u/video/", "clip.m2v", "m2v"},
      {"C:movie.mpg", "C:", "movie.mpg", "mpg"},
      {"movie.mpg", "", "movie.mpg", "mpg"},  // a bare name has no folder
      {"  /lead/blank.vob", "/lead/", "blank.vob", "vob"},
      {"/a.qme/movie", "/a.qme/", "movie", nullptr},  // a dot in a folder is no extension
      {"mixed\\sep/name.tar.gz", "mixed\\sep/", "name.tar.gz", "gz"},
      {"/ends/in/slash/", "/ends/in/slash/", "", nullptr},
      {"", "", "", nullptr},
  };
  // SCOPED_TRACE tags each failure with the input path, because one loop runs every row of the
  // table.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(split_path(c.path), c.folder);
    EXPECT_EQ(path_file_name(c.path), c.name);
    std::string ext;
    // get_extension returns whether the path has an extension at all. The text it gives back is
    // compared only for rows that expect one.
    EXPECT_EQ(get_extension(c.path, &ext), c.ext != nullptr);
    if (c.ext) EXPECT_EQ(ext, c.ext);
  }
  EXPECT_EQ(trim_blanks(" \t clip.mpg \n"), "clip.mpg");
}

TEST(PathParts, FullPaths) {
  std::string out;
  // An empty path resolves to nothing (0). A ".." is folded away without /a existing, and a
  // relative name is joined onto the current folder.
  EXPECT_EQ(get_full_path("", &out), 0);
  ASSERT_EQ(get_full_path("/a/b/../c.mpg", &out), 1);
  EXPECT_EQ(out, "/a/c.mpg");
  ASSERT_EQ(get_full_path("rel.mpg", &out), 1);
  EXPECT_EQ(out, (std::filesystem::current_path() / "rel.mpg").string());
  const std::string file = make_file("exists.mpg");
  // Unlike get_full_path, the existing-path form fails (0) once nothing is on disk at the path.
  EXPECT_EQ(get_existing_full_path(file, &out), 1);
  EXPECT_EQ(get_existing_full_path(file + ".none", &out), 0);
}

TEST(ConfirmReplace, AsksOnlyAboutExistingFiles) {
  // confirm_replace is given no platform, so its prompts reach fp.prompter only while fp is in
  // scope.
  FakePlatform fp;
  // An empty name is refused and a missing file is accepted. In both cases no prompt is shown.
  EXPECT_EQ(confirm_replace(""), 0);
  EXPECT_EQ(confirm_replace(tsupport::test_dir() + "/missing.mpg"), 1);
  EXPECT_TRUE(fp.prompter.shown.empty());

  const std::string file = make_file("old.mpg");
  // Answers are used in order: the first call gets No and returns 0, the second gets Yes and
  // returns 1.
  fp.prompter.answers = {PromptAnswer::No, PromptAnswer::Yes};
  EXPECT_EQ(confirm_replace(file), 0);
  EXPECT_EQ(confirm_replace(file), 1);
  ASSERT_EQ(fp.prompter.shown.size(), 2u);
  EXPECT_EQ(fp.prompter.shown[0].text, file + " already exists.\nDo you wnat to replace it?");
  EXPECT_EQ(fp.prompter.shown[0].buttons, PromptButtons::YesNo);
  EXPECT_EQ(fp.prompter.shown[0].caption, "MPEG-Tamsel");
}

TEST(ConfirmReplace, ExistenceNotReadability) {
  FakePlatform fp;
  // A link whose target is gone cannot be read, yet writing through it
  // makes a file there: ask first.
  const std::string link = tsupport::test_dir() + "/dangling.mpg";
  // The link points at a file that was never made, so the link is present while its target is
  // absent.
  ASSERT_EQ(::symlink((tsupport::test_dir() + "/gone.mpg").c_str(), link.c_str()), 0);
  fp.prompter.answers = {PromptAnswer::No};
  EXPECT_EQ(confirm_replace(link), 0);
  EXPECT_EQ(fp.prompter.shown.size(), 1u);

  // An existing file that cannot be written (and that nothing uses) is
  // refused for that, not as in use.
  const std::string locked = make_file("locked.mpg");
  // The fake file-use table refuses writes to this path, although no job or editor holds it.
  fp.file_use.refuse_write.insert(locked);
  EXPECT_EQ(confirm_replace(locked), 0);
  EXPECT_EQ(fp.prompter.last_text(),
            "Cannot write\n\t<" + locked + ">:\nthe file cannot be opened for writing.\nPlease select a new file name.\n");
}

// A refused output names its cause: a missing folder, a read-only one, or
// a file in use; never "in use" for a file nobody uses.
TEST(FileSharing, RefusalNamesTheCause) {
  TSUPPORT_RUN_AS_NOBODY();
  FakePlatform fp;
  const std::string dir = tsupport::test_dir();
  const std::string missing = dir + "/no/such/out.mpg";
  // check_file_sharing returns 1 when the output is refused (after a prompt naming the cause) and
  // 0 when it may be written.
  EXPECT_EQ(check_file_sharing(missing), 1);
  EXPECT_EQ(fp.prompter.last_text(), "Cannot write\n\t<" + missing + ">:\nthe folder \"" + dir +
                                         "/no/such\" does not exist.\nPlease select a new file name.\n");
  const std::string locked = dir + "/locked";
  // Mode 0555 lets the folder be read and entered but not written, so a new file cannot be made in
  // it.
  ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
  EXPECT_EQ(check_file_sharing(locked + "/out.mpg"), 1);
  EXPECT_EQ(fp.prompter.last_text(), "Cannot write\n\t<" + locked + "/out.mpg>:\nthe folder \"" + locked +
                                         "\" is read-only.\nPlease select a new file name.\n");
  EXPECT_EQ(check_file_sharing(dir + "/fine.mpg"), 0);
}

TEST(FileSharing, RefusesAnEditorsSource) {
  FakePlatform fp;
  const std::string movie = tsupport::test_dir() + "/source.mpg";
  ASSERT_TRUE(write_fake_movie(movie));
  // A window host whose window creation always succeeds and which never knows a position. It lets
  // an editor be opened with no real window.
  struct Host : EditorWindowHost {
    bool create_editor_window(EditorEntry*, int, int) override { return true; }
    bool editor_window_position(const EditorEntry*, int*, int*) override { return false; }
  } host;
  CEditorApp app(fake_editor_factory());
  app.set_window_host(&host);
  app.init_editor_table();
  ASSERT_EQ(app.open_input_file(movie, 0, 0, 0), 1);

  // The source by any spelling: as opened, through "..", through a link.
  const std::string link = tsupport::test_dir() + "/link.mpg";
  ASSERT_EQ(::symlink(movie.c_str(), link.c_str()), 0);
  // Three spellings of one file: the path as opened, a ".." that leaves the test folder and
  // re-enters it by its own name, and the symlink. Each must be refused as the editor's source.
  for (const std::string& p : {movie, tsupport::test_dir() + "/../" +
                                          std::filesystem::path(tsupport::test_dir()).filename().string() +
                                          "/source.mpg",
                               link}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(check_file_sharing(p), 1);
    EXPECT_EQ(fp.prompter.last_text(), sharing_text(p));
    EXPECT_EQ(fp.prompter.shown.back().icon, PromptIcon::Stop);
  }
  const size_t shown = fp.prompter.shown.size();
  EXPECT_EQ(check_file_sharing(tsupport::test_dir() + "/other.mpg"), 0);
  // other.mpg is free and an empty name is refused, and neither shows a prompt, so the count taken
  // before stays the same.
  EXPECT_EQ(check_file_sharing(""), 1);
  EXPECT_EQ(fp.prompter.shown.size(), shown);
  // A save dialog that picked the source gives nothing.
  fp.dialogs.push_path(movie);
  std::string chosen;
  // Save dialog with filter index 4: the fake hands back the editor's source, so file_dialog
  // returns 0 instead of the path.
  EXPECT_EQ(file_dialog(&chosen, 1, 4, nullptr, "mpg", "", "Save"), 0);

  // Closed, the file is free again.
  EditorEntry* e = app.entry(0);
  // Marking the entry as closing and running the callback releases the editor's hold on its
  // source.
  e->kind = EditorEntry::kClosing;
  app.editor_callback(e);
  EXPECT_EQ(check_file_sharing(movie), 0);
}

TEST(FileSharing, RefusesARunningJobsOutput) {
  FakePlatform fp;
  const std::string out = tsupport::test_dir() + "/out.mpg";
  // add_output registers the path as a running job's output and returns a token; releasing that
  // token frees the path.
  const int token = fp.file_use.add_output(out);
  EXPECT_EQ(check_file_sharing(out), 1);
  fp.file_use.release(token);
  EXPECT_EQ(check_file_sharing(out), 0);
  EXPECT_FALSE(std::filesystem::exists(out));  // the probe leaves nothing
}

// Each row gives save flag, filter index, default extension, expected filter text and dialog kind.
// Index 9 opens even when save is asked, and index 42, out of range, falls back to filter 0.
TEST(FileDialog, FilterByIndexAndDefaultExtension) {
  FakePlatform fp;
  const struct {
    int save, index;
    const char* ext;
    std::string filter;
    FileDialogKind kind;
  } cases[] = {
      {1, 0, "qme", "Editor Project Files (*.qme) |*.qme|All (*.*)|*.*||", FileDialogKind::Save},
      {1, 4, "mpg", "MPEG Files (*.mpg) |*.mpg|All (*.*)|*.*||", FileDialogKind::Save},
      {1, 4, "m2t", "MPEG-2 Transport Files (*.ts;*.tp;*.m2t) |*.ts;*.tp;*.m2t|All (*.*)|*.*||",
       FileDialogKind::Save},
      {1, 7, "rec", file_filter_text(7), FileDialogKind::Save},
      {0, 5, "mpa", file_filter_text(5), FileDialogKind::Open},
      {1, 9, nullptr, file_filter_text(9), FileDialogKind::Open},  // DLLs are only ever opened
      {0, 42, nullptr, file_filter_text(0), FileDialogKind::Open},
  };
  for (const auto& c : cases) {
    // Every dialog is cancelled, so file_dialog returns 0 and leaves the path untouched. Only the
    // recorded request is checked.
    fp.dialogs.push_cancel();
    std::string path = "untouched";
    EXPECT_EQ(file_dialog(&path, c.save, c.index, nullptr, c.ext, "/start", "Title"), 0);
    EXPECT_EQ(path, "untouched");
    ASSERT_FALSE(fp.dialogs.requests.empty());
    const FileDialogRequest& r = fp.dialogs.requests.back();
    EXPECT_EQ(r.filter, c.filter) << c.index;
    EXPECT_EQ(r.kind, c.kind) << c.index;
    EXPECT_EQ(r.folder, "/start");
    EXPECT_EQ(r.title, "Title");
  }
  // With no output string the call returns 0.
  EXPECT_EQ(file_dialog(nullptr, 0, 0, nullptr, nullptr, "", ""), 0);
}

TEST(FileDialog, ChosenPathsComeOut) {
  FakePlatform fp;
  fp.dialogs.push_path("/x/a.mpg");
  std::string path;
  EXPECT_EQ(open_mpeg_file_dialog(&path), 1);
  EXPECT_EQ(path, "/x/a.mpg");
  EXPECT_EQ(fp.dialogs.requests.back().filter, kOpenMpegFilter);
  // The MPEG open dialog asks that the chosen file already exist.
  EXPECT_TRUE(fp.dialogs.requests.back().must_exist);

  fp.dialogs.push_paths({"/1.mpg", "/2.mpg", "/3.mpg"});
  std::vector<std::string> many;
  // The second argument caps how many chosen paths come out: 2 keeps the first two of three, and 0
  // yields none.
  EXPECT_EQ(file_dialog_multi(&many, 2, 0, nullptr, nullptr, "", "Add"), 2);
  EXPECT_EQ(many, (std::vector<std::string>{"/1.mpg", "/2.mpg"}));
  EXPECT_EQ(fp.dialogs.requests.back().kind, FileDialogKind::OpenMulti);
  EXPECT_EQ(file_dialog_multi(&many, 0, 0, nullptr, nullptr, "", "Add"), 0);
}

TEST(FileFilter, ParsesAndMatchesAsTheDialogsDo) {
  // Filter 0 splits on "|" into five description-and-pattern entries, and the ";"-separated
  // patterns become a list.
  const auto filters = parse_file_filter(file_filter_text(0));
  ASSERT_EQ(filters.size(), 5u);
  EXPECT_EQ(filters[1].description, "Image Files (*.bmp;*.jpg)");
  EXPECT_EQ(filters[1].patterns, (std::vector<std::string>{"*.bmp", "*.jpg"}));
  EXPECT_EQ(filters[4].patterns, (std::vector<std::string>{"*.*"}));
  // The entry with a stray ";" at its end and a "*vob" without dot.
  const auto input = parse_file_filter(file_filter_text(3));
  ASSERT_EQ(input.size(), 2u);
  EXPECT_EQ(input[0].patterns.size(), 12u);
  // Filter 3's first entry keeps 12 patterns despite its trailing ";", and still matches an
  // upper-case VOB name.
  EXPECT_TRUE(file_filter_matches(input[0], "DVD.VOB"));

  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "README", true},     {"*.*", "movie.mpg", true},  {"*.mpg", "MOVIE.MPG", true},
      {"*.mpg", "movie.mpg2", false}, {"*.m?v", "a.m2v", true},  {"*.ts", "a.tp", false},
      {"*", "", true},             {"a*b*c", "aXbYc", true},    {"a*b*c", "aXbY", false},
  };
  // Matching ignores case. "*" takes any run of characters including none, and "?" takes exactly
  // one character. "*.*" also matches a name with no dot, as "README" shows.
  for (const auto& c : cases) EXPECT_EQ(file_pattern_matches(c.pattern, c.name), c.match) << c.pattern << " " << c.name;

  // Each pattern becomes a glob with a bracket pair for both cases of every letter, and "*.*"
  // becomes "*", so names without a dot still show.
  EXPECT_EQ(name_filter_string(filters[1]), "Image Files (*.bmp;*.jpg) (*.[bB][mM][pP] *.[jJ][pP][gG])");
  EXPECT_EQ(name_filter_string(filters[4]), "All (*.*) (*)");
}

TEST(Disks, MountTableAndFreeSpace) {
  const std::string table =
      "/dev/sda1 / ext4 rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "/dev/sdb1 /media/My\\040Disk vfat rw 0 0\n"
      "server:/x /net nfs rw 0 0\n"
      "/dev/loop0 /snap/core squashfs ro 0 0\n"
      "/dev/sda1 / ext4 rw 0 0\n"
      "garbage\n";
  // Only "/" and the vfat disk survive, with the mount table's octal escape \040 read as a space.
  // Entries for proc, tmpfs, nfs and squashfs, the repeated "/" and the malformed line are all
  // dropped.
  EXPECT_EQ(parse_mount_table(table), (std::vector<std::string>{"/", "/media/My Disk"}));

  // The system's own reading of a table naming only the root.
  const std::string file = make_file("mounts", "/dev/root / ext4 rw 0 0\n");
  // SystemDisk reads the given file as its mount table, so volumes() yields just the root.
  SystemDisk disk(file);
  const auto volumes = disk.volumes();
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(volumes[0].mount, "/");
  // A path whose folders do not exist yet still reports the free space of the disk it would land
  // on.
  EXPECT_GT(disk.free_bytes(tsupport::test_dir() + "/not/yet/made.mpg"), 0.0);

  FakePlatform fp;
  fp.disk.free = {{"/media", 1000.0}};
  fp.disk.volume_list = {{"/", 5.0}, {"/media", 7.0}, {"/home", 9.0}};
  EXPECT_EQ(get_disk_free("/media/x.mpg"), 1000.0);
  std::vector<Volume> listed;
  // The second argument caps the list: 2 of the three fake volumes are returned.
  EXPECT_EQ(list_fixed_drives(&listed, 2), 2);
  // refresh_disk_free returns how many entries changed. Once both have their current values, a
  // second refresh changes none.
  EXPECT_EQ(refresh_disk_free(&listed), 2);  // "/" -> 1e12, "/media" -> 1000
  EXPECT_EQ(listed[1].free_bytes, 1000.0);
  EXPECT_EQ(refresh_disk_free(&listed), 0);

  fp.prompter.answers = {PromptAnswer::Ignore};
  // warn_disk_space returns the button the user picked from an Abort/Retry/Ignore prompt.
  EXPECT_EQ(warn_disk_space("/media"), PromptAnswer::Ignore);
  EXPECT_EQ(fp.prompter.last_text(), "The \"/media\" disk may not have enough space.\nPlease check again.");
  EXPECT_EQ(fp.prompter.shown.back().buttons, PromptButtons::AbortRetryIgnore);
  warn_disk_space("");
  // With an empty name the quoted disk name is dropped from the sentence.
  EXPECT_EQ(fp.prompter.last_text(), "The disk may not have enough space.\nPlease check again.");
}

TEST(Help, PagesAreLocalFiles) {
  // The part after "help.chm::/" or a bare relative page is placed under the root's "help" folder.
  // Backslashes become "/" and a trailing "/" on the root is not doubled.
  EXPECT_EQ(help_page_file("/share/mt", "help.chm::/htm/chap00-1.htm"), "/share/mt/help/htm/chap00-1.htm");
  EXPECT_EQ(help_page_file("/share/mt/", "htm\\chap02-2-12.htm"), "/share/mt/help/htm/chap02-2-12.htm");
  // A page that climbs out of the help folder through ".." yields an empty name, so nothing is
  // opened.
  EXPECT_EQ(help_page_file("/share/mt", "help.chm::/../../etc/passwd"), "");
  EXPECT_EQ(help_page_file("/share/mt", "help.chm::/htm/.."), "");

  FakePlatform fp;
  const std::string page = fp.paths.data + "/help/htm/chap00-1.htm";
  std::filesystem::create_directories(fp.paths.data + "/help/htm");
  std::ofstream(page) << "<html></html>";
  LocalHelp help(&fp.paths, &fp.desktop);
  EXPECT_EQ(help.show("help.chm::/htm/chap00-1.htm"), 1);
  EXPECT_EQ(fp.desktop.urls, std::vector<std::string>{"file://" + page});
  EXPECT_EQ(help.show("help.chm::/htm/none.htm"), 0);
  fp.desktop.result = false;
  EXPECT_EQ(help.show("help.chm::/htm/chap00-1.htm"), 0);

  // The windows ask through the installed Help.
  EXPECT_EQ(show_help("help.chm::/htm/chap00-1.htm"), 1);
  EXPECT_EQ(fp.help.pages, std::vector<std::string>{"help.chm::/htm/chap00-1.htm"});
}

TEST(Help, HelpThatCannotShowSaysWhereThePagesAre) {
  FakePlatform fp;
  const std::string page = fp.paths.data + "/help/htm/chap00-1.htm";
  std::filesystem::create_directories(fp.paths.data + "/help/htm");
  std::ofstream(page) << "<html></html>";
  // When the help cannot show the page, the message names both the help folder and the page to
  // open by hand. A page that does not exist gets a plain "cannot be found" message instead.
  fp.help.result = 0;
  EXPECT_EQ(show_help("help.chm::/htm/chap00-1.htm"), 0);
  EXPECT_EQ(fp.prompter.last_text(), "No web browser could open the help page.\nThe help pages are in\n\t" +
                                         fp.paths.data + "/help/htm/\nOpen <" + page + "> in a web browser.");
  EXPECT_EQ(show_help("help.chm::/htm/gone.htm"), 0);
  EXPECT_EQ(fp.prompter.last_text(),
            "The help page <" + fp.paths.data + "/help/htm/gone.htm> cannot be found.");
}

TEST(Help, TheIndexPageShips) {
  // The program's data folder in the source tree holds the page the main
  // window's help opens.
  const std::string page = tsupport::source_dir() + "/ui/help/htm/chap00-1.htm";
  // The page is looked up in the source tree, not in fp.paths.data.
  EXPECT_TRUE(std::filesystem::is_regular_file(page)) << page;
}

}  // namespace
