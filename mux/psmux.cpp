/*
 * Packs elementary streams into an MPEG-1 system stream, a Video CD stream, or an MPEG-2 program
 * stream (plain, SVCD, or DVD-style with NV packs). The constructor checks the stream kinds and
 * picks a Row of pack, header and payload sizes. add_es_data and set_stream_end feed data and call
 * mux_step once every stream is ready. The first mux_step runs start(), which fixes the rate,
 * clock and start times, and writes the first header pack. After that it writes the pack of the
 * stream with the earliest deadline whose buffer has room. finish() flushes, writes the end code
 * and, with NV packs, reopens the file to patch them.
 */
#include "mux/psmux.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/mpeg_fields.h"
#include "foundation/rewriters.h"
#include "foundation/pic_header.h"
#include "foundation/trace.h"

namespace {

// System headers per second counted in the rate.
constexpr double kSyshdrRate = 1.0 / 7200;

// Marks "no deadline" and "no removal ever" in mux_step; comparisons against it decide when a
// stream must be forced.
constexpr double kNever = std::numeric_limits<double>::infinity();
// Bytes in one Video CD sector's pack; audio packs fill the last 20 bytes with zeros to reach it.
constexpr int kVcdSector = 2324;
// A VCD pack moves the clock by one sector time, whatever its byte count (see advance).
constexpr double kVcdSectorTicks = 1200.0;  // 75 sectors a second

// Rounds up to a multiple of 400 bit/s, the unit of the rate field: 1000.2 → 1001 → 1200.
int64_t round_up_400(double bits) {
  const int64_t b = static_cast<int64_t>(std::ceil(bits));
  return (b + 399) / 400 * 400;
}

// A 5-byte time-stamp field with its prefix nibble.
void put_ts(uint8_t* out, double t, int prefix) {
  // encode_pts fills the five bytes; the top nibble is then replaced, with 2 for a lone PTS, 3 for
  // a PTS followed by a DTS and 1 for that DTS.
  encode_pts(t, out);
  out[0] = static_cast<uint8_t>((out[0] & 0x0F) | (prefix << 4));
}

}  // namespace

// The base Muxer may already have set failed_; the type check comes first so an illegal kind is
// always reported.
PSMux::PSMux(StreamKind type, int n_es, const ESData* es_list, const char* file_name, int* failed, int nav_option)
    : Muxer(type, n_es, es_list, file_name, failed) {
  if (!is_program_stream_kind(type)) {
    trace("PSMux::PSMux (ERROR): illegal mux-type %d\n", stream_kind_code(type));
    failed_ = 1;
    if (failed) *failed = 1;
    return;
  }
  if (failed_) return;
  // Only values 1..99 turn NV packs on, as the VOB id; anything else leaves them off.
  if (nav_option > 0 && nav_option < 100) nav_vob_id_ = nav_option;
  int video = 0, mpa = 0;
  for (auto& e : es_) {
    if (e->is_video()) ++video;
    if (e->kind() == StreamKind::mpeg_audio) ++mpa;
    if (e->kind() == StreamKind::ac3) ++ac3_count_;
    if (e->kind() == StreamKind::lpcm) ++pcm_count_;
  }
  mpa_count_ = mpa;
  // Video CD needs exactly one video and one MPEG audio: with, say, two audio streams it becomes
  // an MPEG-1 system stream.
  if (type_ == StreamKind::vcd && !(video == 1 && mpa == 1 && es_.size() == 2)) type_ = StreamKind::mpeg1_system;
  if ((ac3_count_ || pcm_count_) && (type_ == StreamKind::mpeg1_system || type_ == StreamKind::vcd)) {
    trace("PSMux::PSMux (ERROR): AC-3 and LPCM need an MPEG-2 program stream\n");
    failed_ = 1;
    if (failed) *failed = 1;
    return;
  }
  // SVCD is written as an MPEG-2 program with svcd_ set; later code tests svcd_, not the type.
  if (type_ == StreamKind::svcd) {
    type_ = StreamKind::program;
    svcd_ = 1;
  }
  const bool mpeg1 = type_ != StreamKind::program;
  // In each row the pack header, packet header and payload add up to the pack size: 14 + 19 + 2015
  // = 2048 for MPEG-2 video.
  row_ = type_ == StreamKind::vcd ? Row{12, 18, 13, 2294, 2279, 2324, 0}
         : mpeg1          ? Row{12, 17, 12, 2019, 2024, 2048, 1}
                          : Row{14, 19, 14, 2015, 2020, 2048, 1};
  // One flag per stream: its first packet carries the STD buffer field; write_pack clears it.
  first_packet_.assign(es_.size(), 1);
  // NV packs only for a plain MPEG-2 program with a single video, since every VOBU starts at that
  // video's sequence header.
  if (nav_vob_id_ > 0 && type_ == StreamKind::program && !svcd_ && video == 1) nav_ = std::make_unique<NVPackList>(nav_vob_id_);
}

// Chapter starts are taken only while NV packs are on and before start(); they are copied and
// handed to prepare() in nav_finish.
int PSMux::nav_entry(const double* starts, int count) {
  if (!nav_ || started_ || !starts) return 0;
  if (count < 1 || count > kNavMaxChapters) {
    trace("illegal number of chapters = %d > %d (max).\n", count, kNavMaxChapters);
    return 0;
  }
  chapters_.assign(starts, starts + count);
  return 1;
}

// finish() checks finished_ first, so a finish already run by the caller returns its result
// without writing again.
PSMux::~PSMux() { finish(); }

void PSMux::set_svcd(int on) {
  // After start() the packet layout is fixed, so the flag no longer changes.
  if (started_) return;
  svcd_ = on ? 1 : 0;
  if (svcd_ && type_ != StreamKind::program) svcd_ = 0;
}

