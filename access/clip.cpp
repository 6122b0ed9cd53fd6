/*
 * Keeps the clip records: overlays laid over a stretch of a clip, the stream description of one
 * stream, and the clip itself with its frame range and transition. An overlay's picture kind comes
 * from probing its file when it is set, and its name is stored only once it is accepted. A clip
 * holds its overlays sorted by position and refuses overlapping ones. After the clip's range
 * changes, clip_overlays trims the overlays to fit. Audio classification is done by ClipInfo, and
 * Clip forwards its chosen audio stream's fields to it.
 */
#include "access/clip.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/trace.h"
#include "formats/jpeg_decoder.h"
#include "formats/still_loader.h"

namespace {

// A file name that may be absent (null).
void assign_name(std::string& file_name, bool& has_file, const char* name) {
  // has_file keeps a null name apart from an empty one, so get_image_file and get_file_name return
  // null only after a null name was given.
  has_file = name != nullptr;
  if (name) file_name = name;
  else file_name.clear();
}

}  // namespace

// ---- OverlayClip ----

OverlayClip& OverlayClip::operator=(const OverlayClip& other) {
  if (this == &other) return *this;
  kind = other.kind;
  position = other.position;
  length = other.length;
  effect_id = other.effect_id;
  effect_span = other.effect_span;
  effect_offset = other.effect_offset;
  // The source was probed already: copy the name as it stands.
  file_name = other.file_name;
  has_file = other.has_file;
  picture_data = other.picture_data;
  picture_size = other.picture_size;
  return *this;
}

void OverlayClip::clear() { *this = OverlayClip(); }

OverlayClip::OverlayClip(int pos, int len, int effect)
    : position(pos), length(len), effect_id(effect), effect_span(len) {}

std::optional<OverlayClip> OverlayClip::with_image(const char* image_file, OverlayKind k, int pos, int len, int effect) {
  OverlayClip r(pos, len, effect);
  r.kind = k;
  // A refused image (set_image_file answering 1) gives no overlay at all. When k is not none, the
  // file is stored without being probed.
  if (r.set_image_file(image_file)) return std::nullopt;
  return r;
}

int OverlayClip::set_image_file(const char* name) {
  // Only a record of kind none probes the file. The still loader is tried first and only its
  // bitmap result is taken, then the JPEG check runs. A file that passes neither leaves both kind
  // and name as they were.
  if (kind == OverlayKind::none && name) {
    StillPicture pic;
    if (load_still_picture(name, &pic) && pic.clip_type == StreamKind::bitmap_image) {
      kind = OverlayKind::bitmap;
    } else if (jpeg_check_file(name) == 0) {
      kind = OverlayKind::jpeg;
    } else {
      return 1;
    }
  }
  // A null name clears the stored name and has_file, whatever the kind.
  assign_name(file_name, has_file, name);
  return 0;
}

bool OverlayClip::equals(const OverlayClip& o) const {
  if (kind != o.kind || effect_id != o.effect_id || position != o.position || length != o.length ||
      effect_span != o.effect_span || effect_offset != o.effect_offset)
    return false;
  // Rates within 0.01 of each other count as equal, so 29.97 and 29.97002997 match.
  if (std::fabs(frame_rate - o.frame_rate) > 0.01) return false;
  // Names are compared only when both records hold one.
  if (has_file != o.has_file || (has_file && file_name != o.file_name)) return false;
  if ((picture_data == nullptr) != (o.picture_data == nullptr)) return false;
  if (picture_data) {
    if (picture_size != o.picture_size) return false;
    // Pictures are compared by content; a negative size compares zero bytes.
    if (std::memcmp(picture_data, o.picture_data, size_t(std::max(0, picture_size))) != 0) return false;
  }
  return true;
}

// ---- ClipInfo ----

void ClipInfo::init() {
  mpeg_version = pid = stream_id = stream_word = width = height = 0;
  chroma = 1;
  video_bit_rate = vbr = aspect_ratio_code = 0;
  frame_rate = 0;
  audio_layer = channels = audio_bit_rate = sample_rate = audio_frame_size = crc = ac3_channels = 0;
  ac3_language = ac3_language2 = -1;
}

