#include "demux/goplist.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "demux/demuxer_cache.h"
#include "foundation/probe.h"
#include "foundation/start_code.h"
#include "foundation/timecode.h"
#include "foundation/trace.h"
#include "foundation/utils.h"

namespace {

bool holds(const LGOP* r, int n) { return r && r->first_frame() <= n && n < r->end_frame(); }

}  // namespace

GOPList::GOPList() = default;

GOPList::GOPList(const char* file_name, int stream_id, int pid) { open(file_name, stream_id, pid); }

GOPList::~GOPList() = default;

void GOPList::clear_records() {
  std::deque<LGOP>().swap(records_);
  curr_ = -1;
}

double GOPList::get_frame_rate() const {
  double fr = s_.seqhdr.get_frame_rate();
  return fr > 0 ? fr : 30000.0 / 1001.0;
}

int GOPList::open(const char* name, int stream_id, int pid) {
  s_.stream_id = stream_id;
  s_.pid = pid;
  int bit_rate = 0;
  // The demultiplexer cache probes the real path: probing that name too
  // reads the file once.
  std::unique_ptr<char, decltype(&std::free)> real(name ? realpath(name, nullptr) : nullptr, &std::free);
  const char* probed = real ? real.get() : name;
  s_.stream_type = probed ? mpegfile_get_stream_type_and_bit_rate(probed, &bit_rate) : StreamKind::none;
  if (!is_mpeg_video_kind(s_.stream_type)) {
    trace("GOPList::ctor (): only processing MPEG Video and System streams\n");
    return 1;
  }
  demuxer_.reset(demuxer_create(name, 0));
  if (!demuxer_) return 1;
  if (s_.stream_id) {
    demuxer_->select_video_es(s_.stream_id, s_.pid);
  } else {
    s_.stream_id = demuxer_->get_video_selection(&s_.pid);
  }
  SeqHdr* s = demuxer_->find_video_header(s_.stream_id, s_.pid);
  if (!s || s->invalid) {
    demuxer_.reset();
    return 1;
  }
  s_.seqhdr = *s;
  const double fr = get_frame_rate();
  s_.frame_period = 1.0 / fr;
  s_.field_period = 90000.0 / (2 * fr);
  s_.recorded_size = demuxer_->get_file_size();
  const char* ext = utils_get_extension(name);
  s_.vob = ext && strcasecmp(ext, "vob") == 0;
  return 0;
}

int GOPList::build_index() {
  if (!demuxer_) return 1;
  demuxer_->get_bit_rate();
  scratch_ = std::make_unique<GOP>();
  scratch_->pid = s_.pid;
  // The length scan's parse of the first GOP, where it stands for a parse
  // here: the GOP's bytes are read again only when a picture of it is wanted.
  const GOP* known = demuxer_->get_first_gop_record();
  const uint8_t* head = nullptr;
  int head_bytes = 0;
  int n = 0;
  demuxer_->set_audio_start_flag(1);
  if (known) {
    *scratch_ = *known;
    scratch_->pid = s_.pid;
    n = scratch_->pic_count;
    head = demuxer_->get_first_gop_header().data();
    head_bytes = int(demuxer_->get_first_gop_header().size());
  } else {
    demuxer_->goto_offset(FileOffset(0u));
    ++parse_count_;
    n = demuxer_->parse_gop(scratch_.get(), s_.stream_id, 0, 0);
    head = scratch_->data;
    head_bytes = scratch_->data ? scratch_->valid_bytes() : 0;
  }
  demuxer_->set_audio_start_flag(0);
  if (n <= 0) return 1;
  add_extra_fields(scratch_.get());
  if (scratch_->pic_count > 0 && head) {
    const int at = start_code_find(head, head_bytes, 0xB8, 4);
    s_.gop_hdr.set_frame_rate_code(s_.seqhdr.get_frame_rate_code());
    if (at >= 0) (void)s_.gop_hdr.decode(head + at, head_bytes - at);
  }
  if (scratch_->has_pts()) ++s_.pts_gops;
  if (scratch_->pic_count > s_.gop_size) {
    s_.gop_size = scratch_->pic_count;
    measure_sub_gop(scratch_.get());
  }
  add_gop(scratch_.get());

  const GOP* tail = demuxer_->get_last_gop_record();
  bool tail_used = false;
  if (tail && tail->total_fields > 0 && tail->pic_count > 0 && !tail->start.equals(records_.front().start)) {
    GOP t;
    t = *tail;
    add_gop(&t);
    add_extra_fields(&t);
    if (t.has_pts() && demuxer_->get_audio_start_flag()) ++s_.pts_gops;
    tail_used = true;
  }
  if (!tail_used) init(nullptr);
  if (s_.vob) fix_vob_field_numbers();
  if (is_mpeg_video_kind(s_.stream_type) && !is_video_es_kind(s_.stream_type)) check_last_seqhdr();
  curr_ = 0;
  demuxer_->park_at_start();
  if (demuxer_->get_audio_start_flag() && s_.pts_gops > 0) check_time_code_gaps();
  return 0;
}

