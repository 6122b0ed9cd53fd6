/*
 * Opens an MPEG system or transport stream through the demultiplexer, records each stream's id,
 * kind and PID, and estimates each stream's bytes from its header rate and the source's length.
 * create runs open once; open fills the per-stream tables that get_es_list and get_es_sizes copy
 * out later. save_es_data does not use those tables: it asks the demultiplexer for its records
 * again, matches them against the caller's packed selections, gives each matched record its output
 * name and passes them to the demultiplexer to write.
 */
#include "mux/demux_job.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "demux/demuxer_cache.h"
#include "foundation/probe.h"
#include "foundation/trace.h"

namespace {

// The LPCM and AC-3 flags take precedence over the record's own kind, so a private stream is
// listed as lpcm or ac3.
StreamKind kind_of(const ESData& e) { return e.lpcm ? StreamKind::lpcm : e.ac3 ? StreamKind::ac3 : e.kind; }

}  // namespace

int es_header_rate(const ESData& e) {
  if (e.is_video()) return e.get_video_bit_rate();
  // Audio whose headers give no rate falls back to the record's bit_rate.
  const int r = e.get_audio_bit_rate();
  return r > 0 ? r : e.bit_rate;
}

std::vector<double> es_byte_estimates(const ESData* es, int count, double duration, double file_size) {
  std::vector<double> sizes;
  double audio_sum = 0, video_sum = 0, video_rates = 0;
  for (int i = 0; es && i < count; ++i) {
    // A negative rate counts as 0, so that stream adds nothing to either sum.
    const int rate = std::max(es_header_rate(es[i]), 0);
    const double size = double(rate) * duration / 8.0;
    sizes.push_back(size);
    if (es[i].is_video()) {
      video_sum += size;
      video_rates += rate;
    } else {
      audio_sum += size;
    }
  }
  // Example: a 100 MB file with 10 MB of audio whose video claims 150 MB leaves 90 MB; each video
  // then gets rate × 90 MB / (sum of video rates), so together they fill exactly those 90 MB.
  const double left = file_size - audio_sum;
  if (audio_sum + video_sum > file_size && left > 0 && left < video_sum && video_rates > 0)
    for (int i = 0; i < count; ++i)
      if (es[i].is_video()) sizes[size_t(i)] = std::max(es_header_rate(es[i]), 0) * (left / video_rates);
  return sizes;
}

std::unique_ptr<MPEG_Demuxer> MPEG_Demuxer::create(const char* file_name, EngineError* error) {
  // The constructor is private, so a job exists only after open succeeded; on failure open has
  // already filled *error.
  std::unique_ptr<MPEG_Demuxer> job(new MPEG_Demuxer);
  if (!job->open(file_name, error)) return nullptr;
  return job;
}

bool MPEG_Demuxer::open(const char* file_name, EngineError* error) {
  const std::string name = file_name ? file_name : "";
  int bit_rate = 0;
  // Only kinds the probe counts as MPEG video but not as a video elementary stream get through.
  const StreamKind type = file_name ? mpegfile_get_stream_type_and_bit_rate(file_name, &bit_rate) : StreamKind::none;
  if (!is_mpeg_video_kind(type) || is_video_es_kind(type))
    return engine_error_set(error, EngineError::bad_input, "<" + name + "> is no MPEG system stream");
  demuxer_.reset(demuxer_create(file_name, 0));
  if (!demuxer_) {
    trace("MPEG_Demuxer::ctor (ERROR): MPEG Systems parser initialization failed for <%s>\n", file_name);
    return engine_error_set(error, EngineError::bad_input, "<" + name + "> cannot be read");
  }
  int count = 0;
  ESData* es = demuxer_->get_es_data(&count);
  if (!es || count <= 0) {
    trace("MPEG_Demuxer::ctor (ERROR): MPEG Systems parser has no ES data (n_es=%d)\n", count);
    demuxer_.reset();
    return engine_error_set(error, EngineError::bad_input, "<" + name + "> holds no streams");
  }
  // A byte rate under 1 is refused because the length below may be file size divided by it.
  const double byte_rate = demuxer_->get_bit_rate() / 8.0;
  if (byte_rate < 1) {
    trace("MPEG_Demuxer::ctor (ERROR): invalid bit rate value = %.6f mbs\n", byte_rate * 8e-6);
    demuxer_.reset();
    return engine_error_set(error, EngineError::bad_input, "<" + name + "> has no byte rate");
  }
  const double file_size = demuxer_->get_file_size_double();
  // The measured length when there is one; the byte rate otherwise.
  const double length = demuxer_->get_total_length();
  // Example: no measured length, 10 MB at 500,000 B/s gives 20 s.
  const double duration = length > 0 ? length : file_size / byte_rate;
  n_es_ = count;
  for (int i = 0; i < count; ++i) {
    ids_.push_back(es[i].stream_id);
    types_.push_back(kind_of(es[i]));
    pids_.push_back(es[i].pid);
  }
  // The estimates are computed once here; get_es_sizes only copies them.
  sizes_ = es_byte_estimates(es, count, duration, file_size);
  return true;
}

