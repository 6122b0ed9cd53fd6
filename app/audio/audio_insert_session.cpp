#include "app/audio/audio_insert_session.h"

#include <algorithm>

#include "app/audio/audio_edit.h"
#include "app/audio/audio_insert_operator.h"
#include "app/audio/audio_player.h"
#include "app/shell/file_utils.h"

namespace {

bool same_insert(const InsertParams& a, const InsertParams& b) {
  return a.file_name == b.file_name && a.offset == b.offset && a.length == b.length &&
         a.input_length == b.input_length && a.insertion == b.insertion && a.track_length == b.track_length &&
         a.start_operator == b.start_operator && a.start_length == b.start_length &&
         a.end_operator == b.end_operator && a.end_inputs == b.end_inputs && a.end_length == b.end_length;
}

}  // namespace

AudioInsertSession::AudioInsertSession(AudioPlayer* player, AudioEditCommands* edit) : player_(player), edit_(edit) {}

std::unique_ptr<EClip> AudioInsertSession::Open() {
  AudioTrackPort* track = player_->track();
  if (!track) return nullptr;
  params_ = InsertParams();
  applied_ = InsertParams();
  const double at = std::clamp(player_->heard_time(), 0.0, double(player_->rounded_length()));
  params_.insertion = params_.play_position = at;
  params_.track_length = track->get_length();
  params_.scale_position = player_->folders.insert_scale[0];
  params_.offset_position = player_->folders.insert_scale[1];
  preview_ = false;
  return track->copy(0.0, 0.0);
}

void AudioInsertSession::Remove() {
  edit_->insert_point = params_.insertion;
  edit_->ExecuteAudioEditCommand(kAudioRemoveEffects);
}

AudioInsertSession::Shown AudioInsertSession::Try(bool apply) {
  if (!same_insert(params_, applied_)) {
    const int done = edit_->ExecuteAudioEditCommand(kAudioInsert);
    // Apply keeps the edit: only a Test is taken back by the next try or
    // by closing the dialog.
    if (apply && done) preview_ = false;
    return apply ? Shown::dialog : Shown::nothing;
  }
  // The same settings again: the piece is only marked.
  const InsertParams& r = params_;
  const double a = r.insertion - (r.start_inputs == 2 ? r.start_length : 0.0);
  const double b = r.length != 0 ? r.length : r.start_length;
  edit_->MarkPiece(a, b);
  if (apply) preview_ = false;
  return Shown::window;
}

void AudioInsertSession::Closed() {
  if (preview_) {
    edit_->ExecuteAudioEditCommand(kAudioUndo);
    edit_->ClearHistories();
  }
  preview_ = false;
  KeepScales();
}

void AudioInsertSession::KeepScales() {
  player_->folders.insert_scale[0] = params_.scale_position;
  player_->folders.insert_scale[1] = params_.offset_position;
}

int AudioInsertSession::InsertNow() {
  AudioTrackPort* track = player_->track();
  if (!track) return 0;
  if (preview_) {
    edit_->ExecuteAudioEditCommand(kAudioUndo);
    preview_ = false;
  }
  InsertParams& r = params_;
  if (!r.file_name.empty()) player_->folders.insert = split_path(r.file_name);
  const int done = edit_->CommitInsert(ApplyAudioInsertOperator(*track, r.file_name, r.offset, r.length, r.insertion,
                                                               r.track_length, &r.start_operator, &r.start_length,
                                                               &r.end_operator, &r.end_length));
  if (done) {
    preview_ = true;
    applied_ = r;
  }
  return done;
}

std::unique_ptr<EClip> AudioInsertSession::TrackForDialog() {
  AudioTrackPort* track = player_->track();
  if (!track) return nullptr;
  std::unique_ptr<EClip> whole = track->copy(0.0, 0.0);
  if (whole) params_.track_length = track->get_length();
  return whole;
}