int64_t GOPList::header_gop_start(int n, int* first_field) const {
  if (s_.base_field < 0 || records_.empty()) return -1;
  const LGOP& first_rec = records_.front();
  const std::vector<HeaderGop>& gops = demuxer_->get_header_gops();
  if (gops.empty() || gops.front().start != first_rec.end.value()) return -1;
  // Numbered as a walk forward from the first GOP numbers them: by time
  // code where that runs on from the GOP before, else right behind it.
  const double fr = demuxer_->get_frame_rate();
  int expected = first_rec.first_field + first_rec.total_fields;
  for (const HeaderGop& h : gops) {
    int first = !time_code_readable(h.time_code) ? expected : 2 * tc25_to_frame(h.time_code, fr) - s_.base_field;
    if (first < expected - 1 || first > expected) first = expected;
    if (((first + 1) >> 1) <= n && n < ((first + h.fields + 1) >> 1)) {
      *first_field = first;
      return int64_t(h.start);
    }
    expected = first + h.fields;
  }
  return -1;
}

bool GOPList::parse_at(FileOffset at, GOP* g, int search) {
  demuxer_->goto_offset(at);
  return parse_next_gop(g, search) > 0;
}

int GOPList::init(GOP* g) {
  if (!demuxer_ || records_.empty()) return 0;
  if (!g) g = scratch_.get();
  const FileOffset end_data = demuxer_->get_end_of_data();
  if (records_.back().end.greater_or_equal(end_data)) return 1;
  FileOffset end = end_data;
  if (end.less(demuxer_->get_file_size())) {
    trace("Warning (GOPList::init): file_end = %.0f < %.0f = file_size\n", end.to_double(),
          demuxer_->get_file_size().to_double());
    if (s_.stream_type == StreamKind::transport) end = demuxer_->get_file_size();
  }
  Mark keep(this, curr_);
  int64_t step = demuxer_->get_gop_bytes_estimate();
  const int64_t floor_off = int64_t(records_.front().end.value());
  int64_t start = int64_t(end.value()) - (3 * step) / 4;
  if (start < floor_off) start = floor_off;
  bool found = false;
  int failures = 0;
  while (true) {
    if (parse_at(FileOffset::from_u64(uint64_t(start)), g, 1)) {
      found = true;
      break;
    }
    if (++failures >= 2) step = (3 * step) / 2;
    int64_t next = start - step / 2;
    if (next < floor_off && start > floor_off) next = floor_off;
    if (start <= floor_off || next < floor_off) break;
    start = next;
  }
  if (!found) {
    curr_ = keep.at;
    return 0;
  }
  add_extra_fields(g);
  if (g->has_pts() && demuxer_->get_audio_start_flag()) ++s_.pts_gops;
  while (g->pic_count > 0 && g->end.less(end)) {
    const FileOffset before = g->end;
    demuxer_->goto_offset(g->end);
    if (parse_next_gop(g, 0) <= 0) {
      if (!g->end.greater(before)) break;
      continue;
    }
    add_extra_fields(g);
    if (g->has_pts() && demuxer_->get_audio_start_flag()) ++s_.pts_gops;
  }
  records_.back().end = demuxer_->get_file_size();
  curr_ = keep.at >= 0 ? keep.at : 0;
  return 1;
}

void GOPList::measure_sub_gop(const GOP* g) {
  for (int i = 0; i < g->pic_count; ++i) {
    if (g->pic_type(i) == PictureType::B) continue;
    int j = i + 1;
    while (j < g->pic_count && g->pic_type(j) == PictureType::B) ++j;
    s_.sub_gop_size = std::max(s_.sub_gop_size, j - i);
  }
}

int GOPList::parse_next_gop(GOP* g, int search) {
  g->pid = s_.pid;
  ++parse_count_;
  parsed_ = nullptr;
  parsed_valid_ = 0;
  parsed_touch_ = false;
  // Most parses of a walk only index: the bytes' last touch waits until a
  // copy takes them, and they stay out of sight (no valid bytes) till then.
  demuxer_->defer_gop_data_touch();
  if (demuxer_->parse_gop(g, s_.stream_id, search, 0) <= 0) {
    if (demuxer_->gop_data_touch_pending()) demuxer_->finish_gop_data(g);
    return 0;
  }
  if (g->data && g->data_valid >= g->byte_length) {
    parsed_ = g;
    parsed_start_ = g->start;
    parsed_length_ = g->byte_length;
    parsed_touch_ = demuxer_->gop_data_touch_pending();
    if (parsed_touch_) {
      parsed_valid_ = g->data_valid;
      g->data_valid = 0;
    }
  } else if (demuxer_->gop_data_touch_pending()) {
    demuxer_->finish_gop_data(g);
  }
  add_gop(g);
  if (g->pic_count > s_.gop_size) {
    s_.gop_size = g->pic_count;
    measure_sub_gop(g);
  }
  return g->pic_count;
}

int GOPList::walk_ahead() {
  // A walk forward (a save's copy, a playback) reads the GOPs' bytes only
  // where it takes them, and then whole: their records come from the
  // headers, which costs a fraction of a parse.
  std::vector<GOP> gops;
  if (curr_ < 0 || cur().is_empty() || demuxer_->walk_gops(cur().end, walk_step_, &gops) <= 0) return 0;
  Mark from(this, curr_);
  int added = 0;
  for (GOP& g : gops) {
    g.pid = s_.pid;
    added += add_gop(&g);
    if (g.pic_count > s_.gop_size) {
      s_.gop_size = g.pic_count;
      measure_sub_gop(&g);
    }
  }
  curr_ = from.at;
  return added;
}

void GOPList::insert_gop(const LGOP* g) {
  insert_at(records_.empty() ? 0 : (curr_ >= 0 ? curr_ : last_at()) + 1, *g);
}

