// The window thread's 10 ms heartbeat while a tool window reads a slowed
// file (Stream Info, the Multiplexer, the Convertor, the DeMultiplexer,
// the GOP Fixer and MBS Scan): the window opens or takes a choice at once, shows itself busy, and
// fills in what the read found when it comes. Done on the window thread,
// each read would stop the heartbeat for the whole read (400 ms).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QTest>

#include "app/shell/background_queue.h"
#include "support.h"
#include "tests/app/tools/fake_clip_files.h"
#include "tests/ui/heartbeat.h"
#include "ui/tools/convertor_dialog.h"
#include "ui/tools/demux_dialog.h"
#include "ui/tools/gop_fixer_dialog.h"
#include "ui/tools/mbs_scan_dialog.h"
#include "ui/tools/mux_dialog.h"
#include "ui/tools/stream_info_dialog.h"

namespace {

// Windows made meanwhile read in the background.
struct ToolHeartbeatTest : HeartbeatTest {
  ToolHeartbeatTest() { BackgroundQueue::set_background_default(true); }
  ~ToolHeartbeatTest() override { BackgroundQueue::set_background_default(false); }
};

// A clip's file read slowly.
ClipStreams slowed_clip_streams(Clip c) {
  slowed_read();
  return fake_clip_streams(std::move(c));
}

TEST_F(ToolHeartbeatTest, StreamInfoReadingSlowedClipFiles) {
  CStreamInfoDlg model(two_transport_clips());
  model.reader = slowed_clip_streams;
  Heartbeat beat;
  auto* d = new StreamInfoDialog(&model);
  d->show();
  // The window's first showing is not timed: its read is.
  QTest::qWait(30);
  beat.restart();
  EXPECT_EQ(d->cursor().shape(), Qt::BusyCursor);
  auto* box = d->findChild<QGroupBox*>("clip_box");
  const QString first = QStringLiteral("Stream Info:  clip 1/2 (MPEG-2 Transport Stream), PMT-PID: 256");
  ASSERT_TRUE(QTest::qWaitFor([&] { return box->title() == first; }, read_wait_ms()));
  EXPECT_NE(d->cursor().shape(), Qt::BusyCursor);
  // The other clip: read when chosen, busy again (a window's cursor once
  // unset stayed unset).
  auto* clips = d->findChild<QComboBox*>("clips");
  clips->setCurrentIndex(1);
  emit clips->activated(1);
  EXPECT_EQ(d->cursor().shape(), Qt::BusyCursor);
  ASSERT_TRUE(QTest::qWaitFor([&] { return box->title().startsWith(QStringLiteral("Stream Info:  clip 2/2")); },
                              read_wait_ms()));
  QTest::qWait(30);
  const qint64 worst = beat.worst("stream info");
  delete d;
  EXPECT_LT(worst, 200);

  // Closed during a read: nothing of it comes back.
  CStreamInfoDlg closed(two_transport_clips());
  closed.reader = slowed_clip_streams;
  delete new StreamInfoDialog(&closed);
  BackgroundQueue::join_retired();
  QTest::qWait(30);
  EXPECT_EQ(closed.clip_group, "");
  EXPECT_FALSE(closed.reading());
}

TEST_F(ToolHeartbeatTest, MultiplexerProbingASlowedVideo) {
  TSUPPORT_NEED_FIXTURES("pm_m2.m2v");
  auto* d = new MuxDialog([] {});
  d->model().prober = [](const std::string& path, bool video) {
    slowed_read();
    return mux_probe(path, video);
  };
  d->show();
  Heartbeat beat;
  QTest::qWait(30);
  beat.restart();
  auto* video = d->findChild<QLineEdit*>("video_input");
  video->setText(QString::fromStdString(tsupport::fixture("pm_m2.m2v")));
  emit video->editingFinished();
  EXPECT_EQ(d->cursor().shape(), Qt::BusyCursor);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !d->model().video().empty(); }, read_wait_ms()));
  QTest::qWait(30);
  const qint64 worst = beat.worst("multiplexer probe");
  EXPECT_NE(d->cursor().shape(), Qt::BusyCursor);
  EXPECT_EQ(video->text().toStdString(), tsupport::fixture("pm_m2.m2v"));
  delete d;
  EXPECT_LT(worst, 200);
}

// A stream tool window as the test drives it, once made: what starts its
// read, the read's state and the input taken.
struct ToolDriver {
  std::function<void(const std::string&)> load;
  std::function<bool()> reading;
  std::function<std::string()> taken;
};
struct Tool {
  const char* name;
  const char* input;
  std::function<QDialog*(ToolDriver*)> open;
};

template <class Dialog>
Tool tool(const char* name, const char* input, std::function<Dialog*()> make,
          std::function<void(Dialog*, const std::string&)> load, std::function<std::string(Dialog*)> taken) {
  return {name, input, [=](ToolDriver* drive) {
            Dialog* d = make();
            *drive = {[d, load](const std::string& in) { load(d, in); }, [d] { return d->model().reading(); },
                      [d, taken] { return taken(d); }};
            return static_cast<QDialog*>(d);
          }};
}

// Each stream tool taking a slowed input: its window opens, the read starts
// and the window stays live until the input is taken.
TEST_F(ToolHeartbeatTest, StreamToolsTakingASlowedInput) {
  TSUPPORT_NEED_FIXTURES("cv_dvd.vob", "fix_ab.m2v");
  const Tool tools[] = {
      tool<ConvertorDialog>("convertor", "cv_dvd.vob", [] { return new ConvertorDialog([] {}); },
                            [](auto* d, const std::string& in) { d->load_input(in); },
                            [](auto* d) { return d->model().input_name(); }),
      tool<DemuxDialog>("demultiplexer", "cv_dvd.vob", [] { return new DemuxDialog([] {}); },
                        [](auto* d, const std::string& in) { d->load_input(in); },
                        [](auto* d) { return d->model().input_name(); }),
      tool<GopFixerDialog>("GOP fixer", "fix_ab.m2v", [] { return new GopFixerDialog([] {}); },
                           [](auto* d, const std::string& in) { d->open_input(in); },
                           [](auto* d) { return d->model().input(); }),
      tool<MbsScanDialog>("MBS scan", "cv_dvd.vob",
                          [] { return new MbsScanDialog("", [](const std::string&) {}, [] {}); },
                          [](auto* d, const std::string& in) { d->set_input(in); },
                          [](auto* d) { return d->model().input(); }),
  };
  set_input_read_hook([] { slowed_read(); });
  for (const Tool& t : tools) {
    SCOPED_TRACE(t.name);
    const std::string input = tsupport::fixture(t.input);
    ToolDriver drive;
    QDialog* d = t.open(&drive);
    d->show();
    Heartbeat beat;
    QTest::qWait(30);
    beat.restart();
    drive.load(input);
    EXPECT_TRUE(drive.reading());
    EXPECT_EQ(d->cursor().shape(), Qt::BusyCursor);
    EXPECT_TRUE(QTest::qWaitFor([&] { return drive.taken() == input; }, read_wait_ms()));
    QTest::qWait(30);
    const qint64 worst = beat.worst(t.name);
    EXPECT_FALSE(drive.reading());
    delete d;
    EXPECT_LT(worst, 200);
  }
  set_input_read_hook(nullptr);
}

}  // namespace
