// Edits of the player view with undo and redo, the snapshot of the shown
// frame and the stream-information reload.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/editor/player_view.h"
#include "app/shell/editor_settings.h"
#include "app/shell/file_utils.h"
#include "app/shell/ieditor.h"
#include "platform/services.h"

// Rejects a range that does not lie wholly inside the movie; with 100 frames, start 90 and count
// 10 ends on frame 99 and passes, while count 11 reaches frame 100 and returns 0. The whole list
// is copied before the cut so that undo can restore it. If the cut fails, the copy is dropped and
// nothing is recorded. The marks are left to the caller, which follows a success with
// adjust_marks.
int CQuarvelPlayerView::cut_frames(int kind, int start, int count) {
  if (!editor_ || start < 0 || count <= 0 || start >= total_frames || start + count - 1 >= total_frames) return 0;
  std::unique_ptr<EClip> snapshot = editor_->frame_copy(0, 0);
  if (!snapshot) return 0;
  if (!editor_->frame_cut(start, count)) return 0;
  undo_history_.push(EditRecord(kind, std::move(snapshot), mark_in, mark_out, insert_point, current_frame));
  redo_history_.clear();
  ++edit_serial_;
  return 1;
}

void CQuarvelPlayerView::merge_segment() {
  // Keeps only frames in..out. With in at 0 only the tail is cut: with 100 frames and out 59, 40
  // frames go from frame 60 on. With in at 0 and out on the last frame, n is 0, cut_frames refuses
  // it, and nothing changes.
  const int in = mark_in, out = mark_out, total = total_frames;
  if (in == 0) {
    const int n = total - out - 1;
    if (cut_frames(kEditCut, out + 1, n)) adjust_marks(kEditCut, out + 1, n, true);
    return;
  }
  if (out == total - 1) {
    if (cut_frames(kEditCut, 0, in)) adjust_marks(kEditCut, 0, in, true);
    return;
  }
  std::unique_ptr<EClip> snapshot = editor_->frame_copy(0, 0);
  if (!snapshot) return;
  // Both cuts share one snapshot, so a single undo restores both. The tail goes first so that
  // cutting it leaves the head's frame numbers unchanged.
  const int tail = editor_->frame_cut(out + 1, total - out - 1);
  const int head = editor_->frame_cut(0, in);
  // If only one of the two cuts succeeded, the edit is still recorded.
  if (!tail && !head) return;
  undo_history_.push(EditRecord(kEditPaste, std::move(snapshot), in, out, insert_point, current_frame));
  redo_history_.clear();
  ++edit_serial_;
  total_frames = std::max(1, editor_->get_total_frames());
  mark_in = 0;
  mark_out = total_frames - 1;
  // Keep the current frame and insert point inside the new movie, on the
  // same source frame where it survived.
  auto inside = [&](int v) { return std::clamp(v - (head ? in : 0), 0, total_frames - 1); };
  insert_point = inside(insert_point);
  current_frame = inside(current_frame);
  toolbar_.set_range(total_frames, 0.0);
  toolbar_marks();
  goto_exact(current_frame, true);
}

// n is the number of frames pasted, the sum of every sub-clip's count.
int CQuarvelPlayerView::paste_clip(const EClip& clip, int at) {
  std::unique_ptr<EClip> snapshot = editor_->frame_copy(0, 0);
  if (!snapshot) return 0;
  int n = 0;
  for (const auto& c : clip.clips) n += c.count;
  if (!editor_->frame_paste(clip, at)) return 0;
  undo_history_.push(EditRecord(kEditPaste, std::move(snapshot), mark_in, mark_out, insert_point, current_frame));
  redo_history_.clear();
  ++edit_serial_;
  // Positions after at move up by n, and then n frames from the adjusted insert point are
  // selected, clipped at the last frame.
  adjust_marks(kEditPaste, at, n, true);
  mark_in = insert_point.load();
  mark_out = std::min(insert_point + n - 1, total_frames - 1);
  toolbar_marks();
  return 1;
}