template <class Back, class On>
void GOPList::seek(Back back, On on) {
  auto it = records_.begin() + std::max(curr_, 0);
  while (it != records_.begin() && back(*it)) --it;
  for (auto next = std::next(it); next != records_.end() && on(*next); ++next) it = next;
  curr_ = int(it - records_.begin());
}

void GOPList::insert_at(int i, const LGOP& g) {
  records_.emplace(records_.begin() + i, g);
  for (int* m : marks_)
    if (*m >= i) ++*m;
  curr_ = i;
}

// Keeps field numbers continuous along contiguous records: the rule of a
// forward step, applied to a record met by a walk.
void GOPList::fix_contiguous_fields(const LGOP* prev, LGOP* rec) {
  if (!prev || !rec || !rec->start.equals(prev->end) || demuxer_->get_pts_timing()) return;
  const int expected = prev->first_field + prev->total_fields;
  if (rec->first_field < expected - 1 || rec->first_field > expected) {
    trace("ERROR (add_gop): field offset = %d != %d = prev-gop\n", rec->first_field, expected);
    rec->first_field = expected;
  }
}

int GOPList::add_gop(GOP* g) {
  if (curr_ >= 0 && g->start.equals(cur().start) && g->end.equals(cur().end)) return 0;
  if (records_.empty() && s_.base_field < 0) {
    s_.base_field = g->first_field;
    s_.base_pts = g->pts;
  }
  g->first_field -= s_.base_field;
  if (g->pts > kNoTime && s_.base_pts > kNoTime) g->pts -= s_.base_pts;
  const double fr = get_frame_rate();
  const bool forward = curr_ >= 0 && g->start.equals(cur().end);
  if (forward) {
    const int expected = cur().first_field + cur().total_fields;
    if (g->first_field < expected - 1 || (g->first_field > expected && !demuxer_->get_pts_timing())) {
      trace("ERROR (add_gop): field offset = %d != %d = prev-gop\n", g->first_field, expected);
      g->first_field = expected;
    }
    if (g->pts > kNoTime && !demuxer_->get_pts_timing()) {
      const double ep = cur().pts + ((cur().total_fields + 1) >> 1) * 90000.0 / fr;
      if (g->pts < ep) {
        trace("ERROR (add_gop): PTS offset = %.f != %.f = prev-gop\n", g->pts, ep);
        g->pts = ep;
      }
    }
  } else if (g->first_field < 0 && demuxer_->is_elementary() && demuxer_->timecodes_inconsistent()) {
    g->first_field = demuxer_->offset_to_field(g->start);
  }
  if (s_.vob && g->pts > kNoTime && vob_field_mismatch(g)) ++s_.vob_mismatches;
  if (forward) {
    LGOP* succ = next_of(curr_);
    if (succ && succ->start.equals(cur().end) && succ->end.greater_or_equal(g->end)) {
      fix_contiguous_fields(&cur(), succ);
      ++curr_;
      return 0;
    }
  } else if (!records_.empty()) {
    // Place the GOP: move the cursor to the record it follows.
    seek([&](const LGOP& r) { return g->compare(r) < 0; }, [&](const LGOP& r) { return r.compare(*g) <= 0; });
    LGOP* rec = &cur();
    if (rec->start.less(g->end) && g->start.less(rec->end)) {
      LGOP* pred = prev_of(curr_);
      LGOP* succ = next_of(curr_);
      const bool at_pred = pred && g->start.equals(pred->end) && !g->start.equals(rec->start);
      const bool at_succ = succ && g->end.equals(succ->start) && !g->end.equals(rec->end);
      if (at_pred || at_succ) {
        if (pred && pred->end.equals(rec->start)) pred->end = g->start;
        if (succ && succ->start.equals(rec->end)) g->end = succ->start;
        rec->copy(g);
        return 0;
      }
      if (g->start.less_or_equal(rec->start) && g->end.greater_or_equal(rec->end)) {
        g->start = rec->start;
        rec->copy(g);
        return 0;
      }
      if (g->end.less(rec->end)) {
        // The GOP ends inside the record: does the record really start there?
        GOP probe;
        const FileOffset keep = demuxer_->current_offset();
        demuxer_->goto_offset(g->end);
        ++parse_count_;
        demuxer_->parse_gop(&probe, s_.stream_id, 0, 0);
        demuxer_->goto_offset(keep);
        if (probe.pic_count == rec->pic_count && probe.byte_length == rec->byte_length) {
          rec->start = g->end;
          if (curr_ > 0) --curr_;
        } else {
          rec->copy(g);
          return 0;
        }
      } else {
        rec->copy(g);
        return 0;
      }
    }
    if (!demuxer_->get_pts_timing() && curr_ >= 0) {
      const int lo = cur().first_field + cur().total_fields;
      const LGOP* succ = next_of(curr_);
      const bool before_first = g->compare(cur()) < 0;  // goes in front of the first record
      if (!before_first) {
        const int hi = succ ? succ->first_field - g->total_fields : INT32_MAX;
        if (g->first_field < lo || g->first_field > hi) {
          trace("GOPList::add_gop (field-offset): gop = %d, prev = %d, next = %d\n", g->first_field, lo,
                succ ? succ->first_field : -1);
          const uint64_t gap_prev = g->start.value() - std::min(g->start.value(), cur().end.value());
          const uint64_t gap_next = succ ? succ->start.value() - std::min(succ->start.value(), g->end.value()) : 0;
          g->first_field = (!succ || gap_prev <= gap_next) ? lo : hi;
        }
      }
    }
  }
  // Insertion after the cursor (in front of the first record when it sorts
  // before it).
  if (curr_ == 0 && g->compare(records_.front()) < 0)
    insert_at(0, *g);
  else
    insert_gop(g);
  // Absorb a small gap (a repeated sequence header) into the later record.
  if (is_video_es_kind(s_.stream_type)) {
    const uint64_t small = uint64_t(std::max(s_.seqhdr.coded_capacity, 0)) + 8;
    LGOP& r = cur();
    LGOP* pred = prev_of(curr_);
    LGOP* succ = next_of(curr_);
    if (pred && r.start.greater(pred->end) && r.start.value() - pred->end.value() <= small) {
      const int gap = int(r.start.value() - pred->end.value());
      r.start = pred->end;
      r.add_header_bytes(gap);
    }
    if (succ && succ->start.greater(r.end) && succ->start.value() - r.end.value() <= small) {
      const int gap = int(succ->start.value() - r.end.value());
      succ->start = r.end;
      succ->add_header_bytes(gap);
    }
  }
  ++s_.records_added;
  return 1;
}

