// The walk over every GOP of a long program stream in pieces. Each piece is
// walked by a copy of the demultiplexer on a thread and reader of its own,
// GOP by GOP as the walk goes, and keeps what each parse was given (its
// place and the state carried from the GOP before) and what it left. The
// walk then takes a piece's GOP where it stands at the same place with the
// same state: the parse is the same. Where no piece has one (the first
// GOPs of a piece, a damaged stretch), it parses itself, and from there on
// meets the pieces again once the state agrees.
#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <memory>
#include <sched.h>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "demux/pack_clock_walk.h"
#include "demux/program.h"
#include "foundation/bsfile.h"
#include "foundation/cached_read.h"

// What a parse reads of the state the GOPs before left.
struct DeMuxerProgram::WalkCarry {
  uint64_t offset = 0;
  int v = 0;
  uint64_t skip_offset = 0;
  int skip_count = 0;
  uint64_t next_gop_offset = 0;
  int prediction_valid = 0;
  double predicted_pts = 0.0;
  double scr = 0.0;
  int field_toggle = 0, prev_field_structure = 0, prev_field_tr = 0;
  int pic_type = 0, pic_tr = 0, pic_structure = 0, pic_mpeg2 = 0, pic_flags = 0;
  uint32_t gop_tc = 0;
  int video_version = 0, progressive_sequence = 0;
  double frame_rate = 0.0;
  uint64_t seq_hash = 0;
  bool operator==(const WalkCarry&) const = default;
};

// One parse of a piece: what it was given and all it changed.
struct DeMuxerProgram::WalkRecord {
  WalkCarry pre, post;
  int result = 0;
  GOP gop;  // without its bytes
  PacketState pkt;
  double next_gop_scr = kNoTime;
  int first_packet_size = 0, first_payload_size = 0;
  PicHdr pic;
  GopHdr gop_hdr;
  double picture_pts = kNoTime, last_pic_pts = kNoTime;
  std::shared_ptr<const SeqHdr> seq;
  int i_without_gop = 0;
  PacketTally tally;
  int have = 0;
};

struct DeMuxerProgram::SplitWalk {
  std::vector<uint64_t> starts;  // of the pieces, and the end of the last
  uint64_t overlap = 0;
  std::vector<std::deque<WalkRecord>> pieces;
  std::unordered_map<uint64_t, std::vector<const WalkRecord*>> at;
  const SeqHdr* applied_seq = nullptr;
  int taken = 0;
  bool clocks_walked = false;
  PackClockWalk clocks;
};

namespace {

// The cores this process may run on: a process held to fewer than the
// machine has gains nothing from more walkers than it has cores.
int usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1, int(std::thread::hardware_concurrency()));
}

uint64_t seq_fingerprint(const SeqHdr& s) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t x) {
    h ^= x;
    h *= 1099511628211ull;
  };
  mix(uint64_t(uint32_t(s.horizontal_size)));
  mix(uint64_t(uint32_t(s.vertical_size)));
  mix(uint64_t(uint32_t(s.frame_rate_code)));
  mix(s.seq_ext ? 1 : 0);
  mix(uint64_t(uint32_t(s.get_progressive_sequence())));
  mix(uint64_t(uint32_t(s.invalid)));
  if (const uint8_t* c = s.get_coded_copy())
    for (int i = 0; i < s.coded_length; ++i) mix(c[i]);
  return h;
}

// Points across [from, to) where a read that may not wait must find the
// bytes: a file dropped from the cache is walked in one piece.
bool cached_throughout(const std::string& name, uint64_t size, uint64_t from, uint64_t to) {
  CachedReader probe(name.c_str(), size);
  if (!probe.ok()) return false;
  constexpr int kPoints = 64;
  constexpr int64_t kProbe = 4096;
  uint8_t b[kProbe];
  for (int i = 0; i < kPoints; ++i) {
    const uint64_t at = from + (to - from) / kPoints * uint64_t(i);
    if (probe.read(at, b, std::min<int64_t>(kProbe, int64_t(to - at))) <= 0) return false;
  }
  return true;
}

}  // namespace

DeMuxerProgram::SplitWalkSettings& DeMuxerProgram::split_walk_settings() {
  static SplitWalkSettings s;
  return s;
}

