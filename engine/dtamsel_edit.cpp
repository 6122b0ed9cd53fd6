// Edits of the working list. Each replaces the list through the list
// functions, then shows a sensible frame of the new list.
#include <algorithm>
#include <cmath>

#include "access/dtv.h"
#include "access/effects.h"
#include "clips/clip_list.h"
#include "engine/dtamsel.h"
#include "foundation/trace.h"

// Only resets state; the caller must search afterwards to open and show a frame of the new list.
void DTamsel::list_changed() {
  current_ = 0;
  in_transition_ = 0;
  second_clip_ = -1;
  min_rates_known_ = false;  // they follow the head clip
  update_clip_bounds();
  audio_player_update();
}

// A count below 1 copies to the end: start 10 with last 99 gives 90 frames; start 150 gives end
// 99, count -50, so only the last frame is copied. Any other invalid range falls back to the whole
// list.
EditList DTamsel::copy(int start, int count) {
  if (list_.empty()) return {};
  const int last = get_end_offset();
  int end = start + count - 1;
  if (count < 1) {
    end = last;
    count = end - start + 1;
    if (count < 1) {
      start = end;
      count = 1;
    }
  }
  if (start < 0 || start > end || end > last) {
    trace("DTamsel::copy (ERROR: %d-%d:=%d): invalid range.\n", start, end, count);
    start = 0;
    count = std::max(1, last + 1);
  }
  return clip_copy(list_, start, count);
}

EditList DTamsel::copy_time(double start, double length) {
  // start == start is false only for NaN; NaN or 0 starts at frame 0.
  const int s = (start == start && start != 0) ? time_2_frame(start) : 0;
  // A NaN or zero length copies to the end.
  if (!(length == length) || length == 0) return copy(s, 0);
  // A duration is a number of frames at the rate where it starts.
  return copy(s, time_2_frame(start + length) - s);
}

// Only a count of 0 means to the end; a negative count is refused by the range check.
int DTamsel::cut(int start, int count) {
  if (list_.empty()) return 0;
  const int p = get_curr_frame_offset();
  const int last = get_end_offset();
  int end = start + count - 1;
  if (count == 0) {
    end = last;
    count = end - start + 1;
  }
  if (start < 0 || count < 1 || start > end || end > last) {
    trace("DTamsel::cut (ERROR: %d-%d:=%d): invalid range.\n", start, end, count);
    return 0;
  }
  // Nothing would be left to show.
  if (start <= 0 && end >= last) {
    trace("DTamsel::cut (ERROR: %d-%d:=%d): can't cut the whole list\n", start, end, count);
    return 0;
  }
  if (!clip_cut(list_, start, count) || list_.empty()) return 0;
  list_changed();
  // The frame shown keeps its place in the new list: with 10..19 cut, 50 becomes 40, 15 (inside
  // the cut) becomes 10, and 5 stays 5.
  const int show = p > end ? p - count : (p >= start ? start : p);
  search(show, 1, 1);
  return 1;
}

int DTamsel::paste(const EditList& inserted, int frame, int effect_id, int length) {
  if (list_.empty() || inserted.empty()) return 0;
  const int n = mpeg_clip_list_total_frames(inserted);
  const int p = get_curr_frame_offset();
  if (!clip_insert(list_, inserted, frame, effect_id, length)) return 0;
  list_changed();
  // Frames at or after the paste point shift by the pasted length: showing 30 with 100 frames
  // pasted at 20 gives 130.
  search(p < frame ? p : p + n, 1, 1);
  return 1;
}

int DTamsel::paste_time(const EditList& inserted, double t, int effect_id, double seconds) {
  // The transition length is a frame difference, taken only with a positive effect id and
  // duration; otherwise 0.
  const int n = (t == t && t > 0) ? time_2_frame(t) : 0;
  const int length = effect_id > 0 && seconds > 0 ? time_2_frame(t + seconds) - n : 0;
  return paste(inserted, n, effect_id, length);
}

int DTamsel::replace(const EditList& list) {
  if (list.empty() || list_.empty()) return 0;
  // An identical list counts as done without reopening anything.
  if (!mpeg_clip_list_differs(list_, list)) return 1;
  EditList fresh = list;
  clip_prepare_list(fresh);
  if (fresh.empty() || mpeg_clip_list_total_frames(fresh, 1) < 1) return 0;
  const int p = get_curr_frame_offset();
  // The new head is opened before list_ is touched, so a failure leaves the old list in place;
  // non-zero means failure.
  if (open_main(&fresh[0])) {
    trace("DTamsel::replace (): failed in DTV::new_clip () for:\n");
    // The frame access may have lost its clip: show the old list again.
    search(p, 0, 1);
    return 0;
  }
  // The second frame access may hold a clip of the old list.
  second_.reset();
  list_ = std::move(fresh);
  // The main frame access already holds the new head.
  list_changed();
  // reopen 0: the main frame access already holds the new head.
  search(p, 1, 0);
  return 1;
}

int DTamsel::insert_transitions(int frame, int effect_id, int length) {
  const EffectOp op = effect_op_get(effect_id);
  if (!op) {
    trace("DTamsel::insert_transitions (ERROR): no operator found for effect id = %d\n", effect_id);
    return 0;
  }
  if (list_.empty()) return 0;
  // A call with all zero arguments returns the effect's kind; kind 1 is placed as an overlay,
  // which leaves the clip layout, and so the current index, as it was.
  const unsigned kind = op(0, 0, nullptr, nullptr, nullptr, nullptr, 0, 0);
  const int p = get_curr_frame_offset();
  if (kind == 1) {
    if (!clip_add_overlay(list_, effect_id, frame, length)) return 0;
    search(p, 1, 1);
    return length;
  }
  const int r = clip_insert_transitions(list_, frame, effect_id, length);
  if (!r) return 0;
  list_changed();
  search(p, 1, 1);
  return r;
}

double DTamsel::insert_transitions_time(double t, int effect_id, double seconds) {
  const int n = (t == t && t != 0) ? time_2_frame(t) : 0;
  const int length = (seconds == seconds && seconds != 0) ? time_2_frame(t + seconds) - n : 0;
  // The requested seconds on success, 0.0 otherwise.
  return insert_transitions(n, effect_id, length) ? seconds : 0.0;
}

int DTamsel::remove_transitions(int frame) {
  if (list_.empty()) return 0;
  const int p = get_curr_frame_offset();
  const int r = clip_remove_transitions(list_, frame);
  if (!r) return 0;
  list_changed();
  search(p, 1, 1);
  return r;
}

int DTamsel::add_overlay(const char* image_file, OverlayKind kind, int value, int frame, int length) {
  if (list_.empty()) return 0;
  const int p = get_curr_frame_offset();
  // Like the overlay branch above, no list_changed follows; search only redraws the frame shown.
  if (!clip_add_overlay_at(list_, image_file, kind, value, frame, length)) return 0;
  search(p, 1, 1);
  return 1;
}
