#include "access/dcache.h"

#include <algorithm>
#include <new>

#include "foundation/trace.h"
#include "foundation/utils.h"

DCache::DCache(const SeqHdr* seq, int* error, int mode) {
  // Without an error slot nothing is set up: decoder and gop stay null, and fits refuses every
  // frame.
  if (!error) {
    trace("DCache::ctor (): error=nil\n");
    return;
  }
  // Size modes outside 0 to 2 fall back to 0; each step halves the display size.
  size_mode = mode < 0 || mode > 2 ? 0 : mode;
  *error = setup(seq);
  // A failed setup leaves no decoder, pool or GOP behind.
  if (*error) {
    pool.clear();
    decoder.reset();
    gop.reset();
  }
}

DCache::~DCache() = default;

// Only full-size interlaced MPEG-2 pads heights to a multiple of 32 rather than 16.
bool DCache::round32() const { return seqhdr.mpeg2 && !seqhdr.get_progressive_sequence() && size_mode == 0; }

Frame* DCache::make_frame() const {
  // A frame that lacks its image or buffer is deleted, and null is returned.
  auto* f = new (std::nothrow) Frame(pool_width, pool_height, pool_chroma, round32());
  if (!f) return nullptr;
  if (!f->image() || !f->buffer()) {
    delete f;
    return nullptr;
  }
  f->set_display_size(display_width, display_height);
  f->image()->size_mode = size_mode;
  f->set_time_code_rate(seqhdr.get_frame_rate());
  // The -1 tags mark a frame holding no picture, so no stream frame matches it.
  f->set_stream_frame(-1);
  f->set_frame_number_copy(-1);
  return f;
}

bool DCache::fits(const Frame* f) const {
  // With no decoder, nothing fits.
  if (!f || !f->buffer() || !decoder) return false;
  // Example: a 352 x 240 pool needs padded 352 x 256 when round32 holds and 352 x 240 otherwise.
  // The chroma format must match too.
  const int pw = (pool_width + 15) & ~15;
  const int ph = round32() ? (pool_height + 31) & ~31 : (pool_height + 15) & ~15;
  return f->padded_width() == pw && f->padded_height() == ph && f->chroma_format() == pool_chroma;
}

size_t DCache::pool_bytes() const {
  size_t n = 0;
  // Retired frames hold memory until drop_retired, so they are counted.
  for (const auto* v : {&pool, &retired_})
    for (const auto& f : *v)
      if (f->image() && f->buffer()) n += f->image()->buffer_size();
  return n;
}

Frame* DCache::grow_to(int k) {
  // Makes every missing frame up to k. When one fails, the frames made before it stay in the pool.
  while (int(pool.size()) <= k) {
    Frame* f = make_frame();
    if (!f) {
      trace("DCache::grow_to (ERROR): no memory for pool frame %d of %d x %d\n", int(pool.size()), pool_width,
            pool_height);
      return nullptr;
    }
    pool.emplace_back(f);
  }
  return pool[size_t(k)].get();
}

