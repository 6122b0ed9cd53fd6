/*
 * Drives a GopFixerFacade through up to three steps on an MPEG input: a scan that counts errors of
 * kinds (1), (2) and (3), a fix of (1) and (2) in place or into a named output, and, for DVD video
 * with (3) found, a GOP restructure written through a save request. It also keeps its settings in
 * fix_gop.cfg. open_input reads the file off the window thread, take_input resets every count and
 * flag, and run picks the step from mode_ and starts it through start or start_resize. Worker
 * threads publish counts only through the atomic Live, which progress_status reads. ended takes
 * the final counts from the fixer, updates scanned_, fix_done_ and resize_done_, moves the mode
 * and, in mode 3, starts the next step.
 */
#include "app/tools/gop_fixer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "app/shell/file_utils.h"
#include "app/shell/kept_file.h"
#include "app/tools/tool_text.h"
#include "clips/clip_list.h"
#include "clips/cliplist_file.h"
#include "engine/tool_facades.h"
#include "platform/services.h"
#include "mux/es.h"
#include "record/save_request.h"

namespace {

const char* const kModeButtons[4] = {"Scan", "Fix", "Resize", "Go"};

// A string that is all whitespace gives an empty result.
std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

}  // namespace

// Each value is followed by a space before the newline; gop_options_parse trims it away when
// reading the same keys back.
std::string gop_options_text(const GopFixOptions& o) {
  std::ostringstream t;
  t << "#\n# Fix GOP Time Code Options:\n#\n";
  t << "Initial Window " << o.x << " " << o.y << " \n";
  t << "Default Load NAME " << o.load_name << " \n";
  t << "Default Load Path " << o.load_path << " \n";
  t << "Default Save NAME " << o.save_name << " \n";
  t << "Default Save Path " << o.save_path << " \n";
  t << "Read Write Flag " << o.mode << " \n\n";
  return t.str();
}

// Keys are matched as line prefixes in the order tested. Lines starting with "#" or "//" and
// unknown lines are skipped, and a missing key or a number sscanf cannot read leaves the
// GopFixOptions default in place.
GopFixOptions gop_options_parse(const std::string& text) {
  GopFixOptions o;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > 1023) line.resize(1023);
    if (line.rfind("#", 0) == 0 || line.rfind("//", 0) == 0) continue;
    auto value = [&line](const char* key, std::string* rest) {
      if (line.compare(0, std::strlen(key), key) != 0) return false;
      *rest = line.substr(std::strlen(key));
      return true;
    };
    std::string v;
    if (value("Initial Window", &v)) std::sscanf(v.c_str(), " %d %d ", &o.x, &o.y);
    else if (value("Default Load NAME", &v)) o.load_name = trimmed(v);
    else if (value("Default Load Path", &v)) o.load_path = trimmed(v);
    else if (value("Default Save NAME", &v)) o.save_name = trimmed(v);
    else if (value("Default Save Path", &v)) o.save_path = trimmed(v);
    else if (value("Read Write Flag", &v)) std::sscanf(v.c_str(), " %d ", &o.mode);
  }
  return o;
}

// Empty when there is no config folder, and save_options then writes nothing.
std::string gop_options_path() {
  const std::string folder = platform().paths->config_folder();
  return folder.empty() ? std::string() : folder + "/fix_gop.cfg";
}

// A facade is created here, so fixer_ is set before any input is opened.
GopFixerTool::GopFixerTool() : fixer_(std::make_unique<GopFixerFacade>()) {
  fixer_->create();
  const std::string path = gop_options_path();
  if (std::string text; read_kept_file(path, &text)) options_ = gop_options_parse(text);
  job_.set_on_end([this](const ToolJob::End& e) { ended(e); });
}

GopFixerTool::~GopFixerTool() {
  on_changed = nullptr;
  job_.stop_and_join();
}

// The input and output names and their folders, plus the mode, replace the loaded values, while
// the window position stays as it was read.
void GopFixerTool::save_options() const {
  GopFixOptions o = options_;
  o.load_name = input_;
  o.load_path = split_path(input_);
  o.save_name = output_;
  o.save_path = split_path(output_);
  o.mode = mode_;
  const std::string path = gop_options_path();
  if (path.empty()) return;
  write_kept_file(path, gop_options_text(o));
}

