#include "ui/shell/shell_app.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <clocale>
#include <csignal>
#include <string>
#include <vector>
#include <cstdio>

#include "app/shell/clip_drag.h"
#include "app/shell/clipboard_model.h"
#include "app/shell/editor_app.h"
#include "app/shell/editor_settings.h"
#include "app/shell/mpeg_editor_adapter.h"
#include "app/shell/sound_output.h"
#include "foundation/output_path.h"
#include "platform_qt/qt_audio_sink.h"
#include "platform_qt/qt_services.h"
#include "ui/shell/save_progress_window.h"
#include "ui/tools/tool_windows.h"
#include "ui/audio/audio_player_tool.h"
#include "ui/shell/clipboard_window.h"
#include "ui/shell/function_keys.h"
#include "ui/tools/clip_list_dialog.h"
#include "ui/shell/main_window.h"

namespace {

int term_pipe[2] = {-1, -1};

void on_term(int) {
  const char c = 1;
  // Nothing else is safe in a signal handler: the event loop takes over.
  [[maybe_unused]] const ssize_t n = ::write(term_pipe[1], &c, 1);
}

// SIGTERM closes the main window through the event loop, its running
// jobs stopped first: nobody is there to answer the close check's
// questions. Caught from the first moment: a signal that comes before the
// window waits in the pipe.
void catch_terminate() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, term_pipe) != 0) return;
  struct sigaction sa = {};
  sa.sa_handler = on_term;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
}

// A modal dialog (a file dialog, a question) runs its own event loop inside
// a window's handler: closing the windows from there would delete them
// under it. The dialogs are ended (end_modal_dialogs_from_now) and the
// windows closed once their loops have returned; a close still refused
// ends the event loop all the same.
void terminate_when_unwound(MainWindow* main, CEditorApp* app) {
  if (QApplication::activeModalWidget() || QThread::currentThread()->loopLevel() > 1) {
    QTimer::singleShot(50, main, [main, app] { terminate_when_unwound(main, app); });
    return;
  }
  app->stop_all_jobs();
  main->forget_unsaved_edits();
  main->close();
  QCoreApplication::quit();
}

void watch_terminate(MainWindow* main, CEditorApp* app) {
  if (term_pipe[0] < 0) return;
  auto* notifier = new QSocketNotifier(term_pipe[0], QSocketNotifier::Read, main);
  QObject::connect(notifier, &QSocketNotifier::activated, main, [main, app] {
    char c;
    [[maybe_unused]] const ssize_t n = ::read(term_pipe[0], &c, 1);
    // The close check's questions and any box at exit are ended too.
    end_modal_dialogs_from_now(main);
    terminate_when_unwound(main, app);
  });
}

}  // namespace

void end_modal_dialogs_from_now(QObject* owner) {
  auto* sweep = new QTimer(owner);
  QObject::connect(sweep, &QTimer::timeout, sweep, [] {
    QWidget* modal = QApplication::activeModalWidget();
    // A message box without an escape button ignores close().
    if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    else if (modal) modal->close();
  });
  sweep->start(50);
}

int run_tamsel(int argc, char** argv) {
  catch_terminate();
  output_path_remove_on_crash();
  QApplication qt(argc, argv);
  // Numbers in the files the program keeps do not follow the user's locale.
  std::setlocale(LC_NUMERIC, "C");
  QtPlatform platform_services;
  set_audio_device_factory([] { return std::make_unique<QtAudioSink>(); });
  SaveProgressWidget::install();
  BackgroundQueue::set_background_default(true);

  CEditorApp app(&MpegEditorAdapter::open);
  app.set_clip_factory(&MpegEditorAdapter::from_clip);
  // Files are read off the window thread; the cursor says one is read.
  app.open_in_background([](bool busy) {
    if (busy)
      QApplication::setOverrideCursor(Qt::BusyCursor);
    else
      QApplication::restoreOverrideCursor();
  });
  register_audio_player(&app);
  std::string error;
  if (!app.init_instance(&error))
    std::fprintf(stderr, "tamsel: no configuration folder (%s): default settings, not saved\n", error.c_str());

  // Outlives the main window, whose clipboard window shows it.
  VideoClipboard board(&MpegEditorAdapter::from_clip);
  MainWindow main(&app);
  register_tool_windows(&app, &main);
  FunctionKeyFilter keys(&main);
  qt.installEventFilter(&keys);
  watch_terminate(&main, &app);
  main.restore_geometry_from_settings();
  install_clipboard(&app, &main, &board);
  install_clip_list(&app, &main);
  main.show();
  // The files open once the event loop runs, so that a message box among
  // them and a SIGTERM meanwhile are handled like any later ones.
  std::vector<std::string> files(argv + 1, argv + argc);
  QMetaObject::invokeMethod(
      &main,
      [&app, &main, files] {
        for (const std::string& f : files) {
          if (!main.isVisible()) break;  // closed meanwhile
          app.open_input_file(f, 0, 0, 0);
        }
      },
      Qt::QueuedConnection);

  const int rc = qt.exec();
  qt.removeEventFilter(&keys);
  main.mdi_area()->closeAllSubWindows();
  app.exit_instance();
  set_audio_device_factory(nullptr);
  BackgroundQueue::join_retired();
  return rc;
}
