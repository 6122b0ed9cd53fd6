/*
 * Provides a scripted test editor whose movie is a one-line text file rather than real video.
 * FakeEditor keeps a frame count, a current frame and a bitmap depth. Each frame is drawn as
 * blocks of palette colours with the frame number in 3x5 white digits; render builds a bottom-up
 * DIB from that only when something changed. Cut, paste and replace log to calls, take their
 * result from the scripted deques when those hold one, and then change frames and current. The
 * factories parse files written by write_fake_movie, and fake_input_probe classifies a file by its
 * first word.
 */
#include "fake_editor.h"

#include "app/shell/editor_app.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// 3 x 5 digits, one row of three bits per line, top row first.
const uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

// Palette index that only digit pixels get, since the background formula below yields 0..253.
constexpr int kWhite = 255;

// Index 0, for example, gives (20, 64, 128); every channel is masked to 0..255.
FakeRgb palette(int i) {
  if (i == kWhite) return {255, 255, 255};
  return {(i * 37 + 20) & 255, (i * 91 + 64) & 255, (i * 53 + 128) & 255};
}

// Palette index of a frame's picture at (x, y), top-down.
int index_at(int frame, int x, int y, int width, int height) {
  // Digit cell size scales with the height, at least 2: at height 288 it is 8. Digits start at (8,
  // 8) and each takes 4 cells across (3 columns and a gap) and 5 rows down, so for frame 12 the
  // pixel x = 40 falls in cell 4, the first column of digit '2'.
  const int s = std::max(2, height / 36);
  const int ox = 8, oy = 8;
  const std::string digits = std::to_string(frame < 0 ? 0 : frame);
  if (y >= oy && y < oy + 5 * s && x >= ox) {
    const int cell = (x - ox) / s, row = (y - oy) / s;
    const int digit = cell / 4, col = cell % 4;
    // Bit (2 - col) of the row puts column 0 at the row's highest bit, matching the table's
    // top-down, left-to-right layout.
    if (digit < int(digits.size()) && col < 3 && (kDigits[digits[size_t(digit)] - '0'][row] >> (2 - col) & 1))
      return kWhite;
  }
  // The background is a 2 x 4 grid (left and right halves, four bands down) numbered 0..7 in frame
  // 0, with every block moving 3 indices on per frame.
  return (frame * 3 + (y * 4 / height) * 2 + (x * 2 / width)) % 254;
}

// Keeps a channel's top 5 bits and copies their top 3 into the low bits, as a 5-bit value expanded
// back to 8: 255 stays 255, 20 becomes 16.
int widen5(int v) {
  v >>= 3;
  return (v << 3) | (v >> 2);
}

}  // namespace

FakeEditor::FakeEditor(int frames_, int width_, int height_, double rate_)
    : frames(frames_), width(width_), height(height_), rate(rate_) {}

// The colour a test should read back at (x, y), matching what render stores; at depth 16 each
// channel has lost its low 3 bits.
FakeRgb FakeEditor::rgb_at(int frame, int x, int y, int w, int h, int d) {
  const FakeRgb c = palette(index_at(frame, x, y, w, h));
  if (d == 16) return {widen5(c.r), widen5(c.g), widen5(c.b)};
  return c;
}

// Every query is logged, even one answered empty. With 100 frames, (0, 0) is the whole movie and
// gets nothing unless trim_part_of_file is set, and (90, 20) ends past the movie and gets nothing.
// A positive trim_count replaces the caller's range with the scripted one.
std::string FakeEditor::get_trim_range(int* start, int* count) {
  if (!start || !count) return {};
  trim_asked.emplace_back(*start, *count);
  if (trim_file.empty()) return {};
  // As the engine: a whole movie that is all of its file has nothing to
  // trim, and a range must lie inside the movie.
  const bool whole = *start < 1 && (*count < 1 || *count >= frames);
  if ((whole && !trim_part_of_file) || *start < 0 || *start >= frames || *start + *count > frames) return {};
  if (trim_count > 0) {
    *start = trim_start;
    *count = trim_count;
  }
  return trim_file;
}

// Reports the coded size when the movie was opened reduced, otherwise the shown size.
int FakeEditor::get_longest_video_info(VideoInfo* out) {
  if (out) {
    *out = VideoInfo();
    out->frame_rate = rate;
    out->width = coded_width > 0 ? coded_width : width;
    out->height = coded_height > 0 ? coded_height : height;
  }
  return 0;
}

