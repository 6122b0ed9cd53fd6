/*
 * Reads the elementary streams of a clip's file and turns them into ClipInfo and ESData
 * descriptions, frame periods, durations and frame counts. file_streams demuxes the file anew on
 * each call and puts the first video stream first; the info and es_data getters all start from it,
 * except audio-only files, which go through ESData::open. Frame periods are stored on the clip the
 * first time they are asked for. mpeg_clip_get_audio_range turns a copied edit list into one
 * counted in audio frames, and mpeg_clip_select_audio_track gives copies of the records set to the
 * same audio track.
 */
#include "clips/clip_streams.h"

#include <cmath>
#include <memory>
#include <vector>

#include "demux/demuxer_cache.h"
#include "clips/clip_list.h"
#include "clips/clip_verify.h"
#include "formats/still_loader.h"
#include "foundation/file_stamp.h"
#include "foundation/trace.h"

namespace {

// Used as the frame rate when neither the caller nor the record gives one.
constexpr double kNtsc = 30000.0 / 1001.0;

// Every stream of an MPEG file with video, the first video stream first.
std::vector<ESData> file_streams(const Clip* c) {
  std::vector<ESData> out;
  // Any other clip type, or a clip without a file name, gives an empty vector.
  if (!Clip::is_mpeg_video_type(c->clip_type) || !c->get_file_name()) return out;
  // The stream descriptions are copied into out while the demuxer still exists; it is freed on
  // every return.
  std::unique_ptr<DeMuxer> dm(demuxer_create(c->get_file_name(), 0));
  if (!dm) {
    trace("MPEG_Clip::get_es_data (ERROR): demuxer_create () failed for <%s>\n", c->get_file_name());
    return out;
  }
  int n = 0;
  const ESData* es = dm->get_es_data(&n);
  // Example: streams audio, video, audio come out as video, audio, audio (file indices 1, 0, 2).
  int first_video = -1;
  for (int i = 0; i < n && first_video < 0; ++i)
    if (es[i].is_video()) first_video = i;
  if (first_video >= 0) out.push_back(es[first_video]);
  for (int i = 0; i < n; ++i)
    if (i != first_video) out.push_back(es[i]);
  return out;
}

void video_info_of(const ESData& e, ClipInfo* out) {
  out->init();
  out->mpeg_version = e.is_video_mpeg2() ? 2 : 1;
  out->width = e.get_video_width();
  out->height = e.get_video_height();
  out->video_bit_rate = e.get_video_bit_rate();
  out->vbr = e.is_vbr();
  out->frame_rate = e.get_video_frame_rate();
  out->aspect_ratio_code = e.get_video_pel_aspect_ratio();
  out->chroma = e.get_video_chroma_format();
  out->stream_id = e.stream_id;
  out->pid = e.pid;
  // Video descriptions take info_words[0]; audio_info_of takes info_words[1].
  out->stream_word = e.info_words[0];
}

void audio_info_of(const ESData& e, ClipInfo* out) {
  out->init();
  // AC-3 and LPCM streams have no MPEG audio layer or CRC flag, so both are written as 0.
  out->audio_layer = e.ac3 || e.lpcm ? 0 : e.get_audio_layer();
  out->audio_bit_rate = e.get_audio_bit_rate();
  out->sample_rate = e.get_audio_sample_rate();
  out->channels = e.get_channel_count();
  out->audio_frame_size = e.get_audio_frame_size();
  out->crc = e.ac3 || e.lpcm ? 0 : e.get_audio_crc_flag();
  out->ac3_channels = e.ac3 ? e.get_ac3_channels() : 0;
  if (e.ac3) {
    out->ac3_language = e.get_ac3_language_code();
    out->ac3_language2 = e.get_ac3_language_code2();
  }
  out->stream_id = e.stream_id;
  out->pid = e.pid;
  out->stream_word = e.info_words[1];
}

// Descriptions of the streams of one kind: with n = 1 the chosen one (else
// the first); otherwise the chosen one at out[0] and the others after it in
// the file's order, with no gap where the chosen one stood. *chosen tells
// whether the chosen stream was met.
int describe_streams(const std::vector<ESData>& streams, int id, int pid, ClipInfo* out, int n,
                     void (*fill)(const ESData&, ClipInfo*), bool* chosen) {
  *chosen = false;
  // With n == 1 a match needs both the id and the pid, the last match wins, and streams[0] is used
  // when nothing matches, so *chosen is set even then.
  if (n == 1) {
    const ESData* pick = &streams[0];
    for (const ESData& e : streams)
      if (e.stream_id == id && e.pid == pid) pick = &e;
    fill(*pick, out);
    *chosen = true;
    return 1;
  }
  const ESData* pick = nullptr;
  // With n > 1 a pid of 0 matches any pid, and the first match is taken.
  for (const ESData& e : streams)
    if (e.stream_id == id && (pid == 0 || e.pid == pid)) {
      pick = &e;
      break;
    }
  int written = 0;
  if (pick) {
    fill(*pick, &out[0]);
    *chosen = true;
    ++written;
  }
  // The other streams fill out[1] onward. Example: streams A, B, C with B chosen and n = 3 give B,
  // A, C. With no match, out[0] is not written and the others still start at out[1].
  int next = 1;
  for (const ESData& e : streams) {
    if (&e == pick) continue;
    if (next >= n) break;
    fill(e, &out[next++]);
    ++written;
  }
  return written;
}

// Video facts on first use.
void load_video_info(Clip* c) {
  // A positive period means it is already known, so the file is read at most until a frame rate is
  // found.
  if (c->video_frame_period > 0) return;
  if (c->frame_rate <= 0) {
    ClipInfo v;
    // Passing n = 1 reads the rate without changing the clip's other fields. Example: 25 fps gives
    // a period of 0.04 s.
    if (clip_get_video_es_info(c, &v, 1)) c->frame_rate = v.frame_rate;
  }
  if (c->frame_rate > 0) c->video_frame_period = 1.0 / c->frame_rate;
}

void load_audio_info(Clip* c) {
  // A period below 8 ms counts as not yet set.
  if (c->audio_frame_period < 0.008) clip_set_abs_parameters(c);
}

}  // namespace