void PSMux::set_minimize(int on) {
  // VCD and SVCD have fixed sector layouts, so joined packs are never allowed there; each stream
  // gets the same setting.
  minimize_ = (type_ == StreamKind::vcd || svcd_) ? 0 : (on ? 1 : 0);
  for (auto& e : es_) e->set_minimize(minimize_);
}

int PSMux::vbr_set_mux_rate(int frames) {
  if (frames <= 0) {
    trace("ERROR (vbr_set_mux_rate): video_frames=%d\n", frames);
    return 0;
  }
  // Any positive frame count gives the rate already chosen: a field of 25200 returns 10,080,000
  // bit/s.
  return rate_field_ * 400;
}

int PSMux::set_payload_sizes(bool video, int size) {
  // The packet header without stamps is 9 bytes in MPEG-2 and 7 in MPEG-1: a 2048-byte MPEG-2
  // packet leaves 2039 payload bytes for each stream of that kind.
  const int hdr = type_ == StreamKind::program ? 9 : 7;
  if (size - hdr <= 0) {
    trace("PSMux::set_%s_packet_size (ERROR): size=%d < %d=min\n", video ? "video" : "audio", size, hdr);
    return 0;
  }
  for (auto& e : es_)
    if (e->is_video() == video) e->set_payload_size(size - hdr);
  return size - hdr;
}

int PSMux::set_video_packet_size(int size) { return set_payload_sizes(true, size); }
int PSMux::set_audio_packet_size(int size) { return set_payload_sizes(false, size); }

// ---- rates and start ------------------------------------------------------------

int PSMux::get_mux_rate() {
  // Rates come from each stream's bit rate, so all must have parsed their headers.
  for (auto& e : es_)
    if (!e->initialised()) {
      trace("ERROR (get_mux_rate): not all ES has been initialized\n");
      return 0;
    }
  // Video CD always runs at its fixed rate.
  if (type_ == StreamKind::vcd) return 1411200;
  const int n = stream_count();
  double bits = 0;
  int packets = 0;
  for (auto& e : es_) {
    int pay = e->is_video() ? row_.vpay : row_.apay;
    // AC-3 and LPCM packets lose 4 and 7 payload bytes to their private headers.
    if (e->kind() == StreamKind::ac3) pay -= 4;
    if (e->kind() == StreamKind::lpcm) pay -= 7;
    if (pay <= 0) {
      trace("ERROR (PSMux::get_mux_rate): es_payload_size <= 0\n");
      return 0;
    }
    const int hdr = e->is_video() ? row_.vhdr : row_.ahdr;
    // Each stream's rate is scaled by whole pack over payload: 2048/2015 of 6,000,000 bit/s is
    // about 6,098,263.
    bits += double(row_.pack + hdr + pay) * e->bit_rate() / pay;
    packets += int(std::ceil(e->bit_rate() / (8.0 * pay)));
  }
  const int syshdr = type_ == StreamKind::mpeg1_system ? row_.pack + 12 + 3 * n + 16 * n : row_.pack + 12 + 3 * n;
  bits += syshdr * 8.0 * kSyshdrRate;
  // The constrained flag holds only for one video, at most 300 packets a second, and no
  // unconstrained video stream.
  csps_ = videos_ == 1 && packets <= 300 ? 1 : 0;
  for (auto& e : es_)
    if (e->is_video() && !e->constrained()) csps_ = 0;
  return int(round_up_400(bits));
}

// Delay in 90 kHz ticks before the first decoding time; step_rate_ must already be set by the
// *_start call.
double PSMux::compute_start_delay() const {
  double delay = 0;
  for (auto& e : es_) {
    if (!e->is_video()) continue;
    // Four frames: at 25 fps that is 14400 ticks. With a 237,568-byte buffer at 1,260,000 bytes/s
    // the fill term gives about 12727, so 14400 is kept.
    delay = std::max(delay, 4 * 90000.0 / e->frame_rate());
    const int vbv = e->first_vbv_delay();
    // 0xFFFF is skipped along with 0, since neither is used as a real delay here.
    if (vbv > 0 && vbv != 0xFFFF) delay = std::max(delay, double(vbv));
    // Time to fill most of the buffer at the pack rate.
    delay = std::max(delay, 0.75 * e->get_buffer_size() * 90000.0 / step_rate_);
  }
  // Never less than a tenth of a second: the first audio frame must be in
  // before its time even without a picture to wait for.
  return std::clamp(delay, 9000.0, 90000.0);
}

int PSMux::mpeg1_start() {
  for (auto& e : es_)
    if (!e->initialised()) {
      trace("Program::mpeg1_mux_start (ERROR): not all ES has been initialized\n");
      return 0;
    }
  int rate = get_mux_rate();
  if (rate <= 0) return 0;
  // Below 1.5 Mbit/s the floor is used, otherwise 512,000 bit/s is added: 2,000,000 → 2,512,000 →
  // field 6280 → 314,000 bytes/s.
  rate = rate < 1500000 ? 1500000 : rate + 512000;
  mux_rate_ = rate;
  rate_field_ = (rate + 399) / 400;
  // The field counts 50 bytes a second, so step_rate_ is bytes per second and clock_step_ is ticks
  // per byte.
  step_rate_ = rate_field_ * 50.0;
  clock_step_ = 90000.0 / step_rate_;
  for (auto& e : es_) {
    if (e->is_video()) continue;
    e->set_buffer_size(4096);
  }
  return 1;
}

