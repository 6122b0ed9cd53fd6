/*
 * Writes one movie through a multiplexer chosen by create/init: PSMux for the program-stream
 * kinds, muxer_create for the rest, both writing to OutputPath's partial name. Video chunks from
 * save_vbs and save_vbs_gop pass through update, which rewrites each sequence header's aspect and
 * vbv_buffer_size, each GOP's time code and each picture's vbv_delay in place. add_video then
 * hands them on, putting a sequence end code before a header whose aspect changed. save_abs drops
 * audio up to its first frame start. fields_, header_bytes_ and prev_picture_bytes_ carry the
 * buffer model from chunk to chunk, so chunks must arrive in stream order. close finishes the
 * muxer and either commits the partial file over the target or discards it.
 */
#include "mux/save.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/ac3.h"
#include "foundation/start_code.h"
#include "foundation/trace.h"
#include "foundation/video_finders.h"
#include "foundation/write_cause.h"
#include "mux/psmux.h"
#include "mux/tsmux.h"

namespace {

// Written before a sequence of another aspect and by close when the stream did not end with one.
constexpr uint8_t kEndCode[4] = {0, 0, 1, 0xB7};

bool has_end_code(const uint8_t* data, int bytes) {
  // Only the last 8 bytes are searched, so the result tells whether the chunk ends with an end
  // code: for 100 bytes, offsets 92..99.
  const int from = bytes > 8 ? bytes - 8 : 0;
  StartCodeCursor c(data + from, bytes - from);
  return c.find(0xB7);
}

// Offset of 00 00 01 code in data, -1 when absent.
int find_code(const uint8_t* data, int bytes, uint8_t code) { return start_code_find(data, bytes, code, 4); }

// Codes 0 and 15 are never valid; MPEG-2 defines 1..4, MPEG-1 1..14.
bool valid_aspect(int code, bool mpeg2) { return mpeg2 ? code >= 1 && code <= 4 : code >= 1 && code <= 14; }

}  // namespace

std::unique_ptr<Save> Save::create(const char* name, StreamKind kind, const ESData* es, int n_es, EngineError* error,
                                   int nav_option) {
  auto save = std::make_unique<Save>();
  if (save->init(name, kind, n_es, es, nav_option) == 0) return save;
  // The system's error on creating it names the cause, else the output's
  // own refusal (a read-only file, the input itself).
  std::string why = std::string("the output \"") + (name ? name : "") + "\" cannot be created";
  // closed_errno_ is set only when output_.begin failed in init_muxer.
  if (save->closed_errno_)
    why += ": " + write_cause(save->name_, save->closed_errno_);
  else if (!save->output_.failure().empty())
    why += ": " + save->output_.reason();
  engine_error_set(error, EngineError::cannot_write, why);
  return nullptr;
}

Save::~Save() {
  // A writer dropped without close() is closed with keep 0, so its partial output is discarded.
  if (!closed_ && muxer_) close(0);
}

int Save::init(const char* name, StreamKind kind, int n_es, const ESData* es, int nav_option, int pmt_pid) {
  // Returns 1 with no list, no streams or an empty name; nothing is created then.
  if (!es || n_es < 1 || !name || !*name) return 1;
  kind_ = kind;
  nav_option_ = nav_option;
  if (alloc_headers(name)) return 1;
  return init_muxer(kind, n_es, es, pmt_pid);
}

// Never fails; clears the decoded headers and any output of an earlier init.
int Save::alloc_headers(const char* name) {
  name_ = name;
  output_.discard();  // named when the multiplexer is made
  seq_.reset();
  gop_.reset();
  pic_.reset();
  return 0;
}

