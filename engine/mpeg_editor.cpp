/*
 * Wraps one DTamsel engine and converts between EClip projects and the engine's EditLists. Editing
 * calls check their range in seconds or frames against the movie's current total, then forward to
 * the engine; bad ranges are traced and return 0, 0.0 or null. Copies carry the gain envelope over
 * the span they cover. Saves go through save_entry, which checks the output folder, refuses
 * outputs that are sources of the movie, and maps the stream kind. Mapped video kinds then go to
 * editor_record_save; kinds that map to none write the copied range as a project file.
 */
#include "engine/mpeg_editor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "access/dtv.h"
#include "access/effects.h"
#include "clips/clip_list.h"
#include "clips/cliplist_file.h"
#include "engine/editor_record.h"
#include "foundation/output_path.h"
#include "foundation/trace.h"

// A name that does not open as a project fills error with no_movie and returns null; a null name
// is reported as an empty name.
std::unique_ptr<MPEG_Editor> MPEG_Editor::create(const char* file_name, int size_mode, int sample_rate, int channels,
                                                 EngineError* error) {
  EClip project;
  if (!file_name || project.init(file_name, 0) != 0) {
    if (error) {
      error->code = EngineError::no_movie;
      error->message = std::string("<") + (file_name ? file_name : "") +
                       ">: not a movie, editor project or clip list that opens";
    }
    return nullptr;
  }
  return create(project, size_mode, sample_rate, channels, error);
}

// A sample_rate of 0 means the format is chosen here. It defaults to 44100 Hz stereo, or takes the
// first clip's rate when that clip has audio, with 2 channels when the clip reports none. For
// example, a 48000 Hz clip reporting 0 channels plays at 48000 Hz stereo. A nonzero sample_rate
// keeps the caller's channels as given. The gain envelope is applied only when it has more than
// one entry.
std::unique_ptr<MPEG_Editor> MPEG_Editor::create(const EClip& project, int size_mode, int sample_rate, int channels,
                                                 EngineError* error) {
  const EditList list = eclip_2_mpeg_clip(project, 0);
  if (list.empty()) {
    if (error) {
      error->code = EngineError::no_movie;
      error->message = "the project holds no clip that opens";
    }
    return nullptr;
  }
  std::unique_ptr<MPEG_Editor> ed(new MPEG_Editor);
  ed->engine_ = DTamsel::create(list, size_mode, error);
  // The sound plays at the caller's format, else at the first clip's.
  if (sample_rate == 0) {
    sample_rate = 44100;
    channels = 2;
    if (list[0].audio_stream_count > 0 && list[0].sample_rate > 0) {
      sample_rate = list[0].sample_rate;
      channels = list[0].channels > 0 ? list[0].channels : 2;
    }
  }
  // An engine that fails to open returns null; error was passed to DTamsel::create so it can
  // describe the failure.
  if (!ed->engine_) return nullptr;
  ed->engine_->set_audio_format(sample_rate, channels);
  if (project.pcm_scale.size() > 1) ed->engine_->set_pcm_scale(project.pcm_scale);
  return ed;
}

static std::unique_ptr<EClip> to_project(const EditList& list) {
  // An empty list gives null; otherwise the new project returned by mpeg_clip_2_eclip is taken
  // into ownership.
  if (list.empty()) return nullptr;
  return std::unique_ptr<EClip>(mpeg_clip_2_eclip(list));
}

// A copied range carries the player's gain envelope over its span, so that
// pasting it elsewhere keeps the levels it had.
std::unique_ptr<EClip> MPEG_Editor::with_gain(std::unique_ptr<EClip> project, double start, double length) {
  // A null project passes through unchanged, so failed copies need no extra check here.
  if (project) project->pcm_scale = pcm_scale_range(engine_->get_pcm_scale(), start, length);
  return project;
}

std::unique_ptr<EClip> MPEG_Editor::copy(double start, double length) {
  if (!engine_) return nullptr;
  const double total = get_total_time();
  // The negated comparisons also reject NaN. The span may end exactly at the total: with total
  // 10.0, start 8 and length 2 pass, but length 2.5 is refused.
  if (!(start >= 0) || !(length >= 0) || start + length > total) {
    trace("MPEG_Editor::copy (ERROR): start=%.2f, length=%.2f, total=%.2f\n", start, length, total);
    return nullptr;
  }
  return with_gain(to_project(engine_->copy_time(start, length)), start, length);
}

