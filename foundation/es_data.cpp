/*
 * Builds and queries the record of one elementary stream. mpeg_get_es_data reads the start of the
 * file through mpeg_load_data, finds the first AC-3 frames, MPEG audio frames or video sequence
 * header there, and passes that header to a set_*_header setter. Each setter replaces the single
 * owned header object and sets kind, the ac3/lpcm flags and the audio fields. The queries prefer a
 * nonzero stored field and fall back to the owned header. Video queries trace when no video header
 * is held. get_duration works the duration out on first use.
 */
#include "foundation/es_data.h"

#include <algorithm>
#include <new>

#include "foundation/audio_info.h"
#include "foundation/bsfile.h"
#include "foundation/gop_header.h"
#include "foundation/mpeg_fields.h"
#include "foundation/probe.h"
#include "foundation/trace.h"
#include "foundation/utils.h"
#include "foundation/video_info.h"

namespace {
// Stand-ins for an MPEG audio header that did not parse: 224 kbit/s at
// 44.1 kHz, whose frames are 731 bytes.
constexpr int kFallbackBitRate = 224000;
constexpr int kFallbackSampleRate = 44100;
constexpr int kFallbackChannels = 2;
constexpr int kFallbackLayer = 2;
constexpr int kFallbackFrameSize = 731;

// An audio value: the stored one, else the AC-3 header's, else the MPEG
// audio header's (the stand-in when it did not parse); none for LPCM.
int audio_value(const ESData& es, int stored, int32_t AC3FrmHdr::*ac3_field, int32_t FrmHdr::*mpeg_field,
                int fallback) {
  // A stored 0 means unknown, so any nonzero value a setter or mpeg_get_es_data wrote wins over
  // the header.
  if (stored) return stored;
  if (es.ac3) {
    const AC3FrmHdr* a = es.get_ac3_header();
    return a ? a->*ac3_field : 0;
  }
  if (es.lpcm) return 0;
  // get_audio_header is null unless kind is mpeg_audio, so a video record ends at 0 here.
  if (const FrmHdr* h = es.get_audio_header()) return h->valid ? h->*mpeg_field : fallback;
  return 0;
}
}  // namespace

// ---- record

ESData& ESData::operator=(const ESData& o) {
  if (this == &o) return *this;
  name = o.name;
  kind = o.kind;
  stream_id = o.stream_id;
  pid = o.pid;
  program_index = o.program_index;
  max_packet_size = o.max_packet_size;
  max_payload_size = o.max_payload_size;
  bit_rate = o.bit_rate;
  vbr = o.vbr;
  drop_frame = o.drop_frame;
  average_gop_length = o.average_gop_length;
  file_size = o.file_size;
  info_words[0] = o.info_words[0];
  info_words[1] = o.info_words[1];
  audio_offset = o.audio_offset;
  audio_bit_rate = o.audio_bit_rate;
  sample_rate = o.sample_rate;
  channels = o.channels;
  layer = o.layer;
  duration = o.duration;
  header_offset = o.header_offset;
  ac3 = o.ac3;
  lpcm = o.lpcm;
  lpcm_channels = o.lpcm_channels;
  lpcm_bytes_per_frame = o.lpcm_bytes_per_frame;
  // Each header is cloned into a new object, so two records never share or double-free one; the
  // copy constructor goes through here too.
  seq_.reset(o.seq_ ? new SeqHdr(*o.seq_) : nullptr);
  frm_.reset(o.frm_ ? new FrmHdr(*o.frm_) : nullptr);
  ac3_.reset(o.ac3_ ? new AC3FrmHdr(*o.ac3_) : nullptr);
  return *this;
}

// Assigning a default record resets every field, and because its header pointers are null, it also
// releases the owned headers.
void ESData::clear() { *this = ESData(); }

void ESData::open(const char* file_name, int* error) {
  // Cleared first, so no field from an earlier file survives a failed parse.
  clear();
  set_name(file_name);
  const int ok = mpeg_get_es_data(this);
  if (error) *error = ok ? 0 : 1;
}

void ESData::free_header() {
  seq_.reset();
  frm_.reset();
  ac3_.reset();
}

void ESData::set_name(const char* file_name) {
  if (file_name)
    name = file_name;
  else
    name.clear();
}