int Save::init_muxer(StreamKind kind, int n_es, const ESData* es, int pmt_pid) {
  int videos = 0;
  n_audio_ = 0;
  for (int i = 0; i < n_es; ++i) {
    const int id = es[i].stream_id;
    // Only the first video id (0xE0..0xEF) is kept, with its height; ids 0x80..0xDF count as
    // audio, at most 8, further ones ignored.
    if (id >= 0xE0 && id <= 0xEF) {
      if (videos++ == 0) {
        video_id_ = id;
        height_ = es[i].get_video_height();
      }
    } else if (id >= 0x80 && id <= 0xDF && n_audio_ < 8) {
      audio_kind_[n_audio_] = es[i].kind;
      audio_id_[n_audio_] = id;
      audio_pid_[n_audio_] = es[i].pid;
      ++n_audio_;
    }
  }
  // Refused before any file is made, so nothing is left behind.
  if (videos == 0) {
    trace("Save::init_muxer (ERROR): %d-video currently NOT supported\n", videos);
    return 1;
  }
  // The output is written beside the target and renamed over it: a device
  // or a pipe in its place would be replaced by a plain file.
  if (output_.begin(name_.c_str(), {}, OutputPath::Special::refuse)) {
    trace("Save::init_muxer (ERROR): <%s>: %s\n", name_.c_str(), output_.reason().c_str());
    closed_errno_ = output_.error();
    return 1;
  }
  // Points into output_'s own string, which must outlive the muxer's use of the name.
  const char* partial = output_.write_name().c_str();
  // The program-stream kinds keep their kind for a video-only output too.
  if (is_program_stream_kind(kind)) {
    // Starts at 1: the muxer is kept only if its constructor clears it.
    int failed = 1;
    muxer_ = std::make_unique<PSMux>(kind, n_es, es, partial, &failed, nav_option_);
    if (failed) muxer_.reset();
  } else {
    muxer_.reset(muxer_create(kind, n_es, es, partial, pmt_pid, 0));
  }
  if (!muxer_) {
    trace("Save::init_muxer (ERROR): no multiplexer for kind %d\n", stream_kind_code(kind));
    output_.discard();
    return 1;
  }
  // A Video CD gets one fixed code for every header: 8 for 288 lines, 12 for any other height.
  if (kind == StreamKind::vcd && height_ > 0) aspect_ratio_ = height_ == 288 ? 8 : 12;
  if (kind == StreamKind::transport) read_transport_ids();
  for (int& started : audio_started_) started = 0;
  return 0;
}

// A transport output chooses its own ids and PIDs: the writes use those.
void Save::read_transport_ids() {
  // Room for one video and the 8 audio streams.
  int ids[9] = {}, pids[9] = {};
  const int n = muxer_->list_stream_ids(ids, pids, 9);
  // The streams come in the caller's order: the video need not be first (a
  // source whose sound starts well before its pictures lists it first).
  bool video = false;
  n_audio_ = 0;
  for (int i = 0; i < n; ++i) {
    if (!video && ids[i] >= 0xE0 && ids[i] <= 0xEF) {
      video = true;
      video_id_ = ids[i];
      continue;
    }
    if (n_audio_ >= 8) continue;
    audio_id_[n_audio_] = ids[i];
    audio_pid_[n_audio_] = pids[i];
    ++n_audio_;
  }
}

int Save::derived_aspect(const SeqHdr& s) const {
  const int own = s.get_aspect_ratio_information();
  const int lines = s.get_vertical_size();
  if (kind_ == StreamKind::vcd) return lines == 288 ? 8 : 12;
  if (s.mpeg2) {
    // DVD and SVCD take 4:3 or 16:9 only, the nearer display shape: square
    // pixels stay 4:3 unless the picture itself is wide; other outputs keep
    // any valid code.
    if (aspect_required()) {
      if (own == 2 || own == 3) return own;
      // Square pixels become 16:9 only when width/height exceeds 14/9: 720x576 gives 6480 > 8064,
      // false, so 2; 1024x576 gives 9216 > 8064, so 3.
      if (own == 1) return 9 * s.get_horizontal_size() > 14 * lines ? 3 : 2;
      // Code 4 is taken as wide; an invalid code falls back to 3 for 576 lines, else 2.
      return own == 4 ? 3 : (lines == 576 ? 3 : 2);
    }
    return valid_aspect(own, true) ? own : (lines == 576 ? 3 : 2);
  }
  // MPEG-1 codes 8 and 12 are always kept; other valid codes only when the output needs no fixed
  // code.
  if (own == 8 || own == 12) return own;
  if (!aspect_required() && valid_aspect(own, false)) return own;
  return lines == 288 ? 8 : 12;
}

