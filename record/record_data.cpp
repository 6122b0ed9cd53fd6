#include "record/record_data.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "demux/demuxer_cache.h"
#include "foundation/audio_header.h"
#include "foundation/mpeg_fields.h"
#include "foundation/output_path.h"
#include "foundation/trace.h"
#include "mux/es.h"
#include "record/record_audio.h"
#include "record/recorder.h"
#include "mux/save.h"
#include "record/save_request.h"

// ---- video set-up ------------------------------------------------------------

void record_video_setup_init(RecordVideoSetup* setup, const SeqHdr& seq) {
  *setup = RecordVideoSetup();
  setup->mpeg1 = seq.mpeg2 ? 0 : 1;
  setup->gop_size = mpeg_get_default_gop_size(seq.get_frame_rate());
  const int w = (seq.get_horizontal_size() + 15) & ~15, h = (seq.get_vertical_size() + 15) & ~15;
  mpeg_get_search_range(w, h, &setup->search_h, &setup->search_v);
  setup->progressive = seq.mpeg2 ? seq.get_progressive_sequence() : 1;
  setup->seqhdr = &seq;
}

RecordVideo::RecordVideo(const SeqHdr& s) : seq(std::make_unique<SeqHdr>(s)) { record_video_setup_init(&setup, *seq); }

RecordVideo& RecordVideo::operator=(const RecordVideo& o) {
  if (this == &o) return *this;
  setup = o.setup;
  seq = o.seq ? std::make_unique<SeqHdr>(*o.seq) : nullptr;
  setup.seqhdr = seq.get();
  setup.pichdr = nullptr;
  return *this;
}

void RecordVideo::set_vcd_aspect() {
  if (seq) seq->set_aspect_ratio_information(seq->get_vertical_size() < 241 ? 12 : 8);
}

// ---- RecordData ------------------------------------------------------------------

RecordData::RecordData(StreamKind k, const char* file_name, const RecordVideo* v, int n, const ESData* es)
    : kind(k), name(file_name ? file_name : ""), n_es(n) {
  if (v) video_setup = std::make_unique<RecordVideo>(*v);
  bool have_video = false, have_audio = false;
  for (int i = 0; es && i < n; ++i) {
    if (es[i].is_video() && !have_video) {
      video = es[i];
      have_video = true;
    } else if (!es[i].is_video() && !have_audio) {
      audio = es[i];
      have_audio = true;
    }
  }
  if (n_es > 2) {
    trace("RecordData::ctor (ERROR): n_es=%d > 2\n", n_es);
    n_es = 2;
  }
  if (n_es < 1) n_es = 1;
  if (n_es == 2) check_audio_params();
}

RecordData& RecordData::operator=(const RecordData& o) {
  if (this == &o) return *this;
  kind = o.kind;
  name = o.name;
  n_es = o.n_es;
  ref_clip = o.ref_clip;
  video_setup = o.video_setup ? std::make_unique<RecordVideo>(*o.video_setup) : nullptr;
  video = o.video;
  audio = o.audio;
  audio_copy = o.audio_copy;
  audio_option = o.audio_option;
  mix_audio = o.mix_audio;
  pmt_pid = o.pmt_pid;
  video_pid = o.video_pid;
  audio_pid = o.audio_pid;
  luma_copy = o.luma_copy;
  reserved_option2 = o.reserved_option2;
  scene_change = o.scene_change;
  film_output = o.film_output;
  reserved_option5 = o.reserved_option5;
  gop_size = o.gop_size;
  sub_gop_size = o.sub_gop_size;
  gop_structure = o.gop_structure;
  keep_structure = o.keep_structure;
  aspect_ratio = o.aspect_ratio;
  field_order = o.field_order;
  pcm_scale = o.pcm_scale;
  svcd = o.svcd;
  dvd = o.dvd;
  audio_crc = o.audio_crc;
  restructure = o.restructure;
  encoder = o.encoder;
  return *this;
}

void RecordData::check_audio_params() {
  if (n_es < 2) return;
  ESData& a = audio;
  if (a.sample_rate != 44100 && a.sample_rate != 48000 && a.sample_rate != 32000) {
    trace("RecordData::ctor (ERROR): sample-rate=%d not supported (set to 44100)\n", a.sample_rate);
    a.sample_rate = 44100;
  }
  if (a.channels != 1 && a.channels != 2) {
    trace("RecordData::ctor (ERROR): channels=%d not supported (set to 2)\n", a.channels);
    a.channels = 2;
  }
  if (a.layer < 0 || a.layer > 3) {
    trace("ERROR (RecordData::ctor): invalid layer = %d\n", a.layer);
    a.layer = 2;
  }
  if (a.layer > 0) {
    a.audio_bit_rate = mpeg_audio_nearest_bit_rate(a.audio_bit_rate, a.layer);
  } else if ((a.ac3 || a.kind == StreamKind::ac3) && audio_copy < 0) {
    a.layer = 2;
    if (a.sample_rate == 0) a.sample_rate = 44100;
    if (a.channels == 0) a.channels = 2;
    if (a.audio_bit_rate == 0) a.audio_bit_rate = 224000;
    a.audio_bit_rate = mpeg_audio_nearest_bit_rate(a.audio_bit_rate, 2);
  }
}

