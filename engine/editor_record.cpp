/*
 * Binds save jobs (EditorRecordData) to an MPEG_Editor. editor_record_set_editor and
 * editor_record_update_range copy the editor's whole movie and a fitted frame range into the job,
 * and editor_record_load reads a stored job and builds or refills the editor from it.
 * EditorRecordData::record writes the job's video and audio choices into the engine's
 * EngineSettings, then calls the editor's frame_record entry points. For video output kinds those
 * entry points lead to editor_record_save, which copies the range into an EditList, turns the
 * settings and stream descriptions into SaveOptions and runs save_run. When a clip needs mixing or
 * overlays, an EngineFrames source renders pictures through a second DTamsel.
 */
#include "engine/editor_record.h"

#include "clips/clip_list.h"
#include "clips/clip_streams.h"
#include "engine/dtamsel.h"
#include "foundation/trace.h"
#include "mux/es.h"
#include "record/record_data.h"
#include "record/save_request.h"

// Nothing changes when either pointer is null or the whole-movie copy fails. copy_flag is touched
// only when the editor has audio. It becomes 1 only if the reference audio query returns 1 and
// reports AC-3, and 0 otherwise.
void editor_record_set_editor(EditorRecordData* rec, MPEG_Editor* editor, bool measure) {
  if (!rec || !editor) return;
  auto whole = editor->frame_copy(0, 0);
  if (!whole) return;
  // One AC-3 sound through the movie is copied by default: coding it again
  // as MPEG audio loses channels and quality for nothing. (MPEG audio is
  // copied anyway where the output's parameters are the source's.)
  AudioInfo ref;
  if (editor->has_audio())
    rec->audio.copy_flag = editor->get_reference_audio_info(&ref) == 1 && ref.audio_type == StreamKind::ac3 ? 1 : 0;
  rec->set_project(*whole);
  editor_record_update_range(rec, editor, measure);
}

// start is reset to 0 when it lies outside [0, total), and count is clamped to the frames left
// after start. With total 100: start 120 and count 0 give start 0 and count 100; start 30 and
// count 90 give count 70. measure chooses the measured copy rates over the header-based mux rates.
// A failed rate query leaves the rates zeroed.
void editor_record_update_range(EditorRecordData* rec, MPEG_Editor* editor, bool measure) {
  if (!rec || !editor || !editor->engine()) return;
  rec->total = editor->get_total_frames();
  if (rec->start >= rec->total || rec->start < 0) rec->start = 0;
  if (rec->count <= 0 || rec->count > rec->total - rec->start) rec->count = rec->total - rec->start;
  const int failed = measure ? editor->get_clip_copy_rates(rec->video.clip_select, &rec->rates)
                             : editor->get_clip_mux_rates(rec->video.clip_select, &rec->rates);
  if (failed) rec->rates = MuxRates{};
}

// The file is read into a local copy, so rec is changed only after the editor has been created or
// refilled. The loader's own nonzero code is passed through. Null arguments, a project without
// clips, or a failed create or replace all return 2. After assignment the range is refitted with
// measured rates.
int editor_record_load(EditorRecordData* rec, const char* file_name, std::unique_ptr<MPEG_Editor>* editor,
                       int size_mode) {
  if (!rec || !editor) return 2;
  EditorRecordData loaded;
  const int r = loaded.load(file_name);
  if (r) return r;
  // A save project without clips saves nothing: it is no valid job.
  if (loaded.project.clips.empty()) {
    trace("EditorRecordData::load (ERROR): no clips\n");
    return 2;
  }
  if (!*editor) {
    auto made = MPEG_Editor::create(loaded.project, size_mode);
    if (!made) return 2;
    *editor = std::move(made);
  } else if (!(*editor)->replace(loaded.project)) {
    return 2;
  }
  *rec = loaded;
  editor_record_update_range(rec, editor->get());
  return 0;
}

namespace {

// Owns a second engine used only to render pictures. shown_ holds the frame the engine was last
// verified to show, or -1 when that is unknown.
class EngineFrames : public FrameSource {
 public:
  explicit EngineFrames(std::unique_ptr<DTamsel> engine) : engine_(std::move(engine)) {}
  // When n follows the last shown frame, a one-frame step is tried first. Either path is accepted
  // only if the engine's current offset really equals n. Any failure resets shown_ to -1, so the
  // next request searches instead of stepping.
  Frame* render(int n) override {
    // A save asks for runs of frames in order: a step is cheaper than a
    // search, which decodes from the GOP's start.
    bool there = shown_ >= 0 && n == shown_ + 1 && engine_->forward(1) == 1 && engine_->get_curr_frame_offset() == n;
    if (!there) there = engine_->search(n, 0, 0) == n && engine_->get_curr_frame_offset() == n;
    shown_ = there ? n : -1;
    if (!there) {
      trace("editor_record_frame_source (ERROR): frame %d cannot be shown\n", n);
      return nullptr;
    }
    return engine_->get_dtv_screen();
  }

