/*
 * Edits the audio track behind an AudioPlayer and keeps its marks, segment loop, undo and redo
 * histories and background saves in step. Marks are slider steps from 0 to kSlider, and unit_
 * turns a step into track time. Each edit copies the whole track before changing it and pushes
 * that copy with the marks, so undo and redo can swap track copies back and forth.
 * ExecuteAudioEditCommand is the entry point for every command: it stops playback, runs the
 * command, refreshes the command mask, and then restarts playback. Saves in format 0 are written
 * at once, and other formats run on a job whose end is handled by OnSaveEnd.
 */
#include "app/audio/audio_edit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/shell/file_utils.h"
#include "platform/file_use.h"
#include "platform/services.h"

namespace {
constexpr int kSlider = AudioPlayer::kSlider;
}

// Wires the save job's callbacks to this object, so it must outlive the job; the destructor joins
// it for that reason.
AudioEditCommands::AudioEditCommands(AudioPlayer* player) : p_(player) {
  job_.on_end = [this](const AudioSaveJob::End& e) { OnSaveEnd(e); };
  job_.on_progress_failed = [] {
    platform().prompter->message(PromptIcon::Exclamation, PromptButtons::Ok, "Progress Dialog Create Failed");
  };
}

AudioEditCommands::~AudioEditCommands() {
  // Nothing may write after the window has gone: a save still running
  // keeps what it wrote.
  closing_ = true;
  job_.stop_and_join(true);
}

// ---- mask and marks

int AudioEditCommands::UpdateMask() {
  const int s = p_->mark_start_, e = p_->mark_end_;
  const double unit = p_->unit_;
  int m = 0;
  if (!undo_.empty()) m |= kMaskUndo;
  if (!redo_.empty()) m |= kMaskRedo;
  if (p_->track_) {
    if ((s - e + 999) * unit >= kMinRemain && (s > 0 || e < kSlider)) m |= kMaskCut;
    // Cut-left needs what stays after the cut, from s to the slider's end, to last at least
    // kMinRemain, and s must lie strictly inside the slider.
    if ((kSlider - s) * unit >= kMinRemain && s >= 1 && s < kSlider) m |= kMaskCutLeft;
    if (e * unit >= kMinRemain && e >= 1 && e < kSlider) m |= kMaskCutRight;
  }
  mask_ = m;
  return m;
}

// Ticks are s, then every fourth step up to e if the segment is long enough, then e when it
// differs from s: s=10, e=20 gives 10, 14, 18, 20.
std::vector<int> AudioEditCommands::ticks() const {
  const int s = p_->mark_start_, e = p_->mark_end_;
  std::vector<int> t{s};
  if ((e - s) * p_->unit_ >= kMinRemain)
    for (int k = s + 4; k < e; k += 4) t.push_back(k);
  if (e != s) t.push_back(e);
  return t;
}

void AudioEditCommands::SegmentOn() {
  // The loop mode is saved only when entering segment mode, so a repeated call cannot overwrite
  // the saved mode with One.
  if (p_->mark_state_ != 2) {
    p_->segment_loop_ = p_->loop_;
    p_->loop_ = LoopMode::One;
  }
  p_->mark_state_ = 2;
  // Playback is moved into the segment when the slider lies outside it.
  if (p_->slider_ < p_->mark_start_ || p_->slider_ > p_->mark_end_) SeekTo(p_->mark_start_);
}

void AudioEditCommands::SegmentOff() {
  if (p_->mark_state_ == 2) p_->loop_ = p_->segment_loop_;
  p_->mark_state_ = 0;
}

void AudioEditCommands::DrawTicks(bool by_edit) {
  const int s = p_->mark_start_, e = p_->mark_end_;
  if ((e - s) * p_->unit_ < kMinRemain) {
    SegmentOff();
    return;
  }
  // A mark over the whole slider turns segment mode on only when it comes from an edit, not from a
  // hand-set mark.
  const bool whole = s == 0 && e >= kSlider;
  if (p_->mark_state_ == 0 && !(whole && !by_edit)) SegmentOn();
}

void AudioEditCommands::SegmentSwitch() {
  const int s = p_->mark_start_, e = p_->mark_end_;
  // Acts as a toggle: a segment that is too short, covers the whole slider, or is already on is
  // turned off; anything else is turned on.
  if ((e - s) * p_->unit_ < kMinRemain || (s == 0 && e == kSlider) || p_->mark_state_ != 0)
    SegmentOff();
  else
    SegmentOn();
  UpdateMask();
  p_->changed();
}

