// The audio window's player: the play list, the open track and its sound
// output. The sound is fed either on the window's 100 ms timer (PlayTick)
// or, with Deps::feed_thread, from a thread of the player's own, the timer
// then only showing time, lyrics and levels. The widget shows this state
// and forwards its events; every rule lives here.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/audio/audio_track_port.h"
#include "app/audio/lyrics.h"
#include "app/audio/player_config.h"
#include "app/audio/play_list.h"
#include "app/audio/time_record.h"
#include "app/shell/background_queue.h"
#include "platform/audio_sink.h"
#include "platform/dsaudio.h"

class Clock;

class AudioPlayer {
 public:
  static constexpr int kInterval = 100;  // timer interval, ms
  static constexpr int kSlider = 1000;   // position units over a track

  struct Deps {
    AudioTrackOpener open_track = open_engine_track;
    AudioStreamLister list_streams = list_engine_streams;
    std::function<std::unique_ptr<AudioSink>()> make_sink;  // null: make_audio_sink
    Clock* clock = nullptr;                                 // null: platform()'s
    Random15 random;                                        // null: default_random15()
    // The sound is fed from the player's own thread while it plays.
    bool feed_thread = false;
  };
  AudioPlayer();
  explicit AudioPlayer(Deps deps);
  ~AudioPlayer();
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  // The widget's hooks: the timer runs while playing; changed() asks for a
  // redraw of everything the state shows.
  std::function<void(bool run)> on_timer;
  std::function<void()> on_changed;
  // The edit commands of the editor layout pause and resume through these.
  std::function<void(double seconds)> on_insert_time;

  // Play list.
  const std::vector<AudioTrackEntry>& entries() const { return list_; }
  // Index of the listed entry of path (stream 0), or the new entries'
  // first; *added 1 when entries were added. -1 without sound.
  int AddFileToPlayList(const std::string& path, int* added);
  // Adds the files (the Add tracks button after its dialog): the last
  // added entry opens, reporting a file without sound, and plays. The
  // files are probed off the window thread; adds made meanwhile land in
  // the order made.
  void AddTracks(const std::vector<std::string>& paths);
  // A file sent by the application (probed like an add).
  void OpenTrack(const std::string& path);
  // Files are being probed or a track opened off the window thread.
  bool busy() const { return probes_.pending() > 0 || writes_.pending() > 0; }
  void RemoveEntry(int index);
  void ClearList();
  void TickAll();
  bool any_unticked() const;
  void SetPlayFlag(int index, int play);
  void SetLabel(int index, const std::string& label);
  // A double click: ticked and played from 0.
  void PlayEntry(int index);
  // Adds an entry as read from a play list (not opened); false when it is
  // already listed.
  bool AppendEntry(const AudioTrackEntry& e);

  // 1 when the track opened.
  int OpenPlayTrack(int index, bool play, bool report_only);
  // The same, the file opened off the window thread: the track playing
  // goes on until the new one is there.
  void OpenPlayTrackLater(int index, bool play, bool report_only);
  int FeedSound();
  void PlayTick();
  void StartPlay();
  void StopPlay();
  void TogglePlay();
  void Seek(int p);
  void CycleLoop();
  void MarkButton();
  void SetVolume(int volume);
  void SetChannel(int left, int right);
  // The Left or Right box clicked: the other comes back when both go.
  void ToggleLeft();
  void ToggleRight();

  // State the widget shows.
  bool has_track() const { return track_ != nullptr; }
  bool playing() const { return playing_; }
  int current() const { return current_; }
  int slider() const { return slider_; }
  int volume() const { return volume_; }
  int channels() const { return channel_sel_; }
  LoopMode loop() const { return loop_; }
  void set_loop(LoopMode m) { loop_ = m; }
  LoopMode saved_player_loop() const { return player_loop_; }
  void set_saved_player_loop(LoopMode m) { player_loop_ = m; }
  LoopMode segment_saved_loop() const { return segment_loop_; }
  int mark_state() const { return mark_state_; }
  int mark_start() const { return mark_start_; }
  int mark_end() const { return mark_end_; }
  // Restores a segment read from the configuration.
  void RestoreSegment(int start, int end, int position);
  double length() const { return length_; }
  int rounded_length() const { return rounded_; }
  const TimeRecord& time() const { return time_; }
  const std::string& display_text() const { return display_; }
  // The open track; with a feeding thread, each call on it waits for the
  // feed under way, so that a caller never works on a track being decoded.
  AudioTrackPort* track();
  // Holds the feeding thread between two feeds for as long as it is kept.
  std::unique_lock<std::recursive_mutex> hold_feed() const;
  DSAudio* output() { return out_.get(); }
  AudioSink* sink() { return sink_.get(); }
  // The play time heard now: the track's time less what is queued.
  double heard_time() const;
  // "Stereo"/"Mono", "%.1f kHz", "%d kbps" (empty without a track).
  std::vector<std::string> info_lines(bool with_bit_rate) const;
  // "MarkIn", "Segment", "Loop-One", "Loop-All", "Shuffle" or empty.
  std::string status_text() const;
  std::string index_text() const;

