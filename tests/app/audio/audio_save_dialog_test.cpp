#include "app/audio/audio_save_dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "platform/fakes.h"
#include "support.h"
#include "tests/app/tools/background_reads.h"
#include "tests/support/job_gate.h"

namespace {

struct SaveDlgTest : ::testing::Test {
  FakePlatform fake;
  AudioSaveSettings s;
  std::map<std::string, ClipAudioFormat> formats;
  std::vector<std::string> requests;
  // Each test its own folder: ctest runs the cases side by side.
  std::string dir = tsupport::test_dir() + "/";

  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }

  void make(std::vector<std::string> files, double total) {
    s = AudioSaveSettings();
    s.clips = std::make_unique<EClip>();
    for (const std::string& f : files) {
      Clip c;
      c.set_file_name(f.c_str());
      s.clips->clips.push_back(c);
    }
    s.total = total;
  }
  // before_read: run first by each read (on its thread, when reads are
  // in the background).
  std::unique_ptr<CAudioSaveDlg> open(std::function<void()> before_read = {}) {
    auto d = std::make_unique<CAudioSaveDlg>(&s, [this, before_read](const Clip& c, ClipAudioFormat* out) {
      if (before_read) before_read();
      auto it = formats.find(c.get_file_name() ? c.get_file_name() : "");
      if (it == formats.end()) return false;
      *out = it->second;
      return true;
    });
    d->on_save = [this](const std::string& folder) { requests.push_back(s.file_name + "|" + folder); };
    d->OnInitDialog();
    return d;
  }
};

TEST_F(SaveDlgTest, ParametersFromTheClipMadeValid) {
  formats["/m/a.mp2"] = {22050, 2, 3, 8000};
  formats["/m/b.mp2"] = {48000, 1, 1, 448000};
  make({"/m/a.mp2", "/m/a.mp2", "/m/b.mp2"}, 22.0);
  auto d = open();
  // Two clips of one file: one entry.
  EXPECT_EQ(d->clip_names(), (std::vector<std::string>{"/m/a.mp2", "/m/b.mp2"}));
  EXPECT_EQ(s.sample_rate, 44100);
  EXPECT_EQ(s.layer, 2);
  EXPECT_EQ(s.bit_rate, 128000);
  EXPECT_EQ(s.channels, 2);
  EXPECT_EQ(d->sample_rate_texts()[0], " 44.1 kHz ");
  EXPECT_EQ(d->bit_rate_texts()[7], " 128 kbs ");
  // The clip is 22.05 kHz: the record differs from it.
  EXPECT_TRUE(d->reset_enabled());
  d->SelectClip(1);
  EXPECT_EQ(s.sample_rate, 48000);
  EXPECT_EQ(s.channels, 1);
  EXPECT_EQ(s.layer, 1);
  EXPECT_EQ(s.bit_rate, 448000);
  EXPECT_FALSE(d->reset_enabled());
  d->SetLayer(2);  // 448 kb/s is not a layer II rate: the first entry
  EXPECT_EQ(s.bit_rate, 32000);
  EXPECT_TRUE(d->reset_enabled());
  d->SelectBitRate(7);
  d->SetLayer(1);  // 128 kb/s is on both rows
  EXPECT_EQ(s.bit_rate, 128000);
  d->SelectBitRate(13);
  EXPECT_FALSE(d->reset_enabled());  // back to the clip's own
  d->SetChannels(2);
  EXPECT_TRUE(d->reset_enabled());
  // A record already set keeps its values when they are valid.
  s.sample_rate = 32000;
  s.bit_rate = 1000;
  s.layer = 3;
  auto d2 = open();
  EXPECT_EQ(s.sample_rate, 32000);
  EXPECT_EQ(s.layer, 2);
  EXPECT_EQ(s.bit_rate, 128000);
}

TEST_F(SaveDlgTest, RangeEditsAndEstimate) {
  make({"/m/a.mp2"}, 22.0);
  auto d = open();
  EXPECT_EQ(s.length, 22.0);
  d->LengthChanged("20");
  d->StartChanged("5");
  EXPECT_EQ(s.length, 17.0);
  EXPECT_EQ(d->length_text(), " 17.0 ");
  d->StartChanged("30");
  EXPECT_EQ(s.start, 0.0);
  EXPECT_EQ(s.length, 22.0);
  EXPECT_EQ(d->start_text(), " 0.0 ");  // the corrected start is shown
  d->StartChanged("abc");                // reads as 0: unchanged
  EXPECT_EQ(s.start, 0.0);
  d->LengthChanged("60");
  s.layer = 2;
  s.bit_rate = 128000;
  EXPECT_EQ(d->estimate_text(), "0.960");
  d->SetFormat(0);
  EXPECT_EQ(d->estimate_text(), "0.000");
  EXPECT_FALSE(d->encoder_enabled());
  d->SetFormat(1);
  d->StartChanged("3");
  d->LengthChanged("4");
  d->All();
  EXPECT_EQ(s.start, 0.0);
  EXPECT_EQ(s.length, 22.0);
}

