/*
 * Shows one edit frame at a time from a list of MPEG clips, keeping a main frame access (dtv_) on
 * the clip that shows the current frame and a second one (second_) on the following clip while a
 * transition plays. search maps an edit frame to its clip through clip_list_index_of_frame,
 * reopens dtv_ when the clip changes, places it, and enters a transition when the position lies in
 * the frames the next clip's transition overlaps. There, mix blends both pictures through effect_
 * into effect_frame_, which get_dtv_screen then returns. Single steps move the accesses frame by
 * frame and swap them when crossing into the next clip; larger moves go through search. Time, time
 * code and frame conversions walk the list, counting each clip's own frames at its own rate.
 */
#include "engine/dtamsel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "access/dtv.h"
#include "audio_track/datrack.h"
#include "demux/goplist.h"
#include "demux/goplist_cache.h"
#include "encode/image_sequence.h"
#include "clips/clip_list.h"
#include "formats/frame_jpeg.h"
#include "foundation/output_path.h"
#include "foundation/trace.h"
#include "foundation/timecode.h"
#include "picture/bmp.h"
#include "picture/dither.h"
#include "picture/frame.h"

// Nonzero makes init skip check_frame_counts.
int engine_skip_frame_count_check = 0;

DTamsel::DTamsel(int size_mode) : size_mode_(size_mode) {}

// Returns null whenever init fails; error, when given, receives the code and a text for it.
std::unique_ptr<DTamsel> DTamsel::create(const EditList& list, int size_mode, EngineError* error) {
  std::unique_ptr<DTamsel> e(new DTamsel(size_mode));
  const int r = e->init(list);
  if (error) {
    error->code = r;
    error->message = r == EngineError::none        ? ""
                     : r == EngineError::no_movie ? "the clip list holds no frames"
                                                  : "the first clip shows no picture";
  }
  if (r) e.reset();
  return e;
}

DTamsel::~DTamsel() { clean_up(); }

void DTamsel::clean_up() {
  audio_.reset();
  audio_restart_pending_ = 0;
  second_.reset();
  dtv_.reset();
  effect_frame_.reset();
  list_.clear();
  current_ = -1;
  second_clip_ = -1;
  in_transition_ = 0;
  transition_in_end_ = transition_out_start_ = -1;
  effect_ = Effect();
  file_name_.clear();
  bmp_.reset();
  dither_.reset();
  min_rates_known_ = false;
}

// Frame counts are checked against the GOP indexes before the list is prepared, and the frame
// total is checked after, since the list can be left with no frames.
int DTamsel::init(const EditList& list) {
  if (list.empty()) return EngineError::no_movie;
  list_ = list;
  if (!engine_skip_frame_count_check) check_frame_counts(false);
  clip_prepare_list(list_);
  if (list_.empty() || mpeg_clip_list_total_frames(list_, 1) < 1) {
    trace("DTamsel::init (ERROR): empty clip list\n");
    return EngineError::no_movie;
  }
  current_ = 0;
  if (open_main(current())) return EngineError::no_picture;
  update_frame_rate();
  drop_frame_ = dtv_->get_goplist() ? dtv_->get_goplist()->get_drop_frame_flag() : 0;
  // Places the engine at edit frame 0, which also sets the clip bounds, before the sound is set
  // up.
  search(0, 0, 0);
  set_defaults_audio();
  audio_player_update();
  return 0;
}

// A file shorter than its clips claim (or than the clip list remembers)
// shortens them; grow_to_end: a longer one lengthens those that ran to its
// end. Only MPEG video clips have a GOP index to ask.
bool DTamsel::check_frame_counts(bool grow_to_end) {
  bool changed = false;
  for (MPEG_Clip& record : list_) {
    MPEG_Clip* c = &record;
    if (!Clip::is_mpeg_video_type(c->clip_type) || !c->get_file_name()) continue;
    GOPList index;
    // A clip for which take_from_cache returns nonzero is left as it is.
    if (GoplistCache::take_from_cache(&index, c->get_file_name(), c->video_stream_id, c->video_pid)) continue;
    const int total = index.get_total_frames();
    if (total < 1 || total == c->video_frame_total) continue;
    // Taken before video_frame_total is overwritten. Example: start 100, count 50 and an old total
    // of 150 run to the end; a new total of 200 with grow_to_end gives count 100, a new total of
    // 120 gives count 20, and a start of 130 against a total of 120 gives the floor count of 1.
    const bool to_end = c->start + c->count >= c->video_frame_total;
    c->video_frame_total = total;
    if (c->start + c->count > total || (grow_to_end && to_end)) c->count = std::max(1, total - c->start);
    changed = true;
  }
  // Renumbers edit positions after any count changed.
  if (changed) clip_update(list_);
  return changed;
}