double clip_get_video_frame_period(Clip* c) {
  load_video_info(c);
  return c->video_frame_period;
}
double clip_get_video_time_of(Clip* c) { return clip_get_video_frame_period(c) * c->count; }
double clip_get_video_start_time(Clip* c) { return clip_get_video_frame_period(c) * c->start; }
double clip_get_video_transition_time(Clip* c) { return clip_get_video_frame_period(c) * c->transition_length; }
double clip_get_video_time_without_transition(Clip* c) {
  return clip_get_video_frame_period(c) * (c->count - c->transition_length);
}

double clip_get_frame_period(Clip* c) {
  load_audio_info(c);
  return c->audio_frame_period;
}
double clip_get_length_time(Clip* c) {
  // With audio_units the count is already in audio frames; otherwise the stored audio length is
  // used, loaded when it is at most 0.0001.
  if (c->audio_units) return c->count * clip_get_frame_period(c);
  if (c->audio_length <= 0.0001) load_audio_info(c);
  return c->audio_length;
}
double clip_get_time_of(Clip* c) {
  // In audio units the start read is alternative_start, which mpeg_clip_get_audio_range sets equal
  // to start.
  return clip_get_frame_period(c) * (c->audio_units ? c->alternative_start : c->start);
}
double clip_get_transition_time(Clip* c) { return clip_get_frame_period(c) * c->transition_length; }
double clip_get_time_without_transition(Clip* c) {
  return clip_get_frame_period(c) * (c->count - c->transition_length);
}

