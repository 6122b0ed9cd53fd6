/*
 * Implements the Multiplexer tool's model on a MuxEngine: an adapter over MUXerFacade, input
 * probing, output-size estimates that decide which formats are offered, and the multiplex job.
 * Inputs are probed in a background read, then added through take_video or take_audio, and every
 * change of inputs is followed by reestimate. save pushes the options to the engine, registers the
 * output with the file-use service and runs the engine on the tool job. ended releases the output,
 * then either reports and resets or completes a pending close. The format, the PIDs and the
 * minimize choice are read from and written back to the editor settings.
 */
#include "app/tools/multiplexer.h"

#include <algorithm>

#include "app/shell/editor_settings.h"
#include "app/shell/file_utils.h"
#include "app/tools/tool_text.h"
#include "foundation/es_data.h"
#include "platform/services.h"
#include "mux/mux_drivers.h"
#include "mux/muxjob.h"

namespace {

// Forwards each MuxEngine call to a MUXerFacade, which it creates in its constructor and destroys
// in its destructor.
class FacadeEngine : public MuxEngine {
 public:
  FacadeEngine() : f_(MUXerFacade::create()) {}
  ~FacadeEngine() override { MUXerFacade::destroy(f_); }
  int add_es(const ESData& opened) override { return f_->add_opened_es(opened); }
  int remove_es(const std::string& name) override { return f_->remove_es(name.c_str(), 0); }
  int estimate_sizes(double out[5]) override { return f_->estimate_sizes(out); }
  int is_vcd_compliant() override { return f_->is_vcd_compliant(); }
  int is_svcd_compliant() override { return f_->is_svcd_compliant(); }
  int count_vbr_video() override { return f_->count_vbr_video(); }
  void set_minimize_size(int on) override { f_->set_minimize_size(on); }
  void set_vbr(int on) override { f_->set_vbr(on); }
  void set_pmt_pid(int pid) override { f_->set_pmt_pid(pid); }
  void set_video_pid(int pid) override { f_->set_video_pid(pid); }
  void set_audio_pid(int pid) override { f_->set_audio_pid(pid); }
  void set_svcd(int on) override { f_->set_svcd(on); }
  void set_audio_offset(int64_t ms) override { f_->set_audio_offset(ms, nullptr); }
  void run(const std::string& out, int format, JobControl* control) override { f_->run(out.c_str(), format, control); }

 private:
  MUXerFacade* f_;
};

void plain(const std::string& text) {
  platform().prompter->message(PromptIcon::None, PromptButtons::Ok, text);
}

}  // namespace

std::unique_ptr<MuxEngine> make_mux_engine() { return std::make_unique<FacadeEngine>(); }

// A path that is empty or cannot be opened gets kNotMpeg and an empty ESData. Other refusals still
// keep the opened stream and read its duration.
MuxProbe mux_probe(const std::string& path, bool video) {
  MuxProbe p;
  ESData es;
  if (path.empty() || open_mux_input(path.c_str(), &es) != 0) {
    p.reason = kNotMpeg;
    return p;
  }
  if (video) {
    if (!es.is_video()) p.reason = kNotVideoEs;
    // VBR is reported only for a video stream.
    p.vbr = es.is_video() && es.is_vbr();
  } else if (es.kind != StreamKind::mpeg_audio && es.kind != StreamKind::ac3 && !es.ac3) {
    p.reason = kNotAudioEs;
  }
  // The estimates need the duration, which may read the file: read here.
  es.get_duration();
  p.es = std::move(es);
  return p;
}

// Only a dot after the last separator counts as an extension: "clip.m2v" gives "clip.mpg", while
// "C:\a.b\clip" gives "C:\a.b\clip.mpg".
std::string mux_default_output(const std::string& video) {
  const size_t cut = video.find_last_of("./\\");
  if (cut != std::string::npos && video[cut] == '.') return video.substr(0, cut + 1) + "mpg";
  return video + ".mpg";
}