  // The gains the equalizer hands over at every output open (2 x 32, then
  // the preamp); set by the equalizer's owner.
  std::function<void(AudioTrackPort*)> on_output_open;

  // Lyrics of the current track: the line shown now ("" without lyrics).
  const std::string& lyric_line() const { return lyric_text_; }
  int lyric_count() const { return lyric_count_; }
  const LyricsList& lyrics() const { return lyrics_; }
  // Loads a lyrics file for the current track; the line count, 0 with a
  // message when the file holds no line or no track plays.
  int LoadLyricsText(const std::string& path);
  // Moves the line shown on to the heard time (every redraw).
  void UpdateLyric();

  // Folders the dialogs start in, kept between runs.
  struct Folders {
    std::string track, list, lyrics, insert, save;
    int insert_scale[2] = {0, 0};
  } folders;

  // The editor layout: entered only with a track; loop mode One there.
  bool editor_mode() const { return editor_mode_; }
  void set_editor_mode(bool on) { editor_mode_ = on; }
  // Enters the editor layout; pressed while the first track is still being
  // read, it is entered once that track lands (the press is not lost).
  bool EnterEditor();
  bool editor_wanted() const { return editor_wanted_; }
  void LeaveEditor();

  // The equalizer selection (kept with the play list), handed to every
  // track as its output opens.
  EqualizerSelection equalizer;
  // Takes a selection; true when any of the 65 values changed.
  bool StoreEqualizerGains(const EqualizerSelection& sel);
  // Hands the selection to the open track (nothing without one).
  void ApplyEqualizer();
  // The equalizer dialog's events: 0 OK, 1 Apply, 2 Cancel. OK and Apply
  // store the selection and apply it when it changed.
  void HandleEqualizerEvent(const EqualizerSelection& sel, int event);

  // Files. The configuration lives in the per-user configuration folder.
  std::string config_path() const;
  // Writes "Sorvane.cfg" with the window rectangle (left, top, right,
  // bottom) and the date `when`; false when it could not be written.
  bool SaveConfig(const std::array<int, 4>& window, std::time_t when);
  // Reads "Sorvane.cfg": the settings at once; the play list's files are
  // checked and the track read opened (without playing) off the window
  // thread, segment, position and editor layout restored when it lands.
  // The rectangle read, when one was.
  PlayerConfig LoadConfig();
  // Told when a play list read in the background (the configuration's,
  // with its track and place, or one loaded) has landed.
  std::function<void()> on_list_read;
  // The configuration's play list is still being read.
  bool restoring() const { return restoring_ != nullptr; }
  // Entries written (0 when the file cannot be written: the old file
  // stays whole).
  int WriteTrackList(const std::string& path);
  // The same off the window thread (a write waits for the disk): done is
  // told on the window thread, while the player lives, whether the list
  // was written.
  void WriteTrackListLater(const std::string& path, std::function<void(bool written)> done);
  // The entry count afterwards; 0 and the list unchanged when the file
  // cannot be read or holds no valid entry while the list had entries.
  int ReadTrackList(const std::string& path);
  // A play list chosen by the user, read off the window thread: the track
  // playing stays open when it is listed there, else the first playable
  // entry opens. play: the entry opened plays.
  void LoadPlayList(const std::string& path, bool play = false);

  // Closes the track and the output (the window goes).
  void Shutdown();

