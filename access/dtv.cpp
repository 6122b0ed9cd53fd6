// DTV: opening a clip, its frame range, queries, stills and overlays.
#include "access/dtv.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "access/effects.h"
#include "demux/goplist_cache.h"
#include "foundation/trace.h"
#include "formats/jpeg_decoder.h"
#include "formats/still_loader.h"

namespace {

// A loaded 4:2:0 still in a frame of its own; null when no frame memory.
std::unique_ptr<Frame> frame_from_still(StillPicture& pic) {
  auto f = std::make_unique<Frame>(pic.width, pic.height, 1, 0);
  // A frame without memory gives null.
  if (!f->image() || !f->buffer()) return nullptr;
  const YuvPlanes p = pic.planes();
  for (int y = 0; y < pic.height; ++y)
    std::memcpy(f->y_plane() + size_t(y) * f->padded_width(), p.y + size_t(y) * p.y_stride, size_t(pic.width));
  // Odd sizes keep their last chroma column and row.
  const size_t cw = size_t(pic.width + 1) / 2;
  for (int y = 0; y < (pic.height + 1) / 2; ++y) {
    std::memcpy(f->cb_plane() + size_t(y) * f->c_width(), p.cb + size_t(y) * p.c_stride, cw);
    std::memcpy(f->cr_plane() + size_t(y) * f->c_width(), p.cr + size_t(y) * p.c_stride, cw);
  }
  return f;
}

}  // namespace

// Process-wide switch: when nonzero, scan_goplist returns at once unless forced.
std::atomic<int32_t> skip_full_scan{0};

DTV::DTV(const MPEG_Clip* clip, int* error, int size_mode, int open_frame) {
  // Fields are reset first, so a failed init closes from known defaults.
  reset();
  size_mode_ = size_mode < 0 || size_mode > 2 ? 0 : size_mode;
  open_frame_ = open_frame;
  const int r = init(clip);
  // open_frame_ guides only the first frame shown by this init.
  open_frame_ = -1;
  // A failed open leaves the object closed and at its defaults.
  if (r) {
    close();
    reset();
  }
  // The error slot is optional.
  if (error) *error = r;
}

DTV::~DTV() { close(); }

void DTV::reset() {
  gop_size_ = 0;
  sub_gop_size_ = 3;
  smallest_gop_ = largest_gop_ = 0;
  last_output_frame_ = -1;
  coef_limit_ = 64;
  direction_changed_ = reload_pending_ = 0;
  clip_type_ = StreamKind::none;
  current_frame_ = 0;
  play_mode_ = 25;
  clip_start_ = clip_frames_ = stream_frames_ = 0;
  cur_ = prev_ = nullptr;
  screen_ = nullptr;
  extra_fields_ = tc_gap_ = pulldown_ = 0;
  screen_frame_ = -1;
}

void DTV::close() {
  // screen_ is cleared as well, since it may point into the frames freed here.
  overlay_out_.reset();
  overlay_picture_.reset();
  overlay_picture_for_ = -1;
  cache_a_.reset();
  cache_b_.reset();
  lead_in_.reset();
  lead_in_read_ = false;
  lead_in_decodes_ = 0;
  cur_ = prev_ = nullptr;
  b_frame_a_.reset();
  b_frame_b_.reset();
  pending_.reset();
  retired_.clear();
  still_.reset();
  qt_.reset();
  avi_.reset();
  screen_ = nullptr;
  // The index is handed back to the process-wide cache before it is dropped.
  if (index_) {
    // What this copy learnt goes back to the process-wide index.
    GoplistCache::instance().update(index_.get());
    index_.reset();
  }
}

int DTV::init(const MPEG_Clip* clip) {
  if (!clip) return 1;
  int r;
  if (Clip::is_mpeg_video_type(clip->clip_type)) {
    r = open_mpeg(clip);
  } else {
    // A still or sequence clip gives any MPEG index back and drops it.
    if (index_) {
      GoplistCache::instance().update(index_.get());
      index_.reset();
    }
    pulldown_ = 0;
    r = open_still(clip);
  }
  // Overlays are taken only when the open succeeded.
  if (r == 0) set_effect_list(clip);
  return r;
}