StreamKind ClipInfo::get_audio_type() const {
  // A nonzero layer marks MPEG audio, and only stream ids 0xC0 to 0xDF are accepted for it. A
  // layer with any other id gives none, before the AC-3 and LPCM ranges are looked at.
  if (audio_layer && stream_id >= 0xC0 && stream_id <= 0xDF) return StreamKind::mpeg_audio;
  if (audio_layer) return StreamKind::none;
  if (stream_id >= 0x80 && stream_id <= 0x87) return StreamKind::ac3;
  if (stream_id >= 0xA0 && stream_id <= 0xA7) return StreamKind::lpcm;
  // Example: at 48000 Hz stereo the limit is 48000 * 2 * 16 = 1536000. A 448000 bit/s stream with
  // AC-3 channels is therefore AC-3, while one at or above the limit falls through to none.
  if (stream_id == 0xBD) {
    // On this stream id, a nonzero pid counts as AC-3 with no bit-rate test.
    if (pid != 0) return StreamKind::ac3;
    // A mono AC-3 stream has fewer full channels than the two it decodes to.
    if (ac3_channels > 0 && audio_bit_rate < sample_rate * std::max(channels, 1) * 16) return StreamKind::ac3;
  }
  return StreamKind::none;
}

bool ClipInfo::operator==(const ClipInfo& o) const {
  return mpeg_version == o.mpeg_version && pid == o.pid && stream_id == o.stream_id &&
         stream_word == o.stream_word && width == o.width && height == o.height && chroma == o.chroma &&
         video_bit_rate == o.video_bit_rate && vbr == o.vbr && aspect_ratio_code == o.aspect_ratio_code &&
         frame_rate == o.frame_rate && audio_layer == o.audio_layer && channels == o.channels &&
         audio_bit_rate == o.audio_bit_rate && sample_rate == o.sample_rate &&
         audio_frame_size == o.audio_frame_size && crc == o.crc && ac3_channels == o.ac3_channels &&
         ac3_language == o.ac3_language && ac3_language2 == o.ac3_language2;
}

// ---- Clip ----

Clip::~Clip() = default;

// Every field, overlays included, copies as it stands.
Clip& Clip::operator=(const Clip& o) = default;

const char* Clip::get_clip_name(StreamKind kind) {
  // Code 1 gives the first name and code 14 the last. Every other code, none included, is logged
  // and gives "Unknown".
  const int type = int(kind);
  static const char* const names[] = {"MPEG-1 Audio Stream",   "MPEG-1 Video Stream",
                                      "MPEG-2 Video Stream",   "MPEG-1 Systems Stream",
                                      "MPEG-1 Video-CD Stream", "MPEG-2 Program Stream",
                                      "MPEG-2 SVCD Stream",    "MPEG-2 Transport Stream",
                                      "AC-3 Audio Stream",     "Linear PCM Stream",
                                      "JPEG Still Image",      "Windows Bitmap Image",
                                      "QuickTime Still JPEG Sequence", "AVI DIB (RGB) Sequence"};
  if (type < 1 || type > 14) {
    trace("Clip::get_clip_name (ERROR): invalid clip type=%d\n", type);
    return "Unknown";
  }
  return names[type - 1];
}

bool Clip::equals(const Clip& o) const {
  if (clip_type != o.clip_type) return false;
  if (has_file != o.has_file || (has_file && file_name != o.file_name)) return false;
  // File sizes within 0.0001 of each other count as equal.
  if (std::fabs(file_size - o.file_size) > 0.0001) return false;
  if (start != o.start || count != o.count || transition_id != o.transition_id ||
      transition_length != o.transition_length || transition_value1 != o.transition_value1 ||
      transition_value2 != o.transition_value2)
    return false;
  // Overlays are compared pairwise in list order.
  if (overlays.size() != o.overlays.size()) return false;
  for (size_t i = 0; i < overlays.size(); ++i)
    if (!overlays[i].equals(o.overlays[i])) return false;
  // Stream ids and pids are compared only when both clips have the same number of streams, two or
  // more. With one stream, or differing counts, they are not compared.
  if (video_stream_count == o.video_stream_count && video_stream_count >= 2 &&
      (video_stream_id != o.video_stream_id || video_pid != o.video_pid))
    return false;
  if (audio_stream_count == o.audio_stream_count && audio_stream_count >= 2 &&
      (audio_stream_id != o.audio_stream_id || audio_pid != o.audio_pid))
    return false;
  return true;
}

