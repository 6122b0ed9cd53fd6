/*
 * CEditorApp keeps a fixed table of editor slots and opens input files and clips into it through
 * one open queue. start_open copies everything the reading needs into an OpenRequest on the window
 * side, and read_input_file sorts the file into an outcome and builds the editor with nothing of
 * the windows in reach. The queued job hands back a step that runs finish_open, which either
 * reports the outcome or fills a free slot through open_editor_window. Clip opens use the same
 * queue through start_clip_open. Editor callbacks, the close paths, the open timer and the
 * registered commands all act on this shared slot table, the recent list and the queue.
 */
#include "app/shell/editor_app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "app/shell/command_ids.h"
#include "app/shell/editor_settings.h"
#include "app/shell/file_utils.h"
#include "demux/length_scan.h"
#include "clips/file_info.h"
#include "foundation/probe.h"
#include "platform/dsaudio.h"
#include "platform/services.h"

namespace {

// Every user-facing error in this file goes through this one OK-only exclamation box.
void exclamation(const std::string& text) {
  platform().prompter->message(PromptIcon::Exclamation, PromptButtons::Ok, text);
}

// A file that opens for reading and is not a folder.
bool readable_file(const std::string& path) {
  // A pipe would hold the opening until a writer comes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  // A failed fstat counts as unreadable, and so does a folder; the descriptor is closed in every
  // case.
  const bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  ::close(fd);
  return ok;
}

// Case-sensitive: "a.qme" matches ".qme", but "a.QME" does not.
bool ends_with(const std::string& s, const char* tail) {
  const std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// Compares byte by byte after tolower, so "X.MBS" matches ".mbs"; the cast to unsigned char keeps
// bytes above 127 valid arguments for tolower.
bool ends_with_ignoring_case(const std::string& s, const char* tail) {
  const std::string t(tail);
  if (s.size() < t.size()) return false;
  for (size_t i = 0; i < t.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - t.size() + i])) != std::tolower(static_cast<unsigned char>(t[i])))
      return false;
  return true;
}

}  // namespace

// A file that will not open gives 0 segment changes but -1 video streams, so read_input_file's "==
// 0" audio-only test never fires for it.
InputProbe InputProbe::engine() {
  InputProbe p;
  p.stream_type = [](const std::string& path) { return mpegfile_get_stream_type(path.c_str()); };
  p.segment_changes = [](const std::string& path) {
    FileInfoFacade info;
    return info.open(path.c_str()) == 0 ? info.get_stream_info_total() : 0;
  };
  p.video_streams = [](const std::string& path) {
    FileInfoFacade info;
    if (info.open(path.c_str()) != 0) return -1;
    int count = 0;
    info.get_video_infos(&count);
    return count;
  };
  return p;
}

CEditorApp::CEditorApp(EditorFactory factory) : factory_(std::move(factory)) { add_commands(); }

CEditorApp::~CEditorApp() {
  // A file still being read makes no window of a program that ends.
  opens_.reset();
  // Each entry still present is released, which also returns its file-use token.
  for (auto& e : entries_)
    if (e) release_editor(e.get());
}

bool CEditorApp::init_instance(std::string* error) {
  const bool loaded = load_config(error);
  // The recent list is read only when the configuration loaded.
  if (loaded) recent_.read(get_program_folder() + "/" + kRecentFilesFileName);
  EditorSettings& s = editor_settings();
  s.screen_depth = platform().screen->depth();
  // An 8-bit screen forces 8-bit image colour whatever the setting says.
  if (s.screen_depth == 8) s.image_color = 8;
  init_editor_table();
  return loaded;
}

bool CEditorApp::exit_instance() {
  // Nothing opens any more; the reader goes to be joined with the others.
  opens_ = std::make_unique<BackgroundQueue>(true);
  // Every window is released before the settings are saved.
  init_editor_table();
  const bool saved = save_config();
  const std::string folder = get_program_folder();
  // True only if the configuration was saved, the program folder is known and the recent list was
  // written there.
  return saved && !folder.empty() && recent_.write(folder + "/" + kRecentFilesFileName);
}