 private:
  std::unique_ptr<DTamsel> engine_;
  int shown_ = -1;
};

}  // namespace

// The engine is opened at size mode 0 with audio disabled, because only its pictures are read. The
// result is null when the engine cannot be created from the list.
std::unique_ptr<FrameSource> editor_record_frame_source(const EditList& list) {
  auto engine = DTamsel::create(list, 0);
  if (!engine) return nullptr;
  engine->disable_audio();
  return std::make_unique<EngineFrames>(std::move(engine));
}

// The engine's save options and the caller's stream descriptions as one
// save's options.
static SaveOptions save_options_of(const EngineSettings& s, int n_es, const ESData* es) {
  SaveOptions o;
  o.gop_only = s.gop_only != 0;
  o.gop_size = s.gop_size;
  o.sub_gop_size = s.sub_gop_size;
  o.gop_structure = s.gop_option;
  o.aspect = s.index_option;
  o.restructure = s.gop_fix != 0;
  o.audio_crc = s.audio.crc != 0;
  o.ref_clip = s.ref_clip;
  // Filter parameters 3 and 4: scene-change detection and 24-frame output.
  o.scene_change = s.filter[2];
  o.film_output = s.filter[3];
  // ME parameters 1 and 2 are the search ranges, 3 the search effort.
  o.encoder.search_h = s.me[0];
  o.encoder.search_v = s.me[1];
  o.encoder.me_mode = s.me[2];
  o.encoder.fixed_mquant = s.fixed_mquant;
  o.encoder.fixed_mq_max_bit_rate = s.fixed_mq_max_bit_rate;
  o.encoder.chroma_format = s.output_chroma_format;
  o.encoder.coef_limit = s.coef_limit;
  o.encoder.record_option = s.record_option;
  o.gain = s.gain;
  o.pmt_pid = s.program_pid;
  o.video_pid = s.video_pid;
  o.audio_pid = s.audio_pid;
  // When several descriptions share a type, the last video one and the last audio one win.
  const ESData* video = nullptr;
  const ESData* audio = nullptr;
  for (int i = 0; es && i < n_es; ++i) {
    if (es[i].is_video()) video = &es[i];
    else if (es[i].is_audio()) audio = &es[i];
  }
  if (video) {
    o.bit_rate = video->bit_rate;
    o.vbr = video->vbr != 0;
    // A description with its picture: the output's video when no clip has it.
    if (video->get_video_header() && video->get_video_width() > 0)
      o.picture = {video->is_video_mpeg2() ? 2 : 1, video->get_video_width(), video->get_video_height(),
                   video->get_video_frame_rate()};
  }
  o.audio_copy = s.audio.copy != 0;
  // Explicit audio settings take precedence over the audio description. With neither present,
  // audio_format keeps SaveOptions' default.
  if (s.audio.set)
    o.audio_format = {s.audio.layer, s.audio.sample_rate, s.audio.channels, s.audio.bit_rate};
  else if (audio)
    o.audio_format = {audio->layer, audio->sample_rate, audio->channels, audio->audio_bit_rate};
  return o;
}

// progress is set to 100 even when there is no control. A control is set to 100 and finished as
// failed with kSaveFailed and the reason.
void editor_record_refused(int* progress, JobControl* control, const char* why) {
  if (progress) *progress = 100;
  if (!control) return;
  control->set_progress(100.0);
  control->finish(JobOutcome::failed, kSaveFailed, why);
}

// The range must satisfy start >= 0, count >= 0, start + count <= total and start < total. With
// total 100, start 90 and count 10 pass, but start 100 with count 0 is refused. Every refusal
// shows up as an empty list. The result is 1 only when the run reports neither failure nor stop,
// so a stopped save returns 0.
int editor_record_save(MPEG_Editor* editor, const char* out, StreamKind kind, int start, int count, int* progress,
                       JobControl* control, int n_es, const ESData* es) {
  if (progress) *progress = 0;
  DTamsel* engine = editor ? editor->engine() : nullptr;
  const int total = engine ? engine->get_total_frames() : 0;
  EditList list;
  if (out && engine && start >= 0 && count >= 0 && start + count <= total && start < total)
    list = engine->copy(start, count);
  if (list.empty()) {
    trace("editor_record_save (ERROR): start=%d, count=%d, total=%d\n", start, count, total);
    editor_record_refused(progress, control, "no frames in that range");
    return 0;
  }
  const EngineSettings& settings = engine->get_settings();
  // Which output kind applies depends on the svcd and dvd flags in the settings. An empty result
  // means the kind holds no video.
  const auto output = output_kind_of_code(kind, settings.svcd, settings.dvd);
  if (!output) {
    editor_record_refused(progress, control, "the output kind holds no video");
    return 0;
  }
  SaveRequest request = save_request_make(*output, out, std::move(list), save_options_of(settings, n_es, es));
  // The window's control when it gave one: its pause and stop reach the save.
  request.control = control;
  // Only mixed or overlaid pictures need the engine's rendering.
  bool rendered = false;
  // The first clip's transition length is not counted; any later clip with a transition, or any
  // clip with overlays, needs rendered pictures.
  for (int i = 0; i < request.clips.size(); ++i)
    rendered = rendered || (i > 0 && request.clips[i].transition_length > 0) || !request.clips[i].overlays.empty();
  if (rendered) request.frames = editor_record_frame_source(request.clips);
  SaveRun run;
  save_run(request, &run);
  if (progress) *progress = 100;
  return run.report.failed || run.report.stopped ? 0 : 1;
}

