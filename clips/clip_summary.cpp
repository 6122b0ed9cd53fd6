/*
 * Finds, for a clip list, the video or audio format that covers the most playing time, and checks
 * whether all clips share one audio format. Each clip is described through a copy, so the list is
 * never changed. longest_group puts the described clips into buckets by an equality test, in order
 * of first appearance, sums seconds for each bucket and reports the first clip of the largest. The
 * reference-audio check walks the list and stops at the first clip whose audio is missing or
 * differs from the first clip's.
 */
#include "clips/clip_summary.h"

#include <vector>

#include "clips/clip_streams.h"
#include "foundation/trace.h"

namespace {

// Every listed video parameter must match, and the frame rate is compared exactly.
bool same_video(const ClipInfo& a, const ClipInfo& b) {
  return a.mpeg_version == b.mpeg_version && a.width == b.width && a.height == b.height && a.chroma == b.chroma &&
         a.video_bit_rate == b.video_bit_rate && a.vbr == b.vbr && a.aspect_ratio_code == b.aspect_ratio_code &&
         a.frame_rate == b.frame_rate;
}

// The audio type is compared first, so streams of different coding differ even when their numbers
// match.
bool same_audio(const ClipInfo& a, const ClipInfo& b) {
  return a.get_audio_type() == b.get_audio_type() && a.sample_rate == b.sample_rate && a.channels == b.channels &&
         a.audio_layer == b.audio_layer && a.audio_bit_rate == b.audio_bit_rate && a.ac3_channels == b.ac3_channels;
}

// The selected stream's description (the clip's copy is described, so the
// list itself never changes).
bool video_of(const MPEG_Clip* c, ClipInfo* out) {
  MPEG_Clip copy(*c);
  return clip_get_video_es_info(&copy, out, 1) == 1 && out->mpeg_version > 0;
}

bool audio_of(const MPEG_Clip* c, ClipInfo* out) {
  // A clip with no counted audio stream is described only when the file itself is MPEG audio or
  // AC-3.
  if (c->audio_stream_count < 1 && c->clip_type != StreamKind::mpeg_audio && c->clip_type != StreamKind::ac3) return false;
  MPEG_Clip copy(*c);
  return clip_get_audio_es_info(&copy, out, 1) == 1;
}

// One format bucket: its description, the index of the clip that opened it, and the seconds summed
// over its clips.
struct Group {
  ClipInfo info;
  int first;
  double seconds;
};

// Groups by format in order of first appearance; the first longest group.
template <class Describe, class Same, class Seconds>
int longest_group(const EditList& list, ClipInfo* out, Describe describe, Same same, Seconds seconds) {
  std::vector<Group> groups;
  for (int index = 0; index < list.size(); ++index) {
    const MPEG_Clip* c = &list[index];
    ClipInfo info;
    if (!describe(c, &info)) continue;
    Group* g = nullptr;
    // A clip joins the last bucket whose description matches; a new bucket opens only when none
    // does.
    for (Group& h : groups)
      if (same(h.info, info)) g = &h;
    if (!g) {
      groups.push_back({info, index, 0.0});
      g = &groups.back();
    }
    g->seconds += seconds(c, info);
  }
  const Group* best = nullptr;
  // Strictly greater keeps the earlier bucket on a tie, so two buckets of 60 s each give the
  // first.
  for (const Group& g : groups)
    if (!best || g.seconds > best->seconds) best = &g;
  if (!best) return -1;
  if (out) *out = best->info;
  return best->first;
}

}  // namespace

int clip_get_longest_video_es_info(const EditList& list, ClipInfo* out) {
  if (list.empty() || !out) {
    trace("clip_get_longest_video_es_info (ERROR): nil input(s)\n");
    return -1;
  }
  return longest_group(list, out, video_of, same_video, [](const MPEG_Clip* c, const ClipInfo& i) {
    // Seconds are frames over rate: 750 frames at 25 fps give 30 s. A rate of zero adds nothing.
    return i.frame_rate > 0 ? c->count / i.frame_rate : 0.0;
  });
}

int clip_get_longest_audio_es_info(const EditList& list, ClipInfo* out) {
  if (list.empty() || !out) {
    trace("clip_get_longest_audio_es_info (ERROR): nil input(s)\n");
    return -1;
  }
  auto mpeg_audio = [](const MPEG_Clip* c, ClipInfo* i) {
    return audio_of(c, i) && i->stream_id >= 0xC0 && i->stream_id <= 0xDF;
  };
  return longest_group(list, out, mpeg_audio, same_audio, [](const MPEG_Clip* c, const ClipInfo&) {
    MPEG_Clip copy(*c);
    return clip_get_time_of(&copy);
  });
}

int clip_find_reference_audio_clip_at(const EditList& list, int* at, ClipInfo* info) {
  if (at) *at = -1;
  if (list.empty()) {
    trace("clip_find_reference_audio_clip (ERROR): list=nil\n");
    return 0;
  }
  ClipInfo first;
  for (int index = 0; index < list.size(); ++index) {
    const MPEG_Clip* c = &list[index];
    ClipInfo i;
    // Ids 0x80..0xDF accept a wider range than the longest-audio query's 0xC0..0xDF.
    const bool ok = audio_of(c, &i) && i.stream_id >= 0x80 && i.stream_id <= 0xDF;
    // The first clip's description becomes the reference and always matches itself, so a failing
    // first clip sets *at to 0.
    if (ok && index == 0) first = i;
    if (!ok || !same_audio(first, i)) {
      if (at) *at = index;
      return 0;
    }
  }
  if (info) *info = first;
  return 1;
}

int clip_find_reference_audio_clip(const EditList& list) { return clip_find_reference_audio_clip_at(list, nullptr, nullptr); }