void CEditorApp::init_editor_table() {
  // The queue is cancelled before the slots are emptied, so no queued read can finish into the
  // emptied table.
  opens_->cancel();
  for (auto& e : entries_)
    if (e) release_editor(e.get());
  editor_count_ = 0;
  editor_capacity_ = kEditorCapacity;
}

EditorEntry* CEditorApp::entry(int slot) const {
  // Slots outside 0..kEditorCapacity-1 give null.
  return slot >= 0 && slot < kEditorCapacity ? entries_[size_t(slot)].get() : nullptr;
}

int CEditorApp::check_editor_limit() {
  // Opens still queued count as taken slots. With a capacity of 8, six windows and two pending
  // reads, a ninth request is refused. Returns 1 when it refuses (the message has been shown) and
  // 0 when there is room.
  if (editor_count_ + opens_->pending() < editor_capacity_) return 0;
  exclamation("Maximum number of editors: " + std::to_string(editor_capacity_));
  return 1;
}

// What a file turned out to be, read off the window thread.
struct OpenOutcome {
  enum class Kind { unreadable, invalid, segments, audio_only, editor };
  Kind kind = Kind::invalid;
  std::unique_ptr<IEditor> editor;
};

namespace {

// Everything the reading needs, copied on the window thread so that the
// reading touches nothing of the windows.
struct OpenRequest {
  std::string path;
  bool segment_check = false;
  bool check_first = false;
  // Used both as the factory's size argument and as fit_editor's starting step.
  int image_size = 0;
  bool field_mode = false;
  int bmp_depth = 0;
  // False means fit_editor ignores the room in the client area.
  bool client_known = false;
  int client_width = 0;
  int client_height = 0;
  InputProbe probe;
  EditorFactory factory;
  EditorClipFactory clip_factory;
};

// The validity check of a dropped file; false with the outcome's kind set.
bool passes_drop_check(const OpenRequest& r, OpenOutcome* out) {
  if (!readable_file(r.path)) {
    out->kind = OpenOutcome::Kind::unreadable;
    return false;
  }
  bool ok = false;
  // Any path with ".qme" anywhere in it is tried as a project by building a throwaway editor at
  // size 2. Other paths need a stream type other than none. A missing factory or probe makes the
  // file invalid.
  if (r.path.find(".qme") != std::string::npos)
    ok = r.factory && r.factory(r.path, 2) != nullptr;
  else
    ok = r.probe.stream_type && r.probe.stream_type(r.path) != StreamKind::none;
  if (!ok) out->kind = OpenOutcome::Kind::invalid;
  return ok;
}

std::unique_ptr<IEditor> fit_editor(std::unique_ptr<IEditor> editor, int step, bool known, int cw, int ch,
                                    const EditorClipFactory& clip_factory) {
  // Only steps 0 and 1 can still be reduced; the editor comes back unchanged for any other step.
  if (!editor || step >= 2 || step < 0) return editor;
  int w = editor->get_image_width(), h = editor->get_image_height();
  VideoInfo longest;
  // From step 1 on, the longest video stream's size is judged instead of the current picture's.
  if (step > 0 && editor->get_longest_video_info(&longest) >= 0) {
    w = longest.width;
    h = longest.height;
  }
  const bool fits = !known || (cw >= CEditorApp::client_room_for(w) && ch >= CEditorApp::client_room_for(h));
  if (w < 1920 && h < 1080 && fits) return editor;
  // HD jumps straight to step 2, and anything else goes one step on. 1920x1080 at step 0 gives
  // next 2 and divisor 4, so the picture is judged at 480x270.
  const int next = (w >= 1920 || h >= 1080) ? 2 : step + 1;
  const int divisor = 2 * next;
  // The editor is kept when the reduced picture would be under 321x241 in both sides. 600x400 at
  // step 0 halves to 300x200 and is kept, while 720x480 halves to 360x240 and is rebuilt.
  if (w / divisor < 321 && h / divisor < 241) return editor;
  if (!clip_factory) return editor;
  // The whole clip is copied and rebuilt at step next. If the copy or the new editor fails, the
  // original editor comes back.
  std::unique_ptr<EClip> all = editor->copy(0, editor->get_total_time());
  if (!all) return editor;
  std::unique_ptr<IEditor> smaller = clip_factory(*all, next);
  if (!smaller) return editor;
  const std::string name = editor->get_file_name();
  // The rebuilt editor keeps the original's file name.
  if (!name.empty()) smaller->set_file_name(name);
  return smaller;
}

OpenOutcome read_input_file(const OpenRequest& r) {
  OpenOutcome out;
  // Drop checks come first, so a dropped file that fails them never reaches the segment or audio
  // probes.
  if (r.check_first && !passes_drop_check(r, &out)) return out;
  if (!readable_file(r.path)) {
    out.kind = OpenOutcome::Kind::unreadable;
    return out;
  }
  // A file whose streams change within it goes to the MBS Scan first
  // (until that window exists, it opens as one movie).
  if (r.segment_check && !ends_with_ignoring_case(r.path, ".mbs") && r.probe.segment_changes &&
      r.probe.segment_changes(r.path) > 0) {
    out.kind = OpenOutcome::Kind::segments;
    return out;
  }
  // Only exactly zero video streams means audio only; -1 from a file that would not open falls
  // through to the factory.
  if (!ends_with(r.path, ".qme") && r.probe.video_streams && r.probe.video_streams(r.path) == 0) {
    out.kind = OpenOutcome::Kind::audio_only;
    return out;
  }
  std::unique_ptr<IEditor> editor = r.factory ? r.factory(r.path, r.image_size) : nullptr;
  if (!editor) {
    // Say why nothing opened rather than nothing at all; a file that went
    // while it was read is no longer there to read.
    out.kind = readable_file(r.path) ? OpenOutcome::Kind::invalid : OpenOutcome::Kind::unreadable;
    return out;
  }
  // A project keeps its own name; a movie in a folder named "x.qme/" is
  // no project.
  if (ends_with(r.path, ".qme")) editor->set_file_name(r.path);
  editor = fit_editor(std::move(editor), r.image_size, r.client_known, r.client_width, r.client_height,
                      r.clip_factory);
  // Field dither and display depth are applied after fitting, so a rebuilt editor gets them too.
  if (r.field_mode) editor->set_field_dither(1);
  if (r.bmp_depth) editor->set_bmp_depth(r.bmp_depth);
  out.kind = OpenOutcome::Kind::editor;
  out.editor = std::move(editor);
  return out;
}

}  // namespace

