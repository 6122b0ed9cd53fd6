// The editor's display mode and its summary queries over the edit list.
#include <algorithm>
#include <cmath>
#include <vector>

#include "access/dtv.h"
#include "demux/goplist.h"
#include "demux/goplist_cache.h"
#include "clips/clip_list.h"
#include "clips/clip_streams.h"
#include "clips/clip_summary.h"
#include "engine/mpeg_editor.h"
#include "mux/mux_drivers.h"
#include "record/record_audio.h"

namespace {

constexpr int kDisplayBits = kPlayExact | kPlayIP | kPlayGOP;
constexpr int kVcdMuxRate = 1411200;

// Rates in bit/s (the multiplexers' order) to bytes per frame; the Video
// CD entry is its fixed rate.
void per_frame(int r[5], double frame_rate, MuxRates* out) {
  r[2] = kVcdMuxRate;
  int b[5];
  for (int i = 0; i < 5; ++i) b[i] = int(std::lround(r[i] / (8.0 * frame_rate)));
  *out = MuxRates{b[0], b[1], b[2], b[3], b[4]};
}

}  // namespace

PlayMode MPEG_Editor::set_play_mode(PlayMode mode) {
  if (!engine_) return PlayMode::every_frame;
  const int word = engine_->get_play_mode();
  const PlayMode old = (word & kPlayExact) ? PlayMode::every_frame : (word & kPlayGOP) ? PlayMode::i_only
                                                                                       : PlayMode::i_and_p;
  const int bit = mode == PlayMode::i_only ? kPlayGOP : mode == PlayMode::i_and_p ? kPlayIP : kPlayExact;
  if (!(word & bit)) engine_->set_play_mode((word & ~kDisplayBits) | bit);
  return old;
}

int MPEG_Editor::get_minimum_output_bit_rate(StreamKind kind) {
  return engine_ ? engine_->get_minimum_output_bit_rate(editor_record_kind(kind)) : 0;
}

const MPEG_Clip* MPEG_Editor::rates_clip(int index) const {
  if (!engine_ || engine_->get_clip_list().empty()) return nullptr;
  const EditList& list = engine_->get_clip_list();
  int k = 0;
  if (index < 0) {
    while (k < list.size() && list[k].is_still_image()) ++k;
  } else {
    k = std::min(index, list.size() - 1);
  }
  return k == list.size() ? nullptr : &list[k];
}

int MPEG_Editor::get_clip_mux_rates(int index, MuxRates* out) {
  const MPEG_Clip* c = rates_clip(index);
  if (!c || !out) return 1;
  ESData es[16];
  const int n = mpeg_clip_get_es_data(c, es, 16);
  int video = -1;
  for (int i = 0; i < n && video < 0; ++i)
    if (es[i].is_video()) video = i;
  if (video < 0 || !(es[video].get_video_frame_rate() > 0)) return 1;
  int r[5];
  mux_rates_for_es_list(r, n, es);
  per_frame(r, es[video].get_video_frame_rate(), out);
  return 0;
}

namespace {

// The video's real rate over a clip's frames in bit/s, from the coded
// bytes of up to 12 GOPs spread over them; 0 when none can be read.
double measured_video_rate(const MPEG_Clip& c, double frame_rate) {
  GOPList list;
  if (!c.get_file_name() || GoplistCache::take_from_cache(&list, c.get_file_name(), c.video_stream_id, c.video_pid) != 0)
    return 0;
  const int total = list.get_total_frames();
  const int first = std::clamp(c.start, 0, std::max(total - 1, 0));
  const int count = std::min(c.count > 0 ? c.count : total, total - first);
  constexpr int kSamples = 12;
  GOP g;
  double bytes = 0, frames = 0;
  int last_first = -1;
  for (int k = 0; k < kSamples && count > 0; ++k) {
    const int frame = first + int(int64_t(count) * k / kSamples);
    if (list.get_gop(frame, &g, 1, 0) <= 0 || g.first_frame() == last_first || g.frames() < 1) continue;
    last_first = g.first_frame();
    bytes += g.valid_bytes();
    frames += g.frames();
  }
  return frames > 0 ? bytes * 8.0 * frame_rate / frames : 0;
}

}  // namespace