bool DTamsel::refresh_frame_counts() {
  if (list_.empty() || !check_frame_counts(true)) return false;
  // Reopens the clip and reseeks the sound at the same edit frame, so the new counts take effect
  // on screen.
  search(get_curr_frame_offset(), 1, 1);
  return true;
}

// The first call creates dtv_, later calls reuse it through init; open_count_ counts every
// attempt, failed ones included.
int DTamsel::open_main(const MPEG_Clip* c) {
  ++open_count_;
  if (!dtv_) {
    dtv_ = make_dtv(c);
    if (!dtv_) {
      trace("DTamsel (ERROR): failed in calling DTV::new_clip ().\n");
      return 1;
    }
    return 0;
  }
  if (dtv_->init(c)) {
    trace("DTamsel (ERROR): failed in calling DTV::new_clip ().\n");
    return 1;
  }
  return 0;
}

std::unique_ptr<DTV> DTamsel::make_dtv(const MPEG_Clip* c) const {
  int err = 0;
  auto d = std::make_unique<DTV>(c, &err, size_mode_);
  if (err) return nullptr;
  // A limit of 64 or more leaves the decoder at its default.
  if (settings_.coef_limit < 64) d->set_coef_limit(settings_.coef_limit);
  return d;
}

void DTamsel::set_settings(const EngineSettings& s) {
  const bool limit_changed = s.coef_limit != settings_.coef_limit;
  settings_ = s;
  // Nothing is rebuilt unless the limit changed and a clip is open.
  if (!limit_changed || !dtv_ || current_ < 0) return;
  // A picture decoder cannot take back a limit once given one: both frame
  // accesses are made again and the current frame is shown anew.
  const int frame = get_curr_frame_offset();
  const int mode = dtv_->get_play_mode();
  second_.reset();
  second_clip_ = -1;
  in_transition_ = 0;
  // The fresh access is built before the old one is dropped, so a failure leaves the old one in
  // place.
  std::unique_ptr<DTV> fresh = make_dtv(current());
  if (!fresh) return;  // the old one keeps showing
  dtv_ = std::move(fresh);
  dtv_->set_play_mode(mode);
  search(frame, 0, 0);
}

void DTamsel::update_frame_rate() {
  if (!dtv_) return;
  frame_rate_ = dtv_->get_frame_rate();
  if (frame_rate_ == notified_rate_) return;
  notified_rate_ = frame_rate_;
  if (notify_) notify_(notify_user_, 1);
}

int DTamsel::set_notify_callback(NotifyCallback callback, void* user) {
  if (!callback || !user) return 0;
  notify_ = callback;
  notify_user_ = user;
  return 1;
}

void DTamsel::set_audio_encoder(int layer, int sample_rate, int channels, int bit_rate, int clip_select) {
  EngineAudioEncoder& a = settings_.audio;
  a.layer = layer;
  a.sample_rate = sample_rate;
  a.channels = channels;
  a.bit_rate = bit_rate;
  a.clip_select = clip_select;
  a.set = 1;
}

int DTamsel::get_curr_frame_offset() const {
  if (current_ < 0 || !dtv_) return 0;
  return clip_first_edit_frame(current()) + dtv_->get_position();
}

int DTamsel::get_total_frames() { return mpeg_clip_list_total_frames(list_, 1); }

int DTamsel::get_clip_count() const { return list_.size(); }

bool DTamsel::has_audio() const {
  for (const MPEG_Clip& c : list_)
    if (c.audio_stream_count > 0) return true;
  return false;
}

bool DTamsel::is_still_image() const { return list_.size() == 1 && list_[0].is_still_image(); }

