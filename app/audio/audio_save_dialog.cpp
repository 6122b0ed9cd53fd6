/*
 * The model behind the audio editor's Save window. It lists the track's distinct clip file names
 * and keeps the shared settings record within the encoder choices it offers. It also tracks the
 * save range, the size estimate and the fixed disks, and checks a save request before handing it
 * to the owner. A clip's format is read once per file on the background queue: selected_format
 * starts the read and returns null until it lands, then format_read either loads the parameters or
 * refreshes the reset state. OnInitDialog fills the name lists the selection methods index, so it
 * comes first.
 */
#include "app/audio/audio_save_dialog.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/shell/file_utils.h"
#include "clips/clip_streams.h"
#include "platform/file_use.h"
#include "platform/services.h"

namespace {

// Layer 1 bit rates in bit/s; bit_rate_row returns this row only for layer 1.
constexpr int kLayer1Rates[14] = {32000,  64000,  96000,  128000, 160000, 192000, 224000,
                                  256000, 288000, 320000, 352000, 384000, 416000, 448000};
// Bit rates in bit/s for every layer other than 1.
constexpr int kLayer2Rates[14] = {32000,  48000,  56000,  64000,  80000,  96000,  112000,
                                  128000, 160000, 192000, 224000, 256000, 320000, 384000};
constexpr const char* kBrowseFilter = "MPEG Audio Only Files (*.mpa) |*.mpa|All (*.*)|*.*||";

// One decimal with a blank on each side, so 12.34 shows as " 12.3 ".
std::string seconds_text(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, " %.1f ", v);
  return buf;
}

// A decimal number at the start of the text; 0 when it does not begin
// with one.
double read_number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

void stop_message(const std::string& text) {
  platform().prompter->message(PromptIcon::Stop, PromptButtons::Ok, text);
}

}  // namespace

AudioRecordSettings to_record_settings(const AudioSaveSettings& s) {
  AudioRecordSettings r;
  r.layer = s.layer;
  r.sample_rate = s.sample_rate;
  r.channels = s.channels;
  r.bit_rate = s.bit_rate;
  return r;
}

// The clip is copied because clip_get_audio_es_info takes a non-const pointer; fewer than the one
// record asked for means no audio information.
bool read_clip_audio_format(const Clip& clip, ClipAudioFormat* out) {
  Clip c = clip;
  ClipInfo info;
  if (clip_get_audio_es_info(&c, &info, 1) < 1) return false;
  out->sample_rate = info.sample_rate;
  out->channels = info.channels;
  out->layer = info.audio_layer;
  out->bit_rate = info.audio_bit_rate;
  return true;
}

const int* CAudioSaveDlg::bit_rate_row(int layer) { return layer == 1 ? kLayer1Rates : kLayer2Rates; }

// A zero length means the whole track, and a negative input_clip selects the first name. The busy
// observer also calls changed() so the widget refreshes save_enabled() as reads start and end.
CAudioSaveDlg::CAudioSaveDlg(AudioSaveSettings* s, ClipAudioReader reader) : s_(s), reader_(std::move(reader)) {
  folder = s_->suggested_folder;
  if (s_->length == 0.0) s_->length = s_->total;
  selected_ = s_->input_clip >= 0 ? s_->input_clip : 0;
  reads_.set_busy_observer([this](bool busy) {
    if (on_busy) on_busy(busy);
    changed();
  });
}

// When there is no clip or no reader, this returns a pointer to an empty optional rather than
// null, so callers treat it as "no audio information" and never wait.
const std::optional<ClipAudioFormat>* CAudioSaveDlg::selected_format() {
  static const std::optional<ClipAudioFormat> none;
  const Clip* c = selected_clip_record();
  if (!c || !reader_) return &none;
  const int name = selected_;
  if (auto it = formats_.find(name); it != formats_.end()) return &it->second;
  // asked_ keeps each name to a single read, even while its result is still pending.
  if (!asked_[name]) {
    asked_[name] = true;
    // A queue without a window thread can run the result inside add(); asking_ makes format_read
    // return early so it does not re-enter LoadClipParameters from within this call.
    asking_ = true;
    // The reader and clip are captured by value, so the work never touches the model; only the
    // returned closure writes formats_.
    reads_.add([this, reader = reader_, clip = *c, name]() -> std::function<void()> {
      ClipAudioFormat f;
      std::optional<ClipAudioFormat> read;
      if (reader(clip, &f)) read = f;
      // Runs only while the queue, and so this model, lives.
      return [this, name, read] {
        formats_[name] = read;
        format_read(name);
      };
    });
    asking_ = false;
  }
  // After a synchronous run the result is already here; otherwise null tells the caller the read
  // is under way.
  auto it = formats_.find(name);
  return it != formats_.end() ? &it->second : nullptr;
}

