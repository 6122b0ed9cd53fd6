// The engine against a reference model: the movie as a plain list of
// (file, frame) entries. Random cuts, copies, pastes, inserts of a second
// file, snapshots and replaces are applied to both; after every step the
// list, the total and the frame shown must follow the model. At the end
// every frame of the edited movie, searched, must be the source frame the
// model maps it to (against ffmpeg's decode).
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "access/dtv.h"
#include "clips/clip_list.h"
#include "clips/cliplist_file.h"
#include "engine/mpeg_editor.h"
#include "picture/frame.h"
#include "engine_pictures.h"
#include "support.h"

namespace {

// One frame of the movie as the model sees it: the source file as an index into Sources (0 for
// en_a, 1 for en_b) and the frame within that file. The defaulted == lets whole ModelMovie vectors
// be compared with ASSERT_EQ.
struct ModelEntry {
  int file = -1, frame = -1;
  bool operator==(const ModelEntry&) const = default;
};
using ModelMovie = std::vector<ModelEntry>;

// Both fixtures are 352x288 with kFrames frames each. One 4:2:0 picture takes w*h*3/2 bytes, which
// is the size the test checks the raw YUV against.
constexpr int kModelW = 352, kModelH = 288, kFrames = 75;

struct Sources {
  std::string names[2];
  std::vector<uint8_t> yuv[2];
  Sources() {
    names[0] = tsupport::fixture("en_a.m2v");
    names[1] = tsupport::fixture("en_b.m2v");
    yuv[0] = tsupport::read_file(tsupport::fixture("en_a.yuv"));
    yuv[1] = tsupport::read_file(tsupport::fixture("en_b.yuv"));
  }
  // Maps a clip's file name back to 0 or 1 by exact string comparison. Any other name gives -1, so
  // a stray file fails the model comparison instead of indexing out of range.
  int file_index(const std::string& name) const { return name == names[0] ? 0 : name == names[1] ? 1 : -1; }
  const uint8_t* picture(int file, int frame) const {
    // Offset of a frame in the packed 4:2:0 buffer. For example, frame 2 starts at 2*352*288*3/2 =
    // 304128 bytes. There is no bounds check, so frame must be below kFrames.
    return yuv[file].data() + size_t(frame) * kModelW * kModelH * 3 / 2;
  }
};

// Expands the engine's clip list into one entry per frame, each clip contributing count entries
// from its start. For example, a clip of en_b with start 5 and count 3 gives {1,5},{1,6},{1,7}.
ModelMovie model_expand(const Sources& s, const EditList& list) {
  ModelMovie m;
  for (const MPEG_Clip& c : list)
    for (int i = 0; i < c.count; ++i) m.push_back({s.file_index(c.file_name), c.start + i});
  return m;
}

// Wraps one clip of a file into a single-clip project. It returns nullptr when mpeg_clip_of_file
// yields no clip, and the callers assert against that.
std::unique_ptr<EClip> project_of(const std::string& file, int start, int count) {
  std::optional<MPEG_Clip> c = mpeg_clip_of_file(file.c_str(), start, count);
  if (!c) return nullptr;
  auto p = std::make_unique<EClip>();
  p->clips.push_back(*c);
  return p;
}

// PSNR of the picture shown (luma and chroma) against a source picture.
double shown_psnr(DTamsel* e, const uint8_t* ref) {
  // Returns 0 when there is no picture or its size differs, so the caller's 48 dB threshold fails
  // instead of comparing buffers of unequal length.
  Frame* f = e->get_dtv_screen();
  if (!f || f->get_width() != kModelW || f->get_height() != kModelH) return 0;
  const std::vector<uint8_t> got = packed_420(f);
  return tsupport::psnr(got.data(), ref, got.size());
}

class EngineModel : public ::testing::TestWithParam<unsigned> {};

TEST_P(EngineModel, RandomEditsFollowTheModelAndShowTheMappedSourceFrames) {
  const Sources src;
  ASSERT_EQ(src.yuv[0].size(), size_t(kFrames) * kModelW * kModelH * 3 / 2);
  std::unique_ptr<MPEG_Editor> ed_made = MPEG_Editor::create(src.names[0].c_str(), 0, 0, 0);
  ASSERT_TRUE(ed_made);
  MPEG_Editor& ed = *ed_made;
  ModelMovie model;
  // The editor opens the whole of en_a, so the model starts as the identity mapping 0..74 of file
  // 0.
  for (int i = 0; i < kFrames; ++i) model.push_back({0, i});
  // The clipboard, kept both as model entries and as the engine's project. The two are always
  // assigned together by a copy, and paste only runs once a copy exists.
  ModelMovie board;
  std::unique_ptr<EClip> board_project;
  // Snapshots are keyed by step. The map is ordered, so begin() is always the earliest one.
  std::map<int, std::pair<ModelMovie, EClip>> snaps;
  // The generator is seeded with the test parameter, so each seed replays the same sequence of
  // edits.
  std::mt19937 rng(GetParam());
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // The frame offset the editor should report, updated by the same rules the test expects the
  // engine to follow.
  int shown = 0;
  for (int step = 0; step < 40; ++step) {
    const int total = int(model.size());
    // Ops 2 and 5 do nothing until a copy or snapshot exists; the step still runs the checks at
    // its end.
    const int op = rnd(0, 5);
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op));
    if (op == 0) {  // cut
      // n may be 0 here. As the expected end below shows, a count of 0 cuts from s to the last
      // frame.
      const int s = rnd(0, total - 1), n = rnd(0, std::min(20, total - s));
      const int r = ed.frame_cut(s, n);
      // Last frame cut. For example, with total 75, s 70 and n 0 this is 74; with s 10 and n 5 it
      // is 14.
      const int end = (n == 0 ? total : s + n) - 1;
      // Only a cut from frame 0 through the last frame removes everything. That cut is refused
      // with 0 and the model is left unchanged.
      const bool whole = s == 0 && end >= total - 1;
      ASSERT_EQ(r, whole ? 0 : 1);
      if (r) {
        const int cnt = end - s + 1;
        model.erase(model.begin() + s, model.begin() + end + 1);
        shown = shown > end ? shown - cnt : (shown >= s ? s : shown);
      }
    } else if (op == 1) {  // copy
      // A copy needs at least one frame, unlike a cut.
      const int s = rnd(0, total - 1), n = rnd(1, std::min(30, total - s));
      board_project = ed.frame_copy(s, n);
      ASSERT_TRUE(board_project);
      board.assign(model.begin() + s, model.begin() + s + n);
    } else if (op == 2 && board_project) {  // paste
      // pos may equal total, which pastes at the end.
      const int pos = rnd(0, total);
      ASSERT_EQ(ed.frame_paste(*board_project, pos), 1);
      model.insert(model.begin() + pos, board.begin(), board.end());
      // A paste at or before the shown frame pushes it on by the pasted length.
      if (shown >= pos) shown += int(board.size());
    } else if (op == 3) {  // insert from the second file
      // With s at most kFrames-10 and n at most 10, the inserted frames stay inside en_b. For
      // example, s 65 with n 10 covers frames 65..74.
      const int s = rnd(0, kFrames - 10), n = rnd(1, 10), pos = rnd(0, total);
      auto p = project_of(src.names[1], s, n);
      ASSERT_TRUE(p);
      ASSERT_EQ(ed.frame_paste(*p, pos), 1);
      ModelMovie ins;
      for (int i = 0; i < n; ++i) ins.push_back({1, s + i});
      model.insert(model.begin() + pos, ins.begin(), ins.end());
      if (shown >= pos) shown += n;
    } else if (op == 4) {  // snapshot
      // A copy of (0, 0) takes the whole list; the model is stored alongside it.
      auto p = ed.frame_copy(0, 0);
      ASSERT_TRUE(p);
      snaps[step] = {model, *p};
    } else if (op == 5 && !snaps.empty()) {  // replace by an earlier snapshot, then back
      // The current list is kept so it can be put back after visiting the snapshot, which keeps
      // the model valid.
      auto after = ed.frame_copy(0, 0);
      ASSERT_TRUE(after);
      const auto& [m, p] = snaps.begin()->second;
      ASSERT_EQ(ed.replace(p), 1);
      EXPECT_EQ(model_expand(src, ed.engine()->get_clip_list()), m);
      // The frame shown stays, within the shorter of the two movies.
      shown = std::min(shown, int(m.size()) - 1);
      EXPECT_EQ(ed.get_curr_frame_offset(), shown);
      ASSERT_EQ(ed.replace(*after), 1);
      shown = std::min(shown, int(model.size()) - 1);
    }
    // These checks run after every step, including steps whose op did nothing.
    ASSERT_EQ(model_expand(src, ed.engine()->get_clip_list()), model);
    ASSERT_EQ(ed.get_total_frames(), int(model.size()));
    shown = std::min(shown, int(model.size()) - 1);
    ASSERT_EQ(ed.get_curr_frame_offset(), shown);
  }
  // Finally, each frame is searched for and its picture compared with the source frame the model
  // maps it to.
  for (int n = 0; n < int(model.size()); ++n) {
    ASSERT_EQ(ed.search(n, 0), n);
    const double db = shown_psnr(ed.engine(), src.picture(model[size_t(n)].file, model[size_t(n)].frame));
    ASSERT_GE(db, 48.0) << "edit frame " << n << " file " << model[size_t(n)].file << " frame "
                        << model[size_t(n)].frame;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, EngineModel, ::testing::Values(1u, 2u, 3u));