int clip_set_count(Clip* c, int n) {
  if (c->is_still_image()) {
    // Stills take any count of at least 1 and keep their old count otherwise.
    if (n >= 1) c->count = n;
    return c->count;
  }
  // Video frames are preferred; the audio total serves audio-only clips.
  const int total = c->video_frame_total > 0 ? c->video_frame_total : c->audio_frame_total;
  if (total < 1) {
    c->count = 0;
    return 0;
  }
  // Start moves back so that start + n stays within the file. Example: total 100, start 90, n 20
  // gives start 80, count 20; n 150 would give start -50, so start becomes 0 and the count 100.
  if (c->start + n > total) {
    c->start = total - n;
    if (c->start < 0) {
      c->start = 0;
      n = total;
    }
  }
  c->count = n;
  return n;
}

int mpeg_clip_get_video_es_data(MPEG_Clip* c, ESData* out) {
  if (!out) return 0;
  if (Clip::is_mpeg_video_type(c->clip_type)) {
    const std::vector<ESData> es = file_streams(c);
    const ESData* pick = nullptr;
    // A stream id or pid of 0 on the clip matches any.
    for (const ESData& e : es)
      if (e.is_video() && (c->video_stream_id == 0 || e.stream_id == c->video_stream_id) &&
          (c->video_pid == 0 || e.pid == c->video_pid)) {
        pick = &e;
        break;
      }
    // As file_streams puts a video stream first, this falls back to the first video stream when
    // none matches the clip's ids.
    if (!pick && !es.empty() && es[0].is_video()) pick = &es[0];
    if (!pick) return 0;
    *out = *pick;
    return 1;
  }
  // For other picture kinds a sequence header is built from the picture's size; still images are
  // measured from the file, others use the clip's width and height.
  if (!is_picture_file_kind(c->clip_type) || !c->get_file_name()) return 0;
  // Stills and foreign movies: an MPEG sequence header of their size.
  int w = c->width, h = c->height;
  if (is_still_image_kind(c->clip_type)) {
    StillPicture pic;
    if (!load_still_picture(c->get_file_name(), &pic)) return 0;
    w = pic.width, h = pic.height;
  }
  if (w < 1 || h < 1) return 0;
  SeqHdr s;
  s.setup(w, h, c->video_bit_rate, c->frame_rate > 0 ? c->frame_rate : kNtsc, c->mpeg2);
  out->clear();
  out->set_video_header(s);
  out->set_name(c->get_file_name());
  // The clip takes back what the built header holds, so later reads agree with it.
  c->mpeg2 = s.mpeg2 ? 1 : 0;
  c->width = w;
  c->height = h;
  c->video_bit_rate = s.get_bit_rate();
  c->frame_rate = s.get_frame_rate();
  c->aspect_ratio_code = s.get_aspect_ratio_information();
  return 1;
}

namespace {

// Audio files read once per version: a save asks for the same clip's stream
// many times.
bool audio_file_stream(const char* name, ESData* out) {
  // Keyed by the file's stamp; failed opens are not stored, so they are tried again on the next
  // call.
  static StampedCache<ESData> described;
  const std::optional<FileStamp> stamp = name ? FileStamp::of(name) : std::nullopt;
  if (!stamp) return false;
  if (std::optional<ESData> known = described.find(*stamp)) {
    *out = *known;
    return true;
  }
  int err = 1;
  // err starts non-zero so that only an open that clears it counts as success.
  out->open(name, &err);
  if (err) return false;
  described.put(*stamp, *out);
  return true;
}

}  // namespace

int mpeg_clip_get_audio_es_data(const MPEG_Clip& c, ESData* out) {
  if (!out || !(Clip::is_mpeg_video_type(c.clip_type) || c.audio_stream_count > 0)) return 0;
  // Audio-only files are read whole; for movies the demuxed audio stream must match the clip's
  // stream id, and its pid too unless the clip's pid is 0.
  if (c.clip_type == StreamKind::mpeg_audio || c.clip_type == StreamKind::ac3) return audio_file_stream(c.get_file_name(), out) ? 1 : 0;
  for (const ESData& e : file_streams(&c)) {
    if (!e.is_audio() || e.stream_id != c.audio_stream_id || (c.audio_pid && e.pid != c.audio_pid)) continue;
    *out = e;
    return 1;
  }
  return 0;
}