MPEG_Demuxer::~MPEG_Demuxer() = default;

StreamKind MPEG_Demuxer::get_stream_type() const { return demuxer_ ? demuxer_->get_stream_type() : StreamKind::none; }

double MPEG_Demuxer::get_file_size() const { return demuxer_ ? demuxer_->get_file_size_double() : 0.0; }

int MPEG_Demuxer::get_es_list(int* ids_out, StreamKind* types_out, int* pids_out, int n) const {
  // A negative n gives 0; an n past the stream count is cut to it. Each null output array is
  // skipped on its own.
  const int k = std::max(0, std::min(n, n_es_));
  for (int i = 0; i < k; ++i) {
    if (ids_out) ids_out[i] = ids_[size_t(i)];
    if (types_out) types_out[i] = types_[size_t(i)];
    if (pids_out) pids_out[i] = pids_[size_t(i)];
  }
  return k;
}

int MPEG_Demuxer::get_es_sizes(double* sizes_out, int n) const {
  const int k = std::max(0, std::min(n, n_es_));
  for (int i = 0; i < k && sizes_out; ++i) sizes_out[i] = sizes_[size_t(i)];
  return k;
}

double MPEG_Demuxer::save_es_data(int n_sel, const uint32_t* selections, const char* const* names, JobControl* control,
                                  std::vector<ESData>* used, DemuxReport* report) {
  if (used) used->clear();
  if (report) *report = DemuxReport();
  // Every early failure still ends the control at 100 with a failed outcome, so a caller waiting
  // on it finishes.
  auto refuse = [control](const char* why) {
    if (control) {
      control->set_progress(100.0);
      control->finish(JobOutcome::failed, 0, why);
    }
    return 0.0;
  };
  if (!selections || !names) {
    trace("ERROR (Demuxer::save_es_data): with nil input(s)\n");
    return refuse("no streams or names given");
  }
  int count = 0;
  ESData* es = demuxer_ ? demuxer_->get_es_data(&count) : nullptr;
  if (!es || count <= 0) {
    trace("ERROR (Demuxer::save_es_data): get_es_data () = nil\n");
    return refuse("no streams");
  }
  std::vector<ESData> records;
  std::vector<std::string> taken_names;
  // At most 32 records are passed on; the scan stops once that many are taken.
  for (int i = 0; i < count && records.size() < 32; ++i) {
    int sel = -1;
    for (int k = 0; k < n_sel; ++k) {
      // Example: 0x004400E0 selects stream_id 0xE0 on PID 0x44; a high half of 0 matches any PID.
      const int id = int(selections[k] & 0xFFFF), pid = int(selections[k] >> 16);
      if (id == es[i].stream_id && (pid == 0 || pid == es[i].pid)) {
        sel = k;
        break;
      }
    }
    if (sel < 0 || !names[sel] || !*names[sel]) continue;
    // A name already given to an earlier stream in source order is skipped, so two streams never
    // write to one file.
    if (std::find(taken_names.begin(), taken_names.end(), std::string(names[sel])) != taken_names.end()) continue;
    taken_names.push_back(names[sel]);
    ESData r = es[i];
    r.set_name(names[sel]);
    r.audio_offset = 0;
    records.push_back(r);
  }
  if (records.empty()) return refuse("no stream selected");
  // The records go by pointer, so used receives them after the demultiplexer has worked on them.
  const double done = demuxer_->demuxer(int(records.size()), records.data(), control, report);
  if (used) *used = records;
  return done;
}
