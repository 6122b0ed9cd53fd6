/*
 * Backs the Save dialog: it picks one of seven output kinds, the frame range to write (the marked
 * segment or the whole movie), and the output file, and writes these into the shared editor
 * record. init must run first; it fixes the movie length and frame rate, clamps the range, applies
 * the kind rules and enables buttons, and starts the background read of the multiplex rates. While
 * that read is pending, the size estimate reads "..." and the disk-space warning waits. rates_read
 * later fills the estimate and runs any waiting check. on_ok validates the name, the video setup
 * and the free space in turn, and only then commits range, name and kind to the record.
 */
#include "app/editor/save_dialog.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/editor/audio_encoder_setup.h"
#include "app/editor/video_encoder_setup.h"
#include "app/editor/timecode_text.h"
#include "app/shell/background_queue.h"
#include "app/shell/editor_settings.h"
#include "app/shell/file_utils.h"
#include "app/shell/ieditor.h"
#include "platform/services.h"
#include "record/save_request.h"

namespace {
// A button's label and its default extension, which includes the leading dot.
struct ButtonInfo {
  const char* text;
  const char* ext;
};
// Indexed through idx(b), so entries follow the SaveButton values; save_kind_of and
// update_estimate use this same order.
constexpr ButtonInfo kButtons[kSaveButtonCount] = {
    {" MPEG-Tamsel Edit Decision List", ".qme"},
    {" MPEG Video Elementary Stream (Video Only)", ".mpv"},
    {" MPEG-1 System Stream (Audio + Video Multiplexed)", ".mpg"},
    {" MPEG-1 System Stream Video CD", ".mpg"},
    {" MPEG-2 Program Stream", ".mpg"},
    {" MPEG-2 Program Stream SVCD", ".mpg"},
    {" MPEG-2 Transport Stream", ".m2t"},
};
// Fallback order when the record's button is disabled.
constexpr SaveButton kPreference[] = {SaveButton::transport, SaveButton::svcd,    SaveButton::program,
                                      SaveButton::vcd,       SaveButton::mpeg1,   SaveButton::video_es,
                                      SaveButton::edl};
int idx(SaveButton b) { return static_cast<int>(b); }
}  // namespace

const char* save_button_text(SaveButton b) { return kButtons[idx(b)].text; }
// browse skips the leading dot with +1 to build its filter.
const char* save_default_extension(SaveButton b) { return kButtons[idx(b)].ext; }

// Both video elementary kinds share one button. A program stream goes to the SVCD button only when
// the svcd flag is set. Any other kind falls to the EDL button.
SaveButton save_button_of(StreamKind kind, int svcd) {
  switch (kind) {
    case StreamKind::mpeg1_video:
    case StreamKind::mpeg2_video:
      return SaveButton::video_es;
    case StreamKind::mpeg1_system:
      return SaveButton::mpeg1;
    case StreamKind::vcd:
      return SaveButton::vcd;
    case StreamKind::program:
      return svcd ? SaveButton::svcd : SaveButton::program;
    case StreamKind::svcd:
      return SaveButton::svcd;
    case StreamKind::transport:
      return SaveButton::transport;
    default:
      return SaveButton::edl;
  }
}

// The inverse mapping: the SVCD button gives the plain program kind, with the flag carried
// separately in record_->svcd, and EDL gives none.
StreamKind save_kind_of(SaveButton b) {
  static constexpr StreamKind kKinds[kSaveButtonCount] = {
      StreamKind::none, StreamKind::mpeg1_video, StreamKind::mpeg1_system, StreamKind::vcd,
      StreamKind::program, StreamKind::program, StreamKind::transport};
  return kKinds[idx(b)];
}

bool save_kind_threaded(StreamKind kind) { return is_mpeg_video_kind(kind) && kind != StreamKind::svcd; }

// Matches on the MPEG-2 flag, width, height and frame rate within 0.01. For example, a 29.97 setup
// matches a 30000/1001 clip, whose rate differs by about 0.00003.
bool save_video_setup_possible(const EditorRecordData& record) {
  const VideoEncoderData& v = record.video;
  for (const Clip& c : record.project.clips) {
    if (!Clip::is_mpeg_video_type(c.clip_type) || c.video_stream_count <= 0) continue;
    if (c.mpeg2 == v.mpeg2_format && c.width == v.width && c.height == v.height &&
        std::fabs(c.frame_rate - v.frame_rate) < 0.01)
      return true;
  }
  return false;
}