bool record_wants_vbr(const RecordData& d) {
  return d.video.vbr || (d.video_setup && d.video_setup->seq && d.video_setup->seq->is_vbr());
}

// ---- RecordJob -----------------------------------------------------------------

RecordJob::RecordJob(EditList list, const RecordData& d, JobControl* c)
    : clips(std::move(list)), name(d.name), kind(d.kind), data(d), control(c) {}

RecordJob::~RecordJob() = default;

// ---- the pipeline ------------------------------------------------------------------

namespace {

// The muxer type of a save kind: lone video in an elementary kind follows
// the source's MPEG version.
StreamKind output_type(StreamKind kind, const ESData& es) {
  if (kind == StreamKind::none || kind == StreamKind::mpeg_audio || is_video_es_kind(kind)) return es.is_video_mpeg2() ? StreamKind::mpeg2_video : StreamKind::mpeg1_video;
  return kind;
}

// A refused write of the sound is mostly the file's (a full disk): then
// that is the cause to name.
std::string refused_audio(const Save& save) {
  return save.failed() ? save.write_failure() : "the writer refused the audio";
}

// The reference clip whose transport tables (program number, PMT and
// stream PIDs) a transport output keeps: a transport source, when the
// PIDs asked are none or the source's own. Every door asks for the
// source's PIDs in its own way (none, or the ones the Select PID dialog
// showed): either way the output is the same. Null when the output makes
// tables of its own.
const MPEG_Clip* transport_tables_kept(const RecordData& d, const EditList& clips) {
  if (clips.empty()) return nullptr;
  // -1 names the first clip, as everywhere else.
  const int index = std::max(d.ref_clip, 0);
  if (index >= clips.size()) return nullptr;
  const MPEG_Clip& ref = clips[index];
  if (ref.clip_type != StreamKind::transport || !ref.get_file_name()) return nullptr;
  if (d.video_pid > 0 && (ref.video_stream_count < 1 || d.video_pid != ref.video_pid)) return nullptr;
  if (d.audio_pid > 0 && (ref.audio_stream_count < 1 || d.audio_pid != ref.audio_pid)) return nullptr;
  if (d.pmt_pid > 0) {
    std::unique_ptr<DeMuxer> demux(demuxer_create(ref.get_file_name(), 0));
    if (!demux || demux->get_pmt_pid() != d.pmt_pid) return nullptr;
  }
  return &ref;
}

// The inputs' sizes as the save starts, or as their clips found them when
// larger: a file found shorter at the end was cut while the save read it,
// and what the save made of it is short.
class InputSizes {
 public:
  explicit InputSizes(const EditList& clips) {
    for (const MPEG_Clip& c : clips) {
      const char* name = c.get_file_name();
      if (!name || !*name || std::any_of(files_.begin(), files_.end(), [&](const File& f) { return f.name == name; }))
        continue;
      const std::optional<uint64_t> now = size_of(name);
      if (now) files_.push_back({name, std::max(*now, c.file_size > 0 ? uint64_t(c.file_size) : 0)});
    }
  }
  // The first input that is shorter now; empty when none is.
  std::string shrunk() const {
    for (const File& f : files_) {
      const std::optional<uint64_t> now = size_of(f.name.c_str());
      if (now && *now < f.size) return f.name;
    }
    return {};
  }

 private:
  struct File {
    std::string name;
    uint64_t size = 0;
  };
  // Only plain files have a size to keep.
  static std::optional<uint64_t> size_of(const char* name) {
    struct stat st {};
    if (::stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return uint64_t(st.st_size);
  }
  std::vector<File> files_;
};

// Says that the save's output is short when an input shrank under it:
// a finished save keeps its file and warns, a failed one names the cut as
// its cause.
void tell_shrunk_input(const InputSizes& inputs, bool stopped, SaveReport* rep) {
  if (stopped) return;
  const std::string name = inputs.shrunk();
  if (name.empty()) return;
  const std::string cut = "<" + name + "> shrank while it was read";
  rep->message = rep->failed ? cut + ": " + rep->message : cut + ": the saved file is short";
  trace("prepare_recording (ERROR): %s\n", rep->message.c_str());
}

// One save as it runs: the recorder, the writer and the sound, and the
// report of what they did. Each step runs only while nothing has failed.
class Recording {
 public:
  explicit Recording(RecordJob& job) : job_(job), d_(job.data), st_(job.control), ctl_(st_ ? *st_ : own_control_) {}
  int run();

