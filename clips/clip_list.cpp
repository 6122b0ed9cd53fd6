#include "clips/clip_list.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "access/effects.h"
#include "clips/clip_verify.h"
#include "foundation/timecode.h"
#include "foundation/trace.h"

namespace {

// Frame numbers are ints: sums of damaged records' counts stop at INT_MAX.
int saturated_sum(int64_t a, int64_t b) { return int(std::clamp<int64_t>(a + b, INT_MIN, INT_MAX)); }

bool has_video(const MPEG_Clip* c) { return c->video_stream_count > 0 || c->is_still_image(); }

// A record copied into another list: what a list works out for its
// records is worked out again there.
MPEG_Clip fresh_copy(const MPEG_Clip& c) {
  MPEG_Clip r = c;
  r.tc_gop_bits = 4096;
  r.tc_frame = -1;
  r.tc_key = 0;
  r.keep_head_transition = 0;
  r.index = 0;
  return r;
}

void clear_transition(MPEG_Clip* c) {
  c->transition_id = c->transition_length = 0;
  c->set_transition_full(0);
  c->set_transition_offset(0);
}

bool continues(const MPEG_Clip* r, const MPEG_Clip* s) {
  return s->transition_id == 0 && s->start == int64_t(r->start) + r->count && r->has_file && s->has_file &&
         r->file_name == s->file_name && r->audio_stream_id == s->audio_stream_id &&
         r->audio_pid == s->audio_pid && r->video_stream_id == s->video_stream_id &&
         r->video_pid == s->video_pid && r->clip_type == s->clip_type;
}

// Step 2.3: a transition needs both its effect and its length, and fits
// into both records.
void fit_transition(const MPEG_Clip* r, MPEG_Clip* s) {
  if (s->transition_id && s->transition_length <= 0) {
    trace("clip_update (Warning): inconsistency found (effect=%d, transition=0)\n", s->transition_id);
    clear_transition(s);
  } else if (s->transition_length && !s->transition_id) {
    trace("clip_update (Warning): inconsistency found (effect=0, transitions=%d)\n", s->transition_length);
    clear_transition(s);
  } else if (s->transition_length) {
    s->transition_length = std::min({s->transition_length, s->count, r->count - r->transition_length});
    if (s->count == 1 || s->transition_length <= 0) clear_transition(s);
  }
}

double record_rate(const MPEG_Clip* c) { return c->frame_rate > 1 ? c->frame_rate : 30000.0 / 1001.0; }

// The time code of a record's first edit frame: its file's own first time
// code moved on by the movie time before it; without video, drop-frame
// time at 29.97.
SMPTE_TimeCode timecode_base(const MPEG_Clip* c) {
  SMPTE_TimeCode tc;
  if (c->video_stream_count > 0) {
    tc.set_frame_rate(record_rate(c));
    tc.set_gop_bits(c->first_time_code);
  } else {
    tc.init(1);
  }
  return tc;
}

// Frame number and drop-frame flag of a file's first time code at a rate;
// files repeat from record to record, so the last answer is kept.
struct FirstTimecode {
  uint32_t word = 0;
  double rate = 0;
  int frame = 0;
  int drop = 0;
};

const FirstTimecode& first_timecode(uint32_t word, double rate) {
  thread_local FirstTimecode last;
  if (word != last.word || rate != last.rate) {
    SMPTE_TimeCode tc;
    tc.set_frame_rate(rate);
    tc.set_gop_bits(word);
    last = FirstTimecode{word, rate, tc.to_frame(), tc.get_drop_frame_flag()};
  }
  return last;
}

void set_timecode(MPEG_Clip* c, double seconds) {
  const bool video = c->video_stream_count > 0;
  const double rate = video ? record_rate(c) : 30000.0 / 1001.0;
  int base = 0, drop = 1;
  if (video) {
    const FirstTimecode& first = first_timecode(c->first_time_code, rate);
    base = first.frame;
    drop = first.drop;
  }
  c->tc_frame = saturated_sum(base, int64_t(std::min(seconds * rate + 0.5, 1e18)));
  // The word is worked out again only when what it depends on changed.
  uint64_t rate_bits;
  std::memcpy(&rate_bits, &rate, sizeof rate_bits);
  const uint64_t key = ((uint64_t(uint32_t(c->tc_frame)) << 32 | c->first_time_code) ^
                        (rate_bits * 0x9E3779B97F4A7C15ull) ^ uint64_t(video)) | 1;
  if (key == c->tc_key) return;
  SMPTE_TimeCode tc;
  tc.set_frame_rate(rate);
  tc.init(drop);
  tc.smpte_4_gop(c->tc_frame);
  c->tc_gop_bits = tc.to_gop_bits();
  c->tc_key = key;
}

}  // namespace