// Positions 0 .. transition_in_end_ of the current clip are its incoming transition; positions
// from transition_out_start_ on are shared with the next clip's transition. Example: count 100,
// own transition 10, next transition 15 gives 9 and 85.
void DTamsel::update_clip_bounds() {
  const MPEG_Clip* c = current();
  if (!c) return;
  transition_in_end_ = c->transition_length - 1;
  transition_out_start_ = c->count;
  const MPEG_Clip* next = next_record();
  if (next && next->transition_id > 0) transition_out_start_ -= next->transition_length;
}

// The mixed picture of the current transition frame.
int DTamsel::mix() {
  Frame* a = dtv_->create_screen();
  Frame* b = second_ ? second_->create_screen() : nullptr;
  if (!a || !b) return 1;
  // The mix covers the area both pictures share; effect_frame_ is built again only when that size
  // or the chroma format changes.
  const int w = std::min(a->get_width(), b->get_width()), h = std::min(a->get_height(), b->get_height());
  if (!effect_frame_ || effect_frame_->get_width() != w || effect_frame_->get_height() != h ||
      effect_frame_->chroma_format() != chroma_format_)
    effect_frame_ = std::make_unique<Frame>(w, h, chroma_format_, 0);
  if (!effect_frame_->image()) return 1;
  effect_frame_->copy_picture_info(a);
  const MPEG_Clip* next = next_record();
  const int offset = next ? next->transition_offset() : 0;
  // The effect position adds the next clip's transition offset, so a transition cut at its start
  // carries on the effect from where the cut left it.
  return effect_.effect(offset + second_->get_position(), effect_frame_.get(), a, b);
}

// Shows the next clip's frame second_index beside the current clip's frame
// and mixes them.
int DTamsel::enter_transition(int second_index) {
  const MPEG_Clip* next = next_record();
  if (!next || next->transition_id <= 0) {
    trace("DTamsel::init_effect_forward (ERROR): NO efffect defined\n");
    return 1;
  }
  // second_ is opened again only when it does not already hold the next clip; otherwise a
  // neighbouring position is reached by a single step and any other by a search.
  if (second_clip_ != current_ + 1 || !second_) {
    if (!second_) {
      second_ = make_dtv(next);
      if (!second_) return 1;
    } else if (second_->init(next)) {
      second_clip_ = -1;
      return 1;
    }
    second_->set_play_mode(dtv_->get_play_mode());
    second_clip_ = current_ + 1;
    second_->search(second_index, 1);
  } else if (second_->get_position() != second_index) {
    if (second_index == second_->get_position() + 1) second_->forward(1);
    else if (second_index == second_->get_position() - 1) second_->backward(1);
    if (second_->get_position() != second_index) second_->search(second_index, 1);
  }
  // The effect length is at least the transition length, and effect_ is rebuilt only when its id
  // or length differs.
  int full = next->transition_full();
  if (full < next->transition_length) full = next->transition_length;
  if (effect_.get_op_id() != next->transition_id || effect_.get_op_length() != full)
    effect_.new_clip(next->transition_id, full, 0, 0);
  in_transition_ = 1;
  // A failed mix leaves in_transition_ at 0, so the plain picture is shown; the call still reports
  // success.
  if (mix()) in_transition_ = 0;
  return 0;
}

int DTamsel::search(int frame, int reseek_audio, int reopen) {
  // Set before the early return, so every call marks the sound for a restart.
  audio_restart_pending_ = 1;
  if (list_.empty() || current_ < 0 || !dtv_) return 0;
  const int total = get_total_frames();
  // Out-of-range frames are clamped; with no frames the target is 0.
  frame = std::clamp(frame, 0, std::max(0, total - 1));
  // The clip that shows frame N: a transition frame belongs to the clip
  // that is left.
  const int k = clip_list_index_of_frame(list_, frame);
  if (k != current_ || reopen) {
    // When the clip cannot be opened, current_ stays and the old offset is returned.
    if (open_main(&list_[k])) return get_curr_frame_offset();
    current_ = k;
    update_frame_rate();
  }
  const int index = frame - clip_first_edit_frame(&list_[k]);
  dtv_->search(index, 1);
  update_clip_bounds();
  in_transition_ = 0;
  const int i = dtv_->get_position();
  // Since clip_list_index_of_frame gives transition frames to the clip that is left, a search
  // should never land in the incoming transition frames; that case is only traced.
  if (i >= transition_out_start_ && next_record()) enter_transition(i - transition_out_start_);
  else if (i <= transition_in_end_)
    trace("DTamsel::search (ERROR): frame number is inconsistency (%d) <= (%d: start_end)\n", i,
          transition_in_end_);
  if (reseek_audio && audio_) audio_player_seek(reseek_audio);
  return get_curr_frame_offset();
}