int DCache::setup(const SeqHdr* seq) {
  if (!seq) return 1;
  const int hs = seq->get_horizontal_size(), vs = seq->get_vertical_size();
  if (!mpeg_picture_size_ok(hs, vs)) {
    // Refused before the decoder or any frame is made for the claimed size.
    trace("DCache::setup (ERROR): picture size %d x %d is beyond every MPEG level\n", hs, vs);
    return 1;
  }
  // The decoder is made from the cache's own copy of the header, not the caller's.
  seqhdr = *seq;
  decoder = std::make_unique<PicDecoder>(&seqhdr);
  if (size_mode) decoder->set_scale(size_mode);
  if (coef_limit < 64) decoder->set_coef_limit(coef_limit);
  // Chroma format 2 gives pool chroma 2; every other format gives 1.
  const int chroma = seqhdr.get_chroma_format() == 2 ? 2 : 1;
  int w = hs, h = vs;
  if (size_mode) {
    w = decoder->get_scaled_width();
    h = decoder->get_scaled_height();
  }
  // Example: 720 x 480 at size mode 1 displays as 360 x 240.
  display_width = hs >> size_mode;
  display_height = vs >> size_mode;
  // Only a change of size or chroma replaces the pool; a new header of the same geometry keeps its
  // frames.
  if (w != pool_width || h != pool_height || chroma != pool_chroma) {
    pool_width = w;
    pool_height = h;
    pool_chroma = chroma;
    // A frame shown now may still be one of them: kept until drop_retired.
    for (auto& f : pool) retired_.push_back(std::move(f));
    pool.clear();
  }
  // Frames that stay are marked as holding no picture and take the new display size.
  for (auto& f : pool) {
    f->set_stream_frame(-1);
    f->set_frame_number_copy(-1);
    f->set_display_size(display_width, display_height);
  }
  if (!gop) gop = std::make_unique<GOP>();
  // Every setup leaves the cache unloaded until reset.
  loaded_ = false;
  return 0;
}

namespace {

// The sequence header in front of the GOP's first picture, when the GOP
// data starts with one.
bool leading_sequence_header(const GOP* g, SeqHdr* out) {
  if (!g || !g->data || g->valid_bytes() < 12) return false;
  // The search for the first picture looks only at the first 64 KiB.
  const int n = std::min(g->valid_bytes(), 1 << 16);
  uint32_t code = 0;
  const int64_t pic = utils_next_usr_start_code(0x100, g->data, n, &code);
  // A picture start below offset 12 leaves no room for a sequence header before it.
  if (code != 0x100 || pic < 12) return false;
  int first = 0;
  const int64_t at = utils_next_start_code(g->data, int(pic) + 4, &first);
  // The first start code must be the sequence header, and it must lie before the picture.
  if (first != 0x1B3 || at >= pic) return false;
  return out->decode(g->data + at, int(pic - at)) > 0 && !out->invalid;
}

bool same_geometry(const SeqHdr& a, const SeqHdr& b) {
  // Compares the fields setup derives the pool size, chroma and row rounding from.
  return a.get_horizontal_size() == b.get_horizontal_size() && a.get_vertical_size() == b.get_vertical_size() &&
         a.get_chroma_format() == b.get_chroma_format() &&
         a.get_progressive_sequence() == b.get_progressive_sequence() && (a.mpeg2 != 0) == (b.mpeg2 != 0);
}

}  // namespace

void DCache::invalidate() {
  loaded_ = false;
  if (gop) gop->reset_info();
}

void DCache::forget_pictures() {
  invalidate();
  // Clearing the copy tags makes decoder_all_ip_frames decode every reference again.
  for (const std::unique_ptr<Frame>& f : pool)
    if (f) f->set_frame_number_copy(-1);
}

int DCache::reset(Frame* forward) {
  loaded_ = false;
  SeqHdr in_force;
  // setup runs only on a change of geometry, so a GOP of the same geometry keeps the pool and the
  // pictures it holds.
  if (leading_sequence_header(gop.get(), &in_force) && !same_geometry(in_force, seqhdr)) {
    const int hs = in_force.get_horizontal_size(), vs = in_force.get_vertical_size();
    if (!mpeg_picture_size_ok(hs, vs)) {
      trace("DCache::reset (ERROR): GOP's picture size %d x %d is beyond every MPEG level\n", hs, vs);
      return 1;
    }
    if (setup(&in_force)) return 1;
  }
  references = 0;
  for (int i = 0; gop && i < gop->pic_count; ++i)
    if (gop->pic_type(i) != PictureType::B) ++references;
  // Checked before any decoding, so a GOP that cannot fit is refused whole.
  if (max_pool > 0 && references > max_pool) {
    trace("DCache::reset (ERROR): cannot grow the pool to %d frames\n", references);
    return 1;
  }
  pic_index = start_pic = all_decoded = decoded = 0;
  end_pic = gop ? gop->pic_count : 0;
  // A forward reference from the GOP before is kept only when it has this cache's geometry.
  forward_ref = fits(forward) ? forward : nullptr;
  // A GOP with no pictures stays unloaded.
  loaded_ = gop && gop->pic_count > 0;
  return 0;
}

