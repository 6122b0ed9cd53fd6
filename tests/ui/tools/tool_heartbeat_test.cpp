// The window thread's 10 ms heartbeat while a tool window reads a slowed
// file: the window opens or takes a choice at once, shows itself busy, and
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
  QTest::qWait(30);
  beat.restart();
  auto* d = new StreamInfoDialog(&model);
  d->show();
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

}  // namespace
