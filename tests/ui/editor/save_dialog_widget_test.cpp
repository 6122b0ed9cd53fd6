// The Save dialog's widgets offscreen: focus in File Name, Save the
// default button and enabled by a typed name, the kind radios and range
// edits reaching the model.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include "fake_editor.h"
#include "app/shell/background_queue.h"
#include "app/tools/select_pid.h"
#include "platform/fakes.h"
#include "tests/ui/heartbeat.h"
#include "ui/editor/audio_encoder_setup_widget.h"
#include "ui/editor/save_dialog_widget.h"
#include "ui/editor/video_encoder_setup_widget.h"

namespace {

// Uses a 100-frame, 25 fps record from frame 10 for 20 frames, as a program stream with audio at a
// program rate of 20000. Save starts disabled because File Name is empty, and the first typed
// characters enable it.
TEST(SaveDialogWidget, FocusDefaultButtonAndEdits) {
  FakePlatform fakes;
  FakeEditor editor(100, 64, 48, 25.0);
  EditorRecordData rec;
  rec.start = 10;
  rec.count = 20;
  rec.output_type = StreamKind::program;
  rec.audio.has_audio = 1;
  rec.rates.program = 20000;
  CSaveDlg model(&rec, &editor);
  model.init();
  SaveDialogWidget w(&model);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  EXPECT_EQ(w.windowTitle(), "MPEG-Tamsel: Save");
  auto* name = w.findChild<QLineEdit*>("c1287");
  auto* save = w.findChild<QPushButton*>("c1");
  EXPECT_EQ(QApplication::focusWidget(), name);
  EXPECT_TRUE(save->isDefault());
  EXPECT_FALSE(save->isEnabled());
  QTest::keyClicks(name, "out");
  EXPECT_TRUE(save->isEnabled());

  auto* start = w.findChild<QLineEdit*>("c1299");
  // Positions show seconds;frames, so frame 10 is 0;10. A typed 200 is clamped to the last frame,
  // 99, once Tab ends the edit. The length then shrinks to the single frame left, 0;01.
  EXPECT_EQ(start->text(), "0;10");
  start->setFocus();
  start->selectAll();
  QTest::keyClicks(start, "200");
  QTest::keyClick(start, Qt::Key_Tab);
  EXPECT_EQ(model.start(), 99);
  EXPECT_EQ(w.findChild<QLineEdit*>("c1280")->text(), "0;01");

  // A length typed over the field (focus by click, then select-all as a
  // user would) replaces it; Enter takes it and the estimate follows.
  auto* length = w.findChild<QLineEdit*>("c1280");
  auto* estimate = w.findChild<QLabel*>("c1292");
  start->setText("0");
  // editingFinished is emitted by hand, so the start of 0 is taken without moving focus.
  emit start->editingFinished();
  length->setFocus();
  length->selectAll();
  QTest::keyClicks(length, "1;23");
  QTest::keyClick(length, Qt::Key_Return);
  // 1;23 is 25 + 23 = 48 frames. At this rate the estimate is 0.020 per frame, so 48 frames show
  // 0.960 and a length of 1 shows 0.020.
  EXPECT_EQ(model.length(), 48);
  EXPECT_EQ(length->text(), "1;23");
  EXPECT_EQ(estimate->text(), "0.960");
  length->selectAll();
  QTest::keyClicks(length, "1");
  QTest::keyClick(length, Qt::Key_Return);
  EXPECT_EQ(estimate->text(), "0.020");

  // kind6 switches the output to a transport stream, which makes the Select PID button visible.
  w.findChild<QRadioButton*>("kind6")->click();
  EXPECT_EQ(rec.output_type, StreamKind::transport);
  EXPECT_TRUE(w.findChild<QPushButton*>("c_select_pid")->isVisibleTo(&w));
}

// The copy estimate measured from a slowed file: the dialog shows "..."
// and stays live meanwhile, then shows the estimate without touching what
// is being typed; closed during the read, nothing comes back. Read on the
// window thread, the beat stopped for the whole read (400 ms).
struct SaveDialogHeartbeatTest : HeartbeatTest {
  // Background reads are made the default for this fixture's life and turned off again at its end,
  // so other tests start with them off.
  SaveDialogHeartbeatTest() { BackgroundQueue::set_background_default(true); }
  ~SaveDialogHeartbeatTest() override { BackgroundQueue::set_background_default(false); }
};

// The rates come from a read slowed to 50 ms per MiB, which yields a program rate of 3000 instead
// of 20000. At 0.020 per frame for 20000, that is 0.003 per frame, so 20 frames give 0.060.
TEST_F(SaveDialogHeartbeatTest, CopyEstimateFromASlowedFile) {
  FakeEditor editor(100, 64, 48, 25.0);
  EditorRecordData rec;
  rec.count = 20;
  rec.output_type = StreamKind::program;
  rec.audio.has_audio = 1;
  rec.rates.program = 20000;
  const auto slowed_rates = [] {
    slowed_read();
    MuxRates r;
    r.program = 3000;
    return std::optional<MuxRates>(r);
  };
  {
    CSaveDlg model(&rec, &editor);
    model.read_rates = slowed_rates;
    model.init();
    SaveDialogWidget w(&model);
    w.show();
    Heartbeat beat;
    QTest::qWait(30);
    // The beat restarts after the window's first 30 ms, so showing the window does not count
    // towards the worst gap.
    beat.restart();
    auto* estimate = w.findChild<QLabel*>("c1292");
    EXPECT_EQ(estimate->text(), "...");
    auto* name = w.findChild<QLineEdit*>("c1287");
    // Typing while the read is pending checks that the window still takes keys. The late result
    // must then leave the typed name alone.
    QTest::keyClicks(name, "typed");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.estimate_pending(); }, read_wait_ms()));
    QTest::qWait(30);
    const qint64 worst = beat.worst("save dialog estimate");
    EXPECT_EQ(estimate->text(), "0.060");
    EXPECT_EQ(name->text(), "typed");
    // The bound of 200 ms is half of the 400 ms that the default 8 MiB read takes.
    EXPECT_LT(worst, 200);
  }

  // Set back in case the first dialog stored the slowed rate of 3000. The final check can then
  // tell whether the second dialog's late result was written.
  rec.rates.program = 20000;
  {
    CSaveDlg model(&rec, &editor);
    model.read_rates = slowed_rates;
    model.init();
    SaveDialogWidget w(&model);
    w.show();
  }
  // The second dialog was destroyed mid-read. Joining the retired background work lets that read
  // finish, and the record must still hold 20000 afterwards.
  BackgroundQueue::join_retired();
  QTest::qWait(30);
  EXPECT_EQ(rec.rates.program, 20000);
}

