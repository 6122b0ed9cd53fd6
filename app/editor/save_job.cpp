/*
 * Builds and runs an editor window's save and GOP-trim jobs. save_edited_movie fills the shared
 * record from the window's editor and settings, runs the Save dialog on it and keeps the choices
 * in the settings; start_save_job then either writes a project at once or gives the work to the
 * save Job's runner. Each Job goes through start, show_progress, poll on the host's timer,
 * on_event for its progress window's commands, and collect once its thread has returned, which
 * releases the file use, sets the held message and may announce the output. The trim uses the same
 * Job steps with its own timer, and check_close and stop_and_join end both jobs.
 */
#include "app/editor/save_job.h"

#include "app/editor/save_dialog.h"
#include "app/shell/editor_settings.h"
#include "app/shell/file_utils.h"
#include "app/shell/ieditor.h"
#include "app/shell/mpeg_editor_adapter.h"
#include "engine/editor_record.h"
#include "engine/gop_trim.h"
#include "engine/mpeg_editor.h"
#include "platform/services.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Any editor that is not the engine adapter gives null, and each engine factory below then
// refuses: the save work is empty with the reason set, the rates read is empty and the filler
// returns false.
MPEG_Editor* facade_of(IEditor* editor) {
  auto* adapter = dynamic_cast<MpegEditorAdapter*>(editor);
  return adapter ? adapter->facade() : nullptr;
}

constexpr const char* kCannotOpenForSaving = "The movie cannot be opened for saving.";

// The sources' sizes as the window's editor opened them. A file cut since
// (say while the Save dialog was up) would be saved short or fail on a
// range it no longer holds; the save then names the cut instead.
struct SourceSize {
  std::string name;
  uintmax_t size = 0;
};

// Each file name is listed once, at the size of its first clip; clips without a name or with no
// positive size are skipped.
std::vector<SourceSize> source_sizes(MPEG_Editor* facade) {
  std::vector<SourceSize> sizes;
  if (!facade || !facade->engine()) return sizes;
  for (const MPEG_Clip& c : facade->engine()->get_clip_list()) {
    const char* name = c.get_file_name();
    if (!name || !*name || c.file_size <= 0) continue;
    if (std::none_of(sizes.begin(), sizes.end(), [&](const SourceSize& s) { return s.name == name; }))
      sizes.push_back({name, uintmax_t(c.file_size)});
  }
  return sizes;
}

// Returns the first listed file now smaller than it was. A file that is no longer a regular file,
// or whose size cannot be read, is skipped, and a grown file passes. Example: 1,000,000 bytes when
// opened and 600,000 now returns its name.
std::string shrunk_source(const std::vector<SourceSize>& sizes) {
  for (const SourceSize& s : sizes) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(s.name, ec)) continue;
    const uintmax_t now = std::filesystem::file_size(s.name, ec);
    if (!ec && now < s.size) return s.name;
  }
  return {};
}

}  // namespace

// The save gets an editor of its own on a copy of the edit list, so the
// window's edits and playback during the save leave the output alone. The
// copy is taken here; the editor, which opens every file of the list, is
// built on the job's thread.
JobWork engine_save_work(IEditor* editor, const EditorRecordData& record, std::string* why) {
  MPEG_Editor* facade = facade_of(editor);
  // shared_ptr because JobWork is a std::function, which needs a copyable lambda.
  std::shared_ptr<EClip> list = facade ? std::shared_ptr<EClip>(facade->frame_copy(0, 0)) : nullptr;
  if (!list) {
    if (why) *why = kCannotOpenForSaving;
    return {};
  }
  // The job gets its own record, so later changes to record_ (collect clears its output name) do
  // not reach a running save.
  auto rec = std::make_shared<EditorRecordData>(record);
  return [list, rec, sizes = source_sizes(facade)](JobControl& control) {
    // Checked on the job's thread before its own editor opens the files.
    const std::string cut = shrunk_source(sizes);
    if (!cut.empty()) {
      control.finish(JobOutcome::failed, 0, "<" + cut + "> shrank after it was opened: the movie cannot be saved whole");
      return;
    }
    std::unique_ptr<MPEG_Editor> own = MPEG_Editor::create(*list, 0);
    if (!own) {
      control.finish(JobOutcome::failed, 0, kCannotOpenForSaving);
      return;
    }
    // record() is expected to finish the control; start() finishes it as failed if it does not.
    rec->record(own.get(), &control);
  };
}

