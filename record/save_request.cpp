#include "record/save_request.h"

#include <algorithm>
#include <map>

#include "demux/goplist.h"
#include "demux/goplist_cache.h"
#include "clips/clip_streams.h"
#include "foundation/mpeg_fields.h"
#include "foundation/trace.h"
#include "mux/es.h"

OutputProfile output_profile(OutputKind kind) {
  switch (kind) {
    case OutputKind::es: return {StreamKind::mpeg2_video, false, false, false};
    case OutputKind::mpeg1: return {StreamKind::mpeg1_system, false, false, true};
    // A Video CD keeps its constant rate.
    case OutputKind::vcd: return {StreamKind::vcd, false, false, false};
    case OutputKind::ps: return {StreamKind::program, false, false, true};
    case OutputKind::svcd: return {StreamKind::program, false, true, true};
    case OutputKind::dvd: return {StreamKind::program, true, false, true};
    case OutputKind::ts: return {StreamKind::transport, false, false, false};
  }
  return {};
}

namespace {

constexpr std::pair<OutputKind, const char*> kNames[] = {
    {OutputKind::es, "es"},     {OutputKind::mpeg1, "mpeg1"}, {OutputKind::vcd, "vcd"}, {OutputKind::ps, "ps"},
    {OutputKind::svcd, "svcd"}, {OutputKind::dvd, "dvd"},     {OutputKind::ts, "ts"},
};

}  // namespace

std::optional<OutputKind> output_kind_named(std::string_view name) {
  for (const auto& [kind, text] : kNames)
    if (name == text) return kind;
  return std::nullopt;
}

const char* output_kind_name(OutputKind kind) {
  for (const auto& [k, text] : kNames)
    if (k == kind) return text;
  return "";
}

std::optional<OutputKind> output_kind_of_code(StreamKind code, bool svcd, bool dvd) {
  switch (code) {
    case StreamKind::mpeg1_video:
    case StreamKind::mpeg2_video: return OutputKind::es;
    case StreamKind::mpeg1_system: return OutputKind::mpeg1;
    case StreamKind::vcd: return OutputKind::vcd;
    case StreamKind::program: return svcd ? OutputKind::svcd : dvd ? OutputKind::dvd : OutputKind::ps;
    case StreamKind::svcd: return OutputKind::svcd;
    case StreamKind::transport: return OutputKind::ts;
    default: return std::nullopt;
  }
}

void save_widen_range(GOPList* list, SaveRange* r) {
  GOP g;
  if (!list || list->get_gop(int(r->first), &g, 0, 0) < 0 || g.pic_count <= 0) return;
  for (int guard = 0; guard < 2; ++guard) {
    int best = -1;
    for (int i = 0; i < g.pic_count; ++i) {
      if (g.pic_type(i) != PictureType::I) continue;
      const int f = g.first_frame() + g.get_pic_display_frame(i);
      if (f <= r->first && f > best) best = f;
    }
    if (best >= 0) {
      r->first = best;
      break;
    }
    if (list->prev_gop(&g, 0) <= 0) break;
  }
  if (list->get_gop(int(r->last), &g, 0, 0) >= 0 && g.pic_count > 0) r->last = g.end_frame() - 1;
}

namespace {

bool same_file(const MPEG_Clip& a, const MPEG_Clip& b) {
  const char* x = a.get_file_name();
  const char* y = b.get_file_name();
  return x && y && std::string_view(x) == y;
}

// Whether clip b (at position j) may join clip a's run (begun at i).
bool joinable(const MPEG_Clip& a, const MPEG_Clip& b, int i, int j, const std::vector<int>& sources) {
  if (sources.empty()) return same_file(a, b);
  return size_t(i) < sources.size() && size_t(j) < sources.size() && sources[size_t(i)] == sources[size_t(j)];
}

// Every clip widened to whole GOPs; a clip that starts inside or right
// after the one before it in the same file joins it. One range per clip
// left, named by the position of its first clip.
std::vector<SaveRange> widen_clips(EditList& list, const std::vector<int>& sources) {
  std::map<std::string, std::unique_ptr<GOPList>> lists;
  std::vector<SaveRange> runs;
  std::vector<MPEG_Clip> kept;
  int position = 0;
  for (MPEG_Clip& record : list) {
    MPEG_Clip* c = &record;
    SaveRange r{position++, c->start, int64_t(c->start) + c->count - 1};
    const char* file = c->get_file_name();
    if (file && c->count > 0) {
      auto& gl = lists[file];
      if (!gl) {
        gl = std::make_unique<GOPList>();
        if (GoplistCache::take_from_cache(gl.get(), file, 0, 0) != 0) gl.reset();
      }
      if (gl) save_widen_range(gl.get(), &r);
    }
    MPEG_Clip* p = kept.empty() ? nullptr : &kept.back();
    if (p && !runs.empty() && joinable(*p, *c, runs.back().file, r.file, sources)) {
      SaveRange& last = runs.back();
      if (r.first <= last.last + 1 && r.last >= last.first && r.first >= last.first) {
        if (r.last > last.last) last.last = r.last;
        p->set_range(int(last.first), int(last.last));
        continue;
      }
    }
    c->set_range(int(r.first), int(r.last));
    runs.push_back(r);
    kept.push_back(std::move(*c));
  }
  list.records() = std::move(kept);
  return runs;
}

}  // namespace