int DTamsel::next_clip() {
  if (!dtv_ || !next_record()) return 0;
  const int next = current_ + 1;
  search(list_[next].edit_position, 0, 0);
  return current_ == next ? 1 : 0;
}

int DTamsel::prev_clip() {
  if (!dtv_ || current_ < 1) return 0;
  const int prev = current_ - 1;
  search(list_[prev].edit_position, 0, 0);
  return current_ == prev ? 1 : 0;
}

int DTamsel::step_forward() {
  const int i = dtv_->get_position();
  if (i + 1 >= current()->count) {
    // Across the clip's end.
    const MPEG_Clip* next = next_record();
    if (!next) return 0;
    const int target = get_curr_frame_offset() + 1;
    // A swap needs second_ on the next clip and that clip to have frames past its transition.
    // Afterwards second_ holds the old clip and second_clip_ names it, so the next transition
    // reopens it.
    if (in_transition_ && second_ && second_clip_ == current_ + 1 && next->count > next->transition_length) {
      // The second frame access already shows the next clip.
      std::swap(dtv_, second_);
      second_clip_ = current_;
      current_ = current_ + 1;
      update_clip_bounds();
      in_transition_ = 0;
      update_frame_rate();
      // second_ was on the last transition frame. Example: a 10-frame transition leaves it at
      // position 9 while the target is position 10, so it steps once.
      if (dtv_->get_position() != target - clip_first_edit_frame(current())) dtv_->forward(1);
      if (dtv_->get_position() >= transition_out_start_ && next_record())
        enter_transition(dtv_->get_position() - transition_out_start_);
      return 1;
    }
    search(target, 0, 0);
    return 1;
  }
  if (!dtv_->forward(1)) return 0;
  const int k = dtv_->get_position();
  if (k >= transition_out_start_ && next_record()) {
    enter_transition(k - transition_out_start_);
  } else {
    in_transition_ = 0;
  }
  return 1;
}

int DTamsel::step_backward() {
  const int i = dtv_->get_position();
  // Stepping into the incoming transition frames or before position 0 goes through search, which
  // picks the previous clip for those frames.
  if (i - 1 <= transition_in_end_ || i == 0) {
    const int at = get_curr_frame_offset();
    if (at <= 0) return 0;
    search(at - 1, 0, 0);
    return 1;
  }
  if (!dtv_->backward(1)) return 0;
  const int k = dtv_->get_position();
  if (k >= transition_out_start_ && next_record()) enter_transition(k - transition_out_start_);
  else in_transition_ = 0;
  return 1;
}

int DTamsel::forward(int n) {
  if (!dtv_) {
    trace("DTamsel::forward (ERROR): DTV hasn't created.\n");
    return 0;
  }
  if (n < 1) return 0;
  if (n > 1) {
    // Playback skipping pictures to catch up with its sound: a step, not a
    // jump, so the sound runs on (a reseek to the picture shown made it
    // skip the queued stretch).
    const int at = get_curr_frame_offset();
    // The pending flag is put back after search, so skipping frames during playback asks for no
    // sound restart.
    const int pending = audio_restart_pending_;
    const int moved = search(at + n, 0, 0) != at;
    audio_restart_pending_ = pending;
    return moved;
  }
  return step_forward();
}

int DTamsel::backward(int n) {
  if (!dtv_) {
    trace("DTamsel::backward (ERROR): DTV hasn't created.\n");
    return 0;
  }
  if (n < 1) return 0;
  if (n > 1) {
    const int at = get_curr_frame_offset();
    return search(at - n, 0, 0) != at;
  }
  return step_backward();
}