int MPEG_Editor::paste(const EClip& project, double t, int effect_id, double seconds) {
  if (!engine_) return 0;
  const double total = get_total_time();
  // A position that is negative, NaN or past the end makes the paste append at the end. Only
  // nonzero positions are traced.
  if (!(t >= 0) || t > total) {
    if (t != 0) trace("MPEG_Editor::paste (ERROR): insert=%.2f, total=%.2f\n", t, total);
    t = total;
  }
  const EditList list = eclip_2_mpeg_clip(project, 1);
  if (list.empty()) return 0;
  return engine_->paste_time(list, t, effect_id, seconds);
}

int MPEG_Editor::replace(const EClip& project) {
  if (!engine_) return 0;
  const EditList list = eclip_2_mpeg_clip(project, 0);
  if (list.empty()) return 0;
  return engine_->replace(list);
}

double MPEG_Editor::insert_transitions(double t, int effect_id, double seconds) {
  if (!engine_) return 0.0;
  // Valid ids run from 1 to effect_op_get_count() - 1.
  if (effect_id <= 0 || effect_id >= effect_op_get_count()) {
    trace("MPEG_Editor::insert_transitions (ERROR): invalide effect op-id=%d\n", effect_id);
    return 0.0;
  }
  const EffectOp op = effect_op_get(effect_id);
  if (!op) {
    trace("MPEG_Editor::insert_transitions (ERROR): invalid special effect id = %d\n", effect_id);
    return 0.0;
  }
  const double total = get_total_time();
  // The op, called with all-zero arguments, reports its kind. Kind 2 also needs the transition to
  // fit before t: t 1.0 with seconds 2.0 is refused.
  const unsigned kind = op(0, 0, nullptr, nullptr, nullptr, nullptr, 0, 0);
  if (!(t >= 0) || !(seconds >= 0) || t + seconds > total || (kind == 2 && seconds > t)) {
    trace("MPEG_Editor::insert_transitions (ERROR): insert=%.2f, effect=%d, transitions=%.2f, total=%.2f\n", t,
          effect_id, seconds, total);
    return 0.0;
  }
  return engine_->insert_transitions_time(t, effect_id, seconds);
}

int MPEG_Editor::add_overlay(const char* image_file, OverlayKind kind, int value, int frame, int length) {
  return engine_ ? engine_->add_overlay(image_file, kind, value, frame, length) : 0;
}

std::unique_ptr<EClip> MPEG_Editor::frame_copy(int start, int count) {
  if (!engine_) return nullptr;
  const int total = get_total_frames();
  // Both count 0 and a range ending exactly at the total are accepted.
  if (start < 0 || count < 0 || start + count > total) {
    trace("MPEG_Editor::frame_copy (ERROR): start=%d, count=%d, total=%d\n", start, count, total);
    return nullptr;
  }
  const double from = engine_->frame_2_time(start);
  // The gain envelope's span is the time between frame start and frame start + count.
  return with_gain(to_project(engine_->copy(start, count)), from, engine_->frame_2_time(start + count) - from);
}

int MPEG_Editor::frame_cut(int start, int count) {
  if (!engine_) return 0;
  const int total = get_total_frames();
  if (start < 0 || count < 0 || start + count > total) {
    trace("MPEG_Editor::frame_cut (ERROR): start=%d, count=%d, total=%d\n", start, count, total);
    return 0;
  }
  return engine_->cut(start, count);
}

int MPEG_Editor::frame_paste(const EClip& project, int frame) {
  if (!engine_) return 0;
  const int total = get_total_frames();
  // A negative frame is refused; a frame past the end is clamped to the total, which appends.
  if (frame < 0) {
    trace("MPEG_Editor::frame_paste (ERROR): insert=%d, total=%d\n", frame, total);
    return 0;
  }
  frame = std::min(frame, total);
  const EditList list = eclip_2_mpeg_clip(project, 0);
  if (list.empty()) return 0;
  return engine_->paste(list, frame, 0, 0);
}