int PSMux::vcd_start() {
  ES* v = nullptr;
  ES* a = nullptr;
  // Each loop sets v to the last video and a to the last other stream; the checks below test that
  // pair.
  for (auto& e : es_) (e->is_video() ? v : a) = e.get();
  bool ok = v && a && v->kind() == StreamKind::mpeg1_video && a->kind() == StreamKind::mpeg_audio;
  if (ok) {
    const double fr = v->frame_rate();
    const int w = v->seqhdr().get_horizontal_size(), h = v->seqhdr().get_vertical_size();
    // The Video CD limits: MPEG-1 video at most 30 fps, 352 wide, 288 lines at 25 fps and 240
    // otherwise, at most 1,152,000 bit/s, and layer 2 audio at 224,000 bit/s and 44.1 kHz.
    ok = fr <= 30.0 && w == 352 && h == (std::lround(fr) == 25 ? 288 : 240) && v->bit_rate() <= 1152000 &&
         a->bit_rate() == 224000 && a->sample_rate() == 44100 && a->audio_layer() == 2;
  }
  if (!ok) {
    trace("PSMux::vcd_start: the streams are not a Video CD pair; writing an MPEG-1 system stream\n");
    type_ = StreamKind::mpeg1_system;
    row_ = Row{12, 17, 12, 2019, 2024, 2048, 1};
    // The payload sizes set for the VCD row are replaced by the MPEG-1 row's before the MPEG-1
    // start.
    for (auto& e : es_) e->set_payload_size(e->is_video() ? row_.vpay + 10 : row_.apay);
    return mpeg1_start();
  }
  vcd_ = 1;
  v->set_payload_size(2294);
  v->set_buffer_size(47104);
  a->set_payload_size(2279);
  a->set_buffer_size(4096);
  mux_rate_ = 1411200;
  // 3528 × 400 = 1,411,200 bit/s; 3528 × 50 = 176,400 bytes/s.
  rate_field_ = 3528;
  step_rate_ = 176400.0;
  clock_step_ = 90000.0 / step_rate_;
  return 1;
}

int PSMux::mpeg2_start() {
  for (auto& e : es_)
    if (!e->initialised()) {
      trace("PSMux::mpeg2_start (ERROR): not all ES has been initialized\n");
      return 0;
    }
  if (svcd_) {
    ES* v = nullptr;
    ES* a = nullptr;
    for (auto& e : es_) (e->is_video() ? v : a) = e.get();
    // SVCD takes exactly one video and one MPEG audio stream, each within check_svcd_video and
    // check_svcd_audio.
    bool ok = es_.size() == 2 && v && a && a->kind() == StreamKind::mpeg_audio;
    if (ok)
      ok = check_svcd_video(v->video_mpeg2(), v->frame_rate(), v->seqhdr().get_horizontal_size(),
                            v->seqhdr().get_vertical_size()) &&
           check_svcd_audio(a->audio_layer(), a->sample_rate(), a->channels(), a->bit_rate());
    if (!ok) {
      trace("PSMux::mpeg2_start: the streams do not meet SVCD; writing an MPEG-2 program stream\n");
      svcd_ = 0;
      for (auto& e : es_) e->set_payload_size(e->is_video() ? row_.vpay + 10 : row_.apay);
    } else {
      row_ = Row{14, 19, 14, 2291, 2296, 2324, 1};
      v->set_payload_size(row_.vpay + 10);
      v->set_buffer_size(235520);
      a->set_payload_size(row_.apay);
      a->set_buffer_size(4096);
      // SVCD uses a fixed field: 6972 × 400 = 2,788,800 bit/s.
      rate_field_ = 6972;
      mux_rate_ = rate_field_ * 400;
      step_rate_ = rate_field_ * 50.0;
      clock_step_ = 90000.0 / step_rate_;
      return 1;
    }
  }
  // A rate already in mux_rate_ is kept when it is higher than the one the streams need.
  const int rate = std::max(get_mux_rate(), mux_rate_);
  if (rate < 1) return 0;
  const int field = (rate + 399) / 400;
  if (fitted_ && !nav_on()) {
    // The streams' needs and a margin of 2 % for the packets that end a
    // stream's run; the clock runs at the rate the headers tell.
    rate_field_ = field + field / 50 + 1;
    step_rate_ = rate_field_ * 50.0;
  } else {
    // Otherwise the clock runs at a step rounded up to 320 units, at least 20480, and the headers
    // tell a higher rate: a field of 15000 → step 20480 (1,024,000 bytes/s) while the header says
    // 25200.
    const int step = std::max((field + 319) / 320 * 320, 20480);
    rate_field_ = step < 25200 ? 25200 : step + 5120;
    step_rate_ = step * 50.0;
  }
  mux_rate_ = rate_field_ * 400;
  clock_step_ = 90000.0 / step_rate_;
  for (auto& e : es_) {
    // Buffer sizes match the STD fields std_units writes: 232 KiB for MPEG-2 video, 46 KiB for
    // MPEG-1 video, 4096 bytes for MPEG audio, 58 KiB for other audio.
    if (e->is_video())
      e->set_buffer_size(e->video_mpeg2() ? 232 * 1024 : 46 * 1024);
    else if (e->kind() == StreamKind::mpeg_audio)
      e->set_buffer_size(4096);
    else
      e->set_buffer_size(58 * 1024);
  }
  return 1;
}