// Rounds the rate and uses at least 1 fps so a zero rate cannot divide by zero. At 25 fps
// "00:00:02:05" gives 2 * 25 + 5 = 55; text that is not four numbers gives -1.
int FakeEditor::timecode_2_frame(const std::string& text) {
  int h, m, s, f;
  if (std::sscanf(text.c_str(), "%d:%d:%d:%d", &h, &m, &s, &f) != 4) return -1;
  const int fps = std::max(1, int(std::lround(rate)));
  return ((h * 60 + m) * 60 + s) * fps + f;
}

// Inverse of timecode_2_frame: 55 at 25 fps gives "00:00:02:05". Hours are not wrapped.
std::string FakeEditor::get_frame_offset_timecode(int frame) {
  const int fps = std::max(1, int(std::lround(rate)));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%02d", frame / fps / 3600, frame / fps / 60 % 60, frame / fps % 60,
                frame % fps);
  return buf;
}

// exact is only logged; the target is clamped to 0..frames-1.
int FakeEditor::search(int frame, int exact) {
  calls.push_back("search " + std::to_string(frame) + " " + std::to_string(exact));
  current = std::max(0, std::min(frame, frames - 1));
  return current;
}

// A negative n moves nothing. The result is the distance actually moved: from 95 of 100 frames,
// forward(10) stops at 99 and returns 4.
int FakeEditor::forward(int n) {
  const int before = current;
  current = std::min(current + std::max(n, 0), frames - 1);
  return current - before;
}

int FakeEditor::backward() {
  if (current <= 0) return 0;
  --current;
  return 1;
}

// Only modes 3 to 5 are stored, but the previous mode is returned either way.
int FakeEditor::set_play_mode(int mode) {
  const int old = play_mode;
  if (mode >= 3 && mode <= 5) play_mode = mode;
  return old;
}

// Scripted results are used front first; once the deque is empty, the computed result decides.
int FakeEditor::take(std::deque<int>* script, int otherwise) {
  if (script->empty()) return otherwise;
  const int r = script->front();
  script->pop_front();
  return r;
}

// (0, 0) means the whole movie. The copy is one clip that refers to this editor's file, so
// fake_clip_factory can reopen it.
std::unique_ptr<EClip> FakeEditor::frame_copy(int start, int count) {
  calls.push_back("frame_copy " + std::to_string(start) + " " + std::to_string(count));
  if (start == 0 && count == 0) count = frames;
  if (start < 0 || count <= 0 || start + count > frames) return nullptr;
  auto clip = std::make_unique<EClip>();
  clip->name = file;
  Clip c;
  c.set_file_name(file.c_str());
  c.clip_type = StreamKind::mpeg1_video;
  c.start = start;
  c.count = count;
  clip->clips.push_back(c);
  return clip;
}

std::unique_ptr<EClip> FakeEditor::copy(double start, double length) {
  if (start == 0 && length == 0) return frame_copy(0, 0);
  return frame_copy(time_2_frame(start), time_2_frame(length));
}

// A cut must leave at least one frame. A scripted nonzero result for an invalid range is returned
// without changing anything. With 100 frames, cut(10, 20) moves current 50 to 30 and current 15 to
// 10, and leaves current 5 alone.
int FakeEditor::frame_cut(int start, int count) {
  calls.push_back("frame_cut " + std::to_string(start) + " " + std::to_string(count));
  const bool ok = start >= 0 && count > 0 && start + count <= frames && count < frames;
  const int r = take(&cut_results, ok ? 1 : 0);
  if (r && ok) {
    frames -= count;
    if (current >= start + count)
      current -= count;
    else if (current >= start)
      current = std::min(start, frames - 1);
  }
  return r;
}

static int clip_frames(const EClip& clip) {
  int n = 0;
  for (const auto& c : clip.clips) n += c.count;
  return n;
}

int FakeEditor::paste(const EClip& clip, double t, int effect_id, double seconds) {
  (void)effect_id;
  (void)seconds;
  return frame_paste(clip, time_2_frame(t));
}

// frame may equal frames, which appends the clip at the end.
int FakeEditor::frame_paste(const EClip& clip, int frame) {
  calls.push_back("frame_paste " + std::to_string(frame));
  const bool ok = frame >= 0 && frame <= frames && clip_frames(clip) > 0;
  const int r = take(&paste_results, ok ? 1 : 0);
  if (r && ok) frames += clip_frames(clip);
  return r;
}

