/*
 * Tests the video clipboard model and its picture helpers against fake movies and fake editors.
 * The fixture writes three fake movies with different frame counts and sizes. Its scheduler draws
 * each requested thumbnail inline and counts the jobs, so a test can tell a picture copied from an
 * editor from one the board asked to have drawn. The tests cover deletion and undo order, rows
 * that keep their own pictures, drawings that arrive after their row is gone, and the project list
 * with its thumbnail strip on disk. The disk tests include bad input, failed writes and checksum
 * pairing.
 */
#include "app/shell/clipboard_model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "fake_editor.h"
#include "support.h"

namespace {

// Returns the file's raw bytes unchanged as a string, so list text can be searched and compared
// with std::string operations.
std::string slurp(const std::string& path) {
  const std::vector<uint8_t> bytes = tsupport::read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// Clips of three fake movies of unlike sizes; a synchronous painter.
struct ClipboardTest : ::testing::Test {
  // Movie i gets 50 + 10 * i frames at (160 + 32 * i) x (120 + 24 * i), so m2 has 70 frames at 224
  // x 168. The different sizes make the pictures drawn from different movies differ.
  void SetUp() override {
    dir = tsupport::test_dir();
    for (int i = 0; i < 3; ++i) {
      movies.push_back(dir + "/m" + std::to_string(i) + ".mpg");
      ASSERT_TRUE(write_fake_movie(movies.back(), 50 + 10 * i, 160 + 32 * i, 120 + 24 * i));
    }
    // Because done runs before the scheduler returns, a row's picture is in place by the time
    // add_clip returns. jobs counts how often the board had to ask for a drawing at all.
    board.set_scheduler([this](EClip clip, std::function<void(DrawnThumbnail)> done) {
      ++jobs;
      done(draw_clip_thumbnail(clip, fake_clip_factory()));
    });
  }
  // The fake editor's frame count matches the chosen movie file. start and count pick the copied
  // frames, and thumb sets the frame the row's picture is drawn from.
  EClip clip_of(int movie, int start, int count, int thumb, const std::string& name) {
    FakeEditor e(50 + 10 * movie, 160, 120);
    e.file = movies[size_t(movie)];
    EClip c = *e.frame_copy(start, count);
    c.file_name = name;
    set_clip_thumbnail_frame(&c, thumb);
    return c;
  }
  // Row file names in board order, so a whole list can be compared at once.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (int i = 0; i < board.count(); ++i) out.push_back(board.row(i)->clip.file_name);
    return out;
  }
  std::string dir;
  std::vector<std::string> movies;
  VideoClipboard board{fake_clip_factory()};
  int jobs = 0;
};

TEST(Thumbnail, AreaAveragesTheDisplayPictureAtEveryDepthButEight) {
  for (int depth : {24, 16}) {
    FakeEditor e(10, 96, 96);
    e.set_bmp_depth(depth);
    e.search(3, 1);
    const Thumbnail t = thumbnail_of_editor(e);
    // For depths 24 and 16, a 96 x 96 picture gives a 48 x 48 RGB thumbnail, 6912 bytes. Samples
    // at both edges and inside check the averaging, and the 0.6 tolerance admits rounding of the
    // four-pixel mean.
    ASSERT_EQ(t.rgb.size(), size_t(48 * 48 * 3));
    // Each thumbnail pixel averages a 2 x 2 block of the picture.
    for (int y : {0, 23, 47})
      for (int x : {0, 17, 47}) {
        int sum[3] = {0, 0, 0};
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) {
            const FakeRgb p = e.rgb_at(2 * x + dx, 2 * y + dy);
            sum[0] += p.r, sum[1] += p.g, sum[2] += p.b;
          }
        // Pixel x, y channel c sits at (y * 48 + x) * 3 + c; for x = 17, y = 23 that is 3363 + c.
        for (int c = 0; c < 3; ++c)
          EXPECT_NEAR(t.rgb[size_t((y * 48 + x) * 3 + c)], sum[c] / 4.0, 0.6) << depth << " " << x << "," << y;
      }
  }
  FakeEditor dithered(10, 96, 96);
  dithered.set_bmp_depth(8);
  // At depth 8, thumbnail_of_editor gives no picture at all.
  EXPECT_TRUE(thumbnail_of_editor(dithered).empty());
}

