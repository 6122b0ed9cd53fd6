/*
 * Reads, checks, adjusts and writes the settings of a save job: video encoder values, audio
 * encoder values, and the record data that ties them to a project of clips. Each loader finds its
 * bracketed section in a sectioned text file and reads numeric lines through next_ints. Bad values
 * either fail with 2 or are replaced by defaults so that reading can go on. The fix_* methods
 * force values into VCD, SVCD or DVD ranges, then recompute_clip_select keeps a selected clip only
 * if one clip already has the new values. EditorRecordData writes its record, then the audio,
 * video and project blocks, and reads them back in the order record, video, audio, clips.
 */
#include "clips/settings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "demux/demuxer_cache.h"
#include "clips/clip_streams.h"
#include "clips/cliplist_file.h"
#include "clips/text_fields.h"
#include "foundation/audio_header.h"
#include "foundation/mpeg_fields.h"
#include "foundation/output_path.h"
#include "foundation/trace.h"

namespace {

// The NTSC frame rate, about 29.97 frames per second.
constexpr double kNtsc = 30000.0 / 1001.0;

// The 0.0001 tolerance takes a stored 29.97 as NTSC, since it lies about 0.00003 from 30000/1001.
bool near_rate(double a, double b) { return std::fabs(a - b) < 0.0001; }

// The integers of the next non-comment line; false when there is none.
bool next_ints(FILE* f, std::vector<double>* out) {
  // Decimals are accepted too, so the frame rate line is read through here as well.
  std::string line;
  if (!rec_next_line(f, &line)) return false;
  std::istringstream in(line);
  out->clear();
  std::string w;
  while (in >> w) {
    char* end = nullptr;
    const double v = std::strtod(w.c_str(), &end);
    // Each word must parse whole, so "12abc" fails. Values beyond the int range are refused, which
    // keeps the callers' int() casts defined.
    if (!end || *end || !std::isfinite(v) || std::fabs(v) > 2147483647.0) return false;
    out->push_back(v);
  }
  return true;
}

// Fails on a missing line, an unreadable word or fewer than n values. Extra values stay in v, so
// callers can read optional trailing fields.
bool need(FILE* f, size_t n, std::vector<double>* v) { return next_ints(f, v) && v->size() >= n; }

// Frame rates of ".rec" files, including those written with two decimals:
// the MPEG rate within 0.006, else the value as it stands.
double rec_frame_rate(double r) {
  // Codes 1 to 8 are tried in order. For example, 29.97 written with two decimals is within 0.006
  // of 30000/1001 and comes back as that exact rate.
  for (int code = 1; code <= 8; ++code)
    if (std::fabs(mpeg_get_frame_rate(code) - r) < 0.006) return mpeg_get_frame_rate(code);
  return r;
}

// 25 and NTSC are kept. Any other rate goes to the nearer side of 26: 23.976 becomes 25, and 30
// becomes NTSC.
double fix_rate_vcd(double r) {
  if (near_rate(r, 25.0) || near_rate(r, kNtsc)) return r;
  return r > 26 ? kNtsc : 25.0;
}

// The MPEG video clip with the most frames. The first one wins a tie. The result is -1 when no
// such clip has a positive count.
int longest_video_clip(const EClip& p) {
  int best = -1, frames = 0;
  for (size_t i = 0; i < p.clips.size(); ++i) {
    const Clip& c = p.clips[i];
    if (Clip::is_mpeg_video_type(c.clip_type) && c.count > frames) {
      best = int(i);
      frames = c.count;
    }
  }
  return best;
}

}  // namespace

// ---- VideoEncoderData --------------------------------------------------------

bool VideoEncoderData::operator==(const VideoEncoderData& o) const {
  // The frame rate is compared within 0.01 and every other listed field exactly. The project's
  // name and clips are not compared.
  return clip_select == o.clip_select && mpeg2_format == o.mpeg2_format && width == o.width &&
         height == o.height && bit_rate == o.bit_rate && std::fabs(frame_rate - o.frame_rate) < 0.01 &&
         std::equal(filter, filter + 4, o.filter) && gop_size == o.gop_size && sub_gop_size == o.sub_gop_size &&
         gop_option == o.gop_option && fixed_mquant == o.fixed_mquant &&
         fixed_mq_max_bit_rate == o.fixed_mq_max_bit_rate && reserved == o.reserved &&
         std::equal(me, me + 3, o.me) && chroma_format == o.chroma_format && index_option == o.index_option;
}