void GopFixerTool::Live::clear() {
  for (auto& n : found) n.store(0);
  for (auto& n : fixed) n.store(0);
  bytes.store(0);
}

// held_ms_ adds up the finished running stretches, and run_start_ms_ marks the current one. Run 5
// s, pause (held 5000), resume, run 2 s more: elapsed_ms gives 7000.
void GopFixerTool::clock_start() {
  timed_ = true;
  clock_running_ = true;
  held_ms_ = 0;
  run_start_ms_ = platform().clock->now_ms();
}

void GopFixerTool::clock_hold() {
  if (!clock_running_) return;
  held_ms_ += platform().clock->now_ms() - run_start_ms_;
  clock_running_ = false;
}

int64_t GopFixerTool::elapsed_ms() const {
  return held_ms_ + (clock_running_ ? platform().clock->now_ms() - run_start_ms_ : 0);
}

// For example, 3725 s gives "Time:  1:02:05" and 125 s gives "Time:  2:05". The text is empty
// until a step has been timed.
std::string GopFixerTool::time_text() const {
  if (!timed_) return {};
  const int64_t s = std::max<int64_t>(0, elapsed_ms() / 1000);
  char t[48];
  if (s >= 3600)
    std::snprintf(t, sizeof t, "Time: %2d:%02d:%02d", int(s / 3600), int(s / 60 % 60), int(s % 60));
  else
    std::snprintf(t, sizeof t, "Time: %2d:%02d", int(s / 60), int(s % 60));
  return t;
}

// A fresh facade is built and initialized on the read thread while fixer_ stays in use, and it
// replaces fixer_ only in the window-thread closure. A failed init shows the message and keeps the
// current input. The facade is held through a shared_ptr so the closure can be copied.
bool GopFixerTool::open_input(const std::string& name, std::function<void(bool)> opened) {
  if (busy() || reading()) return false;
  const auto read = [this, name]() -> std::function<bool()> {
    auto fresh = std::make_shared<std::unique_ptr<GopFixerFacade>>(std::make_unique<GopFixerFacade>());
    GopFixerFacade* f = fresh->get();
    f->create();
    if (name.empty() || f->init(name.c_str()) != 0) {
      return [name] {
        platform().prompter->message(PromptIcon::None, PromptButtons::Ok,
                                     text_with_name("<%s>: cannot open to read", name));
        return false;
      };
    }
    const bool dvd = f->is_dvd_video() != 0, read_only = f->get_state() != 0;
    const uint64_t size = f->get_file_size();
    return [this, name, fresh, dvd, read_only, size] {
      take_input(name, std::move(*fresh), dvd, read_only, size);
      return true;
    };
  };
  return read_input_then(reads_, read, std::move(opened));
}

void GopFixerTool::take_input(const std::string& name, std::unique_ptr<GopFixerFacade> fixer, bool dvd,
                              bool read_only, uint64_t size) {
  fixer_ = std::move(fixer);
  std::fill(std::begin(found_), std::end(found_), 0);
  std::fill(std::begin(fixed_), std::end(fixed_), 0);
  live_.clear();
  timed_ = clock_running_ = false;
  running_ = -1;
  dvd_ = dvd;
  read_only_ = read_only;
  input_ = name;
  // An output naming the new input is dropped, and a read-only input with no output has nothing to
  // fix into, so fix_done_ starts true.
  if (same_file(output_, input_)) output_.clear();
  fix_done_ = read_only_ && output_.empty();
  scanned_ = false;
  fixed_copy_ = false;
  // Only DVD video is held to the DVD's GOP sizes.
  resize_done_ = !dvd_;
  stopped_ = false;
  // Go (3) is kept across inputs; any other mode starts again at Scan.
  if (mode_ != 3) mode_ = 0;
  char t[64];
  size_ = size;
  std::snprintf(t, sizeof t, ": %10.6f MB", double(size_) / 1e6);
  status_ = "<" + name + ">" + t;
}

