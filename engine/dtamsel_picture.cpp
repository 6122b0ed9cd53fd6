// The window's bitmap of the shown picture and the lowest output rates.
#include <cmath>
#include <memory>

#include "access/dtv.h"
#include "access/dtv_rates.h"
#include "engine/dtamsel.h"
#include "foundation/trace.h"
#include "picture/bmp.h"
#include "picture/dither.h"
#include "picture/frame.h"

// Only depths 8, 16, 24 and 32 are accepted; any other value is traced and changes nothing. The
// previous depth is returned in every case. The bitmap and converter are rebuilt when the depth
// changes or no bitmap exists yet, so asking for the current depth with a bitmap present costs
// nothing. The new depth is stored before init_bmp runs, so it is kept even if the build fails.
int DTamsel::set_bmp_depth(int bits) {
  const int old = bmp_depth_;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    trace("DTamsel::set_bmp_depth (ERROR): unsupported depth %d\n", bits);
    return old;
  }
  if (bits != old || !bmp_) {
    bmp_.reset();
    dither_.reset();
    bmp_depth_ = bits;
    init_bmp(bits);
  }
  return old;
}

// Builds the bitmap at the screen frame's size, or at 352x240 when no screen is available. Returns
// 1 on failure, with both bmp_ and dither_ left null, and 0 on success. The pair is only stored
// once the converter proves usable, so they are never half set. With a screen present the bitmap
// is filled at once.
int DTamsel::init_bmp(int bits) {
  Frame* screen = dtv_ ? get_dtv_screen() : nullptr;
  int w = 352, h = 240;
  if (screen) {
    w = screen->get_width();
    h = screen->get_height();
  } else {
    trace("DTamsel::init_bmp (Warning): no picture, %dx%d\n", w, h);
  }
  auto bmp = std::make_unique<BMP>();
  auto dither = std::make_unique<Dither>(w, h, bits);
  // A converter without a DIB header has no format for this width, height and depth, so the bitmap
  // would be useless.
  if (!dither->get_dib_header()) {
    trace("DTamsel::init_bmp (ERROR): no converter for %dx%d at %d bits\n", w, h, bits);
    bmp_.reset();
    dither_.reset();
    return 1;
  }
  bmp_ = std::move(bmp);
  dither_ = std::move(dither);
  bmp_depth_ = bits;
  if (screen) get_decoded_image_dib_data();
  return 0;
}

// Builds the bitmap lazily and returns null only when that build fails. Without a frame or image,
// the bitmap's current data comes back unchanged. A frame whose size differs from the bitmap's
// header is first scaled to the header's size.
uint8_t* DTamsel::get_decoded_image_dib_data() {
  if ((!bmp_ || !dither_) && init_bmp(bmp_depth_)) return nullptr;
  Frame* frame = dtv_ ? get_dtv_screen() : nullptr;
  if (!frame || !frame->image()) return bmp_->dib_data;
  const BitmapInfoHeader& h = dither_->get_dib_header()->header;
  // A negative biHeight marks a top-down bitmap, so its absolute value is the row count: a header
  // of 352 x -240 gives bh 240.
  const int bw = h.biWidth, bh = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  std::unique_ptr<Frame> scaled;
  if (frame->get_width() != bw || frame->get_height() != bh) {
    // The scaled copy is owned here and lives until this call returns, which is after the dither
    // below has read it.
    scaled.reset(frame->create_scaled(bw, bh));
    if (!scaled) {
      trace("DTamsel::get_decoded_image_dib_data (ERROR): no %dx%d picture of %dx%d\n", bw, bh, frame->get_width(),
            frame->get_height());
      return bmp_->dib_data;
    }
    frame = scaled.get();
  }
  // One field at full height keeps interlaced motion from combing.
  const bool progressive = frame->picture_structure() == 3 && frame->progressive_frame();
  // Field dithering is used only when field_dither_ is on and neither the picture nor the sequence
  // is marked progressive.
  if (field_dither_ && !progressive && !frame->progressive_sequence())
    dither_->dither_field(frame->top_field_first() ? 1 : 0, frame->image(), bmp_.get(), 1);
  else
    dither_->dither(frame->image(), bmp_.get(), 1);
  return bmp_->dib_data;
}

// A missing header triggers a fill, which may build the bitmap. The result is null only when no
// bitmap can be built.
BitmapInfo* DTamsel::get_decoded_image_dib_header() {
  if (!bmp_ || !bmp_->dib_header) get_decoded_image_dib_data();
  return bmp_ ? bmp_->dib_header : nullptr;
}

// For 8-bit bitmaps the bitmap's bytes per line is returned instead of its pixel width. Without a
// bitmap header, the decoded frame's width is the fallback.
int DTamsel::get_image_width() {
  if (bmp_ && bmp_->dib_header)
    return bmp_->get_bits_per_pixel() == 8 ? bmp_->get_bytes_per_line() : bmp_->get_width();
  return get_decoded_image_width();
}

int DTamsel::get_image_height() {
  if (bmp_ && bmp_->dib_header) return bmp_->get_height();
  return get_decoded_image_height();
}

// The five rates are computed once and cached until min_rates_known_ is cleared elsewhere. Each
// raw rate is divided by 8 times the frame rate, which defaults to 30000/1001 when frame_rate_ is
// unset. For example, r = 4000000 at 25 fps gives per_frame 200 and a result of 20000. An empty
// list or a failed query returns 0 without caching, so the next call retries. The live dtv_ is
// asked only while current_ is 0.
int DTamsel::get_minimum_output_bit_rate(StreamKind kind) {
  if (list_.empty()) return 0;
  if (!min_rates_known_) {
    int r[5] = {};
    const int failed = (current_ == 0 && dtv_) ? dtv_minimum_output_bit_rate_of_dtv(dtv_.get(), &list_[0], r)
                                               : dtv_minimum_output_bit_rate(&list_[0], r);
    if (failed) return 0;
    const double per_frame = 8.0 * (frame_rate_ > 0 ? frame_rate_ : 30000.0 / 1001.0);
    for (int i = 0; i < 5; ++i) min_rates_[i] = int(std::lround(r[i] / per_frame));
    min_rates_known_ = true;
  }
  // mpeg1_system, vcd, program and transport map to slots 1 to 4; every other kind reads slot 0.
  const int index = kind == StreamKind::mpeg1_system ? 1
                    : kind == StreamKind::vcd        ? 2
                    : kind == StreamKind::program    ? 3
                    : kind == StreamKind::transport  ? 4
                                                     : 0;
  return min_rates_[index];
}

Image* DTamsel::get_decoded_frame_image() {
  Frame* f = get_decoded_frame();
  return f ? f->image() : nullptr;
}

// Returns 0 when there is no frame, no image or no coding type; otherwise it returns
// picture_type_number of the type.
int DTamsel::get_decoded_frame_flag() {
  Frame* f = get_decoded_frame();
  const std::optional<PictureType> type = f && f->image() ? f->picture_coding_type() : std::nullopt;
  return type ? picture_type_number(*type) : 0;
}

int DTamsel::get_decoded_image_width() {
  Frame* f = get_decoded_frame();
  // Without a decoded frame, this falls back to 352, the same default width init_bmp uses.
  return f ? f->get_width() : 352;
}

int DTamsel::get_decoded_image_height() {
  Frame* f = get_decoded_frame();
  // Without a decoded frame, this falls back to 240, the same default height init_bmp uses.
  return f ? f->get_height() : 240;
}