void EditList::append(EditList other) {
  if (clips_.empty()) {
    clips_ = std::move(other.clips_);
    return;
  }
  clips_.insert(clips_.end(), std::make_move_iterator(other.clips_.begin()),
                std::make_move_iterator(other.clips_.end()));
}

int clip_first_edit_frame(const MPEG_Clip* c) { return c->edit_position - c->transition_length; }
int clip_last_edit_frame(const MPEG_Clip* c) { return clip_first_edit_frame(c) + c->count - 1; }

int clip_list_index_of_frame(const EditList& list, int frame) {
  int k = 0;
  while (k + 1 < list.size() && frame > clip_last_edit_frame(&list[k])) ++k;
  return k;
}

int mpeg_clip_list_differs(const EditList& a, const EditList& b) {
  if (a.size() != b.size()) return 1;
  for (int i = 0; i < a.size(); ++i)
    if (!a[i].equals(b[i])) return 1;
  return 0;
}

namespace {

// A transition needs the part of its effect not yet past: with an offset
// at or past the full length nothing is left, and the effect goes too.
void fit_effect_span(MPEG_Clip* c) {
  if (!c->transition_length) {
    c->set_transition_full(0);
    c->set_transition_offset(0);
    return;
  }
  if (c->transition_offset() < 0) c->set_transition_offset(0);
  c->set_transition_full(std::max(c->transition_full(), c->transition_length));
  if (c->transition_offset() >= c->transition_full()) clear_transition(c);
}

// The renumbering walk; returns the total frames. With reverify, a record
// without frames is read again from its file first.
int renumber(EditList& list, bool reverify) {
  if (list.empty()) return 0;
  std::vector<MPEG_Clip>& v = list.records();
  if (!v[0].keep_head_transition) {
    v[0].edit_position = 0;
    clear_transition(&v[0]);
  }
  int sum = 0, counter = 0;
  double seconds = 0;
  if (reverify && v[0].count < 1 && v[0].has_file) mpeg_clip_verify(&v[0]);
  for (size_t i = 0;; ++i) {
    MPEG_Clip* r = &v[i];
    fit_effect_span(r);
    // Every successor is checked, also one that arrives through a merge,
    // so no empty record or over-long transition survives.
    while (i + 1 < v.size()) {
      MPEG_Clip* s = &v[i + 1];
      if (reverify && s->count < 1 && s->has_file) mpeg_clip_verify(s);
      if (s->count < 1) {
        v.erase(v.begin() + std::ptrdiff_t(i) + 1);
        continue;
      }
      fit_transition(r, s);
      if (!continues(r, s)) break;
      r->count = saturated_sum(r->count, s->count);
      for (const OverlayClip& o : s->overlays) r->add_overlay_record(o);
      v.erase(v.begin() + std::ptrdiff_t(i) + 1);
    }
    r->index = counter++;
    r->edit_position = sum;
    sum = saturated_sum(sum, int64_t(r->count) - r->transition_length);
    if (!r->overlays.empty()) r->clip_overlays();
    set_timecode(r, seconds);
    seconds += (r->count - r->transition_length) / record_rate(r);
    if (i + 1 == v.size()) break;
  }
  return sum;
}

}  // namespace

void clip_update(EditList& list) {
  if (list.empty()) {
    trace("clip_update (ERROR): clip=nil\n");
    return;
  }
  renumber(list, false);
}

int mpeg_clip_list_total_frames(const EditList& list) {
  int sum = 0;
  for (const MPEG_Clip& c : list) sum = saturated_sum(sum, int64_t(c.count) - c.transition_length);
  return sum;
}

int mpeg_clip_list_total_frames(EditList& list, int update) {
  // Records without frames are read again from their files and the list is
  // renumbered first, so the sum is that of the list as it now stands.
  if (update) return renumber(list, true);
  return mpeg_clip_list_total_frames(static_cast<const EditList&>(list));
}