int DTV::open_mpeg(const MPEG_Clip* clip) {
  const char* name = clip->get_file_name();
  if (!name) return 1;
  // Unlike a bare name test, a file changed on disk is opened again.
  if (index_ && cache_a_ && goplist_matches(index_.get(), name, clip->video_stream_id, clip->video_pid)) {
    // Same file, ids and size mode: only the range and the position change.
    clip_ = *clip;
    compute_clip_range();
    // Repositions to the clip's first frame, or to its last when playing backward; a negative
    // search result fails the open.
    return search((play_mode_ & kPlayBackward) ? clip_frames_ - 1 : 0, 1) >= 0 ? 0 : 1;
  }
  // A full open first closes everything held from the clip before.
  close();
  refusal_.clear();
  auto list = std::make_unique<GOPList>();
  // A nonzero answer means no index could be had for the file.
  if (GoplistCache::take_from_cache(list.get(), name, clip->video_stream_id, clip->video_pid)) {
    trace("DTV::open_mpeg (ERROR): <%s>: no GOP index\n", name);
    return 1;
  }
  index_ = std::move(list);
  clip_type_ = clip->clip_type;
  clip_ = *clip;
  seqhdr_ = index_->get_seqhdr();
  extra_fields_ = index_->get_extra_fields();
  // Pulldown is on when the index reports extra fields.
  pulldown_ = extra_fields_ > 0 ? 1 : 0;
  // Time codes count coded pictures: with repeated fields only a walk over
  // the GOPs numbers the frames right.
  if (pulldown_) goplist_scan(index_.get(), 0, 0);
  gop_size_ = index_->get_gop_size();
  sub_gop_size_ = index_->get_sub_gop_size();

  const int hs = seqhdr_.get_horizontal_size(), vs = seqhdr_.get_vertical_size();
  // Refused before any cache is made; no refusal_ text is set for this case.
  if (!mpeg_picture_size_ok(hs, vs)) {
    trace("DTV::open_mpeg (ERROR): <%s>: picture size %d x %d is beyond every MPEG level\n", name, hs, vs);
    return 1;
  }
  // refusal_ keeps the reason so callers can show it.
  if (!index_->picture_size_plausible()) {
    refusal_ = "picture size " + std::to_string(hs) + " x " + std::to_string(vs) +
               " is more than the stream's pictures can code";
    trace("DTV::open_mpeg (ERROR): <%s>: %s\n", name, refusal_.c_str());
    return 1;
  }

  int err = 0;
  // Two caches, one for the current GOP and one for the previous, reached through cur_ and prev_.
  cache_a_ = std::make_unique<DCache>(&seqhdr_, &err, size_mode_);
  if (err) return 1;
  cache_b_ = std::make_unique<DCache>(&seqhdr_, &err, size_mode_);
  if (err) return 1;
  cur_ = cache_a_.get();
  prev_ = cache_b_.get();
  // Applies a limit set earlier, since close dropped the caches that held it.
  if (coef_limit_ < 64) set_coef_limit(coef_limit_);
  compute_clip_range();
  if (clip_frames_ < 1) {
    trace("DTV::open_mpeg (ERROR): <%s>: no frames\n", name);
    return 1;
  }
  // A stream whose pictures cannot be reached at all is no clip.
  int first = (play_mode_ & kPlayBackward) ? clip_frames_ - 1 : 0;
  if (open_frame_ >= 0 && open_frame_ < clip_frames_) first = open_frame_;
  // When the chosen frame cannot be shown, the clip start is tried once.
  if (!show(clip_start_ + first) && !show(clip_start_)) {
    trace("DTV::open_mpeg (ERROR): <%s>: no frame can be decoded\n", name);
    return 1;
  }
  return 0;
}