const PackClockWalk* DeMuxerProgram::split_clock_walk() const {
  return split_ && split_->clocks_walked ? &split_->clocks : nullptr;
}

int DeMuxerProgram::split_walk_taken() const { return split_ ? split_->taken : 0; }

void DeMuxerProgram::goto_offset(FileOffset target) {
  // A walk that takes the next GOP from a piece reads nothing there: the
  // read buffer is filled where a parse of its own reads first.
  if (split_ && target.less(src_.end_data) && WalkEveryGopScope::active() && split_->at.count(target.value())) {
    buf_.seek_unread(src_.file.get(), target);
    return;
  }
  DeMuxer::goto_offset(target);
}

void DeMuxerProgram::capture_carry(int v, WalkCarry* c) const {
  c->offset = current_offset().value();
  c->v = v;
  c->skip_count = skip_count_;
  c->skip_offset = skip_count_ ? skip_offset_.value() : 0;
  c->prediction_valid = prediction_valid_;
  c->next_gop_offset = prediction_valid_ ? next_gop_offset_.value() : 0;
  c->predicted_pts = prediction_valid_ ? predicted_gop_pts_ : 0.0;
  c->scr = pkt_.scr;
  c->field_toggle = pp_.field_toggle;
  c->prev_field_structure = pp_.prev_field_structure;
  c->prev_field_tr = pp_.prev_field_tr;
  const PicHdr& p = pp_.pic;
  c->pic_type = int(p.type());
  c->pic_tr = p.temporal_reference;
  c->pic_structure = p.get_picture_structure();
  c->pic_mpeg2 = p.mpeg2;
  c->pic_flags = (p.coding_ext ? 1 : 0) | (p.get_top_field_first() << 1) | (p.get_repeat_first_field() << 2) |
                 (p.get_progressive_frame() << 3) | (p.is_repaired() ? 16 : 0);
  c->gop_tc = pp_.gop_hdr.time_code;
  c->video_version = st_.video_version;
  c->progressive_sequence = st_.progressive_sequence;
  c->frame_rate = st_.frame_rate;
  c->seq_hash = seq_fingerprint(st_.seq);
}

void DeMuxerProgram::keep_record(WalkRecord* r, const GOP& g, int result, const PacketTally& t) const {
  r->result = result;
  r->gop.copy_info(g);
  r->pkt = pkt_;
  r->next_gop_scr = next_gop_scr_;
  r->first_packet_size = first_packet_size_;
  r->first_payload_size = first_payload_size_;
  r->pic = pp_.pic;
  r->gop_hdr = pp_.gop_hdr;
  r->picture_pts = pp_.picture_pts;
  r->last_pic_pts = pp_.last_pic_pts;
  r->tally = t;
  r->have = last_parse_have_;
}

void DeMuxerProgram::walk_piece(SplitWalk& s, int piece, int v, const WalkRecord& start) {
  const uint64_t lo = s.starts[size_t(piece)];
  const bool last = size_t(piece) + 2 >= s.starts.size();
  const uint64_t stop = last ? UINT64_MAX : s.starts[size_t(piece) + 1] + s.overlap;
  // Every piece sets out with the state the walk had: the first one is
  // then the walk itself, the others meet it once their state agrees.
  apply_record(start, nullptr);
  std::deque<WalkRecord>& out = s.pieces[size_t(piece)];
  GOP g;
  std::shared_ptr<const SeqHdr> seq;
  uint64_t seq_hash = 0;
  FileOffset pos = FileOffset::from_u64(lo);
  // On into the next piece: its bytes, and at least two GOPs there, so
  // that the walk meets the next piece's GOPs past that piece's first one
  // also where GOPs are longer than the bytes asked.
  int past = 0;
  while (pos.less(src_.end_data) && (pos.value() < stop || past < 2)) {
    if (!last && pos.value() >= s.starts[size_t(piece) + 1]) ++past;
    goto_offset(pos);
    WalkRecord& r = out.emplace_back();
    capture_carry(v, &r.pre);
    PacketTally t;
    tally_ = &t;
    const int iwg = m_.i_without_gop;
    // As the walk's parses: the bytes' last touch (a search for a sequence
    // end) waits for a copy, and none comes.
    defer_gop_data_touch();
    const int result = parse_gop(&g, v, 0, 0);
    tally_ = nullptr;
    keep_record(&r, g, result, t);
    r.i_without_gop = m_.i_without_gop - iwg;
    capture_carry(v, &r.post);
    if (!seq || r.post.seq_hash != seq_hash) {
      seq = std::make_shared<const SeqHdr>(st_.seq);
      seq_hash = r.post.seq_hash;
    }
    r.seq = seq;
    // On as the walk goes on: behind a GOP, else behind a stretch without
    // pictures.
    if (!g.end.greater(pos) || (result <= 0 && g.end.greater_or_equal(src_.end_data))) break;
    pos = g.end;
  }
}