 private:
  // The editor layout's commands work on the marks, slider and track.
  friend class AudioEditCommands;
  class HeldTrack;
  struct Feeder;
  void StartFeeder();
  void StopFeeder();
  void FeedOnce();
  // A format change met by the feeding thread, handled on the window's.
  void DeferFormatChange(int code);
  // True on the feeding thread.
  static bool feeding_here();
  // FeedSound writing at most `most` blocks.
  int FeedBlocks(unsigned most);
  // Blocks the window thread writes before playing when a feeding thread
  // is there (about 0.1 s).
  static constexpr int kPreFillBlocks = 4;
  void CloseTrack();
  void OpenSoundOutput();
  void OnFormatChanged(int code);
  void PreFill();
  void ClearOutput();
  void SetLength(double seconds);
  void SeekSeconds(int p);
  void EndSegment();
  void Remove(int index);
  void changed();
  int64_t now_ms() const;
  bool report_failure(const std::string& path, bool report_only);
  // What the probe of one file found (read off the window thread).
  struct Probed {
    std::string path;
    int count = 0;
    double duration = 0.0;
    std::vector<int> ids, pids;
  };
  static Probed probe_file(const AudioStreamLister& list, const std::string& path);
  int listed_index(const std::string& path) const;
  // The entry's index now (its stream too), -1 when it is gone.
  int entry_index(const AudioTrackEntry& entry) const;
  int AddProbed(const Probed& found, int* added);
  void TakeTracks(const std::vector<Probed>& found);
  void TakeOpened(const Probed& found);
  // An entry's track as opened (off the window thread, for the later open).
  struct Opened {
    std::unique_ptr<AudioTrackPort> track;
    double length = 0.0;
  };
  // The track stopped for an add plays on while the new one opens in the
  // background.
  void PlayOnWhileOpening(bool was_playing);
  static Opened open_entry(const AudioTrackOpener& open, const AudioTrackEntry& entry);
  int InstallTrack(int index, Opened opened, bool play, bool report_only);
  // Drops the probes and opens asked for, the configuration's with them.
  void DropPending();
  // Lists entries read from a file (each stream counted in its file).
  void ListRead(std::vector<AudioTrackEntry> entries);
  // Puts what a play list held in place of the list; as ReadTrackList.
  int TakeListRead(TrackListRead r);
  // The configuration's play list and track, read off the window thread.
  void FinishRestore(std::vector<AudioTrackEntry> entries, const PlayerConfig& c, Opened opened);
  // What the configuration holds while its play list is read: a window
  // closed meanwhile writes it back as it was.
  struct Restore {
    PlayerConfig read;
    std::vector<AudioTrackEntry> listed;
  };
  std::unique_ptr<Restore> restoring_;

  Deps deps_;
  std::vector<AudioTrackEntry> list_;
  int current_ = -1;
  std::string display_;
  std::unique_ptr<AudioTrackPort> track_;
  std::unique_ptr<AudioSink> sink_;
  std::unique_ptr<DSAudio> out_;
  int out_rate_ = 0, out_channels_ = 0;

  bool playing_ = false;
  int64_t start_tick_ = 0;
  double start_offset_ = 0.0;
  int last_pos_ = 0;
  int slider_ = 0;
  bool rewind_ = false, restart_ = false, first_feed_ = false;
  double length_ = 60.0, unit_ = 0.06, inverse_ = 1000.0 / 60.0;
  int rounded_ = 60;
  TimeRecord time_;

  int volume_ = 40;
  int channel_sel_ = 3;
  LoopMode loop_ = LoopMode::All, player_loop_ = LoopMode::All, segment_loop_ = LoopMode::All;
  bool editor_mode_ = false;
  bool editor_wanted_ = false;
  LyricsList lyrics_;
  int lyric_count_ = 0, lyric_due_ = 0;
  std::string lyric_text_;
  void OpenLyrics(const std::string& path);
  void SeekLyric(int seconds);
  int mark_state_ = 0, mark_start_ = 0, mark_end_ = kSlider;

  // Taken by the feeding thread for each feed and by the window thread
  // for each call that works on the track or the output.
  mutable std::recursive_mutex feed_mutex_;
  // Window-thread callers waiting for the hold: the feeding thread then
  // ends its round early (the mutex alone would let it take the hold back).
  mutable std::atomic<int> window_waiting_{0};
  // Bytes the feeding thread wrote since the last tick.
  int fed_bytes_ = 0;
  // The track's output format changed on the feeding thread: no feeding
  // until the window thread has reopened the output.
  bool format_deferred_ = false;
  std::unique_ptr<HeldTrack> held_;
  std::unique_ptr<Feeder> feeder_;
  // Results posted by the feeding thread find it gone once the player is.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  // Probes and opens of files, off the window thread; what they find
  // reaches the player only while it lives.
  BackgroundQueue probes_;
  // Play lists being written: a list cleared or replaced meanwhile does
  // not drop them.
  BackgroundQueue writes_;
};