int MPEG_Editor::frame_insert_transitions(int frame, int effect_id, int length) {
  if (!engine_) return 0;
  if (effect_id <= 0 || effect_id >= effect_op_get_count() || !effect_op_get(effect_id)) {
    trace("MPEG_Editor::insert_transitions (ERROR): invalide effect op-id=%d\n", effect_id);
    return 0;
  }
  const int total = get_total_frames();
  // A transition needs at least one frame and must end by the total.
  if (frame < 0 || length < 1 || frame + length > total) {
    trace("MPEG_Editor::insert_transitions (ERROR): insert=%d, effect=%d, transitions=%d, total=%d\n", frame,
          effect_id, length, total);
    return 0;
  }
  return engine_->insert_transitions(frame, effect_id, length);
}

int MPEG_Editor::frame_remove_transitions(int frame) {
  if (!engine_) return 0;
  // frame may equal the total, one past the last frame.
  if (frame < 0 || frame > get_total_frames()) {
    trace("MPEG_Editor::frame_remove_transitions (ERROR): insert=%d\n", frame);
    return 0;
  }
  return engine_->remove_transitions(frame);
}

int MPEG_Editor::save_image(const char* file, StreamKind type, int quality) {
  if (!engine_ || !file) return 0;
  // The image may not overwrite any clip file or overlay image of the movie.
  if (editor_output_is_source(file, engine_->get_clip_list())) {
    trace("MPEG_Editor::save_image (ERROR): <%s> is a source of the movie\n", file);
    return 0;
  }
  return engine_->save_image(file, type, quality);
}

bool MPEG_Editor::is_at_clip_end() const {
  if (!engine_ || !engine_->get_dtv()) return false;
  // True only at the end of a clip that exists and is the last one in the list.
  return engine_->get_dtv()->is_at_clip_end() && engine_->get_current_clip() &&
         engine_->get_current_clip_index() + 1 == engine_->get_clip_count();
}

bool MPEG_Editor::is_at_clip_start() const {
  if (!engine_ || !engine_->get_dtv()) return false;
  // True only at the start of clip index 0.
  return engine_->get_dtv()->is_at_clip_start() && engine_->get_current_clip_index() == 0;
}

// *start and *count are in and out. A file name is returned only for a single MPEG video clip that
// has video and no overlays. A request for the whole of an untrimmed file returns null. *count
// below 1 becomes the clip's count, and *start is shifted by the clip's start: a clip at 100 with
// count 50 turns 10 and 0 into 110 and 50.
const char* MPEG_Editor::get_trim_range(int* start, int* count) const {
  if (!engine_ || !start || !count) return nullptr;
  const EditList& list = engine_->get_clip_list();
  if (list.size() != 1) return nullptr;
  const MPEG_Clip* c = &list[0];
  if (!Clip::is_mpeg_video_type(c->clip_type) || c->video_stream_count < 1 ||
      !c->overlays.empty())
    return nullptr;
  const bool whole = c->start == 0 && c->count >= c->video_frame_total;
  if (whole && *start < 1 && (*count < 1 || *count >= c->video_frame_total)) return nullptr;
  if (*count < 1) *count = c->count;
  *start += c->start;
  return c->get_file_name();
}

StreamKind editor_record_kind(StreamKind kind) {
  // MPEG audio, AC-3, transport and the MPEG video kinds other than svcd pass through unchanged;
  // every other kind becomes none.
  if (kind == StreamKind::mpeg_audio || kind == StreamKind::ac3 || kind == StreamKind::transport ||
      (is_mpeg_video_kind(kind) && kind != StreamKind::svcd))
    return kind;
  return StreamKind::none;
}

// A match against any clip's file or any overlay's image file counts.
bool editor_output_is_source(const char* out, const EditList& list) {
  for (const MPEG_Clip& c : list) {
    if (output_same_file(out, c.get_file_name())) return true;
    for (const OverlayClip& o : c.overlays)
      if (output_same_file(out, o.get_image_file())) return true;
  }
  return false;
}

// Why no file could be made in the output's folder (an error number; 0
// when one can), without touching an existing file of that name.
static int output_folder_error(const char* out) {
  // The folder is the text before the last slash: "a/b.mpg" gives "a", "/x.mpg" gives "/", and
  // "x.mpg" gives ".". The errno fallbacks keep a failed call from reading as success.
  std::string dir = out;
  const size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return errno ? errno : ENOENT;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return access(dir.c_str(), W_OK) == 0 ? 0 : (errno ? errno : EACCES);
}