// Returns an empty string when the setup can be written and a full prompt text otherwise.
std::string save_video_setup_refusal(const EditorRecordData& record) {
  // Project outputs take the clips as they are; a set-up no clip has is
  // coded again from the clips' pictures, scaled to its size.
  if (!save_kind_threaded(record.output_type) || save_video_setup_possible(record)) return {};
  const VideoEncoderData& v = record.video;
  std::string why;
  bool pictures = false;
  // Records whether any clip has an MPEG video stream at all; without one there is nothing to code
  // again.
  for (const Clip& c : record.project.clips)
    pictures = pictures || (Clip::is_mpeg_video_type(c.clip_type) && c.video_stream_count > 0);
  if (!pictures) {
    why = "no clip of the movie has MPEG video to code again";
  } else {
    SeqHdr asked;
    // Sizes are rounded up to multiples of 16, so 350x240 is asked as 352x240.
    asked.setup((v.width + 15) & ~15, (v.height + 15) & ~15, v.bit_rate, v.frame_rate, v.mpeg2_format ? 1 : 0);
    why = record_video_refusal(asked);
  }
  if (why.empty()) return {};
  // snprintf cuts the text at 399 characters.
  char buf[400];
  std::snprintf(buf, sizeof buf,
                "MPEG-%d video of %dx%d at %.3f frames per second cannot be written: %s.\n"
                "Please choose another video setup.",
                v.mpeg2_format ? 2 : 1, v.width, v.height, v.frame_rate, why.c_str());
  return buf;
}

CSaveDlg::CSaveDlg(EditorRecordData* record, IEditor* editor) : record_(record), editor_(editor) {}

CSaveDlg::~CSaveDlg() = default;

void CSaveDlg::init() {
  // Takes the count from the editor when one is attached, else from the record. The minimum of 1
  // keeps the clamps and the whole-movie range from ever being empty.
  total_ = editor_ ? editor_->get_total_frames() : record_->total;
  if (total_ < 1) total_ = 1;
  rate_ = editor_ ? editor_->get_frame_rate() : 0.0;
  if (rate_ <= 0) rate_ = 25.0;
  // Kind 7 is the SVCD button's request: stored as 6 with the flag.
  if (record_->output_type == StreamKind::svcd) {
    record_->output_type = StreamKind::program;
    record_->svcd = 1;
  }
  // The record's segment is used only when it lies inside the movie; otherwise the whole movie is
  // taken. A segment running past the end is shortened: with 1000 frames, start 900 and count 200
  // become start 900 and count 100.
  seg_start_ = record_->start;
  seg_length_ = record_->count;
  if (seg_length_ < 1 || seg_start_ < 0 || seg_start_ >= total_) {
    seg_start_ = 0;
    seg_length_ = total_;
  }
  if (seg_length_ > total_ - seg_start_) seg_length_ = total_ - seg_start_;
  const bool seg_is_whole = seg_start_ == 0 && seg_length_ == total_;
  toggle_enabled = !seg_is_whole;
  // The dialog starts on the whole movie unless one editor with exactly one clip is attached. The
  // toggle still offers the segment whenever it is not the whole movie.
  whole_ = seg_is_whole || !editor_ || editor_->get_clip_count() != 1;
  start_ = whole_ ? 0 : seg_start_;
  length_ = whole_ ? total_ : seg_length_;
  // Kind rules run before allow_kinds, which may switch the kind and run them again for the new
  // one.
  apply_kind_rules();
  allow_kinds();
  show_range();
  update_estimate();
  start_rates_read();
  // A name set before init is checked against its disk; otherwise only the disk list of the save
  // folder, or else the working folder, is shown.
  if (!file_name.empty()) {
    set_file_name(file_name);
  } else {
    // The disk of the save folder (else of the working folder) is shown.
    std::string folder;
    get_full_path(record_->file_name.empty() ? std::string(".") : record_->file_name, &folder);
    refresh_disks(folder);
  }
  update_buttons();
}