// Motion-estimation ranges follow the size, (w/160)*4-1 clamped to 7..15. For 720x480 this gives
// 15 and 15; for 352x240 it gives 7 and 7.
void VideoEncoderData::set_size(int w, int h) {
  width = w;
  height = h;
  me[0] = std::clamp((w / 160) * 4 - 1, 7, 15);
  me[1] = std::clamp((h / 120) * 4 - 1, 7, 15);
}

// Only format, bit rate, rate, size and ME ranges are set; GOP, filter and quantizer fields keep
// their values.
void VideoEncoderData::set_default_values(int mpeg2) {
  mpeg2_format = mpeg2 ? 1 : 0;
  bit_rate = mpeg2 ? 4000000 : 1120000;
  frame_rate = kNtsc;
  set_size(mpeg2 ? 720 : 352, mpeg2 ? 480 : 240);
}

// Returns StreamKind::none when clip_select is out of range, so callers need no range check.
StreamKind VideoEncoderData::get_selected_clip_type() const {
  return clip_select >= 0 && clip_select < int(clips.size()) ? clips[size_t(clip_select)].clip_type : StreamKind::none;
}

// A valid selection is kept. If every clip is a still image, clip_select is left as it was.
void VideoEncoderData::select_default_clip() {
  if (clip_select >= 0 && clip_select < int(clips.size())) return;
  for (size_t i = 0; i < clips.size(); ++i)
    if (!clips[i].is_still_image()) {
      clip_select = int(i);
      return;
    }
}

// Returns 1 after storing the value. Returns 0 and leaves chroma_format unchanged when v is
// neither 1 nor 2, when the format is MPEG-1, or when the selected clip's elementary stream
// reports another chroma format.
int VideoEncoderData::set_chroma_format(int v) {
  if ((v != 1 && v != 2) || !mpeg2_format) return 0;
  if (clip_select >= 0 && clip_select < int(clips.size())) {
    MPEG_Clip c(clips[size_t(clip_select)]);
    ESData es;
    if (!mpeg_clip_get_video_es_data(&c, &es) || es.get_video_chroma_format() != v) return 0;
  }
  chroma_format = v;
  return 1;
}

// Returns 0 and leaves the outputs untouched unless the selected clip is a transport stream. The
// program PID comes from a demuxer opened on the clip's file (0 when none is created). The demuxer
// is deleted when the function returns.
int VideoEncoderData::get_transport_pids(int* program_pid, int* video_pid, int* audio_pid) const {
  if (get_selected_clip_type() != StreamKind::transport) return 0;
  const Clip& c = clips[size_t(clip_select)];
  std::unique_ptr<DeMuxer> demux(c.get_file_name() ? demuxer_create(c.get_file_name(), 0) : nullptr);
  if (program_pid) *program_pid = demux ? demux->get_pmt_pid() : 0;
  if (video_pid) *video_pid = c.video_stream_count > 0 ? c.video_pid : 0;
  if (audio_pid) *audio_pid = c.audio_stream_count > 0 ? c.audio_pid : 0;
  return 1;
}

// Returns early, keeping the current values, only when a valid index is given and size, bit rate
// and rate are already set. An index of -1 therefore always rebuilds the settings from the
// project.
void VideoEncoderData::init_data(const EClip& p, int index) {
  if (index >= 0 && index < int(p.clips.size()) && width && height && bit_rate && frame_rate > 0) return;
  static_cast<EClip&>(*this) = p;
  // Without a usable index, the longest MPEG video clip becomes the source.
  if (index < 0 || index >= int(p.clips.size())) index = longest_video_clip(p);
  if (index < 0) {
    trace("VideoEncoderData::init_data (ERROR): no MPEG clip found\n");
    trace("   select the 1st clip\n");
    // With an empty project, index 0 is still out of range, so c below is null and the MPEG-1
    // defaults are used.
    index = 0;
  }
  clip_select = index;
  const Clip* c = index < int(p.clips.size()) ? &p.clips[size_t(index)] : nullptr;
  if (!c || c->width < 1 || c->height < 1 || !(c->frame_rate > 0)) {
    trace("VideoEncoderData::init_data (ERROR): no video info found\n");
    set_default_values(0);
    return;
  }
  mpeg2_format = c->mpeg2 ? 1 : 0;
  bit_rate = c->video_bit_rate > 0 ? c->video_bit_rate : (mpeg2_format ? 4000000 : 1120000);
  frame_rate = c->frame_rate;
  // The GOP covers about half a second: 29.97 gives int(30.07*0.5) = 15, and 25 gives 12.
  gop_size = int((frame_rate + 0.1) * 0.5);
  sub_gop_size = 3;
  gop_option = 0;
  set_size(c->width, c->height);
}

