/*
 * Writes one program as an MPEG transport stream from the Muxer's elementary streams. The TSMux
 * constructor checks the stream kinds, assigns PIDs and PES ids, and gives one PESStream per
 * stream to a GopTS engine. add_es_data, vbr_mux, set_stream_end and finish store data or mark
 * ends, then call run. run sends packets earliest deadline first among streams whose buffer has
 * room, slipping in PAT/PMT and PCR-only packets, while its 90 kHz clock moves one packet time per
 * packet or skips idle time.
 */
#include "mux/tsmux.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "demux/transport_demuxer.h"
#include "foundation/ac3.h"
#include "foundation/mpeg_fields.h"
#include "foundation/trace.h"

namespace {

constexpr int kNullPid = 0x1FFF;
// That is 3150 ticks; a PCR goes out once the clock is this far past the last one.
constexpr double kPcrInterval = 35 * 90.0;  // below the 40 ms limit with room
// Tables go before any unit due later than their ask plus this margin;
// without a mux call they still come at least every half second.
constexpr double kTablesMargin = 20 * 90.0;
// Periodic tables fall due once 43200 - 1800 = 41400 ticks have passed since the last ones, and
// their deadline, 1800 ticks later, lands at 480 ms.
constexpr double kTablesLimit = 480 * 90.0;
constexpr double kStartClock = 9000.0;
constexpr int kMaxAudio = 8;
constexpr double kNever = 1e299;  // the packetiser's "never"
// A variable-rate video's header gives no rate to plan with: assume the
// highest main-level rate.
constexpr int kVbrVideoRate = 15000000;
// 1835008 / 8 = 229376 bytes, compared with get_buffer_size in start.
constexpr int kMainLevelBuffer = 1835008 / 8;
constexpr int kVideoPid = 65, kAudioPid = 66, kPmtPid = 48;

enum StreamType : int {
  ST_MPEG1_VIDEO = 0x01,
  ST_MPEG2_VIDEO = 0x02,
  ST_MPEG1_AUDIO = 0x03,
  ST_MPEG2_AUDIO = 0x04,
  ST_LPCM = 0x80,
  ST_AC3 = 0x81,
};

// Keeps clear of PIDs 0 to 15 and of 8191, the null PID.
bool pid_in_range(int pid) { return pid >= 16 && pid <= 8190; }

void put_crc(std::vector<uint8_t>& section, size_t from) {
  const uint32_t crc = mpeg_crc32(section.data() + from, section.size() - from);
  // Appends the CRC-32 of the section from 'from' on, most significant byte first.
  for (int s = 24; s >= 0; s -= 8) section.push_back(static_cast<uint8_t>(crc >> s));
}

}  // namespace

// ---- PidAllocator -----------------------------------------------------------

int PidAllocator::claim(int pid) {
  // Each PID can be claimed once; a second claim or an out-of-range PID returns 0.
  if (!pid_in_range(pid) || used_[size_t(pid)]) return 0;
  used_[size_t(pid)] = 1;
  return 1;
}

int PidAllocator::take(int wanted, int base) {
  if (claim(wanted)) return wanted;
  // Scans from base up, then wraps round to 16 up to base. With 65 taken, take(0, 65) yields 66,
  // since claim(0) always fails.
  for (int p = std::max(base, 16); p <= 8190; ++p)
    if (claim(p)) return p;
  for (int p = 16; p < base && p <= 8190; ++p)
    if (claim(p)) return p;
  return 0;
}

// ---- GopTS ------------------------------------------------------------------

GopTS::GopTS(Muxer* out, int pmt_pid, int transport_stream_id, int program_number)
    : out_(out), pmt_pid_(pmt_pid), tsid_(transport_stream_id), program_(program_number) {}

void GopTS::build_psi() {
  // Program association: one program.
  std::vector<uint8_t> s = {0x00, 0xB0, 0x0D, uint8_t(tsid_ >> 8), uint8_t(tsid_), 0xC1, 0x00, 0x00,
                            uint8_t(program_ >> 8), uint8_t(program_), uint8_t(0xE0 | (pmt_pid_ >> 8)),
                            uint8_t(pmt_pid_)};
  // Section length 0x0D = 13: five fixed bytes after the length, one 4-byte program entry and the
  // 4-byte CRC.
  put_crc(s, 0);
  pat_ = s;

  pmt_ = make_pmt(true);
  // Each table must fit one packet after the pointer field, 183 bytes; otherwise it is rebuilt
  // without the source's descriptors.
  if (pmt_.size() > 183) {
    trace("GopTS: the kept descriptors do not fit the PMT packet; left out\n");
    pmt_ = make_pmt(false);
  }
}