// Select PID runs the convertor's Select PID dialog with its rules: a PID
// typed onto another's is moved off it.
TEST(SaveDialogWidget, SelectPidUsesTheConvertorsDialogRules) {
  FakePlatform fakes;
  FakeEditor editor(100, 64, 48, 25.0);
  EditorRecordData rec;
  rec.count = 20;
  rec.output_type = StreamKind::transport;
  rec.audio.has_audio = 1;
  rec.program_pid = 64;
  rec.video_pid = 32;
  rec.audio_pid = 33;
  CSaveDlg model(&rec, &editor);
  model.init();
  SaveDialogWidget w(&model);
  w.show();
  QString title;
  // click() below runs the modal Select PID dialog in its own event loop. The zero-delay timer
  // therefore fires inside that loop, where it fills in the dialog and accepts it.
  QTimer::singleShot(0, [&] {
    QWidget* d = QApplication::activeModalWidget();
    ASSERT_NE(d, nullptr);
    title = d->windowTitle();
    d->findChild<QLineEdit*>("video_pid")->setText("100");
    d->findChild<QLineEdit*>("audio_pid")->setText("100");  // on the video's
    static_cast<QDialog*>(d)->accept();
  });
  w.findChild<QPushButton*>("c_select_pid")->click();
  EXPECT_EQ(title, " MPEG-2 Transport Stream: Select PID");
  EXPECT_EQ(rec.video_pid, 100);
  EXPECT_EQ(rec.program_pid, 64);
  // The expected audio PID is whatever select_pid_accept returns for the same PIDs and texts, so
  // the test follows that rule rather than a fixed number. Audio must not keep 100, because video
  // already has it.
  const TransportPids want = select_pid_accept({64, 32, 33}, "64", "100", "100");
  EXPECT_EQ(rec.audio_pid, want.audio);
  EXPECT_NE(rec.audio_pid, 100);
}

}  // namespace

