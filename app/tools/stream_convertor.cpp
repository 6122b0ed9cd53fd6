/*
 * Implements the Systems Stream Convertor behind its window: an input file is read on a background
 * queue into a fresh facade, then swapped in by take_input, which rebuilds the input rows and the
 * caption. add, add_all, remove and clear move rows between the input and output lists, select or
 * deselect each stream in the facade, and call recompute. recompute refreshes the size estimates,
 * which decide which output formats stay enabled. choose_output checks the output's disk, and
 * convert sets the transport PIDs before starting the job that runs on the current facade; ended
 * releases the output's file-use token.
 */
#include "app/tools/stream_convertor.h"

#include <algorithm>
#include <cstdio>

#include "app/shell/editor_settings.h"
#include "app/shell/file_utils.h"
#include "app/tools/tool_text.h"
#include "foundation/es_data.h"
#include "foundation/timecode.h"
#include "platform/services.h"
#include "mux/convertor.h"

namespace {

// Shows an Ok-only message through the platform prompter and returns its answer.
PromptAnswer tell(PromptIcon icon, const std::string& text) {
  return platform().prompter->message(icon, PromptButtons::Ok, text);
}

}  // namespace

// Any number other than 2, 3 or 4 gives the MPEG-1 system kind, so 1 and out-of-range values map
// alike.
StreamKind convertor_stream_type(int format) {
  switch (format) {
    case 2: return StreamKind::vcd;
    case 3: return StreamKind::program;
    case 4: return StreamKind::transport;
    default: return StreamKind::mpeg1_system;
  }
}

// Any kind other than the four systems kinds, elementary video included, gives 5.
int convertor_input_format(StreamKind stream_type) {
  switch (stream_type) {
    case StreamKind::mpeg1_system: return 1;
    case StreamKind::vcd: return 2;
    case StreamKind::program: return 3;
    case StreamKind::transport: return 4;
    default: return 5;
  }
}

// The default branch also covers StreamKind::none, which shows as the MPEG-1 video name.
const char* convertor_type_name(StreamKind stream_type) {
  switch (stream_type) {
    case StreamKind::mpeg1_system: return "MPEG-1 Systems Stream";
    case StreamKind::vcd: return "MPEG-1 Video CD Stream";
    case StreamKind::program: return "MPEG-2 Program Stream";
    case StreamKind::transport: return "MPEG-2 Transport Stream";
    case StreamKind::mpeg2_video: return "MPEG-2 Video Stream";
    default: return "MPEG-1 Video Stream";
  }
}

// A stored muxer type outside 1-4 falls back to 1; for example, a stored 7 gives format 1.
StreamConvertor::StreamConvertor() : facade_(std::make_unique<ConvertorFacade>()) {
  facade_->create();
  const EditorSettings& s = editor_settings();
  format_ = s.muxer_type >= 1 && s.muxer_type <= 4 ? s.muxer_type : 1;
  pids_ = {s.pmt_pid, s.video_pid, s.audio_pid};
  job_.set_on_end([this](const ToolJob::End& e) { ended(e); });
  refresh_disks();
}

// The job is joined first because its thread holds a raw pointer to facade_; a token is released
// only when one was taken.
StreamConvertor::~StreamConvertor() {
  job_.stop_and_join();
  if (input_token_) platform().file_use->release(input_token_);
  if (output_token_) platform().file_use->release(output_token_);
}

// The capacities of 20 streams and 32 programs match the counts passed to the facade when the
// input is read.
struct ConvertorInput {
  std::unique_ptr<ConvertorFacade> facade;
  std::vector<StreamKind> kinds = std::vector<StreamKind>(20);
  std::vector<int> ids = std::vector<int>(20), pids = std::vector<int>(20);
  int n = 0;
  StreamKind type = StreamKind::none;
  int programs[32] = {};
  int program_count = 0, pmt = 0;
  double seconds = 0, size = 0;
};