void DTV::compute_clip_range() {
  stream_frames_ = index_ ? index_->get_total_frames() : 0;
  int start = std::max(0, clip_.start);
  int end = clip_.end_frame();
  // Examples: for 1000 stream frames, start 990 with count 20 ends at 1009, which is clamped to
  // 999, giving 10 frames. Count 0 runs to the stream's end. Start 1200 moves to 999, giving 1
  // frame.
  if (clip_.count < 1 || end < start) end = stream_frames_ - 1;
  end = std::min(end, stream_frames_ - 1);
  // Clamping the start to the end keeps at least one frame while the stream has any.
  start = std::min(start, std::max(0, end));
  clip_start_ = start;
  clip_frames_ = end - start + 1;
  // A stream of no frames gives end -1 and start 0, so the count is floored at 0.
  if (clip_frames_ < 0) clip_frames_ = 0;
}

int DTV::open_still(const MPEG_Clip* clip) {
  const StreamKind type = clip->clip_type;
  const char* name = clip->get_file_name();
  clip_ = *clip;
  clip_type_ = type;
  if (type == StreamKind::jpeg_sequence || type == StreamKind::dib_sequence) return open_sequence(clip);
  if (!is_still_image_kind(type)) {
    // Audio-only types, and sequences whose readers are not available.
    trace("DTV::init (ERROR): clip type %d cannot be shown\n", stream_kind_code(type));
    return 1;
  }
  if (!name) return 1;
  clip_start_ = 0;
  // A count below 1 still shows one frame.
  clip_frames_ = std::max(1, clip->count);
  current_frame_ = (play_mode_ & kPlayBackward) ? clip_frames_ - 1 : 0;
  std::unique_ptr<Frame> f;
  if (type == StreamKind::jpeg_image) {
    f.reset(load_jpeg_image(name));
  } else {
    StillPicture pic;
    if (load_still_picture(name, &pic)) f = frame_from_still(pic);
  }
  // On a failed load, no still is kept.
  if (!f || !f->image()) return 1;
  const int w = f->get_width(), h = f->get_height();
  // When scaling fails, the full-size still is shown.
  if (size_mode_) {
    Frame* r = f->create_scaled(w >> size_mode_, h >> size_mode_);
    if (r) f.reset(r);
  }
  still_ = std::move(f);
  screen_ = still_.get();
  screen_->set_stream_frame(current_frame_);
  seqhdr_ = SeqHdr();
  // The header describes the unscaled still, with no bit rate or frame rate.
  seqhdr_.setup(w, h, 0, 0.0, 0);
  return 0;
}

int DTV::reader_position() const {
  // An open sequence reader's sample takes precedence over current_frame_.
  if (qt_) return qt_->current_sample;
  if (avi_) return avi_->current_sample;
  return current_frame_;
}

// QuickTime JPEG and AVI DIB sequences: a reader positioned on the clip.
int DTV::open_sequence(const MPEG_Clip* clip) {
  const char* name = clip->get_file_name();
  if (!name) return 1;
  int status = 1, w = 0, h = 0, total = 0, bit_rate = 0;
  double rate = 0;
  if (clip->clip_type == StreamKind::jpeg_sequence) {
    qt_ = std::make_unique<QT_Decoder>(name, &status);
    if (status) {
      qt_.reset();
      return 1;
    }
    w = qt_->width;
    h = qt_->height;
    total = qt_->get_total_samples();
    rate = qt_->frame_rate;
    bit_rate = int(qt_->bit_rate / 5);
  } else {
    avi_ = std::make_unique<Avi>(name, &status);
    if (status) {
      avi_.reset();
      return 1;
    }
    w = avi_->get_width();
    // The height is taken by its magnitude, so a negative height gives the same size.
    h = std::abs(avi_->get_height());
    total = avi_->video_samples;
    rate = avi_->get_frame_rate();
    if (rate > 0) bit_rate = int(int64_t(8.0 * double(avi_->hdrl.video_format.get_dib_data_size()) * rate) / 20);
  }
  if (w <= 0 || h <= 0 || total <= 0) return 1;
  // Example: for 50 samples, start 60 with count 0 clamps the start to 49, and the end to 49 too,
  // giving 1 frame.
  clip_start_ = std::clamp(clip->start, 0, total - 1);
  int end = clip->count > 0 ? clip->end_frame() : total - 1;
  end = std::clamp(end, clip_start_, total - 1);
  clip_frames_ = end - clip_start_ + 1;
  current_frame_ = (play_mode_ & kPlayBackward) ? end : clip_start_;
  still_ = std::make_unique<Frame>(w, h, 1, 0);
  if (!still_->image() || !still_->buffer()) return 1;
  if (qt_) qt_->goto_sample(current_frame_, still_.get());
  else avi_->goto_sample(current_frame_, still_.get());
  // The position is read back from the reader after the seek rather than assumed.
  current_frame_ = reader_position();
  screen_ = still_.get();
  screen_->set_stream_frame(current_frame_);
  seqhdr_ = SeqHdr();
  seqhdr_.setup(w, h, bit_rate, rate, 0);
  return 0;
}