int mpeg_clip_get_es_data(const MPEG_Clip* c, ESData* out, int capacity) {
  if (!out || capacity < 1) {
    trace("MPEG_Clip::get_es_data (ERROR): input parameter %s", !out ? "es_data=nil, " : "");
    trace("es_size=%d\n", capacity);
    return 0;
  }
  if (!Clip::is_mpeg_video_type(c->clip_type)) {
    // The copy takes the header values that mpeg_clip_get_video_es_data writes back, since c is
    // const.
    MPEG_Clip copy(*c);
    return mpeg_clip_get_video_es_data(&copy, out);
  }
  const std::vector<ESData> es = file_streams(c);
  // A short buffer is traced and filled up to its capacity, and the count written is returned.
  if (int(es.size()) > capacity)
    trace("MPEG_Clip::get_es_data (ERROR): es_size (%d) is too small (%d)\n", capacity, int(es.size()));
  const int n = std::min(capacity, int(es.size()));
  for (int i = 0; i < n; ++i) out[i] = es[size_t(i)];
  return n;
}

int clip_get_video_es_info(Clip* c, ClipInfo* out, int n) {
  if (!out || n < 1) {
    trace("Clip::get_video_es_info (ERROR): invalid input (nil/0)\n");
    return 0;
  }
  // Non-MPEG clips are described through this copy, so the header values written back do not reach
  // c.
  MPEG_Clip m(*c);
  std::vector<ESData> videos;
  if (Clip::is_mpeg_video_type(c->clip_type)) {
    for (const ESData& e : file_streams(c))
      if (e.is_video() && videos.size() < 8) videos.push_back(e);
  } else {
    ESData e;
    if (mpeg_clip_get_video_es_data(&m, &e)) videos.push_back(e);
  }
  if (videos.empty()) return 0;
  // A still with no chosen stream adopts the first one when more than one description is asked
  // for.
  if (c->video_stream_id == 0 && c->is_still_image() && n > 1) c->video_stream_id = videos[0].stream_id;
  bool first = false;
  const int written = describe_streams(videos, c->video_stream_id, c->video_pid, out, n, video_info_of, &first);
  // Without the chosen stream the clip's fields are left as they were.
  if (!first) {
    trace("Clip::get_video_es_info (): invalid video stream id = 0x%02x (%d)\n", c->video_stream_id,
          c->video_stream_id);
    return written;
  }
  // A single description (as load_video_info asks) leaves the clip untouched; longer requests copy
  // the chosen stream's format onto it.
  if (n == 1) return 1;
  c->mpeg2 = out[0].mpeg_version == 2;
  c->width = out[0].width;
  c->height = out[0].height;
  c->video_bit_rate = out[0].video_bit_rate;
  c->frame_rate = out[0].frame_rate;
  return written;
}

int clip_get_audio_es_info(Clip* c, ClipInfo* out, int n) {
  if (!out || n < 1) {
    trace("ERROR (Clip::get_audio_es_info): invalid input (nil/0)\n");
    return 0;
  }
  // Audio comes from the demuxed streams of a movie that has audio, or from opening an audio-only
  // file directly.
  const bool mpeg_with_audio = Clip::is_mpeg_video_type(c->clip_type) && c->audio_stream_count > 0;
  if (!mpeg_with_audio && c->clip_type != StreamKind::mpeg_audio && c->clip_type != StreamKind::ac3) {
    trace("ERROR (Clip::get_audio_es_info): non-MPEG clip\n");
    return 0;
  }
  std::vector<ESData> audios;
  if (mpeg_with_audio) {
    for (const ESData& e : file_streams(c))
      if (e.is_audio() && audios.size() < 16) audios.push_back(e);
  } else {
    ESData e;
    int err = 1;
    e.open(c->get_file_name(), &err);
    if (!err) audios.push_back(e);
  }
  if (audios.empty()) return 0;
  bool first = false;
  const int written = describe_streams(audios, c->audio_stream_id, c->audio_pid, out, n, audio_info_of, &first);
  if (!written)
    trace("ERROR (Clip::get_audio_es_info): invalid audio stream id = %3d (%2d)\n", c->audio_stream_id,
          c->audio_pid);
  return written;
}