void ESData::set_video_header(const SeqHdr& header) {
  free_header();
  seq_ = std::make_unique<SeqHdr>(header);
  // Clearing the flags stops is_audio and the audio getters from treating the record as AC-3 or
  // LPCM; sample_rate, channels and the other audio fields are left as they were.
  ac3 = lpcm = 0;
  // The mpeg2 flag, not the extension object: the MPEG-1 defaults keep one
  // for their progressive and chroma values.
  kind = header.mpeg2 ? StreamKind::mpeg2_video : StreamKind::mpeg1_video;
}

void ESData::set_audio_header(const FrmHdr& header) {
  free_header();
  frm_ = std::make_unique<FrmHdr>(header);
  if (header.valid) {
    sample_rate = header.sample_rate;
    channels = header.channels;
    audio_bit_rate = header.bit_rate;
    layer = header.layer;
  } else {
    sample_rate = kFallbackSampleRate;
    channels = kFallbackChannels;
    audio_bit_rate = kFallbackBitRate;
    layer = kFallbackLayer;
  }
  kind = StreamKind::mpeg_audio;
  ac3 = lpcm = 0;
}

void ESData::set_ac3_header(const AC3FrmHdr& header) {
  free_header();
  ac3_ = std::make_unique<AC3FrmHdr>(header);
  audio_bit_rate = header.bit_rate;
  sample_rate = header.sample_rate;
  channels = header.channels;
  layer = 0;
  ac3 = 1;
  lpcm = 0;
  kind = StreamKind::ac3;
}

void ESData::set_lpcm_header(int id, int rate, int ch) {
  free_header();
  kind = StreamKind::lpcm;
  stream_id = id;
  layer = 0;
  sample_rate = rate;
  // channels is capped at 2 while lpcm_channels keeps the full count. Rates assume 16-bit samples:
  // 48000 Hz, 2 channels gives 1,536,000 bit/s and (48000/60)*2*2 = 3200 bytes per 1/60 s.
  // 44100/60 truncates to 735.
  channels = std::min(ch, 2);
  bit_rate = audio_bit_rate = rate * ch * 16;
  ac3 = 0;
  lpcm = 1;
  lpcm_channels = ch;
  lpcm_bytes_per_frame = (rate / 60) * ch * 2;
}

// ---- video queries

namespace {
// Also null, with a trace naming the query, for a record that is not video, because
// get_video_header checks kind.
const SeqHdr* video_header_or_trace(const ESData& es, const char* query) {
  const SeqHdr* h = es.get_video_header();
  if (!h) trace("ESData::%s (ERROR): no video header\n", query);
  return h;
}
}  // namespace

int ESData::is_video_mpeg2() const {
  const SeqHdr* h = video_header_or_trace(*this, "is_video_mpeg2");
  return h ? h->mpeg2 : 0;
}

int ESData::get_video_width() const {
  const SeqHdr* h = video_header_or_trace(*this, "get_video_width");
  return h ? h->get_horizontal_size() : 0;
}

int ESData::get_video_height() const {
  const SeqHdr* h = video_header_or_trace(*this, "get_video_height");
  return h ? h->get_vertical_size() : 0;
}

int ESData::get_video_bit_rate() const {
  const SeqHdr* h = video_header_or_trace(*this, "get_video_bit_rate");
  // Without a header, the record's own bit_rate answers instead of 0.
  return h ? h->get_bit_rate() : bit_rate;
}

int ESData::get_video_chroma_format() const {
  const SeqHdr* h = video_header_or_trace(*this, "get_video_chroma_format");
  return h ? h->get_chroma_format() : 1;
}

int ESData::get_video_pel_aspect_ratio() const {
  const SeqHdr* h = video_header_or_trace(*this, "get_video_pel_aspect_ratio");
  return h ? h->get_aspect_ratio_information() : 2;
}

int ESData::get_video_progressive_sequence() const {
  const SeqHdr* h = video_header_or_trace(*this, "get_video_progressive_sequence");
  return h ? h->get_progressive_sequence() : 0;
}

double ESData::get_video_frame_rate() const {
  const SeqHdr* h = video_header_or_trace(*this, "get_video_frame_rate");
  return h ? h->get_frame_rate() : 0.0;
}

int ESData::get_profile_level() const {
  const SeqHdr* h = video_header_or_trace(*this, "get_profile_level");
  return h ? h->get_profile_level() : 0;
}

