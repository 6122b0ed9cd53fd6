// The Video Clip List window over real movies: F6 opens it with the list
// of "VidList.cfg", OK opens the list as "Clip List #N" and writes the
// settings back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "app/shell/clipboard_model.h"
#include "app/shell/command_ids.h"
#include "app/shell/editor_settings.h"
#include "app/shell/kept_file.h"
#include "app/shell/mpeg_editor_adapter.h"
#include "platform/fakes.h"
#include "support.h"
#include "ui/shell/main_window.h"
#include "ui/tools/clip_list_dialog.h"

namespace {

// The kept list has two clips. The first is 50 frames from 0 with one overlay line naming a BMP
// title. The second is 40 frames from 10 with fields 4 and 10, which the checks below read as
// transition id 4 of length 10. VideoLlistInitSelect: 1 selects the second clip.
TEST(ClipListDialog, F6ShowsTheKeptListAndOkOpensItAsAnEditor) {
  TSUPPORT_NEED_FIXTURES("ui.mpg", "fa_ps.mpg");
  FakePlatform fp;
  editor_settings() = EditorSettings();
  CEditorApp app(&MpegEditorAdapter::open);
  // The clip factory lets the app build an editor from a clip list instead of from a single file.
  app.set_clip_factory(&MpegEditorAdapter::from_clip);
  app.init_instance();
  const std::string dir = tsupport::test_dir();
  editor_settings().program_folder = dir;
  const std::string a = tsupport::fixture("ui.mpg"), b = tsupport::fixture("fa_ps.mpg");
  const std::string title = tsupport::fixture("fa_title.bmp");
  // A keyed BMP title over the first clip, a 10-frame Blend into the second.
  ASSERT_TRUE(write_kept_file(dir + "/VidList.cfg", "VideoLlistTimeFormat: 0\nVideoLlistInitSelect: 1\n"
                                                    "[ClipList]: 2\n[Clip]: 0 50 0 0 0 0 0 0 1\n\t" +
                                                        a + " \n\t6 5 20 " + title +
                                                        "\n[Clip]: 10 40 0 0 0 0 4 10 0\n\t" + b + " \n"));
  {
    MainWindow main(&app);
    // This installs the command that run_command(kVideoClipList) uses to open the window.
    install_clip_list(&app, &main);
    main.show();
    ASSERT_TRUE(main.run_command(cmd::kVideoClipList));
    auto* dialog = main.findChild<ClipListDialog*>();
    ASSERT_NE(dialog, nullptr);
    // The list is found by its object name, c1346.
    auto* list = dialog->findChild<QTreeWidget*>("c1346");
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(1)->text(1), QStringLiteral("10"));
    EXPECT_EQ(list->topLevelItem(1)->text(2), QStringLiteral("40"));
    // Enter is OK.
    dialog->activateWindow();
    // Return in the list acts as OK, which opens the list as a new editor.
    QTest::keyClick(list, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(app.editor_count(), 1);
    QMdiSubWindow* sub = main.mdi_area()->subWindowList().back();
    EXPECT_EQ(sub->windowTitle().toStdString().find("Clip List #"), 0u) << sub->windowTitle().toStdString();
    EditorEntry* e = app.entry(0);
    ASSERT_NE(e, nullptr);
    // 50 + 40 frames, less the 10-frame blend in which the two clips overlap, gives 80.
    EXPECT_EQ(e->editor->get_total_frames(), 80);       // the counts less the blend
    // The second clip is selected, so the editor starts at the 50 frames of the first clip.
    EXPECT_EQ(e->editor->get_curr_frame_offset(), 50);  // the counts of the clips before the selected one
    // The checks that follow expect frame_copy(0, 0) to return a movie holding both clips with
    // their overlay and transition.
    std::unique_ptr<EClip> movie = e->editor->frame_copy(0, 0);
    ASSERT_NE(movie, nullptr);
    ASSERT_EQ(movie->clips.size(), 2u);
    EXPECT_EQ(movie->clips[0].file_name, a);
    EXPECT_EQ(movie->clips[0].count, 50);
    ASSERT_EQ(movie->clips[0].overlays.size(), 1u);
    EXPECT_EQ(movie->clips[0].overlays[0].effect_id, 6);
    EXPECT_EQ(movie->clips[0].overlays[0].file_name, title);
    EXPECT_EQ(movie->clips[1].file_name, b);
    EXPECT_EQ(movie->clips[1].start, 10);
    EXPECT_EQ(movie->clips[1].count, 40);
    EXPECT_EQ(movie->clips[1].transition_id, 4);
    EXPECT_EQ(movie->clips[1].transition_length, 10);
    // Sub-windows are closed before the main window so the editor goes through its own close
    // first.
    main.mdi_area()->closeAllSubWindows();
    main.close();
  }
  std::string text;
  ASSERT_TRUE(read_kept_file(dir + "/VidList.cfg", &text));
  // After the window is gone, the rewritten VidList.cfg still carries the selection and the clip
  // count.
  EXPECT_NE(text.find("VideoLlistInitSelect: 1\n"), std::string::npos);
  EXPECT_NE(text.find("[ClipList]: 2\n"), std::string::npos);
  editor_settings() = EditorSettings();
}

// Load takes an editor project appended to the rows, and the clipboard's
// own list file with its clips; dropped files are added.
TEST(ClipListDialog, LoadAppendsAProjectAndTakesTheClipboardsList) {
  TSUPPORT_NEED_FIXTURES("ui.mpg", "fa_ps.mpg");
  FakePlatform fp;
  const std::string dir = tsupport::test_dir();
  const std::string a = tsupport::fixture("ui.mpg"), b = tsupport::fixture("fa_ps.mpg");
  std::unique_ptr<IEditor> editor = MpegEditorAdapter::open(a, 0);
  ASSERT_NE(editor, nullptr);
  // A 30-frame project starting at frame 5 of the first movie is saved as a .qme file for Load to
  // read.
  std::unique_ptr<EClip> project = editor->frame_copy(5, 30);
  ASSERT_NE(project, nullptr);
  const std::string qme = dir + "/p.qme";
  ASSERT_EQ(project->save(qme.c_str()), 0);
  VideoClipboard board(&MpegEditorAdapter::from_clip);
  // The scheduler drops every thumbnail request, so adding clips draws nothing.
  board.set_scheduler([](EClip, std::function<void(DrawnThumbnail)>) {});
  std::unique_ptr<IEditor> other = MpegEditorAdapter::open(b, 0);
  ASSERT_NE(other, nullptr);
  // The clipboard takes two clips of the second movie: 12 frames from 0 and 8 frames from 20.
  // write_project_list then reports both written.
  board.add_clip(*other->frame_copy(0, 12), nullptr);
  board.add_clip(*other->frame_copy(20, 8), nullptr);
  const std::string clipboard_list = dir + "/mpeg-tamsel.vls";
  ASSERT_EQ(board.write_project_list(clipboard_list, ""), 2);

  auto* dialog = new ClipListDialog([](const EClip&) {}, [] {}, &make_video_clip);
  dialog->show();
  auto* list = dialog->findChild<QTreeWidget*>("c1346");
  auto* load = dialog->findChild<QPushButton*>("Load");
  // Each Load click takes the next path queued on the fake file dialog. Loading the same project
  // twice gives two rows, one per load.
  for (const std::string& f : {qme, qme}) {
    fp.dialogs.push_path(f);
    load->click();
  }
  ASSERT_EQ(list->topLevelItemCount(), 2) << fp.prompter.last_text();
  const std::vector<Clip>& clips = dialog->model().clips();
  EXPECT_EQ(clips[1].start, 5);
  EXPECT_EQ(clips[1].count, 30);
  // The clipboard's list is appended after the two project rows, so its clips land at indices 2
  // and 3, and index 3 is the 8-frame clip from 20.
  fp.dialogs.push_path(clipboard_list);
  load->click();
  ASSERT_EQ(list->topLevelItemCount(), 4) << fp.prompter.last_text();
  EXPECT_EQ(clips[3].file_name, b);
  EXPECT_EQ(clips[3].start, 20);
  EXPECT_EQ(clips[3].count, 8);
  // No prompt may have been shown by any of the loads.
  EXPECT_TRUE(fp.prompter.shown.empty()) << fp.prompter.last_text();

  // Files dropped from the shell are added; one that cannot be read is
  // passed over without a word.
  QMimeData dropped;
  // Two files are dropped: one that does not exist and the first movie.
  dropped.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir + "/gone.mpg")),
                   QUrl::fromLocalFile(QString::fromStdString(a))});
  // The drag-enter event is sent first so the dialog can accept the drag before it receives the
  // drop.
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(dialog, &enter);
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(dialog, &drop);
  // Only the readable file is added, taking the count from 4 to 5 with no prompt shown.
  ASSERT_EQ(list->topLevelItemCount(), 5);
  EXPECT_EQ(dialog->model().clips()[4].file_name, a);
  EXPECT_TRUE(fp.prompter.shown.empty()) << fp.prompter.last_text();
  dialog->close();
}

}  // namespace