// The clip's total length becomes the movie's length, and current is clamped into it.
int FakeEditor::replace(const EClip& clip) {
  calls.push_back("replace");
  const int n = clip_frames(clip);
  const int r = take(&replace_results, n > 0 ? 1 : 0);
  if (r && n > 0) {
    frames = n;
    current = std::min(current, frames - 1);
  }
  return r;
}

int FakeEditor::frame_remove_transitions(int frame) {
  calls.push_back("frame_remove_transitions " + std::to_string(frame));
  return 0;
}

// Reports 1.0 for any non-negative time with a positive length.
double FakeEditor::insert_transitions(double t, int effect_id, double seconds) {
  calls.push_back("insert_transitions " + std::to_string(effect_id));
  return t >= 0 && seconds > 0 ? 1.0 : 0.0;
}

int FakeEditor::add_overlay(const std::string& f, OverlayKind, int effect_id, int frame, int length) {
  calls.push_back("add_overlay " + f + " " + std::to_string(effect_id) + " " + std::to_string(frame) + " " +
                  std::to_string(length));
  return 1;
}

// Every request is logged, but only 8, 16 and 24 change the depth; the old depth is returned.
int FakeEditor::set_bmp_depth(int bits) {
  const int old = depth;
  calls.push_back("set_bmp_depth " + std::to_string(bits));
  if (bits == 8 || bits == 16 || bits == 24) depth = bits;
  return old;
}

// The bitmap is kept until the frame, depth or size changes, so repeated header and data calls for
// one frame render once.
void FakeEditor::render() {
  if (rendered_frame_ == current && rendered_depth_ == depth && rendered_w_ == width && rendered_h_ == height &&
      header_)
    return;
  header_ = std::make_unique<BitmapInfo>();
  bmp_fill_dib_header(header_.get(), depth, width, height);
  // A positive height marks the rows as stored bottom-up.
  header_->header.biHeight = height;  // bottom-up rows
  header_->header.biCompression = 0;
  if (depth == 8) {
    header_->header.biClrUsed = 256;
    for (int i = 0; i < 256; ++i) {
      const FakeRgb c = palette(i);
      // RGBQuad holds blue, green, red, then a zero byte.
      header_->colors[i] = RGBQuad{uint8_t(c.b), uint8_t(c.g), uint8_t(c.r), 0};
    }
  } else {
    header_->header.biClrUsed = 0;
  }
  // Each row takes bmp_get_bytes_per_line bytes, which may exceed width times bytes per pixel.
  const int stride = bmp_get_bytes_per_line(depth, width);
  header_->header.biSizeImage = uint32_t(stride * height);
  bits_.assign(size_t(stride) * size_t(height), 0);
  for (int y = 0; y < height; ++y) {
    // Picture row y lands at row height - 1 - y in memory.
    uint8_t* row = bits_.data() + size_t(height - 1 - y) * size_t(stride);
    for (int x = 0; x < width; ++x) {
      const int i = index_at(current, x, y, width, height);
      const FakeRgb c = palette(i);
      if (depth == 8) {
        row[x] = uint8_t(i);
      } else if (depth == 16) {
        // Five bits each of red, green and blue, stored low byte first.
        const uint16_t v = uint16_t((c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3));
        row[2 * x] = uint8_t(v);
        row[2 * x + 1] = uint8_t(v >> 8);
      } else {
        row[3 * x] = uint8_t(c.b);
        row[3 * x + 1] = uint8_t(c.g);
        row[3 * x + 2] = uint8_t(c.r);
      }
    }
  }
  rendered_frame_ = current;
  rendered_depth_ = depth;
  rendered_w_ = width;
  rendered_h_ = height;
}

// The pointer returned here and the one from get_decoded_image_dib_data belong to this editor. A
// render after a frame, depth or size change rebuilds both, so they must be fetched again after
// such a change.
const BitmapInfo* FakeEditor::get_decoded_image_dib_header() {
  render();
  return header_.get();
}

const uint8_t* FakeEditor::get_decoded_image_dib_data() {
  render();
  return bits_.data();
}