// Steps a sequence reader, kept inside the clip; the samples moved.
int DTV::sequence_step(int n, bool backward) {
  if (n < 1 || !still_) return 0;
  const int at = reader_position();
  // Example: for a clip of samples 10 to 29, stepping forward 5 from 27 moves only 2.
  n = backward ? std::min(n, at - clip_start_) : std::min(n, clip_start_ + clip_frames_ - 1 - at);
  if (n < 1) return 0;
  int moved;
  if (qt_) moved = backward ? qt_->backward(still_.get(), n) : qt_->forward(still_.get(), n);
  else moved = backward ? avi_->backward(still_.get(), n) : avi_->forward(still_.get(), n);
  current_frame_ = reader_position();
  screen_->set_stream_frame(current_frame_);
  return moved;
}

int DTV::get_position() const {
  // Stills and sequences report their position from the clip start; MPEG clips clamp it into the
  // clip.
  if (!Clip::is_mpeg_video_type(clip_type_)) return current_frame_ - clip_start_;
  return std::clamp(screen_frame_ - clip_start_, 0, std::max(0, clip_frames_ - 1));
}

double DTV::get_frame_rate() const {
  if (qt_) return qt_->frame_rate;
  if (avi_) return avi_->get_frame_rate();
  if (cur_) return cur_->seqhdr.get_frame_rate();
  return seqhdr_.get_frame_rate();
}

size_t DTV::get_frame_bytes() const {
  // Sums both pools, retired frames included, with every other frame the object holds.
  size_t n = (cache_a_ ? cache_a_->pool_bytes() : 0) + (cache_b_ ? cache_b_->pool_bytes() : 0);
  auto add = [&n](const Frame* f) {
    if (f && f->image() && f->buffer()) n += f->image()->buffer_size();
  };
  for (const Frame* f : {b_frame_a_.get(), b_frame_b_.get(), pending_.get(), still_.get(), lead_in_.get()}) add(f);
  for (const auto& f : retired_) add(f.get());
  return n;
}

int DTV::get_decode_count() const {
  // Lead-in decodes are counted apart from those of the two caches.
  return (cache_a_ ? cache_a_->get_decode_count() : 0) + (cache_b_ ? cache_b_->get_decode_count() : 0) +
         lead_in_decodes_;
}

bool DTV::is_end_of_gop() {
  // With nothing loaded, the position counts as the end of a GOP.
  if (!cur_ || !cur_->loaded()) return true;
  // Frames count as two fields: for a last frame of 99, a GOP reaching past field 198 is the last
  // one needed.
  const int last_field = 2 * (clip_start_ + clip_frames_ - 1);
  return cur_->gop->first_field + cur_->gop->total_fields > last_field;
}

bool DTV::is_at_clip_end() {
  if (!Clip::is_mpeg_video_type(clip_type_)) return current_frame_ >= clip_start_ + clip_frames_ - 1;
  return screen_frame_ >= clip_start_ + clip_frames_ - 1;
}

bool DTV::is_at_clip_start() {
  // Sequences compare with the clip start, and single stills with 0.
  if (qt_ || avi_) return current_frame_ <= clip_start_;
  if (!Clip::is_mpeg_video_type(clip_type_)) return current_frame_ < 1;
  return screen_frame_ <= clip_start_;
}