int GOPList::copy_gop(GOP* g, int read) {
  if (curr_ < 0) return 0;
  if (!g) g = scratch_.get();
  const bool claimed = parsed_ == g && (keep_parsed_ || parsed_touch_);
  const int valid = claimed ? std::max(g->data_valid, parsed_valid_) : g->data_valid;
  const bool fresh = parsed_ == g && parsed_start_.equals(cur().start) && parsed_length_ == cur().byte_length &&
                     valid >= parsed_length_;
  const bool touch = fresh && parsed_touch_;
  parsed_ = nullptr;
  parsed_touch_ = false;
  *g = cur();
  if (!read && fresh && keep_parsed_) {
    parsed_ = g;
    parsed_valid_ = valid;
    parsed_touch_ = touch;
  }
  if (read && fresh) {
    // The parse left exactly this GOP's bytes in g, as a read would give
    // them (its end stays where the parse put it, behind the GOP).
    g->data_valid = valid;
    if (touch) demuxer_->finish_gop_data(g);
    return g->pic_count;
  }
  if (read && demuxer_) {
    ++rereads_;
    // Field numbers and PTS of the record stay as the index keeps them.
    const int ff = g->first_field;
    const double pts = g->pts;
    demuxer_->read_gop(g, s_.stream_id, read == 2);
    g->first_field = ff;
    g->pts = pts;
  }
  return g->pic_count;
}

int GOPList::read_lead_in_gop(GOP* g) {
  if (!demuxer_ || records_.empty() || !g) return 0;
  // A demultiplexer of its own: the index's keeps its place and the state
  // its walks carry from one GOP to the next.
  std::unique_ptr<DeMuxer> d(demuxer_create(demuxer_->get_file_name(), 0));
  if (!d) return 0;
  if (s_.stream_id) d->select_video_es(s_.stream_id, s_.pid);
  g->pid = s_.pid;
  const LGOP& first = records_.front();
  if (d->read_lead_in_gop(g, s_.stream_id) <= 0 || !g->end.equals(first.start)) {
    g->reset_info();
    g->data_valid = 0;
    return 0;
  }
  g->first_field = first.first_field - g->total_fields;
  if (g->pts > kNoTime && s_.base_pts > kNoTime) g->pts -= s_.base_pts;
  return g->pic_count;
}

int GOPList::get_first_gop(GOP* g, int read) {
  if (records_.empty()) return 0;
  curr_ = 0;
  return copy_gop(g, read);
}

int GOPList::get_last_gop(GOP* g, int read) {
  if (records_.empty()) return 0;
  curr_ = last_at();
  return copy_gop(g, read);
}

int GOPList::get_gop(int n, GOP* g, int read, int mode) {
  if (records_.empty()) {
    trace("ERROR (GOPList::get_gop): gop_start=nil\n");
    return 0;
  }
  if (!g) g = scratch_.get();
  if (n > records_.back().first_frame() && records_.back().end.less(s_.recorded_size)) init(nullptr);
  if (n < records_.front().end_frame()) {
    get_first_gop(g, read);
  } else if (n >= records_.back().first_frame()) {
    if (records_.back().end.equals(s_.recorded_size))
      get_last_gop(g, read);
    else
      goto_gop(n, g, read, mode);
  } else {
    // Iterators: this walk is the hot path of scrubbing through a dense index.
    auto it = records_.begin() + std::max(curr_, 0);
    const auto last = std::prev(records_.end());
    while (it != last && n >= it->end_frame()) {
      ++it;
      if (n < it->first_frame()) break;
    }
    while (it != records_.begin() && n < it->first_frame()) {
      --it;
      if (n >= it->end_frame()) break;
    }
    curr_ = int(it - records_.begin());
    if (holds(&*it, n) && it->pic_count > 0)
      copy_gop(g, read);
    else
      goto_gop(n, g, read, mode);
  }
  return g->first_frame();
}