// A plain open keeps an unreadable file in the recent list and skips the drop check.
int CEditorApp::open_input_file(const std::string& path, int x, int y, int no_segment_check) {
  return start_open(path, x, y, no_segment_check, false, false);
}

// Replaces the open queue, destroying any queue before it, and passes busy the new queue's busy
// reports.
void CEditorApp::open_in_background(std::function<void(bool)> busy) {
  opens_ = std::make_unique<BackgroundQueue>(false);
  opens_->set_busy_observer(std::move(busy));
}

int CEditorApp::start_open(const std::string& path, int x, int y, int no_segment_check, bool check_first,
                           bool forget_unreadable) {
  // Returns 0 at once when no slot is left.
  if (check_editor_limit()) return 0;
  OpenRequest r;
  r.path = path;
  // The segment check runs only when an MBS Scan window can be made.
  r.segment_check = !no_segment_check && mbs_scans_.has_factory();
  r.check_first = check_first;
  const EditorSettings& s = editor_settings();
  r.image_size = s.image_size;
  r.field_mode = s.field_mode != 0;
  r.bmp_depth = display_bmp_depth(s);
  // The client size is read now, on the window side, for fit_editor to use later.
  r.client_known = host_ && host_->client_size(&r.client_width, &r.client_height);
  r.probe = probe_;
  r.factory = factory_;
  r.clip_factory = clip_factory_;
  // Shared between the caller and the finishing step, so an open that has finished by the return
  // can report its result.
  auto opened = std::make_shared<int>(0);
  opens_->add([this, r = std::move(r), x, y, forget_unreadable, opened]() -> std::function<void()> {
    // The window shows the first frame at once; its player has the
    // lengths estimated here measured exactly in the background.
    LengthEstimateScope first_frame_first;
    // Held in a shared_ptr because the returned std::function must be copyable, and OpenOutcome
    // owns a unique_ptr.
    auto outcome = std::make_shared<OpenOutcome>(read_input_file(r));
    return [this, path = r.path, x, y, forget_unreadable, outcome, opened] {
      *opened = finish_open(path, x, y, *outcome, forget_unreadable);
    };
  });
  // A background open is under way; a synchronous one has ended by now.
  return opens_->pending() > 0 ? 1 : *opened;
}