bool GopFixerTool::set_output(const std::string& name) {
  if (busy()) return false;
  std::string full;
  if (!get_full_path(name, &full)) return false;
  if (!input_.empty() && same_file(full, input_)) {
    platform().prompter->message(PromptIcon::Stop, PromptButtons::Ok,
                                 text_with_name("<%s>: is the input file and cannot be an output", full));
    return false;
  }
  if (check_file_sharing(full) != 0) return false;
  output_ = full;
  fixed_copy_ = false;
  // A read-only input that was scanned with (1) or (2) found becomes fixable again once it has an
  // output to write.
  if (read_only_ && scanned_ && found_[1] + found_[2] > 0) fix_done_ = false;
  // A new output may take the resize again.
  resize_done_ = !dvd_ || (scanned_ && found_[3] == 0);
  move_mode();
  return true;
}

std::string GopFixerTool::title() const {
  return read_only_ ? " MPEG Video GOP Fixer:  <" + split_path(input_) + "> is Read-Only" : kGopFixerCaption;
}

// Scan is offered until a scan completes. Fix is offered when there is no input or when, after a
// scan, (1)/(2) remain unfixed and there is a writable target. Resize needs (3) found, no resize
// done yet and a mode other than Go. Go is offered while any step is left.
bool GopFixerTool::mode_enabled(int mode) const {
  if (busy()) return false;
  switch (mode) {
    case 0: return !scanned_;
    case 1: return input_.empty() || (scanned_ && found_[1] + found_[2] > 0 && !fix_done_ && (!read_only_ || !output_.empty()));
    case 2: return scanned_ && found_[3] > 0 && !resize_done_ && mode_ != 3;
    case 3: return !everything_done();
    default: return false;
  }
}

void GopFixerTool::set_mode(int mode) {
  if (!busy() && mode >= 0 && mode <= 3 && mode_enabled(mode)) mode_ = mode;
}

std::string GopFixerTool::button_text() const { return everything_done() ? "Done" : kModeButtons[mode_]; }

bool GopFixerTool::button_enabled() const {
  return !busy() && !input_.empty() && !everything_done() && (mode_ != 2 || !output_.empty());
}

bool GopFixerTool::run() {
  if (!button_enabled()) return false;
  int kind = mode_;
  // Go runs the first unfinished step: scan, then fix, then resize.
  if (mode_ == 3) kind = !scanned_ ? 0 : !fix_done_ ? 1 : 2;
  if (kind == 1 && (fix_done_ || !scanned_)) return false;
  if (kind == 2) return !resize_done_ && !output_.empty() && start_resize();
  start(kind);
  return true;
}

bool GopFixerTool::start_resize() {
  // The fixed copy is the one to resize; the save writes beside it and
  // replaces it only when done.
  const std::string source = fixed_copy_ ? output_ : input_;
  std::optional<MPEG_Clip> clip = mpeg_clip_of_file(source.c_str(), 0, 0);
  if (!clip) {
    platform().prompter->message(PromptIcon::None, PromptButtons::Ok, text_with_name("<%s>: cannot open to read", source));
    return false;
  }
  StreamKind code = clip->clip_type;
  const bool svcd = code == StreamKind::svcd;
  // SVCD goes on as program code with the svcd flag set, and a kind with no output kind falls back
  // to an elementary stream.
  if (svcd) code = StreamKind::program;
  // The input's own kind: a DVD title keeps its navigation packs.
  const OutputKind kind = output_kind_of_code(code, svcd, dvd_).value_or(OutputKind::es);
  EditList list;
  list.push_back(std::move(*clip));
  // The copy cannot be written while it is read: the resize goes beside it
  // and takes its place once complete.
  resize_beside_ = fixed_copy_;
  // A true result from begin means the beside file could not be opened.
  if (resize_beside_ && resize_out_.begin(output_.c_str(), {}, OutputPath::Special::refuse)) {
    platform().prompter->message(PromptIcon::None, PromptButtons::Ok,
                                 text_with_name("<%s>: cannot open to write", output_));
    return false;
  }
  const std::string out = resize_beside_ ? resize_out_.write_name() : output_;
  running_ = 2;
  stopped_ = false;
  paused_ = false;
  clock_start();
  resize_overflows_ = 0;
  // The job writes the overflow count into resize_overflows_, and ended reads it there once the
  // job has ended.
  int* overflows = &resize_overflows_;
  std::function<int(SaveRequest&, SaveRun*)> save = resize_run;
  if (!save) save = [](SaveRequest& r, SaveRun* run) { return save_run(r, run); };
  return job_.start(
      [list, kind, out, overflows, save](JobControl& c) {
        SaveOptions options;
        options.restructure = true;
        SaveRequest request = save_request_make(kind, out, list, options);
        request.control = &c;
        SaveRun run;
        save(request, &run);
        *overflows = run.report.overflows;
      },
      {"GOP Restructure", output_, double(size_), 0});
}