int GOPList::goto_gop(int n, GOP* g, int read, int mode) {
  if (records_.empty() || !demuxer_) return 0;
  if (!g) g = scratch_.get();
  // The GOP the search parses last is mostly the one it ends on.
  struct KeepParsed {
    GOPList* list;
    ~KeepParsed() {
      list->keep_parsed_ = false;
      list->parsed_valid_ = 0;
    }
  } keep{this};
  keep_parsed_ = true;
  parsed_valid_ = 0;
  // Bracket n between the records around its gap.
  seek([n](const LGOP& r) { return n < r.first_frame(); }, [n](const LGOP& r) { return n >= r.first_frame(); });
  Mark lower(this, curr_);
  const LGOP& upper = record(curr_ < last_at() ? curr_ + 1 : last_at());
  uint64_t lo_off = cur().end.value(), hi_off = upper.start.value();
  int lo_frame = cur().end_frame(), hi_frame = upper.first_frame();
  if (n < records_.front().first_frame()) {
    lo_off = records_.front().start.value();
    lo_frame = records_.front().first_frame();
  }
  if (hi_off < lo_off) hi_off = lo_off;
  const double fr = get_frame_rate();
  const int min_span = std::max(int(fr + 0.5) / 2, s_.gop_size);
  const double est = demuxer_->get_gop_bytes_estimate();
  bool found = false, parsed_any = false;
  int below = n - lo_frame, above = hi_frame - n;
  // The open read the GOPs of a short stream from their headers: the one
  // they say holds n is parsed first. Only its full parse counts; where
  // it does not hold n, the search goes on as without it.
  int named_field = 0;
  const int64_t named = header_gop_start(n, &named_field);
  if (named >= 0 && uint64_t(named) >= lo_off && uint64_t(named) < hi_off &&
      parse_at(FileOffset::from_u64(uint64_t(named)), g, 1)) {
    parsed_any = true;
    // Met on its own, the GOP numbers its fields by its time code; a walk
    // from the first GOP numbers them as the GOPs before add up.
    if (g->start.value() == uint64_t(named) && cur().start.equals(g->start))
      g->first_field = cur().first_field = named_field;
    found = holds(g, n);
  }
  if (!found && mode == 0) {
    const double frame_span = std::max(hi_frame - lo_frame, min_span);
    const double byte_span = double(hi_off - lo_off);
    double target = below < above ? lo_off + below / frame_span * byte_span : hi_off - above / frame_span * byte_span;
    target -= est / 3;
    if (target < double(lo_off)) target = double(lo_off);
    if (parse_at(FileOffset::from_u64(uint64_t(target)), g, 1)) {
      parsed_any = true;
      found = holds(g, n) || holds(current(), n);
      // The GOP found is the nearer bound now: the walk that finishes the
      // search starts from whichever side is closer to it.
      if (g->first_frame() > n)
        above = g->first_frame() - n;
      else
        below = n - g->end_frame();
    }
  } else if (!found) {
    double prev_target = -1;
    for (int round = 0; round < 64; ++round) {
      const double byte_span = double(hi_off - lo_off);
      double target = below < above ? lo_off + 0.382 * byte_span : hi_off - 0.382 * byte_span;
      target = std::floor(target);
      if (target == prev_target) break;
      prev_target = target;
      if (!parse_at(FileOffset::from_u64(uint64_t(target)), g, 1)) break;
      parsed_any = true;
      if (holds(g, n)) {
        found = true;
        break;
      }
      if (g->first_frame() > n) {
        hi_off = g->start.value();
        hi_frame = g->first_frame();
      } else {
        lo_off = g->end.value();
        lo_frame = g->end_frame();
      }
      below = n - lo_frame;
      above = hi_frame - n;
      const int frame_span = hi_frame - lo_frame;
      if (!(std::min(below, above) > int(fr + 0.5) && frame_span > min_span && lo_off < hi_off)) break;
    }
  }
  if (found) {
    if (!holds(g, n) && holds(current(), n)) copy_gop(g, 0);
  } else if (parsed_any) {
    // Finish with a short walk from the nearer side.
    const bool after = g->first_frame() > n;
    if (after) {
      if (below < above) {
        while (curr_ > 0 && cur().first_frame() > n) --curr_;
        scan_linear(n, g, 0, true);
      } else {
        scan_linear(n, g, 0, false);
      }
    } else {
      if (above < below) {
        while (curr_ >= 0 && curr_ < last_at() && cur().end_frame() <= n) ++curr_;
        scan_linear(n, g, 0, false);
      } else {
        scan_linear(n, g, 0, true);
      }
    }
  } else {
    // Nothing parsed: walk forward from the record before the gap.
    curr_ = lower.at;
    scan_linear(n, g, 0, true);
  }
  if (holds(current(), n)) {
    copy_gop(g, read);
  } else {
    trace("GOPList::goto_gop (): search faild for frame_offset=%d\n", n);
    if (read) copy_gop(g, read);
  }
  return g->pic_count;
}

int GOPList::scan_linear(int n, GOP* g, int read, bool forward) {
  int guard = 0;
  if (forward) {
    while (curr_ >= 0 && !holds(&cur(), n) && cur().end_frame() <= n && guard++ < 100000) {
      Mark was(this, curr_);
      if (next_gop(g, read) <= 0 || curr_ == was.at) break;
    }
  } else {
    while (curr_ >= 0 && !holds(&cur(), n) && cur().first_frame() > n && guard++ < 100000) {
      Mark was(this, curr_);
      if (prev_gop(g, read) <= 0 || curr_ == was.at) break;
    }
  }
  return holds(current(), n) ? 1 : 0;
}