std::vector<uint8_t> GopTS::make_pmt(bool with_kept) const {
  static const uint8_t kAc3Registration[6] = {0x05, 0x04, 'A', 'C', '-', '3'};
  // Stream type 0x80 reads as linear PCM under this registration.
  static const uint8_t kHdmvRegistration[6] = {0x05, 0x04, 'H', 'D', 'M', 'V'};
  // The PCR travels on the video PID; start refuses to run without a video stream.
  int pcr_pid = kNullPid;
  bool ac3 = false, lpcm = false;
  for (const auto& t : streams_) {
    if (t->is_video()) pcr_pid = t->pid();
    if (t->stream_type() == ST_AC3) ac3 = true;
    if (t->stream_type() == ST_LPCM) lpcm = true;
  }
  std::vector<uint8_t> info;
  if (with_kept) info = program_desc_;
  // A registration is put in front only when the kept descriptors lack it, so with both present
  // the HDMV one comes first.
  if (ac3 && std::search(info.begin(), info.end(), kAc3Registration, kAc3Registration + 6) == info.end())
    info.insert(info.begin(), kAc3Registration, kAc3Registration + 6);
  if (lpcm && std::search(info.begin(), info.end(), kHdmvRegistration, kHdmvRegistration + 6) == info.end())
    info.insert(info.begin(), kHdmvRegistration, kHdmvRegistration + 6);
  std::vector<uint8_t> p = {0x02, 0xB0, 0x00, uint8_t(program_ >> 8), uint8_t(program_), 0xC1, 0x00, 0x00,
                            uint8_t(0xE0 | (pcr_pid >> 8)), uint8_t(pcr_pid), uint8_t(0xF0 | (info.size() >> 8)),
                            uint8_t(info.size())};
  p.insert(p.end(), info.begin(), info.end());
  for (size_t i = 0; i < streams_.size(); ++i) {
    const PESStream& t = *streams_[i];
    std::vector<uint8_t> d;
    if (t.is_video()) {
      const SeqHdr& q = t.es()->seqhdr();
      const bool mpeg2 = t.stream_type() == ST_MPEG2_VIDEO;
      // video_stream_descriptor: frame rate code in bits 6-3; for MPEG-1, the MPEG-1-only flag and
      // the constrained flag go in bits 2 and 1.
      uint8_t flags = uint8_t((q.get_frame_rate_code() & 15) << 3);
      if (!mpeg2) flags |= uint8_t(4 | (t.es()->constrained() ? 2 : 0));
      d = {0x02, uint8_t(mpeg2 ? 3 : 1), flags};
      if (mpeg2) {
        const int pl = q.seq_ext ? q.seq_ext->profile_and_level_indication : 0;
        const int chroma = q.seq_ext ? q.seq_ext->chroma_format : 1;
        d.push_back(uint8_t(pl ? pl : 72));
        d.push_back(uint8_t(((chroma & 3) << 6) | 0x1F));
      }
    } else if (t.stream_type() == ST_AC3) {
      const AC3FrmHdr& h = static_cast<const AudioPES&>(t).ac3;
      d.resize(16);
      AC3Descriptor desc;
      // An AC-3 header not marked valid leaves the descriptor empty; otherwise the encoded length
      // trims the 16 bytes.
      const int n = h.valid ? desc.encode(d.data(), h, 9) : 0;
      d.resize(size_t(n));
    }
    // Kept descriptors follow the own ones and are matched to tracks by position.
    if (with_kept && i < track_desc_.size()) d.insert(d.end(), track_desc_[i].begin(), track_desc_[i].end());
    p.insert(p.end(), {uint8_t(t.stream_type()), uint8_t(0xE0 | (t.pid() >> 8)), uint8_t(t.pid()),
                       uint8_t(0xF0 | (d.size() >> 8)), uint8_t(d.size())});
    p.insert(p.end(), d.begin(), d.end());
  }
  // Counts from after the length field through the CRC, which is not yet appended.
  const size_t length = p.size() - 3 + 4;
  p[1] = uint8_t(0xB0 | (length >> 8));
  p[2] = uint8_t(length);
  put_crc(p, 0);
  return p;
}