// Checks run in order: output folder, output-is-source, then kind. Every refusal ends through
// editor_record_refused. n_es and es are used only for mapped video kinds. The project-file path
// sets progress to 100 before writing and leaves it there if the write fails.
int MPEG_Editor::save_entry(const char* out, StreamKind kind, int start, int count, int* progress, JobControl* control,
                            int n_es, const ESData* es) {
  const int folder_error = out ? output_folder_error(out) : EINVAL;
  if (!engine_ || !out || folder_error) {
    trace("MPEG_Editor::record (ERROR): cannot create <%s>\n", out ? out : "");
    const std::string why = std::string("the output cannot be created") +
                            (folder_error ? std::string(": ") + std::strerror(folder_error) : std::string());
    editor_record_refused(progress, control, why.c_str());
    return 0;
  }
  if (editor_output_is_source(out, engine_->get_clip_list())) {
    trace("MPEG_Editor::record (ERROR): <%s> is a source of the movie\n", out);
    editor_record_refused(progress, control, "the output is a source of the movie");
    return 0;
  }
  const StreamKind mapped = editor_record_kind(kind);
  if (mapped == StreamKind::mpeg_audio || mapped == StreamKind::ac3) {
    // Audio-only outputs belong to the audio editor's writer.
    trace("MPEG_Editor::record (ERROR): audio-only output kind %d\n", stream_kind_code(kind));
    editor_record_refused(progress, control, "the output kind holds no video");
    return 0;
  }
  if (mapped != StreamKind::none) return editor_record_save(this, out, mapped, start, count, progress, control, n_es, es);
  auto project = frame_copy(start, count);
  if (!project) {
    editor_record_refused(progress, control, "no frames in that range");
    return 0;
  }
  if (progress) *progress = 100;
  if (control) control->set_progress(100.0);
  // Written beside the target, renamed over it only when whole.
  OutputPath output;
  // The project is written under OutputPath's write name and renamed only by commit. Any failed
  // step leaves an earlier file of that name in place.
  if (output.begin(out, {}, OutputPath::Special::refuse) || project->save(output.write_name().c_str()) != 0 ||
      output.commit()) {
    trace("MPEG_Editor::record (ERROR): writing <%s> failed\n", out);
    if (control) control->finish(JobOutcome::failed, kSaveFailed, "the output could not be written");
    return 0;
  }
  if (control) control->finish(JobOutcome::done);
  return 1;
}

int MPEG_Editor::record_clip(const char* out, StreamKind kind, int selected_clip, int start, int count, int* progress,
                             JobControl* control) {
  // The clip index is checked only when an engine exists; without one, save_entry does the
  // refusing.
  if (engine_ && (selected_clip < 0 || selected_clip >= get_clip_count())) {
    trace("DTamsel::record_selected_clip (ERROR): invalid selected_clip=%d\n", selected_clip);
    editor_record_refused(progress, control, "no such clip");
    return 0;
  }
  return save_entry(out, kind, start, count, progress, control);
}

// Progress-only variant: no control is passed.
int MPEG_Editor::frame_record(const char* out, StreamKind kind, int selected_clip, int start, int count, int* progress) {
  return record_clip(out, kind, selected_clip, start, count, progress, nullptr);
}

int MPEG_Editor::frame_record_status(const char* out, StreamKind kind, int selected_clip, int start, int count,
                                     JobControl* control) {
  // Control-only variant: no progress variable is passed.
  return record_clip(out, kind, selected_clip, start, count, nullptr, control);
}

int MPEG_Editor::frame_record_range(const char* out, StreamKind kind, int start, int count, int* progress) {
  // This variant has no stream descriptions, so a mapped save takes its options from the engine's
  // settings alone.
  return save_entry(out, kind, start, count, progress, nullptr);
}

int MPEG_Editor::frame_record_range(const char* out, StreamKind kind, int n_es, const ESData* es, int start, int count,
                                    int* progress) {
  return save_entry(out, kind, start, count, progress, nullptr, n_es, es);
}

int MPEG_Editor::frame_record_range_status(const char* out, StreamKind kind, int n_es, const ESData* es, int start,
                                           int count, JobControl* control) {
  return save_entry(out, kind, start, count, nullptr, control, n_es, es);
}