void AudioEditCommands::MarkIn() {
  const int p = p_->slider_;
  int& s = p_->mark_start_;
  int& e = p_->mark_end_;
  if (p == s) return;
  // A mark-in at or past the end moves the whole range and keeps its width, with the end clipped
  // to kSlider: s=10, e=20, p=30 gives 30..40. An empty range instead stretches from the old point
  // to p.
  if (p >= e) {
    if (e - s != 0) {
      e = std::min(p + (e - s), kSlider);
      s = p;
    } else {
      s = e;
      e = p;
    }
  } else {
    s = p;
  }
  // The range can collapse to a point, for example when p equals kSlider, which clips e down to s.
  if (s == e) SegmentSwitch();
  DrawTicks(false);
  UpdateMask();
  p_->changed();
}

void AudioEditCommands::MarkOut() {
  const int p = p_->slider_;
  int& s = p_->mark_start_;
  int& e = p_->mark_end_;
  if (p == e) return;
  // This mirrors MarkIn: s=10, e=20, p=5 gives s=max(5-10,0)=0 and e=5.
  if (p <= s) {
    if (e - s != 0) {
      s = std::max(p - (e - s), 0);
      e = p;
    } else {
      e = s;
      s = p;
    }
  } else {
    e = p;
  }
  if (s == e) SegmentSwitch();
  DrawTicks(false);
  UpdateMask();
  p_->changed();
}

// ---- edits

void AudioEditCommands::Relength() { p_->SetLength(p_->track_->get_length()); }

void AudioEditCommands::SeekTo(int p) {
  p_->SeekSeconds(std::clamp(p, 0, kSlider));
  // The sound queued before the edit is gone: playback refills.
  p_->first_feed_ = true;
}

// A new edit empties redo, because the redone states no longer follow from this track.
void AudioEditCommands::Push(int kind, std::unique_ptr<EClip> snapshot) {
  undo_.push(EditRecord(kind, std::move(snapshot), p_->mark_start_, p_->mark_end_, p_->mark_state_, p_->slider_));
  redo_.clear();
}

// Returns 0 and leaves the track untouched when there is no track, when start lies at or past the
// rounded length, or when less than kMinRemain would remain. The snapshot is pushed only after the
// cut succeeds.
int AudioEditCommands::CutRange(double start, double length) {
  auto hold = p_->hold_feed();
  AudioTrackPort* t = p_->track_.get();
  if (!t) return 0;
  const int r = p_->rounded_;
  if (start >= r) return 0;
  // The length is trimmed to the rounded end: with r=60, start 50 and length 20, the length
  // becomes 10.
  if (start + length > r) {
    length = r - start;
    if (length < 0) return 0;
  }
  if (r - length < kMinRemain) return 0;
  // The rounded length may lie past the track's end.
  length = std::min(length, t->get_length() - start);
  if (length <= 0) return 0;
  std::unique_ptr<EClip> snapshot = t->copy(0.0, 0.0);
  if (!snapshot || !t->cut(start, length)) return 0;
  Push(kEditCut, std::move(snapshot));
  Relength();
  return 1;
}

int AudioEditCommands::Cut() {
  const int p = p_->slider_, s = p_->mark_start_, e = p_->mark_end_;
  const double unit = p_->unit_;
  // Works out the slider's place after the cut. Before the segment it stays put, inside it goes to
  // s, and past it moves left by the cut width: s=10, e=19, p=30 gives 20.
  const int n = p < s ? p : p <= e ? s : p - (e - s + 1);
  const double start = s * unit;
  // The cut includes step e, so it spans e-s+1 steps.
  if (!CutRange(start, (e - s + 1) * unit)) return 0;
  Relength();
  // Relength may change unit_, so positions are kept in time under the old unit and divided by the
  // new one.
  p_->mark_start_ = p_->mark_end_ = std::clamp(int(start / p_->unit_), 0, kSlider);
  DrawTicks(true);
  SeekTo(int(n * unit / p_->unit_));
  return 1;
}

int AudioEditCommands::CutLeft() {
  const int p = p_->slider_, s = p_->mark_start_, e = p_->mark_end_;
  const double unit = p_->unit_;
  // Saves the slider's offset into the segment and the segment's length in time before the cut, so
  // the marks can cover 0..segment afterwards.
  const double position = (p >= s ? p - s : 0) * unit, segment = (e - s + 1) * unit;
  if (!CutRange(0.0, (s - 1) * unit)) return 0;
  Relength();
  p_->mark_start_ = 0;
  p_->mark_end_ = std::clamp(int(segment / p_->unit_), 0, kSlider);
  DrawTicks(true);
  SeekTo(int(position / p_->unit_));
  return 1;
}