std::function<std::optional<MuxRates>()> engine_rates_read(IEditor* editor, const EditorRecordData& record) {
  MPEG_Editor* facade = facade_of(editor);
  std::shared_ptr<EClip> list = facade ? std::shared_ptr<EClip>(facade->frame_copy(0, 0)) : nullptr;
  if (!list) return {};
  const int clip = record.video.clip_select;
  // The clip index is fixed when the read is built; nullopt when the editor cannot be built or
  // get_clip_copy_rates returns nonzero.
  return [list, clip]() -> std::optional<MuxRates> {
    std::unique_ptr<MPEG_Editor> own = MPEG_Editor::create(*list, 0);
    MuxRates rates;
    if (!own || own->get_clip_copy_rates(clip, &rates) != 0) return std::nullopt;
    return rates;
  };
}

namespace {

JobWork engine_trim_work(const std::string& in, const std::string& out, int start, int count) {
  return [in, out, start, count](JobControl& control) {
    trim_packet(in.c_str(), out.c_str(), start, count, &control);
  };
}

bool engine_fill_record(IEditor* editor, EditorRecordData* record) {
  MPEG_Editor* facade = facade_of(editor);
  if (!facade) return false;
  // The measured rates read the clip's GOPs: engine_rates_read, off the
  // window thread.
  editor_record_set_editor(record, facade, false);
  return true;
}

bool ends_with(const std::string& s, const std::string& tail) {
  // The size test comes first so the unsigned subtraction cannot wrap.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// The engine factories are the defaults; the set_ methods replace them.
PlayerSaveJobs::PlayerSaveJobs(EditorSettings* settings, SaveJobHost* host)
    : settings_(settings),
      host_(host),
      save_factory_(engine_save_work),
      trim_factory_(engine_trim_work),
      filler_(engine_fill_record),
      rates_factory_(engine_rates_read) {}

// Stops and joins any running job before the record, factories and windows are destroyed.
PlayerSaveJobs::~PlayerSaveJobs() { stop_and_join(); }

// ---------------------------------------------------------------- save

void PlayerSaveJobs::save_edited_movie(int mark_in, int mark_out) {
  if (!editor_) return;
  // A save that is still running cannot be collected: its progress window is shown again at its
  // last position instead of a second save.
  if (save_running_ && !collect_save_job()) {
    show_save_progress(true);
    return;
  }
  const StreamKind saved_kind = record_.output_type;
  const int saved_svcd = record_.svcd;
  // The kind and SVCD flag are kept across the filler only when an earlier fill already chose a
  // source clip, so the user's last kind survives.
  const bool had_source = record_ready_ && record_.video.clip_select >= 0;
  if (filler_ && !filler_(editor_, &record_)) {
    // Without an engine behind the window (tests), the record keeps
    // what the caller put in.
  }
  record_ready_ = true;
  if (had_source) {
    record_.output_type = saved_kind;
    record_.svcd = saved_svcd;
  }
  // The output name travels in second_file_name; file_name holds the save folder here.
  record_.file_name = settings_->save_folder;
  record_.total = editor_->get_total_frames();
  record_.start = mark_in;
  // The range is inclusive: marks 100 and 249 give a count of 150.
  record_.count = mark_out - mark_in + 1;
  record_.program_pid = settings_->pmt_pid;
  record_.video_pid = settings_->video_pid;
  record_.audio_pid = settings_->audio_pid;
  // With no video clip selected, the kind comes from the saved settings code.
  if (record_.video.clip_select < 0) record_.output_type = stream_kind_of_code(settings_->save_type);
  // A transport source gives its own PIDs.
  record_.get_source_type();
  // Only when no output name is left over: "movie.qme" gives "movie.mpg"; the test is
  // case-sensitive.
  if (record_.second_file_name.empty()) {
    const std::string name = editor_->get_file_name();
    if (ends_with(name, ".qme")) record_.second_file_name = name.substr(0, name.size() - 4) + ".mpg";
  }

  // The dialog edits record_ itself through the pointer, so its changes stay even on Cancel,
  // though the settings are then untouched.
  CSaveDlg dialog(&record_, editor_);
  dialog.from_batch = 0;
  dialog.file_name = record_.second_file_name;
  // Set before init(), as the dialog requires for the off-thread read.
  if (rates_factory_) dialog.read_rates = rates_factory_(editor_, record_);
  dialog.init();
  if (!host_->run_save_dialog(dialog)) return;
  settings_->save_type = stream_kind_code(record_.output_type);
  settings_->set_save_folder(record_.second_file_name);
  // The PIDs are remembered only for a transport output.
  if (record_.output_type == StreamKind::transport) {
    settings_->pmt_pid = record_.program_pid;
    settings_->video_pid = record_.video_pid;
    settings_->audio_pid = record_.audio_pid;
  }
  start_save_job();
}

int PlayerSaveJobs::start_save_job() {
  record_.audio_crc = settings_->audio_crc ? 1 : 0;
  std::string why;
  JobWork work = save_factory_ ? save_factory_(editor_, record_, &why) : JobWork{};
  if (!work) {
    platform().prompter->message(PromptIcon::Exclamation, PromptButtons::Ok,
                                 why.empty() ? "The movie cannot be saved." : why);
    return 0;
  }
  const std::string out = record_.second_file_name;
  // A kind not saved on a thread runs here with a local control; the output name is cleared after
  // either outcome and 0 is returned, as 1 means a thread job was started.
  if (!save_kind_threaded(record_.output_type)) {
    // A project is written at once.
    JobControl control;
    work(control);
    if (control.outcome() != JobOutcome::done) {
      save_.output = out;
      report_failure_text(control.message(), out);
    } else if (saved_) {
      saved_();
    }
    record_.second_file_name.clear();
    return 0;
  }
  save_running_ = true;
  start(save_, std::move(work), out);
  show_save_progress(false);
  return 1;
}

void PlayerSaveJobs::report_failure_text(const std::string& why, const std::string& out) {
  std::string text = "<" + out + ">: ";
  text += why.empty() ? "the save has failed" : why;
  platform().prompter->message(PromptIcon::Exclamation, PromptButtons::Ok, text);
}

void PlayerSaveJobs::tell_held(Job& job) {
  if (job.held.empty()) return;
  // held is moved out and cleared before the message box, so a poll run by the box's event loop
  // does not show the same text again.
  const std::string text = std::move(job.held);
  job.held.clear();
  platform().prompter->message(PromptIcon::Exclamation, PromptButtons::Ok, text);
}

// Resets the job's state for the new output, registers the output's file use and records the start
// time for the elapsed seconds.
void PlayerSaveJobs::start(Job& job, JobWork work, const std::string& output) {
  job.paused = false;
  job.stopped = false;
  job.time_offset = 0;
  job.last_percent = 0;
  job.announced = false;
  job.output = output;
  job.started_ms = platform().clock->now_ms();
  job.file_use = platform().file_use->add_output(output);
  job.runner.start([work = std::move(work)](JobControl& control) {
    work(control);
    // Work that returns without finishing its control still ends as a failure, so collect always
    // sees an outcome.
    if (!control.finished()) control.finish(JobOutcome::failed, 0, "the job ended without a result");
  });
}

void PlayerSaveJobs::show_save_progress(bool reshow) {
  show_progress(save_, kSaveTimer, "Saving", "Progress Dialog Create Failed", reshow);
}

// A window dropped in its own callback is freed here. The percentage only grows and is not read
// while paused. If Create fails the timer still starts, so polling collects the job without a
// window.
void PlayerSaveJobs::show_progress(Job& job, int timer, const char* job_name, const char* failed, bool reshow) {
  job.retired.reset();
  if (job.window) return;
  if (!job.paused) {
    const int p = static_cast<int>(job.runner.progress());
    if (p > job.last_percent) job.last_percent = p;
  }
  job.time_offset = static_cast<int>((platform().clock->now_ms() - job.started_ms) / 1000);
  job.window = std::make_unique<CSaveProgressDlg>(0, 0, [this, &job](ProgressCommand c) { on_event(job, c); });
  CSaveProgressDlg& w = *job.window;
  w.percent = job.last_percent;
  w.time_offset = job.time_offset;
  w.paused = job.paused;
  w.pausable = 1;
  w.set_job_name(job_name);
  w.set_file_name(job.output);
  if (reshow) {
    w.position_x = job.window_x;
    w.position_y = job.window_y;
  }
  if (!w.Create()) {
    job.window.reset();
    platform().prompter->message(PromptIcon::Exclamation, PromptButtons::Ok, failed);
  }
  if (!job.polling) {
    job.polling = true;
    host_->start_poll_timer(timer, kPollMs);
  }
}

void PlayerSaveJobs::poll_save_job() { poll(save_, kSaveTimer); }

void PlayerSaveJobs::poll(Job& job, int timer) {
  job.retired.reset();
  const bool ended = job.runner.returned();
  // Without a window, the job is collected on the first poll that finds its thread ended.
  if (!job.window) {
    // Polling goes on without a window until the thread ends, so the job
    // is collected (and its file announced) without a further command.
    if (ended || !job.runner.running()) {
      job.polling = false;
      host_->stop_poll_timer(timer);
      collect(job);
      tell_held(job);
    }
    return;
  }
  // A failed or stopped job is not collected while its window is up; closing the window collects
  // it.
  if (ended && job.runner.control().outcome() != JobOutcome::done) {
    job.window->Finish();
    tell_held(job);
    return;
  }
  const int p = static_cast<int>(job.runner.progress() + 0.5);
  if (!job.paused && p > job.last_percent) job.last_percent = p;
  // Example: progress 99.7 rounds to 100 but shows 99 until the thread has returned.
  if (job.last_percent >= 100 && !ended) job.last_percent = 99;  // 100 only once the outcome is known
  job.window->SetPercent(job.last_percent);
  tell_held(job);
}

void PlayerSaveJobs::on_save_progress_event(ProgressCommand command) { on_event(save_, command); }

void PlayerSaveJobs::on_event(Job& job, ProgressCommand command) {
  if (command == ProgressCommand::pause || command == ProgressCommand::resume) {
    // Pause and resume are honoured only while a window is shown.
    if (!job.window) return;
    job.paused = command == ProgressCommand::pause;
    if (job.paused) job.runner.pause();
    else job.runner.resume();
    return;
  }
  const bool closed = command == ProgressCommand::closed;
  if (job.window) {
    if (closed) {
      job.time_offset = job.window->shown_seconds();
      job.window_x = job.window->position_x;
      job.window_y = job.window->position_y;
    }
    // The window is moved to retired, not destroyed, because this runs inside its own callback;
    // the next show_progress or poll frees it.
    job.retired = std::move(job.window);
  }
  if (!closed) {
    job.stopped = true;
    // Every command other than closed stops the runner, passing whether it was stop_keep.
    job.runner.stop(command == ProgressCommand::stop_keep);
  }
  // A message box here would run under the window's own call, whose
  // window a poll in the box's event loop may delete: the next poll
  // tells it.
  if (closed && job.runner.returned()) collect(job, false);
}

int PlayerSaveJobs::collect_save_job() { return collect(save_); }

int PlayerSaveJobs::collect(Job& job, bool tell_now) {
  // Nothing running counts as collected; 0 means the thread has not returned yet.
  if (!job.runner.running()) return 1;
  JobEnd end;
  if (!job.runner.collect(&end)) return 0;
  platform().file_use->release(job.file_use);
  job.file_use = 0;
  job.paused = false;
  if (&job == &save_) save_running_ = false;
  else trim_running_ = false;
  const bool done = end.outcome == JobOutcome::done;
  // A job the user stopped never calls saved_, never shows a failure and is not announced.
  if (done && &job == &save_ && !job.stopped && saved_) saved_();
  if (done) {
    // A completed job is announced only when no progress window is up.
    if (!job.window && !job.announced) announce(job);
  } else if (end.outcome == JobOutcome::failed && !job.stopped) {
    job.held = "<" + job.output + ">: " + (end.message.empty() ? "the save has failed" : end.message);
  }
  // A finished job may still have something to say about its file (a
  // player that may stall on it): the file stays and is announced.
  if (end.warned()) job.held = "<" + job.output + ">: " + end.message;
  if (job.window) job.window->Finish();
  if (tell_now) tell_held(job);
  // With the name cleared, the next Save dialog derives its output from the editor's file again.
  if (&job == &save_) record_.second_file_name.clear();
  return 1;
}

void PlayerSaveJobs::announce(Job& job) {
  job.announced = true;
  if (!job.stopped) host_->announce(job.output);
}

// ---------------------------------------------------------------- trim

void PlayerSaveJobs::update_trim_range(int mark_in, int mark_out) {
  int s = mark_in, n = mark_out - mark_in + 1;
  // get_trim_range may change s and n through the pointers; here only a non-empty input name
  // matters, and never while a trim runs.
  trim_range_valid_ = !trim_running_ && editor_ && !editor_->get_trim_range(&s, &n).empty();
}

void PlayerSaveJobs::trim_to_file(int mark_in, int mark_out) {
  if (!editor_) return;
  if (trim_running_ && !collect_trim_job()) {
    show_trim_progress(true);
    return;
  }
  int s = mark_in, n = mark_out - mark_in + 1;
  const std::string in = editor_->get_trim_range(&s, &n);
  if (in.empty()) return;
  std::string ext;
  get_extension(in, &ext);
  std::string filter;
  // A ts input gets no filter; any other extension gets one for itself.
  if (ext != "ts") filter = "Output Files (*." + ext + ") |*." + ext + "|";
  std::string out;
  if (!file_dialog(&out, 1, 0, filter.empty() ? nullptr : filter.c_str(), ext.c_str(), settings_->trim_folder,
                   "Save Trim File"))
    return;
  // The trim folder is kept only when the job started.
  if (start_trim_job(in, out, s, n)) settings_->set_trim_folder(out);
}

int PlayerSaveJobs::start_trim_job(const std::string& in, const std::string& out, int start_frame, int count) {
  JobWork work = trim_factory_ ? trim_factory_(in, out, start_frame, count) : JobWork{};
  if (!work) return 0;
  trim_running_ = true;
  // No new trim range is valid while this one runs.
  trim_range_valid_ = false;
  start(trim_, std::move(work), out);
  show_trim_progress(false);
  return 1;
}

void PlayerSaveJobs::show_trim_progress(bool reshow) {
  show_progress(trim_, kTrimTimer, "Trimming", "Creating Progress Dialog for Trim has failed", reshow);
}

void PlayerSaveJobs::poll_trim_job() { poll(trim_, kTrimTimer); }
void PlayerSaveJobs::on_trim_progress_event(ProgressCommand command) { on_event(trim_, command); }
int PlayerSaveJobs::collect_trim_job() { return collect(trim_); }

// ---------------------------------------------------------------- close

int PlayerSaveJobs::check_close() {
  // Both collects run even when the save is not done, so a finished trim is still collected.
  const bool save_done = collect(save_);
  const bool trim_done = collect(trim_);
  if (save_done && trim_done) return 1;
  platform().prompter->message(PromptIcon::Exclamation, PromptButtons::Ok, kSaveNotCompletedMessage);
  return 0;
}

// Stops, joins and releases each running job without collecting it: no saved_ call, announcement
// or message follows.
void PlayerSaveJobs::stop_and_join() {
  for (Job* job : {&save_, &trim_}) {
    if (!job->runner.running()) continue;
    job->runner.stop(false);
    JobEnd ignored;
    job->runner.join(&ignored);
    platform().file_use->release(job->file_use);
    job->file_use = 0;
    job->window.reset();
  }
  save_running_ = trim_running_ = false;
}