void Save::update_seqhdr(uint8_t* data, int bytes) {
  // The first decoded header alone sets frame rate and progressive_, before any picture is
  // counted; MPEG-1 is always progressive.
  if (fields_ == 0 && !vbv_ && seq_.decode(data, bytes) > 0) {
    timecode_.set_frame_rate(seq_.get_frame_rate());
    progressive_ = seq_.mpeg2 ? seq_.get_progressive_sequence() : 1;
  }
  int aspect = aspect_ratio_;
  // aspect_ratio_ 0 means none was asked: each header gets its own derived code.
  if (aspect == 0) {
    // Each header keeps its own valid code unless the output needs another.
    SeqHdr s;
    if (s.decode(data, bytes) > 0) aspect = derived_aspect(s);
  }
  patch_aspect_ratio(data, bytes, aspect);
  if (vbv_buffer_size_ > 0) patch_vbv_buffer_size(data, bytes);
  // The buffer model starts from the first header with a size; until then pictures get no
  // vbv_delay or time code rewrite.
  if (!vbv_ && seq_.get_horizontal_size() > 0) {
    vbv_ = std::make_unique<VBV>();
    vbv_->init(seq_);
    vbv_->set_drop_frame_flag(drop_frame_);
  }
}

int Save::patch_aspect_ratio(uint8_t* data, int bytes, int code) {
  // Returns 1 only when the byte changed; 0 for codes outside 1..15, a missing or cut header, or
  // an equal value.
  if (code <= 0 || code > 15) return 0;
  const int o = find_code(data, bytes, 0xB3);
  if (o < 0 || bytes - o < 8) return 0;
  // Byte 7 holds aspect in its high nibble and frame rate code in its low one, which is kept: code
  // 3 on 0x25 gives 0x35.
  const uint8_t v = uint8_t((code << 4) | (data[o + 7] & 0x0F));
  if (v == data[o + 7]) return 0;
  data[o + 7] = v;
  return 1;
}

int Save::patch_vbv_buffer_size(uint8_t* data, int bytes) {
  const int o = find_code(data, bytes, 0xB3);
  if (o < 0 || bytes - o < 12) return 0;
  uint8_t* b = data + o;
  // The 10-bit field spans the low 5 bits of byte 10 and the top 5 of byte 11: 112 puts 3 in byte
  // 10 and 16<<3 in byte 11.
  const int cur = ((b[10] & 0x1F) << 5) | (b[11] >> 3);
  if (cur == vbv_buffer_size_) return 0;
  b[10] = uint8_t((b[10] & 0xE0) | ((vbv_buffer_size_ >> 5) & 0x1F));
  b[11] = uint8_t((b[11] & 0x07) | ((vbv_buffer_size_ & 0x1F) << 3));
  return 1;
}

void Save::update_gop(uint8_t* data, int bytes) {
  const int o = find_code(data, bytes, 0xB8);
  if (o < 0 || bytes - o < 8) return;
  // Only the output's first GOP takes its time code from the source; later ones are counted from
  // fields_.
  if (fields_ == 0 && gop_.decode(data + o, bytes - o) > 0) timecode_.set_gop_bits(gop_.time_code);
  if (!vbv_) return;
  // Frames rounded up from fields: 7 fields give 4.
  timecode_.smpte_4_gop((fields_ + 1) / 2);
  const uint32_t w = timecode_.to_gop_bits();
  uint8_t* b = data + o;
  // The 25 bits of w fill bytes 4..6 and the top bit of byte 7, whose other 7 bits are kept.
  b[4] = uint8_t(w >> 17);
  b[5] = uint8_t(w >> 9);
  b[6] = uint8_t(w >> 1);
  b[7] = uint8_t(((w & 1) << 7) | (b[7] & 0x7F));
}