// Positions after start move by delta; for a cut, a position inside the cut span falls back to
// start. Cutting 5 frames at 10 (end 14) sends 12 to 10 and 20 to 15, while 10 stays. Pasting 5 at
// 10 sends 12 to 17.
void CQuarvelPlayerView::adjust_marks(int kind, int start, int count, bool redraw) {
  const int delta = kind == kEditCut ? -count : count;
  const int end = start + count - 1;
  auto move = [&](std::atomic<int>& v) {
    const int x = v;
    if (x > start) v = (kind == kEditPaste || x > end) ? x + delta : start;
  };
  move(mark_out);
  move(mark_in);
  move(insert_point);
  bool force = false;
  const int cur = current_frame;
  // When the current frame lands on start, the picture at that number has changed, so the redraw
  // is forced.
  if (cur > start && (kind == kEditPaste || cur > end)) {
    current_frame = cur + delta;
  } else if (cur >= start) {
    current_frame = start;
    force = true;
  }
  total_frames = std::max(1, editor_->get_total_frames());
  // After a cut, the old end mark may lie past the new last frame.
  mark_out = std::min(mark_out.load(), total_frames - 1);
  // Keep every position inside the movie (a cut may end at its last frame).
  insert_point = std::clamp(insert_point.load(), 0, total_frames - 1);
  current_frame = std::clamp(current_frame.load(), 0, total_frames - 1);
  // Crossed marks fall back to the whole movie and force a redraw even when redraw is false;
  // otherwise a call without redraw ends here, before the toolbar is touched.
  if (mark_out < mark_in) {
    mark_in = 0;
    mark_out = total_frames - 1;
    force = true;
  } else if (!redraw) {
    return;
  }
  toolbar_.set_range(total_frames, 0.0);
  toolbar_marks();
  toolbar_.set_position(current_frame);
  goto_exact(current_frame, force);
}

void CQuarvelPlayerView::restore_edit(EditRecord& record) {
  // The record is consumed: its snapshot becomes the list and is then released. The positions are
  // clamped to the restored length, and mark_out is kept no lower than mark_in.
  editor_->replace(*record.snapshot);
  record.snapshot.reset();
  total_frames = std::max(1, editor_->get_total_frames());
  mark_in = std::clamp(record.mark_in, 0, total_frames - 1);
  mark_out = std::clamp(record.mark_out, mark_in.load(), total_frames - 1);
  insert_point = std::clamp(record.insert_point, 0, total_frames - 1);
  current_frame = std::clamp(record.current_frame, 0, total_frames - 1);
  toolbar_.set_range(total_frames, 0.0);
  toolbar_marks();
  goto_exact(current_frame, true);
  // An Insert dialog open meanwhile must not keep the list it was given.
  refresh_insert_dialog();
}

// Takes the newest step of one history back, keeping the state it leaves
// as a step of the other; a state that cannot be copied keeps the step.
void CQuarvelPlayerView::step_history(EditHistory& from, EditHistory& to) {
  // A popped record of kind kEditEmpty, or one without a snapshot, is dropped and nothing changes.
  EditRecord r = from.pop();
  if (r.kind == kEditEmpty || !r.snapshot) return;
  std::unique_ptr<EClip> now = editor_->frame_copy(0, 0);
  if (!now) {
    from.push(std::move(r));
    return;
  }
  // The state being left is pushed onto the other history before the restore, so the opposite
  // command can return to it.
  to.push(EditRecord(kEditState, std::move(now), mark_in, mark_out, insert_point, current_frame));
  restore_edit(r);
  ++edit_serial_;
}

void CQuarvelPlayerView::undo() { step_history(undo_history_, redo_history_); }

void CQuarvelPlayerView::redo() { step_history(redo_history_, undo_history_); }

int CQuarvelPlayerView::remove_transition(int frame) {
  // Recorded as kEditCut. Positions are reset only when the frame count changed: a stale end mark
  // collapses both marks onto the last frame, and a current frame past the end goes to 0.
  std::unique_ptr<EClip> snapshot = editor_->copy(0, 0);
  if (!snapshot) return 0;
  if (!editor_->frame_remove_transitions(frame)) return 0;
  undo_history_.push(EditRecord(kEditCut, std::move(snapshot), mark_in, mark_out, insert_point, current_frame));
  redo_history_.clear();
  ++edit_serial_;
  const int total = std::max(1, editor_->get_total_frames());
  if (total != total_frames) {
    total_frames = total;
    if (mark_out >= total) {
      mark_in = total - 1;
      mark_out = total - 1;
    }
    if (current_frame >= total) current_frame = 0;
    insert_point = std::min(insert_point.load(), total - 1);
    toolbar_.set_range(total, 0.0);
    toolbar_marks();
    goto_exact(current_frame, true);
  }
  return 1;
}

