// The audio editor's insert with its Insert dialog open: Test inserts the
// dialog's settings as a try that the next try, or closing the dialog,
// takes back; Apply keeps the insert; the same settings again only mark
// the piece; Remove takes the effects off at the insertion point. The
// widget shows the dialog and forwards its buttons here.
#pragma once

#include <memory>

#include "app/shell/insert_params.h"

class AudioPlayer;
class AudioEditCommands;
class EClip;

class AudioInsertSession {
 public:
  // What the window shows again after a button (the edit itself
  // refreshes the window).
  enum class Shown { nothing, window, dialog };

  AudioInsertSession(AudioPlayer* player, AudioEditCommands* edit);
  AudioInsertSession(const AudioInsertSession&) = delete;
  AudioInsertSession& operator=(const AudioInsertSession&) = delete;

  // A dialog opens: the settings afresh at the heard time, nothing tried
  // or applied; the whole track for the dialog to show, null without a
  // track (no dialog then).
  std::unique_ptr<EClip> Open();
  // The dialog's buttons.
  Shown Test() { return Try(false); }
  Shown Apply() { return Try(true); }
  void Remove();
  // The user closed the dialog: a try is taken back, an applied insert stays.
  void Closed();
  // The window goes with its dialog: only the scales are kept.
  void KeepScales();
  // The insert command itself (command 32): 1 when it applied.
  int InsertNow();
  // The whole track again for the dialog (after an edit); null without a track.
  std::unique_ptr<EClip> TrackForDialog();

  // The dialog's record (the dialog writes it back on each button).
  InsertParams& params() { return params_; }
  // An insert the dialog may still take back.
  bool preview() const { return preview_; }

 private:
  Shown Try(bool apply);

  AudioPlayer* player_;
  AudioEditCommands* edit_;
  // The dialog's record and the settings last inserted from it.
  InsertParams params_, applied_;
  bool preview_ = false;
};
