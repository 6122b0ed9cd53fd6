#include "app/audio/audio_insert_session.h"

#include <algorithm>
#include <utility>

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

AudioInsertSession::AudioInsertSession(AudioPlayer* player, AudioEditCommands* edit, SourceOpener open)
    : player_(player), edit_(edit), open_(std::move(open)) {
  opens_.set_busy_observer([this](bool busy) {
    if (on_busy) on_busy(busy);
  });
}

std::unique_ptr<EClip> AudioInsertSession::Open() {
  AudioTrackPort* track = player_->track();
  if (!track) return nullptr;
  Cancel();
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
  if (busy()) {
    waiting_ = apply || waiting_ == 2 ? 2 : 1;
    return Shown::nothing;
  }
  if (!same_insert(params_, applied_)) {
    if (!params_.file_name.empty() && !(source_ && source_->file == params_.file_name)) {
      return Read(apply);
    }
    const int done = edit_->ExecuteAudioEditCommand(kAudioInsert);
    // Apply keeps the edit: only a Test is taken back by the next try or
    // by closing the dialog.
    if (apply && done) preview_ = false;
    return apply ? Shown::dialog : Shown::nothing;
  }
  // The same settings again: the piece is only marked.
  source_.reset();
  const InsertParams& r = params_;
  const double a = r.insertion - (r.start_inputs == 2 ? r.start_length : 0.0);
  const double b = r.length != 0 ? r.length : r.start_length;
  edit_->MarkPiece(a, b);
  if (apply) preview_ = false;
  return Shown::window;
}

AudioInsertSession::Shown AudioInsertSession::Read(bool apply) {
  reading_apply_ = apply;
  reading_params_ = params_;
  // A queue without a window thread reads at once: the press runs inside add().
  std::optional<Shown> at_once;
  read_at_once_ = &at_once;
  opens_.add([this, open = open_, file = params_.file_name]() -> std::function<void()> {
    auto read = std::make_shared<AudioInsertSource>(open ? open(file) : open_audio_insert_source(file));
    // Runs only while the queue, and so this session, lives.
    return [this, read] { Landed(std::move(*read)); };
  });
  read_at_once_ = nullptr;
  return at_once.value_or(Shown::nothing);
}

void AudioInsertSession::Landed(AudioInsertSource source) {
  source_ = std::move(source);
  const int waiting = std::exchange(waiting_, 0);
  std::optional<Shown>* at_once = std::exchange(read_at_once_, nullptr);
  // The press runs with its own settings: the dialog rewrites the record
  // on each press made meanwhile; playback's time is the record's own.
  const InsertParams latest = params_;
  params_ = reading_params_;
  params_.play_position = latest.play_position;
  Shown shown = Try(reading_apply_);
  if (at_once) *at_once = shown;
  else if (on_landed) on_landed(shown);
  // The presses made meanwhile, as one with the settings of the last (it
  // may read again, the dialog's file having changed).
  if (waiting) {
    const double play = params_.play_position;
    params_ = latest;
    params_.play_position = play;
    shown = Try(waiting == 2);
    if (on_landed && shown != Shown::nothing) on_landed(shown);
  }
}

void AudioInsertSession::Cancel() {
  opens_.cancel();
  waiting_ = 0;
  source_.reset();
}

void AudioInsertSession::Closed() {
  Cancel();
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
  // The file read for this press, else read here (an effect alone reads none).
  AudioInsertSource source;
  if (source_ && source_->file == r.file_name) source = std::move(*source_);
  else if (!r.file_name.empty()) source = open_ ? open_(r.file_name) : open_audio_insert_source(r.file_name);
  source_.reset();
  source.file = r.file_name;
  const int done = edit_->CommitInsert(ApplyAudioInsertOperator(*track, source, r.offset, r.length, r.insertion,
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