int DTamsel::set_play_mode(int bits) {
  if (!dtv_) return 0;
  const int old = dtv_->get_play_mode();
  dtv_->set_play_mode(bits);
  if (second_) second_->set_play_mode(bits);
  // Turning from backward to forward play: the sound restarts at the frame
  // shown, not where backward play left it.
  if (audio_ && (bits & kPlayForward) && (old & kPlayBackward)) audio_player_seek(1);
  return old;
}

int DTamsel::get_play_mode() const { return dtv_ ? dtv_->get_play_mode() : 0; }

Frame* DTamsel::get_dtv_screen() {
  if (!dtv_) {
    trace("DTamsel::get_dtv_screen (ERROR): DTV hasn't created.\n");
    return nullptr;
  }
  if (in_transition_ && effect_frame_) return effect_frame_.get();
  return dtv_->create_screen();
}

// Movie time runs from the first edit frame: each clip adds its frames
// without the transition into it, at its own rate.
static double clip_rate(const MPEG_Clip* c, double fallback) {
  return c->frame_rate > 1 ? c->frame_rate : fallback;
}

// Frames past the last clip are extrapolated at that clip's rate. Example: clip A at 30 fps with
// 60 own frames, clip B at 25 fps at edit position 60: frame 70 gives 60/30 + 10/25 = 2.4 seconds.
double DTamsel::frame_2_time(int frame) const {
  if (list_.empty()) {
    trace("DTamsel::frame_2_time (): MPEG-Clip list hasn't created.\n");
    return 0;
  }
  double t = 0;
  for (int i = 0; i < list_.size(); ++i) {
    const MPEG_Clip* c = &list_[i];
    const double rate = clip_rate(c, frame_rate_);
    const int own = c->count - c->transition_length;
    if (frame < c->edit_position + own || i + 1 == list_.size()) return t + (frame - c->edit_position) / rate;
    t += own / rate;
  }
  return t;
}

int DTamsel::time_2_frame(double seconds) const {
  if (list_.empty()) {
    trace("DTamsel::time_2_frame (): MPEG-Clip list hasn't created.\n");
    return 0;
  }
  // A NaN input gives frame 0.
  if (!(seconds == seconds)) return 0;
  double t = 0;
  for (int i = 0; i < list_.size(); ++i) {
    const MPEG_Clip* c = &list_[i];
    const double rate = clip_rate(c, frame_rate_);
    const int own = c->count - c->transition_length;
    const double length = own / rate;
    // A time within half a frame of a clip's end already belongs to the next clip; the position
    // inside the clip is rounded to the nearest frame.
    if (seconds < t + length - 0.5 / rate || i + 1 == list_.size())
      return c->edit_position + int(std::lround((seconds - t) * rate));
    t += length;
  }
  return 0;
}

// The clip that shows edit frame N: transition frames belong to the clip
// that is left (as search has it); null past the last clip.
static const MPEG_Clip* clip_of_frame(const EditList& list, int frame) {
  for (const MPEG_Clip& c : list)
    if (frame <= clip_last_edit_frame(&c)) return &c;
  return nullptr;
}

// Unpacks the word: drop flag in bit 24, hours in 5 bits from bit 19, minutes and seconds in 6
// bits from bits 13 and 6, frames in the low 6 bits. Drop-frame text uses a semicolon before the
// frames and unpadded hours.
static void timecode_text(uint32_t word, std::string* text) {
  const int drop = word >> 24 & 1, hh = word >> 19 & 31, mm = word >> 13 & 63, ss = word >> 6 & 63,
            ff = word & 63;
  char buf[SMPTE_TEXT_SIZE + 8];
  std::snprintf(buf, sizeof buf, drop ? "%d:%02d:%02d;%02d" : "%02d:%02d:%02d:%02d", hh, mm, ss, ff);
  *text = buf;
}

uint32_t DTamsel::get_frame_offset_timecode(int frame, std::string* text) const {
  if (list_.empty() || !dtv_) {
    trace("DTamsel::get_frame_offset_timecode (): MPEG-Clip list hasn't created.\n");
    return 0;
  }
  const MPEG_Clip* c = clip_of_frame(list_, frame);
  // A frame past the last clip falls back to the current frame.
  if (!c) {
    c = current();
    frame = get_curr_frame_offset();
  }
  const uint32_t word = mpeg_clip_get_timecode(c, frame);
  if (text) timecode_text(word, text);
  return word;
}