// Runs only when a clip was selected. The selection survives only if some MPEG video clip matches
// format, rate, size and bit rate exactly; otherwise it becomes -1.
void VideoEncoderData::recompute_clip_select() {
  if (clip_select < 0) return;
  clip_select = -1;
  for (size_t i = 0; i < clips.size(); ++i) {
    const Clip& c = clips[i];
    if (Clip::is_mpeg_video_type(c.clip_type) && c.mpeg2 == mpeg2_format && near_rate(c.frame_rate, frame_rate) &&
        c.width == width && c.height == height && c.video_bit_rate == bit_rate) {
      clip_select = int(i);
      return;
    }
  }
}

// VCD means MPEG-1, no fixed quantizer, at most 1152000 bit/s, and 352x288 at 25 or 352x240 at
// NTSC.
bool VideoEncoderData::is_vcd() const {
  if (mpeg2_format || fixed_mquant || bit_rate > 1152000 || width != 352) return false;
  return (height == 288 && near_rate(frame_rate, 25.0)) || (height == 240 && near_rate(frame_rate, kNtsc));
}

void VideoEncoderData::fix_vcd() {
  if (!is_vcd()) {
    mpeg2_format = 0;
    // For example, 720x576 at 25 becomes MPEG-1 352x288 at 25 and 1150000 bit/s.
    frame_rate = fix_rate_vcd(frame_rate);
    bit_rate = 1150000;
    set_size(352, near_rate(frame_rate, 25.0) ? 288 : 240);
  }
  // The fixed quantizer is cleared even when the values already passed as VCD.
  fixed_mquant = fixed_mq_max_bit_rate = 0;
  recompute_clip_select();
}

bool VideoEncoderData::is_svcd() const {
  if (!mpeg2_format || (width != 480 && width != 352)) return false;
  return (height == 480 && near_rate(frame_rate, kNtsc)) || (height == 576 && near_rate(frame_rate, 25.0));
}

void VideoEncoderData::fix_svcd() {
  // Any width, 352 included, is reset to 480, and the rows follow the corrected rate.
  mpeg2_format = 1;
  fixed_mquant = fixed_mq_max_bit_rate = 0;
  frame_rate = fix_rate_vcd(frame_rate);
  set_size(480, near_rate(frame_rate, 25.0) ? 576 : 480);
  // Without a selected clip, a fixed quantizer of 2 capped at 2.6 Mbit/s is set. It is set after
  // the clearing above so that it survives.
  if (clip_select < 0) {
    fixed_mquant = 2;
    fixed_mq_max_bit_rate = 2600000;
    bit_rate = 2600000;
  }
  recompute_clip_select();
}

bool VideoEncoderData::is_dvd() const {
  // Rate code 3 is taken as PAL and code 4 as NTSC.
  const bool pal = mpeg_get_frame_rate_code(frame_rate) == 3;
  const bool ntsc = mpeg_get_frame_rate_code(frame_rate) == 4;
  // MPEG-1 passes at 352x240 NTSC or 352x288 PAL with no bit-rate check. MPEG-2 allows 240 or 288
  // rows only at 352 wide.
  if (!mpeg2_format) return width == 352 && ((height == 240 && ntsc) || (height == 288 && pal));
  if (bit_rate > 9800000 || (width != 720 && width != 704 && width != 352)) return false;
  if (ntsc) return height == 480 || (height == 240 && width == 352);
  if (pal) return height == 576 || (height == 288 && width == 352);
  return false;
}

void VideoEncoderData::fix_dvd() {
  if (!is_dvd()) {
    // For example, MPEG-2 640x480 at 30 and 12 Mbit/s becomes NTSC 720x480 at 9.8 Mbit/s, because
    // 640 is not below 353. A rate of 23.976 turns into 25.
    frame_rate = frame_rate > 26 ? kNtsc : 25.0;
    const bool pal = frame_rate < 26;
    if (mpeg2_format) {
      bit_rate = std::clamp(bit_rate, 1150000, 9800000);
      const int w = (width == 720 || width == 704 || width == 352) ? width : (width < 353 ? 352 : 720);
      set_size(w, pal ? 576 : 480);
    } else {
      set_size(352, pal ? 288 : 240);
      // MPEG-1 keeps its bit rate but never below 1150000.
      bit_rate = std::max(bit_rate, 1150000);
    }
  }
  fixed_mquant = fixed_mq_max_bit_rate = 0;
  recompute_clip_select();
}