namespace {

// Everything the window shows of an input, read on the reading thread.
std::shared_ptr<ConvertorInput> read_convertor_input(const std::string& name) {
  // The read uses its own facade, so the current input stays usable until take_input swaps it in.
  // An empty name, a failed load or a count of zero or less returns early with n at 0 or below and
  // no facade.
  auto r = std::make_shared<ConvertorInput>();
  auto fresh = std::make_unique<ConvertorFacade>();
  fresh->create();
  r->n = name.empty() || !fresh->load(name.c_str())
             ? 0
             : fresh->get_es_list(r->kinds.data(), r->ids.data(), r->pids.data(), 20);
  if (r->n <= 0) return r;
  r->type = fresh->get_stream_type();
  if (r->type == StreamKind::transport) {
    r->program_count = fresh->get_programs(r->programs, 32);
    r->pmt = fresh->get_pmt_pid();
  }
  r->seconds = fresh->get_bit_rate();
  r->size = fresh->get_file_size();
  r->facade = std::move(fresh);
  return r;
}

}  // namespace

bool StreamConvertor::load(const std::string& name, std::function<void(bool)> loaded) {
  if (busy() || reading()) return false;
  // The outer lambda does the reading and returns the step that applies it; that step adds the
  // input and yields true, or shows the message and yields false, leaving the old input in place.
  const auto read = [this, name]() -> std::function<bool()> {
    auto input = read_convertor_input(name);
    return [this, name, input] {
      if (input->n > 0) return take_input(name, *input), true;
      platform().prompter->message(PromptIcon::Stop, PromptButtons::Ok, text_with_name(kNotSystemsFile, name));
      return false;
    };
  };
  return read_input_then(reads_, read, std::move(loaded));
}

void StreamConvertor::take_input(const std::string& name, ConvertorInput& read) {
  const int n = read.n;
  const std::vector<int>& ids = read.ids;
  const std::vector<int>& pids = read.pids;
  // The old facade, with every stream selected on it, is dropped here, so all rows are rebuilt
  // from the new list.
  facade_ = std::move(read.facade);
  input_ = name;
  if (input_token_) platform().file_use->release(input_token_);
  // The old input's token is released before the new name is registered, so only one input token
  // is held at a time.
  input_token_ = platform().file_use->add_inputs([name] { return std::vector<std::string>{name}; });

  const StreamKind type = read.type;
  input_format_ = convertor_input_format(type);
  if (type == StreamKind::transport) {
    // Stream ids 224-239 take the video PID from the program list and the others the audio PID.
    // When several streams match, the last one of each sets the PID.
    for (int i = 0; i < n && i < read.program_count; ++i) {
      if (ids[size_t(i)] >= 224 && ids[size_t(i)] <= 239) {
        pids_.video = read.programs[i];
      } else {
        pids_.audio = read.programs[i];
      }
    }
    pids_.pmt = read.pmt;
  }
  // Each row starts in the input list with videos_ and the estimates at zero; source keeps the
  // list index that output_pid_text sorts by.
  in_.clear();
  out_.clear();
  videos_ = 0;
  std::fill(std::begin(est_), std::end(est_), 0.0);
  for (int i = 0; i < n; ++i) {
    ConvertRow r;
    r.stream_id = ids[size_t(i)];
    // Only a transport input keeps PIDs, so for other inputs key() is just the stream id.
    r.pid = type == StreamKind::transport ? pids[size_t(i)] : 0;
    r.kind = read.kinds[size_t(i)];
    r.source = i;
    in_.push_back(r);
  }
  // The length is shown as a timecode at 30000/1001 fps, and the size as bytes times 1e-6; for
  // example, 12,345,678 bytes shows as 12.346MB.
  SMPTE_TimeCode tc;
  tc.set_frame_rate(30000.0 / 1001.0);
  tc.set_seconds(read.seconds);
  char length[64] = {};
  tc.to_string(length, 1);
  char cap[512];
  std::snprintf(cap, sizeof cap, "%s (size=%.3fMB, length=%s)", convertor_type_name(type),
                read.size * 1e-6, length);
  caption_ = cap;
  recompute();
}

// The row is copied before the erase, and videos_ follows every move so that convert can require
// at least one video.
bool StreamConvertor::add(int row) {
  if (busy() || row < 0 || row >= int(in_.size())) return false;
  const ConvertRow r = in_[size_t(row)];
  in_.erase(in_.begin() + row);
  out_.push_back(r);
  facade_->select_stream(r.key());
  if (r.video()) ++videos_;
  recompute();
  return true;
}