int PSMux::start() {
  int ok = 0;
  if (type_ == StreamKind::vcd)
    ok = vcd_start();
  else if (type_ == StreamKind::mpeg1_system)
    ok = mpeg1_start();
  else
    ok = mpeg2_start();
  if (!ok) {
    failed_ = 1;
    return 0;
  }
  // Without this, the clock would run at the lower step rate while joined packs are timed at the
  // header rate.
  if (minimize_ && !vcd_) {
    // Joined packs carry bytes timed from their pack's SCR at the header's
    // rate; the clock runs at that rate so the two agree.
    step_rate_ = rate_field_ * 50.0;
    clock_step_ = 90000.0 / step_rate_;
  }
  start_delay_ = compute_start_delay();
  // Sound starts with the first picture shown, one frame after the first
  // decoding time; sound that starts before it moves the pictures on.
  const double video_start = start_delay_ + audio_lead();
  double first_video_pts = video_start;
  // Only the first video stream is placed; the loop breaks after it, and the audio starts are
  // based on its first PTS.
  for (auto& e : es_)
    if (e->is_video()) {
      e->set_start_time(video_start);
      first_video_pts = video_start + e->first_pts();
      break;
    }
  for (auto& e : es_)
    if (!e->is_video()) e->set_start_time(first_video_pts + e->start_delay());
  // Room for two packs plus slack, used by output_room and for the header-only packs.
  pack_.resize(size_t(row_.size) * 2 + 8192);
  started_ = 1;
  return 1;
}

// ---- byte layouts ------------------------------------------------------------------

int PSMux::pack_header(uint8_t* out) const {
  out[0] = 0, out[1] = 0, out[2] = 1, out[3] = 0xBA;
  const uint32_t r = uint32_t(rate_field_);
  // MPEG-1 layout: a 5-byte SCR with prefix 2, then the 22-bit rate framed by marker bits.
  if (type_ != StreamKind::program) {
    put_ts(out + 4, scr_, 2);
    out[9] = static_cast<uint8_t>(0x80 | (r >> 15));
    out[10] = static_cast<uint8_t>(r >> 7);
    out[11] = static_cast<uint8_t>((r << 1) | 1);
    return 12;
  }
  // MPEG-2 layout: a 6-byte SCR, the 22-bit rate with two marker bits, and a last byte of reserved
  // bits with a pack stuffing length of 0.
  encode_scr(scr_, out + 4);
  out[10] = static_cast<uint8_t>(r >> 14);
  out[11] = static_cast<uint8_t>(r >> 6);
  out[12] = static_cast<uint8_t>((r << 2) | 3);
  out[13] = 0xF8;
  return 14;
}

int PSMux::std_units(const ES& e, int* scale) const {
  // The scale selects 1024-byte units (1) or 128-byte units (0): MPEG audio is 32 × 128 = 4096
  // bytes, other MPEG-2 audio 58 × 1024.
  if (type_ == StreamKind::program) {
    if (e.is_video()) {
      *scale = 1;
      // Rounded up to whole KiB: 237,568 bytes gives 232.
      return (e.get_buffer_size() + 1023) / 1024;
    }
    if (e.kind() == StreamKind::mpeg_audio) {
      *scale = 0;
      return 32;
    }
    *scale = 1;
    return 58;
  }
  *scale = e.is_video() ? 1 : 0;
  return e.get_buffer_bound(0);
}

int PSMux::system_header(uint8_t* out) const {
  const uint32_t r = uint32_t(rate_field_);
  out[0] = 0, out[1] = 0, out[2] = 1, out[3] = 0xBB;
  out[6] = static_cast<uint8_t>(0x80 | (r >> 15));
  out[7] = static_cast<uint8_t>(r >> 7);
  out[8] = static_cast<uint8_t>((r << 1) | 1);
  // The MPEG-2 header has a fixed length of 18 and a fixed 12-byte entry table, so it is always 24
  // bytes, the size write_pack reserves for it.
  if (type_ == StreamKind::program) {
    out[9] = static_cast<uint8_t>(mpa_count_ << 2);
    out[10] = static_cast<uint8_t>(0xE0 | videos_);
    out[11] = 0x7F;
    static const uint8_t kEntries[12] = {0xB9, 0xE0, 0xE8, 0xB8, 0xC0, 0x20, 0xBD, 0xE0, 0x3A, 0xBF, 0xE0, 0x02};
    std::memcpy(out + 12, kEntries, sizeof kEntries);
    out[4] = 0, out[5] = 18;
    return 24;
  }
  // The audio count goes in the top six bits; the CSPS flag from get_mux_rate is in bit 0.
  out[9] = static_cast<uint8_t>((mpa_count_ << 2) | (svcd_ ? 0 : 2) | csps_);
  out[10] = static_cast<uint8_t>(0xE0 | videos_);
  out[11] = 0xFF;
  int n = 12;
  // Three bytes per stream: id, scale and 13-bit size. Two streams give 18 bytes, a length field
  // of 12.
  for (auto& e : es_) {
    int scale = 0;
    const int units = std_units(*e, &scale);
    out[n++] = static_cast<uint8_t>(e->stream_id());
    out[n++] = static_cast<uint8_t>(0xC0 | (scale << 5) | ((units >> 8) & 0x1F));
    out[n++] = static_cast<uint8_t>(units);
  }
  out[4] = static_cast<uint8_t>((n - 6) >> 8);
  out[5] = static_cast<uint8_t>(n - 6);
  return n;
}

int PSMux::padding_packet(uint8_t* out, int size) const {
  // MPEG-1 padding carries a 0x0F byte, so it needs 7 bytes; shorter requests write nothing and
  // return 0.
  const int min = type_ == StreamKind::program ? 6 : 7;
  if (size < min) return 0;
  out[0] = 0, out[1] = 0, out[2] = 1, out[3] = 0xBE;
  // The length excludes the 6-byte start code and length: a 100-byte packet stores 94.
  out[4] = static_cast<uint8_t>((size - 6) >> 8);
  out[5] = static_cast<uint8_t>(size - 6);
  if (size > 6) {
    out[6] = 0x0F;
    std::memset(out + 7, 0xFF, size_t(size - 7));
  }
  return size;
}