int GOPList::next_gop(GOP* g, int read) {
  if (curr_ < 0 || !demuxer_) return 0;
  if (!g) g = scratch_.get();
  if (curr_ == last_at() && cur().end.greater_or_equal(s_.recorded_size)) {
    if (append_new_gops() && curr_ < last_at()) {
      ++curr_;
      return copy_gop(g, read);
    }
    if (cur().equals(*g) != 0) copy_gop(g, 0);
    return 0;
  }
  // The next record when it follows the current one without a gap.
  const auto step_on = [&] {
    LGOP* nx = next_of(curr_);
    if (!nx || !nx->start.equals(cur().end) || !nx->is_contiguous_with(cur(), get_frame_rate())) return false;
    fix_contiguous_fields(&cur(), nx);
    ++curr_;
    return true;
  };
  if (step_on() || (walk_ahead() > 0 && step_on())) return copy_gop(g, read);
  const FileOffset from = cur().end;
  if (cur().is_empty())
    trace("Parser::set_last_gop_offset (): bs=%.0f, vbs=%d\n", cur().start.to_double(),
          cur().vbs_offset + cur().byte_length);
  int guard = 0;
  FileOffset pos = from;
  while (guard++ < 1000) {
    demuxer_->goto_offset(pos);
    demuxer_->walk_step_next();
    if (parse_next_gop(g, 0) > 0) return copy_gop(g, read);
    // A stretch without pictures: resume behind it.
    if (!g->end.greater(pos) || g->end.greater_or_equal(demuxer_->get_end_of_data())) break;
    pos = g->end;
  }
  return 0;
}

int GOPList::prev_gop(GOP* g, int read) {
  if (curr_ < 0 || !demuxer_) return 0;
  if (!g) g = scratch_.get();
  if (curr_ == 0) {
    g->reset_info();
    return 0;
  }
  if (record(curr_ - 1).end.equals(cur().start)) {
    --curr_;
    return copy_gop(g, read);
  }
  Mark pv(this, curr_ - 1);
  Mark target(this, curr_);
  const int64_t step = std::max<int64_t>((3 * int64_t(demuxer_->get_gop_bytes_estimate())) / 4, 4096);
  int64_t pos = int64_t(cur().start.value());
  const int64_t floor_off = int64_t(record(pv.at).end.value());
  bool got = false;
  while (pos > floor_off) {
    pos = std::max(pos - step, floor_off);
    if (parse_at(FileOffset::from_u64(uint64_t(pos)), g, 1) && !g->start.equals(record(target.at).start)) {
      got = true;
      break;
    }
  }
  if (!got) {
    curr_ = pv.at;
    return copy_gop(g, read);
  }
  // Walk forward to the record we came from, filling the gap.
  int guard = 0;
  while (g->end.less(record(target.at).start) && guard++ < 100000) {
    demuxer_->goto_offset(g->end);
    if (parse_next_gop(g, 0) <= 0) break;
  }
  // The record before the one we came from is now known.
  curr_ = target.at > 0 ? target.at - 1 : target.at;
  return copy_gop(g, read);
}

bool GOPList::check_file_size() {
  if (!demuxer_) return false;
  demuxer_->update_file_size();
  return !demuxer_->get_file_size().equals(s_.recorded_size);
}

int GOPList::append_new_gops() {
  if (!check_file_size() || records_.empty()) return 0;
  s_.recorded_size = demuxer_->get_file_size();
  Mark keep(this, curr_);
  const int before = records_.back().pic_count;
  int pictures = 0;
  GOP* g = scratch_.get();
  curr_ = last_at();
  if (parse_at(records_.back().start, g, 1)) {
    pictures += g->pic_count;
    while (g->end.less(demuxer_->get_end_of_data())) {
      demuxer_->goto_offset(g->end);
      if (parse_next_gop(g, 0) <= 0) break;
      pictures += g->pic_count;
      add_extra_fields(g);
      s_.last_gop_frames = g->frames();
    }
  }
  curr_ = keep.at;
  return pictures > before ? 1 : 0;
}

int GOPList::get_total_frames() {
  if (records_.empty()) {
    trace("ERROR (GOPList::get_total_frames): gop_end=nil\n");
    return 0;
  }
  if (records_.back().end.less(s_.recorded_size))
    init(nullptr);
  else if (demuxer_)
    append_new_gops();
  // The end frame of the last record: adding its rounded frame count to its
  // rounded first frame would count a half frame twice when both are odd.
  const LGOP& last_rec = records_.back();
  return s_.last_gop_frames ? last_rec.first_frame() + s_.last_gop_frames : last_rec.end_frame();
}

int GOPList::get_next_gop_frame_offset() {
  if (curr_ < 0) return 0;
  const LGOP* nx = next_of(curr_);
  if (!nx) return cur().end_frame();
  if (!nx->start.equals(cur().end)) return cur().end_frame() + 1;
  return nx->get_pic_stream_frame(0);
}

int GOPList::get_prev_gop_frame_offset() {
  if (curr_ < 0) return 0;
  const LGOP* pv = prev_of(curr_);
  if (!pv) return cur().first_frame() - 1;
  if (!pv->end.equals(cur().start)) return cur().first_frame() - cur().frames() + 1;
  return pv->get_pic_stream_frame(0);
}

bool GOPList::is_start_gop(const GOP* g) {
  if (curr_ < 0) {
    trace("ERROR (GOPList::is_start_gop): gop_curr=nil\n");
    return true;
  }
  if (curr_ != 0) return false;
  return !g || g->start.equals(records_.front().start);
}