int GopTS::write_packet(int pid, bool unit_start, int* cc, double pcr, const uint8_t* payload, int n,
                        bool has_payload) {
  uint8_t* b = pkt_;
  const bool with_pcr = pcr >= 0;
  const int af_min = with_pcr ? 8 : 0;  // length byte, flags, PCR
  const int room = 184 - af_min;
  n = std::clamp(n, 0, has_payload ? room : 0);
  // With a PCR and n = 170, af = 14: length byte 13, flags, PCR, then 0xFF stuffing up to byte 18.
  // Without a PCR, n = 183 leaves af = 1, a lone zero length byte.
  const int af = 184 - n;  // adaptation field bytes, length byte included
  b[0] = 0x47;
  b[1] = uint8_t((unit_start ? 0x40 : 0) | ((pid >> 8) & 0x1F));
  b[2] = uint8_t(pid);
  const int control = (af > 0 ? 2 : 0) | (has_payload ? 1 : 0);
  // A packet without payload repeats the counter of the one before it.
  b[3] = uint8_t((control << 4) | ((has_payload ? *cc : *cc + 15) & 15));
  // The counter advances only with payload, so a PCR-only packet repeats the last payload packet's
  // value.
  if (has_payload) *cc = (*cc + 1) & 15;
  int at = 4;
  if (af > 0) {
    b[at++] = uint8_t(af - 1);
    if (af > 1) {
      b[at++] = with_pcr ? 0x10 : 0x00;
      if (with_pcr) at += encode_pcr(pcr, b + at);
      std::memset(b + at, 0xFF, size_t(4 + af - at));
      at = 4 + af;
    }
  }
  if (n > 0 && payload) std::memcpy(b + at, payload, size_t(n));
  if (with_pcr) last_pcr_ = pcr;
  // Every packet, tables and PCR-only ones included, moves the clock by one packet time.
  clock_ += packet_ticks_;
  ++packets_since_tables_;
  return out_->mux_output(b, 188) == 188 ? 0 : -1;
}

int GopTS::emit_psi() {
  uint8_t buf[184];
  for (int k = 0; k < 2; ++k) {
    const std::vector<uint8_t>& s = k == 0 ? pat_ : pmt_;
    std::memset(buf, 0xFF, sizeof buf);
    buf[0] = 0;  // pointer_field
    // Pointer field 0 means the section starts at the next byte; the rest of the packet is 0xFF
    // stuffing.
    std::memcpy(buf + 1, s.data(), std::min<size_t>(s.size(), 183));
    if (write_packet(k == 0 ? 0 : pmt_pid_, true, k == 0 ? &pat_cc_ : &pmt_cc_, -1, buf, 184, true) < 0) return -1;
  }
  ++pat_count_;
  tables_due_ = false;
  last_tables_ = clock_;
  packets_since_tables_ = 0;
  return 0;
}

int GopTS::emit_pcr_only() {
  for (auto& t : streams_)
    if (t->is_video()) return write_packet(t->pid(), false, t->cc(), clock_, nullptr, 0, false);
  return 0;
}