int VideoEncoderData::write(FILE* f) const {
  std::fprintf(f, "//\n// video encoder parameters\n//\n[VideoEncoderData]\n");
  // The line order here is the order load reads the values back.
  std::fprintf(f, "  %d\n  %d\n  %d %d\n  %d\n", clip_select, mpeg2_format, width, height, bit_rate);
  // Six decimals: 23.976 must not come back as another rate.
  std::fprintf(f, "  %.6f\n", frame_rate);
  std::fprintf(f, "  %d %d %d\n  %d %d\n", gop_size, sub_gop_size, gop_option, fixed_mquant,
               fixed_mquant ? fixed_mq_max_bit_rate : 0);
  std::fprintf(f, "  %d %d %d\n  %d %d %d %d\n  %d %d\n\n", me[0], me[1], me[2], filter[0], filter[1], filter[2],
               filter[3], index_option, chroma_format);
  return std::ferror(f) ? 1 : 0;
}

int VideoEncoderData::load(FILE* f) {
  // The file is rewound first, so the section may stand anywhere in the file.
  std::rewind(f);
  if (!rec_find_section(f, "[VideoEncoderData]")) {
    trace("VideoEncoderData::load (ERROR): no video encoder data file-id found\n");
    return 2;
  }
  // Fields read before a failure keep their new values. Only the section id, short data,
  // clip_select and mpeg2_format end the load with 2; other bad values fall back to defaults.
  auto short_data = [] {
    trace("VideoEncoderData::load (ERROR): not enough data\n");
    return 2;
  };
  std::vector<double> v;
  if (!need(f, 1, &v)) return short_data();
  clip_select = int(v[0]);
  if (clip_select < -1) {
    trace("VideoEncoderData::load (ERROR): invalid clip_select (%d)\n", clip_select);
    clip_select = -1;
    return 2;
  }
  if (!need(f, 1, &v)) return short_data();
  mpeg2_format = int(v[0]);
  if (mpeg2_format != 0 && mpeg2_format != 1) {
    trace("VideoEncoderData::load (ERROR): invalid mpeg2_format (%d)\n", mpeg2_format);
    mpeg2_format = 0;
    return 2;
  }
  if (!need(f, 2, &v)) return short_data();
  // Any size the encoder takes, high definition included.
  if (v[0] < 16 || v[0] > 1920 || v[1] < 16 || v[1] > 1152) {
    trace("VideoEncoderData::load (ERROR): invalid width (%d) or height (%d)\n", int(v[0]), int(v[1]));
    // The fallback size depends on the mpeg2_format read just above.
    set_size(mpeg2_format ? 720 : 352, mpeg2_format ? 480 : 240);
  } else {
    set_size(int(v[0]), int(v[1]));
  }
  if (!need(f, 1, &v)) return short_data();
  bit_rate = int(v[0]);
  if (bit_rate < 1 || bit_rate > 20000000) {
    trace("VideoEncoderData::load (ERROR): invalid bit_rate (%d)\n", bit_rate);
    bit_rate = mpeg2_format ? 4000000 : 1120000;
  }
  if (!need(f, 1, &v)) return short_data();
  frame_rate = v[0];
  // A rate of 0 or 60 and above becomes 30. Any other rate is snapped to an MPEG rate when it lies
  // close to one.
  if (!(frame_rate > 0 && frame_rate < 60)) {
    trace("VideoEncoderData::load (ERROR): invalid frame_rate (%.2f)\n", frame_rate);
    frame_rate = 30.0;
  } else {
    frame_rate = rec_frame_rate(frame_rate);
  }
  if (!need(f, 3, &v)) return short_data();
  gop_size = int(v[0]), sub_gop_size = int(v[1]), gop_option = int(v[2]);
  if (gop_size < 0 || gop_size > 30 || sub_gop_size < 0 || sub_gop_size > 3) {
    trace("VideoEncoderData::load (ERROR): invalid gop_size (%d) or sub_gop_size (%d)\n", gop_size, sub_gop_size);
    // The default GOP uses the frame rate read on the line before.
    gop_size = int((frame_rate + 0.1) * 0.5);
    sub_gop_size = 3;
    gop_option = 0;
  }
  if (!need(f, 2, &v)) return short_data();
  fixed_mquant = int(v[0]), fixed_mq_max_bit_rate = int(v[1]);
  if (fixed_mquant < 0 || fixed_mquant > 31 || fixed_mq_max_bit_rate < 0 || fixed_mq_max_bit_rate > 20000000) {
    trace("VideoEncoderData::load (ERROR): invalid fixed_mquant (%d) or fixed_mq_max_bit_rate (%d)\n",
          fixed_mquant, fixed_mq_max_bit_rate);
    fixed_mquant = fixed_mq_max_bit_rate = 0;
  }
  // The cap only has a meaning with a fixed quantizer, matching what write stores.
  if (!fixed_mquant) fixed_mq_max_bit_rate = 0;
  if (!need(f, 3, &v)) return short_data();
  if (v[0] < 1 || v[0] > 128 || v[1] < 1 || v[1] > 128 || v[2] < 0 || v[2] > 3) {
    trace("VideoEncoderData::load (ERROR): invalid ME parameters (%d,%d: %d)\n", int(v[0]), int(v[1]), int(v[2]));
    // Valid values read here replace the ranges that set_size derived from the size. The fallback
    // is 7 for MPEG-2 and 15 for MPEG-1.
    me[0] = me[1] = mpeg2_format ? 7 : 15;
    me[2] = 0;
  } else {
    me[0] = int(v[0]), me[1] = int(v[1]), me[2] = int(v[2]);
  }
  if (!need(f, 4, &v)) return short_data();
  bool ok = true;
  for (int i = 0; i < 4; ++i) ok = ok && (v[size_t(i)] == 0 || v[size_t(i)] == 1);
  if (!ok) {
    trace("VideoEncoderData::load (ERROR): invalid filter parameters (%d,%d,%d,%d)\n", int(v[0]), int(v[1]),
          int(v[2]), int(v[3]));
    std::fill(filter, filter + 4, 0);
  } else {
    for (int i = 0; i < 4; ++i) filter[i] = int(v[size_t(i)]);
  }
  // Optional last line: exactly two integers.
  const long at = std::ftell(f);
  if (next_ints(f, &v) && v.size() == 2) {
    index_option = int(v[0]);
    chroma_format = int(v[1]);
  } else {
    // A line with another count is not treated as part of this section. The position goes back
    // before it, and index_option and chroma_format keep their values.
    std::fseek(f, at, SEEK_SET);
  }
  return 0;
}