bool GOPList::is_end_gop(const GOP* g) {
  if (records_.empty()) return true;
  const LGOP& last_rec = records_.back();
  if (!last_rec.end.equals(s_.recorded_size) && !(demuxer_ && last_rec.end.equals(demuxer_->get_end_of_data())))
    return false;
  if (g) return g->start.equals(last_rec.start) && g->end.equals(s_.recorded_size);
  return curr_ == last_at() && last_rec.end.equals(s_.recorded_size);
}

bool GOPList::is_curr_gop(const GOP* g) {
  return g && curr_ >= 0 && g->start.equals(cur().start) && g->end.equals(cur().end);
}

int GOPList::get_gop_size() {
  if (s_.gop_size <= 0) s_.gop_size = int(get_frame_rate() * 0.5);
  return s_.gop_size;
}

int GOPList::get_sub_gop_size() {
  if (s_.sub_gop_size <= 0) s_.sub_gop_size = 3;
  return s_.sub_gop_size;
}

ESData* GOPList::get_es_data() {
  if (!demuxer_) return nullptr;
  int count = 0;
  ESData* r = demuxer_->get_es_data(&count);
  for (int i = 0; r && i < count; ++i)
    if (r[i].stream_id == s_.stream_id && (r[i].pid == 0 || r[i].pid == s_.pid || s_.pid == 0)) return &r[i];
  return nullptr;
}

bool GOPList::vob_field_mismatch(const LGOP* g) const {
  if (!g || g->pts <= kNoTime) return false;
  const int by_pts = int(get_frame_rate() * g->pts * 2 / 90000.0 + 0.5);
  return std::abs(g->first_field - by_pts) > 1;
}

int GOPList::find_field_jump() const {
  for (int i = 1; i <= last_at(); ++i) {
    const LGOP& r = record(i - 1);
    const LGOP& n = record(i);
    if (n.start.equals(r.end) && n.first_field > r.first_field + r.total_fields + 30) return i;
  }
  return -1;
}

void GOPList::fix_vob_field_numbers() {
  if (!demuxer_ || records_.empty() || !scratch_) return;
  // A few GOPs from the middle make the estimate below less of a guess.
  demuxer_->goto_offset(FileOffset::from_u64(s_.recorded_size.value() / 2));
  for (int k = 0; k < 5; ++k) {
    if (parse_next_gop(scratch_.get(), 1) <= 0 || scratch_->start.greater_or_equal(records_.back().start)) break;
    add_extra_fields(scratch_.get());
    if (scratch_->has_pts()) ++s_.pts_gops;
  }
  double bytes = 0, fields = 0;
  for (const LGOP& r : records_) {
    bytes += double(r.end.value() - std::min(r.start.value(), r.end.value()));
    fields += r.total_fields;
  }
  if (bytes <= 0) return;
  const double estimate = fields * s_.recorded_size.to_double() / bytes;
  const double end_field = records_.back().first_field + records_.back().total_fields;
  if (end_field < 2 * estimate && end_field > estimate / 2) return;
  int jump = find_field_jump();
  if (jump < 0) {
    // Read on from the first gap in the index until the jump shows, or half
    // the file has gone by.
    int from = 0;
    while (from < last_at() && record(from + 1).start.equals(record(from).end)) ++from;
    demuxer_->goto_offset(record(from).end);
    const uint64_t limit = s_.recorded_size.value() / 2;
    uint64_t read = 0;
    // Checked before each step: reading the GOP in front of a known record
    // mends that record alone, and the jump would go unseen for the rest.
    while ((jump = find_field_jump()) < 0 && read < limit && parse_next_gop(scratch_.get(), 0) > 0) {
      read += uint64_t(std::max(scratch_->byte_length, 1));
      if (scratch_->end.greater_or_equal(s_.recorded_size)) break;
    }
  }
  if (jump < 0) return;
  int running = 0, size = 0;
  for (int i = 0; i <= last_at(); ++i) {
    LGOP& r = record(i);
    if (i == jump) size = r.first_field - running;
    if (size)
      r.first_field -= size;
    else
      r.first_field = running;
    running += r.total_fields;
  }
  trace("GOPList::fix_vob_field_numbers (): field numbers lowered by %d from offset %.0f\n", size,
        record(jump).start.to_double());
  s_.base_field = size;
}

void GOPList::check_last_seqhdr() {
  if (!demuxer_ || records_.empty() || !scratch_) return;
  s_.last_seqhdr_agrees = 1;
  const int keep = curr_;
  const int rereads = rereads_;  // the index's own read: no caller's cost
  const bool read = get_last_gop(scratch_.get(), 1) > 0 && scratch_->data && scratch_->valid_bytes() > 0;
  curr_ = keep;
  rereads_ = rereads;
  if (!read) return;
  // A last GOP without a sequence header of its own tells nothing.
  const int at = start_code_find(scratch_->data, std::min(scratch_->valid_bytes(), 4096), 0xB3, 4);
  if (at < 0) return;
  SeqHdr h;
  VideoInfo info, first;
  if (h.decode(scratch_->data + at, scratch_->valid_bytes() - at) <= 0 || h.get_video_info(&info) != 0 ||
      s_.seqhdr.get_video_info(&first) != 0 || utils_same_video_info(info, first) != 0)
    s_.last_seqhdr_agrees = 0;
}