bool StreamConvertor::add_all() {
  if (busy() || in_.empty()) return false;
  // Moving from the front keeps the output in the input list's order.
  while (!in_.empty()) {
    const ConvertRow r = in_.front();
    in_.erase(in_.begin());
    out_.push_back(r);
    facade_->select_stream(r.key());
    if (r.video()) ++videos_;
  }
  recompute();
  return true;
}

// A removed row goes to the end of the input list, so that list's order can drift from the source
// order.
bool StreamConvertor::remove(int row) {
  if (busy() || row < 0 || row >= int(out_.size())) return false;
  const ConvertRow r = out_[size_t(row)];
  out_.erase(out_.begin() + row);
  facade_->deselect_stream(r.key());
  if (r.video()) --videos_;
  in_.push_back(r);
  recompute();
  return true;
}

// Each remove(0) recomputes the estimates, so the last call leaves them at zero.
bool StreamConvertor::clear() {
  if (busy() || out_.empty()) return false;
  while (!out_.empty()) remove(0);
  return true;
}

// A disabled or out-of-range format is ignored without a message.
void StreamConvertor::set_format(int format) {
  if (busy() || format < 1 || format > 4 || !format_enabled(format)) return;
  format_ = format;
}

// Index 0 is never enabled here, because the range check rejects it.
bool StreamConvertor::format_enabled(int format) const { return format >= 1 && format <= 4 && enabled_[format]; }

std::string StreamConvertor::estimate_text() const {
  char t[64];
  std::snprintf(t, sizeof t, "%7.2f MB", est_[format_] * 1e-6);
  return t;
}

// With no output streams, the estimates are zeroed and the enabled flags are left as they were.
void StreamConvertor::recompute() {
  if (out_.empty()) {
    std::fill(std::begin(est_), std::end(est_), 0.0);
    return;
  }
  double old[5];
  std::copy(std::begin(est_), std::end(est_), old);
  facade_->estimate_mux_rates(est_);
  // Only formats 2 and 1 are checked, 2 first, and only when the old or new estimate is below 1.
  // Example: format 2 with new estimates est_[2]=0 and est_[1]=0 moves to 3, since est_[1] is not
  // above 1; both are then disabled. With est_[1]=5e6, it moves to 1 instead.
  for (const int f : {2, 1}) {
    if (!(old[f] < 1.0 || est_[f] < 1.0)) continue;
    if (est_[f] < 1.0 && format_ == f) format_ = f == 2 && est_[1] > 1.0 ? 1 : 3;
    enabled_[f] = est_[f] > 1.0;
  }
}

// The PIDs are written to the settings at once, not at Convert.
void StreamConvertor::set_pids(const TransportPids& pids) {
  if (busy()) return;
  pids_ = pids;
  EditorSettings& s = editor_settings();
  s.pmt_pid = pids.pmt;
  s.video_pid = pids.video;
  s.audio_pid = pids.audio;
}

// The row is matched by its address in out_, so a row the writer drops gets "".
std::string StreamConvertor::output_pid_text(int row) const {
  if (row < 0 || row >= int(out_.size())) return {};
  if (format_ != 4) return out_[size_t(row)].pid > 0 ? std::to_string(out_[size_t(row)].pid) : std::string();
  // The writer takes the selected streams in the source's order, the first
  // video only, no linear PCM.
  std::vector<const ConvertRow*> taken;
  for (const ConvertRow& r : out_) taken.push_back(&r);
  std::sort(taken.begin(), taken.end(), [](const ConvertRow* a, const ConvertRow* b) { return a->source < b->source; });
  std::vector<StreamKind> kinds;
  std::vector<const ConvertRow*> kept;
  bool video = false;
  for (const ConvertRow* r : taken) {
    if (r->kind == StreamKind::lpcm) continue;
    if (r->video()) {
      if (video) continue;
      video = true;
    }
    kinds.push_back(r->kind);
    kept.push_back(r);
  }
  // The PIDs come back in the order of kept, so index i belongs to kept[i].
  const std::vector<int> pids = convertor_transport_pids(kinds, pids_.pmt, pids_.video, pids_.audio);
  for (size_t i = 0; i < kept.size(); ++i)
    if (kept[i] == &out_[size_t(row)]) return std::to_string(pids[i]);
  return {};
}