int DTV::get_first_gop_frame() {
  if (!Clip::is_mpeg_video_type(clip_type_)) return current_frame_ - clip_start_;
  return cur_ && cur_->loaded() ? cur_->gop->first_frame() - clip_start_ : 0;
}

int DTV::get_last_gop_frame() {
  if (!Clip::is_mpeg_video_type(clip_type_))
    return std::min(current_frame_ + int(get_frame_rate() + 0.5) / 2, clip_frames_);
  return cur_ && cur_->loaded() ? cur_->gop->end_frame() - clip_start_ : 0;
}

int DTV::scan_goplist(int force) {
  // With no index, or when scans are skipped and not forced, only the current count is returned.
  if (!index_ || (skip_full_scan.load() && !force)) return clip_frames_;
  GOP g;
  int gops = 0, pics = 0, refs = 0;
  if (index_->get_first_gop(&g, 0) <= 0) return clip_frames_;
  do {
    ++gops;
    pics += g.pic_count;
    for (int i = 0; i < g.pic_count; ++i)
      if (g.pic_type(i) != PictureType::B) ++refs;
    // smallest_gop_ starts at 0, so the first GOP sets it.
    smallest_gop_ = smallest_gop_ ? std::min(smallest_gop_, g.pic_count) : g.pic_count;
    largest_gop_ = std::max(largest_gop_, g.pic_count);
  } while (index_->next_gop(&g, 0) > 0);
  // Example: 10 GOPs holding 120 pictures, 40 of them references, give a GOP size of 12 and a
  // sub-GOP size of 3.
  if (gops) gop_size_ = int(double(pics) / gops + 0.5);
  if (refs) sub_gop_size_ = int(double(pics) / refs + 0.5);
  // The position is kept so it can be sought again once the range is recomputed from the scanned
  // total.
  const int before = screen_frame_ - clip_start_;
  compute_clip_range();
  search(std::max(0, before), 1);
  return clip_frames_;
}

// ---- overlays ----

void DTV::set_effect_list(const Clip* clip) {
  overlays_.clear();
  // The cached overlay picture belonged to the old list.
  overlay_picture_.reset();
  overlay_picture_for_ = -1;
  int n = 0;
  const OverlayClip* list = clip ? clip->get_field_pair(&n) : nullptr;
  for (int i = 0; list && i < n; ++i) overlays_.push_back(list[i]);
}

int DTV::find_effect_in_range(int* out_start, int* out_end) {
  if (overlays_.empty() || !cur_ || !cur_->loaded()) return 0;
  // Overlay positions count in the clip's own frames, like the GOP range.
  const int first = cur_->gop->first_frame(), end = cur_->gop->end_frame();
  int s = 0, e = 0;
  bool found = false;
  for (const OverlayClip& o : overlays_) {
    // Breaking here relies on the list being in position order, as add_overlay_record keeps it.
    if (o.position >= end) break;
    if (o.position + o.length <= first) continue;
    // Takes the union of every overlay touching the GOP; its end is exclusive and is given
    // relative to the clip start.
    s = found ? std::min(s, o.position) : o.position;
    e = found ? std::max(e, o.position + o.length) : o.position + o.length;
    found = true;
  }
  if (!found) return 0;
  if (out_start) *out_start = s - clip_start_;
  if (out_end) *out_end = e - clip_start_;
  return 1;
}