// Mode changes only after a scan: Scan moves to Fix while (1)/(2) remain, then to Resize once it
// is enabled and the fix is done, and a finished resize falls back to Scan. Go (3) is never
// changed here.
void GopFixerTool::move_mode() {
  if (busy() || !scanned_) return;
  if (mode_ == 0 && found_[1] + found_[2] > 0 && !fix_done_) mode_ = 1;
  if (mode_enabled(2) && (mode_ == 0 || (mode_ == 1 && fix_done_))) mode_ = 2;
  if (mode_ == 2 && resize_done_) mode_ = 0;
}

void GopFixerTool::start(int kind) {
  running_ = kind;
  stopped_ = false;
  paused_ = false;
  GopFixerFacade* f = fixer_.get();
  // The window reads the counts only through live: the fixer itself
  // belongs to the thread until it is joined.
  Live* live = &live_;
  live_.clear();
  clock_start();
  if (kind == 0) {
    job_.start(
        [f, live](JobControl& c) {
          // Each scan call advances through the file: a negative result fails, and zero ends the
          // loop. Progress stays under 100 until finish, and a size of at least 1 keeps the
          // division defined for an empty file.
          const double size = std::max<double>(1.0, double(f->get_file_size()));
          bool failed = false;
          while (!c.checkpoint()) {
            const int n = f->scan();
            live->found[1].store(f->get_error_count());
            live->found[2].store(f->get_ts_counter_1());
            live->found[3].store(f->get_second_error_count());
            live->bytes.store(f->get_position());
            if (n < 0) failed = true;
            if (n <= 0) break;
            c.set_progress(std::min(99.9, double(f->get_position()) * 100.0 / size));
          }
          const bool stopped = c.stop_requested();
          c.set_progress(100.0);
          c.finish(failed ? JobOutcome::failed : stopped ? JobOutcome::stopped : JobOutcome::done);
        },
        {"Scanning", input_, 0, 0});
    return;
  }
  const std::string out = output_;
  const int total = found_[1] + found_[2];
  job_.start(
      [f, live, out, total](JobControl& c) {
        if (!out.empty()) f->set_out_fname(out.c_str());
        bool failed = false;
        int last = -1;
        auto publish = [f, live] {
          live->fixed[1].store(f->get_error_fix_count());
          live->fixed[2].store(f->get_ts_counter_2());
        };
        while (!c.checkpoint()) {
          const int k = f->fix();
          publish();
          if (k < 0) failed = true;
          // The loop stops on a failure, on reaching the scanned total, or when fix returns the
          // same count twice, so a fixer that makes no progress cannot spin forever.
          if (k < 0 || k >= total || k == last) break;
          last = k;
          c.set_progress(std::min(99.9, total > 0 ? k * 100.0 / total : 99.9));
        }
        // The copy (or the in-place end) is complete only once closed.
        if (f->close() != 0) failed = true;
        publish();
        const bool stopped = c.stop_requested();
        c.set_progress(100.0);
        c.finish(failed ? JobOutcome::failed : stopped ? JobOutcome::stopped : JobOutcome::done);
      },
      {"Fixing", out.empty() ? input_ : out, 0, 0});
}