int CEditorApp::finish_open(const std::string& path, int x, int y, OpenOutcome& outcome, bool forget_unreadable) {
  switch (outcome.kind) {
    case OpenOutcome::Kind::unreadable:
      exclamation("<" + path + ">: cannot open to read\n");
      // With forget_unreadable set, the path leaves the recent list.
      if (forget_unreadable) recent_.remove(path);
      return 0;
    case OpenOutcome::Kind::invalid:
      exclamation("<" + path + ">: not a valid input file\n");
      // An invalid file leaves the list only if it can no longer be opened now.
      if (forget_unreadable && !readable_file(path)) recent_.remove(path);
      return 0;
    case OpenOutcome::Kind::segments:
      open_mbs_scan(path);
      return 0;
    case OpenOutcome::Kind::audio_only:
      send_to_audio_player(path);
      return 0;
    case OpenOutcome::Kind::editor:
      break;
  }
  // Another window may have taken the last slot while this one was read.
  if (check_editor_limit()) return 0;
  const int opened = open_editor_window(std::move(outcome.editor), path, x, y);
  // Only a window that actually opened puts the path into the recent list.
  if (opened) recent_.add(path);
  return opened;
}
void CEditorApp::start_clip_open(const EClip& clip, bool search_first_frame,
                                 std::function<void(std::unique_ptr<IEditor>)> done) {
  const EditorSettings& s = editor_settings();
  OpenRequest r;
  r.image_size = s.image_size;
  r.field_mode = s.field_mode != 0;
  r.bmp_depth = display_bmp_depth(s);
  r.client_known = host_ && host_->client_size(&r.client_width, &r.client_height);
  r.clip_factory = clip_factory_;
  // The clip and what its editor makes belong to the reading thread until
  // the editor is handed back.
  auto own = std::make_shared<EClip>(clip);
  opens_->add([r = std::move(r), own, search_first_frame, done = std::move(done)]() -> std::function<void()> {
    // The clip is built at the configured image size and then fitted like any file.
    std::unique_ptr<IEditor> editor = r.clip_factory ? r.clip_factory(*own, r.image_size) : nullptr;
    if (editor) {
      editor = fit_editor(std::move(editor), r.image_size, r.client_known, r.client_width, r.client_height,
                          r.clip_factory);
      if (r.field_mode) editor->set_field_dither(1);
      if (r.bmp_depth) editor->set_bmp_depth(r.bmp_depth);
      // The editor moves to header[1] when that is positive, or to frame 0 when search_first_frame
      // is set; a negative value is treated as 0.
      if (own->header[1] > 0 || search_first_frame) editor->search(std::max(own->header[1], 0), 1);
      if (!own->name.empty()) editor->set_file_name(own->name);
    }
    // Wrapped in a shared_ptr for the same copyability reason as the outcome in start_open.
    auto made = std::make_shared<std::unique_ptr<IEditor>>(std::move(editor));
    return [made, done] { done(std::move(*made)); };
  });
}