Multiplexer::Multiplexer(std::unique_ptr<MuxEngine> engine) : engine_(std::move(engine)) {
  const EditorSettings& s = editor_settings();
  // A stored format outside 1 to 4 falls back to 1.
  format_ = s.muxer_type >= 1 && s.muxer_type <= 4 ? s.muxer_type : 1;
  pids_ = {s.pmt_pid, s.video_pid, s.audio_pid};
  minimize_ = s.select_min_size != 0;
  job_.set_on_end([this](const ToolJob::End& e) { ended(e); });
  disks_.refresh();
  // Lets the file-use service ask which files this tool reads: the audios plus the video. The
  // token is released in the destructor.
  input_token_ = platform().file_use->add_inputs([this] {
    std::vector<std::string> in = audios_;
    if (!video_.empty()) in.push_back(video_);
    return in;
  });
}

Multiplexer::~Multiplexer() {
  on_changed = nullptr;
  on_close_ready = nullptr;
  job_.stop_and_join();
  platform().file_use->release(input_token_);
}

void Multiplexer::tell_bad(const std::string& path, const std::string& reason) {
  plain(path + "\n" + reason + "\n\n");
}

bool Multiplexer::probe_then(const std::string& path, bool video, std::function<void(bool)> added) {
  if (busy() || reading()) return false;
  // The prober is copied into the read when it is asked for, so the read does not use the member
  // while it runs. The probe opens the file, and may read it, within the read itself.
  const auto read = [this, path, video, probe = prober]() -> std::function<bool()> {
    auto p = std::make_shared<MuxProbe>(probe(path, video));
    return [this, path, video, p] { return video ? take_video(path, *p) : take_audio(path, *p); };
  };
  return read_input_then(reads_, read, std::move(added));
}

bool Multiplexer::add_video(const std::string& path, std::function<void(bool)> added) {
  return probe_then(path, true, std::move(added));
}

bool Multiplexer::take_video(const std::string& path, const MuxProbe& p) {
  if (!p.reason.empty()) {
    tell_bad(path, p.reason);
    return false;
  }
  // The new video is added before the old one is removed, so a failed add keeps the previous
  // video.
  if (!engine_->add_es(p.es)) {
    plain(text_with_name(kAddingFailed, path));
    return false;
  }
  vbr_enabled_ = p.vbr;
  // A second video replaces the first.
  if (!video_.empty()) engine_->remove_es(video_);
  video_ = path;
  bool named = false;
  // An output is named only when none was set. It is left empty when the default is the input
  // itself (input "clip.mpg" gives "clip.mpg") or is already in use.
  if (output_.empty()) {
    const std::string out = mux_default_output(path);
    if (!same_file(out, path) && !platform().file_use->in_use(out)) output_ = out;
    named = !output_.empty();
  }
  reestimate();
  if (named) {
    // Told now; the answer counts at Save.
    disks_.refresh();
    disks_.check(output_, est_[format_]);
  }
  return true;
}

bool Multiplexer::remove_video() {
  if (busy() || video_.empty()) return false;
  engine_->remove_es(video_);
  video_.clear();
  vbr_enabled_ = false;
  reestimate();
  return true;
}

bool Multiplexer::add_audio(const std::string& path, std::function<void(bool)> added) {
  return probe_then(path, false, std::move(added));
}

bool Multiplexer::take_audio(const std::string& path, const MuxProbe& p) {
  if (!p.reason.empty()) {
    tell_bad(path, p.reason);
    return false;
  }
  // Duplicates are matched by exact path string.
  if (std::find(audios_.begin(), audios_.end(), path) != audios_.end()) {
    plain(text_with_name(kAlreadySelected, path));
    return false;
  }
  if (!engine_->add_es(p.es)) {
    plain(text_with_name(kAddingFailed, path));
    return false;
  }
  audios_.push_back(path);
  selected_audio_ = int(audios_.size()) - 1;
  // An offset chosen before any audio was listed reached no stream yet.
  if (offset_ != 0 && offset_audio_.empty()) set_audio_offset(offset_);
  reestimate();
  return true;
}

