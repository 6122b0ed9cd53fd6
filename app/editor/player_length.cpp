// The player over a movie whose lengths the open estimated: the first
// frame shows at once while every GOP header of those files is read in the
// background; the exact counts then replace the estimates. The End mark
// follows when it stood at the old end, the frame shown keeps its number,
// and a save asked meanwhile runs once the counts are exact (so it never
// drops or repeats a frame). Until then only the frame shown at open is
// sure to keep its picture (a join the samples missed moves every frame
// behind it), so commands that would show or edit any other wait too.
#include <algorithm>

#include "app/editor/player_view.h"
#include "app/shell/ieditor.h"
#include "demux/length_scan.h"

void CQuarvelPlayerView::start_length_walk() {
  std::vector<std::string> files = editor_ ? editor_->estimated_files() : std::vector<std::string>();
  if (files.empty()) return;
  shown_at_open_ = current_frame;
  std::function<bool(const std::string&)> walk = length_walk_fn_;
  if (!walk) walk = [](const std::string& f) { return length_scan_exact(f.c_str()); };
  length_walk_ = std::make_unique<BackgroundQueue>();
  length_walk_->add([this, files = std::move(files), walk = std::move(walk)]() -> std::function<void()> {
    for (const std::string& f : files) (void)walk(f);
    // Runs only while the queue lives, which detach_editor ends first.
    return [this] { length_measured(); };
  });
}

bool CQuarvelPlayerView::length_walk_pending() const { return length_walk_ && length_walk_->pending() > 0; }

void CQuarvelPlayerView::length_measured() {
  if (!editor_) return;
  const int old_total = total_frames;
  if (playing_forward || playing_reverse) stop_playback(false);
  if (editor_->refresh_frame_counts()) {
    const int total = std::max(1, editor_->get_total_frames());
    total_frames = total;
    if (mark_out >= old_total - 1 || mark_out >= total) mark_out = total - 1;
    mark_in = std::min(mark_in.load(), mark_out.load());
    insert_point = std::min(insert_point.load(), total - 1);
    current_frame = std::min(current_frame.load(), total - 1);
    toolbar_.set_range(total, 0.0);
    toolbar_marks();
    goto_exact(current_frame, true);
  }
  // In the order asked, each on what the ones before it left.
  std::vector<HeldCommand> held;
  held.swap(held_);
  for (HeldCommand c : held) {
    if (!editor_) break;
    if (c.code == 0) {
      run_command(c.menu_id);
      continue;
    }
    // Aimed at the estimated end: the end it is now; a cut takes the marks
    // as they stand now.
    if ((c.code == kCodeGoto || c.code == kCodeTrimRight) && c.arg >= old_total - 1) c.arg = total_frames - 1;
    if (c.code == kCodeCut) c.arg = mark_out - mark_in + 1;
    post_command(c.code, c.arg);
  }
  if (save_after_length_) {
    save_after_length_ = false;
    host_->save();
  }
}

void CQuarvelPlayerView::save_when_length_known() {
  if (length_walk_pending()) {
    save_after_length_ = true;
    return;
  }
  host_->save();
}

void CQuarvelPlayerView::hold_command(int code, int arg, int menu_id) {
  // Every key counts (five steps go five frames); a seek only replaces a
  // seek just before it, as a dragged slider asks for many.
  constexpr size_t kMostHeld = 4096;
  if (!held_.empty() && ((code == kCodeGoto && held_.back().code == kCodeGoto) || held_.size() >= kMostHeld))
    held_.back() = {code, arg, menu_id};
  else
    held_.push_back({code, arg, menu_id});
}

bool CQuarvelPlayerView::holds_for_length(int code, int arg) const {
  if (!length_walk_pending()) return false;
  switch (code) {
    case kCodeGoto:
      return arg != shown_at_open_;
    case kCodeStop:
    case kCodeSpeedNormal:
    case kCodeSpeedMedium:
    case kCodeSpeedFast:
    case kCodeAudioOpen:
    case kCodeAudioClose:
    case kCodeAudioReopen:
    case kCodeRefreshInsert:
    case kCodeSave:  // waits on its own (save_when_length_known)
    case kCodeSnapshot:
    case kCodeResize:
      return false;
    default:  // steps, play, edits, copies: other frames or their numbers
      return true;
  }
}