void CAudioSaveDlg::format_read(int name) {
  // A result for a name no longer selected only fills the cache. std::exchange clears
  // load_waiting_ so one result loads the parameters at most once.
  if (asking_ || name != selected_) return;
  if (std::exchange(load_waiting_, false)) {
    LoadClipParameters();
  } else {
    UpdateResetButton();
  }
  changed();
}

void CAudioSaveDlg::changed() {
  if (on_changed) on_changed();
}

void CAudioSaveDlg::OnInitDialog() {
  names_.clear();
  name_clip_.clear();
  if (s_->clips)
    for (size_t i = 0; i < s_->clips->clips.size(); ++i) {
      const char* f = s_->clips->clips[i].get_file_name();
      const std::string name = f ? f : std::string();
      bool seen = false;
      for (const std::string& n : names_) seen = seen || n == name;
      if (seen) continue;
      names_.push_back(name);
      name_clip_.push_back(int(i));
    }
  if (selected_ >= int(names_.size())) selected_ = 0;
  // A zero sample rate means the record has no settings yet, so they come from the clip; otherwise
  // they are only made valid.
  if (s_->sample_rate == 0) {
    LoadClipParameters();
  } else {
    fill_sample_rate();
    fill_channels();
    fill_layer_and_bit_rate();
  }
  UpdateResetButton();
  start_text_ = seconds_text(s_->start);
  length_text_ = seconds_text(s_->length);
  UpdateDiskList();
  changed();
}

const Clip* CAudioSaveDlg::selected_clip_record() const {
  if (!s_->clips || selected_ < 0 || selected_ >= int(name_clip_.size())) return nullptr;
  return &s_->clips->clips[size_t(name_clip_[size_t(selected_)])];
}

// A rate not offered becomes 44100.
void CAudioSaveDlg::fill_sample_rate() {
  bool listed = false;
  for (int r : kSampleRates) listed = listed || r == s_->sample_rate;
  if (!listed) s_->sample_rate = kSampleRates[0];
}

void CAudioSaveDlg::fill_channels() { s_->channels = s_->channels == 1 ? 1 : 2; }

// A rate below the row's lowest becomes 128000, which is in both rows. A value missing from the
// row falls back to its first entry: layer 2 at 100000 becomes 32000, and layer 1 at 0 becomes
// 128000.
void CAudioSaveDlg::fill_layer_and_bit_rate() {
  if (s_->layer != 1) s_->layer = 2;
  const int* row = bit_rate_row(s_->layer);
  if (s_->bit_rate < row[0]) s_->bit_rate = 128000;
  int pick = row[0];
  for (int i = 0; i < 14; ++i)
    if (row[i] == s_->bit_rate) pick = row[i];
  s_->bit_rate = pick;
}

std::vector<std::string> CAudioSaveDlg::sample_rate_texts() const {
  std::vector<std::string> out;
  for (int r : kSampleRates) {
    char buf[32];
    // 44100 shows as " 44.1 kHz ".
    std::snprintf(buf, sizeof buf, " %.1f kHz ", r * 0.001);
    out.push_back(buf);
  }
  return out;
}

int CAudioSaveDlg::sample_rate_index() const {
  for (int i = 0; i < 3; ++i)
    if (kSampleRates[i] == s_->sample_rate) return i;
  return 0;
}

std::vector<std::string> CAudioSaveDlg::bit_rate_texts() const {
  std::vector<std::string> out;
  const int* row = bit_rate_row(s_->layer);
  for (int i = 0; i < 14; ++i) {
    char buf[32];
    // With no decimals, 128000 shows as " 128 kbs ".
    std::snprintf(buf, sizeof buf, " %.f kbs ", row[i] * 0.001);
    out.push_back(buf);
  }
  return out;
}

