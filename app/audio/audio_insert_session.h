// The audio editor's insert with its Insert dialog open: Test inserts the
// dialog's settings as a try that the next try, or closing the dialog,
// takes back; Apply keeps the insert; the same settings again only mark
// the piece; Remove takes the effects off at the insertion point. The
// widget shows the dialog and forwards its buttons here.
// The inserted file is read off the window thread: a Test or Apply that
// needs it returns at once and its insert lands later (on_landed); a press
// meanwhile waits its turn, closing the dialog drops the insert.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/audio/audio_insert_operator.h"
#include "app/shell/background_queue.h"
#include "app/shell/insert_params.h"

class AudioPlayer;
class AudioEditCommands;
class EClip;

class AudioInsertSession {
 public:
  // What the window shows again after a button (the edit itself
  // refreshes the window).
  enum class Shown { nothing, window, dialog };

  // Reads the file to insert; runs off the window thread.
  using SourceOpener = std::function<AudioInsertSource(const std::string& file)>;

  AudioInsertSession(AudioPlayer* player, AudioEditCommands* edit, SourceOpener open = open_audio_insert_source);
  AudioInsertSession(const AudioInsertSession&) = delete;
  AudioInsertSession& operator=(const AudioInsertSession&) = delete;

  // A dialog opens: the settings afresh at the heard time, nothing tried
  // or applied; the whole track for the dialog to show, null without a
  // track (no dialog then).
  std::unique_ptr<EClip> Open();
  // The dialog's buttons. While the file is read they show nothing yet.
  Shown Test() { return Try(false); }
  Shown Apply() { return Try(true); }
  void Remove();
  // The user closed the dialog: a try is taken back, an applied insert
  // stays, a file being read is dropped with its press.
  void Closed();
  // Drops a file being read and the presses waiting for it.
  void Cancel();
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
  // The file to insert is being read.
  bool busy() const { return opens_.pending() > 0; }
  // Told true when a read starts, false when it ends or is dropped.
  std::function<void(bool busy)> on_busy;
  // A press that waited for its file has run: what to show again.
  std::function<void(Shown)> on_landed;
  // Tests slow the read with it.
  void set_source_opener(SourceOpener open) { open_ = std::move(open); }

 private:
  Shown Try(bool apply);
  Shown Read(bool apply);
  void Landed(AudioInsertSource source);

  AudioPlayer* player_;
  AudioEditCommands* edit_;
  // The dialog's record and the settings last inserted from it.
  InsertParams params_, applied_;
  bool preview_ = false;
  SourceOpener open_;
  // The file read for the next insert; the press that asked for it, and
  // the presses made meanwhile (0 none, 1 Test, 2 an Apply among them).
  std::optional<AudioInsertSource> source_;
  bool reading_apply_ = false;
  InsertParams reading_params_;
  int waiting_ = 0;
  std::optional<Shown>* read_at_once_ = nullptr;
  // Last: its results reach this session only while it lives.
  BackgroundQueue opens_;
};