namespace {

// One row per save type: the dialog format, the extension, the stream kind given to save_image,
// and a filter that lists its own extension first.
struct ImageType {
  ImageFormat format;
  const char* ext;
  StreamKind kind;  // save_image's
  const char* filter;
};

const ImageType kImageTypes[3] = {
    {ImageFormat::Bitmap, ".bmp", StreamKind::bitmap_image, "Image File (*.bmp;*.jpg;*.mpv)|*.bmp;*.jpg;*.mpv|All (*.*)|*.*||"},
    {ImageFormat::Jpeg, ".jpg", StreamKind::jpeg_image, "Image File (*.jpg;*.bmp;*.mpv)|*.jpg;*.bmp;*.mpv|All (*.*)|*.*||"},
    {ImageFormat::Mpeg, ".mpv", StreamKind::mpeg1_video, "Image File (*.mpv;*.bmp;*.jpg)|*.mpv;*.bmp;*.jpg|All (*.*)|*.*||"},
};

// Maps the remembered extension to a row of kImageTypes by substring, so ".jpg" gives 1; anything
// unrecognised gives 0.
int type_of_setting(const std::string& ext) {
  if (ext.find("jpg") != std::string::npos) return 1;
  if (ext.find("mpv") != std::string::npos) return 2;
  return 0;
}

std::string lower(std::string s) {
  // The cast to unsigned char keeps negative chars out of tolower, where they would be undefined.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

void CQuarvelPlayerView::take_snapshot() {
  if (!editor_) return;
  EditorSettings fallback;
  // Without settings, a local default is used, and the choices made here are lost when the call
  // returns.
  EditorSettings& s = settings_ ? *settings_ : fallback;
  const int preferred = type_of_setting(s.image_extension);
  FileDialogRequest req;
  req.kind = FileDialogKind::SaveImage;
  req.title = "Save Image";
  req.folder = s.save_folder;
  req.filter = kImageTypes[preferred].filter;
  req.must_exist = false;
  req.overwrite_prompt = true;
  req.image_format = kImageTypes[preferred].format;
  const FileDialogResult res = platform().dialogs->run(req);
  if (!res.accepted || res.paths.empty()) return;
  std::string path = res.paths[0];
  // The format chosen in the dialog is clamped to 0..2 so it can index kImageTypes.
  int type = std::clamp(int(res.image_format), 0, 2);
  const std::string name = path_file_name(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) {
    path += kImageTypes[type].ext;
    // The dialog asked about overwriting the name without its extension, so the completed name is
    // confirmed again.
    if (!confirm_replace(path)) return;
  } else {
    // A typed known extension says the type.
    const std::string ext = lower(name.substr(dot));
    for (int t = 0; t < 3; ++t)
      if (ext == kImageTypes[t].ext) type = t;
  }
  s.image_extension = kImageTypes[type].ext;
  s.set_save_folder(path);
  // Never over a movie being read, nor where nothing can be written.
  bool refused = platform().file_use->in_use(path) || !platform().file_use->writable(path);
  // Writing over any of the movie's own source files is refused.
  for (const std::string& f : editor_->source_files()) refused = refused || f == path;
  // The image is written at quality 85, and only a return of 1 counts as success.
  if (refused || editor_->save_image(path, kImageTypes[type].kind, 85) != 1) {
    platform().prompter->message(PromptIcon::Stop, PromptButtons::Ok, "<" + path + ">: cannot write");
    return;
  }
  s.set_save_folder(path);
}

void CQuarvelPlayerView::reload_after_change() {
  const int total = std::max(1, editor_->get_total_frames());
  const double rate = editor_->get_frame_rate();
  // Does nothing when the frame count is unchanged and the rate differs by at most 0.01.
  if (total == total_frames && std::fabs(rate - frame_rate) <= 0.01) return;
  total_frames = total;
  mark_out = std::min(mark_out.load(), total - 1);
  if (!(mark_in < mark_out)) {
    mark_in = 0;
    mark_out = total - 1;
  }
  // An insert point at or past the end mark moves to the middle; with 100 frames it goes to 50.
  if (insert_point >= mark_out) insert_point = total / 2;
  current_frame = 0;
  // Zeroing the rate makes update_frame_period take the editor's rate as new and recompute the
  // period, since it returns early on an equal rate.
  frame_rate = 0.0;
  update_frame_period();
  // When the editor reports no positive rate, the toolbar is given 30000/1001.
  toolbar_.set_range(total, rate > 0 ? rate : 30000.0 / 1001.0);
  toolbar_marks();
  goto_exact(0, true);
}

void CQuarvelPlayerView::file_information() {
  std::unique_ptr<EClip> clip = editor_->copy(0, 0);
  if (!clip) return;
  // Positions go to the dialog in seconds at the old rate and are read back at whatever rate the
  // edited list has.
  const double old_rate = frame_rate > 0 ? frame_rate.load() : 30000.0 / 1001.0;
  FileInfoTimes times;
  times.time_format = toolbar_.show_time_code() ? 1 : 0;
  times.frame_rate = old_rate;
  times.start = mark_in / old_rate;
  times.end = mark_out / old_rate;
  times.insert = insert_point / old_rate;
  times.offset = current_frame / old_rate;
  const int old_frames = total_frames;
  std::unique_ptr<EClip> edited;
  if (!host_->file_information(*clip, &times, &edited) || !edited) return;
  if (!editor_->replace(*edited)) return;
  ++edit_serial_;
  reload_after_change();
  pick_aspect();
  host_->aspect_changed();
  const double rate = frame_rate > 0 ? frame_rate.load() : old_rate;
  // Times typed as frames come back as frame / rate: a hair added keeps
  // the truncation on that frame.
  auto frame_of = [rate](double t) { return int(t * rate + 1e-6); };
  const int last = total_frames - 1;
  const int len = mark_out - mark_in;
  // If the typed end lands on the start mark, the start moves back to keep the old length: with
  // marks 10..20 and an end typed as 10, the start becomes 0. A start landing on the end mark
  // pushes the end forward in the same way.
  int out = std::clamp(frame_of(times.end), 0, last);
  if (out == mark_in) mark_in = std::max(out - len, 0);
  mark_out = out;
  int in = std::clamp(frame_of(times.start), 0, last);
  if (in == mark_out) mark_out = std::min(in + len, last);
  mark_in = std::min(in, mark_out.load());
  insert_point = std::clamp(frame_of(times.insert), 0, last);
  toolbar_.set_show_time_code(times.time_format != 0);
  if (settings_) settings_->display_time_code = times.time_format;
  toolbar_marks();
  // The list kept its frames: a position typed in the window is gone to.
  const int at = std::clamp(frame_of(times.offset), 0, last);
  // When the frame count changed, reload_after_change has already gone to frame 0.
  if (total_frames == old_frames && at != current_frame) goto_exact(at, true);
}

// ---------------------------------------------------------------- closing

void CQuarvelPlayerView::mark_saved(int serial) {
  saved_serial_ = serial;
  // A close that waited for this save happens now, provided no edits remain unsaved.
  if (!close_after_save_) return;
  close_after_save_ = false;
  if (!has_unsaved_edits()) host_->close_window();
}

int CQuarvelPlayerView::query_close(const std::string& title) {
  // Returns 1 when the window may close. After a No, the same serial is not asked about again
  // until another edit.
  if (!has_unsaved_edits() || discarded_serial_ == edit_serial_ || !editor_) return 1;
  char text[1024];
  std::snprintf(text, sizeof text, kUnsavedEditsQuestion, title.c_str());
  // Cancel and any other answer keep the window open.
  switch (platform().prompter->message(PromptIcon::Question, PromptButtons::YesNoCancel, text)) {
    case PromptAnswer::No:
      discarded_serial_ = edit_serial_;
      return 1;
    case PromptAnswer::Yes:
      break;
    default:
      return 0;
  }
  // A save written at once has marked the edits saved by now; one that
  // runs on closes the window when its file is written.
  save_when_length_known();
  if (!has_unsaved_edits()) return 1;
  // While the save job still runs, mark_saved will close the window once it finishes.
  if (host_->save_job_state().running) close_after_save_ = true;
  return 0;
}