std::string GopFixerTool::progress_status() const {
  if (running_ < 0 || !busy()) return status_;
  const double size = double(size_);
  char t[192];
  if (running_ == 2) {
    // MB done is pct * size / 1e8, i.e. size/1e6 * pct/100: at 50% of 200000000 bytes it shows
    // 100.000 / 200.000 MB.
    const double pct = job_.shown_percent();
    std::snprintf(t, sizeof t, "Fixing Errors (3) resize GOP:  %.1f%% = %.3f / %.3f MB", pct,
                  pct * size / 100000000.0, size / 1000000.0);
    return t;
  }
  const double pct = std::min(100.0, job_.control().progress());
  if (running_ == 0) {
    std::snprintf(t, sizeof t, "Scanning Errors: (1) = %d, (2) = %d, (3) = %d, data = %.3f / %.3f MB  (%5.1f%%)",
                  live_.found[1].load(), live_.found[2].load(), live_.found[3].load(),
                  double(live_.bytes.load()) / 1000000.0, size / 1000000.0, pct);
  } else if (found_[1] && found_[2]) {
    std::snprintf(t, sizeof t, "Fixing Errors (%5.1f%%): (1) = %d / %d, (2) = %d / %d", pct, live_.fixed[1].load(),
                  found_[1], live_.fixed[2].load(), found_[2]);
  } else if (found_[1]) {
    std::snprintf(t, sizeof t, "Fixing Errors (%5.1f%%): (1) = %d / %d", pct, live_.fixed[1].load(), found_[1]);
  } else {
    std::snprintf(t, sizeof t, "Fixing Errors (%5.1f%%): (2) = %d / %d", pct, live_.fixed[2].load(), found_[2]);
  }
  return t;
}

void GopFixerTool::pause() {
  if (!busy()) return;
  paused_ = !paused_;
  if (paused_) {
    job_.pause();
    clock_hold();
  } else {
    job_.resume();
    // Resuming starts a new running stretch and keeps held_ms_, so paused time is not counted.
    clock_running_ = true;
    run_start_ms_ = platform().clock->now_ms();
  }
}

void GopFixerTool::abort() {
  if (!busy()) return;
  if (running_ == 2) {
    // The partial output is the user's to keep or delete; the save waits
    // paused while asked.
    const bool was_paused = paused_;
    job_.pause();
    const PromptAnswer a = platform().prompter->message(PromptIcon::Question, PromptButtons::YesNoCancel,
                                                        kDeletePartialQuestion, "GOP Restructure Progress");
    // Cancel leaves the job running, unless it was already paused before the question. Yes and No
    // both stop it, passing whether the answer was No.
    if (a == PromptAnswer::Cancel) {
      if (!was_paused) job_.resume();
      return;
    }
    paused_ = false;
    stopped_ = true;
    job_.stop(a == PromptAnswer::No);
    return;
  }
  paused_ = false;
  stopped_ = true;
  job_.stop(true);
}