void PSMux::advance(int bytes) {
  if (vcd_)
    scr_ += kVcdSectorTicks;
  else
    scr_ += bytes * clock_step_;
}

// The first pack is written before any data pack, after start().
int PSMux::write_system_header_pack() {
  header_written_ = 1;
  if (nav_on()) {
    // The first pack is an NV pack; its VOBU takes the first GOP.
    nav_awaiting_gop_ = true;
    return write_nav_pack();
  }
  // A plain MPEG-2 stream with video defers the system header: write_pack adds it to the first
  // video pack, or writes it alone before an audio or padding pack.
  if (type_ == StreamKind::program && !svcd_ && videos_ > 0) {
    // It shares its pack with the first video packet.
    syshdr_pending_ = 1;
    return 0;
  }
  return write_syshdr_pack();
}

int PSMux::write_syshdr_pack() {
  syshdr_pending_ = 0;
  uint8_t* p = pack_.data();
  if (vcd_) {
    // The VCD system header block takes two sectors, so the clock and pack count move by two.
    if (vcd_mux_system_headers(p, kVcdSystemHeaderBytes, scr_) != kVcdSystemHeaderBytes) return -1;
    if (mux_output(p, kVcdSystemHeaderBytes) != kVcdSystemHeaderBytes) return -1;
    scr_ += 2 * kVcdSectorTicks;
    packs_ += 2;
    return kVcdSystemHeaderBytes;
  }
  int n = pack_header(p);
  n += system_header(p + n);
  // The rest of the pack is padding, so every header pack is a full row_.size.
  n += padding_packet(p + n, row_.size - n);
  if (mux_output(p, n) != n) return -1;
  advance(n);
  ++packs_;
  return n;
}

int PSMux::write_padding_pack() {
  // A pending system header goes out first so it still leads the stream.
  if (syshdr_pending_ && write_syshdr_pack() < 0) return -1;
  // Written straight into the output buffer and committed, not copied from pack_.
  uint8_t* p = output_room(pack_.size());
  if (!p) return -1;
  int n = pack_header(p);
  n += padding_packet(p + n, row_.size - n);
  if (commit_output(n) != n) return -1;
  advance(n);
  ++packs_;
  return n;
}

// The packet header after its length field: flags, stamps, the STD
// buffer field and stuffing (an MPEG-2 pack's private audio header too).
int PSMux::pes_header(uint8_t* p, ES& e, int n, int tsb, double pts, double dts, bool first, int stuffing,
                      int ts_room) {
  const bool mpeg2 = type_ == StreamKind::program;
  int w = 0;
  int scale = 0;
  const int units = std_units(e, &scale);
  if (mpeg2) {
    // The header data length counts stamps, the 3-byte extension of a stream's first packet, and
    // stuffing.
    const int hdr_len = tsb + (first ? 3 : 0) + stuffing;
    p[w++] = 0x81;
    p[w++] = static_cast<uint8_t>((tsb ? 0x80 : 0) | (tsb == 10 ? 0x40 : 0) | (first ? 0x01 : 0));
    p[w++] = static_cast<uint8_t>(hdr_len);
    if (tsb == 10) {
      put_ts(p + w, pts, 3), w += 5;
      put_ts(p + w, dts, 1), w += 5;
    } else if (tsb == 5) {
      put_ts(p + w, pts, 2), w += 5;
    }
    if (first) {
      p[w++] = 0x1E;
      p[w++] = static_cast<uint8_t>(0x40 | (scale << 5) | ((units >> 8) & 0x1F));
      p[w++] = static_cast<uint8_t>(units);
    }
    std::memset(p + w, 0xFF, size_t(stuffing));
    w += stuffing;
    if (e.kind() == StreamKind::ac3) {
      e.ac3_header(p + w, int(n));
      w += 4;
    } else if (e.kind() == StreamKind::lpcm) {
      e.pcm_header(p + w, int(n), e.packet_count());
      w += 7;
    }
  } else {
    // Stuffing, the STD field, then the stamps or 0x0F.
    const int fill = (vcd_ ? ts_room - (tsb ? tsb : 1) : (tsb ? 1 : 0)) + stuffing;
    std::memset(p + w, 0xFF, size_t(fill));
    w += fill;
    // VCD packets carry the STD field in every packet, not only the first.
    if (first || vcd_) {
      p[w++] = static_cast<uint8_t>(0x40 | (scale << 5) | ((units >> 8) & 0x1F));
      p[w++] = static_cast<uint8_t>(units);
    }
    if (tsb == 10) {
      put_ts(p + w, pts, 3), w += 5;
      put_ts(p + w, dts, 1), w += 5;
    } else if (tsb == 5) {
      put_ts(p + w, pts, 2), w += 5;
    } else {
      p[w++] = 0x0F;
    }
  }
  return w;
}