TEST_F(SaveDlgTest, ChecksOfASaveRequest) {
  const std::string src = dir + "a.mp2";
  { std::ofstream(src) << "source"; }
  make({src}, 60.0);
  auto d = open();
  // No name.
  EXPECT_FALSE(d->OnSave("  "));
  EXPECT_EQ(fake.prompter.last_text(), "No file name specified");
  // A source of the track: refused, the file untouched.
  EXPECT_FALSE(d->OnSave(src));
  EXPECT_EQ(fake.prompter.last_text(), "File sharing error:\n\t<" + src + "> is in use.\nPlease select a new file name.\n");
  EXPECT_EQ(std::filesystem::file_size(src), 6u);
  // An existing file that cannot be written.
  const std::string old = dir + "old.mp2";
  { std::ofstream(old) << "kept"; }
  fake.file_use.refuse_write.insert(old);
  EXPECT_FALSE(d->OnSave(old));
  EXPECT_EQ(fake.prompter.last_text(), "<" + old + ">: cannot open for writing");
  fake.file_use.refuse_write.clear();
  // Not enough room on the output's file system; an existing file is
  // not emptied by the check.
  fake.disk.free[dir] = 100.0;
  EXPECT_FALSE(d->OnSave(old));
  EXPECT_EQ(fake.prompter.last_text(), "Not enough space left on the disk.\nPlease check again.");
  EXPECT_EQ(std::filesystem::file_size(old), 4u);
  EXPECT_TRUE(requests.empty());
  // A project file needs no room check.
  d->SetFormat(0);
  d->folder = dir;
  EXPECT_TRUE(d->OnSave(old));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], old + "|" + dir);
  EXPECT_FALSE(d->save_enabled());
  // The name is emptied: a second Save has none.
  EXPECT_EQ(s.file_name, "");
  EXPECT_FALSE(d->OnSave(s.file_name));
  EXPECT_EQ(fake.prompter.last_text(), "No file name specified");
}

// A clip's format is read off the window thread, once per file: the
// dialog opens at once with Save disabled, and what was pressed meanwhile
// takes the format when it lands.
struct SaveDlgReadTest : SaveDlgTest, BackgroundReads {
  std::shared_ptr<tsupport::Gate> gate = std::make_shared<tsupport::Gate>();
  std::shared_ptr<std::atomic<int>> read_count = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<CAudioSaveDlg> open_gated() {
    return open([g = gate, n = read_count] {
      ++*n;
      g->wait();
    });
  }
};

TEST_F(SaveDlgReadTest, FormatsLandLaterAndSaveWaitsForThem) {
  formats["/m/a.mp2"] = {32000, 1, 1, 448000};
  formats["/m/b.mp2"] = {48000, 2, 2, 192000};
  make({"/m/a.mp2", "/m/b.mp2"}, 22.0);
  auto d = open_gated();
  std::vector<bool> busy;
  d->on_busy = [&busy](bool b) { busy.push_back(b); };
  EXPECT_TRUE(d->reading());
  EXPECT_FALSE(d->save_enabled());
  // Valid values meanwhile; Save does nothing until the format is known.
  EXPECT_EQ(s.sample_rate, 44100);
  EXPECT_FALSE(d->OnSave(dir + "out.mp2"));
  EXPECT_TRUE(requests.empty());
  EXPECT_TRUE(fake.prompter.shown.empty());
  // The second file picked while the first is read: its read waits its turn.
  d->SelectClip(1);
  gate->open();
  settle_reads(fake.post, [&] { return d->reading(); });
  EXPECT_EQ(busy, (std::vector<bool>{false}));
  EXPECT_TRUE(d->save_enabled());
  EXPECT_EQ(s.sample_rate, 48000);
  EXPECT_EQ(s.bit_rate, 192000);
  EXPECT_FALSE(d->reset_enabled());
  // Each file is read once: picking again and Reset take what was read.
  d->SelectClip(0);
  EXPECT_FALSE(d->reading());
  EXPECT_EQ(s.sample_rate, 32000);
  EXPECT_EQ(s.layer, 1);
  d->SetChannels(2);
  EXPECT_TRUE(d->reset_enabled());
  d->LoadClipParameters();
  EXPECT_EQ(s.channels, 1);
  EXPECT_EQ(read_count->load(), 2);
}

TEST_F(SaveDlgReadTest, ResetPressedDuringTheReadTakesTheFormatWhenItLands) {
  formats["/m/a.mp2"] = {48000, 1, 2, 64000};
  make({"/m/a.mp2"}, 22.0);
  s.sample_rate = 32000;  // a record already set: no load at opening
  s.channels = 2;
  s.layer = 2;
  s.bit_rate = 128000;
  auto d = open_gated();
  EXPECT_TRUE(d->reading());
  d->LoadClipParameters();
  EXPECT_EQ(s.sample_rate, 32000);
  gate->open();
  settle_reads(fake.post, [&] { return d->reading(); });
  EXPECT_EQ(s.sample_rate, 48000);
  EXPECT_EQ(s.channels, 1);
  EXPECT_EQ(s.bit_rate, 64000);
  EXPECT_FALSE(d->reset_enabled());
}

TEST_F(SaveDlgReadTest, ClosingDuringTheReadLeavesNothingBehind) {
  make({"/m/a.mp2"}, 22.0);
  auto d = open_gated();
  ASSERT_TRUE(d->reading());
  d.reset();  // the window goes; its read ends on its own thread
  gate->open();
  BackgroundQueue::join_retired();
  for (int i = 0; i < 3; ++i) fake.post.drain();
  EXPECT_TRUE(fake.prompter.shown.empty());
}

}  // namespace