EditList clip_copy(EditList& list, int start, int count) {
  if (list.empty()) {
    trace("clip_copy (ERROR): list=nil\n");
    return {};
  }
  const int last = mpeg_clip_list_total_frames(list, 1) - 1;
  int end = start + count - 1;
  if (count == 0 || end > last) end = last;
  if (start < 0 || start > end) {
    if (has_video(&list[0])) {
      trace("clip_copy (ERROR): illegal copy range (start=%d, count=%d)\n", start, count);
      return {};
    }
    start = 0;
    end = last;
  }
  const int n = list.size();
  int k = 0;
  while (k < n && start > clip_last_edit_frame(&list[k]) && has_video(&list[k])) ++k;
  if (k == n) {
    trace("clip_copy (ERROR): starting frame (%d) is NOT in the Clip list\n", start);
    return {};
  }
  // First record: frames from start on.
  EditList out;
  out.push_back(fresh_copy(list[k]));
  MPEG_Clip& head = out.front();
  const int skip = start - clip_first_edit_frame(&list[k]);
  head.start += skip;
  head.count -= skip;
  if (head.transition_length) head.set_transition_offset(head.transition_offset() + skip);
  int carry = 0;
  if (k + 1 < n && start > clip_first_edit_frame(&list[k + 1])) carry = start - clip_first_edit_frame(&list[k + 1]);

  int src = k;
  while (end > clip_last_edit_frame(&list[src]) && src + 1 < n) out.push_back(fresh_copy(list[++src]));
  // The last copy ends at edit frame end.
  out.back().count -= clip_last_edit_frame(&list[src]) - end;
  // The range reaches into the next record's transition: keep the frames of
  // that record that lie in the range.
  if (src + 1 < n && end >= clip_first_edit_frame(&list[src + 1])) {
    MPEG_Clip c = fresh_copy(list[src + 1]);
    c.transition_length = end - clip_first_edit_frame(&list[src + 1]) + 1;
    c.count = c.transition_length;
    out.push_back(std::move(c));
  }
  if (carry && out.size() > 1) {
    MPEG_Clip& second = out[1];
    second.start += carry;
    second.count -= carry;
    second.transition_length -= carry;
    if (second.transition_length > 0) second.set_transition_offset(second.transition_offset() + carry);
  }
  clip_update(out);
  return out;
}

namespace {

// Splits a renumbered list so that the front plays edit frames 0 .. N - 1
// and the back the frames from N on, as a copy of each would: the record
// holding N is cut in two (the back's part without its transition) and
// transition frames before N stay in the front as a record of their own.
// Either part may come back empty.
void split_list(EditList list, int n, EditList* front, EditList* back) {
  std::vector<MPEG_Clip>& v = list.records();
  *front = EditList();
  *back = EditList();
  if (n <= 0) {
    *back = std::move(list);
    return;
  }
  size_t k = 0;
  while (k < v.size() && n > clip_last_edit_frame(&v[k])) ++k;
  if (k == v.size()) {
    *front = std::move(list);
    return;
  }
  const int f = clip_first_edit_frame(&v[k]);
  const auto at = [&](size_t i) { return v.begin() + std::ptrdiff_t(i); };
  if (n == f) {
    // A plain boundary (no transition into k, or n would lie in k - 1).
    back->records().assign(std::make_move_iterator(at(k)), std::make_move_iterator(v.end()));
    v.erase(at(k), v.end());
    *front = std::move(list);
    return;
  }
  const int front_count = n - f;
  MPEG_Clip rest = fresh_copy(v[k]);
  rest.start += front_count;
  rest.count -= front_count;
  clear_transition(&rest);
  v[k].count = front_count;
  v[k].clip_overlays();
  rest.clip_overlays();
  back->push_back(std::move(rest));
  back->records().insert(back->end(), std::make_move_iterator(at(k + 1)), std::make_move_iterator(v.end()));
  v.erase(at(k + 1), v.end());
  // Transition frames of the next record that lie before n stay in front.
  if (back->size() > 1 && n > clip_first_edit_frame(&(*back)[1])) {
    MPEG_Clip& next = (*back)[1];
    const int carry = n - clip_first_edit_frame(&next);
    MPEG_Clip pairs = fresh_copy(next);
    pairs.transition_length = carry;
    pairs.count = carry;
    pairs.edit_position = n;
    pairs.clip_overlays();
    next.start += carry;
    next.count -= carry;
    next.transition_length -= carry;
    if (next.transition_length > 0) next.set_transition_offset(next.transition_offset() + carry);
    next.clip_overlays();
    v.push_back(std::move(pairs));
  }
  *front = std::move(list);
}

}  // namespace