TEST(EngineEdits, CutOfTheWholeMovieIsRefusedAndChangesNothing) {
  std::unique_ptr<MPEG_Editor> ed_made = MPEG_Editor::create(tsupport::fixture("en_a.m2v").c_str(), 0, 0, 0);
  ASSERT_TRUE(ed_made);
  MPEG_Editor& ed = *ed_made;
  const int total = ed.get_total_frames();
  ed.search(20, 0);
  // Both pairs name the whole movie, since a count of 0 means up to the end. The search to frame
  // 20 above shows that a refused cut does not move the current frame.
  for (auto [s, n] : {std::pair{0, 0}, {0, total}}) {
    EXPECT_EQ(ed.frame_cut(s, n), 0) << s << " " << n;
    EXPECT_EQ(ed.get_total_frames(), total);
    EXPECT_EQ(ed.get_curr_frame_offset(), 20);
  }
  // The engine's own cut refuses these whole-movie ranges too.
  EXPECT_EQ(ed.engine()->cut(-1, total + 1), 0);
  EXPECT_EQ(ed.engine()->cut(0, total), 0);
  EXPECT_EQ(ed.frame_cut(0, total + 1), 0);
  // Leaving a single frame is allowed.
  EXPECT_EQ(ed.frame_cut(0, total - 1), 1);
  EXPECT_EQ(ed.get_total_frames(), 1);
}