void CSaveDlg::apply_kind_rules() {
  // A kind's rules hold only while it is chosen: another kind gets the
  // setups back as they were, or a plain copy would be coded again.
  if (before_rules_) {
    record_->video = before_rules_->video;
    record_->audio = before_rules_->audio;
    before_rules_.reset();
  }
  const bool vcd = record_->output_type == StreamKind::vcd;
  if (vcd) record_->svcd = 0;
  const bool svcd = record_->output_type == StreamKind::program && record_->svcd;
  // Only a VCD or SVCD kind whose streams break its rules saves the setups and fixes them, so
  // leaving that kind later restores the user's values.
  if ((vcd && !record_->is_vcd()) || (svcd && !record_->is_svcd())) {
    before_rules_ = Setups{record_->video, record_->audio};
    if (vcd) record_->fix_vcd();
    else record_->fix_svcd();
  }
}

void CSaveDlg::allow_kinds() {
  // EDL is never disabled, so the preference loop below always finds a button.
  enabled.fill(true);
  if (!record_->audio.has_audio) {
    enabled[idx(SaveButton::vcd)] = false;
    enabled[idx(SaveButton::transport)] = false;
    // MPEG-1 system is refused only when audio is missing and the video is MPEG-2.
    if (record_->video.mpeg2_format) enabled[idx(SaveButton::mpeg1)] = false;
  }
  checked = save_button_of(record_->output_type, record_->svcd);
  if (!enabled[idx(checked)]) {
    for (SaveButton b : kPreference) {
      if (enabled[idx(b)]) {
        checked = b;
        break;
      }
    }
    // The record follows the fallback button, and the new kind's rules are applied.
    record_->output_type = save_kind_of(checked);
    record_->svcd = checked == SaveButton::svcd;
    apply_kind_rules();
  }
}

// Accepts three forms. Text with ':' or ';' is a time code, with ';' read as ':'. Text with '.' is
// seconds, so "2.5" at 25 fps gives 63. Anything else is a frame number. Non-numeric text gives 0.
int CSaveDlg::parse_frame(const std::string& text) const {
  if (text.find_first_of(":;") != std::string::npos) {
    std::string t = text;
    for (char& c : t)
      if (c == ';') c = ':';
    t = normalize_time_code(t);
    return editor_ ? editor_->timecode_2_frame(t) : timecode_text_to_frame(t, rate_);
  }
  if (text.find('.') != std::string::npos) return static_cast<int>(std::atof(text.c_str()) * rate_ + 0.5);
  return std::atoi(text.c_str());
}

// A length equal to the whole movie is at or past total_, so it is converted here instead. When
// shortest_timecode_text gives an empty string, the full code is shown.
std::string CSaveDlg::frame_text(int frame) const {
  // A whole-movie length names no frame of the movie: the editor would
  // answer with its current frame's time code, so it is counted here.
  const std::string tc = editor_ && frame < total_ ? editor_->get_frame_offset_timecode(frame)
                                                   : frame_to_timecode_text(frame, rate_);
  std::string s = shortest_timecode_text(tc, rate_);
  return s.empty() ? tc : s;
}

// Moving the start shrinks the length to fit. With 1000 frames and length 100, start 950 gives
// length 50. Start 1200 gives length -200, which becomes length 1 at start 999.
void CSaveDlg::clamp_start() {
  if (start_ < 0) start_ = 0;
  if (start_ > total_ - length_) {
    length_ = total_ - start_;
    if (length_ < 1) {
      length_ = 1;
      start_ = total_ - 1;
    }
  }
}

// Growing the length moves the start back instead. With 1000 frames and start 950, length 200
// moves the start to 800. Length 1500 ends as start 0 and length 1000.
void CSaveDlg::clamp_length() {
  if (length_ < 1) length_ = 1;
  if (length_ > total_ - start_) {
    start_ = total_ - length_;
    if (start_ < 0) {
      start_ = 0;
      length_ = total_;
    }
  }
}

void CSaveDlg::show_range() {
  start_text = frame_text(start_);
  length_text = frame_text(length_);
  // The toggle button names the range it would switch to.
  toggle_text = whole_ ? "Seg" : "All";
}

void CSaveDlg::set_start_text(const std::string& text) {
  const int f = parse_frame(text);
  // A negative parse leaves the start unchanged, and the redisplay then replaces the typed text.
  if (f >= 0) start_ = f;
  clamp_start();
  show_range();
  update_estimate();
}

void CSaveDlg::set_length_text(const std::string& text) {
  const int f = parse_frame(text);
  if (f >= 0) length_ = f;
  clamp_length();
  show_range();
  update_estimate();
}

// Switches between the whole movie and the segment found at init, dropping any typed range.
void CSaveDlg::toggle_range() {
  if (!toggle_enabled) return;
  whole_ = !whole_;
  start_ = whole_ ? 0 : seg_start_;
  length_ = whole_ ? total_ : seg_length_;
  show_range();
  update_estimate();
}