int PSMux::write_pack(int i, bool forced) {
  ES& e = *es_[size_t(i)];
  // Returns 0 when nothing can be sent, -1 on a write error, or the bytes written.
  const int64_t avail = e.deliverable();
  if (avail <= 0) return 0;
  const bool mpeg2 = type_ == StreamKind::program;
  const bool video = e.is_video();
  // Each sequence header starts a new VOBU with its NV pack, except the first, whose NV pack is
  // already written.
  if (nav_on() && video && e.at_sequence_header()) {
    if (nav_awaiting_gop_)
      nav_awaiting_gop_ = false;
    else if (write_nav_pack() < 0)
      return -1;
  }
  // Audio cannot carry the pending system header, so it goes out in a pack of its own first.
  if (syshdr_pending_ && !video && write_syshdr_pack() < 0) return -1;
  const int syshdr = syshdr_pending_ ? 24 : 0;
  const bool first = first_packet_[size_t(i)] != 0;
  // Minimised: a video packet right after one of its own stream joins that
  // pack, without a pack header of its own.
  const bool joined = minimize_ && video && last_stream_ == i && !syshdr;
  const int pack_hdr = joined ? 0 : row_.pack;
  // VCD audio packs hold 2304 bytes plus 20 zero bytes to fill the sector.
  const int size = vcd_ && !video ? kVcdSector - 20 : row_.size;
  const int ts_room = video ? 10 : 5;
  const int sub = !mpeg2 ? 0 : e.kind() == StreamKind::ac3 ? 4 : e.kind() == StreamKind::lpcm ? 7 : 0;
  // Bytes of the packet header that do not depend on the stamps, and what
  // stamps cost on top.
  int fixed;
  // MPEG-2: 9 header bytes, 3 for the first packet's extension, and the private header. VCD: a
  // constant header with room for full stamps. MPEG-1: 7 bytes, plus 2 for the STD field in the
  // first packet.
  if (mpeg2)
    fixed = 9 + (first ? 3 : 0) + sub;
  else if (vcd_)
    fixed = 6 + 2 + ts_room;
  else
    fixed = 6 + (first ? 2 : 0) + 1;
  auto ts_cost = [&](int tsb) { return vcd_ ? 0 : mpeg2 ? tsb : (tsb ? tsb : 0); };
  const int room = size - pack_hdr - syshdr - fixed;

  // The first size assumes full stamps; it is redone once the real stamp size is known.
  int64_t n = std::min<int64_t>(avail, room - ts_cost(ts_room));
  double pts = 0, dts = 0;
  int tsb = 0;
  // Offset of the first unit starting within n bytes, with its stamps; negative when none starts
  // there.
  int off = e.next_stamp(n, &pts, &dts);
  if (off >= 0) {
    tsb = video && dts != pts ? 10 : 5;
    n = std::min<int64_t>(avail, room - ts_cost(tsb));
    const int guard = tsb == 10 ? 16 : 11;
    // Fewer than guard bytes of the picture would follow: n = 2000, off = 1990 and guard 16 cut
    // the packet at 1990, and the picture opens the next one.
    if (video && off > 0 && off + guard > n) {
      // Too little of the picture would follow its stamps here.
      n = off;
      tsb = 0;
    } else if (video && !variable_rate() && !fitted_) {
      // At a constant rate the room is paid for anyway: every picture gets
      // stamps of its own, the next one starts a packet. A variable or a
      // fitted rate fills the packet, its first picture stamped.
      const int second = e.second_unit_start(n);
      if (second > 0) n = second;
    }
  }
  // With no unit starting, the packet gets the room the stamps would have used; a picture starting
  // in that extra room cuts it short.
  if (tsb == 0) {
    if (off < 0) {
      n = std::min<int64_t>(avail, room);
      // A picture that would start in the extra room waits for its own packet.
      double p2, d2;
      const int o2 = video ? e.next_stamp(n, &p2, &d2) : -1;
      if (o2 > 0) n = o2;
    }
  }
  // Each sequence header starts a packet. If the stamped unit now lies past the cut, the stamps
  // are dropped.
  if (video && mpeg2 && (svcd_ || !minimize_)) {
    const int64_t s = e.next_sequence_header(n);
    if (s > 0) {
      n = s;
      if (off >= n) tsb = 0;
    }
  }
  // LPCM packets hold whole sample frames except at the end: with 2 channels, 1001 bytes become
  // 1000.
  if (e.kind() == StreamKind::lpcm && !e.is_end()) n -= n % (2 * std::max(1, e.channels()));
  if (n <= 0) return 0;
  // A normal write waits for buffer room; a forced one (from mux_step) writes and only logs the
  // overflow.
  if (!forced && e.room(scr_) < n) return 0;
  if (forced && e.room(scr_) < n) {
    trace("PSMux::mux_pack: stream 0x%02x buffer overflow\n", e.stream_id());
  }

  const int header = fixed + ts_cost(tsb);
  const int shortfall = size - pack_hdr - syshdr - header - int(n);
  int stuffing = 0, pad = 0;
  if (shortfall > 0) {
    // Up to 5 (MPEG-2) or 6 (MPEG-1) spare bytes become header stuffing, too few for a padding
    // packet; more become a padding packet.
    if (shortfall < (mpeg2 ? 6 : 7))
      stuffing = shortfall;
    else
      pad = shortfall;
  }

  // Built in place in the output buffer: the payload is copied once, from
  // the stream's buffer.
  uint8_t* p = output_room(pack_.size());
  if (!p) return -1;
  int w = joined ? 0 : pack_header(p);
  if (syshdr) {
    w += system_header(p + w);
    syshdr_pending_ = 0;
  }
  // AC-3 and LPCM go in private stream 1 packets in MPEG-2.
  const int sid = mpeg2 && sub ? 0xBD : e.stream_id();
  p[w++] = 0, p[w++] = 0, p[w++] = 1, p[w++] = static_cast<uint8_t>(sid);
  const int len_at = w;
  w += 2;
  w += pes_header(p + w, e, int(n), tsb, pts, dts, first, stuffing, ts_room);
  ES::UnitStart starts[256];
  // Picture starts are read before take() consumes the bytes.
  const int n_starts = nav_on() && video ? e.unit_starts(n, starts, 256) : 0;
  if (e.take(p + w, int(n)) != n) return -1;
  w += int(n);
  // The packet length is filled in once the payload size is known.
  const int plen = w - len_at - 2;
  p[len_at] = static_cast<uint8_t>(plen >> 8);
  p[len_at + 1] = static_cast<uint8_t>(plen);
  w += padding_packet(p + w, pad);
  if (vcd_ && !video) {
    std::memset(p + w, 0, 20);
    w += 20;
  }
  if (commit_output(w) != w) return -1;
  advance(w);
  // packs_ is not yet incremented, so it is the block number of this pack.
  if (nav_on()) nav_note_pack(i, uint32_t(packs_), starts, n_starts);
  // A joined packet does not start a pack and adds no pack count.
  if (!joined) ++packs_;
  e.count_packet();
  first_packet_[size_t(i)] = 0;
  last_stream_ = i;
  return w;
}