void CEditorApp::open_clipboard_clip(const EClip& clip, std::function<void()> cannot_open) {
  // A refusal for lack of slots is not reported through cannot_open.
  if (check_editor_limit()) return;  // said so; the clip is not at fault
  start_clip_open(clip, false, [this, file = clip.file_name, cannot_open](std::unique_ptr<IEditor> editor) {
    if (!editor) {
      if (cannot_open) cannot_open();
      return;
    }
    // Another window may have taken the last slot while this one was read.
    if (check_editor_limit()) return;
    open_editor_window(std::move(editor), file, 0, 0);
  });
}

void CEditorApp::on_clip_list_event(const EClip& clip) {
  if (check_editor_limit()) return;
  start_clip_open(clip, true, [this](std::unique_ptr<IEditor> editor) {
    if (!editor || check_editor_limit()) return;
    // Static, so the numbering runs on across the whole program. It goes up only once an editor
    // was made and a slot was still free.
    static int list_counter = 1;
    const std::string title = "Clip List #" + std::to_string(list_counter++);
    open_editor_window(std::move(editor), title, 0, 0);
  });
}

std::unique_ptr<IEditor> CEditorApp::fit_editor_to_screen(std::unique_ptr<IEditor> editor) {
  int cw = 0, ch = 0;
  const bool known = host_ && host_->client_size(&cw, &ch);
  // Uses the current image-size setting and the client size as it is now.
  return fit_editor(std::move(editor), editor_settings().image_size, known, cw, ch, clip_factory_);
}

int CEditorApp::open_editor_window(std::unique_ptr<IEditor> editor, const std::string& title, int x, int y) {
  if (!editor) return 0;
  int slot = -1;
  for (int i = 0; i < kEditorCapacity && slot < 0; ++i)
    if (!entries_[size_t(i)]) slot = i;
  // A window needs both an empty slot and a count below the capacity.
  if (slot < 0 || editor_count_ >= editor_capacity_) return 0;
  auto entry = std::make_unique<EditorEntry>();
  entry->editor = std::move(editor);
  entry->app = this;
  entry->title = title;
  entry->slot = slot;
  int start = 0, count = 0;
  // The window is a trim window when the editor reports a non-empty trim range.
  entry->trim_window = !entry->editor->get_trim_range(&start, &count).empty();
  IEditor* e = entry->editor.get();
  // The registration keeps the raw editor pointer, which is why release_editor returns the token
  // before it resets the editor.
  entry->file_use_token = platform().file_use->add_inputs([e] { return e->source_files(); });
  EditorEntry* raw = entry.get();
  entries_[size_t(slot)] = std::move(entry);
  ++editor_count_;
  // Position 0,0 means "use the cascade position".
  if (x == 0 && y == 0) {
    x = cascade_x_;
    y = cascade_y_;
  }
  // If the window cannot be made, the entry and its token are released and the cascade does not
  // advance.
  if (!host_ || !host_->create_editor_window(raw, x, y)) {
    release_editor(raw);
    return 0;
  }
  advance_cascade();
  return 1;
}

void CEditorApp::advance_cascade() {
  // Each window opens 25 further right and down. x wraps at 300 and y at 100, each on its own.
  cascade_x_ += 25;
  cascade_y_ += 25;
  if (cascade_x_ >= 300) cascade_x_ = kCascadeStartX;
  if (cascade_y_ >= 100) cascade_y_ = kCascadeStartY;
}

void CEditorApp::release_editor(EditorEntry* entry) {
  // An entry that is no longer in its slot is ignored, so a second release of the same entry
  // changes nothing and the count drops only once.
  if (!entry || entry->slot < 0 || entry->slot >= kEditorCapacity || entries_[size_t(entry->slot)].get() != entry)
    return;
  // Holds the entry until its editor is gone: the window's last event may
  // come from inside the entry.
  std::unique_ptr<EditorEntry> gone = std::move(entries_[size_t(entry->slot)]);
  platform().file_use->release(gone->file_use_token);
  // The editor is destroyed while the entry is still held by gone.
  gone->editor.reset();
  if (editor_count_ > 0) --editor_count_;
}