// ---- AudioEncoderData --------------------------------------------------------

bool AudioEncoderData::equals(const AudioEncoderData& o) const {
  // Only these seven fields are compared; second_flag and third_flag are not.
  return clip_select == o.clip_select && has_audio == o.has_audio && layer == o.layer &&
         sample_rate == o.sample_rate && channels == o.channels && bit_rate == o.bit_rate &&
         copy_flag == o.copy_flag;
}

void AudioEncoderData::init_data(const EClip& p, int index) {
  // With no index, settings that are complete and set to encode rather than copy are kept as they
  // are.
  if (index < 0 && copy_flag == 0 && has_audio && layer && bit_rate && channels && sample_rate) return;
  static_cast<EClip&>(*this) = p;
  clip_select = -1;
  const Clip* c = nullptr;
  if (index >= 0 && index < int(p.clips.size())) c = &p.clips[size_t(index)];
  if (!c)
    for (const Clip& k : p.clips)
      if (k.audio_stream_count > 0 && k.sample_rate > 0) {
        c = &k;
        break;
      }
  // When no clip has audio, the project is copied and the selection cleared, but the audio values
  // stay as they were.
  if (!c || c->sample_rate <= 0) return;
  sample_rate = c->sample_rate;
  channels = c->channels;
  has_audio = 1;
  layer = 2;
  if (index >= 0 && index < int(p.clips.size())) {
    // An LPCM source is re-encoded as layer 2: 384000 bit/s at 48 kHz, otherwise 224000.
    if (c->get_audio_type() == StreamKind::lpcm) {
      copy_flag = 0;
      layer = 2;
      bit_rate = sample_rate == 48000 ? 384000 : 224000;
    } else {
      clip_select = index;
      layer = c->audio_layer;
      bit_rate = c->audio_bit_rate;
    }
  } else {
    // Without a chosen clip, the rate becomes the layer-2 rate nearest to the clip's rate.
    bit_rate = mpeg_audio_nearest_bit_rate(c->audio_bit_rate, 2);
  }
  if (third_flag) clip_select = -1;
}

// The first clip matching layer, rate, channels and bit rate ends the search. It is selected only
// when it has no AC-3 channels; otherwise the selection stays -1.
void AudioEncoderData::recompute_clip_select() {
  if (clip_select < 0) return;
  clip_select = -1;
  for (size_t i = 0; i < clips.size(); ++i) {
    const Clip& c = clips[i];
    if (c.audio_layer == layer && c.sample_rate == sample_rate && c.channels == channels &&
        c.audio_bit_rate == bit_rate) {
      if (c.ac3_channels == 0) clip_select = int(i);
      return;
    }
  }
}

bool AudioEncoderData::is_vcd() const {
  return has_audio && layer == 2 && sample_rate == 44100 && channels == 2 && bit_rate == 224000;
}

void AudioEncoderData::fix_vcd() {
  if (!has_audio) return;
  // Mono is forced to stereo here, unlike the SVCD and DVD fixes.
  layer = 2, sample_rate = 44100, channels = 2, bit_rate = 224000;
  recompute_clip_select();
}

