// An editor window's save and GOP-trim jobs. Each job runs on a job
// runner's thread over what it owns: the save takes a copy of the edit
// list and of the record, and builds its own editor from them on that
// thread, so the window can go on editing and playing. Progress and
// commands pass through the runner; the window reads them from its
// 1000 ms poll timers and shows them in a progress window. A job is
// collected once its thread has ended, whatever its percentage, and only
// a completed job's file is announced.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/job_runner.h"
#include "app/shell/save_progress.h"
#include "clips/settings.h"

class IEditor;
class EditorSettings;
class CSaveDlg;

// The work of a job on its thread; it reports through the control and
// finishes it.
using JobWork = std::function<void(JobControl&)>;

// What the jobs ask of the window.
class SaveJobHost {
 public:
  virtual ~SaveJobHost() = default;
  // Runs the Save dialog (modal); true on Save.
  virtual bool run_save_dialog(CSaveDlg& dialog) = 0;
  // The poll timers (1106 save, 1107 trim): call poll_save_job /
  // poll_trim_job every ms while running.
  virtual void start_poll_timer(int id, int ms) = 0;
  virtual void stop_poll_timer(int id) = 0;
  // A written file: the application opens it beside the window.
  virtual void announce(const std::string& path) = 0;
};

// Builds the save's work from the window's editor and the dialog's record
// (on the user-interface thread: only copies; opening files belongs in the
// work); an empty function with *why set when the save cannot run.
using SaveWorkFactory = std::function<JobWork(IEditor* editor, const EditorRecordData& record, std::string* why)>;
// The window's save on the engine, the jobs' default.
JobWork engine_save_work(IEditor* editor, const EditorRecordData& record, std::string* why);
// The GOP trim's work.
using TrimWorkFactory =
    std::function<JobWork(const std::string& in, const std::string& out, int start, int count)>;
// Fills a record from an editor (project, range, and the headers' rates as
// the estimate's ceiling: nothing of it reads a file); false when the
// editor cannot give one.
using RecordFiller = std::function<bool(IEditor* editor, EditorRecordData* record)>;
// Builds, from copies taken on the window thread, the read that measures
// the Save dialog's copy estimate off it; empty when there is none.
using RatesReadFactory =
    std::function<std::function<std::optional<MuxRates>()>(IEditor* editor, const EditorRecordData& record)>;
// The engine's: an editor of its own on a copy of the edit list.
std::function<std::optional<MuxRates>()> engine_rates_read(IEditor* editor, const EditorRecordData& record);

class PlayerSaveJobs {
 public:
  static constexpr int kSaveTimer = 1106;
  static constexpr int kTrimTimer = 1107;
  static constexpr int kPollMs = 1000;

  PlayerSaveJobs(EditorSettings* settings, SaveJobHost* host);
  ~PlayerSaveJobs();
  PlayerSaveJobs(const PlayerSaveJobs&) = delete;
  PlayerSaveJobs& operator=(const PlayerSaveJobs&) = delete;

  void set_editor(IEditor* editor) { editor_ = editor; }
  void set_save_work_factory(SaveWorkFactory f) { save_factory_ = std::move(f); }
  void set_trim_work_factory(TrimWorkFactory f) { trim_factory_ = std::move(f); }
  void set_record_filler(RecordFiller f) { filler_ = std::move(f); }
  void set_rates_read_factory(RatesReadFactory f) { rates_factory_ = std::move(f); }
  // Called once a save has written its whole file (at once or when its
  // job is collected).
  void set_saved_callback(std::function<void()> f) { saved_ = std::move(f); }

  // ---- save (code 25)
  void save_edited_movie(int mark_in, int mark_out);
  int start_save_job();
  void poll_save_job();
  void on_save_progress_event(ProgressCommand command);
  int collect_save_job();
  void show_save_progress(bool reshow);
  bool is_saving() const { return save_running_; }

  // ---- GOP trim (code 26)
  void update_trim_range(int mark_in, int mark_out);
  bool trim_range_valid() const { return trim_range_valid_; }
  void trim_to_file(int mark_in, int mark_out);
  int start_trim_job(const std::string& in, const std::string& out, int start, int count);
  void poll_trim_job();
  void on_trim_progress_event(ProgressCommand command);
  int collect_trim_job();
  void show_trim_progress(bool reshow);
  bool is_trimming() const { return trim_running_; }

  // The window's close check: 1 when both jobs are collected, else 0
  // after the message.
  int check_close();
  // Joins whatever still runs (the window is gone): a stop first.
  void stop_and_join();

  EditorRecordData& record() { return record_; }
  const JobControl& save_control() const { return save_.runner.control(); }
  const JobControl& trim_control() const { return trim_.runner.control(); }
  CSaveProgressDlg* save_window() const { return save_.window.get(); }
  CSaveProgressDlg* trim_window() const { return trim_.window.get(); }
  int save_last_percent() const { return save_.last_percent; }
  int trim_last_percent() const { return trim_.last_percent; }
  // The job's thread has returned (it can be collected).
  bool save_ended() const { return save_.runner.returned(); }
  bool trim_ended() const { return trim_.runner.returned(); }
  bool save_paused() const { return save_.paused; }
  bool save_announced() const { return save_.announced; }
  std::string save_output() const { return save_.output; }

 private:
  // One running job: its runner, window and remembered state.
  struct Job {
    JobRunner runner;
    std::unique_ptr<CSaveProgressDlg> window;
    std::unique_ptr<CSaveProgressDlg> retired;  // dropped outside its own callback
    int last_percent = 0;
    bool paused = false;
    bool stopped = false;  // by the user
    int time_offset = 0;
    int window_x = 0, window_y = 0;
    bool announced = false;
    bool polling = false;
    std::string output;
    int64_t started_ms = 0;
    int file_use = 0;
    std::string held;  // the collected job's message, shown outside the window's calls
  };
  void start(Job& job, JobWork work, const std::string& output);
  void show_progress(Job& job, int timer, const char* job_name, const char* failed, bool reshow);
  void poll(Job& job, int timer);
  void on_event(Job& job, ProgressCommand command);
  int collect(Job& job, bool tell_now = true);
  // Shows the message a collected job left to tell, once.
  void tell_held(Job& job);
  void announce(Job& job);
  void report_failure_text(const std::string& why, const std::string& out);

  EditorSettings* settings_;
  SaveJobHost* host_;
  IEditor* editor_ = nullptr;
  SaveWorkFactory save_factory_;
  TrimWorkFactory trim_factory_;
  RecordFiller filler_;
  RatesReadFactory rates_factory_;
  std::function<void()> saved_;
  EditorRecordData record_;
  bool record_ready_ = false;
  Job save_, trim_;
  bool save_running_ = false, trim_running_ = false;
  bool trim_range_valid_ = false;
};

// The refusal of a window's close while a job runs.
inline constexpr const char* kSaveNotCompletedMessage =
    "The Save of your MPEG has not been completed.\nPlease stop the Save process first. \n";