int Save::update(uint8_t* data, int picture_bytes, int header_bytes) {
  int flags = 0;
  const int total = picture_bytes + header_bytes;
  if (!data || total <= 0) return 0;
  // Whether the previous chunk ended the stream, so that a change of aspect right after its end
  // code adds no second one.
  const bool ended = end_code_seen_ != 0;
  end_code_seen_ = has_end_code(data, total) ? 1 : 0;
  if (header_bytes > 0) {
    int code = 0;
    int at = find_next_header_start(data, header_bytes, &code);
    if (code == 0x1B3) {
      update_seqhdr(data + at, header_bytes - at);
      flags |= kSeqHandled;
      note_sequence_aspect(data, at, header_bytes, ended);
      // The GOP or picture is looked for after the sequence start code.
      const int from = at + 4;
      const int next = find_next_gop_or_picture_start(data + from, header_bytes - from, &code);
      at = from + next;
    }
    if (code == 0x1B8) {
      update_gop(data + at, header_bytes - at);
      flags |= kGopRewritten;
    }
    // Header bytes add up until the next picture, whose vbv_delay counts them.
    header_bytes_ += header_bytes;
    if (picture_bytes <= 0) return flags;
  }
  uint8_t* p = data + header_bytes;
  if (picture_bytes < 8 || pic_.decode(p, picture_bytes) <= 0) {
    // A picture cut short: counted as a frame so that time codes go on.
    if (vbv_) fields_ += 2;
    return flags;
  }
  // vbv_delay 0xFFFF marks a variable-rate picture.
  if (pic_.vbv_delay == 0xFFFF) flags |= kVbrPicture;
  const int fields = pic_.get_field_count(progressive_);
  if (vbv_) {
    // The delay comes from the model, this picture and the bytes of the previous picture and of
    // the headers since.
    const int delay = vbv_->get_vbv_delay(pic_, prev_picture_bytes_, header_bytes_);
    const int o = find_code(p, picture_bytes, 0x00);
    if (delay != pic_.vbv_delay && o >= 0 && picture_bytes - o >= 8) {
      uint8_t* b = p + o;
      // The 16-bit vbv_delay spans the low 3 bits of byte 5, byte 6 and the top 5 bits of byte 7
      // after the start code.
      b[5] = uint8_t((b[5] & 0xF8) | ((delay >> 13) & 0x07));
      b[6] = uint8_t(delay >> 5);
      b[7] = uint8_t(((delay & 0x1F) << 3) | (b[7] & 0x07));
    }
    header_bytes_ = 0;
    prev_picture_bytes_ = picture_bytes;
    fields_ += fields;
  } else {
    trace("Save::update (): _vbv=nil !\n");
  }
  return flags;
}

// A sequence header whose aspect differs from the one before starts a new
// sequence: within one, every header repeats the first's values, and a
// decoder may take the change for a damaged stream.
void Save::note_sequence_aspect(const uint8_t* data, int at, int bytes, bool ended) {
  const int o = find_code(data + at, bytes - at, 0xB3);
  if (o < 0 || bytes - at - o < 8) return;
  const int aspect = data[at + o + 7] >> 4;
  // Recorded as an offset in the chunk; the first header of the output never starts a new
  // sequence.
  if (sequence_aspect_ > 0 && aspect != sequence_aspect_ && !ended) new_sequence_at_ = at + o;
  sequence_aspect_ = aspect;
}

int Save::add_video(uint8_t* data, int bytes, int stream_id) {
  int took = 0;
  int from = 0;
  // The chunk goes out in three writes: bytes before the header, the end code, then the rest from
  // the header on.
  if (new_sequence_at_ >= 0 && new_sequence_at_ < bytes) {
    const int at = new_sequence_at_;
    new_sequence_at_ = -1;
    took = at > 0 ? put_video(data, 0, at, stream_id) : 0;
    // A short first write returns what was taken, and the pending new sequence is forgotten.
    if (took != at) {
      bytes_written_ += took;
      return took;
    }
    uint8_t end[4];
    std::memcpy(end, kEndCode, 4);
    const int ended = muxer_->add_es_data(stream_id, end, 4, 0);
    bytes_written_ += ended;
    // The end code's 4 bytes count in bytes_written_ but not in the returned count.
    if (ended != 4) return took;
    from = at;
  }
  const int rest = put_video(data, from, bytes, stream_id);
  bytes_written_ += took + rest;
  return took + rest;
}