void Multiplexer::select_audio(int i) {
  if (i >= 0 && i < int(audios_.size())) selected_audio_ = i;
}

bool Multiplexer::remove_audio(int i) {
  if (busy() || audios_.empty()) return false;
  // An index out of range removes the first audio.
  if (i < 0 || i >= int(audios_.size())) i = 0;
  const std::string name = audios_[size_t(i)];
  engine_->remove_es(name);
  audios_.erase(audios_.begin() + i);
  if (name == offset_audio_) forget_offset();
  selected_audio_ = 0;
  reestimate();
  return true;
}

void Multiplexer::forget_offset() {
  offset_ = 0;
  offset_audio_.clear();
}

// An estimate below 1 byte means the format is unavailable. Without a video, every estimate is
// zeroed.
void Multiplexer::reestimate() {
  if (video_.empty()) {
    std::fill(std::begin(est_), std::end(est_), 0.0);
  } else {
    double old[5];
    std::copy(std::begin(est_), std::end(est_), old);
    engine_->estimate_sizes(est_);
    // A format is looked at only when its estimate was or is below 1. When the current format
    // became unavailable it moves on. For example, with format 2, est_[2] 0 and est_[1] 5e6, it
    // moves to 1. If est_[1] is also 0, it moves to 3, and the pass for 1 then leaves 3 alone.
    for (const int f : {2, 1}) {
      if (!(old[f] < 1.0 || est_[f] < 1.0)) continue;
      if (est_[f] < 1.0 && format_ == f) format_ = f == 2 && est_[1] > 1.0 ? 1 : 3;
      enabled_[f] = est_[f] > 1.0;
    }
  }
  // Format 2 also needs the engine to find the streams VCD-compliant. The SVCD variant of 3 needs
  // an estimate for 3 and SVCD compliance.
  enabled_[2] = est_[2] > 1.0 && engine_->is_vcd_compliant();
  svcd_enabled_ = est_[3] > 1.0 && engine_->is_svcd_compliant();
}

void Multiplexer::set_format(int format, bool svcd) {
  if (busy() || format < 1 || format > 4 || !format_enabled(format, svcd)) return;
  // svcd is kept only with format 3.
  format_ = format;
  svcd_ = format == 3 && svcd;
}

bool Multiplexer::format_enabled(int format, bool svcd) const {
  if (format == 3 && svcd) return svcd_enabled_;
  return format >= 1 && format <= 4 && enabled_[format];
}

bool Multiplexer::set_minimize(bool on) {
  minimize_ = on;
  editor_settings().select_min_size = on ? 1 : 0;
  // True tells the caller to show the size caution: minimize turned on, format 3, and the caution
  // not yet turned off through caution_closed.
  return on && format_ == 3 && editor_settings().show_min_size_info == 1;
}

void Multiplexer::caution_closed(const CCompatCautionDlg& caution) {
  if (caution.dont_show_again) editor_settings().show_min_size_info = 0;
}

AVSyncSetting Multiplexer::av_sync() const {
  AVSyncSetting s;
  // A stored range that is not positive falls back to 1000 ms.
  s.range_ms = editor_settings().av_sync_range > 0 ? editor_settings().av_sync_range : 1000;
  s.offset_ms = offset_;
  return s;
}

void Multiplexer::take_av_sync(const AVSyncSetting& sync) {
  if (busy()) return;
  set_audio_offset(sync.offset_ms);
  editor_settings().av_sync_range = sync.range_ms;
}

void Multiplexer::set_audio_offset(int ms) {
  if (busy()) return;
  offset_ = ms;
  // The offset is recorded against the last-listed audio. It stays empty when no audio is listed,
  // and take_audio checks that emptiness to apply the offset once an audio arrives.
  offset_audio_ = audios_.empty() ? std::string() : audios_.back();
  // The engine receives the offset negated: 200 ms becomes -200.
  engine_->set_audio_offset(-int64_t(ms));
}