// A stream is ready when it has had data and, until it ends, holds its reserve plus one full
// payload.
bool PSMux::all_ready() const {
  for (size_t i = 0; i < es_.size(); ++i) {
    const ES& e = *es_[i];
    if (!fed_[i]) return false;
    if (e.is_end()) continue;
    if (e.deliverable() < e.reserve() + e.payload_size()) return false;
  }
  return true;
}

int PSMux::mux_step(int final) {
  if (failed_ || write_error_) return 0;
  // A variable-rate flush may come before every stream has its first data:
  // the start needs them all.
  if (!started_ && !final && !all_ready()) return 1;
  if (!started_ && !start()) return 0;
  if (!header_written_ && write_system_header_pack() < 0) return 0;
  for (;;) {
    if (write_error_) return 0;
    if (!final && !all_ready()) return 1;
    int best = -1;
    double best_deadline = kNever;
    bool any = false;
    // Picks the earliest deadline among streams with data whose buffer can take a full packet now.
    for (size_t i = 0; i < es_.size(); ++i) {
      ES& e = *es_[i];
      const int64_t avail = e.deliverable();
      if (avail <= 0) continue;
      any = true;
      const int64_t need = std::min<int64_t>(avail, e.payload_size());
      if (e.room(scr_) < need) continue;
      const double d = e.deadline();
      if (best < 0 || d < best_deadline) {
        best = int(i);
        best_deadline = d;
      }
    }
    if (!any) return 1;
    if (best >= 0) {
      const int r = write_pack(best, false);
      if (r < 0) return 0;
      // A write of 0 bytes (the chosen stream could not fill a packet) falls through to the wait
      // below.
      if (r > 0) continue;
    }
    // Nobody can send now: wait for the next removal.
    double next = kNever;
    int urgent = -1;
    for (size_t i = 0; i < es_.size(); ++i) {
      ES& e = *es_[i];
      if (e.deliverable() <= 0) continue;
      next = std::min(next, e.next_removal(scr_));
      if (urgent < 0 || e.deadline() < es_[size_t(urgent)]->deadline()) urgent = int(i);
    }
    // With no removal ever due, the most urgent stream is forced even if its buffer overflows;
    // failing that, the run stops.
    if (next == kNever) {
      // Nothing will ever leave: a unit larger than its buffer, or damage.
      if (urgent < 0 || write_pack(urgent, true) <= 0) return 0;
      continue;
    }
    // A variable rate moves the clock to the next removal; a constant rate fills time with padding
    // packs.
    if (variable_rate()) {
      scr_ = std::max(scr_, next);
      last_stream_ = -1;  // the next packet needs a pack header with the new clock
    } else if (write_padding_pack() < 0) {
      return 0;
    }
  }
}

int PSMux::add_es_data(int stream_id, const uint8_t* data, int length, int sub_id) {
  if (write_error_ || failed_) return 0;
  const int i = find_stream(stream_id, sub_id);
  if (i < 0) {
    trace("PSMux::add_es_data (ERROR): no stream 0x%02x\n", stream_id);
    return 0;
  }
  // Data joins the stream only if it is stored whole; a short store returns 0.
  if (length > 0 && es_[size_t(i)]->store_data(data, length) != length) return 0;
  fed_[size_t(i)] = 1;
  handed_ += length;
  if (all_ready() && !mux_step(0)) return 0;
  return length;
}

void PSMux::set_stream_end(int stream_id, int sub_id) {
  Muxer::set_stream_end(stream_id, sub_id);
  // An ended stream no longer needs a reserve, so its end may let the others run.
  if (!failed_ && !write_error_ && all_ready()) mux_step(0);
}

int PSMux::vbr_mux(int final) { return mux_step(final); }

int PSMux::write_end() {
  ended_written_ = 1;
  if (syshdr_pending_ && write_syshdr_pack() < 0) return -1;
  uint8_t* p = pack_.data();
  // For sector outputs, padding and the end code fill the last pack: NV output gets 2048 - 4 - 14
  // = 2030 bytes of padding packet.
  if (svcd_ || vcd_ || nav_on()) {
    // The end code closes a full pack: sector-based outputs stay whole.
    int n = pack_header(p);
    n += padding_packet(p + n, (nav_on() ? row_.size : kVcdSector) - 4 - n);
    p[n++] = 0, p[n++] = 0, p[n++] = 1, p[n++] = 0xB9;
    if (mux_output(p, n) != n) return -1;
    advance(n);
    ++packs_;
    return n;
  }
  // Other outputs end with a bare 4-byte end code.
  static const uint8_t kEnd[4] = {0, 0, 1, 0xB9};
  return mux_output(kEnd, 4) == 4 ? 4 : -1;
}

