// The working clip list: MPEG_Clip records in movie order, held by value,
// that every edit addresses by edit-frame numbers (0 = first frame of the
// movie). Copying a list copies its records.
//
// Record k with count n and transition length T plays edit frames
// F = P - T .. F + n - 1, where P (its edit_position) is the sum of n - T
// over the records before it; frames F .. P - 1 mix the end of record k - 1
// with the start of record k.
#pragma once

#include <cstdint>
#include <vector>

#include "access/clip.h"

class EditList {
 public:
  EditList() = default;

  bool empty() const { return clips_.empty(); }
  int size() const { return int(clips_.size()); }
  MPEG_Clip& operator[](int i) { return clips_[size_t(i)]; }
  const MPEG_Clip& operator[](int i) const { return clips_[size_t(i)]; }
  MPEG_Clip& front() { return clips_.front(); }
  const MPEG_Clip& front() const { return clips_.front(); }
  MPEG_Clip& back() { return clips_.back(); }
  const MPEG_Clip& back() const { return clips_.back(); }
  // The record after (before) record i, null at the tail (head).
  MPEG_Clip* next_of(int i) { return i + 1 < size() ? &clips_[size_t(i) + 1] : nullptr; }
  const MPEG_Clip* next_of(int i) const { return i + 1 < size() ? &clips_[size_t(i) + 1] : nullptr; }
  MPEG_Clip* prev_of(int i) { return i > 0 ? &clips_[size_t(i) - 1] : nullptr; }
  const MPEG_Clip* prev_of(int i) const { return i > 0 ? &clips_[size_t(i) - 1] : nullptr; }

  std::vector<MPEG_Clip>::iterator begin() { return clips_.begin(); }
  std::vector<MPEG_Clip>::iterator end() { return clips_.end(); }
  std::vector<MPEG_Clip>::const_iterator begin() const { return clips_.begin(); }
  std::vector<MPEG_Clip>::const_iterator end() const { return clips_.end(); }

  void push_back(MPEG_Clip c) { clips_.push_back(std::move(c)); }
  void insert(int at, MPEG_Clip c) { clips_.insert(clips_.begin() + at, std::move(c)); }
  void clear() { clips_.clear(); }
  // Appends the records of another list.
  void append(EditList other);
  std::vector<MPEG_Clip>& records() { return clips_; }
  const std::vector<MPEG_Clip>& records() const { return clips_; }

 private:
  std::vector<MPEG_Clip> clips_;
};

// Sum of (count - transition) over the list; with update, the list is
// renumbered first so the sum is that of the list as it now stands.
int mpeg_clip_list_total_frames(EditList& list, int update);
int mpeg_clip_list_total_frames(const EditList& list);
inline int clip_list_count(const EditList& list) { return list.size(); }
int mpeg_clip_list_differs(const EditList& a, const EditList& b);
// Drops the MPEG audio records; renumbers when one went.
void clip_prepare_list(EditList& list);
void clip_list_split_transitions(EditList& list);

// First and last edit frame a record plays.
int clip_first_edit_frame(const MPEG_Clip* c);
int clip_last_edit_frame(const MPEG_Clip* c);
// Index of the record holding edit frame N (the last one past the end).
int clip_list_index_of_frame(const EditList& list, int frame);

// Restores the list's invariants and renumbers it.
void clip_update(EditList& list);

// A new list of the frames start .. start + count - 1 (count 0: to the
// end); empty on a refused range.
EditList clip_copy(EditList& list, int start, int count);
// False on a refused range (the list unchanged).
bool clip_cut(EditList& list, int start, int count);
// Inserts copies of the inserted records; false (nothing changed) on
// refusal.
bool clip_insert(EditList& list, const EditList& inserted, int frame, int effect_id, int length);
int clip_insert_transitions(EditList& list, int frame, int effect_id, int length);
int clip_remove_transitions(EditList& list, int frame);
int clip_add_overlay(EditList& list, int effect_id, int frame, int length);
int clip_add_overlay_at(EditList& list, const char* image_file, OverlayKind kind, int value, int frame, int length);

// Turns the record's transition into a plain cut (half from each side;
// prev is the record before it, null at the head).
void mpeg_clip_split_transition(MPEG_Clip* c, MPEG_Clip* prev);
bool mpeg_clip_has_non_image_overlay(const MPEG_Clip* c);
// GOP-header time-code word of edit frame N of the record.
uint32_t mpeg_clip_get_timecode(const MPEG_Clip* c, int frame);

