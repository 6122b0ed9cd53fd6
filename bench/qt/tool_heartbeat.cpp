// A stream tool window's job as its user runs it (offscreen): the
// convertor window converts IN to OUT while a 10 ms heartbeat on the
// window's thread notes how late each beat came; then a second conversion
// is stopped through the progress window's Stop at STOP_PERCENT, timing
// until the window's inputs can be used again.
//   bench_tool_heartbeat IN OUT [FORMAT] [STOP_PERCENT]
// Prints one line:
//   convert=S late_ms=L beats=N stop_ms=T late_during_stop_ms=M
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ui/tools/convertor_dialog.h"
#include "ui/tools/progress_window.h"

namespace {

// Beats of 10 ms on the window's thread; `late` is the worst delay of a
// beat past its due time, a beat that overran not counting against the next.
struct Heartbeat {
  QElapsedTimer clock;
  QTimer timer;
  qint64 next_ns = 0;
  double late = 0;
  long beats = 0;
  Heartbeat() {
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      const qint64 now = clock.nsecsElapsed();
      next_ns += 10000000;
      late = std::max(late, double(now - next_ns) / 1e6);
      if (now > next_ns) next_ns = now;
      ++beats;
    });
  }
  void start() {
    late = 0;
    beats = 0;
    clock.start();
    next_ns = 0;
    timer.start();
  }
};

template <class T>
T* child(QWidget* w, const char* name) {
  T* c = w->findChild<T*>(QString::fromLatin1(name));
  if (!c) {
    std::fprintf(stderr, "no widget '%s'\n", name);
    std::exit(2);
  }
  return c;
}

// Runs the event loop until done() holds (checked every millisecond);
// gives up after ten minutes.
template <class Done>
void run_until(Done done, const char* what) {
  QEventLoop loop;
  QTimer check;
  QElapsedTimer since;
  since.start();
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (done()) loop.quit();
    if (since.elapsed() > 600000) {
      std::fprintf(stderr, "gave up waiting for %s\n", what);
      std::exit(1);
    }
  });
  check.start(1);
  loop.exec();
}

QPushButton* progress_stop() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    for (QPushButton* b : w->findChildren<QPushButton*>())
      if (b->text() == QStringLiteral("Stop")) return b;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_tool_heartbeat IN OUT [FORMAT] [STOP_PERCENT]\n");
    return 2;
  }
  const std::string in = argv[1], out = argv[2];
  const int format = argc > 3 ? std::atoi(argv[3]) : 4;
  const int stop_percent = argc > 4 ? std::atoi(argv[4]) : 20;
  install_tool_progress_views(qt_progress_views(nullptr));
  auto* d = new ConvertorDialog([] {});
  d->show();
  if (!d->load_input(in)) {
    std::fprintf(stderr, "cannot load %s\n", in.c_str());
    return 1;
  }
  child<QPushButton>(d, "all")->click();
  child<QRadioButton>(d, QString("format_%1").arg(format).toLatin1().constData())->click();
  QPushButton* convert = child<QPushButton>(d, "convert");

  // The last output goes before the beats start: unlinking a large file
  // is the bench's own work, not the window's.
  auto start = [&] {
    if (!d->set_output(out) || !convert->isEnabled()) {
      std::fprintf(stderr, "cannot convert to %s\n", out.c_str());
      std::exit(1);
    }
    convert->click();
  };
  // Usable: the job joined and the inputs unlocked (a done conversion
  // clears the output name, so Convert waits for a new one).
  QPushButton* output_browse = child<QPushButton>(d, "output_browse");
  auto usable = [&] { return !d->model().busy() && output_browse->isEnabled(); };

  Heartbeat hb;
  std::filesystem::remove(out);
  hb.start();
  QElapsedTimer wall;
  wall.start();
  start();
  run_until(usable, "the conversion");
  const double seconds = wall.nsecsElapsed() / 1e9;
  const double late = hb.late;
  const long beats = hb.beats;

  // The second run, stopped part-way: the headless prompter answers the
  // Stop question with its first button.
  std::filesystem::remove(out);
  hb.start();
  start();
  run_until([&] { return d->model().job().shown_percent() >= stop_percent || usable(); }, "the percentage");
  QPushButton* stop = progress_stop();
  if (!stop || usable()) {
    std::fprintf(stderr, "no running job to stop\n");
    return 1;
  }
  wall.restart();
  stop->click();
  run_until(usable, "the stop");
  const double stop_ms = wall.nsecsElapsed() / 1e6;
  std::printf("convert=%.3f late_ms=%.1f beats=%ld stop_ms=%.0f late_during_stop_ms=%.1f\n", seconds, late, beats,
              stop_ms, hb.late);
  std::filesystem::remove(out);
  d->close();
  return 0;
}