void GopFixerTool::ended(const ToolJob::End& e) {
  clock_hold();
  const char* suffix = stopped_ ? " (Aborted)" : "";
  char t[256];
  if (running_ == 2) {
    JobOutcome outcome = e.outcome;
    std::string message = e.message;
    if (resize_beside_) {
      // A true result from commit means the fixed copy could not be replaced, which turns a done
      // resize into a failure. discard then drops whatever is left beside it.
      if (outcome == JobOutcome::done && !stopped_ && resize_out_.commit()) {
        outcome = JobOutcome::failed;
        message = "<" + output_ + ">: cannot be replaced";
      }
      // A stopped or failed resize leaves the fixed copy as it was.
      resize_out_.discard();
      resize_beside_ = false;
    }
    if (outcome == JobOutcome::failed) {
      status_ = "Fixing Errors: (3) resize GOP has failed" + (message.empty() ? std::string() : ": " + message);
    } else if (stopped_) {
      status_ = "Fixing Errors: (3) resize GOP has aborted";
    } else {
      // What the save warned of is the result too: a file a hardware
      // player may stall on is no plain success.
      status_ = "Fixing Errors: (3) resize GOP has completed";
      if (resize_overflows_ > 0) {
        const std::string over = "the decoder's buffer overflows " + std::to_string(resize_overflows_) + " times";
        message = message.empty() ? over : message + "; " + over;
      }
      if (!message.empty()) status_ += ": " + message;
    }
    // Only a clean, finished resize counts as done. A stopped or failed one leaves Resize
    // available.
    if (!stopped_ && outcome == JobOutcome::done) resize_done_ = true;
    running_ = -1;
    paused_ = false;
    stopped_ = false;
    move_mode();
    if (on_changed) on_changed();
    return;
  }
  if (e.outcome == JobOutcome::failed) {
    status_ = std::string(running_ == 0 ? "Scan" : "Fix") + " has failed" + (e.message.empty() ? "" : ": " + e.message);
  } else if (running_ == 0) {
    // The final counts are read from the fixer only now that the job has ended; during the run
    // only live_ was read.
    found_[1] = fixer_->get_error_count();
    found_[2] = fixer_->get_ts_counter_1();
    found_[3] = fixer_->get_second_error_count();
    if (found_[1] + found_[2] + found_[3] > 0) {
      if (found_[1] + found_[2] == 0) fix_done_ = true;
      std::snprintf(t, sizeof t, "Errors Found%s: (1) = %d, (2) = %d, (3) = %d", suffix, found_[1], found_[2], found_[3]);
      // A read-only input may have become writable meanwhile.
      auto retest = [this] {
        if (read_only_ && fixer_->recheck_state() == 0) {
          read_only_ = false;
          fix_done_ = found_[1] + found_[2] == 0;
        }
      };
      retest();
      if (read_only_ && !stopped_ && found_[1] + found_[2] >= 1 && output_.empty() &&
          platform().prompter->message(PromptIcon::Stop, PromptButtons::YesNo,
                                       text_with_name("\nFile <%s> is Read-Only.\t\n\nIn order to fix the errors, the "
                                                      "software needs\t\nto change the file attribute to Read + "
                                                      "Write.\t\n\nWould you like to make this change?\n\n",
                                                      input_)) == PromptAnswer::Yes) {
        std::error_code ec;
        // Only the owner's write permission is added; a failure shows a message, and on success
        // retest confirms through the fixer that the file is now writable.
        std::filesystem::permissions(input_, std::filesystem::perms::owner_write, std::filesystem::perm_options::add,
                                     ec);
        if (ec)
          platform().prompter->message(PromptIcon::Stop, PromptButtons::Ok,
                                       text_with_name("\nERROR:\nFile <%s> cannot be written\t\n\n", input_));
        else
          retest();
      }
    } else {
      fix_done_ = true;
      std::snprintf(t, sizeof t, "Scan%s: no error found", suffix);
    }
    status_ = t;
    // A stopped scan leaves scanned_ false, so Scan stays offered and no fix can follow on partial
    // counts.
    if (!stopped_) {
      scanned_ = true;
      // The video's format is known once the scan has read it.
      dvd_ = fixer_->is_dvd_video() != 0;
      resize_done_ = !dvd_ || found_[3] == 0;
    }
  } else {
    fixed_[1] = fixer_->get_error_fix_count();
    fixed_[2] = fixer_->get_ts_counter_2();
    if (found_[1] && found_[2])
      std::snprintf(t, sizeof t, "Errors Fixed%s: (1) = %d / %d, (2) = %d / %d", suffix, fixed_[1], found_[1], fixed_[2],
                    found_[2]);
    else if (found_[1])
      std::snprintf(t, sizeof t, "Errors Fixed%s: (1) = %d / %d", suffix, fixed_[1], found_[1]);
    else
      std::snprintf(t, sizeof t, "Errors Fixed%s: (2) = %d / %d", suffix, fixed_[2], found_[2]);
    status_ = t;
    if (!stopped_ && e.outcome == JobOutcome::done) {
      fix_done_ = true;
      // With an output named, the fixed data now lives in that copy, and start_resize reads from
      // it instead of the input.
      fixed_copy_ = !output_.empty();
    }
  }
  // Mode 3 goes on: the fix after a scan that found (1) or (2), the resize
  // once nothing is left to fix and an output is named. An aborted or
  // failed step ends the chain: nothing is written against the stop.
  int next = -1;
  if (mode_ == 3 && !stopped_ && e.outcome == JobOutcome::done) {
    if (running_ == 0 && !fix_done_) next = 1;
    else if (fix_done_ && !resize_done_ && !output_.empty()) next = 2;
  }
  running_ = -1;
  paused_ = false;
  stopped_ = false;
  move_mode();
  if (next == 1) start(1);
  else if (next == 2) start_resize();
  if (on_changed) on_changed();
}

// Unlike the Demultiplexer, closing during a job blocks here until the stop has joined, then saves
// the options and lets the window go.
bool GopFixerTool::close() {
  if (!busy()) {
    save_options();
    return true;
  }
  if (platform().prompter->message(PromptIcon::None, PromptButtons::OkCancel, kStopCurrentProcess) != PromptAnswer::Ok)
    return false;
  on_changed = nullptr;
  job_.stop_and_join();
  save_options();
  return true;
}