int DCache::count_frames(int end) {
  if (!gop) return 0;
  if (end < 0) {
    trace("DCache::count_frames (ERROR): end_pic=%d < 0\n", end);
    // A negative end gives the count of every reference.
    return references;
  }
  if (end > gop->pic_count) {
    trace("DCache::count_frames (ERROR): end_pic=%d > pics=%d\n", end, gop->pic_count);
    end = gop->pic_count;
  }
  int n = 0;
  for (int i = 0; i < end; ++i)
    if (gop->pic_type(i) != PictureType::B) ++n;
  return n;
}

void DCache::stamp(int i, Frame* f) {
  f->set_picture_coding_type(gop->pic_type(i));
  f->set_stream_frame(gop->get_pic_stream_frame(i));
  f->set_field_count(gop->get_pic_fields(i));
  f->set_top_field_first(gop->get_pic_flag(i));
  f->set_displayed_fields(f->field_count());
  // More than two fields (for example 3) sets the repeat flag.
  f->set_repeat_flag(f->field_count() > 2);
}

void DCache::decode_into(int i, Frame* f, Frame* r1, Frame* r2) {
  // An unfit frame, or no decoder, leaves the frame undecoded and untagged.
  if (!fits(f)) {
    trace("DCache::decode_into (ERROR): frame does not fit the GOP's pictures\n");
    return;
  }
  // A reference of another geometry (a GOP before a size change) would be
  // read out of its bounds: the picture predicts from itself instead.
  if (!fits(r1)) r1 = nullptr;
  // A missing second reference falls back to the first, or to null.
  if (!fits(r2)) r2 = r1;
  // Picture 0 is decoded from the GOP's start so its headers are parsed.
  const int offset = i == 0 ? 0 : int(gop->pic_table[i] & kPicOffsetMask);
  const int length = gop->valid_bytes() - offset;
  // Counted even when no bytes are left to decode.
  ++decode_count_;
  if (length > 0) {
    // The GOP's buffer reaches past its bytes (its spare capacity and 32
    // bytes more): a body followed by zeros or a start code there is read
    // in place rather than copied into fresh memory first.
    decoder->set_input_padding(size_t(std::max(0, gop->data_capacity + 32 - gop->valid_bytes())));
    decoder->decode_picture(gop->data + offset, length, f, r1, r2);
  }
  stamp(i, f);
  // The tag now names this picture, so a later call on the same frame only restamps it.
  f->set_frame_number_copy(f->stream_frame());
  const PicHdr& h = decoder->get_picture_header();
  const int hf = h.how_many_fields();
  // The header's field count only raises the stamped count, never lowers it.
  if (hf > f->field_count()) {
    f->set_field_count(hf);
    f->set_displayed_fields(hf);
  }
  if (f->image()) {
    f->image()->set_picture_header_flags(f->field_count(), f->top_field_first(), h.get_repeat_first_field(),
                                       h.get_progressive_frame(), h.get_picture_structure());
    f->image()->size_mode = size_mode;
  }
}