void DTV::apply_overlays(int frame, Frame* out) {
  for (size_t i = 0; i < overlays_.size(); ++i) {
    const OverlayClip& o = overlays_[i];
    if (!o.covers(frame)) continue;
    if (o.get_image_file()) {
      // The picture is cached for one overlay index. A failed load is recorded too, so that
      // overlay is not loaded again until another one is drawn.
      if (overlay_picture_for_ != int(i)) {
        overlay_picture_.reset();
        StillPicture pic;
        if (load_still_picture(o.get_image_file(), &pic)) {
          if (auto f = frame_from_still(pic)) {
            if (size_mode_) {
              Frame* r = f->create_scaled(pic.width >> size_mode_, pic.height >> size_mode_);
              if (r) f.reset(r);
            }
            overlay_picture_ = std::move(f);
          }
        }
        overlay_picture_for_ = int(i);
      }
      if (overlay_picture_ && overlay_picture_->image()) {
        EffectOp op = nullptr;
        // The keying op is looked up by name on each call; when several share the name, the last
        // one is used.
        for (int id = 0; id < effect_op_get_count(); ++id)
          if (std::strcmp(effect_op_get_name(id), "Color Keying Title Image") == 0) op = effect_op_get(id);
        if (op) op(overlay_picture_->get_color_key(), 0, out->image(), overlay_picture_->image(), nullptr, nullptr, 0, 0);
      }
    } else if (EffectOp op = effect_op_get(o.effect_id)) {
      // One-picture effects (fades) run over their span.
      char name[512] = {};
      // The op is first asked with no pictures and a name buffer, and it runs on the frame only
      // when that answers 1.
      if (op(0, 0, nullptr, nullptr, nullptr, name, 0, 0) == 1) {
        const int span = std::max(1, o.effect_span > 0 ? o.effect_span : o.length);
        // Example: an overlay at 100 with offset 10 draws step 15 of its span at frame 105.
        op(frame - o.position + o.effect_offset, span, out->image(), out->image(), nullptr, nullptr, 0, 0);
      }
    }
  }
}

Frame* DTV::create_screen() {
  if (!screen_) return nullptr;
  Frame* shown = screen_;
  // A copy is made only when an overlay covers the shown frame; otherwise screen_ itself is
  // returned.
  if (!overlays_.empty()) {
    const int frame = clip_start_ + get_position();
    bool any = false;
    for (const OverlayClip& o : overlays_) any = any || o.covers(frame);
    if (any) {
      // The copy is rebuilt whenever the screen's size or chroma format differs from it.
      if (!overlay_out_ || overlay_out_->get_width() != screen_->get_width() ||
          overlay_out_->get_height() != screen_->get_height() ||
          overlay_out_->chroma_format() != screen_->chroma_format()) {
        overlay_out_ = std::make_unique<Frame>(screen_->get_width(), screen_->get_height(),
                                               screen_->chroma_format(), 0);
      }
      if (overlay_out_->image() && overlay_out_->buffer()) {
        // Overlays are drawn on the copy, leaving screen_ untouched.
        overlay_out_->copy_from(screen_, 0, 0, 0);
        overlay_out_->set_stream_frame(screen_->stream_frame());
        if (const auto type = screen_->picture_coding_type()) overlay_out_->set_picture_coding_type(*type);
        overlay_out_->set_field_count(screen_->field_count());
        overlay_out_->set_top_field_first(screen_->top_field_first());
        apply_overlays(frame, overlay_out_.get());
        // When the copy cannot be allocated, the plain screen is shown.
        shown = overlay_out_.get();
      }
    }
  }
  return shown;
}

void DTV::set_coef_limit(int n) {
  // Limits are clamped to 1 through 64, so 0 gives 1 and 100 gives 64.
  const int limit = n < 1 ? 1 : n > 64 ? 64 : n;
  const bool changed = limit != coef_limit_;
  coef_limit_ = limit;
  for (DCache* c : {cache_a_.get(), cache_b_.get()}) {
    if (!c) continue;
    c->coef_limit = coef_limit_;
    // The decoder is told only of limits below 64.
    if (c->decoder && coef_limit_ < 64) c->decoder->set_coef_limit(coef_limit_);
    // Pictures decoded under the old limit are decoded again.
    if (changed) c->forget_pictures();
  }
  // Lead-in pictures decoded under the old limit are dropped.
  if (changed) {
    lead_in_.reset();
    lead_in_read_ = false;
  }
  // Clearing these frames' tags makes each one decode again rather than be restamped.
  if (changed)
    for (const std::unique_ptr<Frame>* slot : {&b_frame_a_, &b_frame_b_, &pending_})
      if (*slot) (*slot)->set_frame_number_copy(-1);
}