StreamKind Clip::get_audio_type() const {
  // The audio fields go into a ClipInfo so that clips and stream descriptions share one
  // classification.
  ClipInfo info;
  info.audio_layer = audio_layer;
  info.stream_id = audio_stream_id;
  info.pid = audio_pid;
  info.ac3_channels = ac3_channels;
  info.channels = channels;
  info.audio_bit_rate = audio_bit_rate;
  info.sample_rate = sample_rate;
  return info.get_audio_type();
}

void Clip::set_file_name(const char* name) {
  assign_name(file_name, has_file, name);
}

const OverlayClip* Clip::get_field_pair(int* out_count) const {
  // The count is written even when there are no overlays; the pointer is null then.
  if (out_count) *out_count = int(overlays.size());
  return overlays.empty() ? nullptr : overlays.data();
}

int Clip::add_overlay_record(const OverlayClip& r) {
  // Refuses a start outside [start, start + count) and a length below 1. The end may pass the
  // clip's last frame; clip_overlays trims it later.
  if (r.position < start || r.position >= start + count || r.length < 1) return 0;
  // Any shared frame refuses, and so does an end that touches an existing
  // start: one that holds another overlay whole is refused too.
  for (const OverlayClip& o : overlays)
    if (r.position < o.position + o.length && r.position + r.length >= o.position) return 0;
  // Inserting before the first overlay that starts later keeps the list in position order.
  auto at = std::find_if(overlays.begin(), overlays.end(),
                         [&](const OverlayClip& o) { return o.position > r.position; });
  overlays.insert(at, r);
  return 1;
}

int Clip::insert_overlay(int effect_id, int position, int length) {
  return add_overlay_record(OverlayClip(position, length, effect_id));
}

int Clip::remove_overlay_at(int frame) {
  // A negative frame clears every overlay and returns 0 rather than the frames removed.
  if (frame < 0) {
    overlays.clear();
    return 0;
  }
  int removed = 0;
  // Walks backward so that erasing never shifts an entry not yet visited. The result is the sum of
  // the removed overlays' lengths.
  for (size_t i = overlays.size(); i-- > 0;) {
    if (overlays[i].covers(frame)) {
      removed += overlays[i].length;
      overlays.erase(overlays.begin() + long(i));
    }
  }
  return removed;
}

void Clip::set_overlays(const OverlayClip* list, int n) {
  overlays.clear();
  // Copies the records as given, with no sorting or range check; a null list gives an empty set
  // for any n.
  for (int i = 0; list && i < n; ++i) overlays.push_back(list[i]);
}

void Clip::clip_overlays() {
  const int first = start, past = start + count;
  for (size_t i = overlays.size(); i-- > 0;) {
    OverlayClip& o = overlays[i];
    // Each overlay takes the clip's rate, which set_frame_rate ignores outside 5 to 60.
    o.set_frame_rate(frame_rate);
    // Drops overlays wholly outside [first, past), and every overlay when the count is below 1.
    if (o.position + o.length <= first || o.position >= past || count < 1) {
      overlays.erase(overlays.begin() + long(i));
      continue;
    }
    // Example: a clip starting at 100 and an overlay at 90 of length 20 give position 100, length
    // 10 and an offset 10 larger, so the effect resumes where it would have been.
    if (o.position < first) {
      const int cut = first - o.position;
      o.position = first;
      o.length -= cut;
      o.effect_offset += cut;
    }
    // An overlay running past the clip's end is shortened to end at its last frame.
    if (o.position + o.length > past) o.length = past - o.position;
  }
}

bool Clip::overlay_reaches_end() const {
  for (const OverlayClip& o : overlays)
    if (o.effect_id == 9 || o.position + o.length >= start + count - 1) return true;
  return false;
}

void Clip::cut_transition() {
  // Example: start 0, count 100 and a 15-frame transition give start 15 and count 85. All four
  // transition fields are zeroed, so a second call moves nothing.
  start += transition_length;
  count -= transition_length;
  transition_id = transition_length = transition_value1 = transition_value2 = 0;
}