bool AudioEncoderData::is_svcd() const {
  if (!has_audio || layer != 2 || sample_rate != 44100) return false;
  return channels == 1 ? bit_rate >= 32000 && bit_rate <= 192000 : bit_rate >= 64000 && bit_rate <= 384000;
}

void AudioEncoderData::fix_svcd() {
  if (!has_audio) return;
  layer = 2, sample_rate = 44100;
  if (channels == 1) {
    // For example, mono at 256000 is outside 32000..192000 and becomes 128000.
    if (bit_rate < 32000 || bit_rate > 192000) bit_rate = 128000;
  } else if (bit_rate < 64000 || bit_rate > 384000) {
    bit_rate = 224000;
  }
  recompute_clip_select();
}

void AudioEncoderData::fix_dvd() {
  if (!has_audio) return;
  // Channels other than 1, such as 6, become 2. For example, stereo 44.1 kHz at 128000 becomes 48
  // kHz at 224000, and mono at 256000 is clamped to 192000.
  const bool ok = layer == 2 && sample_rate == 48000 &&
                  (channels == 1 ? bit_rate >= 64000 && bit_rate <= 192000 : bit_rate >= 64000 && bit_rate <= 384000);
  if (!ok) {
    layer = 2, sample_rate = 48000;
    if (channels == 1) {
      bit_rate = std::clamp(bit_rate, 128000, 192000);
    } else {
      channels = 2;
      bit_rate = std::clamp(bit_rate, 224000, 384000);
    }
  }
  recompute_clip_select();
}

int AudioEncoderData::write(FILE* f) const {
  std::fprintf(f, "//\n// audio encoder parameters\n//\n[AudioEncoderData]\n");
  // The last line, second_flag, is the one load reads as optional.
  std::fprintf(f, "  %d\n  %d\n  %d %d %d %d\n  %d\n  %d\n\n", clip_select, has_audio, layer, sample_rate, channels,
               bit_rate, copy_flag, second_flag);
  return std::ferror(f) ? 1 : 0;
}

// Layers 1 to 3 need a bit rate that mpeg_audio_nearest_bit_rate does not map to 0. Layer 0 is
// checked as AC-3 for rate and channels only. When has_audio is 0, the coding values are not
// checked.
int AudioEncoderData::load(FILE* f) {
  std::rewind(f);
  if (!rec_find_section(f, "[AudioEncoderData]")) {
    trace("AudioEncoderData::load (ERROR): no audio encoder data file-id found\n");
    return 2;
  }
  auto short_data = [] {
    trace("AudioEncoderData::load (ERROR): not enough data\n");
    return 2;
  };
  std::vector<double> v;
  if (!need(f, 1, &v)) return short_data();
  clip_select = int(v[0]);
  if (clip_select < -1) {
    trace("AudioEncoderData::load (ERROR): invalid clip_select (%d)\n", clip_select);
    clip_select = -1;
    return 2;
  }
  if (!need(f, 1, &v)) return short_data();
  has_audio = int(v[0]);
  if (has_audio != 0 && has_audio != 1) {
    trace("AudioEncoderData::load (ERROR): invalid has_audio\n");
    has_audio = 0;
    return 2;
  }
  if (!need(f, 4, &v)) return short_data();
  layer = int(v[0]), sample_rate = int(v[1]), channels = int(v[2]), bit_rate = int(v[3]);
  if (!need(f, 1, &v)) return short_data();
  copy_flag = int(v[0]);
  const long at = std::ftell(f);
  // Only a line holding a single 0 or 1 counts. Otherwise the position goes back before it and
  // second_flag is kept.
  if (next_ints(f, &v) && v.size() == 1 && (v[0] == 0 || v[0] == 1)) second_flag = int(v[0]);
  else std::fseek(f, at, SEEK_SET);
  if (has_audio) {
    const bool rate_ok = sample_rate == 44100 || sample_rate == 48000 || sample_rate == 32000;
    if (layer >= 1 && layer <= 3) {
      if (!rate_ok || (channels != 1 && channels != 2) || mpeg_audio_nearest_bit_rate(bit_rate, layer) == 0) {
        trace("AudioEncoderData::load (ERROR): invalid coding parameters\n");
        trace("(l=%d, s=%d, c=%d, b=%d)\n", layer, sample_rate, channels, bit_rate);
        return 2;
      }
    } else if (layer == 0) {
      if (!rate_ok || (channels != 1 && channels != 2)) {
        trace("ERROR (AudioEncoderData::load): AC-3, invalid coding parameters\n");
        trace("    (s=%d, c=%d, b=%d)\n", sample_rate, channels, bit_rate);
        return 2;
      }
    } else {
      trace("AudioEncoderData::load (ERROR): invalid coding parameters\n");
      return 2;
    }
  }
  if (copy_flag != 0 && copy_flag != 1) {
    trace("AudioEncoderData::load (ERROR): invalid copy_flag = %d\n", copy_flag);
    copy_flag = 0;
    return 2;
  }
  return 0;
}