bool clip_cut(EditList& list, int start, int count) {
  if (list.empty()) return false;
  const int last = mpeg_clip_list_total_frames(list, 1) - 1;
  int end = start + count - 1;
  if (count == 0 || end > last) end = last;
  if (start < 0 || start > end) {
    trace("clip_cut (ERROR): illegal range (start=%d, count=%d)\n", start, count);
    return false;
  }
  // Front keeps the frames before start (with the transition frames of the
  // following record before start), back the frames after end.
  EditList front, back, middle, kept;
  split_list(std::move(list), end + 1, &front, &back);
  split_list(std::move(front), start, &kept, &middle);
  kept.append(std::move(back));
  list = std::move(kept);
  if (!list.empty()) clip_update(list);
  return true;
}

bool clip_insert(EditList& list, const EditList& inserted, int frame, int effect_id, int length) {
  if (list.empty() || inserted.empty()) {
    trace("clip_insert (ERROR): nil input(s)\n");
    return false;
  }
  const int total = mpeg_clip_list_total_frames(list, 1);
  if (frame < 0) {
    trace("clip_insert (ERROR): insertion point (%d) is out of range (0-%d)\n", frame, total);
    return false;
  }
  EditList result;
  if (frame == 0) {
    list[0].transition_id = effect_id;
    list[0].transition_length = length;
    if (!effect_id || length <= 0) clear_transition(&list[0]);
    result = inserted;
    result.append(std::move(list));
  } else if (frame >= total) {
    result = std::move(list);
    result.append(inserted);
  } else {
    EditList back;
    split_list(std::move(list), frame, &result, &back);
    back[0].transition_id = effect_id;
    back[0].transition_length = length;
    if (!effect_id || length <= 0) clear_transition(&back[0]);
    result.append(inserted);
    result.append(std::move(back));
  }
  list = std::move(result);
  clip_update(list);
  return true;
}

int clip_insert_transitions(EditList& list, int frame, int effect_id, int length) {
  if (list.empty()) {
    trace("clip_insert_transitions (ERROR): clip=nil\n");
    return 0;
  }
  const int last = mpeg_clip_list_total_frames(list, 1) - 1;
  if (frame < 0 || frame >= last || length <= 0 || effect_id == 0) {
    trace("clip_insert_transitions (ERROR): insert=%d, length=%d, effect=%d\n", frame, length, effect_id);
    return 0;
  }
  int k = 0;
  while (k < list.size() && !(frame < clip_last_edit_frame(&list[k]) - 2)) ++k;
  if (k == list.size()) {
    trace("clip_insert_transitions (ERROR): insert=%d, length=%d, effect=%d\n", frame, length, effect_id);
    return 0;
  }
  MPEG_Clip& r = list[k];
  const MPEG_Clip* next = list.next_of(k);
  if (frame >= r.edit_position - 2 && frame <= r.edit_position + 2) {
    if (r.transition_length || k == 0) return 0;
    // The new transition fits beside the one that leaves this record; the
    // existing one is never shortened by it.
    const int room = r.count - (next ? next->transition_length : 0);
    if (std::min(length, room) < 1) return 0;
    r.transition_id = effect_id;
    r.transition_length = std::min(length, room);
    clip_update(list);
    return list[k].transition_length;
  }
  // A split inside the record's own transition frames (or before them)
  // would leave the front part shorter than its transition.
  if (frame < r.edit_position) {
    trace("clip_insert_transitions (ERROR): insert=%d, length=%d, effect=%d\n", frame, length, effect_id);
    return 0;
  }
  const int front_count = frame - clip_first_edit_frame(&r);
  const int back_count = r.count - front_count;
  // Splitting inside the transition that leaves this record would shorten
  // that transition: refused.
  if (next && next->transition_length > back_count - std::min(length, back_count)) {
    trace("clip_insert_transitions (ERROR): insert=%d, length=%d, effect=%d\n", frame, length, effect_id);
    return 0;
  }
  MPEG_Clip back = fresh_copy(r);
  back.start = r.start + front_count;
  back.count = r.count - front_count;
  r.count = front_count;
  back.overlays.clear();
  for (const OverlayClip& o : r.overlays) back.add_overlay_record(o);
  back.clip_overlays();
  r.clip_overlays();
  back.transition_id = effect_id;
  back.transition_length = std::min(length, back.count);
  back.set_transition_full(0);
  back.set_transition_offset(0);
  list.insert(k + 1, std::move(back));
  clip_update(list);
  return list[k + 1].transition_length;
}