void CSaveDlg::choose(SaveButton b) {
  if (!enabled[idx(b)]) return;
  checked = b;
  record_->output_type = save_kind_of(b);
  record_->svcd = b == SaveButton::svcd;
  // Any button choice clears the DVD flag; only video() sets it.
  record_->dvd = 0;
  apply_kind_rules();
  update_estimate();
  update_buttons();
}

// The checked kind's rate times the frame count. The result is compared with free bytes, so each
// rate is bytes per frame; EDL gives 0.
double CSaveDlg::estimate_bytes() const {
  const MuxRates& r = record_->rates;
  int rate = 0;
  switch (checked) {
    case SaveButton::video_es: rate = r.video_es; break;
    case SaveButton::mpeg1: rate = r.mpeg1_system; break;
    case SaveButton::vcd: rate = r.vcd; break;
    case SaveButton::program:
    case SaveButton::svcd: rate = r.program; break;
    case SaveButton::transport: rate = r.transport; break;
    default: break;
  }
  return double(rate) * length_;
}

void CSaveDlg::update_estimate() {
  const MuxRates& r = record_->rates;
  const int rates[kSaveButtonCount] = {0, r.video_es, r.mpeg1_system, r.vcd, r.program, r.program, r.transport};
  // Disabled buttons show 0. The text is in millions of bytes: a rate of 20000 over 1000 frames
  // shows "20.000".
  for (int i = 0; i < kSaveButtonCount; ++i) estimates[i] = enabled[i] ? double(rates[i]) * length_ : 0.0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", estimate_bytes() * 1e-6);
  estimate_text = rates_pending_ ? "..." : buf;
}

void CSaveDlg::start_rates_read() {
  // Does nothing without a reader, or while a read is already running. The queue is created on
  // first use.
  if (!read_rates || rates_pending_) return;
  if (!reads_) reads_ = std::make_unique<BackgroundQueue>();
  rates_pending_ = true;
  update_estimate();
  // The result runs on the window thread only while the dialog lives: its
  // queue drops results once gone.
  reads_->add([this, read = read_rates]() -> std::function<void()> {
    std::optional<MuxRates> rates = read();
    return [this, rates] { rates_read(rates); };
  });
}

void CSaveDlg::rates_read(std::optional<MuxRates> rates) {
  rates_pending_ = false;
  // A failed read leaves a default MuxRates in the record.
  record_->rates = rates ? *rates : MuxRates{};
  update_estimate();
  // A disk check that set_file_name put off while rates were pending is run again now.
  if (disk_check_waiting_) {
    disk_check_waiting_ = false;
    set_file_name(file_name);
  }
  if (estimate_changed) estimate_changed();
}

void CSaveDlg::update_buttons() {
  // Save needs a non-blank name. Batch also needs the dialog not to be opened from the batch list.
  const bool named = !trim_blanks(file_name).empty();
  save_enabled = named;
  batch_enabled = named && !from_batch;
  const StreamKind kind = record_->output_type;
  video_enabled = kind != StreamKind::none;
  audio_enabled = record_->audio.has_audio && kind != StreamKind::none && !is_video_es_kind(kind);
  select_pid_visible = kind == StreamKind::transport;
}