// ---- EditorRecordData --------------------------------------------------------

bool EditorRecordData::operator!=(const EditorRecordData& o) const {
  // The project and the size rates are not compared.
  return output_type != o.output_type || start != o.start || count != o.count || total != o.total ||
         progress != o.progress || svcd != o.svcd || dvd != o.dvd || video != o.video || !audio.equals(o.audio) ||
         program_pid != o.program_pid || video_pid != o.video_pid || audio_pid != o.audio_pid ||
         file_name != o.file_name || second_file_name != o.second_file_name;
}

void EditorRecordData::update_range() {
  // get_total_frames is not const, so it runs on a copy and the project itself stays untouched.
  EClip copy = project;
  total = copy.get_total_frames();
  if (start >= total) start = 0;
  // With a total of 1000, a start of 1200 becomes 0 and a count of 0 becomes 1000. With a start of
  // 300, a count of 0 or 1500 becomes 700.
  if (count == 0 || count > total) count = total - start;
}

StreamKind EditorRecordData::get_source_type() {
  // This may change video.clip_select, so calling it has side effects on the selection.
  video.select_default_clip();
  const StreamKind type = video.get_selected_clip_type();
  if (type == StreamKind::transport) {
    int program = 0, v = 0, a = 0;
    video.get_transport_pids(&program, &v, &a);
    // A PID the file does not give keeps the record's.
    if (program > 0) program_pid = program;
    if (v > 0) video_pid = v;
    if (a > 0) audio_pid = a;
  }
  return type;
}

void EditorRecordData::fix_vcd() {
  video.fix_vcd();
  if (audio.has_audio) audio.fix_vcd();
}

void EditorRecordData::fix_svcd() {
  video.fix_svcd();
  if (audio.has_audio) audio.fix_svcd();
}

double EditorRecordData::estimate_output_size() {
  // The estimate is the rate for the output kind times the frame count. Kinds not listed give 0.
  if (count == 0) update_range();
  int rate = 0;
  if (is_video_es_kind(output_type)) rate = rates.video_es;
  else if (output_type == StreamKind::mpeg1_system) rate = rates.mpeg1_system;
  else if (output_type == StreamKind::vcd) rate = rates.vcd;
  else if (output_type == StreamKind::program) rate = rates.program;
  else if (output_type == StreamKind::transport) rate = rates.transport;
  return double(rate) * count;
}

void EditorRecordData::set_project(const EClip& p) {
  project = p;
  // An index of -1 always rebuilds the video settings from the new project.
  video.init_data(p, -1);
  if (video.clip_select >= 0) output_type = video.get_selected_clip_type();
  bool has_audio = false;
  for (const Clip& c : p.clips) has_audio = has_audio || c.audio_stream_count > 0;
  // Passing the current audio selection lets complete encode settings survive when it is -1.
  if (has_audio) audio.init_data(p, audio.clip_select);
  update_range();
}

int EditorRecordData::write(FILE* f, const char* title) const {
  // A null file means standard output.
  if (!f) f = stdout;
  std::fprintf(f, "//\n// editor recorder parameters: %s\n//\n[RecordData]\n", title ? title : "");
  std::fprintf(f, "%s\n", second_file_name.c_str());
  // A name of at most one character is replaced by the second name. load clears file_name when
  // both match, so such a name reads back empty.
  std::fprintf(f, "%s\n", file_name.size() > 1 ? file_name.c_str() : second_file_name.c_str());
  std::fprintf(f, " %d %d %d %d\n", stream_kind_code(output_type), start, count, total);
  // The program PID and the DVD flag follow the values older readers
  // take from these lines: they read past them.
  if (output_type == StreamKind::transport) std::fprintf(f, " %d %d %d\n", video_pid, audio_pid, program_pid);
  if (output_type == StreamKind::program) std::fprintf(f, " %d %d\n", svcd, dvd);
  std::fprintf(f, "\n");
  const int a = audio.write(f), v = video.write(f);
  int r = a || v ? 1 : 0;
  // The clip block is written only when both encoder sections were written without error.
  if (!r) r = project.file_save(f) ? 1 : 0;
  std::fflush(f);
  return r || std::ferror(f) ? 1 : 0;
}