void GOPList::update_video_info() {
  if (!demuxer_) return;
  s_.video_info = demuxer_->get_video_info();
  s_.video_info.extra_fields = s_.extra_fields;
}

int GOPList::check_time_code_gaps() {
  if (s_.pts_gops <= 0 || records_.size() < 2 || !demuxer_) return s_.tc_gap;
  if (demuxer_->get_pts_timing() || demuxer_->needs_time_fix()) return s_.tc_gap;
  const double fr = get_frame_rate();
  const LGOP& first_rec = records_.front();
  const LGOP& last_rec = records_.back();
  const int tc_frames = tc25_to_frame(last_rec.time_code, fr) - tc25_to_frame(first_rec.time_code, fr);
  const int pts_frames = int((last_rec.pts + 0.5 - first_rec.pts) / (2 * s_.field_period));
  // Zero or equal time codes: any stretch of time stamps is a gap.
  if (tc_frames <= 0)
    s_.tc_gap = pts_frames > 0 ? 1 : 0;
  else
    s_.tc_gap = pts_frames > tc_frames && double(pts_frames - tc_frames) / tc_frames >= 0.1 ? 1 : 0;
  return s_.tc_gap;
}

int GOPList::copy_list(const GOPList& other) {
  if (copy_records(other)) return 1;
  return open_demuxer(other.demuxer_->get_file_name());
}

int GOPList::copy_records(const GOPList& other) {
  if (demuxer_) {
    trace("ERROR (GOPList::copy_list): _parser != nil\n");
    demuxer_.reset();
  }
  clear_records();
  if (!other.demuxer_) return 1;
  s_ = other.s_;
  origin_ = other.origin_;
  scratch_ = std::make_unique<GOP>();
  scratch_->pid = s_.pid;
  records_ = other.records_;
  curr_ = records_.empty() ? -1 : 0;
  return 0;
}

int GOPList::open_demuxer(const char* file_name) {
  demuxer_.reset(demuxer_create(file_name, 0));
  if (!demuxer_) {
    clear_records();
    return 1;
  }
  if (s_.stream_id) demuxer_->select_video_es(s_.stream_id, s_.pid);
  return 0;
}

int GOPList::update_list(const GOPList& other) {
  if (records_.empty() || other.records_.empty()) {
    trace("ERROR (GOPList::update_list): goplist=nil\n");
    return 0;
  }
  if (records_.front().compare(other.records_.front()) != 0) {
    trace("GOPList::update_list (): 1st item differs\n");
    return 0;
  }
  // Each record of other that is new goes right behind the last record
  // passed, own or new; the list is rebuilt once, not shifted per record.
  std::vector<std::pair<int, const LGOP*>> news;  // (own record it follows, record)
  int mine = 0;
  const LGOP* behind = &records_.front();
  for (const LGOP& r : other.records_) {
    while (mine < last_at() && record(mine + 1).compare(r) <= 0) behind = &record(++mine);
    if (behind->compare(r) == 0) continue;  // known (or overlapping) record
    news.emplace_back(mine, &r);
    behind = &r;
  }
  const int inserted = int(news.size());
  if (inserted) {
    std::deque<LGOP> merged;
    int keep = curr_;
    size_t k = 0;
    for (int i = 0; i <= last_at(); ++i) {
      if (i == curr_) keep = int(merged.size());
      merged.push_back(std::move(record(i)));
      for (; k < news.size() && news[k].first == i; ++k) merged.push_back(*news[k].second);
    }
    records_.swap(merged);
    curr_ = keep;
    s_.gop_size = other.s_.gop_size;
    s_.sub_gop_size = other.s_.sub_gop_size;
  }
  return inserted;
}

namespace {
// True when the GOP's first picture has the bytes to code a picture of the
// size, or there is nothing to judge by. An intra macroblock takes 30 bits
// at the least (address, type, six DC sizes and end-of-block codes); half
// of that leaves room for a second field coded as P, skipping all it can.
bool first_picture_holds(const LGOP& g, int width, int height) {
  if (g.pic_count < 1 || !g.pic_table || g.byte_length <= 0) return true;
  const int64_t bytes = int64_t(g.get_pic_entry(1)) - g.get_pic_entry(0);
  if (bytes <= 0) return true;
  const int64_t mbs = int64_t((width + 15) / 16) * ((height + 15) / 16);
  return bytes * 8 >= mbs * 15;
}
}  // namespace

bool GOPList::picture_size_plausible() {
  if (records_.empty() ||
      first_picture_holds(records_.front(), s_.seqhdr.get_horizontal_size(), s_.seqhdr.get_vertical_size()))
    return true;
  if (!demuxer_ || !scratch_ || records_.size() < 2) return false;
  const int keep = curr_;
  const int rereads = rereads_;  // the index's own read: no caller's cost
  const bool read = get_last_gop(scratch_.get(), 1) > 0 && scratch_->data && scratch_->valid_bytes() > 0;
  curr_ = keep;
  rereads_ = rereads;
  if (!read) return false;
  const int at = start_code_find(scratch_->data, std::min(scratch_->valid_bytes(), 4096), 0xB3, 4);
  SeqHdr h;
  if (at < 0 || h.decode(scratch_->data + at, scratch_->valid_bytes() - at) <= 0) return false;
  return first_picture_holds(*scratch_, h.get_horizontal_size(), h.get_vertical_size());
}