int Save::put_video(const uint8_t* data, int from, int to, int stream_id) {
  if (to <= from) return 0;
  if (!source_) return muxer_->add_es_data(stream_id, data + from, to - from, 0);
  // The source's bytes in one copy, then the windows the rewrites changed
  // over them: a few bytes a picture instead of a copy split at each.
  const int64_t n = muxer_->copy_output(*source_->file, FileOffset::plus_int(source_->start, from), to - from);
  if (n != to - from) return int(n);
  for (const Span& c : changed_) {
    // Windows are clipped to [from, to): window [100, 108) with from 104 patches 104..108, passed
    // as to - a, its distance from the copy's end.
    const int a = std::max(c.at, from), b = std::min(c.end(), to);
    if (a < b && muxer_->patch_output(to - a, data + a, b - a) != b - a) return 0;
  }
  return to - from;
}

int Save::save_vbs(uint8_t* data, int picture_bytes, int header_bytes, int stream_id) {
  if (!muxer_) {
    trace("Save::save_vbs (): Muxer object hasn't been created\n");
    return 0;
  }
  if (failed()) return 0;
  const int before = fields_;
  vbr_flags_ |= update(data, picture_bytes, header_bytes);
  if (stream_id == 0) stream_id = video_id_;
  const int bytes = header_bytes + picture_bytes;
  // Once an SVCD output sees a variable-rate picture, variable-rate muxing stays on.
  if (!vbr_active_ && (vbr_flags_ & kVbrPicture) && muxer_->is_svcd()) vbr_active_ = 1;
  const int took = add_video(data, bytes, stream_id);
  if (vbr_active_) {
    vbr_bytes_ += took;
    vbr_fields_ += fields_ - before;
  }
  return failed() ? 0 : took;
}

int Save::save_vbs_gop(uint8_t* data, int bytes, const int* pics, int count, int stream_id) {
  if (!muxer_) {
    trace("Save::save_vbs (): Muxer object hasn't been created\n");
    return 0;
  }
  // head is the header bytes before the first picture; with no pictures the whole GOP counts as
  // headers.
  const int head = count > 0 ? pics[0] : bytes;
  const StreamKind type = muxer_->get_type();
  // An elementary output not in variable-rate mode gets the rewritten GOP in one add_video call.
  if ((type == StreamKind::mpeg1_video || type == StreamKind::mpeg2_video) && !vbr_active_) {
    // The stream goes out as it is: headers and pictures are rewritten in
    // place, then handed on once, without a copy through the output buffer.
    if (failed()) return 0;
    if (head > 0) vbr_flags_ |= update(data, 0, head);
    for (int k = 0; k < count; ++k) {
      const int s = pics[k], e = k + 1 < count ? pics[k + 1] : bytes;
      vbr_flags_ |= update(data + s, e - s, 0);
    }
    const int took = add_video(data, bytes, stream_id == 0 ? video_id_ : stream_id);
    return failed() ? 0 : took;
  }
  // Otherwise chunk by chunk, stopping at the first short write.
  int took = head > 0 ? save_vbs(data, 0, head, stream_id) : 0;
  if (took != head) return took;
  for (int k = 0; k < count; ++k) {
    const int s = pics[k], e = k + 1 < count ? pics[k + 1] : bytes;
    const int t = save_vbs(data + s, e - s, 0, stream_id);
    took += t;
    if (t != e - s) break;
  }
  return took;
}

bool Save::takes_gop_source() const {
  if (!muxer_ || vbr_active_) return false;
  const StreamKind type = muxer_->get_type();
  return type == StreamKind::mpeg1_video || type == StreamKind::mpeg2_video;
}