double CSaveDlg::refresh_disks(const std::string& path) {
  disks.clear();
  disk_selected = -1;
  // At most 20 volumes are listed.
  std::vector<Volume> vols = platform().disk->volumes();
  if (vols.size() > 20) vols.resize(20);
  // Without a disk in the mount table (a container's overlay), the file
  // system of the root stands for them.
  if (vols.empty()) vols.push_back({"/", platform().disk->free_bytes("/")});
  size_t best = 0;
  double free_bytes = -1.0;
  for (size_t i = 0; i < vols.size(); ++i) {
    char buf[300];
    std::snprintf(buf, sizeof buf, "%s:%6.1f MB", vols[i].mount.c_str(), vols[i].free_bytes * 1e-6);
    disks.push_back(buf);
    const std::string& m = vols[i].mount;
    // A mount matches only on a path-component boundary: "/home" covers "/home/a.mpg" but not
    // "/homework/a.mpg", and "/" covers every absolute path.
    const bool under = !path.empty() && path.compare(0, m.size(), m) == 0 &&
                       (path.size() == m.size() || m.back() == '/' || path[m.size()] == '/');
    // The longest matching mount wins; with equal lengths, the later one does.
    if (under && m.size() >= best) {
      best = m.size();
      disk_selected = static_cast<int>(i);
      free_bytes = vols[i].free_bytes;
    }
  }
  // The output's own disk where the table has none above it (a memory,
  // network or overlay file system) and a prefix took the root's for it.
  const std::string own = path.empty() ? std::string() : platform().disk->mount_of(path);
  if (!own.empty() && (disk_selected < 0 || vols[size_t(disk_selected)].mount != own)) {
    free_bytes = platform().disk->free_bytes(path);
    char buf[300];
    std::snprintf(buf, sizeof buf, "%s:%6.1f MB", own.c_str(), free_bytes * 1e-6);
    disks.push_back(buf);
    disk_selected = static_cast<int>(disks.size() - 1);
  }
  // Returns -1 only when no path is given or the free space stays unknown.
  if (!path.empty() && free_bytes < 0) free_bytes = platform().disk->free_bytes(path);
  return free_bytes;
}

std::string CSaveDlg::disk_warning(const std::string& path) const {
  // Each list entry reads "mount:  free MB", so cutting at the last ':' keeps the mount. With no
  // selection, the path's split_path part is used.
  std::string mount = disk_selected >= 0 ? disks[disk_selected].substr(0, disks[disk_selected].rfind(':')) : split_path(path);
  char buf[600];
  std::snprintf(buf, sizeof buf, "The \"%s\" disk may not have enough space.\nPlease check again.", mount.c_str());
  return buf;
}

void CSaveDlg::set_file_name(const std::string& name) {
  file_name = name;
  update_buttons();
  std::string full;
  // The name is stored and the buttons updated even when the path cannot be resolved; the disk
  // check then does not run.
  if (trim_blanks(name).empty() || !get_full_path(trim_blanks(name), &full)) return;
  const double free_bytes = refresh_disks(full);
  // The ceiling standing for a pending estimate would warn of a copy that
  // fits: the warning waits for the measured one.
  disk_check_waiting_ = rates_pending_;
  if (!rates_pending_ && free_bytes >= 0 && estimate_bytes() > free_bytes)
    platform().prompter->message(PromptIcon::Exclamation, PromptButtons::Ok, disk_warning(full));
}

void CSaveDlg::browse() {
  std::string path;
  std::string ext = save_default_extension(checked) + 1;
  std::string filter = "Output Files (*." + ext + ")|*." + ext + "|All Files (*.*)|*.*||";
  if (!file_dialog(&path, 1, 0, filter.c_str(), ext.c_str(), record_->file_name, "Save MPEG Stream")) return;
  record_->second_file_name = path;
  record_->file_name = split_path(path);
  set_file_name(path);
  // Marks this path as already confirmed, so on_ok does not ask about replacing it again.
  replace_confirmed_ = path;  // the file dialog asked
}

bool CSaveDlg::on_ok() {
  // Checked below, on the estimate known by then.
  disk_check_waiting_ = false;
  std::string name = trim_blanks(file_name);
  if (name.empty()) {
    platform().prompter->message(PromptIcon::Stop, PromptButtons::Ok, "No file name specified");
    return false;
  }
  // The extension is added only when the file part has no dot: "clip" with the transport button
  // becomes "clip.m2t".
  if (path_file_name(name).find('.') == std::string::npos) name += save_default_extension(checked);
  std::string full;
  if (!get_full_path(name, &full)) return false;
  if (check_file_sharing(full)) return false;
  // A typed name of an existing file is asked about as a browsed one is.
  if (full != replace_confirmed_) {
    if (!confirm_replace(full)) return false;
    replace_confirmed_ = full;
  }
  // The kind is written before the refusal check because save_video_setup_refusal reads it from
  // the record.
  record_->output_type = save_kind_of(checked);
  record_->svcd = checked == SaveButton::svcd;
  if (const std::string why = save_video_setup_refusal(*record_); !why.empty()) {
    platform().prompter->message(PromptIcon::Exclamation, PromptButtons::Ok, why);
    return false;
  }
  // Retry reads the free space again. Ignore, or an unknown free space, lets the save go on.
  for (;;) {
    const double free_bytes = refresh_disks(full);
    if (free_bytes < 0 || estimate_bytes() <= free_bytes) break;
    const PromptAnswer a =
        platform().prompter->message(PromptIcon::Exclamation, PromptButtons::AbortRetryIgnore, disk_warning(full));
    if (a == PromptAnswer::Abort) return false;
    if (a == PromptAnswer::Ignore) break;
  }
  file_name = full;
  record_->second_file_name = full;
  record_->file_name = split_path(full);
  record_->start = start_;
  record_->count = length_;
  record_->output_type = save_kind_of(checked);
  record_->svcd = checked == SaveButton::svcd;
  return true;
}