// Writes a short text naming the current frame instead of an image; 1 when the stream is still
// good.
int FakeEditor::save_image(const std::string& path, StreamKind kind, int quality) {
  calls.push_back("save_image " + path + " " + std::to_string(stream_kind_code(kind)) + " " + std::to_string(quality));
  std::ofstream f(path, std::ios::binary);
  f << "image of frame " << current;
  return f.good() ? 1 : 0;
}

const int16_t* FakeEditor::get_audio_samples(int* bytes) {
  if (!audio) {
    if (bytes) *bytes = 0;
    return nullptr;
  }
  // A block of 1152 samples per channel of a 1 kHz tone at the frame's time.
  pcm_.assign(size_t(1152 * channels), 0);
  // The samples do not depend on the frame. Each sample goes to every channel in turn, so stereo
  // gives 2304 values, reported as 4608 bytes.
  for (int i = 0; i < 1152; ++i) {
    const int16_t v = int16_t(8000 * std::sin(2 * M_PI * 1000.0 * i / sample_rate));
    for (int c = 0; c < channels; ++c) pcm_[size_t(i * channels + c)] = v;
  }
  if (bytes) *bytes = int(pcm_.size() * 2);
  return pcm_.data();
}

// Writes the one-line header that fake_editor_factory reads back.
bool write_fake_movie(const std::string& path, int frames, int width, int height, double rate, bool audio) {
  std::ofstream f(path);
  f << "FAKE-MOVIE frames=" << frames << " width=" << width << " height=" << height << " rate=" << rate
    << " audio=" << (audio ? 1 : 0) << "\n";
  return f.good();
}

// Returns null unless the first word is FAKE-MOVIE. Tokens without '=' and unknown keys are
// skipped; a non-numeric number makes std::stoi or std::stod throw.
EditorFactory fake_editor_factory(std::vector<FakeEditor*>* made) {
  return [made](const std::string& path, int size_mode) -> std::unique_ptr<IEditor> {
    std::ifstream f(path);
    std::string magic;
    if (!(f >> magic) || magic != "FAKE-MOVIE") return nullptr;
    auto e = std::make_unique<FakeEditor>();
    e->file = path;
    std::string kv;
    while (f >> kv) {
      const size_t eq = kv.find('=');
      if (eq == std::string::npos) continue;
      const std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
      if (k == "frames") e->frames = std::stoi(v);
      if (k == "width") e->width = std::stoi(v);
      if (k == "height") e->height = std::stoi(v);
      if (k == "rate") e->rate = std::stod(v);
      if (k == "audio") e->audio = v == "1";
    }
    if (e->frames <= 0 || e->width <= 0 || e->height <= 0) return nullptr;
    // Size modes 1 and 2 halve or quarter the shown size and keep the full size as the coded one:
    // 352x288 in mode 1 shows 176x144.
    if (size_mode == 1 || size_mode == 2) {
      e->size_mode = size_mode;
      e->coded_width = e->width;
      e->coded_height = e->height;
      e->width >>= size_mode;
      e->height >>= size_mode;
    }
    // made receives a raw pointer; the returned unique_ptr owns the editor.
    if (made) made->push_back(e.get());
    return e;
  };
}

EditorClipFactory fake_clip_factory(std::vector<FakeEditor*>* made) {
  return [made](const EClip& clip, int size_mode) -> std::unique_ptr<IEditor> {
    // Only the first clip's file is opened; a clip list that is empty gives null.
    const char* file = clip.clips.empty() ? nullptr : clip.clips[0].get_file_name();
    return file ? fake_editor_factory(made)(file, size_mode) : nullptr;
  };
}

InputProbe fake_input_probe() {
  auto word = [](const std::string& path) {
    std::ifstream f(path);
    std::string w;
    f >> w;
    return w;
  };
  InputProbe p;
  p.stream_type = [word](const std::string& path) {
    const std::string w = word(path);
    // "AUDIO" files count as audio, movies as MPEG-2 video, anything else as no stream.
    return w == "AUDIO" ? StreamKind::mpeg_audio : w == "FAKE-MOVIE" ? StreamKind::mpeg2_video : StreamKind::none;
  };
  p.segment_changes = [](const std::string& path) {
    // Any path containing "/seg" reports two segment changes.
    return path.find("/seg") != std::string::npos ? 2 : 0;
  };
  p.video_streams = [word](const std::string& path) {
    const std::string w = word(path);
    return w == "AUDIO" ? 0 : w == "FAKE-MOVIE" ? 1 : -1;
  };
  return p;
}