RecordVideo record_video_asked(int mpeg2, int width, int height, double frame_rate, int bit_rate) {
  SeqHdr seq;
  // Coded sizes are whole macroblocks.
  const int w = (width + 15) & ~15, h = (height + 15) & ~15;
  seq.setup(w, h, bit_rate, frame_rate, mpeg2 ? 1 : 0);
  seq.set_aspect_ratio_information(0);
  // MPEG-1 beyond the constrained parameters: a larger decoder buffer.
  if (!mpeg2 && (w > 768 || h > 576 || (w / 16) * (h / 16) > 396 || bit_rate > 1856000)) {
    seq.constrained_parameters_flag = 0;
    seq.vbv_buffer_size = 112;
  }
  return RecordVideo(seq);
}

std::unique_ptr<RecordVideo> kind_video_rules(OutputKind kind, const SeqHdr& source) {
  int bit_rate = source.get_bit_rate(), width = source.get_horizontal_size(), height = source.get_vertical_size();
  double rate = source.get_frame_rate();
  if (kind == OutputKind::vcd) {
    if (!source.mpeg2 && check_vcd_video(bit_rate, rate, width, height)) return nullptr;
    fix_vcd_video(&bit_rate, &rate, &width, &height);
    return std::make_unique<RecordVideo>(record_video_asked(0, width, height, rate, bit_rate));
  }
  if (kind == OutputKind::svcd) {
    if (check_svcd_video(source.mpeg2, rate, width, height)) return nullptr;
    fix_svcd_video(&rate, &width, &height);
    // An SVCD's video runs at 2.6 Mbit/s at most.
    if (bit_rate <= 0 || bit_rate > 2600000 || source.is_vbr()) bit_rate = 2600000;
    return std::make_unique<RecordVideo>(record_video_asked(1, width, height, rate, bit_rate));
  }
  // An MPEG-1 system stream carries MPEG-1 video only: MPEG-2 pictures are
  // coded again at their size and rate.
  if (kind == OutputKind::mpeg1 && source.mpeg2) {
    // A variable-rate source names no rate to keep.
    if (bit_rate <= 0 || source.is_vbr()) bit_rate = 5000000;
    return std::make_unique<RecordVideo>(record_video_asked(0, width, height, rate, bit_rate));
  }
  return nullptr;
}

void kind_audio_rules(OutputKind kind, RecordData* data) {
  if (data->n_es < 2 || (kind != OutputKind::vcd && kind != OutputKind::svcd && kind != OutputKind::mpeg1)) return;
  ESData& a = data->audio;
  int layer = a.ac3 || a.lpcm ? 0 : a.layer, rate = a.sample_rate, channels = a.channels, bits = a.audio_bit_rate;
  // An SVCD's MPEG audio at 44.1 kHz is copied at any rate it has; the
  // multiplexer of an MPEG-1 system stream refuses AC-3 only.
  const bool fits = kind == OutputKind::vcd    ? check_vcd_audio(layer, rate, channels, bits) != 0
                    : kind == OutputKind::svcd ? layer == 2 && rate == 44100
                                               : !a.ac3 && a.kind != StreamKind::ac3;
  if (fits) return;
  if (kind == OutputKind::vcd) {
    fix_vcd_audio(&layer, &rate, &channels, &bits);
  } else if (kind == OutputKind::svcd) {
    fix_svcd_audio(&layer, &rate, &channels, &bits);
  } else {
    // Layer II at the source's rate, down to stereo.
    layer = 2;
    channels = channels == 1 ? 1 : 2;
    bits = channels == 1 ? 112000 : 224000;
  }
  a.kind = StreamKind::mpeg_audio;
  a.ac3 = 0;
  a.lpcm = 0;
  a.stream_id = 0xC0;
  a.layer = layer;
  a.sample_rate = rate;
  a.channels = channels;
  a.audio_bit_rate = bits;
  data->audio_copy = -1;
  data->check_audio_params();
}

std::string record_video_refusal(const SeqHdr& asked) {
  const int w = asked.get_horizontal_size(), h = asked.get_vertical_size();
  char buf[200];
  // The sizes a sequence header and the encoder's levels can carry.
  const int most_w = asked.mpeg2 ? 1920 : 4095, most_h = asked.mpeg2 ? 1152 : 4095;
  if (w < 16 || h < 16 || w > most_w || h > most_h) {
    std::snprintf(buf, sizeof buf, "a picture of %dx%d is beyond what MPEG-%d video can carry", w, h,
                  asked.mpeg2 ? 2 : 1);
    return buf;
  }
  return {};
}