int MPEG_Editor::get_clip_copy_rates(int index, MuxRates* out) {
  const MPEG_Clip* c = rates_clip(index);
  if (!c || !out) return 1;
  ESData es[16];
  const int n = mpeg_clip_get_es_data(c, es, 16);
  // The streams as the save writes them: one video, each sound in its
  // output format (linear PCM becomes layer II).
  std::vector<ESData> kept;
  uint32_t taken[8] = {};
  double audio_rate = 0;
  bool video = false;
  for (int i = 0; i < n; ++i) {
    // A sound listed before the pictures: the video still leads.
    if (es[i].is_video() && !video) kept.insert(kept.begin(), es[i]);
    video = video || es[i].is_video();
    if (!es[i].is_audio()) continue;
    ESData a = es[i];
    save_audio_identity(&a, taken);
    audio_rate += a.get_audio_bit_rate();
    kept.push_back(a);
  }
  if (kept.empty() || !kept[0].is_video() || !(kept[0].get_video_frame_rate() > 0)) return 1;
  const double frame_rate = kept[0].get_video_frame_rate();
  int r[5];
  mux_rates_for_es_list(r, int(kept.size()), kept.data());
  // A header's rate is the stream's ceiling (a VBR stream's often far
  // above what it spends): a copy writes the coded bytes, so the rates
  // follow what the video really spends, the multiplexes' overhead in
  // proportion.
  const double real = measured_video_rate(*c, frame_rate);
  if (real > 0 && r[0] > 0) {
    const double scale = (real + audio_rate) / (r[0] + audio_rate);
    for (int i : {1, 3, 4})
      if (r[i] > 0) r[i] = std::max(int(std::lround(r[i] * scale)), 1);
    r[0] = std::max(int(std::lround(real)), 1);
    // A transport's own packets do not follow the streams' rate: at a low
    // rate they are a fifth of the file.
    const double ts = transport_copy_rate(real, frame_rate, int(kept.size()) - 1, kept.data() + 1);
    if (ts > 0) r[4] = int(std::lround(ts));
  }
  per_frame(r, frame_rate, out);
  return 0;
}

int estimate_mux_rates(int n_video, const ESData* videos, int n_audio, const ESData* audios, MuxRates* out) {
  if (n_video < 1 || !videos || !out || !(videos[0].get_video_frame_rate() > 0)) return 1;
  int r[5];
  mux_rates_for_av_lists(r, n_video, videos, n_audio, audios);
  per_frame(r, videos[0].get_video_frame_rate(), out);
  return 0;
}

int MPEG_Editor::get_longest_video_info(VideoInfo* out) {
  if (!engine_ || engine_->get_clip_list().empty()) return -1;
  ClipInfo info;
  const int index = clip_get_longest_video_es_info(engine_->get_clip_list(), &info);
  if (index < 0 || !out) return index;
  out->video_type = info.mpeg_version == 2 ? StreamKind::mpeg2_video : StreamKind::mpeg1_video;
  out->mpeg2 = info.mpeg_version == 2;
  out->width = info.width;
  out->height = info.height;
  out->frame_rate = info.frame_rate;
  out->aspect_ratio_information = info.aspect_ratio_code;
  out->bit_rate = info.video_bit_rate;
  out->vbr = info.vbr;
  out->chroma_format = info.chroma;
  out->stream_id = info.stream_id;
  out->pid = info.pid;
  return index;
}

int MPEG_Editor::get_reference_audio_info(AudioInfo* out) {
  if (!engine_ || engine_->get_clip_list().empty()) return -1;
  ClipInfo info;
  int at = -1;
  if (!clip_find_reference_audio_clip_at(engine_->get_clip_list(), &at, &info)) return 0;
  if (out) {
    out->layer = info.audio_layer;
    out->channels = info.channels;
    out->sample_rate = info.sample_rate;
    out->bit_rate = info.audio_bit_rate;
    out->frame_size = info.audio_frame_size;
    out->stream_id = info.stream_id;
    out->pid = info.pid;
    out->audio_type = info.get_audio_type();
  }
  return 1;
}
