// The Video Effect Setup driven through its controls.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

#include "platform/fakes.h"
#include "ui/tools/video_effect_dialog.h"

namespace {

// A 25 fps MPEG-2 video clip of count frames. At this rate 2 seconds is 50 frames.
Clip clip(const char* file, int count) {
  Clip c;
  c.set_file_name(file);
  c.clip_type = StreamKind::mpeg2_video;
  c.video_stream_count = 1;
  c.frame_rate = 25;
  c.count = count;
  return c;
}

TEST(VideoEffectDialog, ControlsFollowTheClipAndOkStoresTheEffects) {
  FakePlatform fp;
  std::vector<Clip> clips = {clip("/m/a.mpg", 100), clip("/m/b.mpg", 80)};
  // Each run starts over. Cancel must leave the clips untouched, while OK must store the Blend
  // effect added to the second clip.
  for (bool ok : {false, true}) {
    VideoEffectDialog d(&clips, 1, nullptr);
    EXPECT_EQ(d.windowTitle(), "  Video Effect Setup");
    auto* effects = d.findChild<QListWidget*>("c1336");
    auto* length = d.findChild<QLineEdit*>("c1335");
    auto* add = d.findChild<QPushButton*>("Add");
    EXPECT_EQ(d.findChild<QComboBox*>("c1334")->currentText(), "/m/b.mpg");
    EXPECT_EQ(effects->count(), 6);
    EXPECT_FALSE(d.findChild<QLineEdit*>("c1341")->isEnabled());
    EXPECT_FALSE(add->isEnabled());

    // Choosing Blend fills the length with its default of 2 seconds, which at 25 fps is 50 frames.
    effects->setCurrentRow(4);  // Blend
    EXPECT_EQ(length->text(), "50");  // two seconds
    EXPECT_TRUE(add->isEnabled());
    length->selectAll();
    // Typing 90 on the 80-frame clip clamps the length to 80.
    QTest::keyClicks(length, "90");  // past the end: the whole clip
    EXPECT_EQ(length->text(), "80");
    add->click();
    EXPECT_EQ(d.findChild<QLabel*>("c1340")->text(), "\"Blend\":   offset = 0,   length = 80");
    EXPECT_FALSE(add->isEnabled());
    EXPECT_TRUE(d.findChild<QPushButton*>("Remove")->isEnabled());

    // The first clip offers no transition.
    d.findChild<QComboBox*>("c1334")->setCurrentIndex(0);
    EXPECT_EQ(d.findChild<QGroupBox*>()->title(), "Effect Range (total: 100)");
    effects->setCurrentRow(1);
    EXPECT_FALSE(add->isEnabled());
    d.findChild<QTabBar*>("c1342")->setCurrentIndex(2);
    EXPECT_EQ(effects->item(2)->text(), "Ending Fade");

    auto* box = d.findChild<QDialogButtonBox*>();
    box->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    // Cancel or OK both leave clip 0 current. Only OK writes 4 and 80, which follow the Blend row
    // and the clamped length added above.
    EXPECT_EQ(d.current_clip(), 0);
    EXPECT_EQ(clips[1].transition_id, ok ? 4 : 0);
    EXPECT_EQ(clips[1].transition_length, ok ? 80 : 0);
  }
}

}  // namespace