int ESData::is_vbr() const {
  // Only for video with no known bit rate and a file to scan; otherwise the stored flag is
  // returned.
  if (is_video() && bit_rate == 0 && !name.empty()) return mpegfile_is_vbr(name.c_str());
  return vbr;
}

int ESData::get_video_info(VideoInfo* info) const {
  if (!info) return 1;
  *info = VideoInfo();
  // The header fills its own fields first; the getters below then overwrite the shared ones. Each
  // of them traces again when there is no header.
  if (const SeqHdr* h = get_video_header()) h->get_video_info(info);
  info->video_type = kind;
  info->mpeg2 = is_video_mpeg2();
  info->vbr = is_vbr();
  info->bit_rate = get_video_bit_rate();
  info->frame_rate = get_video_frame_rate();
  info->drop_frame = drop_frame;
  info->width = get_video_width();
  info->height = get_video_height();
  info->chroma_format = get_video_chroma_format();
  info->aspect_ratio_information = get_video_pel_aspect_ratio();
  info->progressive_sequence = get_video_progressive_sequence();
  info->stream_id = stream_id;
  info->pid = pid;
  info->stream_word = info_words[0];
  info->average_gop_length = average_gop_length;
  if (info->width <= 0 || info->height <= 0 || info->frame_rate <= 0.0 || info->bit_rate <= 0) return 1;
  return 0;
}

// ---- audio queries

int ESData::get_audio_layer() const {
  if (layer || ac3 || lpcm) return layer;
  if (const FrmHdr* h = get_audio_header()) return h->valid ? h->layer : kFallbackLayer;
  return 0;
}

int ESData::get_audio_bit_rate() const {
  return audio_value(*this, audio_bit_rate, &AC3FrmHdr::bit_rate, &FrmHdr::bit_rate, kFallbackBitRate);
}

int ESData::get_audio_sample_rate() const {
  return audio_value(*this, sample_rate, &AC3FrmHdr::sample_rate, &FrmHdr::sample_rate, kFallbackSampleRate);
}

int ESData::get_audio_channels() const {
  return audio_value(*this, channels, &AC3FrmHdr::channels, &FrmHdr::channels, kFallbackChannels);
}

int ESData::get_audio_crc_flag() const {
  const FrmHdr* h = get_audio_header();
  return h ? h->error_protection : 0;
}

int ESData::get_ac3_channels() const {
  const AC3FrmHdr* h = get_ac3_header();
  return h ? h->bsi.get_channels() : 0;
}

int ESData::get_ac3_language_code() const {
  const AC3FrmHdr* h = get_ac3_header();
  return h ? h->bsi.langcod : 0;
}

int ESData::get_ac3_language_code2() const {
  const AC3FrmHdr* h = get_ac3_header();
  return h ? h->bsi.langcod2 : 0;
}

double ESData::get_audio_frame_duration() const {
  int rate = get_audio_sample_rate();
  // An unknown rate counts as 48000 so the divisions below never divide by zero.
  if (rate <= 0) rate = 48000;
  // AC-3 frames hold 1536 samples: 1536/48000 = 0.032 s.
  if (ac3) return 1536.0 / rate;
  if (lpcm) {
    double samples = 80.0;
    if (lpcm_bytes_per_frame > 0 && get_channel_count() > 0)
      samples = static_cast<double>(lpcm_bytes_per_frame) / (2.0 * get_channel_count());
    return samples / rate;
  }
  const int l = get_audio_layer();
  if (l == 1) return 384.0 / rate;
  // Layer III at the lower sampling frequencies has 576 samples a frame.
  const FrmHdr* h = get_audio_header();
  // Without a parsed header, rates below 32000 are taken as the lower sampling frequencies: layer
  // III at 24000 Hz gives 576/24000 = 0.024 s.
  const bool lsf = h && h->valid ? h->lsf != 0 : rate < 32000;
  if (l == 3 && lsf) return 576.0 / rate;
  // Layer II, and layer III at 32000 Hz or above: 1152/44100 is about 0.026 s.
  return 1152.0 / rate;
}

int ESData::get_audio_frame_size() const {
  if (ac3) return ac3_ ? ac3_->frame_size : 0;
  if (lpcm) return lpcm_bytes_per_frame;
  const FrmHdr* h = get_audio_header();
  if (!h) return 0;
  if (!h->valid) return kFallbackFrameSize;
  // The padding slot is taken off, so the unpadded frame size is returned.
  return h->frame_size - (h->padding ? h->padding_slot() : 0);
}