void DeMuxerProgram::apply_record(const WalkRecord& r, GOP* g) {
  if (g) {
    const int pid = g->pid;
    g->copy_info(r.gop);
    g->pid = pid;
    g->data_valid = 0;
  }
  const WalkCarry& c = r.post;
  skip_count_ = c.skip_count;
  skip_offset_ = FileOffset::from_u64(c.skip_offset);
  prediction_valid_ = c.prediction_valid;
  next_gop_offset_ = FileOffset::from_u64(c.next_gop_offset);
  predicted_gop_pts_ = c.predicted_pts;
  pkt_ = r.pkt;
  next_gop_scr_ = r.next_gop_scr;
  first_packet_size_ = r.first_packet_size;
  first_payload_size_ = r.first_payload_size;
  pp_.pic = r.pic;
  pp_.gop_hdr = r.gop_hdr;
  pp_.field_toggle = c.field_toggle;
  pp_.prev_field_structure = c.prev_field_structure;
  pp_.prev_field_tr = c.prev_field_tr;
  pp_.picture_pts = r.picture_pts;
  pp_.last_pic_pts = r.last_pic_pts;
  st_.video_version = c.video_version;
  st_.progressive_sequence = c.progressive_sequence;
  st_.frame_rate = c.frame_rate;
  if (r.seq && (!split_ || split_->applied_seq != r.seq.get())) {
    st_.seq = *r.seq;
    if (split_) split_->applied_seq = r.seq.get();
  }
  m_.i_without_gop += r.i_without_gop;
  for (int i = 0; i < 2; ++i) {
    packet_count_[i] += r.tally.count[i];
    packet_bytes_[i] += r.tally.bytes[i];
    payload_bytes_[i] += r.tally.payload[i];
  }
  stop_at_limit_ = 0;
  stop_offset_ = src_.end_data;
  touch_.deferred = touch_.pending = false;
  if (g) goto_offset(FileOffset::from_u64(c.offset));
}

