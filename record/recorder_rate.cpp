#include "record/recorder_rate.h"

#include <cmath>
#include <numeric>

#include "foundation/seq_header.h"
#include "foundation/trace.h"
#include "record/recorder.h"

namespace {

constexpr FrameRateRatio kRates[9] = {
    {30000, 1001},  // 0: not a code
    {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001}, {60, 1},
};

FrameRateRatio reduced(FrameRateRatio r) {
  const int64_t g = std::gcd(r.num, r.den);
  if (g > 1) {
    r.num /= g;
    r.den /= g;
  }
  return r;
}

// floor(a / b) for b > 0.
int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

FrameRateRatio seq_frame_rate_ratio(const SeqHdr& seq) {
  const int code = seq.get_frame_rate_code();
  FrameRateRatio r = kRates[code >= 1 && code <= 8 ? code : 0];
  if (seq.mpeg2 && seq.seq_ext) {
    r.num *= (seq.seq_ext->frame_rate_extension_n & 3) + 1;
    r.den *= (seq.seq_ext->frame_rate_extension_d & 31) + 1;
  }
  return reduced(r);
}

RateClock::RateClock(FrameRateRatio source, FrameRateRatio output) : src_(reduced(source)), out_(reduced(output)) {
  if (src_.num <= 0 || src_.den <= 0) src_ = kRates[0];
  if (out_.num <= 0 || out_.den <= 0) out_ = kRates[0];
}

int64_t RateClock::source_to_output_frames(int64_t n) const {
  // n x (on / od) / (sn / sd), rounded half up.
  const int64_t num = n * out_.num * src_.den, den = out_.den * src_.num;
  return floor_div(2 * num + den, 2 * den);
}

int64_t RateClock::frames_behind() const {
  // d x on x sn x od x sd over whole numbers: output time produced_ x od / on,
  // source time stepped_ x sd / sn.
  const int64_t lag = produced_ * out_.den * src_.num - stepped_ * src_.den * out_.num;
  if (lag >= 0) {
    // d x source rate = lag / (on x sd)
    const int64_t den = out_.num * src_.den;
    return floor_div(2 * lag + den, 2 * den);
  }
  // d x output rate = lag / (sn x od)
  const int64_t den = src_.num * out_.den;
  return -floor_div(-2 * lag + den, 2 * den);
}

int64_t RateClock::next_source(int64_t last, bool* repeat) {
  int steps = 0;
  while (stepped_ < last && frames_behind() >= 1) {
    ++stepped_;
    ++steps;
  }
  bool again = stepped_ > last || (stepped_ > 0 && frames_behind() <= -1);
  int64_t show = stepped_;
  if (again) {
    show = (stepped_ > last ? last + 1 : stepped_) - 1;
    if (show < 0) show = 0;
  } else {
    ++stepped_;
    ++steps;
  }
  ++produced_;
  history_.push_back(steps);
  if (history_.size() > size_t(kHistory)) history_.pop_front();
  if (repeat) *repeat = again;
  return show;
}

int RateClock::hand_back(int count) {
  int done = 0;
  while (done < count && !history_.empty()) {
    stepped_ -= history_.back();
    history_.pop_back();
    --produced_;
    ++done;
  }
  return done;
}

// ---- the Recorder's clock ----------------------------------------------------

RateClock Recorder::rate_clock() const {
  const FrameRateRatio out = seq_frame_rate_ratio(out_seq_);
  return RateClock(gops_list_ ? seq_frame_rate_ratio(gops_list_->get_seqhdr()) : out, out);
}

int Recorder::source_to_output_frames(int n) const { return int(rate_clock().source_to_output_frames(n)); }

void Recorder::init_video_params(const RecordData& data) {
  ref_ = list_.empty() ? nullptr : &list_[0];
  if (list_.empty()) return;
  const int index = data.ref_clip > 0 ? data.ref_clip : 0;
  MPEG_Clip* c = index < list_.size() ? &list_[index] : nullptr;
  if (!c || !Clip::is_mpeg_video_type(c->clip_type)) {
    trace("Recorder::init_video_params: reference clip %d dropped: not MPEG video\n", data.ref_clip);
    return;
  }
  const SeqHdr* asked = data.video_setup ? data.video_setup->seq.get() : nullptr;
  if (index == 0 && !asked) return;
  clip_ = c;
  clip_index_ = index;
  if (!open_clip()) return;  // the save fails on it: the clip is one of the save's
  const SeqHdr& s = gops_list_->get_seqhdr();
  const ESData& v = data.video;
  // A set-up naming its own picture differs from a reference clip that
  // cannot give it.
  const bool differs =
      asked ? !same_picture(*asked, s)
            : v.is_video() && v.get_video_width() > 0 &&
                  ((v.is_video_mpeg2() != 0) != (s.mpeg2 != 0) || v.get_video_width() != s.get_horizontal_size() ||
                   v.get_video_height() != s.get_vertical_size() ||
                   std::lround(v.get_video_frame_rate()) != std::lround(s.get_frame_rate()));
  if (differs) {
    trace("Recorder::init_video_params: reference clip %d dropped: it differs from the output video\n",
          data.ref_clip);
    if (asked) take_asked_video(*asked, s);
    return;
  }
  ref_ = c;
  check_clip(c);
}

bool Recorder::same_picture(const SeqHdr& a, const SeqHdr& b) {
  const FrameRateRatio ra = seq_frame_rate_ratio(a), rb = seq_frame_rate_ratio(b);
  return (a.mpeg2 != 0) == (b.mpeg2 != 0) && a.get_horizontal_size() == b.get_horizontal_size() &&
         a.get_vertical_size() == b.get_vertical_size() && ra.num * rb.den == rb.num * ra.den;
}

void Recorder::take_asked_video(const SeqHdr& asked, const SeqHdr& source) {
  // No clip gives the output's stream: every clip is coded again into it,
  // its pictures scaled and its frames repeated or dropped to the rate.
  ref_ = nullptr;
  out_seq_ = asked;
  if (bit_rate_ > 0) out_seq_.set_bit_rate(bit_rate_);
  // A display aspect the set-up leaves open follows the source where the
  // codes mean the same (MPEG-2 to MPEG-2), else the picture's lines.
  if (out_seq_.get_aspect_ratio_information() == 0) {
    const int h = out_seq_.get_vertical_size();
    int a = out_seq_.mpeg2 ? 2 : (h == 288 || h == 576 ? 8 : h == 240 || h == 480 ? 12 : 1);
    if (out_seq_.mpeg2 && source.mpeg2) a = source.get_aspect_ratio_information();
    // A square-pixel or 16:9 picture kept at its size keeps its shape in
    // MPEG-1's pixel codes too.
    const bool same_size = out_seq_.get_horizontal_size() == source.get_horizontal_size() &&
                           out_seq_.get_vertical_size() == source.get_vertical_size();
    const int own = source.get_aspect_ratio_information();
    if (!out_seq_.mpeg2 && source.mpeg2 && same_size && own == 1) a = 1;
    if (!out_seq_.mpeg2 && source.mpeg2 && same_size && own == 3) a = h == 288 || h == 576 ? 3 : 6;
    out_seq_.set_aspect_ratio_information(a);
  }
  progressive_seq_ = out_seq_.mpeg2 ? out_seq_.get_progressive_sequence() : 1;
  out_es_ = ESData();
  out_es_.kind = out_seq_.mpeg2 ? StreamKind::mpeg2_video : StreamKind::mpeg1_video;
  out_es_.set_video_header(out_seq_);
  out_es_.stream_id = 0xE0;
  out_es_.bit_rate = out_seq_.get_bit_rate();
}