void CEditorApp::editor_callback(EditorEntry* entry) {
  if (!entry) return;
  switch (entry->kind) {
    case EditorEntry::kClosing:
      release_editor(entry);
      break;
    case EditorEntry::kCopy:
      if (copy_handler_) copy_handler_(entry);
      break;
    case EditorEntry::kImport:
      platform().prompter->message(PromptIcon::None, PromptButtons::Ok, "editor_callback (): IMPORT");
      break;
    case EditorEntry::kFileWritten: {
      if (entry->file_name.empty()) break;
      int x = 0, y = 0;
      // The new window opens beside the one that wrote the file.
      if (host_ && host_->editor_window_position(entry, &x, &y)) {
        // The new window is placed 24 right of and 18 below the writer.
        x += 24;
        y += 18;
      } else {
        x = y = 0;
      }
      const std::string file = entry->file_name;
      // The written file is opened with the segment check on.
      open_input_file(file, x, y, 0);
      break;
    }
    default:
      platform().prompter->message(PromptIcon::None, PromptButtons::Ok, "editor_callback (): Unknow");
      break;
  }
}

void CEditorApp::on_open_movie() {
  if (check_editor_limit()) return;
  EditorSettings& s = editor_settings();
  std::string path;
  if (!file_dialog(&path, 0, 0, nullptr, nullptr, s.open_folder, "Open MPEG Movie")) return;
  // The chosen file's folder becomes the next dialog's starting folder.
  s.set_open_folder(path);
  open_input_file(path, 0, 0, 0);
}

// Runs synchronously on the caller's thread and returns 1 or 0; the 0 comes after a message.
int CEditorApp::check_input_file(const std::string& path) {
  OpenRequest r;
  r.path = path;
  r.probe = probe_;
  r.factory = factory_;
  OpenOutcome out;
  if (passes_drop_check(r, &out)) return 1;
  const bool unreadable = out.kind == OpenOutcome::Kind::unreadable;
  exclamation("<" + path + (unreadable ? ">: cannot open to read\n" : ">: not a valid input file\n"));
  return 0;
}

void CEditorApp::open_dropped_files(const std::vector<std::string>& paths) {
  for (const std::string& p : paths)
    if (!p.empty()) start_open(p, 0, 0, 0, true, false);
}

void CEditorApp::main_frame_file_callback(const std::vector<std::string>& files) {
  // An empty list is taken as a request to close.
  if (files.empty()) {
    confirm_close();
    return;
  }
  bool queued = false;
  for (const std::string& f : files) {
    if (f.empty()) continue;
    // With no stream-type probe, every file is skipped.
    const StreamKind type = probe_.stream_type ? probe_.stream_type(f) : StreamKind::none;
    if (type == StreamKind::none) continue;
    // The first MPEG audio file goes to the audio player and ends the loop; the files after it are
    // not looked at.
    if (type == StreamKind::mpeg_audio) {
      send_to_audio_player(f);
      break;
    }
    // Files beyond kOpenQueueCapacity are dropped without a message.
    if (static_cast<int>(open_queue_.size()) >= kOpenQueueCapacity) continue;
    open_queue_.push_back(f);
    queued = true;
  }
  if (queued) start_open_timer();
}

bool CEditorApp::start_open_timer() {
  // Only one timer runs at a time; files that arrive meanwhile join the queue it will drain.
  if (open_timer_running_ || open_queue_.empty() || !timer_starter_) return false;
  open_timer_running_ = true;
  timer_starter_(500, [this] { on_open_timer(); });
  return true;
}

void CEditorApp::on_open_timer() {
  // The flag is cleared and the queue swapped out before opening, so files queued during these
  // opens start a fresh timer.
  open_timer_running_ = false;
  std::vector<std::string> files;
  files.swap(open_queue_);
  for (const std::string& f : files) open_input_file(f, 0, 0, 0);
}

void CEditorApp::place_clip_drop(int x, int y, int bar_height, int client_width, int client_height) {
  // With client width 400, a drop at x=420 gives min(370, 350) = 350, and a drop at x=30 gives 0.
  cascade_x_ = std::min(std::max(x - 50, 0), client_width - 50);
  cascade_y_ = std::min(std::max(y - bar_height, 0), client_height - bar_height - 50);
  // A client area smaller than the margins still keeps the window on it.
  cascade_x_ = std::max(cascade_x_, 0);
  cascade_y_ = std::max(cascade_y_, 0);
}