void DeMuxerProgram::start_split_walk(int v) {
  const SplitWalkSettings cfg = split_walk_settings();
  const uint64_t from = current_offset().value(), end = src_.end_data.value();
  if (!src_.file || src_.file->kind() != BSFile::Kind::plain || end <= from || end - from < cfg.from ||
      cfg.threads < 1)
    return;
  // State the walk's first GOPs still set up is left to the walk.
  if (m_.first_field < 0 || m_.video_start_pts <= kNoTime || audio_.start_flag || decode_system_headers_ ||
      type_mpeg1_ || packet_count_[0] < 2)
    return;
  const int threads = std::max(1, std::min<int>(cfg.threads, usable_cores()));
  // Each piece costs its first GOPs twice: few pieces, but enough that a
  // thread held up by others' work leaves its share to the rest.
  const uint64_t share = std::max<uint64_t>((end - from) / uint64_t(2 * threads), uint64_t(24) << 20);
  const uint64_t piece = std::max<uint64_t>(cfg.piece ? cfg.piece : share, 4096);
  const uint64_t count = std::min<uint64_t>((end - from + piece - 1) / piece, 100000);
  if (count < 2 || !cached_throughout(src_.name, src_.size.value(), from, end)) return;
  auto s = std::make_shared<SplitWalk>();
  for (uint64_t k = 0; k < count; ++k) s->starts.push_back(from + k * piece);
  s->starts.push_back(end);
  s->overlap = cfg.overlap;
  s->pieces.resize(size_t(count));
  WalkRecord start;
  keep_record(&start, GOP(), 0, PacketTally());
  capture_carry(v, &start.post);
  start.have = 0;
  start.seq = std::make_shared<const SeqHdr>(st_.seq);
  std::vector<std::unique_ptr<DeMuxerProgram>> walkers;
  for (int i = 0; i < threads; ++i) {
    auto w = std::make_unique<DeMuxerProgram>(*this);
    if (!w->src_.file || !w->src_.size.equals(src_.size)) return;
    // Its reads are its own: the walk over every pack does not ride on them.
    w->buf_.on_read = nullptr;
    w->follower_.reset();
    w->split_worker_ = true;
    w->m_.i_without_gop = 0;
    walkers.push_back(std::move(w));
  }
  // The walk over every pack that the follower took from this walk's
  // reads rides on the pieces' reads.
  std::vector<std::unique_ptr<PackClockPiece>> clocks;
  if (follower_) clocks = pack_clock_pieces(std::vector<uint64_t>(s->starts.begin(), s->starts.end() - 1));
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  auto run = [&](DeMuxerProgram* w) {
    try {
      for (int k; !failed && (k = next.fetch_add(1)) < int(count);) {
        PackClockPiece* c = clocks.empty() ? nullptr : clocks[size_t(k)].get();
        if (c) w->buf_.on_read = [c](uint64_t at, const uint8_t* b, int64_t n) { c->seen(at, b, n); };
        w->walk_piece(*s, k, v, start);
        w->buf_.on_read = nullptr;
        if (c) c->finish();
      }
    } catch (const std::exception&) {
      // Out of memory: the walk goes on alone.
      failed = true;
    }
  };
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) {
    // No thread to be had: the others walk its pieces.
    try {
      pool.emplace_back(run, walkers[size_t(i)].get());
    } catch (const std::system_error&) {
      break;
    }
  }
  run(walkers[0].get());
  for (std::thread& t : pool) t.join();
  if (failed) return;
  if (follower_) {
    std::vector<PackClockPiece*> parts;
    for (const auto& c : clocks)
      if (c) parts.push_back(c.get());
    walk_clocks_in_pieces(parts, &s->clocks);
    s->clocks_walked = true;
  }
  for (const std::deque<WalkRecord>& p : s->pieces)
    for (const WalkRecord& r : p) s->at[r.pre.offset].push_back(&r);
  split_ = std::move(s);
}

int DeMuxerProgram::take_from_split(GOP* g, int v, bool walk_step) {
  if (!split_) {
    if (split_tried_ || split_worker_ || !walk_step) return -1;
    split_tried_ = true;
    try {
      start_split_walk(v);
    } catch (const std::exception&) {
      split_.reset();
    }
    if (!split_) return -1;
  }
  const auto it = split_->at.find(current_offset().value());
  if (it == split_->at.end()) return -1;
  WalkCarry now;
  capture_carry(v, &now);
  // The packets' running sizes: a packet far off their mean is measured
  // again by the next unit's place. Taken where neither walk measured.
  auto sizes_agree = [&](const PacketTally& t) {
    if (t.doubt) return false;
    for (int i = 0; i < 2; ++i) {
      if (t.count[i] == 0) continue;
      if (packet_count_[i] < 2) return false;
      const double mean = packet_bytes_[i] / packet_count_[i];
      const int lo = int(std::min(mean, double(t.least[i])));
      const int hi = int(std::max(mean, double(t.most[i])));
      if (t.most[i] > 5 * lo || t.least[i] < hi / 5) return false;
    }
    return true;
  };
  // A GOP buffer grown near its limit stops where its growth did.
  const int cap = (st_.video_info.width > 720 || st_.video_info.height > 576) ? 0xA00000 : 0x500000;
  const int64_t room = int64_t(cap) - 3 * 65536 - get_gop_bytes_estimate() / 4;
  for (const WalkRecord* r : it->second) {
    if (!(r->pre == now) || !sizes_agree(r->tally) || r->have > room) continue;
    apply_record(*r, g);
    ++split_->taken;
    return r->result;
  }
  return -1;
}