int clip_get_es_info(Clip* c, ClipInfo* out, int n) {
  if (!out || n < 1) {
    trace("Clip::get_es_info (ERROR): input parameter %s", !out ? "es_info=nil, " : "");
    trace("es_size=%d\n", n);
    return 0;
  }
  int written = 0;
  for (const ESData& e : file_streams(c)) {
    // At most 24 descriptions, in file_streams order, video described as video and every other
    // stream as audio.
    if (written >= std::min(n, 24)) break;
    if (e.is_video()) video_info_of(e, &out[written++]);
    else audio_info_of(e, &out[written++]);
  }
  // Audio-only files are not demuxed, so out[0] is filled from the clip's own stored audio fields.
  if (written == 0 && (c->clip_type == StreamKind::mpeg_audio || c->clip_type == StreamKind::ac3)) {
    out[0].init();
    out[0].stream_id = c->audio_stream_id;
    out[0].pid = c->audio_pid;
    out[0].audio_layer = c->audio_layer;
    out[0].audio_bit_rate = c->audio_bit_rate;
    out[0].sample_rate = c->sample_rate;
    out[0].channels = c->channels;
    out[0].ac3_channels = c->ac3_channels;
  }
  return written;
}

EditList mpeg_clip_get_audio_range(EditList& list, int sample_rate, int layer, double frame_rate) {
  if (list.empty()) return {};
  // The rate falls back to the first record's, then to kNtsc.
  if (frame_rate < 0.1) frame_rate = list[0].frame_rate >= 0.1 ? list[0].frame_rate : kNtsc;
  EditList copy = clip_copy(list, 0, 0);
  if (copy.empty()) return copy;
  // A list already in audio units is returned as its copy.
  if (copy[0].audio_units) return copy;
  // Transitions become plain cuts: half from each side.
  for (int i = 1; i < copy.size(); ++i) {
    MPEG_Clip* c = &copy[i];
    if (!c->transition_length) continue;
    // Example: a transition of 5 frames takes 2 off the previous record's count and moves this
    // record's start on by 3 while shortening it by 3.
    const int half = c->transition_length / 2;
    copy[i - 1].count -= half;
    const int rest = c->transition_length - half;
    c->start += rest;
    c->count -= rest;
    c->transition_id = c->transition_length = 0;
    c->set_transition_full(0);
    c->set_transition_offset(0);
  }
  // Layer 0 is AC-3 output, whose frames hold 1536 samples.
  const double d = (layer == 1 ? 384.0 : layer == 0 ? 1536.0 : 1152.0) / (sample_rate > 0 ? sample_rate : 44100);
  double video_time = 0, audio_time = 0;
  for (MPEG_Clip& record : copy) {
    MPEG_Clip* c = &record;
    c->audio_units = 1;
    if (c->is_still_image()) {
      c->sample_rate = sample_rate;
      c->audio_layer = layer;
      c->frame_rate = frame_rate;
    }
    double start = c->start, count = c->count;
    // Records at another rate are rescaled to the target rate. Example: 100 frames at 25 fps at a
    // target of 29.97 become round(119.88) = 120.
    if (c->frame_rate > 0 && std::fabs(c->frame_rate - frame_rate) >= 0.0001) {
      start = std::round(start * frame_rate / c->frame_rate);
      count = std::round(count * frame_rate / c->frame_rate);
    }
    // One video frame lasts 1 / frame_rate seconds, so ratio audio frames cover it; overlays are
    // rescaled with it and keep a length of at least 1.
    const double ratio = 1.0 / (d * frame_rate);
    for (OverlayClip& o : c->overlays) {
      o.position = int(std::lround(o.position * ratio));
      o.length = std::max(1, int(std::lround(o.length * ratio)));
    }
    c->start = int(std::lround(start / frame_rate / d));
    c->alternative_start = c->start;
    // The audio never drifts from the video by a frame or more.
    c->count = std::max(1, int(std::lround((count / frame_rate - (audio_time - video_time)) / d)));
    c->audio_start = audio_time;
    c->video_start = start / frame_rate;
    c->video_output = video_time;
    c->audio_range_length = c->count * d;
    audio_time += c->count * d;
    video_time += count / frame_rate;
    c->audio_frame_period = d;
  }
  // One more audio frame keeps the audio from ending before the video.
  if (audio_time < video_time) {
    copy.back().count += 1;
    copy.back().audio_range_length += d;
  }
  // Restores the list's invariants and renumbers the rebuilt records.
  clip_update(copy);
  return copy;
}