int AudioEditCommands::CutRight() {
  // The slider is clipped to the mark end, since everything after it is removed.
  const int p = std::min(p_->slider_, p_->mark_end_), s = p_->mark_start_, e = p_->mark_end_;
  const double unit = p_->unit_;
  if (!CutRange(e * unit, (kSlider - e) * unit)) return 0;
  Relength();
  p_->mark_start_ = std::clamp(int(s * unit / p_->unit_), 0, kSlider);
  p_->mark_end_ = kSlider;
  DrawTicks(true);
  SeekTo(int(p * unit / p_->unit_));
  return 1;
}

int AudioEditCommands::RemoveEffects() {
  AudioTrackPort* t = p_->track_.get();
  if (!t) return 0;
  const double before = t->get_length();
  std::unique_ptr<EClip> snapshot = t->copy(0.0, 0.0);
  // The removal is pushed as a cut, so undo restores the track copy the same way; Relength runs
  // only when the length changed.
  if (!snapshot || !t->remove_effects(insert_point, 0.0)) return 0;
  Push(kEditCut, std::move(snapshot));
  if (t->get_length() != before) Relength();
  return 1;
}

// Serves both undo and redo, with the stacks swapped by the caller.
int AudioEditCommands::Undo(EditHistory& from, EditHistory& to) {
  AudioTrackPort* t = p_->track_.get();
  if (!t || from.empty()) return 0;
  EditRecord r = from.pop();
  // An entry with no kind or no snapshot has already been popped and is dropped.
  if (!r.kind || !r.snapshot) return 0;
  std::unique_ptr<EClip> now = t->copy(0.0, 0.0);
  if (!now || !t->replace(*r.snapshot)) {
    // The track could not take it back: the entry stays where it was.
    from.push(std::move(r));
    return 0;
  }
  // The current track goes onto the other stack, so the step can be reversed.
  to.push(EditRecord(kEditState, std::move(now), p_->mark_start_, p_->mark_end_, p_->mark_state_, p_->slider_));
  Relength();
  p_->mark_start_ = r.mark_in;
  p_->mark_end_ = r.mark_out;
  // The record's insert_point holds the mark state that Push stored. The loop mode is saved or
  // restored just as in SegmentOn and SegmentOff.
  if (r.insert_point == 2 && p_->mark_state_ != 2) {
    p_->segment_loop_ = p_->loop_;
    p_->loop_ = LoopMode::One;
  } else if (r.insert_point != 2 && p_->mark_state_ == 2) {
    p_->loop_ = p_->segment_loop_;
  }
  p_->mark_state_ = r.insert_point;
  SeekTo(r.current_frame);
  if (on_track_restored) on_track_restored();
  return 1;
}

int AudioEditCommands::CommitInsert(AudioInsertOutcome outcome) {
  auto hold = p_->hold_feed();
  // The outcome comes from ApplyAudioInsertOperator; a kind of 0 or a missing snapshot means
  // nothing was changed.
  if (!outcome.kind || !outcome.snapshot || !p_->track_) return 0;
  Push(outcome.kind, std::move(outcome.snapshot));
  Relength();
  MarkPiece(outcome.piece_start, outcome.piece_length);
  return 1;
}

void AudioEditCommands::MarkPiece(double start, double length) {
  auto hold = p_->hold_feed();
  if (!p_->track_) return;
  // Turns track time into slider steps: a piece at 25 lasting 10 on a track of length 100 marks
  // 25% to 35% of kSlider.
  const double k = kSlider / p_->length_;
  p_->mark_start_ = std::clamp(int(start * k), 0, kSlider);
  p_->mark_end_ = std::clamp(int((start + length) * k), 0, kSlider);
  if (p_->mark_state_ != 2) {
    p_->segment_loop_ = p_->loop_;
    p_->loop_ = LoopMode::One;
  }
  p_->mark_state_ = 2;
  SeekTo(p_->mark_start_);
}

void AudioEditCommands::ClearHistories() {
  undo_.clear();
  redo_.clear();
  UpdateMask();
}