bool GopTS::start() {
  PESStream* video = nullptr;
  int64_t bits = 0;
  for (auto& t : streams_) {
    // Until every stream is initialised or ended nothing starts, and run returns 0 to wait for
    // more data.
    if (!t->es()->initialised() && !t->es()->is_end()) return false;
    if (t->is_video()) video = t.get();
  }
  if (!video) return false;
  for (auto& t : streams_) {
    ES& e = *t->es();
    if (t->is_video()) {
      // Example: 6000000 bits/s of video and 192000 of audio sum to 6192000, giving a rate of
      // 6192000 * 3 / 2 + 1000000 = 10288000. That is 135360000 / 10288000 ≈ 13.16 ticks per
      // packet.
      bits += e.seqhdr().is_vbr() ? kVbrVideoRate : std::max(e.bit_rate(), 1000000);
    } else {
      bits += std::max(e.bit_rate(), 64000);
      e.set_buffer_size(e.kind() == StreamKind::ac3 ? 2592 : 2848);
      static_cast<AudioPES&>(*t).prepare();
    }
  }
  // A peak rate well above the streams' sum: bursts fill buffers early and
  // idle time costs nothing, the clock skips it.
  rate_ = int(std::min<int64_t>(bits * 3 / 2 + 1000000, 120000000));
  packet_ticks_ = 188.0 * 8 * 90000 / rate_;
  clock_ = kStartClock;

  ES* v = video->es();
  // Variable-rate encoders may write a token buffer size that their own
  // pictures exceed; plan such a stream with the main-level buffer.
  if (v->seqhdr().is_vbr() && v->video_mpeg2() && v->get_buffer_size() < kMainLevelBuffer) {
    trace("GopTS: variable-rate video declares a %d-byte buffer; %d is used\n", v->get_buffer_size(),
          kMainLevelBuffer);
    v->set_buffer_size(kMainLevelBuffer);
  }
  // A vbv_delay outside 1..0xFFFE falls back to the buffer's fill time: 229376 bytes at 15000000
  // bits/s give 11010 ticks, within the 9000-90000 clamp, plus 4500 = 15510.
  double delay = v->first_vbv_delay() > 0 && v->first_vbv_delay() < 0xFFFF
                     ? double(v->first_vbv_delay())
                     : double(v->get_buffer_size()) * 8 * 90000 / std::max(v->bit_rate(), 1);
  delay = std::clamp(delay, 9000.0, 90000.0) + 4500.0;
  // Sound that starts before the first picture moves the pictures on.
  const double video_start = clock_ + delay + out_->audio_lead();
  v->set_start_time(video_start);
  // Each audio stream's clock starts at the first displayed picture plus its own start delay.
  const double first_shown = video_start + v->first_pts();
  for (auto& t : streams_)
    if (!t->is_video()) t->es()->set_start_time(first_shown + t->es()->start_delay());
  build_psi();
  tables_asked_ = clock_;
  started_ = true;
  return true;
}

int GopTS::emit(PESStream& s, bool pcr) {
  uint8_t buf[184];
  bool first = false;
  const int n = s.fill(buf, pcr, &first);
  if (n < 0) return -1;
  return write_packet(s.pid(), first, s.cc(), pcr ? clock_ : -1.0, buf, n, true) < 0 ? -1 : 1;
}