int CAudioSaveDlg::bit_rate_index() const {
  const int* row = bit_rate_row(s_->layer);
  for (int i = 0; i < 14; ++i)
    if (row[i] == s_->bit_rate) return i;
  return 0;
}

void CAudioSaveDlg::SelectClip(int index) {
  // Reselecting the current name or an index out of range does nothing.
  if (index == selected_ || index < 0 || index >= int(names_.size())) return;
  selected_ = index;
  LoadClipParameters();
  changed();
}

void CAudioSaveDlg::LoadClipParameters() {
  const std::optional<ClipAudioFormat>* read = selected_format();
  // While the file is read the record is made valid; its values come when
  // the read lands.
  load_waiting_ = !read;
  // A zero sample rate counts as no audio information too.
  if (!read || !read->has_value() || (*read)->sample_rate == 0) {
    // Nothing to take: the record keeps its values, made valid.
    fill_sample_rate();
    fill_channels();
    fill_layer_and_bit_rate();
    return;
  }
  const ClipAudioFormat& f = **read;
  s_->sample_rate = f.sample_rate;
  s_->channels = f.channels;
  s_->bit_rate = f.bit_rate;
  // Layer 3 is saved as layer 2, since only two rows are offered.
  s_->layer = f.layer == 3 ? 2 : f.layer;
  fill_sample_rate();
  fill_channels();
  fill_layer_and_bit_rate();
  // The record now matches the clip, so there is nothing to reset to.
  reset_enabled_ = false;
  changed();
}

void CAudioSaveDlg::UpdateResetButton() {
  const std::optional<ClipAudioFormat>* read = selected_format();
  // While reading, or with no information, the reset state is left unchanged.
  if (!read || !read->has_value()) return;
  const ClipAudioFormat& f = **read;
  // The same 3-to-2 mapping as LoadClipParameters, so a layer-3 clip does not look changed.
  const int layer = f.layer == 3 ? 2 : f.layer;
  reset_enabled_ = f.sample_rate != s_->sample_rate || f.channels != s_->channels || f.bit_rate != s_->bit_rate ||
                   layer != s_->layer;
}

void CAudioSaveDlg::SelectSampleRate(int index) {
  if (index < 0 || index > 2) return;
  s_->sample_rate = kSampleRates[index];
  UpdateResetButton();
  changed();
}

void CAudioSaveDlg::SetChannels(int channels) {
  s_->channels = channels == 1 ? 1 : 2;
  UpdateResetButton();
  changed();
}

void CAudioSaveDlg::SetLayer(int layer) {
  s_->layer = layer == 1 ? 1 : 2;
  // The bit rate is revalidated against the new row: layer 2 at 48000 switched to layer 1 becomes
  // 32000.
  fill_layer_and_bit_rate();
  UpdateResetButton();
  changed();
}

void CAudioSaveDlg::SelectBitRate(int index) {
  if (index < 0 || index > 13) return;
  s_->bit_rate = bit_rate_row(s_->layer)[index];
  UpdateResetButton();
  changed();
}

void CAudioSaveDlg::SetFormat(int format) {
  // Any format other than 0 is the bit stream.
  format = format == 0 ? 0 : 1;
  if (format == s_->format) return;
  s_->format = format;
  if (format == 1) UpdateResetButton();
  changed();
}

std::string CAudioSaveDlg::estimate_text() const {
  double bytes = 0.0;
  // bit/s × 0.125 gives bytes per second, times the seconds, truncated: 128000 for 10 s gives
  // 160000 bytes, shown as "0.160". The project format shows 0.
  if (s_->format == 1) bytes = std::trunc(s_->bit_rate * 0.125 * s_->length);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", bytes * 1e-6);
  return buf;
}

void CAudioSaveDlg::StartChanged(const std::string& text) {
  const double v = read_number(text);
  if (v == s_->start) return;
  s_->start = v;
  // The length shrinks to fit the track: with total 60 and length 20, start 50 gives length 10,
  // and start 70 resets start to 0 with length 60.
  if (s_->start + s_->length > s_->total) {
    if (s_->start >= s_->total) {
      s_->start = 0.0;
      // The range saved is the one shown.
      start_text_ = seconds_text(s_->start);
    }
    s_->length = s_->total - s_->start;
    length_text_ = seconds_text(s_->length);
    changed();
  }
}