// Works on a copy of the engine's settings and writes it back in one set_settings call. svcd is
// only ever set here, never cleared, while dvd is recomputed on every call: it becomes 1 only for
// a program stream with dvd and without svcd. index_option and chroma_format override the engine
// only when positive. Audio copy is only switched on here, never off. Both return paths give 0
// whatever the save's outcome, which reaches progress or the control instead.
int EditorRecordData::record(MPEG_Editor* editor, JobControl* control) {
  if (!editor || !editor->engine()) {
    editor_record_refused(&progress, control, "no movie to save");
    return 1;
  }
  DTamsel* engine = editor->engine();
  EngineSettings s = engine->get_settings();
  for (int k = 0; k < 4; ++k) s.filter[k] = video.filter[k];
  for (int k = 0; k < 3; ++k) s.me[k] = video.me[k];
  s.gop_size = video.gop_size;
  s.sub_gop_size = video.sub_gop_size;
  s.gop_option = video.gop_option;
  s.fixed_mquant = video.fixed_mquant;
  s.fixed_mq_max_bit_rate = video.fixed_mq_max_bit_rate;
  s.reserved_word = video.reserved;
  if (output_type == StreamKind::program && svcd) s.svcd = 1;
  s.dvd = output_type == StreamKind::program && dvd && !svcd ? 1 : 0;
  if (video.index_option > 0) s.index_option = video.index_option;
  if (video.chroma_format > 0) s.output_chroma_format = video.chroma_format;
  // AC-3 goes only into program and transport streams.
  const auto output = output_kind_of_code(output_type, svcd != 0, dvd != 0);
  if (audio.copy_flag && output && (*output == OutputKind::ps || *output == OutputKind::dvd || *output == OutputKind::ts))
    s.audio.copy = 1;
  s.audio.crc = audio_crc ? 1 : 0;
  engine->set_settings(s);
  // A separate audio encoder is set when the job has audio and its clip selection is negative or
  // differs from the video's.
  if (audio.has_audio && (audio.clip_select < 0 || audio.clip_select != video.clip_select))
    editor->set_audio_encoder(audio.layer, audio.sample_rate, audio.channels, audio.bit_rate, audio.clip_select);
  if (output_type == StreamKind::transport) {
    editor->set_program_pid(program_pid);
    editor->set_video_pid(video_pid);
    editor->set_audio_pid(audio_pid);
  }
  const char* out = second_file_name.c_str();
  // The progress variable is passed only when there is no control; with a control, the status
  // variants report through it instead.
  int* value = control ? nullptr : &progress;
  // A clip whose video already has the output's parameters: saved as it is.
  if (video.clip_select >= 0 && video.fixed_mquant == 0) {
    if (control) editor->frame_record_status(out, output_type, video.clip_select, start, count, control);
    else editor->frame_record(out, output_type, video.clip_select, start, count, value);
    return 0;
  }
  // es[0] describes the video, with 0xE0, the first MPEG video stream id. An audio description,
  // when one is added, goes into es[1].
  ESData es[2];
  SeqHdr picture;
  picture.setup(video.width, video.height, video.bit_rate, video.frame_rate, video.mpeg2_format ? 1 : 0);
  es[0].set_video_header(picture);
  es[0].stream_id = 0xE0;
  es[0].bit_rate = video.bit_rate;
  es[0].pid = video_pid;
  int n = 1;
  StreamKind kind = output_type;
  // A video elementary output becomes MPEG-1 or MPEG-2 video, as mpeg2_format says, and carries no
  // audio description. Otherwise, audio layer 0 selects AC-3 with id 0x80, and any other layer
  // selects MPEG audio with id 0xC0.
  if (is_video_es_kind(kind)) {
    kind = video.mpeg2_format ? StreamKind::mpeg2_video : StreamKind::mpeg1_video;
  } else if (editor->has_audio()) {
    ESData& a = es[1];
    a.kind = audio.layer ? StreamKind::mpeg_audio : StreamKind::ac3;
    a.ac3 = audio.layer ? 0 : 1;
    a.stream_id = audio.layer ? 0xC0 : 0x80;
    a.layer = audio.layer;
    a.sample_rate = audio.sample_rate;
    a.channels = audio.channels;
    a.audio_bit_rate = audio.bit_rate;
    a.pid = audio_pid;
    n = 2;
  }
  if (control) editor->frame_record_range_status(out, kind, n, es, start, count, control);
  else editor->frame_record_range(out, kind, n, es, start, count, value);
  return 0;
}