// Queues a copy of the record under the output name plus ".rec". The dialog's record stays
// unchanged, and no replace or disk check is made.
bool CSaveDlg::batch() {
  if (!batch_enabled || !add_batch) return false;
  std::string name = trim_blanks(file_name);
  if (path_file_name(name).find('.') == std::string::npos) name += save_default_extension(checked);
  std::string full;
  if (!get_full_path(name, &full)) return false;
  EditorRecordData job = *record_;
  job.second_file_name = full;
  job.file_name = split_path(full);
  job.start = start_;
  job.count = length_;
  job.output_type = save_kind_of(checked);
  job.svcd = checked == SaveButton::svcd;
  // The DVD flag survives only for a plain, non-SVCD program stream.
  if (job.output_type != StreamKind::program || job.svcd) job.dvd = 0;
  return add_batch(job, full + ".rec");
}

void CSaveDlg::select_pid() {
  if (!select_pid_visible || !run_select_pid) return;
  int p = record_->program_pid, v = record_->video_pid, a = record_->audio_pid;
  // The record's PIDs change only when the selection dialog accepts.
  if (!run_select_pid(&p, &v, &a)) return;
  record_->program_pid = p;
  record_->video_pid = v;
  record_->audio_pid = a;
}

void CSaveDlg::audio() {
  if (!audio_enabled || !run_audio_setup) return;
  CAudioEncoderSetupDlg setup(&record_->audio);
  if (!run_audio_setup(setup)) return;
  setup.ok();
  // Clearing the saved setups keeps a later kind change from restoring older values over the
  // user's new ones.
  before_rules_.reset();  // the user's own setup stands
  update_estimate();
}

void CSaveDlg::video() {
  if (!video_enabled || !run_video_setup) return;
  // A program stream flagged SVCD is offered to the setup dialog as the SVCD kind.
  const StreamKind kind = record_->output_type == StreamKind::program && record_->svcd ? StreamKind::svcd : record_->output_type;
  CVideoEncoderSetupDlg setup(&record_->video, kind, &editor_settings());
  if (!run_video_setup(setup)) return;
  setup.ok();
  before_rules_.reset();  // the user's own setup stands
  EditorRecordData& r = *record_;
  const bool has_audio = r.audio.has_audio != 0;
  // Each request fixes the audio to the format's rules. The kind switches only when the resulting
  // streams meet them.
  if (setup.want_dvd) {
    if (has_audio) r.audio.fix_dvd();
    if (r.video.is_dvd()) {
      r.output_type = StreamKind::program;
      r.svcd = 0;
      r.dvd = 1;
    }
  } else if (setup.want_svcd) {
    if (has_audio && !r.audio.is_svcd()) r.audio.fix_svcd();
    if (r.is_svcd()) {
      r.output_type = StreamKind::program;
      r.svcd = 1;
      r.dvd = 0;
    }
  } else if (setup.want_vcd) {
    if (has_audio && !r.audio.is_vcd()) r.audio.fix_vcd();
    if (r.is_vcd()) {
      r.output_type = StreamKind::vcd;
      r.svcd = 0;
      r.dvd = 0;
    }
  }
  // A Video CD or SVCD kind whose streams no longer meet its rules falls
  // back to a plain program stream.
  if (r.output_type == StreamKind::vcd && !r.is_vcd()) r.output_type = StreamKind::mpeg1_system;
  if (r.output_type == StreamKind::program && r.svcd && !r.is_svcd()) r.svcd = 0;
  if (r.output_type != StreamKind::program || r.svcd) r.dvd = 0;
  // allow_kinds runs again only when the checked button's estimate moves between two nonzero
  // values, so moves to or from EDL skip it.
  const double before = estimate_bytes();
  checked = save_button_of(r.output_type, r.svcd);
  update_estimate();
  if (before > 0 && estimate_bytes() > 0 && estimate_bytes() != before) allow_kinds();
  update_estimate();
  update_buttons();
}
