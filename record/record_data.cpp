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

}  // namespace

int prepare_recording(RecordJob& job) {
  JobControl own_control;
  JobControl* st = job.control;
  JobControl& ctl = st ? *st : own_control;
  SaveReport rep;
  int32_t result = 0;
  const RecordData& d = job.data;
  auto failure = [&rep](const std::string& why) {
    if (!rep.failed) rep.message = why;
    rep.failed = 1;
  };
  for (const MPEG_Clip& c : job.clips)
    if (output_same_file(d.name.c_str(), c.get_file_name())) {
      failure("the output \"" + d.name + "\" is one of the inputs");
      break;
    }
  if (d.name.empty()) failure("no output name");
  const InputSizes inputs(job.clips);
  // Audio-only kinds have no place for the video a save writes.
  if (d.kind == StreamKind::mpeg_audio || (d.kind != StreamKind::none && !is_mpeg_video_kind(d.kind)))
    failure("output kind " + std::to_string(stream_kind_code(d.kind)) + " holds no video");

  std::unique_ptr<Recorder> rec;
  std::unique_ptr<Save> save;
  if (!rep.failed) {
    EngineError why;
    rec = Recorder::create(job.clips, d, &why, job.frames.get());
    if (rec) {
      rec->set_copy_only(job.copy_only);
      rec->set_whole_gops(job.whole_gops);
    } else {
      failure(why.message);
    }
  }
  // The audio streams (none for an elementary output or a video-only save).
  std::unique_ptr<SaveAudioSet> audio;
  double field_time = 0.5 / 25.0;
  if (!rep.failed && d.n_es >= 2 && !is_video_es_kind(output_type(d.kind, rec->output_es()))) {
    const double rate = rec->output_seqhdr().get_frame_rate();
    field_time = 0.5 / (rate > 0.1 ? rate : 30.0);
    audio = std::make_unique<SaveAudioSet>();
    if (audio->open(job.clips, d, rate > 0.1 ? rate : 30.0) == 0) audio.reset();
  }
  if (!rep.failed) {
    ESData es = rec->output_es();
    if (d.video_pid > 0) es.pid = d.video_pid;
    std::vector<ESData> es_list(1, es);
    if (audio) es_list.insert(es_list.end(), audio->es().begin(), audio->es().end());
    rep.kind = output_type(d.kind, es);
    EngineError why;
    save = Save::create(d.name.c_str(), rep.kind, es_list.data(), int(es_list.size()), &why, d.dvd ? 1 : 0);
    if (!save) {
      failure(why.message);
    } else {
      // Program streams carry only what their streams need.
      const auto kind = output_kind_of_code(d.kind, d.svcd, d.dvd);
      const bool vbr = record_wants_vbr(d) || rec->vbr_flag();
      if (vbr || (kind && output_profile(*kind).vbr)) save->set_vbr();
      if (d.svcd) save->set_svcd();
      if (d.aspect_ratio > 0) save->set_aspect_ratio(d.aspect_ratio);
      if (rep.kind == StreamKind::transport) {
        const MPEG_Clip* tables = transport_tables_kept(d, job.clips);
        if (tables) save->set_psi_sections(tables->get_file_name());
        else if (d.pmt_pid > 0) save->set_pmt_pid(d.pmt_pid);
      }
      save->set_drop_frame_flag(es.drop_frame);
      if (audio) audio->bind(*save);
    }
  }

  bool stopped = false;
  if (!rep.failed) {
    const int total = std::max(rec->get_total_frames(), 1);
    const double step = 100.0 / (2.0 * total);
    int64_t fields = 0;
    double last_p = -1.0;
    bool retried = false;
    const auto report = [&](double written) {
      const double p = std::min(99.0, written * step);
      if (p >= last_p + 0.1 && st) {
        last_p = p;
        ctl.set_progress(std::max(p, ctl.progress()));
      }
    };
    // Audio follows the video the writer holds, never leads it in.
    const auto pump = [&]() {
      if (rep.failed) return false;
      if (audio && save->get_fields() > 0 && audio->pump(save.get(), save->get_fields() * field_time) < 0)
        failure(refused_audio(*save));
      return !rep.failed;
    };
    // Inside a clip re-encoded whole: the multiplexer gets the sound with
    // each GOP (else it holds the whole clip's video waiting for it), and
    // progress, pause and stop follow the coding.
    rec->set_gop_written([&]() {
      if (!pump()) return false;
      report(double(rec->total_fields()));
      return !ctl.checkpoint();
    });
    for (;;) {
      if (ctl.checkpoint()) {
        stopped = true;
        break;
      }
      int f = rec->recode_next_gop(save.get());
      if (rec->failed()) break;
      if (f == 0 && fields == 0 && !retried && !rec->at_end()) {
        retried = true;
        f = 1;
      }
      fields += f;
      if (!pump()) break;
      if (ctl.checkpoint()) {
        stopped = true;
        save->set_abort(1);
        break;
      }
      report(double(fields));
      if (f == 0 || rec->at_end()) break;
    }
    rec->set_gop_written(nullptr);  // it holds this block's locals
    if (rec->failed()) failure(rec->message());
    if (stopped) save->set_abort(1);
  }
  const bool remove = stopped && !ctl.keep_output();
  if (rec && save && !rep.failed && !remove) {
    rec->flush(save.get());
    if (rec->failed()) failure(rec->message());
    // The audio runs to the video's end.
    if (audio && !rep.failed && audio->finish(save.get()) < 0) failure(refused_audio(*save));
  }
  if (save) {
    if (!rep.failed && st) save->report_stdb_error_status(&result);
    if (!rep.failed && !remove && result < 0 && result > kSaveStopped) {
      // The file is kept (it plays in software players), but a hardware
      // player may stall where the decoder's buffer runs dry: say so.
      rep.message = "the decoder's buffer runs dry " + std::to_string(-result) +
                    " times: the file may stall on a hardware player";
      trace("prepare_recording (WARNING): %s\n", rep.message.c_str());
    }
    rep.bytes = save->bytes_written();
    if (Muxer* m = save->muxer())
      for (int i = 0; i < m->stream_count(); ++i) rep.peak_held = std::max(rep.peak_held, m->stream(i)->peak_held());
    const int keep = !rep.failed && !remove;
    if (save->close(keep) != 0 && keep) failure(save->write_failure());
    if (!rep.failed && keep) {
      struct stat sb {};
      if (stat(d.name.c_str(), &sb) == 0) rep.bytes = double(sb.st_size);
    } else {
      rep.bytes = 0;
    }
  }
  tell_shrunk_input(inputs, stopped, &rep);
  if (rec) {
    rep.fields = rec->total_fields();
    rep.frames = rep.fields / 2;
    rep.gops = rec->gops();
    rep.copied = rec->copied();
    rep.reencoded = rec->reencoded();
    rep.decoded = rec->decoded();
    rep.warnings = rec->warnings() + (rep.message.empty() || rep.failed ? 0 : 1);
    rep.overflows = rec->buffer_overflows();
    rep.joins = rec->joins();
  }
  if (audio) rep.audio = audio->report();
  rep.stopped = stopped && !rep.failed;
  if (rep.failed)
    result = kSaveFailed;
  else if (rep.stopped && remove)
    result = kSaveStopped;
  rep.result = result;
  if (rep.failed) trace("prepare_recording (ERROR): %s\n", rep.message.c_str());
  save.reset();
  rec.reset();
  if (job.report) *job.report = rep;
  if (!rep.stopped && job.done) job.done(job.done_arg1, job.done_arg2);
  ctl.set_progress(100.0);
  ctl.finish(rep.failed ? JobOutcome::failed : rep.stopped ? JobOutcome::stopped : JobOutcome::done, result,
             rep.message);
  return rep.failed ? 1 : 0;
}