int GopTS::run(bool final) {
  if (!started_ && !start()) return 0;
  // A request with no packet since the last tables is dropped, so back-to-back calls do not repeat
  // them.
  if (tables_due_ && packets_since_tables_ == 0) tables_due_ = false;  // nothing new to announce
  for (;;) {
    // The tables: the first packet of all, then scheduled like a stream.
    if (pat_count_ == 0) {
      if (emit_psi() < 0) return -1;
      continue;
    }
    // The ask is dated now, so the deadline of these periodic tables is 1800 ticks on.
    if (!tables_due_ && clock_ - last_tables_ >= kTablesLimit - kTablesMargin) {
      tables_due_ = true;
      tables_asked_ = clock_;
    }
    const double tables_deadline = tables_asked_ + kTablesMargin;
    // Candidates: streams whose next packet is ready and fits their buffer.
    PESStream* best = nullptr;
    double best_deadline = 0;
    bool starving = false, pending = false;
    for (auto& p : streams_) {
      PESStream& t = *p;
      // An idle stream that cannot open a PES counts as short of data unless it has ended.
      if (t.idle() && !t.open()) {
        if (!t.es()->is_end()) starving = true;
        continue;
      }
      pending = true;
      const bool pcr = t.is_video() && (t.at_start() || clock_ - last_pcr_ >= kPcrInterval);
      // A stream whose buffer cannot take the next packet's stream bytes is not a candidate this
      // round.
      if (t.room(clock_) < t.next_payload_bytes(pcr)) continue;
      const double d = t.deadline();
      if (!best || d < best_deadline) best = &t, best_deadline = d;
    }
    // Any stream short of data halts the whole mux until more arrives; with final, the others
    // carry on.
    if (starving && !final) return 0;
    if (!pending) return 0;
    // Due tables go first when no stream can send or when their deadline is not later than the
    // best stream's.
    if (tables_due_ && (!best || tables_deadline <= best_deadline)) {
      if (emit_psi() < 0) return -1;
      continue;
    }
    // A video packet chosen now would carry the PCR itself; otherwise an overdue PCR goes out
    // alone.
    if (clock_ - last_pcr_ >= kPcrInterval && !(best && best->is_video())) {
      if (emit_pcr_only() < 0) return -1;
      continue;
    }
    if (best) {
      const bool pcr = best->is_video() && (best->at_start() || clock_ - last_pcr_ >= kPcrInterval);
      if (emit(*best, pcr) < 0) return -1;
      continue;
    }
    // A deadline has come and its stream still finds no room (a unit larger
    // than its buffer), or bytes outside any unit fill a buffer that nothing
    // will empty: they go all the same rather than never.
    PESStream* due = nullptr;
    for (auto& p : streams_) {
      PESStream& t = *p;
      if (t.idle()) continue;
      // A deadline of kNever, meaning bytes outside any unit, counts as due now.
      const double d = t.deadline() >= kNever ? clock_ : t.deadline();
      if (d <= clock_ && (!due || d < due->deadline())) due = &t;
    }
    if (due) {
      if (forced_++ == 0) trace("GopTS::run: stream 0x%02x overflows its buffer\n", due->pes_id());
      const bool pcr = due->is_video() && (due->at_start() || clock_ - last_pcr_ >= kPcrInterval);
      if (emit(*due, pcr) < 0) return -1;
      continue;
    }
    // Every buffer is full: skip to the next removal (or the next PCR, or
    // the tables' limit). A PCR on both sides of the gap keeps arrival times
    // by interpolation between PCRs true.
    double next = std::min(last_pcr_ + kPcrInterval, last_tables_ + kTablesLimit - kTablesMargin);
    for (auto& t : streams_) next = std::min(next, t->es()->next_removal(clock_));
    if (emit_pcr_only() < 0) return -1;
    // The clock is rounded up to a whole packet time: at 13.16 ticks per packet, a removal at 5000
    // moves it to 381 × 13.16 ≈ 5013.
    clock_ = std::max(clock_, std::ceil(next / packet_ticks_) * packet_ticks_);
    if (emit_pcr_only() < 0) return -1;
  }
}

double ts_writer_own_packets(double removals, double mux_calls) {
  // At least one gap per PCR interval, about 28.6 a second. For example, removals 80 and mux_calls
  // 2 give 2·80 + 2·(2 + 2.17) ≈ 168.3.
  const double gaps = std::max(removals, 90000.0 / kPcrInterval);
  const double tables = mux_calls + 90000.0 / (kTablesLimit - kTablesMargin);
  return 2 * gaps + 2 * tables;
}

// ---- TSMux ------------------------------------------------------------------