 private:
  void failure(const std::string& why) {
    if (!rep_.failed) rep_.message = why;
    rep_.failed = 1;
  }
  void check_output();
  void open_recorder();
  void open_audio();
  void open_writer();
  void record_gops();
  void finish_output(bool remove);
  void close_output(bool remove);
  void fill_report();

  RecordJob& job_;
  const RecordData& d_;
  JobControl own_control_;
  JobControl* st_;
  JobControl& ctl_;
  SaveReport rep_;
  int32_t result_ = 0;
  std::unique_ptr<Recorder> rec_;
  std::unique_ptr<Save> save_;
  // The audio streams (none for an elementary output or a video-only save).
  std::unique_ptr<SaveAudioSet> audio_;
  double field_time_ = 0.5 / 25.0;
  bool stopped_ = false;
};

void Recording::check_output() {
  for (const MPEG_Clip& c : job_.clips)
    if (output_same_file(d_.name.c_str(), c.get_file_name())) {
      failure("the output \"" + d_.name + "\" is one of the inputs");
      break;
    }
  if (d_.name.empty()) failure("no output name");
  // Audio-only kinds have no place for the video a save writes.
  if (d_.kind == StreamKind::mpeg_audio || (d_.kind != StreamKind::none && !is_mpeg_video_kind(d_.kind)))
    failure("output kind " + std::to_string(stream_kind_code(d_.kind)) + " holds no video");
}

void Recording::open_recorder() {
  EngineError why;
  rec_ = Recorder::create(job_.clips, d_, &why, job_.frames.get());
  if (!rec_) {
    failure(why.message);
    return;
  }
  rec_->set_copy_only(job_.copy_only);
  rec_->set_whole_gops(job_.whole_gops);
}

void Recording::open_audio() {
  if (d_.n_es < 2 || is_video_es_kind(output_type(d_.kind, rec_->output_es()))) return;
  const double rate = rec_->output_seqhdr().get_frame_rate();
  field_time_ = 0.5 / (rate > 0.1 ? rate : 30.0);
  audio_ = std::make_unique<SaveAudioSet>();
  if (audio_->open(job_.clips, d_, rate > 0.1 ? rate : 30.0) == 0) audio_.reset();
}

void Recording::open_writer() {
  ESData es = rec_->output_es();
  if (d_.video_pid > 0) es.pid = d_.video_pid;
  std::vector<ESData> es_list(1, es);
  if (audio_) es_list.insert(es_list.end(), audio_->es().begin(), audio_->es().end());
  rep_.kind = output_type(d_.kind, es);
  EngineError why;
  save_ = Save::create(d_.name.c_str(), rep_.kind, es_list.data(), int(es_list.size()), &why, d_.dvd ? 1 : 0);
  if (!save_) {
    failure(why.message);
    return;
  }
  // Program streams carry only what their streams need.
  const auto kind = output_kind_of_code(d_.kind, d_.svcd, d_.dvd);
  const bool vbr = record_wants_vbr(d_) || rec_->vbr_flag();
  if (vbr || (kind && output_profile(*kind).vbr)) save_->set_vbr();
  if (d_.svcd) save_->set_svcd();
  if (d_.aspect_ratio > 0) save_->set_aspect_ratio(d_.aspect_ratio);
  if (rep_.kind == StreamKind::transport) {
    const MPEG_Clip* tables = transport_tables_kept(d_, job_.clips);
    if (tables) save_->set_psi_sections(tables->get_file_name());
    else if (d_.pmt_pid > 0) save_->set_pmt_pid(d_.pmt_pid);
  }
  save_->set_drop_frame_flag(es.drop_frame);
  if (audio_) audio_->bind(*save_);
}

void Recording::record_gops() {
  const int total = std::max(rec_->get_total_frames(), 1);
  const double step = 100.0 / (2.0 * total);
  int64_t fields = 0;
  double last_p = -1.0;
  bool retried = false;
  const auto report = [&](double written) {
    const double p = std::min(99.0, written * step);
    if (p >= last_p + 0.1 && st_) {
      last_p = p;
      ctl_.set_progress(std::max(p, ctl_.progress()));
    }
  };
  // Audio follows the video the writer holds, never leads it in.
  const auto pump = [&]() {
    if (rep_.failed) return false;
    if (audio_ && save_->get_fields() > 0 && audio_->pump(save_.get(), save_->get_fields() * field_time_) < 0)
      failure(refused_audio(*save_));
    return !rep_.failed;
  };
  // Inside a clip re-encoded whole: the multiplexer gets the sound with
  // each GOP (else it holds the whole clip's video waiting for it), and
  // progress, pause and stop follow the coding.
  rec_->set_gop_written([&]() {
    if (!pump()) return false;
    report(double(rec_->total_fields()));
    return !ctl_.checkpoint();
  });
  for (;;) {
    if (ctl_.checkpoint()) {
      stopped_ = true;
      break;
    }
    int f = rec_->recode_next_gop(save_.get());
    if (rec_->failed()) break;
    if (f == 0 && fields == 0 && !retried && !rec_->at_end()) {
      retried = true;
      f = 1;
    }
    fields += f;
    if (!pump()) break;
    if (ctl_.checkpoint()) {
      stopped_ = true;
      save_->set_abort(1);
      break;
    }
    report(double(fields));
    if (f == 0 || rec_->at_end()) break;
  }
  rec_->set_gop_written(nullptr);  // it holds this function's locals
  if (rec_->failed()) failure(rec_->message());
  if (stopped_) save_->set_abort(1);
}

void Recording::finish_output(bool remove) {
  if (!rec_ || !save_ || rep_.failed || remove) return;
  rec_->flush(save_.get());
  if (rec_->failed()) failure(rec_->message());
  // The audio runs to the video's end.
  if (audio_ && !rep_.failed && audio_->finish(save_.get()) < 0) failure(refused_audio(*save_));
}

void Recording::close_output(bool remove) {
  if (!save_) return;
  if (!rep_.failed && st_) save_->report_stdb_error_status(&result_);
  if (!rep_.failed && !remove && result_ < 0 && result_ > kSaveStopped) {
    // The file is kept (it plays in software players), but a hardware
    // player may stall where the decoder's buffer runs dry: say so.
    rep_.message = "the decoder's buffer runs dry " + std::to_string(-result_) +
                   " times: the file may stall on a hardware player";
    trace("prepare_recording (WARNING): %s\n", rep_.message.c_str());
  }
  rep_.bytes = save_->bytes_written();
  if (Muxer* m = save_->muxer())
    for (int i = 0; i < m->stream_count(); ++i) rep_.peak_held = std::max(rep_.peak_held, m->stream(i)->peak_held());
  const int keep = !rep_.failed && !remove;
  if (save_->close(keep) != 0 && keep) failure(save_->write_failure());
  if (!rep_.failed && keep) {
    struct stat sb {};
    if (stat(d_.name.c_str(), &sb) == 0) rep_.bytes = double(sb.st_size);
  } else {
    rep_.bytes = 0;
  }
}

void Recording::fill_report() {
  if (rec_) {
    rep_.fields = rec_->total_fields();
    rep_.frames = rep_.fields / 2;
    rep_.gops = rec_->gops();
    rep_.copied = rec_->copied();
    rep_.reencoded = rec_->reencoded();
    rep_.decoded = rec_->decoded();
    rep_.warnings = rec_->warnings() + (rep_.message.empty() || rep_.failed ? 0 : 1);
    rep_.overflows = rec_->buffer_overflows();
    rep_.joins = rec_->joins();
  }
  if (audio_) rep_.audio = audio_->report();
}

int Recording::run() {
  check_output();
  const InputSizes inputs(job_.clips);
  if (!rep_.failed) open_recorder();
  if (!rep_.failed) open_audio();
  if (!rep_.failed) open_writer();
  if (!rep_.failed) record_gops();
  const bool remove = stopped_ && !ctl_.keep_output();
  finish_output(remove);
  close_output(remove);
  tell_shrunk_input(inputs, stopped_, &rep_);
  fill_report();
  rep_.stopped = stopped_ && !rep_.failed;
  if (rep_.failed)
    result_ = kSaveFailed;
  else if (rep_.stopped && remove)
    result_ = kSaveStopped;
  rep_.result = result_;
  if (rep_.failed) trace("prepare_recording (ERROR): %s\n", rep_.message.c_str());
  save_.reset();
  rec_.reset();
  if (job_.report) *job_.report = rep_;
  if (!rep_.stopped && job_.done) job_.done(job_.done_arg1, job_.done_arg2);
  ctl_.set_progress(100.0);
  ctl_.finish(rep_.failed ? JobOutcome::failed : rep_.stopped ? JobOutcome::stopped : JobOutcome::done, result_,
              rep_.message);
  return rep_.failed ? 1 : 0;
}

}  // namespace

int prepare_recording(RecordJob& job) { return Recording(job).run(); }
