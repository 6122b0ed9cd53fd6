// Streams of clips: records and descriptions from real files, timing, the
// count rule, and the audio clip list made from a video one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <thread>
#include <vector>

#include "clips/clip_list.h"
#include "clips/clip_streams.h"
#include "clips/clip_verify.h"
#include "clips/cliplist_file.h"
#include "foundation/file_stamp.h"
#include "support/support.h"

namespace {

// Builds a clip from a fixture through clip_ctor with audio id 0 and no forced stream kind; start
// and count default to 0. A refusal is recorded as a failure naming the file, and a default Clip
// comes back so the calling test can go on and fail on its own checks.
Clip verified_clip(const char* name, int start = 0, int count = 0) {
  auto made = clip_ctor(tsupport::fixture(name).c_str(), start, count, 0, StreamKind::none);
  EXPECT_TRUE(made) << name;
  return made.value_or(Clip());
}

TEST(ClipStreams, VideoRecordsOfFiles) {
  {
    // An elementary video file must give exactly one stream record, even though the array has room
    // for four.
    MPEG_Clip c(verified_clip("fa_sd.m2v"));
    ESData es[4];
    ASSERT_EQ(mpeg_clip_get_es_data(&c, es, 4), 1);
    EXPECT_TRUE(es[0].is_video());
    EXPECT_EQ(es[0].get_video_width(), 720);
    ClipInfo info;
    // The info call is given room for one entry, and a return of 1 means one video stream was
    // described. The frame rate is compared with 25 to within 1e-9.
    ASSERT_EQ(clip_get_video_es_info(&c, &info, 1), 1);
    EXPECT_EQ(info.mpeg_version, 2);
    EXPECT_EQ(info.height, 576);
    EXPECT_NEAR(info.frame_rate, 25.0, 1e-9);
    ClipInfo all[4];
    // Asking for every stream still gives the single video entry.
    EXPECT_EQ(clip_get_es_info(&c, all, 4), 1);
  }
  {  // a JPEG still: an MPEG-1 video record of the picture's size
    MPEG_Clip c(verified_clip("jpg_odd.jpg"));
    ESData e;
    // A still picture yields one video record whose dimensions equal the clip's own width and
    // height.
    ASSERT_EQ(mpeg_clip_get_video_es_data(&c, &e), 1);
    EXPECT_EQ(e.kind, StreamKind::mpeg1_video);
    EXPECT_EQ(e.get_video_width(), c.width);
    EXPECT_EQ(e.get_video_height(), c.height);
    ESData one[1];
    EXPECT_EQ(mpeg_clip_get_es_data(&c, one, 1), 1);
  }
  {  // audio files: no video; their own facts through get_es_info
    Clip a = verified_clip("ac3_48000_6ch.ac3");
    MPEG_Clip m(a);
    ESData e;
    // The video query returns 0 for an audio-only file. The audio query takes the clip by
    // reference, not by pointer.
    EXPECT_EQ(mpeg_clip_get_video_es_data(&m, &e), 0);
    EXPECT_EQ(mpeg_clip_get_audio_es_data(m, &e), 1);
    ClipInfo info[2];
    // The count returned here is 0, yet the first entry is still filled in, as the sample-rate
    // check after it shows.
    EXPECT_EQ(clip_get_es_info(&a, info, 2), 0);
    EXPECT_EQ(info[0].sample_rate, 48000);
    ClipInfo ai;
    ASSERT_EQ(clip_get_audio_es_info(&a, &ai, 1), 1);
    EXPECT_EQ(ai.sample_rate, 48000);
    EXPECT_EQ(ai.get_audio_type(), StreamKind::ac3);
  }
  // From here the trace output is captured, so the error line written by the audio query on a
  // video-only clip can be checked.
  tsupport::TraceCapture trace;
  Clip v = verified_clip("st_m1.m1v");
  ClipInfo info;
  EXPECT_EQ(clip_get_audio_es_info(&v, &info, 1), 0);
  EXPECT_TRUE(trace.contains("ERROR (Clip::get_audio_es_info): non-MPEG clip\n"));
  // A null output array gives 0.
  EXPECT_EQ(clip_get_video_es_info(&v, nullptr, 1), 0);
  ESData none[1];
  MPEG_Clip mv(v);
  // A capacity of 0 gives 0 records.
  EXPECT_EQ(mpeg_clip_get_es_data(&mv, none, 0), 0);
}

TEST(ClipStreams, TimingAndCount) {
  // Frames 10 to 59 of the 25 fps stream give a period of 1/25 = 0.04 s, a length of 50 × 0.04 =
  // 2.0 s and a start of 10 × 0.04 = 0.4 s.
  Clip v = verified_clip("fa_sd.m2v", 10, 50);
  EXPECT_NEAR(clip_get_video_frame_period(&v), 0.04, 1e-12);
  EXPECT_NEAR(clip_get_video_time_of(&v), 2.0, 1e-9);
  EXPECT_NEAR(clip_get_video_start_time(&v), 0.4, 1e-9);
  // Five transition frames take 5 × 0.04 = 0.2 s, which leaves 2.0 − 0.2 = 1.8 s.
  v.transition_length = 5;
  EXPECT_NEAR(clip_get_video_transition_time(&v), 0.2, 1e-9);
  EXPECT_NEAR(clip_get_video_time_without_transition(&v), 1.8, 1e-9);
  // A request longer than the stream moves start back to 0 and is cut.
  EXPECT_EQ(clip_set_count(&v, 1000), v.video_frame_total);
  EXPECT_EQ(v.start, 0);
  // Start 200 with 150 frames asked: the count is kept and the start is pulled back to total −
  // 150, so the range ends with the stream's last frame.
  v.start = 200;
  EXPECT_EQ(clip_set_count(&v, 150), 150);
  EXPECT_EQ(v.start, v.video_frame_total - 150);
  // For a still, a count of 0 keeps the clip's current count, and any other count is taken as it
  // is.
  Clip s = verified_clip("jpg_q95.jpg");
  EXPECT_EQ(clip_set_count(&s, 0), s.count);
  EXPECT_EQ(clip_set_count(&s, 7), 7);

  // MP2 at 44100 Hz has 1152 samples a frame: the period is about 0.02612 s, frame 10 starts at
  // about 0.2612 s, and 20 frames last about 0.5224 s.
  Clip a = verified_clip("mp2_44100.mp2", 10, 20);
  EXPECT_NEAR(clip_get_frame_period(&a), 1152.0 / 44100, 1e-12);
  EXPECT_NEAR(clip_get_time_of(&a), 10 * 1152.0 / 44100, 1e-9);
  EXPECT_NEAR(clip_get_length_time(&a), a.audio_frame_total * 1152.0 / 44100, 1e-6);
  EXPECT_NEAR(clip_get_time_without_transition(&a), 20 * 1152.0 / 44100, 1e-9);
  Clip c;
  // Called first on a default clip with nothing to cut; the call only has to return.
  c.cut_transition();
  c.start = 5, c.count = 20, c.transition_id = 4, c.transition_length = 6;
  // The 6 transition frames are taken off the front: start 5 + 6 = 11, count 20 − 6 = 14, and the
  // transition id is cleared.
  c.cut_transition();
  EXPECT_EQ(c.start, 11);
  EXPECT_EQ(c.count, 14);
  EXPECT_EQ(c.transition_id, 0);
}

TEST(ClipStreams, AudioRangeFollowsTheVideo) {
  std::optional<MPEG_Clip> first = mpeg_clip_of_file(tsupport::fixture("fa_sd.m2v").c_str(), 0, 120);
  std::optional<MPEG_Clip> second = mpeg_clip_of_file(tsupport::fixture("fa_long.m2v").c_str(), 0, 80);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EditList list;
  list.push_back(*first);
  list.push_back(*second);
  clip_update(list);
  // The list must be updated before transitions are inserted, and this call is expected to return
  // 10.
  ASSERT_EQ(clip_insert_transitions(list, 120, 4, 10), 10);
  const int video_frames = mpeg_clip_list_total_frames(list, 1);
  // Each pair is a sample rate and a layer. The frame period below uses 384 samples for layer 1,
  // 1536 for layer 0 and 1152 otherwise; for example, 48000 Hz layer 2 gives 0.024 s.
  for (auto [rate, layer] : {std::pair{48000, 2}, {44100, 2}, {32000, 1}, {48000, 0}}) {
    EditList audio = mpeg_clip_get_audio_range(list, rate, layer, 0);
    ASSERT_FALSE(audio.empty());
    const double d = (layer == 1 ? 384.0 : layer == 0 ? 1536.0 : 1152.0) / rate;
    int frames = 0;
    for (const MPEG_Clip& c : audio) {
      EXPECT_EQ(c.transition_length, 0);
      // Every converted audio clip has no transition and one audio unit.
      EXPECT_EQ(c.audio_units, 1);
      frames += c.count;
    }
    // The wanted frame count is the video's seconds at 25 fps over the audio frame period. For
    // example, 100 video frames are 4 s, and 4 / 0.024 ≈ 166.7, so 165 to 168 frames are accepted.
    const double want = video_frames / 25.0 / d;
    EXPECT_GE(frames, int(std::floor(want)) - 1) << rate;
    EXPECT_LE(frames, int(std::ceil(want)) + 1) << rate;
    // Converted lists come back as they are.
    const EditList again = mpeg_clip_get_audio_range(audio, rate, layer, 25);
    EXPECT_FALSE(mpeg_clip_list_differs(again, audio));
  }
}

// The audio query leaves the clip alone and reads an audio file once while
// the file stays the same: bytes changed behind an unchanged size and time
// are not seen, a new time is.
TEST(ClipStreams, AudioQueryReadsAnAudioFileOncePerVersion) {
  const std::string path = tsupport::temp_dir() + "/tone.mp2";
  const std::vector<uint8_t> bytes = tsupport::read_file(tsupport::fixture("mp2_44100.mp2"));
  ASSERT_TRUE(tsupport::write_file(path, bytes));
  const std::optional<MPEG_Clip> c = mpeg_clip_of_file(path.c_str(), 0, 0);
  ASSERT_TRUE(c.has_value());
  ESData first;
  // The first query reads the file and finds 44100 Hz.
  ASSERT_EQ(mpeg_clip_get_audio_es_data(*c, &first), 1);
  EXPECT_EQ(first.get_audio_sample_rate(), 44100);
  struct stat st {};
  // The access and modification times are saved before the rewrite, so they can be put back.
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The file is rewritten with zeros of the same size.
  ASSERT_TRUE(tsupport::write_file(path, std::vector<uint8_t>(bytes.size(), 0)));
  timespec times[2] = {st.st_atim, st.st_mtim};
  // The old times are restored, so size and modification time match the first read; the query
  // still answers 44100 from its earlier reading.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ESData again;
  ASSERT_EQ(mpeg_clip_get_audio_es_data(*c, &again), 1);
  EXPECT_EQ(again.get_audio_sample_rate(), 44100);
  // Moving the modification time 2 s later makes the next query read the zeroed file, which has no
  // audio stream, so it returns 0.
  times[1].tv_sec += 2;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ESData changed;
  EXPECT_EQ(mpeg_clip_get_audio_es_data(*c, &changed), 0);
}

// Saves and windows ask for audio clips' streams from several threads at
// once while forget() drops the files: each answer is the file's own.
TEST(ClipStreams, AudioQueryFromSeveralThreadsAgrees) {
  const std::optional<MPEG_Clip> mp2 = mpeg_clip_of_file(tsupport::fixture("mp2_44100.mp2").c_str(), 0, 0);
  // The two files have different rates (44100 and 48000), so an answer taken from the wrong file
  // shows up.
  const std::optional<MPEG_Clip> ac3 = mpeg_clip_of_file(tsupport::fixture("ac3_48000_2ch.ac3").c_str(), 0, 0);
  ASSERT_TRUE(mp2.has_value() && ac3.has_value());
  // There is one counter per thread, and each thread writes only its own counter.
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // The parity of i + t switches files on every iteration and differs between neighbouring
        // threads, so both files are queried at the same time.
        const bool even = (i + t) % 2 == 0;
        ESData e;
        if (mpeg_clip_get_audio_es_data(even ? *mp2 : *ac3, &e) != 1 ||
            e.get_audio_sample_rate() != (even ? 44100 : 48000))
          ++wrong[size_t(t)];
        // Thread 0 drops the MP2 file at i = 0, 8, 16, 24 and 32 while the other threads are still
        // querying it.
        if (t == 0 && i % 8 == 0) forget(mp2->get_file_name());
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