TSMux::TSMux(int n_es, const ESData* es_list, const char* file_name, int* failed, int pmt_pid)
    : Muxer(StreamKind::transport, n_es, es_list, file_name, failed) {
  if (failed_) return;
  // failed stays set until the end, so each early return leaves the muxer failed.
  failed_ = 1;
  if (failed) *failed = 1;
  int videos = 0, audios = 0;
  for (auto& e : es_) {
    if (e->is_video())
      ++videos;
    else if (e->kind() == StreamKind::mpeg_audio || e->kind() == StreamKind::ac3 || e->kind() == StreamKind::lpcm)
      ++audios;
    else {
      trace("TSMux::TSMux (ERROR): stream kind %d cannot go into a transport stream\n", stream_kind_code(e->kind()));
      return;
    }
  }
  if (videos != 1) {
    trace("ERROR: GopTS::init () failed for video.\n");
    return;
  }
  if (audios > kMaxAudio) {
    trace("ERROR: GopTS::init () failed for audio.\n");
    return;
  }
  PidAllocator pids;
  // An invalid pmt_pid falls back to 48, which is claimed before any stream PID.
  pmt_pid_ = pid_in_range(pmt_pid) ? pmt_pid : kPmtPid;
  pids.claim(pmt_pid_);
  // The PIDs asked for first, so that a default never takes a wanted one.
  std::vector<int> wanted(es_.size(), 0);
  for (size_t i = 0; i < es_.size(); ++i) {
    // The last matching entry wins; an entry flagged ac3 matches whatever the stream's kind.
    for (int k = 0; k < n_es; ++k)
      if (es_list[k].stream_id == es_[i]->stream_id() && (es_list[k].kind == es_[i]->kind() || es_list[k].ac3))
        wanted[i] = es_list[k].pid;
  }
  std::vector<int> got(es_.size(), 0);
  for (size_t i = 0; i < es_.size(); ++i)
    if (pid_in_range(wanted[i]) && pids.claim(wanted[i])) got[i] = wanted[i];
    else if (wanted[i]) trace("TSMux: PID %d of stream 0x%02x is taken or out of range; another is used\n", wanted[i], es_[i]->stream_id());
  asked_pid_.resize(es_.size());
  // Remembered so that set_psi_sections keeps asked PIDs over the source's.
  for (size_t i = 0; i < es_.size(); ++i) asked_pid_[i] = got[i] ? 1 : 0;
  // Transport stream id 16 and program 3 hold until the setters or set_psi_sections change them.
  engine_ = std::make_unique<GopTS>(this, pmt_pid_, 16, 3);
  int next_mpa_id = 0xC0;
  for (size_t i = 0; i < es_.size(); ++i) {
    ES& e = *es_[i];
    const bool video = e.is_video();
    // Defaults are given in stream order: video scans from 65, audio from 66.
    const int pid = got[i] ? got[i] : pids.take(0, video ? kVideoPid : kAudioPid);
    if (!pid) {
      trace("TSMux::TSMux (ERROR): no free PID\n");
      return;
    }
    if (video) {
      const int type = e.kind() == StreamKind::mpeg2_video ? ST_MPEG2_VIDEO : ST_MPEG1_VIDEO;
      engine_->add_stream(std::make_unique<VideoPES>(&e, pid, type, e.stream_id()));
      continue;
    }
    std::unique_ptr<AudioPES> a;
    if (e.kind() == StreamKind::ac3) {
      // AC-3 and linear PCM share PES id 0xBD, private_stream_1.
      a = std::make_unique<AudioPES>(&e, pid, ST_AC3, 0xBD);
    } else if (e.kind() == StreamKind::lpcm) {
      a = std::make_unique<AudioPES>(&e, pid, ST_LPCM, 0xBD);
    } else {
      // MPEG audio keeps an id within 0xC0..0xDF; otherwise it takes the next id past every one
      // assigned so far.
      const int id = e.stream_id() >= 0xC0 && e.stream_id() <= 0xDF ? e.stream_id() : next_mpa_id;
      next_mpa_id = std::max(next_mpa_id, id + 1);
      int rate = 0;
      for (int k = 0; k < n_es; ++k)
        if (es_list[k].stream_id == e.stream_id()) rate = es_list[k].get_audio_sample_rate();
      // Sample rates below 32000, the MPEG-2 half rates, mark the stream as MPEG-2 audio.
      a = std::make_unique<AudioPES>(&e, pid, rate > 0 && rate < 32000 ? ST_MPEG2_AUDIO : ST_MPEG1_AUDIO, id);
    }
    for (int k = 0; k < n_es; ++k)
      if (es_list[k].stream_id == e.stream_id() && es_list[k].get_ac3_header()) a->ac3 = *es_list[k].get_ac3_header();
    engine_->add_stream(std::move(a));
  }
  failed_ = 0;
  if (failed) *failed = 0;
}

TSMux::~TSMux() { finish(); }

int TSMux::pump(bool final) {
  if (failed_ || write_error_ || !engine_) return -1;
  if (engine_->run(final) < 0) {
    // A run failure sticks: every later call returns -1.
    write_error_ = 1;
    return -1;
  }
  return 0;
}

int TSMux::add_es_data(int stream_id, const uint8_t* data, int length, int sub_id) {
  if (failed_ || write_error_ || done_ || !engine_) return 0;
  PESStream const* target = nullptr;
  for (int i = 0; i < engine_->track_count(); ++i) {
    const PESStream& t = engine_->track(i);
    if (t.es()->stream_id() != stream_id) continue;
    // Picks the first track with the stream id, unless a later one's PID equals a positive sub_id.
    if (!target || (sub_id > 0 && t.pid() == sub_id)) target = &t;
  }
  if (!target) {
    trace("TSMux::add_es_data (ERROR): no stream 0x%02x (PID %d)\n", stream_id, sub_id);
    return 0;
  }
  if (target->es()->store_data(data, length) != length) return 0;
  handed_ += length;
  return pump(false) < 0 ? 0 : length;
}