bool save_request_take_audio(SaveRequest* request) {
  if (!request || request->clips.empty()) return false;
  ESData a;
  if (!mpeg_clip_get_audio_es_data(request->clips[0], &a)) return false;
  RecordData& d = request->options;
  d.n_es = 2;
  d.audio = a;
  d.audio_copy = a.ac3 ? 0 : -1;
  d.check_audio_params();
  return true;
}

namespace {

// The stream the output would take: the reference clip's, else the first's.
bool reference_seqhdr(const SaveRequest& request, SeqHdr* out) {
  const int index = request.options.ref_clip > 0 ? request.options.ref_clip : 0;
  if (index >= request.clips.size()) return false;
  const MPEG_Clip& c = request.clips[index];
  const char* file = c.get_file_name();
  GOPList list;
  if (!file || GoplistCache::take_from_cache(&list, file, c.video_stream_id, c.video_pid) != 0) return false;
  *out = list.get_seqhdr();
  return out->get_horizontal_size() > 0;
}

// A DVD's video coded again runs within the disc's rates: MPEG-2 at 9.8
// Mbit/s at most, MPEG-1 at 1.856. Without an asked rate it takes one
// fit for its picture rather than a small source's (a Video CD's 1.15
// Mbit/s spread over a 720x576 picture).
int dvd_video_bit_rate(const SeqHdr& seq, int asked) {
  const int most = seq.mpeg2 ? 9800000 : 1856000;
  if (asked > 0) return std::min(asked, most);
  const int64_t area = int64_t(seq.get_horizontal_size()) * seq.get_vertical_size();
  const int least = int(std::clamp<int64_t>(4000000 * area / (720 * 576), 1150000, most)) / 400 * 400;
  const int rate = seq.get_bit_rate();
  return seq.is_vbr() || rate <= 0 ? least : std::clamp(rate, least, most);
}

}  // namespace

// A Video CD or SVCD saved from a stream that breaks its rules is coded
// again to them; any other kind keeps what the request asks.
void save_request_apply_kind_rules(SaveRequest* request) {
  RecordData& d = request->options;
  kind_audio_rules(request->kind, &d);
  // Copies keep the source's stream: they code no picture again.
  if (request->gop_only || request->copy_only) {
    d.video_setup.reset();
    return;
  }
  // A disc's multiplex carries no more video than its rules allow.
  const int most = request->kind == OutputKind::vcd ? 1150000 : request->kind == OutputKind::svcd ? 2600000 : 0;
  if (most && d.video.bit_rate > most) d.video.bit_rate = most;
  SeqHdr source;
  const SeqHdr* asked = d.video_setup ? d.video_setup->seq.get() : nullptr;
  if (!asked && !reference_seqhdr(*request, &source)) return;
  auto v = kind_video_rules(request->kind, asked ? *asked : source);
  if (v) {
    // Search ranges set for the picture given up follow the kind's.
    d.encoder.search_h = d.encoder.search_v = 0;
    d.video_setup = std::move(v);
  }
  if (request->kind == OutputKind::dvd && d.video_setup && d.video_setup->seq) {
    SeqHdr seq = *d.video_setup->seq;
    const int rate = dvd_video_bit_rate(seq, d.video.bit_rate);
    if (d.video.bit_rate > 0) d.video.bit_rate = rate;
    if (rate == seq.get_bit_rate()) return;
    seq.set_bit_rate(rate);
    d.video_setup = std::make_unique<RecordVideo>(seq);
  }
}

int save_run(SaveRequest& request, SaveRun* run) {
  save_request_apply_kind_rules(&request);
  const OutputProfile profile = output_profile(request.kind);
  RecordData data = request.options;
  data.kind = profile.mux_type;
  data.name = request.output;
  data.svcd = profile.svcd ? 1 : 0;
  data.dvd = profile.nav_packs ? 1 : 0;
  SaveRun own;
  SaveRun& out = run ? *run : own;
  RecordJob job(request.clips, data, request.control);
  job.report = &out.report;
  job.copy_only = request.copy_only ? 1 : 0;
  job.whole_gops = request.gop_only ? 1 : 0;
  job.frames = std::move(request.frames);
  if (request.gop_only) {
    out.ranges = widen_clips(job.clips, request.sources);
  } else {
    int position = 0;
    for (const MPEG_Clip& c : job.clips) out.ranges.push_back({position++, c.start, int64_t(c.start) + c.count - 1});
  }
  // Joined clips can leave the reference past the list, and a video set-up
  // may ask for what no MPEG stream holds: refused before anything is
  // written.
  std::string refusal;
  if (data.ref_clip > 0 && data.ref_clip >= int(out.ranges.size())) refusal = "the reference range names no clip";
  else if (data.video_setup && data.video_setup->seq) refusal = record_video_refusal(*data.video_setup->seq);
  if (!refusal.empty()) {
    JobControl own_control;
    JobControl& ctl = request.control ? *request.control : own_control;
    out.report.failed = 1;
    out.report.result = kSaveFailed;
    out.report.message = refusal;
    ctl.set_progress(100.0);
    ctl.finish(JobOutcome::failed, kSaveFailed, out.report.message);
    return 1;
  }
  return prepare_recording(job);
}