namespace {

// The audio streams of a clip's file in list order (the tracks a user picks
// from), at most eight.
std::vector<ESData> audio_tracks(const Clip* c) {
  std::vector<ESData> out;
  for (ESData& e : file_streams(c))
    if (!e.is_video() && e.is_audio() && out.size() < 8) out.push_back(std::move(e));
  return out;
}

// Codes 4 and 5 set AC-3 and LPCM apart from the MPEG header modes; -1 means no header.
int audio_mode(const ESData& e) {
  if (e.ac3) return 4;
  if (e.lpcm) return 5;
  const FrmHdr* h = e.get_audio_header();
  return h ? h->mode : -1;
}

// Tracks match only on equal sample rate, channel count, layer, bit rate and mode.
bool same_audio(const ESData& a, const ESData& b) {
  return a.sample_rate == b.sample_rate && a.get_channel_count() == b.get_channel_count() && a.layer == b.layer &&
         a.audio_bit_rate == b.audio_bit_rate && audio_mode(a) == audio_mode(b);
}

}  // namespace

EditList mpeg_clip_select_audio_track(const EditList& list, int index) {
  if (list.empty()) {
    trace("ERROR (mpegclip_select_audio_track): in_list=nil\n");
    return {};
  }
  const std::vector<ESData> head = audio_tracks(&list[0]);
  // The index must exist among the first record's tracks and be below its audio_stream_count.
  if (index < 0 || index >= int(head.size()) || index >= list[0].audio_stream_count) {
    trace("ERROR (mpegclip_select_audio_track): track %d of %d\n", index, int(head.size()));
    return {};
  }
  const ESData& ref = head[size_t(index)];
  EditList out;
  for (int i = 0; i < list.size(); ++i) {
    const MPEG_Clip* c = &list[i];
    // The first record reuses the tracks already read for it.
    const std::vector<ESData> tracks = i == 0 ? head : audio_tracks(c);
    // Every record needs a track at this index in the first record's format; one failure empties
    // the whole result.
    if (index >= int(tracks.size()) || !same_audio(tracks[size_t(index)], ref)) {
      trace("ERROR (mpegclip_select_audio_track): clip <%s> has no track %d like the first clip's\n",
            c->get_file_name() ? c->get_file_name() : "", index);
      return {};
    }
    // Each record is copied, and only the copy gets the chosen stream.
    MPEG_Clip copy(*c);
    const ESData& t = tracks[size_t(index)];
    clip_select_audio_stream(&copy, t.stream_id, t.pid);
    out.push_back(std::move(copy));
  }
  return out;
}