// Every command runs with playback stopped and the feed held, and playback restarts afterwards if
// it was running before.
int AudioEditCommands::ExecuteAudioEditCommand(int command) {
  auto hold = p_->hold_feed();
  const bool was_playing = p_->playing_;
  if (was_playing) p_->StopPlay();
  int r = 0;
  bool refresh = false;
  switch (command) {
    case kAudioUndo:
      r = Undo(undo_, redo_);
      // The mask is refreshed even when the undo fails, since a dropped entry still shrinks the
      // stack.
      refresh = true;
      break;
    case kAudioRedo:
      r = Undo(redo_, undo_);
      refresh = true;
      break;
    case kAudioCut:
      r = Cut();
      refresh = r != 0;
      break;
    case kAudioCutLeft:
      r = CutLeft();
      refresh = r != 0;
      break;
    case kAudioCutRight:
      r = CutRight();
      refresh = r != 0;
      break;
    case kAudioInsert:
      r = insert_operator ? insert_operator() : 0;
      refresh = r != 0;
      break;
    case kAudioRemoveEffects:
      r = RemoveEffects();
      refresh = r != 0;
      break;
    case kAudioSave:
      r = StartSave();
      break;
    default: {
      char buf[80];
      std::snprintf(buf, sizeof buf, "Unknown audio editing command: %d", command);
      platform().prompter->message(PromptIcon::Exclamation, PromptButtons::Ok, buf);
      break;
    }
  }
  if (refresh) UpdateMask();
  if (was_playing) p_->StartPlay();
  p_->changed();
  return r;
}

// ---- save

void AudioEditCommands::PrepareSaveSettings(const std::string& suggested_folder) {
  auto hold = p_->hold_feed();
  // Starts from default settings with a copy of the whole track and format 1; format 0 saves that
  // copy directly in StartSave.
  save_ = AudioSaveSettings();
  if (p_->track_) {
    save_.clips = p_->track_->copy(0.0, 0.0);
    save_.total = p_->track_->get_length();
  }
  save_.suggested_folder = suggested_folder;
  save_.format = 1;
}

int AudioEditCommands::StartSave() {
  auto hold = p_->hold_feed();
  const AudioSaveSettings& s = save_;
  const std::string file = s.file_name;
  if (file.empty()) return 0;
  // The chosen folder is remembered even if the save fails.
  p_->folders.save = split_path(file);
  if (s.format == 0) {
    if (!s.clips || s.clips->save(file.c_str()) != 0) {
      platform().prompter->message(PromptIcon::Stop, PromptButtons::Ok, "<" + file + ">: cannot open for writing");
      return 0;
    }
    return 1;
  }
  // Only one background save runs at a time.
  if (job_.running() || !p_->track_) return 0;
  job_.control().reset();
  std::function<int()> work =
      p_->track_->make_save(file, to_record_settings(s), s.start, s.length, job_.control());
  if (!work) {
    platform().prompter->message(PromptIcon::Stop, PromptButtons::Ok,
                                 "<" + file + ">: the audio save failed: " + job_.control().message());
    job_.control().reset();
    if (on_save_ended) on_save_ended();
    return 0;
  }
  save_file_ = file;
  // No other save or tool writes here while the job runs.
  output_token_ = platform().file_use->add_output(file);
  // The third argument is bit_rate/8 times the length: 128000 and 60 give 960000.
  job_.start(std::move(work), file, std::trunc(s.bit_rate * 0.125 * s.length));
  return 1;
}

void AudioEditCommands::OnSaveEnd(const AudioSaveJob::End& e) {
  // The output claim is released on every ending, including a failed or stopped one.
  if (output_token_ >= 0) platform().file_use->release(output_token_);
  output_token_ = -1;
  // While closing, no prompt is shown, because the window may be gone.
  if (!closing_) {
    if (e.outcome == JobOutcome::failed)
      platform().prompter->message(PromptIcon::Stop, PromptButtons::Ok,
                                   e.message.empty() ? "<" + save_file_ + ">: the audio save failed" : e.message);
    else if (e.outcome == JobOutcome::stopped)
      platform().prompter->message(PromptIcon::Information, PromptButtons::Ok,
                                   "<" + save_file_ + ">: the audio save was stopped");
    else if (!e.message.empty())
      // Finished, the file kept, with something to say about it.
      platform().prompter->message(PromptIcon::Exclamation, PromptButtons::Ok, "<" + save_file_ + ">: " + e.message);
  }
  if (on_save_ended) on_save_ended();
}

bool AudioEditCommands::ConfirmCloseDuringSave() {
  // A job whose thread has already returned is over: nothing to ask.
  job_.poll();
  if (!job_.running()) return true;
  if (platform().prompter->message(PromptIcon::Exclamation, PromptButtons::YesNo, kAudioSaveRunningQuestion) !=
      PromptAnswer::Yes)
    return false;
  // Set before stopping, so the OnSaveEnd that the stop triggers shows no message.
  closing_ = true;
  job_.stop_and_join(false);
  return true;
}