void StreamConvertor::refresh_disks() { disks_.refresh(); }

// When the full path cannot be resolved, the name is used as given; a nonzero sharing result
// refuses the output.
bool StreamConvertor::choose_output(const std::string& path) {
  if (busy() || path.empty()) return false;
  std::string full;
  if (!get_full_path(path, &full)) full = path;
  if (check_file_sharing(full) != 0) return false;
  // A program stream's estimate counts its streams' bytes; the disk must
  // hold the padding its writer may add up to the multiplex rate as well.
  const double need = format_ == 3 ? std::max(est_[3], facade_->program_stream_bound()) : est_[format_];
  if (!disks_.check(full, need)) return false;
  output_ = full;
  return true;
}

bool StreamConvertor::convert_enabled() const { return !busy() && !out_.empty() && !output_.empty(); }

// For example, stored widths {0, 120, 900} with a list 600 wide give {40, 120, 85}.
StreamConvertor::Columns StreamConvertor::start_columns(const int32_t stored[3], int list_width) {
  Columns c = {40, 85, 85};
  for (size_t i = 0; i < c.size(); ++i)
    if (stored[i] >= 1 && stored[i] < list_width) c[i] = stored[i];
  return c;
}

void StreamConvertor::set_columns(const Columns& input, const Columns& output) {
  in_columns_ = input;
  out_columns_ = output;
}

// Only widths above 0 are written, so the zero-initialized columns never overwrite the stored
// ones.
void StreamConvertor::save_settings() const {
  EditorSettings& s = editor_settings();
  s.muxer_type = format_;
  for (size_t i = 0; i < 3; ++i) {
    if (in_columns_[i] > 0) s.convertor_in_columns[i] = in_columns_[i];
    if (out_columns_[i] > 0) s.convertor_out_columns[i] = out_columns_[i];
  }
}

// The settings are saved before the checks, so even a refused Convert stores the format.
bool StreamConvertor::convert() {
  if (busy()) return false;
  save_settings();
  if (out_.empty() || videos_ <= 0 || est_[format_] < 1.0) {
    tell(PromptIcon::Stop, kIncompleteOutput);
    return false;
  }
  if (output_.empty()) {
    tell(PromptIcon::Stop, kNoOutputSelection);
    return false;
  }
  if (format_ == 4) {
    // Out of the way first: the engine refuses a PID another one holds.
    int spare = 8190;
    auto next_spare = [&] {
      while (spare == pids_.pmt || spare == pids_.video || spare == pids_.audio || spare == facade_->get_pmt_pid())
        --spare;
      return spare--;
    };
    facade_->set_video_pid(next_spare());
    facade_->set_audio_pid(next_spare());
    facade_->set_pmt_pid(pids_.pmt);
    facade_->set_video_pid(pids_.video);
    facade_->set_audio_pid(pids_.audio);
  }
  const std::string out = output_;
  const StreamKind type = convertor_stream_type(format_);
  // The job uses this raw pointer, and load, which replaces facade_, is refused while busy.
  ConvertorFacade* f = facade_.get();
  // The output token is held until ended releases it.
  output_token_ = platform().file_use->add_output(out);
  return job_.start([f, out, type](JobControl& c) { f->save(out.c_str(), type, &c); },
                    {"Conversion", out, est_[format_], 0});
}

// The token is released for every outcome, and the output is cleared only after a completed job
// the user did not stop.
void StreamConvertor::ended(const ToolJob::End& e) {
  if (output_token_) platform().file_use->release(output_token_);
  output_token_ = 0;
  last_outcome_ = e.outcome;
  // After a user stop Convert is offered again for the same output.
  if (!e.stopped_by_user) {
    tell_job_end(output_, "the conversion", e);
    if (e.outcome == JobOutcome::done) output_.clear();
  }
  if (on_changed) on_changed();
}

// The settings are saved only when Close is allowed, that is, when no job runs.
bool StreamConvertor::close() {
  if (busy()) {
    tell(PromptIcon::None, kPleaseStop);
    return false;
  }
  save_settings();
  return true;
}