int DTamsel::timecode_2_frame(const char* text) const {
  if (list_.empty() || !text) return -1;
  // The clip whose time codes hold the text, each counted at its own rate
  // and drop-frame rule from the time code of its first own frame.
  for (int i = 0; i < list_.size(); ++i) {
    const MPEG_Clip* c = &list_[i];
    const double rate = clip_rate(c, frame_rate_);
    const uint32_t at = mpeg_clip_get_timecode(c, c->edit_position);
    const int drop = int(at >> 24 & 1);
    int h = 0, m = 0, sec = 0, p = 0;
    if (string_2_time_split(text, rate, drop, &h, &m, &sec, &p) != 0) return -1;
    // Packs the parsed fields in the layout timecode_text reads, with bit 12 also set.
    const uint32_t word = uint32_t(drop) << 24 | uint32_t(h) << 19 | uint32_t(m) << 13 | 1u << 12 |
                          uint32_t(sec) << 6 | uint32_t(p);
    // The edit frame is the clip's first own frame moved on by the distance between the two time
    // codes.
    const int n = c->edit_position + tc25_to_frame(word, rate) - tc25_to_frame(at, rate);
    // Only the first clip accepts its own transition frames; in later clips those frames belong to
    // the clip before.
    const int first = i > 0 ? c->edit_position : clip_first_edit_frame(c);
    if (n >= first && n <= clip_last_edit_frame(c)) return n;
  }
  return -1;
}

int DTamsel::save_image(const char* file_name, StreamKind type, int quality) {
  if (!file_name || !*file_name || !(is_still_image_kind(type) || is_video_es_kind(type))) {
    trace("DTamsel::save_image (ERROR): unsupported type=%d\n", stream_kind_code(type));
    return 0;
  }
  if (list_.empty() || !dtv_) {
    trace("DTamsel::save_image (ERROR): no movie\n");
    return 0;
  }
  // A reduced-size window saves the full picture: a full-size engine over
  // the same list shows the same edit frame.
  std::unique_ptr<DTamsel> full;
  DTamsel* from = this;
  // The full-size engine is built over the same list and placed on the same edit frame; it is
  // dropped when this call returns.
  if (size_mode_ != 0) {
    full = create(list_, 0);
    if (!full) {
      trace("DTamsel::save_image (ERROR): no full-size picture\n");
      return 0;
    }
    full->search(get_curr_frame_offset(), 0, 0);
    from = full.get();
  }
  Frame* frame = from->get_dtv_screen();
  if (!frame || !frame->image()) {
    trace("DTamsel::save_image (ERROR): no picture shown\n");
    return 0;
  }
  // Written beside the target and renamed over it only when whole: a
  // failed snapshot leaves an earlier file of that name as it was.
  OutputPath output;
  if (output.begin(file_name)) {
    trace("DTamsel::save_image (ERROR): <%s>: %s\n", file_name, output.failure().c_str());
    return 0;
  }
  // Points into output, so it stays valid only while output lives.
  const char* name = output.write_name().c_str();
  long long bytes = 0;
  if (type == StreamKind::jpeg_image) {
    bytes = save_frame_jpeg(*frame, name, quality);
  } else if (type == StreamKind::bitmap_image) {
    bytes = frame->save_bmp(name, 24);
  } else {
    int failed = 1;
    AddImageSequence seq(name, &failed);
    if (failed) return 0;
    const int aspect = from->dtv_->get_aspect_ratio_code();
    if (aspect > 0) seq.set_aspect_ratio(aspect);
    if (seq.add_image(frame->image()) && seq.close() == 0) bytes = seq.get_bytes_written();
  }
  // A write that produced no bytes, or a failed rename, returns 0; only a failed rename after a
  // good write is traced here.
  if (bytes <= 0 || output.commit()) {
    if (bytes > 0) trace("DTamsel::save_image (ERROR): <%s>: %s\n", file_name, std::strerror(output.error()));
    return 0;
  }
  // Byte counts above the int range are reported as the largest int.
  return int(std::min<long long>(bytes, 0x7FFFFFFF));
}