int clip_remove_transitions(EditList& list, int frame) {
  if (list.empty()) {
    trace("clip_remove_transitions (ERROR): clip=nil\n");
    return 0;
  }
  const int last = mpeg_clip_list_total_frames(list, 1) - 1;
  if (frame == last + 1) frame = last;
  if (frame > last || frame < 0) {
    trace("clip_remove_transitions (ERROR): insert=%d\n", frame);
    return 0;
  }
  const int k = clip_list_index_of_frame(list, frame);
  MPEG_Clip& r = list[k];
  MPEG_Clip* next = list.next_of(k);
  const int l = clip_last_edit_frame(&r);
  if (next && next->transition_length && frame > l - next->transition_length && frame <= l) {
    const int removed = next->transition_length;
    clear_transition(next);
    clip_update(list);
    return removed;
  }
  if (r.overlays.empty()) {
    trace("clip_remove_transitions (ERROR: no effect): insert=%d\n", frame);
    return 0;
  }
  return r.remove_overlay_at(r.start + frame - clip_first_edit_frame(&r));
}

namespace {

int add_overlay_spans(EditList& list, int frame, int length, const OverlayClip& model) {
  if (list.empty()) return 0;
  for (MPEG_Clip& c : list) {
    const int f = clip_first_edit_frame(&c), n = c.count;
    if (f >= frame + length) break;
    const int from = std::max(frame, f), to = std::min(frame + length, f + n);
    if (to <= from) continue;
    OverlayClip o = model;
    o.position = c.start + from - f;
    o.length = to - from;
    o.effect_span = length;
    o.effect_offset = from - frame;
    c.add_overlay_record(o);
    c.clip_overlays();
  }
  return 1;
}

}  // namespace

int clip_add_overlay(EditList& list, int effect_id, int frame, int length) {
  return add_overlay_spans(list, frame, length, OverlayClip(0, 0, effect_id));
}

int clip_add_overlay_at(EditList& list, const char* image_file, OverlayKind kind, int value, int frame, int length) {
  OverlayClip model(0, 0, value);
  model.kind = kind;
  if (image_file && model.set_image_file(image_file)) return list.empty() ? 0 : 1;
  return add_overlay_spans(list, frame, length, model);
}

void clip_prepare_list(EditList& list) {
  std::vector<MPEG_Clip>& v = list.records();
  const size_t before = v.size();
  std::erase_if(v, [](const MPEG_Clip& c) { return c.clip_type == StreamKind::mpeg_audio; });
  if (!v.empty() && v.size() != before) clip_update(list);
}

void mpeg_clip_split_transition(MPEG_Clip* c, MPEG_Clip* prev) {
  if (!c->transition_id && c->overlays.empty()) return;
  int rest = c->transition_length;
  if (prev && !(c->audio_stream_count == 0 && effect_op_is_title(c->transition_id))) {
    const int half = c->transition_length / 2;
    if (prev->count > half) {
      prev->count -= half;
      prev->clip_overlays();
      rest -= half;
    }
  }
  c->edit_position -= rest;
  c->count -= rest;
  c->start += rest;
  clear_transition(c);
  c->clip_overlays();
}

void clip_list_split_transitions(EditList& list) {
  if (list.empty()) return;
  for (int i = 1; i < list.size(); ++i)
    if (list[i].transition_length) mpeg_clip_split_transition(&list[i], &list[i - 1]);
  clip_update(list);
}

bool mpeg_clip_has_non_image_overlay(const MPEG_Clip* c) {
  for (const OverlayClip& o : c->overlays)
    if (o.kind == OverlayKind::none) return true;
  return false;
}
uint32_t mpeg_clip_get_timecode(const MPEG_Clip* c, int frame) {
  if (frame < c->edit_position) return c->tc_gop_bits;
  const int last = c->edit_position + c->count - c->transition_length;
  if (frame > last) frame = last - 1;
  SMPTE_TimeCode tc = timecode_base(c);
  int base = c->tc_frame;
  if (base < 0) {
    tc.set_gop_bits(c->tc_gop_bits);
    base = tc.to_frame();
  }
  tc.smpte_4_gop(base + frame - c->edit_position);
  return tc.to_gop_bits();
}