int check_record_data(StreamKind kind, EditList& list, RecordData* data) {
  if (!data || data->n_es < 1) return 1;
  bool audio = false;
  for (const MPEG_Clip& c : list) audio = audio || c.audio_stream_count > 0;
  if (is_video_es_kind(kind) || !audio) {
    if (data->n_es != 1) trace("check_record_data: kind %d saves video only (%d streams asked)\n", stream_kind_code(kind), data->n_es);
    for (MPEG_Clip& c : list) c.audio_stream_id = -1;
    data->n_es = 1;
  }
  return 0;
}

namespace {

// A multiple of 400 bit/s, as the sequence header holds it.
int header_bit_rate(int bit_rate) { return (bit_rate + 399) / 400 * 400; }

// The asked picture, its unset fields taken from the reference clip's stream.
RecordVideo asked_video(const SaveRequest& request, const SavePicture& p, int bit_rate) {
  SeqHdr s;
  reference_seqhdr(request, &s);
  return record_video_asked(p.mpeg ? p.mpeg - 1 : s.mpeg2, p.width ? p.width : s.get_horizontal_size(),
                            p.height ? p.height : s.get_vertical_size(),
                            p.frame_rate > 0 ? p.frame_rate : s.get_frame_rate(), bit_rate > 0 ? bit_rate : s.get_bit_rate());
}

void apply_audio_format(const SaveAudioFormat& f, RecordData* data) {
  ESData& a = data->audio;
  if (f.layer > 0 && a.ac3) {
    // AC-3 in, MPEG audio out: encoded, not copied.
    a.ac3 = 0;
    a.kind = StreamKind::mpeg_audio;
    a.stream_id = 0xC0;
    data->audio_copy = -1;
  }
  if (f.layer > 0) a.layer = f.layer;
  if (f.sample_rate > 0) a.sample_rate = f.sample_rate;
  if (f.channels > 0) a.channels = f.channels;
  if (f.bit_rate > 0) a.audio_bit_rate = f.bit_rate;
  data->check_audio_params();
}

void apply_video_options(const SaveOptions& o, RecordData* d) {
  d->set_aspect_ratio(o.aspect);
  d->set_field_order(o.field_order);
  d->gop_size = o.gop_size;
  d->sub_gop_size = o.sub_gop_size;
  d->gop_structure = o.gop_structure;
  d->restructure = o.restructure ? 1 : 0;
  d->ref_clip = o.ref_clip;
  d->scene_change = o.scene_change;
  d->film_output = o.film_output;
  d->luma_copy = o.luma_copy;
  d->encoder = o.encoder;
  if (d->encoder.fixed_mquant <= 0) d->encoder.fixed_mq_max_bit_rate = 0;
  if (o.bit_rate > 0) d->video.bit_rate = header_bit_rate(o.bit_rate);
  d->video.vbr = o.vbr ? 1 : 0;
}

}  // namespace

SaveRequest save_request_make(OutputKind kind, std::string output, EditList clips, const SaveOptions& o) {
  SaveRequest request;
  request.kind = kind;
  request.output = std::move(output);
  request.clips = std::move(clips);
  request.gop_only = o.gop_only;
  request.copy_only = o.copy_only;
  request.sources = o.sources;
  RecordData& d = request.options;
  apply_video_options(o, &d);
  if (o.picture.asked())
    d.video_setup = std::make_unique<RecordVideo>(asked_video(request, o.picture, o.bit_rate > 0 ? d.video.bit_rate : 0));
  if (kind == OutputKind::ts) {
    d.pmt_pid = o.pmt_pid;
    d.video_pid = o.video_pid;
    d.audio_pid = o.audio_pid;
  }
  d.audio_crc = o.audio_crc ? 1 : 0;
  if (o.audio && kind != OutputKind::es && save_request_take_audio(&request)) {
    d.pcm_scale = o.gain;
    d.mix_audio = o.mix_audio ? 1 : 0;
    if (!o.audio_copy) apply_audio_format(o.audio_format, &d);
  }
  check_record_data(output_profile(kind).mux_type, request.clips, &d);
  return request;
}