void CAudioSaveDlg::LengthChanged(const std::string& text) {
  const double v = read_number(text);
  if (v == s_->length) return;
  // The length is not clamped here; changed() lets the widget refresh the estimate.
  s_->length = v;
  changed();
}

void CAudioSaveDlg::All() {
  bool any = false;
  if (s_->start > 0) {
    s_->start = 0.0;
    start_text_ = seconds_text(0.0);
    any = true;
  }
  if (s_->length < s_->total) {
    s_->length = s_->total;
    length_text_ = seconds_text(s_->length);
    any = true;
  }
  // The widget is told only when something moved.
  if (any) changed();
}

void CAudioSaveDlg::UpdateDiskList() {
  std::vector<Volume> now;
  // Asks for at most 32 fixed drives.
  list_fixed_drives(&now, 32);
  drives_ = now;
  disk_lines_.clear();
  for (const Volume& v : drives_) {
    char buf[320];
    // Each line is the mount, a colon and the free space in MB with one decimal.
    std::snprintf(buf, sizeof buf, "%s:%6.1f MB", v.mount.c_str(), v.free_bytes * 1e-6);
    disk_lines_.push_back(buf);
  }
  // The chosen disk stays chosen while its index is still valid.
  if (drive_ >= int(drives_.size())) drive_ = 0;
}

void CAudioSaveDlg::Browse() {
  std::string path;
  // A cancelled dialog leaves the file name and folder unchanged.
  if (!file_dialog(&path, 1, 10, kBrowseFilter, "mpa", folder, "Save MPEG Audio Stream")) return;
  s_->file_name = path;
  folder = split_path(path);
  UpdateDiskList();
  // The disk holding the file: the longest mount point over its path.
  size_t best = 0;
  for (size_t i = 0; i < drives_.size(); ++i) {
    const std::string& m = drives_[i].mount;
    // The match must end at a path boundary, so "/data" covers "/data/x.mpa" but not
    // "/database/x.mpa"; a longer mount such as "/data/sub" wins, and so does a later one of equal
    // length.
    const bool under = path.compare(0, m.size(), m) == 0 &&
                       (path.size() == m.size() || m.back() == '/' || path[m.size()] == '/');
    if (under && m.size() >= best) {
      best = m.size();
      drive_ = int(i);
    }
  }
  changed();
}

bool CAudioSaveDlg::OnSave(const std::string& file_name_text) {
  // Its buttons are disabled until the clip's format is read.
  if (reading()) return false;
  // The trimmed name is stored even when a check below fails.
  s_->file_name = trim_blanks(file_name_text);
  const std::string& name = s_->file_name;
  if (name.empty()) {
    stop_message("No file name specified");
    return false;
  }
  // A source of the track or a file in use is never written over; the
  // test is made without touching the file.
  bool source = false;
  if (s_->clips)
    for (const Clip& c : s_->clips->clips)
      if (c.get_file_name() && same_file(c.get_file_name(), name)) source = true;
  if (source || platform().file_use->in_use(name)) {
    stop_message("File sharing error:\n\t<" + name + "> is in use.\nPlease select a new file name.\n");
    return false;
  }
  if (!platform().file_use->writable(name)) {
    stop_message("<" + name + ">: cannot open for writing");
    return false;
  }
  if (s_->format == 1) {
    // The same estimate as estimate_text, untruncated.
    const double needed = s_->bit_rate * 0.125 * s_->length;
    if (platform().disk->free_bytes(name) < needed) {
      stop_message("Not enough space left on the disk.\nPlease check again.");
      return false;
    }
  }
  // When the settings differ from the clip, input_clip becomes -1, so a later dialog on this
  // record starts on the first name.
  if (reset_enabled_) s_->input_clip = -1;
  if (on_save) {
    on_save(folder);
    // Save stays disabled and the name is cleared after a handoff, until EnableSaveButtons turns
    // Save back on.
    save_enabled_ = false;
    s_->file_name.clear();
    changed();
  }
  return true;
}

bool CAudioSaveDlg::OnOK(const std::string& file_name_text) {
  const bool saved = OnSave(file_name_text);
  // The window closes only when the request was accepted.
  if (saved) Close();
  return saved;
}

void CAudioSaveDlg::Close() {
  // closed_ keeps on_close to a single call.
  if (closed_) return;
  closed_ = true;
  if (!suppress_close_callback && on_close) on_close(folder);
}