int TSMux::get_mux_rate() {
  // Before start, the estimate is the streams' sum plus 10% and 100000, capped at 120000000.
  if (engine_ && engine_->rate() > 0) return engine_->rate();
  int64_t bits = 0;
  for (auto& e : es_) bits += e->bit_rate();
  return int(std::min<int64_t>(bits + bits / 10 + 100000, 120000000));
}

int TSMux::vbr_mux(int final) {
  // Each call is a mux call, so the tables precede its packets.
  if (engine_) engine_->request_tables();
  return pump(final != 0);
}

void TSMux::set_stream_end(int stream_id, int sub_id) {
  if (!engine_) return;
  for (int i = 0; i < engine_->track_count(); ++i) {
    const PESStream& t = engine_->track(i);
    // A sub_id of 0 or below matches by stream id alone, as does a single-track output; only the
    // first match is ended.
    if (t.es()->stream_id() == stream_id && (sub_id <= 0 || t.pid() == sub_id || engine_->track_count() == 1)) {
      t.es()->set_end();
      break;
    }
  }
  pump(false);
}

int TSMux::finish() {
  // Runs once, also from the destructor: every stream is ended and drained before the base finish.
  if (!done_) {
    done_ = 1;
    if (!failed_ && engine_) {
      for (auto& e : es_) e->set_end();
      pump(true);
    }
  }
  return Muxer::finish();
}

int TSMux::set_pmt_pid(int pid) {
  // Refused after the first byte, outside the range, or on a track's PID; the current PMT PID is
  // returned then.
  if (!pid_in_range(pid) || bytes_written() > 0 || !engine_) return pmt_pid();
  for (int i = 0; i < engine_->track_count(); ++i)
    if (engine_->track(i).pid() == pid) return pmt_pid();
  pmt_pid_ = pid;
  engine_->set_pmt_pid(pid);
  return pid;
}

int TSMux::set_transport_stream_id(int id) {
  if (id < 1 || id > 65535 || bytes_written() > 0 || !engine_) return 0;
  engine_->set_transport_stream_id(id);
  return id;
}

int TSMux::set_program_number(int n) {
  if (n < 1 || n > 65535 || bytes_written() > 0 || !engine_) return 0;
  engine_->set_program_number(n);
  return n;
}

namespace {

// Descriptors of a source entry worth repeating: those the output does not
// write itself (tag own) and no conditional-access one, whole ones only.
std::vector<uint8_t> kept_descriptors(const std::vector<uint8_t>& in, int own) {
  std::vector<uint8_t> out;
  // Walks tag-length entries and stops at the first that runs past the end. With own -1 no tag
  // matches, so only tag 0x09 entries are dropped.
  for (size_t at = 0; at + 2 <= in.size();) {
    const size_t n = 2 + size_t(in[at + 1]);
    if (at + n > in.size()) break;
    if (in[at] != own && in[at] != 0x09) out.insert(out.end(), in.begin() + long(at), in.begin() + long(at + n));
    at += n;
  }
  return out;
}

}  // namespace