int PSMux::finish() {
  if (finished_) return write_error_ || failed_ ? -1 : 0;
  if (!failed_ && !write_error_) {
    // Every stream is marked ended and fed so the final mux_step empties all of them.
    for (auto& e : es_) e->set_end();
    std::fill(fed_.begin(), fed_.end(), 1);
    if (mux_step(1) && !ended_written_) write_end();
  }
  const int r = Muxer::finish();
  // NV packs are patched only after the base finish succeeds, because the patch reopens the
  // finished file by name.
  if (r == 0 && !failed_ && nav_on() && nav_finish() < 0) {
    write_error_ = 1;
    return -1;
  }
  return failed_ ? -1 : r;
}

// ---- navigation packs ------------------------------------------------------------

int PSMux::write_nav_pack() {
  syshdr_pending_ = 0;
  const uint32_t lbn = uint32_t(packs_);
  if (nav_->size() > 0) {
    NVPackEntry& prev = nav_->entry(nav_->size() - 1);
    // The previous VOBU's open reference picture ends at the last video pack, and it points to
    // this pack as the next one.
    if (nav_ref_open_ >= 0) prev.ref_end[nav_ref_open_] = nav_last_video_lbn_;
    prev.next_lbn = lbn;
  }
  nav_ref_open_ = -1;
  NVPackEntry e;
  e.lbn = lbn;
  uint32_t scr_low = 0;
  int scr_ext = 0;
  split_scr(scr_, &scr_low, &scr_ext);  // the base the pack header carries
  e.scr = scr_low;
  // UINT32_MAX means no picture has started in this VOBU yet; nav_finish fills it.
  e.s_ptm = UINT32_MAX;
  e.vob = nav_vob_id_;
  for (auto& s : es_)
    if (!s->is_video()) ++e.audio_count;
  nav_->add(e);
  uint8_t head[64];
  const int ph = pack_header(head);
  const int sh = system_header(head + ph);
  uint8_t* p = pack_.data();
  // The NV pack is a placeholder of kNavPackBytes now; its fields are written by patch() in
  // nav_finish.
  if (NVPackList::placeholder(p, head, ph, head + ph, sh) != kNavPackBytes) {
    trace("PSMux::write_nav_pack (ERROR): pack and system header take %d bytes\n", ph + sh);
    return -1;
  }
  if (mux_output(p, kNavPackBytes) != kNavPackBytes) return -1;
  advance(kNavPackBytes);
  ++packs_;
  return kNavPackBytes;
}

void PSMux::nav_note_pack(int i, uint32_t lbn, const ES::UnitStart* starts, int count) {
  if (nav_->size() == 0) return;
  NVPackEntry& e = nav_->entry(nav_->size() - 1);
  const ES& s = *es_[size_t(i)];
  // The k-th audio stream's first pack in this VOBU is recorded once; 0 means none yet.
  if (!s.is_video()) {
    int k = 0;
    for (int j = 0; j < i; ++j)
      if (!es_[size_t(j)]->is_video()) ++k;
    if (k < kNavMaxAudio && e.audio_lbn[k] == 0) e.audio_lbn[k] = lbn;
    return;
  }
  for (int k = 0; k < count; ++k) {
    // A picture starts here: the one before it ended in this pack or the
    // video pack before.
    const ES::UnitStart& u = starts[k];
    // A new picture ends the open reference: in this pack if it starts after byte 0, otherwise in
    // the previous video pack.
    if (nav_ref_open_ >= 0) e.ref_end[nav_ref_open_] = u.offset > 0 ? lbn : nav_last_video_lbn_;
    nav_ref_open_ = -1;
    const uint32_t t = uint32_t(std::llround(u.pts));
    e.s_ptm = std::min(e.s_ptm, t);
    nav_max_pts_ = std::max(nav_max_pts_, u.pts);
    if (u.type == PictureType::I || u.type == PictureType::P) {
      int refs = 0;
      while (refs < 3 && e.ref_end[refs]) ++refs;
      if (refs < 3) nav_ref_open_ = refs, e.ref_end[refs] = lbn;
    }
  }
  nav_last_video_lbn_ = lbn;
}

int PSMux::nav_finish() {
  const int n = nav_->size();
  if (n == 0) return 0;
  NVPackEntry& last = nav_->entry(n - 1);
  if (nav_ref_open_ >= 0) last.ref_end[nav_ref_open_] = nav_last_video_lbn_;
  last.next_lbn = uint32_t(packs_);
  // The last video stream's frame rate is used, 25 when there is none.
  double fps = 25.0;
  for (auto& s : es_)
    if (s->is_video()) fps = s->frame_rate();
  nav_->set_frame_rate(fps);
  for (int i = 0; i < n; ++i) {
    NVPackEntry& e = nav_->entry(i);
    // A VOBU with no picture start begins where the one before ends.
    if (e.s_ptm == UINT32_MAX) e.s_ptm = i > 0 ? nav_->entry(i - 1).e_ptm : 0;
    // Each VOBU ends where the next begins; the last ends one frame after the highest PTS, 3600
    // ticks later at 25 fps.
    e.e_ptm = i + 1 < n ? nav_->entry(i + 1).s_ptm : uint32_t(std::llround(nav_max_pts_ + 90000.0 / fps));
    if (e.e_ptm > e.s_ptm + 90000)
      trace("PSMux: DVD violation: VOBU %d lasts %.3f s (more than 1.0 s)\n", i, (e.e_ptm - e.s_ptm) / 90000.0);
  }
  if (!nav_->prepare(chapters_.data(), int(chapters_.size()))) return -1;
  // The file is reopened read-write so the placeholders can be rewritten in place.
  int fd = open(name_.c_str(), O_RDWR);
  if (fd < 0) {
    trace("PSMux::finish (ERROR): cannot reopen \"%s\" for the NV packs\n", name_.c_str());
    return -1;
  }
  const int r = nav_->patch(fd);
  if (close(fd) != 0) return -1;
  return r;
}