int DCache::decoder_all_ip_frames(int up_to) {
  if (!loaded()) return 0;
  const int pics = gop->pic_count;
  // up_to 0 means up to end_pic; a negative or too large target becomes every picture.
  int target = up_to == 0 ? std::min(end_pic, pics) : up_to;
  if (target < 0) {
    trace("DCache::decoder_all_ip_frames (): negative frame_count=%d (set:%d)\n", target, pics);
    target = pics;
  } else if (target > pics) {
    trace("DCache::decoder_all_ip_frames (): frame_count too large = %d (set:%d)\n", target, pics);
    target = pics;
  }
  // With every reference held, only the position and count change.
  if (all_decoded) {
    pic_index = target;
    decoded = count_frames(target);
    return decoded;
  }
  int k = 0;
  // Example: for I B B P B B P with target 7, pool[0] gets I, pool[1] gets P from pool[0] and
  // pool[2] gets P from pool[1]. k ends at 3, which equals references, so all_decoded is set.
  for (int i = 0; i < target; ++i) {
    if (gop->pic_type(i) == PictureType::B) continue;
    Frame* f = grow_to(k);
    // An allocation failure stops the walk, and all_decoded stays unset.
    if (!f) break;
    // A pool frame already holding this picture is restamped, not decoded.
    if (f->frame_number_copy() != gop->get_pic_stream_frame(i)) {
      // A P picture that opens the GOP predicts from the GOP before.
      Frame* fwd = k == 0 ? (gop->pic_type(i) == PictureType::P && forward_ref ? forward_ref : f) : pool[size_t(k) - 1].get();
      decode_into(i, f, fwd, f);
    } else {
      stamp(i, f);
    }
    ++k;
  }
  pic_index = target;
  decoded = k;
  all_decoded = k == references;
  return decoded;
}

void DCache::decode_one_frame(Frame* f, Frame* r1, Frame* r2, int reuse) {
  if (!gop || gop->pic_count < 1) {
    trace("ERROR (DCache::decode_one_frame): EMPTY gop\n");
    return;
  }
  if (pic_index < 0 || pic_index >= gop->pic_count) {
    trace("ERROR (DCache::decode_one_frame): invalid state: gop_pic = %d\n", pic_index);
    // An out-of-range index is clamped and decoding goes on.
    pic_index = std::clamp(pic_index, 0, gop->pic_count - 1);
  }
  const int i = pic_index;
  const PictureType type = gop->pic_type(i);
  if (!f || (type != PictureType::I && !r1) || (type == PictureType::B && !r2)) {
    trace("ERROR (DCache::decode_one_frame): invalid input(s)\n");
    return;
  }
  const int sf = gop->get_pic_stream_frame(i);
  // Restamp only a frame that already holds this very picture.
  if (f->frame_number_copy() == sf && (type != PictureType::B || reuse)) {
    stamp(i, f);
    return;
  }
  decode_into(i, f, r1, r2);
}

int DCache::pic_of_field(int stream_field) const {
  if (!loaded()) return -1;
  for (int i = 0; i < gop->pic_count; ++i) {
    const int s = gop->get_pic_stream_field(i);
    // Example: a picture at stream field 10 with 3 fields covers fields 10 to 12.
    if (stream_field >= s && stream_field < s + gop->get_pic_fields(i)) return i;
  }
  return -1;
}

int DCache::get_next_pic_field_offset() {
  if (!gop) return 0;
  int i = pic_index;
  if (i < 0 || i >= gop->pic_count) {
    trace("DCache::get_next_pic_field_offset (ERROR): gop_pic = %d\n", i);
    // The index is clamped into the GOP; an empty GOP gives index 0.
    i = std::clamp(i, 0, std::max(0, gop->pic_count - 1));
  }
  // The GOP's first field turns the offset inside the GOP into a stream field.
  return gop->first_field + gop->get_field_offset_after_pic(i);
}

int DCache::get_displayed_field_count(int after_next) {
  if (!gop) return 0;
  return after_next ? gop->get_field_offset_after_next_pic(pic_index) : gop->get_last_ref_pic_offset(pic_index);
}

double DCache::get_mean_quant() {
  // Gives 3.0 when the pool is empty or its first frame holds no picture yet.
  if (pool.empty() || pool[0]->frame_number_copy() < 0) return 3.0;
  return pool[0]->mean_quantiser();
}
