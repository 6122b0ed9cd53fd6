// The audio window in the real Qt event loop (offscreen platform): a 10 ms
// heartbeat timer beside it, and its worst lateness while the window plays,
// seeks, saves and loads a play list and takes equalizer changes. Sound goes
// where TAMSEL_SOUND_FILE says. Prints one line per phase.
// Usage: bench_audio_window_loop TRACK [MORE_TRACKS...]
#include <QAbstractSlider>
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/background_queue.h"
#include "platform_qt/qt_services.h"
#include "ui/audio/audio_editor_dlg.h"

namespace {

using Steady = std::chrono::steady_clock;

// The file dialogs answer with the next path given.
class ScriptedDialogs : public FileDialogs {
 public:
  std::string next;
  FileDialogResult run(const FileDialogRequest&) override {
    FileDialogResult r;
    r.accepted = !next.empty();
    if (r.accepted) r.paths.push_back(next);
    return r;
  }
};

struct Phase {
  const char* name = "";
  int ms = 3000;                    // how long the heartbeat is watched
  std::function<void()> at_start;   // run as the phase starts
  int every_ms = 0;                 // repeated action, 0: none
  std::function<void()> repeat;
  double worst = 0;
  int beats = 0;
};

Phase phase(const char* name, std::function<void()> at_start, int every_ms = 0, std::function<void()> repeat = {}) {
  Phase p;
  p.name = name;
  p.at_start = std::move(at_start);
  p.every_ms = every_ms;
  p.repeat = std::move(repeat);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_audio_window_loop TRACK [MORE_TRACKS...]\n");
    return 2;
  }
  QApplication qt(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  QtPlatform services;
  ScriptedDialogs dialogs;
  PlatformServices mine;
  mine.dialogs = &dialogs;
  install_platform(mine);
  // Files are read off the window thread, as in the program.
  BackgroundQueue::set_background_default(true);
  const std::string track = argv[1];
  std::vector<std::string> more(argv + 2, argv + argc);
  const std::string list = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/bench_loop_" +
                           std::to_string(QCoreApplication::applicationPid()) + ".als";

  // Fed from its own thread, as the program's player is.
  AudioPlayer::Deps deps;
  deps.feed_thread = true;
  QPointer<CAudioEditorDlg> w = new CAudioEditorDlg(std::move(deps));  // deletes itself on close
  w->resize(460, 420);
  w->show();
  auto* position = w->findChild<QSlider*>(QStringLiteral("c1235"));
  int step = 0;

  std::vector<Phase> phases;
  phases.push_back(phase("open and play", [&] { w->OpenTrack(track); }));
  phases.push_back(phase("seek every 200 ms", nullptr, 200, [&] {
                      step = (step + 337) % AudioPlayer::kSlider;
                      position->setSliderPosition(step);
                      position->triggerAction(QAbstractSlider::SliderMove);
                    }));
  int stage = 0;
  phases.push_back(phase(
      "add tracks, save and load a play list",
      [&] {
        stage = 0;
        if (!more.empty()) w->player().AddTracks(more);
      },
      10, [&] {
        // Each step once what the one before read in the background has
        // landed, as the user waits for the list.
        if (w->player().busy() || stage > 1) return;
        if (stage++ == 0) {
          dialogs.next = list;
          w->button(1205)->click();  // Save Play List
          w->button(1203)->click();  // Load Play List
          dialogs.next.clear();
        } else {
          w->player().PlayEntry(0);
          w->refresh();
        }
      }));
  phases.push_back(phase("equalizer changes every 100 ms", [&] { w->button(1198)->click(); }, 100, [&] {
                      ++step;
                      const QWidgetList tops = QApplication::topLevelWidgets();
                      for (QWidget* top : tops) {
                        if (top->objectName() != QStringLiteral("d108")) continue;
                        if (auto* band = top->findChild<QSlider*>(QStringLiteral("c%1").arg(1121 + step % 16)))
                          band->setValue(step % 25);
                        if (auto* apply = top->findChild<QPushButton*>(QStringLiteral("c1108"))) apply->click();
                      }
                    }));
  phases.push_back(phase("playing, equalizer on", nullptr));

  size_t current = 0;
  Steady::time_point phase_start = Steady::now(), last = phase_start, last_action = phase_start;
  QTimer beat;
  beat.setTimerType(Qt::PreciseTimer);
  beat.setInterval(10);
  int status = 0;
  auto start_phase = [&] {
    Phase& p = phases[current];
    phase_start = last_action = Steady::now();
    if (p.at_start) p.at_start();
  };
  QObject::connect(&beat, &QTimer::timeout, [&] {
    const Steady::time_point now = Steady::now();
    Phase& p = phases[current];
    const double late = std::chrono::duration<double, std::milli>(now - last).count() - 10.0;
    if (late > p.worst) p.worst = late;
    ++p.beats;
    last = now;
    if (p.every_ms && p.repeat && now - last_action >= std::chrono::milliseconds(p.every_ms)) {
      last_action = now;
      p.repeat();
    }
    if (now - phase_start < std::chrono::milliseconds(p.ms)) return;
    std::printf("%s: heartbeat worst late %.1f ms over %d beats, playing %d, entries %d\n", p.name, p.worst, p.beats,
                w->player().playing() ? 1 : 0, int(w->player().entries().size()));
    std::fflush(stdout);
    if (p.worst >= 50) status = 1;
    if (++current == phases.size()) {
      beat.stop();
      w->close();
      qt.quit();
      return;
    }
    start_phase();  // its time counts in the next beat
  });
  // The first beat starts the first phase.
  QTimer::singleShot(0, [&] {
    last = Steady::now();
    beat.start();
    start_phase();
  });
  qt.exec();
  delete w.data();
  BackgroundQueue::join_retired();
  std::remove(list.c_str());
  return status;
}