namespace {

// Starts from a layer 1, 48 kHz, 448 kbps mono setup. The VCD button then rewrites the sample
// rate, the bit rate and two radio buttons to the values checked below.
TEST(AudioEncoderSetupWidget, VcdButtonSetsTheLists) {
  AudioEncoderData a;
  a.has_audio = 1;
  a.layer = 1;
  a.sample_rate = 48000;
  a.bit_rate = 448000;
  a.channels = 1;
  CAudioEncoderSetupDlg model(&a);
  AudioEncoderSetupWidget w(&model);
  EXPECT_EQ(w.findChild<QComboBox*>("c1017")->currentText(), " 448 kbps ");
  EXPECT_FALSE(w.findChild<QRadioButton*>("c1023")->isEnabled());
  w.findChild<QPushButton*>("c1026")->click();
  EXPECT_EQ(w.findChild<QComboBox*>("c1025")->currentText(), " 44.1 kHz ");
  EXPECT_EQ(w.findChild<QComboBox*>("c1017")->currentText(), " 224 kbps ");
  EXPECT_TRUE(w.findChild<QRadioButton*>("c1027")->isChecked());
  EXPECT_TRUE(w.findChild<QRadioButton*>("c1022")->isChecked());
}

// Uses an MPEG-2, 1920 x 1080, 25 fps setup for an MPEG-1 system stream. Each control is read back
// against the data it was built from.
TEST(VideoEncoderSetupWidget, ControlsFollowTheModel) {
  VideoEncoderData v;
  v.mpeg2_format = 1;
  v.set_size(1920, 1080);
  v.frame_rate = 25;
  v.bit_rate = 15000000;
  v.fixed_mquant = 3;
  CVideoEncoderSetupDlg model(&v, StreamKind::mpeg1_system);
  VideoEncoderSetupWidget w(&model);
  EXPECT_EQ(w.findChild<QSlider*>("c1101")->value(), 19);
  EXPECT_FALSE(w.findChild<QLineEdit*>("c1084")->isEnabled());
  EXPECT_FALSE(w.findChild<QCheckBox*>("c1106")->isEnabled());  // kept, not changeable
  EXPECT_TRUE(w.findChild<QCheckBox*>("c1103")->isEnabled());
  EXPECT_FALSE(w.findChild<QCheckBox*>("c1405")->isVisibleTo(&w));
  auto* aspects = w.findChild<QComboBox*>("c1389");
  ASSERT_EQ(aspects->count(), 4);  // MPEG-2's display aspect ratios
  EXPECT_EQ(aspects->currentIndex(), -1);
  aspects->setCurrentIndex(2);
  // setCurrentIndex does not emit activated, so the signal is emitted by hand. Index 2 is stored
  // as index_option 3.
  emit aspects->activated(2);
  EXPECT_EQ(model.edited.index_option, 3);
  w.findChild<QCheckBox*>("c1108")->click();
  EXPECT_EQ(w.findChild<QLineEdit*>("c1107")->text(), "720");
  EXPECT_EQ(w.findChild<QLineEdit*>("c1091")->text(), "576");
  // Clicking c1104 unchecks c1108 and checks c1098. The aspect list grows to 14 entries while
  // keeping index 2.
  w.findChild<QCheckBox*>("c1104")->click();
  EXPECT_FALSE(w.findChild<QCheckBox*>("c1108")->isChecked());
  EXPECT_TRUE(w.findChild<QRadioButton*>("c1098")->isChecked());
  EXPECT_EQ(aspects->count(), 14);  // MPEG-1's pel aspect ratios
  EXPECT_EQ(aspects->currentIndex(), 2);
  EXPECT_FALSE(w.findChild<QPushButton*>("c1403")->isEnabled());  // MPEG-1 has no field order
  w.findChild<QComboBox*>("c1100")->setCurrentIndex(3);
  // Choosing entry 3 of c1100, with activated emitted by hand, sets the height field to 240.
  emit w.findChild<QComboBox*>("c1100")->activated(3);
  EXPECT_EQ(w.findChild<QLineEdit*>("c1091")->text(), "240");
}

}  // namespace