int EditorRecordData::save(const char* name, const char* title) const {
  OutputPath output;
  // The record is written to the name OutputPath gives, and commit is called only after a clean
  // close.
  FILE* f = output.begin(name) == 0 ? std::fopen(output.write_name().c_str(), "w") : nullptr;
  if (!f) {
    trace("EditorRecordData::save (ERROR): cannot open file to write (%s)\n", name ? name : "");
    return 1;
  }
  const int r = write(f, title);
  // A project the writer reports (no clips) is still kept, as before; only
  // a file that could not be written whole is dropped.
  const bool io_failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || io_failed) return 1;
  return output.commit() || r ? 1 : 0;
}

int EditorRecordData::load(const char* name) {
  // Returns 1 when the file cannot be opened and 2 for bad or missing data. The Closer closes the
  // file on every return path.
  FILE* f = name ? std::fopen(name, "r") : nullptr;
  if (!f) {
    trace("EditorRecordData::load (ERROR): cannot open file\n");
    return 1;
  }
  struct Closer {
    FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  if (!rec_find_section(f, "[RecordData]")) {
    trace("EditorRecordData::load (ERROR): no record data file-id found\n");
    return 2;
  }
  std::string a, b;
  if (!rec_next_line(f, &a) || !rec_next_line(f, &b)) {
    trace("EditorRecordData::load (ERROR): not enough data\n");
    return 2;
  }
  second_file_name = utils_strip_spaces(a);
  file_name = utils_strip_spaces(b);
  // Two equal names mean that no separate file name was given.
  if (file_name == second_file_name) file_name.clear();
  std::vector<double> v;
  if (!need(f, 4, &v)) {
    trace("EditorRecordData::load (ERROR): not enough data\n");
    return 2;
  }
  const int stored_type = int(v[0]);
  start = int(v[1]), count = int(v[2]), total = int(v[3]);
  if (stored_type < 0 || start < 0 || count < 0 || total < 0) {
    trace("EditorRecordData::load (ERROR): invalid parameter(s) found (%d,%d,%d,%d)\n", stored_type, start, count,
          total);
    return 2;
  }
  output_type = stream_kind_of_code(stored_type);
  if (output_type == StreamKind::transport) {
    if (!need(f, 2, &v)) {
      trace("EditorRecordData::load (ERROR): not enough data\n");
      return 2;
    }
    video_pid = int(v[0]), audio_pid = int(v[1]);
    // PIDs must lie in 16..8190; 0 stands for none and is kept.
    if (video_pid != 0 && (video_pid < 16 || video_pid > 8190)) {
      trace("EditorRecordData::load (ERROR): invalid video PID found (0x%08x)\n", video_pid);
      video_pid = 0;
    }
    if (audio_pid != 0 && (audio_pid < 16 || audio_pid > 8190)) {
      trace("EditorRecordData::load (ERROR): invalid audio PID found (0x%08x)\n", audio_pid);
      audio_pid = 0;
    }
    // Older files end the line here: the record keeps its program PID.
    if (v.size() >= 3) {
      const int program = int(v[2]);
      if (program >= 16 && program <= 8190) program_pid = program;
      else trace("EditorRecordData::load (ERROR): invalid program PID found (0x%08x)\n", program);
    }
  } else if (output_type == StreamKind::program) {
    if (!need(f, 1, &v)) {
      trace("EditorRecordData::load (ERROR): not enough data\n");
      return 2;
    }
    svcd = int(v[0]);
    if (svcd != 0 && svcd != 1) {
      trace("EditorRecordData::load (ERROR): invalid svcd flag found (%d)\n", svcd);
      return 2;
    }
    // Older files have no DVD flag: no navigation packs.
    dvd = v.size() >= 2 ? int(v[1]) : 0;
    if (dvd != 0 && dvd != 1) {
      trace("EditorRecordData::load (ERROR): invalid dvd flag found (%d)\n", dvd);
      dvd = 0;
      return 2;
    }
    // When both flags are set, the SVCD flag wins and the DVD flag is cleared.
    if (svcd) dvd = 0;
  }
  // video.load rewinds the file itself, so its section may stand before the record data.
  if (const int r = video.load(f)) return r;
  // The audio result is not checked, so a bad audio section still lets the load go on, with its
  // partly read values.
  audio.load(f);
  std::rewind(f);
  EClip p;
  // A file whose clips cannot be read is no save job to run.
  if (p.file_load(f) != 0) return 2;
  project = p;
  // The encoder settings get the loaded clips, so their clip_select values index the same list.
  video.clips = p.clips;
  audio.clips = p.clips;
  return 0;
}