TEST(Thumbnail, LengthIsADropFrameTimeCodeAt2997) {
  // 25 * 61 + 3 = 1528 frames at 25 per second are 61 seconds and 3 frames.
  EXPECT_EQ(length_text(packed_length(25 * 61 + 3, 25.0)), "00:01:01:03");
  // 1800 frames at 29.97 drop two frame numbers at the minute.
  EXPECT_EQ(length_text(packed_length(1800, 30000.0 / 1001)), "00:01:00:02");
  // 1234567 is shown divided by one million with six decimals, right-aligned in ten characters.
  EXPECT_EQ(size_text(1234567), "  1.234567");
}

TEST(ThumbnailStrip, RoundTripsAndRefusesWhatIsNotOne) {
  // Each picture gets its own pattern, k * (i + 3) + i kept to its low eight bits, so a decoder
  // that swapped or reused pictures would fail the comparison.
  std::vector<Thumbnail> pics(3, placeholder_thumbnail());
  for (size_t i = 0; i < pics.size(); ++i)
    for (size_t k = 0; k < pics[i].rgb.size(); ++k) pics[i].rgb[k] = uint8_t(k * (i + 3) + i);
  const std::string bytes = encode_thumbnail_strip({&pics[0], &pics[1], &pics[2]});
  const std::vector<Thumbnail> back = decode_thumbnail_strip(bytes);
  ASSERT_EQ(back.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(back[i].rgb, pics[i].rgb);
  // The two altered copies differ from the good strip only in the byte at offset 18 or the byte at
  // offset 22.
  std::string wrong_width = bytes;
  wrong_width[18] = 47;
  std::string short_rows = bytes;
  short_rows[22] = 47;
  // Every damaged form must decode to no pictures at all rather than to a partial set: one byte
  // short, another image signature, empty, either altered copy, or only the first 54 bytes.
  for (const std::string& bad : {bytes.substr(0, bytes.size() - 1), std::string("GIF89a"), std::string(), wrong_width,
                                 short_rows, std::string(bytes.begin(), bytes.begin() + 54)})
    EXPECT_TRUE(decode_thumbnail_strip(bad).empty());
}

TEST_F(ClipboardTest, DeleteSelectsTheNextRowAndUndoBringsTheLastDeletedBackAtTheEnd) {
  // Rows #1 to #6 come from movies 0, 1, 2, 0, 1, 2. Each add selects the new row, so the last
  // one, index 5, ends up selected.
  for (int i = 0; i < 6; ++i) board.add_clip(clip_of(i % 3, 0, 10, 0, "#" + std::to_string(i + 1) + " clip"), nullptr);
  EXPECT_EQ(board.selected(), 5);
  board.select(2);
  board.delete_selected();
  EXPECT_EQ(board.selected(), 2);  // the row that moved into its place
  EXPECT_EQ(board.row(2)->clip.file_name, "#4 clip");
  board.select(4);  // "#6 clip", the last row
  board.delete_selected();
  // The deleted row was the last, so there is no next row and the selection goes to index 0.
  EXPECT_EQ(board.selected(), 0);
  // Undo restores rows in reverse order of deletion, each appended at the end: first #6, then #3.
  // That gives the order checked below and leaves nothing to undo.
  board.undo_delete();
  board.undo_delete();
  EXPECT_EQ(names(), (std::vector<std::string>{"#1 clip", "#2 clip", "#4 clip", "#5 clip", "#6 clip", "#3 clip"}));
  EXPECT_FALSE(board.has_undo());
  // delete_all leaves nothing that undo_delete can bring back.
  board.delete_all();
  board.undo_delete();
  EXPECT_EQ(board.count(), 0);
}

TEST_F(ClipboardTest, EveryRowKeepsItsOwnPictureThroughFailuresAndDeletes) {
  board.add_clip(clip_of(0, 0, 10, 4, "a"), nullptr);
  EClip gone = clip_of(1, 0, 10, 0, "gone");
  // Pointing the first part at a file that does not exist makes drawing fail. The row is kept with
  // the placeholder picture instead of being dropped.
  gone.clips[0].set_file_name((dir + "/nothing.mpg").c_str());
  board.add_clip(gone, nullptr);
  board.add_clip(clip_of(2, 5, 10, 0, "c"), nullptr);
  ASSERT_EQ(board.count(), 3);
  EXPECT_TRUE(board.row(0)->drawn);
  EXPECT_FALSE(board.row(1)->drawn);  // kept, grey
  EXPECT_EQ(board.row(1)->thumbnail.rgb, placeholder_thumbnail().rgb);
  const std::vector<uint8_t> c_picture = board.row(2)->thumbnail.rgb;
  EXPECT_NE(c_picture, board.row(0)->thumbnail.rgb);
  // Deleting the middle row moves c up to index 1 with its picture, so pictures belong to rows,
  // not to positions.
  board.select(1);
  board.delete_selected();
  EXPECT_EQ(board.row(1)->thumbnail.rgb, c_picture);
  // The restored row returns at the end, still with the placeholder.
  board.undo_delete();
  EXPECT_EQ(board.row(2)->clip.file_name, "gone");
  EXPECT_EQ(board.row(2)->thumbnail.rgb, placeholder_thumbnail().rgb);
}

TEST_F(ClipboardTest, ACopyTakesTheEditorsPictureAtOnceUnlessItIsDithered) {
  FakeEditor shown(60, 160, 120);
  shown.file = movies[0];
  shown.search(7, 1);
  // When the shown editor's picture can be taken, it is copied straight into the row and no
  // drawing job is scheduled. The length text shows the clip's 10 frames.
  board.add_clip(clip_of(0, 5, 10, 2, "#1 clip"), &shown);
  EXPECT_EQ(jobs, 0);
  EXPECT_EQ(board.row(0)->thumbnail.rgb, thumbnail_of_editor(shown).rgb);
  EXPECT_EQ(length_text(board.row(0)->length), "00:00:00:10");
  // At depth 8 the editor gives no picture, so the board falls back to the scheduler: one job, and
  // a drawn picture unlike the placeholder.
  shown.set_bmp_depth(8);
  board.add_clip(clip_of(0, 5, 10, 2, "#2 clip"), &shown);
  EXPECT_EQ(jobs, 1);
  EXPECT_TRUE(board.row(1)->drawn);
  EXPECT_NE(board.row(1)->thumbnail.rgb, placeholder_thumbnail().rgb);
}

TEST_F(ClipboardTest, APictureDrawnAfterItsRowWasDeletedGoesNowhere) {
  std::vector<std::function<void()>> later;
  // This scheduler only queues each drawing, so results can be delivered after the rows have
  // changed.
  board.set_scheduler([&](EClip clip, std::function<void(DrawnThumbnail)> done) {
    later.push_back([clip, done] { done(draw_clip_thumbnail(clip, fake_clip_factory())); });
  });
  board.add_clip(clip_of(0, 0, 10, 0, "a"), nullptr);
  board.add_clip(clip_of(1, 0, 10, 0, "b"), nullptr);
  board.select(0);
  board.delete_selected();
  // Both drawings finish after "a" was deleted. b's result reaches b, a's is dropped, and pending
  // reaches 0 either way.
  for (auto& f : later) f();
  ASSERT_EQ(board.count(), 1);
  EXPECT_TRUE(board.row(0)->drawn);
  EXPECT_EQ(board.pending(), 0);
  // A row whose drawing was dropped is still undoable and comes back at the end.
  board.undo_delete();
  EXPECT_EQ(board.row(1)->clip.file_name, "a");
}

TEST_F(ClipboardTest, ListAndStripComeBackAfterARestartAndAMissingFileKeepsItsBlock) {
  const std::string vls = dir + "/mpeg-tamsel.vls", bmp = dir + "/mpeg-tamsel.bmp";
  board.add_clip(clip_of(0, 0, 20, 3, "#1 clip"), nullptr);
  board.add_clip(clip_of(1, 10, 20, 0, "#2 clip"), nullptr);
  board.add_clip(clip_of(2, 0, 30, 9, "#3 clip"), nullptr);
  std::string error;
  // Returns the number of clips written; on failure, error receives the reason.
  ASSERT_EQ(board.write_project_list(vls, bmp, &error), 3) << error;
  const std::string first = slurp(vls);
  EXPECT_NE(first.find("# MPEG-Tamsel Project List\n"), std::string::npos);
  EXPECT_NE(first.find("# total: 3 clips\n"), std::string::npos);

  VideoClipboard next(fake_clip_factory());
  int drawn = 0;
  // This scheduler counts but never draws, so drawn staying 0 shows the pictures came from the
  // strip.
  next.set_scheduler([&](EClip, std::function<void(DrawnThumbnail)>) { ++drawn; });
  ASSERT_EQ(next.read_project_list(vls, bmp), 3);
  EXPECT_EQ(drawn, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(next.row(i)->clip.file_name, board.row(i)->clip.file_name);
    EXPECT_EQ(next.row(i)->length, board.row(i)->length);
    EXPECT_EQ(next.row(i)->thumbnail.rgb, board.row(i)->thumbnail.rgb);
    EXPECT_EQ(clip_thumbnail_frame(next.row(i)->clip), clip_thumbnail_frame(board.row(i)->clip));
  }

  // Clips the engine cannot read (fake movies are no MPEG) keep their
  // rows and are written back as they were read.
  VideoClipboard third(fake_clip_factory());
  // With an empty strip path no pictures are available, so rows stay undrawn but keep their text.
  ASSERT_EQ(third.read_project_list(vls, ""), 3);
  EXPECT_FALSE(third.row(1)->drawn);
  EXPECT_EQ(third.row(1)->text, "#2 clip");
  ASSERT_EQ(third.write_project_list(vls, bmp), 3);
  // Written back twice: the same lists, nothing gained between them.
  for (int round = 0; round < 2; ++round) {
    // Each round reads and writes without a strip.
    VideoClipboard reread(fake_clip_factory());
    ASSERT_EQ(reread.read_project_list(vls, ""), 3);
    ASSERT_EQ(reread.write_project_list(vls, ""), 3);
    const std::string again = slurp(vls);
    // Only the text from "CLIPLIST:" on is compared, so differences in the header above it do not
    // count. The clip records must survive repeated rounds byte for byte.
    EXPECT_EQ(again.substr(again.find("CLIPLIST:")), first.substr(first.find("CLIPLIST:")));
  }
}

TEST_F(ClipboardTest, BadListsLeaveTheRowsAndAFailedWriteKeepsTheOldFile) {
  board.add_clip(clip_of(0, 0, 10, 0, "keep"), nullptr);
  const std::string bad = dir + "/bad.vls";
  // An empty file, a comments-only file and binary garbage each read as zero clips and leave the
  // existing row in place.
  for (const std::string& text : {std::string(), std::string("#\n# nothing\n"), std::string("\x01\x02garbage\r\n")}) {
    ASSERT_TRUE(tsupport::write_file(bad, std::vector<uint8_t>(text.begin(), text.end())));
    EXPECT_EQ(board.read_project_list(bad, ""), 0);
    EXPECT_EQ(board.count(), 1);
  }
  // A missing file also reads as zero.
  EXPECT_EQ(board.read_project_list(dir + "/none.vls", ""), 0);

  // A list in CRLF lines reads as the same clips.
  const std::string vls = dir + "/crlf.vls";
  ASSERT_EQ(board.write_project_list(vls, ""), 1);
  std::string crlf;
  // Every '\n' becomes "\r\n"; other bytes stay as they are.
  for (char c : slurp(vls)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  ASSERT_TRUE(tsupport::write_file(vls, std::vector<uint8_t>(crlf.begin(), crlf.end())));
  VideoClipboard next(fake_clip_factory());
  next.set_scheduler([](EClip, std::function<void(DrawnThumbnail)>) {});
  ASSERT_EQ(next.read_project_list(vls, ""), 1);
  EXPECT_EQ(next.row(0)->clip.file_name, "keep");

  // A folder that cannot hold files, even for root.
  const std::string not_folder = dir + "/plain";
  ASSERT_TRUE(tsupport::write_file(not_folder, {'x'}));
  std::string refused;
  // The target lies under a regular file, so it cannot be created. The count is 0 and the error
  // names the list file.
  EXPECT_EQ(board.write_project_list(not_folder + "/l.vls", not_folder + "/l.bmp", &refused), 0);
  EXPECT_NE(refused.find("l.vls"), std::string::npos) << refused;

  TSUPPORT_RUN_AS_NOBODY();
  const std::string ro = dir + "/ro";
  ASSERT_EQ(::mkdir(ro.c_str(), 0755), 0);
  // The first write into the writable folder succeeds, and its bytes are kept for comparison.
  ASSERT_EQ(board.write_project_list(ro + "/l.vls", ro + "/l.bmp"), 1);
  const std::string before = slurp(ro + "/l.vls");
  ::chmod(ro.c_str(), 0555);
  // The chmod above takes write permission away from the folder. The new row makes the second
  // write's content differ from the first.
  board.add_clip(clip_of(1, 0, 10, 0, "more"), nullptr);
  std::string error;
  EXPECT_EQ(board.write_project_list(ro + "/l.vls", ro + "/l.bmp", &error), 0);
  EXPECT_NE(error.find("l.vls"), std::string::npos);
  // The failed write returns 0, names the list file, and leaves the earlier file exactly as it
  // was.
  EXPECT_EQ(slurp(ro + "/l.vls"), before);
  ::chmod(ro.c_str(), 0755);
}

TEST_F(ClipboardTest, RemovingANodeFindsItsRowWhereverItStands) {
  board.add_clip(clip_of(0, 0, 10, 0, "a"), nullptr);
  board.add_clip(clip_of(1, 0, 10, 0, "b"), nullptr);
  board.add_clip(clip_of(2, 0, 10, 0, "c"), nullptr);
  // remove_node finds the row by its id, not its index.
  const int id = board.row(1)->id;
  board.select(2);
  // The selection index drops by one because the removed row was above it.
  EXPECT_TRUE(board.remove_node(id));
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(board.selected(), 1);  // still "c"
  // A second removal of the same id finds nothing.
  EXPECT_FALSE(board.remove_node(id));
  // A removed node is undoable like a deleted row and returns at the end.
  board.undo_delete();
  EXPECT_EQ(board.row(2)->clip.file_name, "b");
}

}  // namespace

namespace {

TEST_F(ClipboardTest, AStripPairsWithItsListUnderEitherChecksum) {
  const std::string vls = dir + "/mpeg-tamsel.vls", bmp = dir + "/mpeg-tamsel.bmp";
  board.add_clip(clip_of(0, 0, 20, 3, "#1 clip"), nullptr);
  board.add_clip(clip_of(2, 0, 30, 9, "#2 clip"), nullptr);
  ASSERT_EQ(board.write_project_list(vls, bmp), 2);
  std::string list = slurp(vls), strip = slurp(bmp);
  // Lists written earlier name the strip's byte-wise FNV-1a.
  uint32_t bytewise = 2166136261u;
  // 2166136261 and 16777619 are the 32-bit FNV-1a offset basis and prime, applied to one byte at a
  // time.
  for (unsigned char c : strip) bytewise = (bytewise ^ c) * 16777619u;
  const size_t at = list.find("# thumbnails ");
  ASSERT_NE(at, std::string::npos);
  char sum[16];
  std::snprintf(sum, sizeof sum, "%08x", bytewise);
  // "# thumbnails " is 13 characters, so at + 13 is where the 8 hex digits start and at + 21 is
  // just past them. The older list differs from the written one only in those digits.
  const std::string older = list.substr(0, at + 13) + sum + list.substr(at + 21);
  // Either sum form accepts the unchanged strip, and neither accepts a changed one.
  struct Case {
    const char* what;
    std::string list;
    bool flip, paired;
  } cases[] = {{"word-wise sum", list, false, true},
               {"byte-wise sum", older, false, true},
               {"changed strip", list, true, false},
               {"changed strip, older list", older, true, false}};
  for (const Case& c : cases) {
    ASSERT_TRUE(tsupport::write_file(vls, std::vector<uint8_t>(c.list.begin(), c.list.end())));
    std::vector<uint8_t> s(strip.begin(), strip.end());
    // Flips one bit in the seventh byte from the end, which changes either checksum of the strip.
    if (c.flip) s[s.size() - 7] ^= 0x40;
    ASSERT_TRUE(tsupport::write_file(bmp, s));
    // The fake movies are no MPEG: only a paired strip gives pictures.
    VideoClipboard next(fake_clip_factory());
    ASSERT_EQ(next.read_project_list(vls, bmp), 2) << c.what;
    // Row 1 is drawn only when the strip paired, and then its picture equals the one written.
    EXPECT_EQ(next.row(1)->drawn, c.paired) << c.what;
    if (c.paired) EXPECT_EQ(next.row(1)->thumbnail.rgb, board.row(1)->thumbnail.rgb) << c.what;
  }
}

}  // namespace