TEST(EngineEdits, ReplaceByAnEqualListReopensNothing) {
  std::unique_ptr<MPEG_Editor> ed_made = MPEG_Editor::create(tsupport::fixture("en_a.m2v").c_str(), 0, 0, 0);
  ASSERT_TRUE(ed_made);
  MPEG_Editor& ed = *ed_made;
  auto p = ed.frame_copy(0, 0);
  ASSERT_TRUE(p);
  // A replace by a list equal to the current one must not open any file again.
  const int opens = ed.engine()->get_open_count();
  EXPECT_EQ(ed.replace(*p), 1);
  EXPECT_EQ(ed.engine()->get_open_count(), opens);
}

// Fault: replace took the frame shown after opening the new list's head,
// so the picture jumped.
TEST(EngineEdits, ReplaceKeepsTheFrameShown) {
  const Sources src;
  // Builds a two-clip project. It dereferences project_of's result, so the given ranges must
  // exist.
  auto two = [&](int f0, int s0, int n0, int f1, int s1, int n1) {
    EClip p;
    for (auto [f, s, n] : {std::tuple{f0, s0, n0}, {f1, s1, n1}}) {
      auto one = project_of(src.names[f], s, n);
      p.clips.push_back(one->clips[0]);
    }
    return p;
  };
  // The movie is 40 frames of en_a followed by 40 of en_b, so frame 50 is en_b frame 10.
  std::unique_ptr<MPEG_Editor> ed_made = MPEG_Editor::create(two(0, 0, 40, 1, 0, 40), 0, 0, 0);
  ASSERT_TRUE(ed_made);
  MPEG_Editor& ed = *ed_made;
  ASSERT_EQ(ed.search(50, 0), 50);
  // In the new list of 10 en_b frames and then 60 en_a frames, offset 50 is en_a frame 40. The
  // PSNR check below proves the picture followed the offset.
  ASSERT_EQ(ed.replace(two(1, 0, 10, 0, 0, 60)), 1);
  EXPECT_EQ(ed.get_curr_frame_offset(), 50);
  EXPECT_GE(shown_psnr(ed.engine(), src.picture(0, 40)), 48.0);
}

TEST(EngineEdits, SearchPastTheEndShowsTheLastFrame) {
  std::unique_ptr<MPEG_Editor> ed_made = MPEG_Editor::create(tsupport::fixture("en_a.m2v").c_str(), 0, 0, 0);
  ASSERT_TRUE(ed_made);
  MPEG_Editor& ed = *ed_made;
  // Search clamps its target: past the end it shows the last frame, and below 0 it shows frame 0.
  EXPECT_EQ(ed.search(kFrames + 40, 0), kFrames - 1);
  EXPECT_EQ(ed.search(-5, 0), 0);
}

TEST(EngineEdits, CopyOfAnInvalidRangeCopiesTheWholeList) {
  std::unique_ptr<MPEG_Editor> ed_made = MPEG_Editor::create(tsupport::fixture("en_a.m2v").c_str(), 0, 0, 0);
  ASSERT_TRUE(ed_made);
  MPEG_Editor& ed = *ed_made;
  // An invalid range makes the engine copy the whole list, while frame_copy refuses a count past
  // the end.
  EditList c = ed.engine()->copy(-5, 10);
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(mpeg_clip_list_total_frames(c, 1), kFrames);
  EXPECT_FALSE(ed.frame_copy(0, kFrames + 1));
  EXPECT_TRUE(ed.frame_copy(0, kFrames));
}

TEST(EngineEdits, DamagedProjectOpensToACleanRefusal) {
  const std::string dir = tsupport::temp_dir();
  const std::string bad = dir + "/bad.txt";
  // A short file of text and non-text bytes stands for a damaged project. It must be refused with
  // an error code set.
  ASSERT_TRUE(tsupport::write_file(bad, std::vector<uint8_t>{'C', 'L', 'I', 'P', 0xff, 0x00, '\n', '7'}));
  EngineError error;
  EXPECT_FALSE(MPEG_Editor::create(bad.c_str(), 0, 0, 0, &error));
  EXPECT_NE(error.code, EngineError::none);
  // A missing file also fails, here without an error pointer.
  EXPECT_FALSE(MPEG_Editor::create((dir + "/missing.m2v").c_str()));
}

}  // namespace