int Save::save_vbs_gop(uint8_t* data, int bytes, const int* pics, int count, int stream_id, const GopSource& source) {
  // Returns 0 without touching data when the output is not an elementary stream or there is no
  // file.
  if (!takes_gop_source() || !source.file) return 0;
  if (failed()) return 0;
  const int head = count > 0 ? pics[0] : bytes;
  if (head > 0) vbr_flags_ |= update(data, 0, head);
  for (int k = 0; k < count; ++k) {
    const int s = pics[k], e = k + 1 < count ? pics[k + 1] : bytes;
    vbr_flags_ |= update(data + s, e - s, 0);
  }
  // Only the windows the rewrites changed go out from memory.
  changed_.clear();
  size_t was = 0;
  for (const Span& w : source.windows) {
    // Any window outside the GOP or past the bytes in `was` refuses the whole GOP before anything
    // is written.
    if (w.at < 0 || w.length <= 0 || w.end() > bytes || was + size_t(w.length) > source.was.size()) return 0;
    // Only windows whose bytes differ from those read are patched from memory.
    if (std::memcmp(data + w.at, source.was.data() + was, size_t(w.length)) != 0) changed_.push_back(w);
    was += size_t(w.length);
  }
  // Set only for this add_video call.
  source_ = &source;
  const int took = add_video(data, bytes, stream_id == 0 ? video_id_ : stream_id);
  source_ = nullptr;
  return failed() ? 0 : took;
}

int Save::save_abs(const uint8_t* data, int bytes, int stream_id, int pid) {
  if (!muxer_) {
    trace("Save::save_abs (): Muxer object hasn't been created\n");
    return 0;
  }
  const StreamKind type = muxer_->get_type();
  // Audio is refused for an output of no kind or a video elementary stream.
  if (type == StreamKind::none || is_video_es_kind(type)) return 0;
  int k = -1;
  for (int i = 0; i < n_audio_; ++i)
    if (audio_id_[i] == stream_id && ((pid & 0x1FFF) == 0 || (audio_pid_[i] & 0x1FFF) == (pid & 0x1FFF))) k = i;
  if (k < 0) {
    trace("Save::save_abs (): invalid abs_id_pid = (0x%02x: %d)\n", stream_id, pid);
    return 0;
  }
  // Each stream's first bytes move on to its first frame start; linear PCM
  // has no frames to look for.
  int skipped = 0;
  if (!audio_started_[k]) {
    const bool mpa = stream_id >= 0xC0 && stream_id <= 0xDF;
    const bool ac3 = (stream_id >= 0x80 && stream_id <= 0x87) || audio_kind_[k] == StreamKind::ac3;
    if (mpa || ac3) {
      // MPEG audio syncs on 0xFF then a byte with high nibble F; AC-3 by ac3_sync_at; the search
      // stops one byte before the end.
      while (skipped + 1 < bytes && !(mpa ? data[skipped] == 0xFF && (data[skipped + 1] & 0xF0) == 0xF0
                                          : ac3_sync_at(data + skipped)))
        ++skipped;
      if (skipped + 1 >= bytes) return bytes;  // no frame start yet: all of it is dropped
    }
    data += skipped;
    bytes -= skipped;
    audio_started_[k] = 1;
  }
  if (bytes <= 0) return 0;
  const int took = muxer_->add_es_data(stream_id, data, bytes, pid);
  bytes_written_ += took;
  // Skipped bytes are added only when the muxer took something, so a failed write still returns
  // its own result.
  return took > 0 ? took + skipped : took;
}

int Save::vbr_flush(int final) {
  if (!muxer_) return 0;
  const bool ts = muxer_->get_type() == StreamKind::transport;
  // A transport output muxes on every call; others only in variable-rate mode, and unless final,
  // only after a flagged chunk and at least one field.
  if (!ts && (!vbr_active_ || (!final && (vbr_flags_ == 0 || vbr_fields_ < 1)))) return 0;
  const int r = muxer_->vbr_mux(final);
  vbr_flags_ = 0;
  vbr_bytes_ = 0;
  vbr_fields_ = 0;
  return r;
}

int Save::set_aspect_ratio(int code) {
  // Codes outside 1..14 are ignored; the current code is returned either way.
  if (code >= 1 && code <= 14 && code != aspect_ratio_) aspect_ratio_ = code;
  return aspect_ratio_;
}

int Save::set_drop_frame_flag(int flag) {
  // Once a sequence header is known, drop-frame needs frame rate code 4; otherwise the old flag
  // stays.
  if (flag && seq_.get_horizontal_size() > 0 && seq_.get_frame_rate_code() != 4) {
    trace("ERROR (VBV::set_drop_frame_flag): drop-frame (1) for non-NTSC frame rate\n");
    return drop_frame_;
  }
  drop_frame_ = flag ? 1 : 0;
  if (vbv_) vbv_->set_drop_frame_flag(drop_frame_);
  return drop_frame_;
}