bool Multiplexer::set_output(const std::string& path) {
  if (busy()) return false;
  std::string full;
  if (path.empty() || !get_full_path(path, &full)) return false;
  // A non-zero sharing check refuses the path, and the output stays as it was.
  if (check_file_sharing(full) != 0) return false;
  output_ = full;
  // Told now; the answer counts at Save.
  disks_.refresh();
  disks_.check(output_, est_[format_]);
  return true;
}

void Multiplexer::save_settings() {
  EditorSettings& s = editor_settings();
  s.muxer_type = format_;
  // The PIDs are stored only when the transport-stream format 4 is chosen, so other formats keep
  // the saved PIDs.
  if (format_ == 4) {
    s.pmt_pid = pids_.pmt;
    s.video_pid = pids_.video;
    s.audio_pid = pids_.audio;
  }
}

bool Multiplexer::save() {
  if (busy() || reading()) return false;
  // The settings are stored even when the checks below refuse the save.
  save_settings();
  if (output_.empty()) {
    plain(kNoOutputFile);
    return false;
  }
  if (check_file_sharing(output_) != 0) return false;
  disks_.refresh();
  // Unlike in set_output, a failed disk-space check here stops the save.
  if (!disks_.check(output_, est_[format_])) return false;
  if (video_.empty()) {
    plain(kNoInputVideo);
    return false;
  }
  // The options go to the engine at every start: none stays from a run before.
  engine_->set_minimize_size(minimize_enabled() && minimize_ ? 1 : 0);
  // The VBR choice is sent only when the engine counts VBR video.
  if (engine_->count_vbr_video() != 0) engine_->set_vbr(vbr_ ? 1 : 0);
  if (format_ == 4) {
    engine_->set_pmt_pid(pids_.pmt);
    engine_->set_video_pid(pids_.video);
    engine_->set_audio_pid(pids_.audio);
  }
  engine_->set_svcd(format_ == 3 && svcd_ ? 1 : 0);
  // The output is registered as in use for the job's whole run; ended releases it.
  output_token_ = platform().file_use->add_output(output_);
  MuxEngine* e = engine_.get();
  // The thread gets its own copies of the output and the format.
  const std::string out = output_;
  const int format = format_;
  return job_.start([e, out, format](JobControl& c) { e->run(out, format, &c); },
                    {"Multiplexing", out, est_[format_], 0});
}

void Multiplexer::reset() {
  if (busy()) return;
  // An input being probed is not added after the reset.
  reads_.cancel();
  if (!video_.empty()) engine_->remove_es(video_);
  video_.clear();
  while (!audios_.empty()) {
    engine_->remove_es(audios_.front());
    audios_.erase(audios_.begin());
  }
  selected_audio_ = 0;
  // The engine's offset went with its audio entries.
  forget_offset();
  output_.clear();
  est_[format_] = 0.0;
  vbr_enabled_ = false;
}

void Multiplexer::ended(const ToolJob::End& e) {
  // The output is released on every end, including a stop and a close.
  platform().file_use->release(output_token_);
  output_token_ = 0;
  last_outcome_ = e.outcome;
  // A pending close skips the report and the reset, and lets the window go through on_close_ready.
  if (close_when_done_) {
    close_when_done_ = false;
    if (on_close_ready) on_close_ready();
    return;
  }
  if (!e.stopped_by_user) {
    tell_job_end(output_, "multiplexing", e);
    // Only a finished run clears the inputs and the output for the next one. A failed run keeps
    // them, so the same inputs can be saved again.
    if (e.outcome == JobOutcome::done) reset();
  }
  if (on_changed) on_changed();
}

bool Multiplexer::close() {
  save_settings();
  if (!busy()) return true;
  // A stop for close is already under way, so the user is not asked a second time.
  if (close_when_done_) return false;
  if (platform().prompter->message(PromptIcon::None, PromptButtons::OkCancel, kStopCurrentProcess) !=
      PromptAnswer::Ok)
    return false;
  close_when_done_ = true;
  job_.stop_for_close();
  // Still false: the window closes later, when ended calls on_close_ready.
  return false;
}