void CEditorApp::open_mbs_scan(const std::string& path) { mbs_scans_.open(path); }

void CEditorApp::on_mbs_scan_event(const std::string& path) {
  // The segment check is off, so a file coming back from the MBS Scan is not sent to it again.
  if (!path.empty()) open_input_file(path, 0, 0, 1);
}

void CEditorApp::send_to_audio_player(const std::string& path) {
  if (audio_player_)
    audio_player_(path);
  else
    exclamation("<" + path + ">: not a valid input file\n");
}

bool CEditorApp::confirm_close() {
  bool refused = false;
  // A running save job in any editor refuses the close outright.
  if (editor_count_ > 0 && host_ && host_->stop_playback_and_find_jobs()) {
    exclamation(kSaveJobRunningMessage);
    refused = true;
  }
  if (!refused) {
    std::vector<ToolWindow*> busy = tools_.busy_windows();
    for (ToolWindow* w : mbs_scans_.windows())
      if (w->is_busy()) busy.push_back(w);
    if (!busy.empty()) {
      const PromptAnswer a =
          platform().prompter->message(PromptIcon::Question, PromptButtons::YesNo, kStopToolJobsQuestion);
      if (a == PromptAnswer::Yes) {
        // Stopped and joined before any window goes: nothing writes after exit.
        for (ToolWindow* w : busy) w->stop_job();
        tools_.close_all();
        mbs_scans_.close_all();
      } else {
        refused = true;
      }
    }
  }
  // The clipboard writer runs whether or not the close was refused.
  if (clipboard_writer_) clipboard_writer_();
  // A file still being read makes no window in a program that closes.
  if (!refused) opens_->cancel();
  return !refused;
}

// Stops everything without asking anything, editors first and then the tool and MBS Scan jobs.
void CEditorApp::stop_all_jobs() {
  opens_->cancel();
  if (editor_count_ > 0 && host_) {
    host_->stop_playback_and_find_jobs();
    host_->stop_and_join_jobs();
  }
  std::vector<ToolWindow*> busy = tools_.busy_windows();
  for (ToolWindow* w : mbs_scans_.windows())
    if (w->is_busy()) busy.push_back(w);
  for (ToolWindow* w : busy) w->stop_job();
}

void CEditorApp::UpdateVolumeSlider() {
  if (volume_display_) volume_display_(audio_volume.load());
}

void CEditorApp::add_commands() {
  commands_.add(cmd::kOpenMovie, [this] { on_open_movie(); });
  commands_.add(
      cmd::kMbsScan, [this] { open_mbs_scan(std::string()); }, [this] { return CommandState{mbs_scans_.enabled(), false}; });
  commands_.add(cmd::kResetOptions, [] { editor_settings().set_defaults(); });
  // Each recent-file item is enabled only while its entry is non-empty.
  for (int i = 0; i < RecentFiles::kSize; ++i)
    commands_.add(
        cmd::kRecentFile1 + i, [this, i] { open_recent_file(i); },
        [this, i] { return CommandState{!recent_.at(i).empty(), false}; });
  // Each tool command runs its tool and takes its enabled state from the tool set.
  for (int id : {cmd::kMultiplexer, cmd::kDemultiplexer, cmd::kStreamConvertor, cmd::kBatchSave,
                 cmd::kVideoClipList, cmd::kGopFixer, cmd::kAudioPlayer})
    commands_.add(
        id, [this, id] { tools_.run(id); }, [this, id] { return CommandState{tools_.enabled(id), false}; });
}

void CEditorApp::open_recent_file(int index) {
  const std::string path = recent_.at(index);
  if (path.empty() || check_editor_limit()) return;
  // A file that no longer opens leaves the list (the message said why).
  start_open(path, 0, 0, 0, false, true);
}