int TSMux::set_psi_sections(const char* source) {
  // Returns 1, changing nothing, when it cannot apply.
  if (failed_ || !engine_ || bytes_written() > 0 || !source || !*source) return 1;
  int err = 1;
  DeMuxerTransport src(source, &err);
  if (err) return 1;
  const TSPMT* pmt = src.get_pmt(std::max(src.get_selected_program(), 0));
  // A program built from a scan has no table of its own to keep.
  if (!pmt || pmt->error_count || pmt->pmt_pid <= 0) return 1;
  const int n = engine_->track_count();
  std::vector<int> want(static_cast<size_t>(n), 0);
  std::vector<std::vector<uint8_t>> desc(static_cast<size_t>(n));
  std::vector<uint8_t> used(static_cast<size_t>(pmt->es_count), 0);
  auto family = [](StreamKind code) {
    return code == StreamKind::mpeg1_video || code == StreamKind::mpeg2_video ? 1
           : code == StreamKind::ac3                                    ? 2
           : code == StreamKind::mpeg_audio || code == StreamKind::mpeg2_audio ? 3
           : code == StreamKind::lpcm                                           ? 4
                                                                               : 0;
  };
  for (int i = 0; i < n; ++i) {
    const PESStream& t = engine_->track(i);
    // Families: 1 video, 2 AC-3, 3 MPEG audio, 4 linear PCM; source entries of family 0 never
    // match.
    const int f = t.is_video() ? 1 : t.stream_type() == ST_AC3 ? 2 : t.stream_type() == ST_LPCM ? 4 : 3;
    // The source's selected streams first, then its others in table order.
    const int preferred = f == 1 ? src.get_video_pid() : src.get_audio_pid();
    int pick = -1;
    // Each source entry serves at most one track.
    for (int k = 0; k < pmt->es_count && pick < 0; ++k)
      if (!used[size_t(k)] && family(pmt->es_type_codes[size_t(k)]) == f && pmt->es_pids[size_t(k)] == preferred)
        pick = k;
    for (int k = 0; k < pmt->es_count && pick < 0; ++k)
      if (!used[size_t(k)] && family(pmt->es_type_codes[size_t(k)]) == f) pick = k;
    if (pick < 0) continue;
    used[size_t(pick)] = 1;
    want[size_t(i)] = pmt->es_pids[size_t(pick)];
    // Descriptors of the type written here are dropped: tag 0x02 for video, 0x81 for AC-3.
    if (size_t(pick) < pmt->es_descriptors.size())
      desc[size_t(i)] = kept_descriptors(pmt->es_descriptors[size_t(pick)], f == 1 ? 0x02 : f == 2 ? 0x81 : -1);
  }
  // PIDs: the PMT's and those asked for first, then the source's, else
  // each stream keeps its own (or the next free one).
  PidAllocator pids;
  // The source's PMT PID when valid, else the current one, is claimed first; a track asking for
  // the same PID goes on to the later steps.
  const int table_pid = pid_in_range(pmt->pmt_pid) ? pmt->pmt_pid : pmt_pid();
  pids.claim(table_pid);
  std::vector<int> got(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; ++i)
    if (size_t(i) < asked_pid_.size() && asked_pid_[size_t(i)] && pids.claim(engine_->track(i).pid()))
      got[size_t(i)] = engine_->track(i).pid();
  for (int i = 0; i < n; ++i)
    if (!got[size_t(i)] && want[size_t(i)] && pids.claim(want[size_t(i)])) got[size_t(i)] = want[size_t(i)];
  for (int i = 0; i < n; ++i) {
    if (got[size_t(i)]) continue;
    const PESStream& t = engine_->track(i);
    got[size_t(i)] = pids.take(t.pid(), t.is_video() ? kVideoPid : kAudioPid);
    // With no free PID it returns before any track changes.
    if (!got[size_t(i)]) return 1;
  }
  for (int i = 0; i < n; ++i) engine_->set_track_pid(i, got[size_t(i)]);
  pmt_pid_ = table_pid;
  engine_->set_pmt_pid(table_pid);
  const PAT& pat = src.get_pat();
  if (pat.transport_stream_id > 0) engine_->set_transport_stream_id(pat.transport_stream_id);
  if (pmt->program_number > 0) engine_->set_program_number(pmt->program_number);
  std::vector<uint8_t> program;
  // Program descriptors keep all but the conditional-access ones.
  for (const auto& d : pmt->program_descriptors) {
    const std::vector<uint8_t> k = kept_descriptors(d, -1);
    program.insert(program.end(), k.begin(), k.end());
  }
  engine_->set_descriptors(std::move(program), std::move(desc));
  return 0;
}

int TSMux::list_stream_ids(int* ids, int* pids, int n) {
  if (!engine_) return 0;
  // Fills at most n entries, skipping a null array, and returns the count written.
  const int k = std::min(n, engine_->track_count());
  for (int i = 0; i < k; ++i) {
    if (ids) ids[i] = engine_->track(i).es()->stream_id();
    if (pids) pids[i] = engine_->track(i).pid();
  }
  return k;
}