int ESData::get_audio_info(AudioInfo* info) const {
  if (!info) return 1;
  *info = AudioInfo();
  info->layer = get_audio_layer();
  info->channels = get_audio_channels();
  info->sample_rate = get_audio_sample_rate();
  info->bit_rate = get_audio_bit_rate();
  info->bits_per_sample = 16;
  info->frame_size = get_audio_frame_size();
  info->stream_id = stream_id;
  info->pid = pid;
  info->stream_word = info_words[0];
  info->extra_word = info_words[1];
  info->full_channels = ac3 ? get_ac3_channels() : lpcm ? lpcm_channels : channels;
  // A record of another kind (video) keeps AudioInfo's default type.
  if (ac3 || lpcm || kind == StreamKind::mpeg_audio)
    info->set_audio_type(ac3 ? StreamKind::ac3 : lpcm ? StreamKind::lpcm : StreamKind::mpeg_audio);
  if (info->sample_rate <= 0 || info->channels <= 0 || info->bit_rate <= 0) return 1;
  return 0;
}

double ESData::get_duration() {
  if (duration <= 0.0) {
    // An unknown size re-parses the file, which may overwrite other fields of the record.
    if (file_size.value() == 0) mpeg_get_es_data(this);
    // The whole file over the bit rate: 1,000,000 bytes at 1,000,000 bit/s give 8 s. This
    // overwrites any duration the parse just set.
    if (bit_rate > 0) duration = file_size.to_double() * 8.0 / bit_rate;
  }
  return duration;
}

// ---- reading the start of a file

std::unique_ptr<uint8_t[]> mpeg_load_data(const char* name, int* size) {
  if (!name || !*name || !size) return nullptr;
  // Eight bytes past the requested size are allocated as slack beyond the read.
  if (*size < 1) *size = 0x80000;
  std::unique_ptr<uint8_t[]> buf;
  for (;;) {
    buf.reset(new (std::nothrow) uint8_t[static_cast<size_t>(*size) + 8]);
    if (buf) break;
    *size /= 2;
    // Each failed allocation halves the size: 0x80000, 0x40000 and so on. At 16384 bytes or less,
    // it gives up with null.
    if (*size <= 16384) return nullptr;
  }
  int err = 0;
  BSFile f(name, 1, &err);
  if (err || !f.is_open()) return nullptr;
  const size_t got = f.read(buf.get(), static_cast<size_t>(*size));
  if (!got) return nullptr;
  *size = static_cast<int>(got);
  return buf;
}

namespace {

// The bytes a video stream's first headers are looked for in first.
constexpr int kVideoHeadBytes = 65536;

// The first sequence header of a video stream and the start code behind it.
struct VideoHead {
  uint32_t code = 0;  // the sequence header's, 0 when there is none
  int64_t at = 0;
  SeqHdr seq;
  int used = 0;        // its bytes with extensions; 0 when it did not decode
  int next = 0;        // the start code behind them
  int64_t gop_at = 0;  // where that code stands
};

VideoHead video_head(const uint8_t* data, int size) {
  VideoHead h;
  // at is the offset of the sequence header's start code in data; code stays 0 when none is found.
  h.at = utils_next_usr_start_code(0x000001B3, data, size, &h.code);
  if (!h.code) return h;
  h.used = h.seq.decode(data + h.at, static_cast<int>(size - h.at));
  if (h.used <= 0) return h;
  const int64_t after = h.at + h.used;
  // The next start code is searched from the end of the decoded header, so its offset is added to
  // after.
  h.gop_at = after + utils_next_start_code(data + after, size - after, &h.next);
  return h;
}

// True when a read of size bytes decides the video headers as a longer read
// would: sequence header and GOP header both found well inside it.
bool video_headers_inside(const uint8_t* data, int size) {
  const VideoHead h = video_head(data, size);
  // The 64-byte margin gives the GOP header decode room inside the read; next must be the code
  // that gates that decode in mpeg_get_es_data.
  return h.used > 0 && h.next == 0x1B8 && h.gop_at + 64 <= size;
}

}  // namespace