void Save::set_vbv_buffer_size(const SeqHdr& seq) { vbv_buffer_size_ = seq.vbv_buffer_size & 0x3FF; }

void Save::set_vbr() {
  vbr_wanted_ = 1;
  // Elementary outputs only record the wish; their muxer stays constant-rate.
  if (!muxer_ || kind_ == StreamKind::mpeg1_video || kind_ == StreamKind::mpeg2_video) return;
  vbr_active_ = 1;
  muxer_->set_vbr(1);
}

void Save::set_svcd() {
  svcd_ = 1;
  if (muxer_) muxer_->set_svcd(1);
  // An asked code an SVCD cannot carry becomes the nearer of 4:3 and 16:9;
  // none asked: each header's own shape decides (derived_aspect).
  if (aspect_ratio_ != 0 && aspect_ratio_ != 2 && aspect_ratio_ != 3) aspect_ratio_ = aspect_ratio_ == 4 ? 3 : 2;
}

int Save::set_transport_stream_id(int id) {
  return muxer_ && muxer_->get_type() == StreamKind::transport ? muxer_->set_transport_stream_id(id) : 0;
}
int Save::set_program_number(int n) {
  return muxer_ && muxer_->get_type() == StreamKind::transport ? muxer_->set_program_number(n) : 0;
}
int Save::set_pmt_pid(int pid) {
  return muxer_ && muxer_->get_type() == StreamKind::transport ? muxer_->set_pmt_pid(pid) : 0;
}

int Save::set_psi_sections(const char* source_file_name) {
  if (!muxer_ || muxer_->get_type() != StreamKind::transport) return 0;
  const int rc = muxer_->set_psi_sections(source_file_name);
  if (rc) {
    trace("ERROR (%s): set_psi_sections () failed\n", source_file_name ? source_file_name : "");
    return rc;
  }
  read_transport_ids();
  return 0;
}

int Save::get_audio_ids(int* ids, int* pids, int max) const {
  int n = 0;
  for (; n < n_audio_ && n < max; ++n) {
    if (ids) ids[n] = audio_id_[n];
    if (pids) pids[n] = audio_pid_[n];
  }
  return n;
}

int Save::report_stdb_error_status(int32_t* status) {
  if (!muxer_ || !status) {
    trace("Save::report_stdb_error_status (ERROR): %s\n", muxer_ ? "status=nil" : "muxer=nil");
    return 0;
  }
  const int a = muxer_->count_stdb_errors(), b = muxer_->count_stdb_underflows();
  *status = a && a > b ? a : -b;
  return a + b;
}

std::string Save::write_failure() const {
  std::string text = "the output could not be written";
  // The muxer's errno while open, else the one kept at close or creation.
  if (const int e = muxer_ ? muxer_->write_errno() : closed_errno_) text += ": " + write_cause(name_, e);
  return text;
}

int Save::close(int keep) {
  // A second close does nothing and returns 0.
  if (closed_) return 0;
  closed_ = 1;
  if (!muxer_) return keep ? 1 : 0;
  int bad = 0;
  if (keep) {
    // The last variable-rate flush comes before the end code and finish().
    if (vbr_active_) vbr_flush(1);
    // The end code is added unless aborted, already at the stream's end, or a write failed.
    if (!aborted_ && !end_code_seen_ && !failed()) {
      uint8_t end[4];
      std::memcpy(end, kEndCode, 4);
      bytes_written_ += muxer_->add_es_data(video_id_, end, 4, 0);
    }
    muxer_->set_end_flags();
    bad = muxer_->finish() != 0 || failed();
  }
  // Kept because the muxer is destroyed next.
  closed_errno_ = muxer_->write_errno();
  muxer_.reset();
  // On keep 0 or failure the partial file is removed and the target stays as it was.
  if (!keep || bad) {
    output_.discard();
    return bad;
  }
  // The only place the target is replaced: the partial file is renamed over it.
  if (output_.commit()) {
    trace("Save::close (ERROR): cannot rename to \"%s\": %s\n", name_.c_str(), std::strerror(output_.error()));
    return 1;
  }
  return 0;
}