int mpeg_get_es_data(ESData* es) {
  if (!es || es->name.empty()) {
    trace("ERROR (mpeg_get_es_data): %s\n", es ? "no file name" : "es_data=nil");
    return 0;
  }
  const char* name = es->name.c_str();
  const StreamKind type = mpegfile_get_stream_type(name);
  // Only these four kinds are parsed; LPCM and multiplexed files are refused.
  if (type != StreamKind::mpeg_audio && type != StreamKind::mpeg1_video && type != StreamKind::mpeg2_video &&
      type != StreamKind::ac3) {
    trace("ERROR (mpeg_get_es_data): <%s> is not an elementary stream (type %d)\n", name, stream_kind_code(type));
    return 0;
  }
  // Video needs only its first headers: a short read serves when they lie
  // well inside it, else the full one decides as before.
  const bool video = type == StreamKind::mpeg1_video || type == StreamKind::mpeg2_video;
  // Video starts with 64 KiB. A size of 0 makes mpeg_load_data use its 0x80000 default.
  int size = video ? kVideoHeadBytes : 0;
  std::unique_ptr<uint8_t[]> data = mpeg_load_data(name, &size);
  // A short read is repeated in full only when it came back whole and did not settle the headers;
  // a read that came back shorter already holds the whole file.
  if (data && video && size == kVideoHeadBytes && !video_headers_inside(data.get(), size)) {
    size = 0;
    data = mpeg_load_data(name, &size);
  }
  if (!data) {
    trace("ERROR (mpeg_get_es_data): cannot read <%s>\n", name);
    return 0;
  }
  {
    int err = 0;
    BSFile f(name, 1, &err);
    // The size comes from a separate open; when that fails, the record keeps an empty FileOffset.
    es->file_size = f.is_open() ? f.size() : FileOffset();
  }
  const double total = es->file_size.to_double();
  int ok = 0;
  int id = 0;

  if (type == StreamKind::ac3) {
    AC3FrmHdr h;
    if (ac3_check_frames(&h, data.get(), size, 3, 0) && h.valid) {
      es->set_ac3_header(h);
      es->header_offset = h.first_offset;
      es->sample_rate = h.sample_rate;
      es->channels = h.channels;
      es->bit_rate = es->audio_bit_rate = h.bit_rate;
      // Bytes after the first frame over the byte rate: 10,000,000 bytes at 384000 bit/s (48000
      // bytes/s) give about 208 s.
      if (h.bit_rate > 0) es->duration = (total - h.first_offset) / (h.bit_rate / 8.0);
      // id is written to stream_id only when the caller set none.
      id = 128;
      ok = 1;
    }
  } else if (video) {
    VideoHead head = video_head(data.get(), size);
    if (!head.code && type == StreamKind::mpeg2_video) {
      // An MPEG-2 stream with no sequence header in the first read gets one more try with 2 MiB.
      size = 0x200000;
      data = mpeg_load_data(name, &size);
      if (data) head = video_head(data.get(), size);
    }
    if (head.used > 0) {
      const int64_t at = head.at;
      es->set_video_header(head.seq);
      es->bit_rate = head.seq.get_bit_rate();
      es->vbr = mpegfile_is_vbr(name);
      es->header_offset = at;
      // Duration is estimated only for constant bit rate, measured from the sequence header.
      if (!es->vbr && es->bit_rate > 0) es->duration = (total - static_cast<double>(at)) / (es->bit_rate / 8.0);
      if (head.next == 0x1B8) {
        GopHdr gop;
        // drop_frame is taken only when a GOP header directly follows the sequence header and its
        // extensions.
        if (gop.decode(data.get() + head.gop_at, static_cast<int>(size - head.gop_at)) > 0)
          es->drop_frame = gop.get_drop_frame_flag();
      }
      id = 224;
      ok = 1;
    }
  } else {
    FrmHdr h;
    if (h.check_frames(data.get(), size, 3, 0)) {
      es->set_audio_header(h);
      es->bit_rate = es->audio_bit_rate;
      es->header_offset = h.first_offset;
      if (es->bit_rate > 0) es->duration = (total - h.first_offset) / (es->bit_rate / 8.0);
      id = 192;
      ok = 1;
    }
  }
  if (!ok) {
    trace("ERROR (mpeg_get_es_data): no stream header found in <%s>\n", name);
    return 0;
  }
  if (es->stream_id == 0) es->stream_id = id;
  return 1;
}
