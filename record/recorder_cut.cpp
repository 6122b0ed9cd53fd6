// The Recorder around cuts: the plan of a clip in copied GOPs and
// re-encoded runs, and the runs themselves, decoded through the clip's
// frame access and coded as closed GOPs by the encoder.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "access/dtv.h"
#include "decode/picdec.h"
#include "encode/enc_sequence.h"
#include "encode/encoder.h"
#include "demux/goplist_cache.h"
#include "foundation/gop_header.h"
#include "foundation/start_code.h"
#include "foundation/trace.h"
#include "record/recorder.h"
#include "record/gop_windows.h"
#include "record/recorder_rate.h"
#include "mux/save.h"

namespace {

// PSNR (luminance, dB) at which a re-encoded picture looks like its source.
constexpr double kEnough = 41.0;
// The least PSNR a re-encoded picture may have.
constexpr double kGoal = 40.0;
// A run's picture this far above kEnough is coded coarser, by at most
// this many codes.
constexpr double kEnoughMargin = 1.0;
constexpr int kMostCoarser = 3;
// A run's picture below kEnough is coded finer, by at most this many codes.
constexpr int kMostFiner = 4;
// Largest quantiser_scale_code.
constexpr int kCoarsestCode = 31;

// Codes coarser than `code` (at most `room`) a picture coded at it to
// `psnr` takes and stays at `floor` or above: on grain a P picture's error
// grows about as the quantiser's step, 10 log10 of the step's growth in dB,
// an I picture's faster (its coding after checks).
template <class ValueOf>
int coarser_steps(double psnr, int code, int room, double floor, bool intra, const ValueOf& value_of) {
  if (psnr <= kEnough + kEnoughMargin) return 0;
  const double per_decade = intra ? 15.0 : 10.0;
  int k = 0;
  while (k < std::min(kMostCoarser, room) &&
         psnr - per_decade * std::log10(value_of(code + k + 1) / value_of(code)) >= floor)
    ++k;
  return k;
}

// Codes finer than `code` (at most `room`) a picture coded at it to `psnr`
// takes to reach `aim`, by the same growth of its error with the step.
template <class ValueOf>
int finer_steps(double psnr, int code, int room, double aim, bool intra, const ValueOf& value_of) {
  const double per_decade = intra ? 15.0 : 10.0;
  int k = 0;
  while (k < std::min(kMostFiner, room) && psnr + per_decade * std::log10(value_of(code) / value_of(code - k)) < aim)
    ++k;
  return k;
}

// Display frame (GOP-relative) of the GOP's first I picture, -1 without one.
int i_picture_frame(const LGOP& g) {
  for (int i = 0; i < g.pic_count; ++i)
    if (g.pic_type(i) == PictureType::I) return g.get_pic_display_frame(i);
  return -1;
}

bool closed_gop_of(const GOP& g) {
  const int hdr = std::min(g.get_pic_entry(0), g.valid_bytes());
  if (!g.data || hdr <= 0) return false;
  StartCodeCursor c(g.data, hdr);
  if (!c.find(0xB8) || c.offset() + kGopFlagsByte + 1 > hdr) return false;
  return (g.data[c.offset() + kGopFlagsByte] & kGopClosedBit) != 0;
}

int find_picture(const uint8_t* d, size_t n) {
  StartCodeCursor c(d, int64_t(n));
  return c.find(0x00) ? int(c.offset()) : -1;
}

// Luminance PSNR of a coding against its frame, over the shown area.
double luma_psnr(const Frame& coded, const Frame& frame) {
  const int w = std::min(coded.get_width(), frame.get_width()), h = std::min(coded.get_height(), frame.get_height());
  int64_t sum = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* a = coded.y_plane() + size_t(y) * size_t(coded.padded_width());
    const uint8_t* b = frame.y_plane() + size_t(y) * size_t(frame.padded_width());
    for (int x = 0; x < w; ++x) sum += (a[x] - b[x]) * (a[x] - b[x]);
  }
  return sum > 0 ? 10.0 * std::log10(255.0 * 255.0 * double(w) * double(h) / double(sum)) : 99.0;
}

}  // namespace

ClipPlanner::ClipPlanner(GOPList* list, int start, int end, int mode, GOP* walk, bool fields)
    : list_(list), start_(start), end_(end), mode_(mode), fields_(fields), g_(walk ? walk : &own_), read_(walk ? 1 : 0) {}

void ClipPlanner::recode(int a, int b) {
  if (b < a) return;
  if (ready_.size() > taken_ && !ready_.back().copy && ready_.back().last + 1 == a) {
    ready_.back().last = b;
    return;
  }
  ClipPiece p;
  p.first = a;
  p.last = b;
  ready_.push_back(p);
}

bool ClipPlanner::step() {
  if (done_) return false;
  if (!started_) {
    started_ = true;
    if (end_ < start_) {
      done_ = true;
      return false;
    }
    if (mode_ == 1) {
      recode(start_, end_);
      done_ = true;
      return true;
    }
    if (list_->get_gop(start_, g_, read_, 0) < 0 || g_->pic_count <= 0) {
      done_ = true;
      return false;
    }
  } else {
    // Searches between two steps move the index's current GOP: step on
    // from the GOP planned last.
    const LGOP* cur = list_->current();
    if (!cur || !cur->start.equals(at_)) {
      GOP here;
      list_->get_gop(at_frame_, &here, 0, 0);
    }
    if (list_->next_gop(g_, read_) <= 0 || g_->start.equals(at_)) {
      done_ = true;
      return false;
    }
  }
  GOP& g = *g_;
  const int g0 = g.first_frame(), last = g.end_frame() - 1;
  if (g0 > end_) {
    done_ = true;
    return false;
  }
  const int iframe = i_picture_frame(g);
  const int idisp = iframe < 0 ? -1 : g0 + iframe;
  bool taken = idisp >= 0 && start_ <= idisp && last <= end_;
  // Mode 2 codes a GOP again whole or not at all: one the range starts
  // inside is re-encoded from its first wanted frame.
  if (mode_ == 2 && start_ > g0) taken = false;
  if (taken && fields_ && g.pic_count > 0) {
    int first_pic = 0, last_pic = 0;
    for (int i = 1; i < g.pic_count; ++i) {
      if (g.get_pic_display_field(i) < g.get_pic_display_field(first_pic)) first_pic = i;
      if (g.get_pic_display_field(i) > g.get_pic_display_field(last_pic)) last_pic = i;
    }
    // Starting on a frame's second field: the first frame of the range, or
    // the frame of a one-frame run before it, which cannot end early.
    if (start_ >= g0 - 1 && (g.first_field & 1) && g.get_pic_fields(first_pic) != 3) taken = false;
    if (last == end_ && g.first_field + g.total_fields == 2 * end_ + 1 && g.get_pic_fields(last_pic) != 3) taken = false;
  }
  // The range ends inside the GOP after its I picture: copied up to the
  // last reference picture shown within the range (with the B pictures
  // before it), the frames after that coded on from it. Pictures of two
  // fields only: no repeated field to move at either edge. Not where a run
  // goes right before the copy: the level the copy needs would leave that
  // run little more than the bits of its own frames, too few for its I
  // picture on a source that runs the buffer full, where coding the GOP's
  // part too gives the run the bits of those frames.
  const bool two_fields = !(g.first_field & 1) && g.total_fields == 2 * g.pic_count;
  const bool ends_inside =
      !taken && to_reference_ && mode_ == 0 && idisp >= start_ && idisp <= end_ && end_ < last && two_fields;
  // Leading B pictures predict from the GOP before: copied only when that
  // GOP was copied too, or when the GOP says it is closed.
  bool keep = iframe == 0;
  if ((taken || ends_inside) && !keep && start_ <= g0) {
    // Coded again, leading B pictures are decoded from the GOP before.
    keep = prev_copied_ || mode_ == 2;
    if (!keep) {
      GOP whole;
      keep = list_->get_gop(g0, &whole, 1, 0) >= 0 && closed_gop_of(whole);
    }
  }
  // A run ends right before the GOP's leading B pictures: copied with
  // them, coded again between the run's last picture and the I picture,
  // they predict from both as their source pictures did.
  const bool lead_b = taken && !keep && recode_leading_ && mode_ == 0 && start_ < g0 && two_fields &&
                      prev_two_fields_ && ready_.size() > taken_ && !ready_.back().copy &&
                      !ready_.back().after_copy && ready_.back().last == g0 - 1;
  if (lead_b) keep = true;
  int to_ref = -1;
  if (ends_inside && keep && (prev_copied_ || start_ >= g0)) {
    to_ref = idisp;
    for (int i = 0; i < g.pic_count; ++i) {
      const int f = g0 + g.get_pic_display_frame(i);
      if (g.pic_type(i) != PictureType::B && f <= end_) to_ref = std::max(to_ref, f);
    }
  }
  if (taken || to_ref >= 0) {
    if (!keep) recode(std::max(start_, g0), idisp - 1);
    ClipPiece p;
    p.copy = true;
    p.first = keep ? g0 : idisp;
    p.last = to_ref >= 0 ? to_ref : last;
    p.gop_frame = g0;
    p.keep_leading = keep;
    p.recode_leading = lead_b;
    ready_.push_back(p);
    prev_copied_ = true;
    copied_to_ = two_fields ? p.last : -1;
    if (to_ref >= 0 && to_ref < end_) {
      recode(to_ref + 1, end_);
      ready_.back().after_copy = true;
    }
  } else {
    recode(std::max(start_, g0), std::min(last, end_));
    // The range ends among the leading B pictures of a GOP after a copy
    // that ends with the frame before them: the run goes on from the
    // copy's last (reference) picture.
    if (to_reference_ && mode_ == 0 && prev_copied_ && copied_to_ == g0 - 1 && start_ < g0 && end_ < idisp &&
        two_fields)
      ready_.back().after_copy = true;
    prev_copied_ = false;
  }
  at_ = g.start;
  at_frame_ = g0;
  prev_two_fields_ = two_fields;
  if (last >= end_) done_ = true;
  return true;
}

bool ClipPlanner::next(ClipPiece* p) {
  // A re-encoded run grows over the GOPs after it: a piece is final once a
  // copied GOP follows it or the plan ends.
  while (!done_ && (taken_ == ready_.size() || !ready_.back().copy)) step();
  if (taken_ >= ready_.size()) return false;
  *p = ready_[taken_++];
  if (taken_ == ready_.size()) {
    ready_.clear();
    taken_ = 0;
  }
  return true;
}

std::vector<ClipPiece> plan_clip_pieces(GOPList* list, int start, int end, int mode) {
  std::vector<ClipPiece> out;
  ClipPlanner plan(list, start, end, mode);
  for (ClipPiece p; plan.next(&p);) out.push_back(p);
  return out;
}

int Recorder::decoded() const { return decoded_done_ + (dtv_ ? dtv_->get_decode_count() : 0); }

namespace {

// A GOP's pictures in coded order as the buffer takes them.
void append_gop_pictures(const GOP& g, std::vector<BufferedPicture>* pics) {
  for (int i = 0; i < g.pic_count; ++i) {
    const int from = i == 0 ? 0 : g.get_pic_entry(i);
    const int to = i + 1 < g.pic_count ? g.get_pic_entry(i + 1) : g.byte_length;
    pics->push_back(BufferedPicture{8.0 * std::max(0, to - from), double(g.get_pic_fields(i))});
  }
}

}  // namespace

void Recorder::picture_sizes(const Pending& g, std::vector<BufferedPicture>* out) const {
  out->clear();
  const size_t n = g.pics.size();
  for (size_t k = 0; k < n; ++k) {
    // The headers before a picture travel with it.
    const size_t from = k == 0 ? 0 : size_t(g.pics[k]);
    const size_t to = k + 1 < n ? size_t(g.pics[k + 1]) : size_t(g.size());
    out->push_back(BufferedPicture{8.0 * double(to - from), double(g.fields) / double(n)});
  }
}

double Recorder::copy_level(GOPList* list, const ClipPiece& copy, const GOP* have, int last_frame, double* headroom,
                            double* lowest, bool ends_output) {
  if (headroom) *headroom = 0;
  if (lowest) *lowest = -1;
  const double half = 0.5 * buffer_.size();
  GOP own;
  const GOP* g = &own;
  if (have && have->pic_count > 0 && have->data && have->first_frame() == copy.gop_frame &&
      have->data_valid >= have->byte_length)
    g = have;
  else if (list->get_gop(copy.gop_frame, &own, 1, 0) < 0 || own.first_frame() != copy.gop_frame)
    return half;
  int i_pic = -1;
  for (int i = 0; i < g->pic_count && i_pic < 0; ++i)
    if (g->pic_type(i) == PictureType::I) i_pic = i;
  if (i_pic < 0) return half;
  const int i_frame = g->get_pic_display_frame(i_pic);
  // The copy's pictures in coded order: its leading B pictures only when
  // it keeps them.
  std::vector<BufferedPicture> pics;
  for (int i = 0; i < g->pic_count; ++i) {
    if (!copy.keep_leading && g->pic_type(i) == PictureType::B && g->get_pic_display_frame(i) < i_frame) continue;
    if (g->get_pic_display_frame(i) > copy.last - copy.gop_frame) continue;  // copied up to a reference
    const int from = i == 0 ? 0 : g->get_pic_entry(i);
    const int to = i + 1 < g->pic_count ? g->get_pic_entry(i + 1) : g->byte_length;
    pics.push_back(BufferedPicture{8.0 * std::max(0, to - from), double(g->get_pic_fields(i))});
  }
  const double need = buffer_.least_level(pics);
  // At a constant rate the copy goes on as its source did from the level
  // the source had at its I picture (vbv_delay counts from the end of the
  // picture start code; the headers before it are in the buffer too): no
  // lower, or it runs dry where the source ran low, and no higher, or it
  // overflows where the source ran full. vbv_delay is known to a tick: one
  // more keeps the copy on the safe side of it.
  const int at = g->get_pic_entry(i_pic);
  const int vbv = g->data && at >= 0 && at < g->valid_bytes() ? picture_vbv_delay(g->data + at, g->valid_bytes() - at) : -1;
  if (vbv > 0 && vbv < 0xFFFF) {
    int before = (i_pic == 0 ? at : 0) + 4;
    // A copy after a run starts with a sequence header of its own.
    StartCodeCursor c(g->data, at);
    uint8_t seq[1024];
    if (i_pic == 0 && !c.find(0xB3)) before += std::max(0, list->get_seqhdr().encode(seq, sizeof seq, 1));
    const double level = std::min(std::max(need, buffer_.level_of_delay(vbv + 1) + 8.0 * before), buffer_.size());
    if (headroom || lowest) {
      const double room = copy_headroom(list, *g, std::move(pics), level, last_frame, lowest, ends_output);
      if (headroom) *headroom = room;
    }
    return level;
  }
  return std::min(need + 0.02 * buffer_.size(), 0.95 * buffer_.size());
}

double Recorder::copy_headroom(GOPList* list, const GOP& first, std::vector<BufferedPicture> pics, double level,
                               int last_frame, double* lowest, bool ends_output) {
  // The copied GOPs from `first` on, up to the last one before the clip's
  // end (the run there starts from whatever level they leave). A clip
  // that ends on a copy hands its level on to the next clip: no room; at
  // the output's end, no level to keep but its own.
  constexpr int kMostGops = 64;
  GOP g;
  for (int frame = first.end_frame(), gops = 0;; frame = g.end_frame(), ++gops) {
    if (frame > last_frame && lowest && ends_output) *lowest = buffer_.lowest_start(pics, level, 0.02 * buffer_.size());
    if (frame > last_frame || gops == kMostGops || list->get_gop(frame, &g, 0, 0) < 0 || g.first_frame() != frame ||
        g.pic_count <= 0)
      return 0;
    if (g.end_frame() - 1 > last_frame) break;
    append_gop_pictures(g, &pics);
  }
  const double room = std::max(0.0, buffer_.size() - buffer_.highest_level(pics, level));
  if (lowest) {
    // The GOP the run at the clip's end takes its pictures from is counted
    // whole: what the copy keeps of it must not run dry either.
    append_gop_pictures(g, &pics);
    *lowest = buffer_.lowest_start(pics, level, 0.02 * buffer_.size());
  }
  return room;
}

namespace {

// Bits the source spends on its frames [first, last]; 0 where its index
// cannot say. *intra_more: how many more its GOP's I picture took than
// the first frame (a run that opens a GOP codes that frame as one).
double source_bits(GOPList* list, int first, int last, double* intra_more = nullptr) {
  double bits = 0;
  GOP g;
  for (int f = first; f <= last;) {
    if (list->get_gop(f, &g, 0, 0) < 0 || g.pic_count <= 0 || g.end_frame() <= f) return 0;
    double intra = 0, first_bits = 0;
    for (int i = 0; i < g.pic_count; ++i) {
      const int from = i == 0 ? 0 : g.get_pic_entry(i);
      const int to = i + 1 < g.pic_count ? g.get_pic_entry(i + 1) : g.byte_length;
      const double b = 8.0 * std::max(0, to - from);
      if (g.pic_type(i) == PictureType::I) intra = std::max(intra, b);
      const int d = g.first_frame() + g.get_pic_display_frame(i);
      if (d < first || d > last) continue;
      if (d == first) first_bits = b;
      bits += b;
    }
    if (intra_more && f == first) *intra_more = std::max(0.0, intra - first_bits);
    f = g.end_frame();
  }
  return bits;
}

}  // namespace

double Recorder::level_for_next_clip(double before, int frames, int first_frame, int last_frame, bool* to_copy,
                                     double* headroom, double* lowest) {
  *to_copy = false;
  *headroom = 0;
  *lowest = -1;
  const double margin = 0.02 * buffer_.size();
  // The runs that follow with no copy between (clips that are one run
  // each, then a run that starts a clip with a copy after it) share what
  // they may spend with this run as one budget: planned run by run, a
  // short run in the middle would leave the runs before it too little.
  // Beyond the last of them the output ends, a copy needs its level, or a
  // clip that is not planned here leaves it as found.
  constexpr int kMostRuns = 8;
  double f2 = 0, s2 = 0, intra_more = 0, end = before, end_lowest = -1;
  bool by_bits = true;
  int runs = 0;
  for (int index = clip_index_ + 1; runs < kMostRuns; ++index) {
    const MPEG_Clip* c = list_.next_of(index - 1);
    if (!c) {
      end = margin;
      break;
    }
    // A clip coded again whole or through the frame source finds the
    // buffer as this run found it.
    if (clip_mode(size_t(index)) != 0 || c->transition_length > 0 || !c->overlays.empty() || !c->get_file_name() ||
        (size_t(index) < films_.size() && films_[size_t(index)]))
      break;
    GOPList list;
    if (GoplistCache::take_from_cache(&list, c->get_file_name(), c->video_stream_id, c->video_pid) != 0) break;
    ClipPlanner plan(&list, c->start, c->end_frame(), 0, nullptr, pulldown_edges_apply());
    plan.set_recode_leading(runs_go_on_from_copies() && same_matrices(list.get_seqhdr()));
    ClipPiece first, second;
    if (!plan.next(&first)) break;
    const bool ends_output = !list_.next_of(index);
    if (first.copy) {
      if (runs == 0) {
        *to_copy = true;
        return copy_level(&list, first, nullptr, c->end_frame(), headroom, lowest, ends_output);
      }
      end = copy_level(&list, first, nullptr, c->end_frame(), nullptr, &end_lowest, ends_output);
      break;
    }
    ++runs;
    f2 += first.last - first.first + 1.0;
    double more = 0;
    const double bits = source_bits(&list, first.first, first.last, &more);
    by_bits = by_bits && bits > 0;
    s2 += bits;
    intra_more += more;
    if (plan.next(&second)) {
      if (second.copy) end = copy_level(&list, second, nullptr, c->end_frame(), nullptr, &end_lowest, ends_output);
      break;
    }
  }
  if (runs == 0) return list_.next_of(clip_index_) ? before : margin;
  // Shares a and b of this run's frames f1 and the later runs' f2 at R
  // bits a frame, by what their frames cost the source, which coded them
  // at one rate (by their frames where its index cannot say, each run's
  // first picture counted twice): (before + f1 R - level) / a =
  // (level + f2 R - end) / b.
  const double f1 = frames;
  double a = f1 + 1.0, b = f2 + runs;
  const double s1 = source_bits(gops_list_.get(), first_frame, last_frame);
  if (s1 > 0 && by_bits) a = s1, b = s2;
  const double r = 2.0 * buffer_.bits_per_field();
  const auto share = [&](double at_end, double b_share) {
    return std::clamp((before * b_share + at_end * a + r * (b_share * f1 - a * f2)) / (a + b_share), margin,
                      0.95 * buffer_.size());
  };
  const double level = share(end, b);
  // The copy after the last run may begin lower than its source did: this
  // run may then spend its share of that too, each later run's first
  // frame counted as the I picture it becomes, so that a short later run
  // (on B frames the source spent little on) is not left too few for it.
  if (end_lowest >= 0 && end_lowest < end)
    *lowest = std::min(level, share(end_lowest, s1 > 0 && by_bits ? b + intra_more : b));
  return level;
}

bool Recorder::same_matrices(const SeqHdr& source) const {
  uint8_t a[64], b[64], c[64], d[64];
  return source.get_intra_matrix(a) && out_seq_.get_intra_matrix(b) && source.get_non_intra_matrix(c) &&
         out_seq_.get_non_intra_matrix(d) && std::memcmp(a, b, 64) == 0 && std::memcmp(c, d, 64) == 0;
}

bool Recorder::constant_rate_source(int frame) {
  // A source of variable rate (vbv_delay 0xFFFF) keeps to no buffer level
  // that its copied GOPs would need.
  GOP g;
  if (!gops_list_ || gops_list_->get_gop(frame, &g, 1, 0) < 0 || g.pic_count <= 0 || !g.data) return false;
  const int at = g.get_pic_entry(0);
  if (at < 0 || at >= g.valid_bytes()) return false;
  const int vbv = picture_vbv_delay(g.data + at, g.valid_bytes() - at);
  return vbv > 0 && vbv < 0xFFFF;
}

void Recorder::start_buffer(const Pending* first) {
  // A header of variable rate (bit_rate all ones) names no delivery rate.
  const double rate = double(out_seq_.get_bit_rate());
  buffer_.init(vbr_ || rate >= 0x3FFFF * 400.0 ? 0.0 : rate, out_seq_.get_frame_rate(),
               double(out_seq_.get_vbv_buffer_size()));
  // A copied first picture says in its vbv_delay how full the buffer is
  // when it is taken out (its headers before it arrived earlier still); the
  // multiplexer waits that long. A GOP copied whole holds its bytes in
  // the reader's buffer it took over.
  const double level = first ? source_level(*first) : -1.0;
  buffer_.start(level >= 0 ? level : buffer_.default_start(out_seq_.get_frame_rate()));
}

double Recorder::source_level(const Pending& g) const {
  const int at = g.pics.empty() ? -1 : g.pics[0];
  const int vbv = at >= 0 ? picture_vbv_delay(g.data() + at, int64_t(g.size()) - at) : -1;
  return vbv > 0 && vbv < 0xFFFF ? buffer_.level_of_delay(vbv) + 8.0 * (at + 4) : -1.0;
}

void Recorder::take_into_buffer(const Pending& g) {
  if (!buffer_.active()) return;
  std::vector<BufferedPicture> sizes;
  picture_sizes(g, &sizes);
  const int over = buffer_.overflows();
  if (buffer_.take(sizes) > 0)
    trace("Recorder (WARNING): output frame %d: the decoder's buffer runs dry\n", output_frame_);
  if (buffer_.overflows() > over)
    trace("Recorder (WARNING): output frame %d: the decoder's buffer overflows\n", output_frame_);
}

void Recorder::open_window_file() {
  const char* name = clip_ ? clip_->get_file_name() : nullptr;
  const bool wanted = name && is_video_es_kind(kind_) && !record_option_ && !restructure_ &&
                      is_video_es_kind(gops_list_->get_stream_type());
  if (window_file_ && (!wanted || std::strcmp(window_file_->name() ? window_file_->name() : "", name) != 0))
    held_window_file_ = std::move(window_file_);
  if (!wanted || window_file_) return;
  auto file = std::make_unique<BSFile>(name, 1);
  if (file->kind() == BSFile::Kind::plain) window_file_ = std::move(file);
}

bool Recorder::read_in_windows(int frame) {
  gop_windowed_ = gops_list_->get_gop(frame, &gop_, 0, 0) >= 0 && gop_.first_frame() == frame &&
                  read_gop_windows(*window_file_, &gop_, &gop_source_);
  return gop_windowed_;
}

bool Recorder::own_bytes(Pending& p) {
  if (p.taken_bytes <= 0) return true;
  if (p.windowed && !fill_gop_windows(p.source, p.taken.data, p.taken_bytes)) {
    fail("clip %d: the source cannot be read", clip_index_);
    return false;
  }
  p.windowed = false;
  p.bytes.assign(p.taken.data, p.taken.data + p.taken_bytes);
  p.taken_bytes = 0;
  return true;
}

bool Recorder::append_to_held(std::unique_ptr<Pending> more) {
  if (!pending_ || pending_->pics.empty()) return false;
  take_into_buffer(*more);
  source_after_ = -1;  // what follows no longer follows the copy in the source
  Pending& p = *pending_;
  // A GOP copied unchanged grows: its bytes leave the reader's buffer.
  if (!own_bytes(p)) return false;
  const int base = int(p.bytes.size());
  p.bytes.insert(p.bytes.end(), more->bytes.begin(), more->bytes.end());
  for (int at : more->pics) p.pics.push_back(base + at);
  p.fields += more->fields;
  total_fields_ += more->fields;
  output_frame_ = total_fields_ / 2;
  spare_ = std::move(more);
  return true;
}

bool Recorder::push_output(Save* save, std::unique_ptr<Pending> next, bool join, bool copy) {
  if (!buffer_.started()) start_buffer(next.get());
  const double from_source = source_after_;
  source_after_ = -1;
  const double level = buffer_.active() && copy ? source_level(*next) : -1.0;
  if (level >= 0) {
    // A source joined from separate codings (its vbv_delay jumps between
    // two GOPs) is no constant-rate stream there: its copy goes on from
    // where the source says, keeping what a run left above it. Within a
    // few ticks it is the rounding of vbv_delay.
    if (from_source >= 0 && std::abs(level - from_source) > 3.0 * buffer_.level_of_delay(1))
      buffer_.shift(level - from_source);
    std::vector<BufferedPicture> sizes;
    picture_sizes(*next, &sizes);
    OutputBuffer source = buffer_;
    source.start(level);
    source.take(sizes);
    source_after_ = source.level();
  }
  take_into_buffer(*next);
  total_fields_ += next->fields;
  if (parity_tff_ < 0) parity_tff_ = next->first_tff;
  if (join) fix_parity(next.get());
  if (pending_ && !write_gop_output(save, out_es_.stream_id)) return false;
  pending_ = std::move(next);
  ++gops_;
  output_frame_ = total_fields_ / 2;
  return true;
}

bool Recorder::copy_piece(Save* save, const ClipPiece& p, bool clip_start) {
  if (!p.recode_leading && lead_ref_) lead_spare_ = std::move(lead_ref_);  // its copy went otherwise
  // GOPs are read in file order; a jump (the first GOP of a clip) seeks.
  // The planner one GOP ahead has read this one already.
  // A GOP read in windows, where it can be, else whole (the planner then
  // walks records only).
  bool have = window_file_ && read_in_windows(p.gop_frame);
  if (window_file_) {
    // the windows or a whole read below
  } else if ((have = planner_ && gop_.pic_count > 0 && gop_.data && gop_.first_frame() == p.gop_frame &&
                     gop_.data_valid >= gop_.byte_length)) {
    // As a read leaves it.
    gop_.reset_temporal_reference();
    gop_.no_pts = 1;
  } else if (gop_.pic_count > 0 && gop_.data && gop_.first_frame() < p.gop_frame) {
    const FileOffset was = gop_.start;
    have = gops_list_->next_gop(&gop_, 1) > 0 && !gop_.start.equals(was) && gop_.first_frame() == p.gop_frame;
  }
  if (!have && (gops_list_->get_gop(p.gop_frame, &gop_, 1, 0) < 0 || gop_.first_frame() != p.gop_frame)) {
    fail("clip %d frame %d: the GOP cannot be read", clip_index_, p.gop_frame);
    return false;
  }
  const int a = p.first - p.gop_frame, b = p.last - p.gop_frame;
  GopPlan plan;
  get_next_gop_info(gop_, a, b, !p.keep_leading, false, &plan);
  if (plan.head || plan.tail || plan.copy == 0) {
    // A GOP the plan cannot copy as expected (damaged, unusual order).
    ++warnings_;
    trace("Recorder (WARNING): clip %d frame %d: GOP re-encoded instead of copied\n", clip_index_, p.gop_frame);
    ClipPiece r = p;
    r.copy = false;
    return recode_piece(save, r, 0, 0, more_pieces() ? &pieces_[piece_] : nullptr);
  }
  bool restructured = false;
  const int run_end = recode_end_field_;
  copy_end_field_ = recode_end_field_ = -1;
  if (restructure_ && restructure_piece(save, plan, clip_start || after_recode_, &restructured)) return restructured;
  // The record option codes a GOP taken whole again instead of copying it
  // (a GOP it cannot take is copied).
  if (record_option_ && !copy_only_ && plan.copy == gop_.pic_count) {
    if (transcode_gop(gop_, save) > 0) {
      since_copy_ = 0;
      join_open_ = false;
      after_recode_ = false;
      return true;
    }
    if (failed_) return false;
  }
  std::unique_ptr<Pending> next = spare_ ? std::move(spare_) : std::make_unique<Pending>();
  next->pics.clear();
  next->fields = 0;
  next->first_tff = -1;
  if (!build_output_gop(&gop_, plan, clip_start || after_recode_, next.get())) {
    fail("clip %d frame %d: the GOP cannot be read", clip_index_, p.gop_frame);
    return false;
  }
  if (p.recode_leading && !code_leading_b(p, plan, next.get())) {
    if (!failed_) fail("clip %d frame %d: re-encoding failed", clip_index_, p.gop_frame);
    return false;
  }
  int shown_from = -1, shown_to = -1;
  for (int i = 0; i < gop_.pic_count; ++i) {
    if (!plan.keep[size_t(i)]) continue;
    const int f = gop_.get_pic_stream_field(i);
    if (shown_from < 0 || f < shown_from) shown_from = f;
    shown_to = std::max(shown_to, f + gop_.get_pic_fields(i));
  }
  if (pulldown_edges_apply() && (clip_start ? shown_from == 2 * p.first - 1 : after_recode_ && run_end == shown_from + 1)) {
    // The run before showed the copy's first field, or it lies before the
    // range: a first picture shown three fields (the film frame's repeated
    // field) shows two.
    std::vector<RefFrameEntry> list;
    const int n = build_rf_list(int(next->pics.size()), next->data(), next->size(), 0, &list);
    if (n > 0 && list[0].fields() == 3 &&
        set_picture_coding_ext_flags(next->data() + list[0].offset, next->size() - list[0].offset,
                                     !list[0].top_field_first(), 0) == 0) {
      --next->fields;
      next->first_tff = !list[0].top_field_first();
    }
  }
  copy_end_field_ = shown_to;
  recode_end_field_ = -1;
  since_copy_ = 0;
  join_open_ = false;
  // The copy's field parity is fixed: a re-encoded run before it yields.
  const bool join = clip_start || after_recode_;
  after_recode_ = false;
  return push_output(save, std::move(next), join, !join);
}

bool Recorder::code_leading_b(const ClipPiece& p, const GopPlan& plan, Pending* out) {
  std::unique_ptr<Frame> ref = std::move(lead_ref_);
  if (!ref || !encoder_ || !dtv_) return false;
  const GOP& g = gop_;
  int i_pic = -1;
  for (int i = 0; i < g.pic_count && i_pic < 0; ++i)
    if (g.pic_type(i) == PictureType::I) i_pic = i;
  if (i_pic < 0) return false;
  const int i_frame = p.gop_frame + g.get_pic_display_frame(i_pic);
  // The output's pictures in coded order: pics[k] is the GOP's picture at[k].
  std::vector<int> at;
  for (int i = 0; i < g.pic_count; ++i)
    if (plan.keep[size_t(i)]) at.push_back(i);
  if (at.size() != out->pics.size() || at.empty()) return false;
  const auto make = [&]() {
    return std::make_unique<Frame>(ref->get_width(), ref->get_height(), ref->chroma_format(),
                                   ref->padded_height() != ((ref->get_height() + 15) & ~15));
  };
  // A frame that cannot be decoded (a damaged GOP) leaves its B pictures
  // repeating a reference, so that the output keeps its length.
  const auto decode = [&](int frame, Frame* into) {
    if (dtv_->search(frame - clip_->start, 1) < 0 || !dtv_->get_screen() ||
        dtv_->get_screen()->stream_frame() != frame) {
      ++warnings_;
      trace("Recorder (WARNING): clip %d frame %d: cannot be decoded, a B picture repeats a reference\n", clip_index_,
            frame);
      return false;
    }
    into->copy_from(dtv_->get_screen(), 1, 0, 1);
    into->copy_picture_info(dtv_->get_screen());
    return true;
  };
  std::unique_ptr<Frame> i_picture = make(), cur = make(), parsed = make();
  Encoder& enc = *encoder_;
  // Each is coded with its source picture's decisions: predicted as the
  // source predicted it, its prediction error is nearly the source's, which
  // the source's quantiser codes again to nearly the same levels.
  const SeqHdr source_seq = gops_list_->get_seqhdr();
  PicDecoder parse(&source_seq);
  parse.enable_mb_info(1);
  std::vector<MBInfo> decisions;
  // The references a player holds for them: the run's last picture, then
  // the I picture.
  const bool refs = decode(i_frame, i_picture.get()) && enc.seed_reference(*ref) && enc.seed_reference(*i_picture);
  enc.closed_gop = 0;
  const int type1 = !enc.mpeg1 && enc.q_scale_type[2];
  const auto value_of = [&](int code) { return type1 ? double(kNonLinearQuantScale[code]) : 2.0 * code; };
  const int run_code = enc.fixed_mquant;
  // The GOP again, its leading B pictures coded here. They spend what
  // their source pictures spent: a picture may take what one before left
  // while the buffer could hold it, the rest is stuffed, and the pictures
  // after them find the buffer as their source did.
  if (!own_bytes(*out)) return false;
  const std::vector<uint8_t> was = std::move(out->bytes);
  std::vector<uint8_t>& o = out->bytes;
  o.assign(was.begin(), was.begin() + out->pics[0]);
  std::vector<uint8_t> coded;
  double carry = 0;  // bytes a picture before left that the buffer holds
  int done = 0;
  for (size_t k = 0; k < at.size(); ++k) {
    const int from = out->pics[k], to = k + 1 < at.size() ? out->pics[k + 1] : int(was.size()), room = to - from;
    out->pics[k] = int(o.size());
    const int f = p.gop_frame + g.get_pic_display_frame(at[k]);
    const int vbv = picture_vbv_delay(was.data() + from, room);
    if (g.pic_type(at[k]) != PictureType::B || f >= i_frame || vbv < 0) {
      o.insert(o.end(), was.begin() + from, was.begin() + to);
      continue;
    }
    const int tref = (was[size_t(from) + 4] << 2) | (was[size_t(from) + 5] >> 6);
    const double budget = room + carry;
    const bool have = refs && decode(f, cur.get());
    decisions.clear();
    if (have && parse.decode_picture(was.data() + from, room, parsed.get(), ref.get(), i_picture.get()) > 0 &&
        parse.get_mb_info() && parse.get_mb_cols() == enc.mb_width &&
        parse.get_picture_header().get_picture_structure() == PIC_FRAME)
      decisions.assign(parse.get_mb_info(), parse.get_mb_info() + parse.get_mb_count());
    // The finest code that fits, searched from the run's code by how far
    // each coding missed, then halving the codes between; bits fall slowly
    // with the code where the source's levels are coded again.
    coded.resize(size_t(budget) * 2 + 65536);
    std::vector<uint8_t> best;
    int fits = kCoarsestCode + 1, over = 0;  // no code fits yet
    for (int code = std::clamp(run_code, 1, kCoarsestCode), tries = 0; have && tries < 7 && fits - over > 1; ++tries) {
      enc.fixed_mquant = code;
      enc.pichdr->temporal_reference = tref;
      BitWriter bw(coded.data(), coded.size());
      const int bytes =
          enc.encode_picture(cur.get(), ref.get(), i_picture.get(), PictureType::B, f - p.gop_frame + 1, bw, 0,
                             decisions.empty() ? nullptr : decisions.data(), int(decisions.size()), 1);
      const int n = bytes > 0 ? int(bw.flush()) : 0;
      const int pic = n > 0 ? find_picture(coded.data(), size_t(n)) : -1;
      const double got = pic >= 0 ? n - pic : double(coded.size());
      const int next =
          std::clamp(enc.quant_code_of_value(value_of(code) * got / budget * 1.04, PictureType::B), 1, kCoarsestCode);
      if (got <= budget) {
        fits = code;
        best.assign(coded.data() + pic, coded.data() + n);
      } else {
        over = code;
      }
      if (fits - over <= 1) break;
      code = fits > kCoarsestCode ? std::min(kCoarsestCode, std::max({code + 1, next, code * 3 / 2}))
             : over < 1 ? std::max(1, std::min(code - 1, next))
                        : (over + fits) / 2;
    }
    if (best.empty()) {
      // Too little for any coding: the picture repeats the nearer of its
      // references.
      enc.pichdr->temporal_reference = tref;
      BitWriter bw(coded.data(), coded.size());
      const int bytes =
          enc.vlc_picture_mbi(f - p.gop_frame + 1 <= i_frame - f, have ? cur.get() : refs ? i_picture.get() : nullptr, bw);
      const int n = bytes > 0 ? int(bw.flush()) : 0;
      const int pic = n > 0 ? find_picture(coded.data(), size_t(n)) : -1;
      if (pic < 0 || n - pic > budget) return false;
      best.assign(coded.data() + pic, coded.data() + n);
    }
    const size_t pic = o.size();
    o.insert(o.end(), best.begin(), best.end());
    // Taken out later by what the pictures before left in the buffer.
    if (buffer_.active())
      set_picture_vbv_delay(o.data() + pic, int64_t(best.size()),
                            std::min(0xFFFE, vbv + int(carry * 8.0 / buffer_.level_of_delay(1))));
    // The buffer holds what this one leaves up to its size before the next
    // picture (its source level from its vbv_delay); the rest is stuffed.
    const bool last_b = k + 1 >= at.size() || g.pic_type(at[k + 1]) != PictureType::B ||
                        p.gop_frame + g.get_pic_display_frame(at[k + 1]) >= i_frame;
    double keep = 0;
    if (!last_b && buffer_.active()) {
      const int next_vbv = picture_vbv_delay(was.data() + to, int(was.size()) - to);
      if (next_vbv >= 0)
        keep = std::max(0.0, (0.98 * buffer_.size() - buffer_.level_of_delay(next_vbv) - 32.0) / 8.0);
    }
    const double left = budget - double(best.size());
    carry = std::floor(std::min(left, keep));
    o.insert(o.end(), size_t(left - carry), uint8_t(0));
    ++done;
  }
  enc.fixed_mquant = run_code;
  lead_spare_ = std::move(ref);
  copied_ -= done;
  reencoded_ += done;
  if (join_open_ && !joins_.empty()) joins_.back().reencoded += done;
  return true;
}

bool Recorder::open_encoder() {
  if (encoder_) return true;
  RecordVideoSetup setup;
  record_video_setup_init(&setup, out_seq_);
  if (gop_n_ > 0) setup.gop_size = gop_n_;
  if (gop_m_ > 0) setup.ref_distance = gop_m_;
  const RecordEncoder& w = encoder_words_;
  if (w.me_mode > 0 && w.me_mode <= 3) setup.me_mode = w.me_mode;
  if (w.search_h > 0 && w.search_h <= 128 && w.search_v > 0 && w.search_v <= 128) {
    setup.search_h = w.search_h;
    setup.search_v = w.search_v;
  }
  if (setup_fixed_mquant() > 0) {
    setup.fixed_mquant = w.fixed_mquant;
    setup.fixed_mq_max_bit_rate = w.fixed_mq_max_bit_rate;
  }
  int result = 1;
  encoder_ = std::make_unique<Encoder>(setup, &result);
  if (result) {
    encoder_.reset();
    fail("the video encoder cannot be set up for %dx%d", out_seq_.get_horizontal_size(),
         out_seq_.get_vertical_size());
    return false;
  }
  // Its runs keep the weighing they were tuned with: P pictures only,
  // every intra block that costs less.
  encoder_->weigh_intra_p = 1;
  encoder_->weigh_intra_b = 0;
  encoder_->intra_margin = 1.0;
  encoder_->weigh_all_from = 0;
  encoder_->grain_i_ratio = 0;
  return true;
}

bool Recorder::pulldown_edges_apply() const {
  return out_seq_.mpeg2 && !progressive_seq_ && field_order_ == 0 && !copy_only_ && !whole_gops_ && !film_;
}

bool Recorder::source_picture_at(int field, int* start, int* fields) {
  // A frame's second field may lie in the GOP after the frame's own.
  for (int frame : {field / 2, (field + 1) / 2}) {
    GOP g;
    if (field < 0 || gops_list_->get_gop(frame, &g, 0, 0) < 0) continue;
    for (int i = 0; i < g.pic_count; ++i) {
      const int s = g.get_pic_stream_field(i), n = g.get_pic_fields(i);
      if (field >= s && field < s + n) {
        *start = s;
        *fields = n;
        return true;
      }
    }
  }
  return false;
}

void Recorder::pulldown_edges(ClipPiece* p, const ClipPiece* next, int* lead, int* trail) {
  *lead = *trail = 0;
  if (!pulldown_edges_apply() || p->render_at >= 0) return;
  int start = 0, n = 0;
  if (copy_end_field_ >= 0 && copy_end_field_ == 2 * p->first - 1) {
    // The copy before ends on the first field of the run's first frame.
    const int fe = copy_end_field_;
    std::vector<RefFrameEntry> list;
    const int k = pending_ ? build_rf_list(int(pending_->pics.size()), pending_->data(), pending_->size(), 0, &list)
                           : 0;
    if (k > 0 && list.back().fields() == 3 &&
        set_picture_coding_ext_flags(pending_->data() + list.back().offset, pending_->size() - list.back().offset,
                                     list.back().top_field_first(), 0) == 0) {
      // Its last picture gives up its repeated field; the run takes the
      // whole frame.
      --pending_->fields;
      --total_fields_;
      output_frame_ = total_fields_ / 2;
      --p->first;
    } else if (source_picture_at(fe, &start, &n) && start == fe && n == 3) {
      *lead = 1;  // the field is the first of three of one film frame
    }
  }
  if (next && next->copy) {
    // The copy after starts on the second field of the run's last frame.
    GOP g;
    if (gops_list_->get_gop(next->gop_frame, &g, 0, 0) < 0 || g.pic_count <= 0) return;
    int i_field = 0;
    for (int i = 0; i < g.pic_count; ++i)
      if (g.pic_type(i) == PictureType::I) {
        i_field = g.get_pic_display_field(i);
        break;
      }
    int fs = -1, first_fields = 0;
    for (int i = 0; i < g.pic_count; ++i) {
      if (!next->keep_leading && g.get_pic_display_field(i) < i_field) continue;
      const int f = g.get_pic_stream_field(i);
      if (fs < 0 || f < fs) fs = f, first_fields = g.get_pic_fields(i);
    }
    // A copy that starts a field after the run (its leading B pictures
    // left out) takes one frame more of the run and gives up its first
    // field, when it shows three.
    if (fs == 2 * p->last + 3 && first_fields == 3) ++p->last;
    // A copy that starts on the run's last field gives that field up when
    // its first picture shows three (copy_piece); otherwise the run ends a
    // frame early, its last picture shown three fields, where the source's
    // picture before the copy shows three.
    if (fs == 2 * p->last + 1 && first_fields != 3 && p->last > p->first && source_picture_at(fs - 1, &start, &n) &&
        n == 3 && start == fs - 3) {
      *trail = 1;
      --p->last;
    }
  }
}

// The coding of one re-encoded run: its frames decoded (or rendered),
// coded as closed GOPs and written. Where the output keeps a constant rate
// the run is coded to the decoder's buffer: passes find a quantiser that
// fits, pictures that already look like their source are then coded
// coarser down to a PSNR floor, and the unspent bits are stuffed.
class Recorder::RunCoder {
 public:
  RunCoder(Recorder& rec, Save* save, const ClipPiece& piece, int lead, int trail, const ClipPiece* after);
  bool code();

 private:
  bool check_work_size() const;
  int source_parity() const;
  bool seed_from_copy();
  void start_frames();
  void plan_budget();
  bool write(std::unique_ptr<Pending> g);
  bool flush_gop();
  bool sink(const CodedPicture& c);
  bool keep_lead_picture();
  std::unique_ptr<SequenceEncoder> make_sequence();
  double value_of(int code) const { return type1_ ? double(kNonLinearQuantScale[code]) : 2.0 * code; }
  bool i_picture(size_t index) const { return !seed_ && index % size_t(std::max(gop_length_, 1)) == 0; }
  bool push_coded(const Frame& frame, size_t index);
  bool emit(Frame& out);
  bool code_frames();
  void measure_run();
  bool code_again();
  void keep_best();
  void fit_quantiser();
  void mix_codes(int fine, double end);
  void code_finer(double end, double aim);
  void hand_back(double end, double aim, const std::vector<int>& base, std::vector<int> finer);
  void code_between(double end, double aim);
  void code_plain(double end);
  bool runs_after() const;
  bool bits_go_on();
  void code_coarser();
  void take_best();
  void stuff_and_stamp();
  void fit_to_buffer();
  bool finish();

  Recorder& rec_;
  Save* save_;
  const ClipPiece& piece_;
  const int lead_, trail_;
  const ClipPiece* after_;
  Encoder& enc_;
  const bool interlaced_;
  Frame work_;
  // A clip re-encoded whole is coded under rate control at the output's
  // bit rate, and may be long.
  const bool whole_;
  int want_tff_ = -1;
  std::unique_ptr<Pending> cur_;
  bool ok_ = true;
  bool run_start_ = true;
  // GOPs of the run: written as they are finished, or, when the run is
  // coded to a budget, held until a coding of it fits the buffer.
  std::vector<std::unique_ptr<Pending>> run_gops_;
  bool hold_ = false;
  int coded_ = 0;
  int base_ = 0;
  // The copy after the run codes its leading B pictures from the run's last
  // picture as a player decodes it: the newest reference of the coding
  // kept.
  bool keep_lead_ = false;
  std::unique_ptr<Frame> lead_now_, lead_best_;
  // A run coded to the buffer: its frames as kept for another coding
  // (run_frames_), the display number of the first and the lowest PSNR of
  // its pictures in the last coding.
  size_t kept_ = 0;
  long long first_number_ = 0;
  double worst_ = 99.0;
  std::vector<double> psnr_;  // of each picture in the last coding
  std::vector<int> coarser_;  // codes each picture is coded coarser than the run
  std::vector<int> best_coarser_;  // coarser_ of the best coding
  // Eighths of each picture's macroblocks coded a code finer than it.
  std::vector<int> eighths_, best_eighths_;
  // Levels chosen by rate and distortion save bits at a code, but lose a
  // little at it: where the bits saved do not reach a finer code, the
  // plain levels may look better.
  bool plain_levels_ = false;
  // Display numbers of the run's pictures shown three fields (-1: none).
  long long three_a_ = -1, three_b_ = -1;
  int gop_length_ = 0, ref_distance_ = 0;
  // Frames from here on mix two clips (a transition into the next).
  int mixed_from_ = 0;
  bool mixed_ = false;
  // A run that goes on from the copy held codes P pictures only, the first
  // from the copy's last picture as a player decodes it.
  std::unique_ptr<Frame> seed_;
  long long seed_number_ = 0;
  int frame_ = 0, got_ = 0;  // the source frame shown, and how it was reached
  bool rendered_ = false, film_ = false;
  InverseTelecine ivtc_;
  int produced_ = 0;
  RateClock clock_;
  bool each_once_ = false;
  int64_t outputs_ = 0;
  std::unique_ptr<SequenceEncoder> seq_;
  int finest_ = 0;
  bool type1_ = false;
  double from_level_ = 0, to_level_ = 0;
  // A copy follows: the run leaves it the level it needs, or up to
  // `headroom_` more where no copied picture before the next run then finds
  // the buffer above its size; the bits the run does not spend beyond that
  // are stuffed.
  bool to_copy_ = false;
  double headroom_ = 0;
  // How low the copy after may begin (-1: at to_level_ only): a run whose
  // pictures look worse than kEnough may spend down to it.
  double lowest_ = -1;
  SceneStats scene_before_;
  // The passes of a run coded to the buffer.
  std::vector<BufferedPicture> sizes_, one_;
  std::vector<std::unique_ptr<Pending>> best_;
  int best_code_ = 0, best_coded_ = 0, too_fine_ = 0;
  SceneStats best_scene_;
  double over_ = 0, best_worst_ = 0;
  std::vector<double> best_psnr_;
};

Recorder::RunCoder::RunCoder(Recorder& rec, Save* save, const ClipPiece& piece, int lead, int trail,
                             const ClipPiece* after)
    : rec_(rec),
      save_(save),
      piece_(piece),
      lead_(lead),
      trail_(trail),
      after_(after),
      enc_(*rec.encoder_),
      interlaced_(rec.out_seq_.mpeg2 && !rec.progressive_seq_),
      work_(rec.out_seq_.get_horizontal_size(), rec.out_seq_.get_vertical_size(), rec.out_seq_.get_chroma_format(),
            interlaced_ ? 1 : 0),
      whole_(rec.clip_mode(size_t(rec.clip_index_)) != 0),
      clock_(rec.rate_clock()) {}

bool Recorder::RunCoder::check_work_size() const {
  if (work_.padded_width() == enc_.width && work_.padded_height() == enc_.height) return true;
  rec_.fail("clip %d frame %d: frame %dx%d does not match the coded size %dx%d", rec_.clip_index_, piece_.first,
            work_.padded_width(), work_.padded_height(), enc_.width, enc_.height);
  return false;
}

// Every re-encoded picture shows two fields, in the order the source
// shows them: its frames keep the source's parity (a picture at an even
// source field starts with that field). Where the output is at the other
// parity, the GOP before the run gains or loses a field at the join.
int Recorder::RunCoder::source_parity() const {
  if (!interlaced_ || rec_.field_order_ != 0) return -1;
  GOP held;
  if (rec_.gops_list_ && rec_.gops_list_->get_gop(piece_.first, &held, 0, 0) >= 0 && held.pic_count > 0)
    return held.get_pic_flag(0) ^ (held.get_pic_stream_field(0) & 1);
  return rec_.parity_tff_ >= 0 ? rec_.parity_tff_ ^ (rec_.total_fields_ & 1) : -1;
}

bool Recorder::RunCoder::write(std::unique_ptr<Pending> g) {
  rec_.after_recode_ = true;
  const bool join = run_start_;
  run_start_ = false;
  if (piece_.after_copy) return rec_.append_to_held(std::move(g));
  if (!rec_.push_output(save_, std::move(g), join)) return false;
  if (whole_ && rec_.gop_written_ && !rec_.gop_written_()) rec_.run_stopped_ = true;
  return !rec_.run_stopped_;
}

bool Recorder::RunCoder::flush_gop() {
  if (!cur_) return true;
  if (hold_) {
    run_gops_.push_back(std::move(cur_));
    return true;
  }
  return write(std::move(cur_));
}

bool Recorder::RunCoder::sink(const CodedPicture& c) {
  if (c.is_end()) return true;  // the sequence end code: the output goes on
  if (c.type == PictureType::I || !cur_) {
    if (!flush_gop()) return ok_ = false;
    cur_ = rec_.spare_ ? std::move(rec_.spare_) : std::make_unique<Pending>();
    cur_->bytes.clear();
    cur_->pics.clear();
    cur_->fields = 0;
    cur_->first_tff = -1;
  }
  const int at = find_picture(c.data, c.size);
  if (at < 0) return ok_ = false;
  const size_t at0 = cur_->bytes.size();
  cur_->bytes.insert(cur_->bytes.end(), c.data, c.data + c.size);
  cur_->pics.push_back(int(at0) + at);
  const int tff = enc_.pichdr->coding_ext ? enc_.pichdr->coding_ext->top_field_first : 1;
  if (cur_->first_tff < 0) cur_->first_tff = tff;
  if ((c.number == three_a_ || c.number == three_b_) &&
      set_picture_coding_ext_flags(cur_->bytes.data() + at0 + at, int(c.size) - at, tff, 1) == 0)
    ++cur_->fields;
  cur_->fields += 2;
  ++coded_;
  const long long index = c.number - first_number_;
  if (hold_ && enc_.recon && index >= 0 && size_t(index) < kept_) {
    psnr_.resize(kept_, 99.0);
    psnr_[size_t(index)] = luma_psnr(*enc_.recon, *rec_.run_frames_[size_t(index)]);
    worst_ = std::min(worst_, psnr_[size_t(index)]);
  }
  if (keep_lead_ && c.type != PictureType::B && enc_.recon && !keep_lead_picture()) return ok_ = false;
  return true;
}

// The coding's newest reference, as the copy after decodes from it.
bool Recorder::RunCoder::keep_lead_picture() {
  if (!lead_now_ && rec_.lead_spare_ && same_frame_shape(*rec_.lead_spare_, work_)) lead_now_ = std::move(rec_.lead_spare_);
  if (!lead_now_)
    lead_now_ = std::make_unique<Frame>(work_.get_width(), work_.get_height(), work_.chroma_format(),
                                        work_.padded_height() != ((work_.get_height() + 15) & ~15));
  if (lead_now_->y_size() != enc_.recon->y_size() || lead_now_->c_size() != enc_.recon->c_size()) return false;
  std::memcpy(lead_now_->buffer(), enc_.recon->buffer(), size_t(lead_now_->y_size() + 2 * lead_now_->c_size()));
  return true;
}

bool Recorder::RunCoder::seed_from_copy() {
  DTV& dtv = *rec_.dtv_;
  if (!rec_.pending_ || rec_.pending_->pics.empty() || dtv.search(piece_.first - 1 - rec_.clip_->start, 1) < 0 ||
      !dtv.get_screen() || dtv.get_screen()->stream_frame() != piece_.first - 1) {
    rec_.fail("clip %d frame %d: cannot be decoded", rec_.clip_index_, piece_.first - 1);
    return false;
  }
  seed_ = std::make_unique<Frame>(work_.get_width(), work_.get_height(), work_.chroma_format(),
                                  work_.padded_height() != ((work_.get_height() + 15) & ~15));
  seed_->copy_from(dtv.get_screen(), 1, 0, 1);
  // Its place in the output GOP's display order: the copy ends with it.
  seed_number_ = (long long)rec_.pending_->pics.size() - 1;
  first_number_ = seed_number_ + 1;
  return true;
}

// A new scene restarts the GOP pattern at its picture: a run of a clip
// coded again whole goes on with a full GOP from there, as if it had
// stopped and started again at the scene, without handing the waiting B
// pictures back to be decoded once more.
std::unique_ptr<SequenceEncoder> Recorder::RunCoder::make_sequence() {
  const SequenceEncoder::Sink to_run = [this](const CodedPicture& c) { return sink(c); };
  if (seed_) {
    auto seq = std::make_unique<SequenceEncoder>(enc_, 1 << 20, 1, false, false, to_run, &rec_.run_scratch_);
    if (!seq->continue_from(*seed_, seed_number_)) ok_ = false;
    return seq;
  }
  // A run coded to the buffer has no B pictures: at the quantiser of its
  // P pictures and a third coarser, they looked worst of the run on grain
  // for the few bits they saved, and its pictures share a fixed budget.
  auto seq = std::make_unique<SequenceEncoder>(enc_, gop_length_, hold_ ? 1 : ref_distance_, true, false, to_run,
                                               &rec_.run_scratch_);
  if (rec_.scene_.option)
    seq->set_scene_test([this](const Encoder& e) { return !mixed_ && rec_.scene_change(e); }, rec_.scene_.option == 2);
  return seq;
}

// The run's first frame, its quantisers and its length in output frames.
void Recorder::RunCoder::start_frames() {
  frame_ = piece_.first;
  got_ = rec_.dtv_->search(frame_ - rec_.clip_->start, 1);
  if (rec_.vbr_ && !rec_.vbr_quant_set_ && got_ >= 0) {
    enc_.vbr_mquant = enc_.quant_code_of_value(rec_.dtv_->get_mean_quant(), PictureType::P);
    rec_.vbr_quant_set_ = 1;
  }
  // Pictures around a cut are coded finer than their source, so that they
  // look like their neighbours rather than a copy of a copy, as far as the
  // decoder's buffer allows (plan_budget).
  enc_.fixed_mquant = whole_ ? rec_.setup_fixed_mquant() : std::clamp(int(rec_.dtv_->get_mean_quant()) / 3, 1, 6);
  rendered_ = piece_.render_at >= 0 && rec_.frames_;
  film_ = !rendered_ && size_t(rec_.clip_index_) < rec_.films_.size() && rec_.films_[size_t(rec_.clip_index_)];
  // A clip at another frame rate than the output's repeats or drops source
  // frames; at the same rate every frame is shown once. Rendered frames are
  // movie frames already, and film goes whole to the inverse telecine.
  each_once_ = rendered_ || film_;
  const int span = piece_.last - piece_.first + 1;
  outputs_ = each_once_ ? int64_t(span) : clock_.source_to_output_frames(span);
  if (trail_) three_b_ = outputs_ - 1;
}

// At a constant rate the run is coded to the buffer: it starts at the level
// the output before it left and must leave the level the copy after it
// needs. The first coding starts where the runs before found their bits
// (bits times quantiser per picture): most runs then fit in one or two.
void Recorder::RunCoder::plan_budget() {
  from_level_ = rec_.buffer_.level();
  double* headroom = &headroom_;
  if (after_ && after_->copy)
    to_level_ = rec_.copy_level(rec_.gops_list_.get(), *after_, &rec_.gop_, rec_.clip_->end_frame(), headroom, &lowest_,
                                !rec_.following());
  else if (after_)
    to_level_ = from_level_;
  else
    to_level_ = rec_.level_for_next_clip(from_level_, int(outputs_), piece_.first, piece_.last, &to_copy_, headroom,
                                         &lowest_);
  to_copy_ = to_copy_ || (after_ && after_->copy);
  const double budget = from_level_ + double(outputs_) * 2.0 * rec_.buffer_.bits_per_field() - to_level_;
  if (rec_.run_complexity_ > 0 && budget > 0)
    enc_.fixed_mquant = std::clamp(enc_.quant_code_of_value(rec_.run_complexity_ * double(outputs_) / budget, PictureType::P),
                                   finest_, kCoarsestCode);
}

// A run coded to the buffer codes its I pictures two codes finer than its
// other pictures: at one code the intra matrix left them the worst of the
// run, and every picture after them predicts from them.
// Its levels are chosen by rate and distortion, as the whole-file
// encoder's are: the bits they save at a code let the passes choose finer
// codes (three runs in a row came 1 % short of their bits without).
bool Recorder::RunCoder::push_coded(const Frame& frame, size_t index) {
  const int code = enc_.fixed_mquant;
  if (hold_) {  // else a code of 0 is rate control
    const int finer = i_picture(index) ? 2 : 0;
    enc_.fixed_mquant = std::clamp(code - finer + (index < coarser_.size() ? coarser_[index] : 0), 1, kCoarsestCode);
    enc_.fixed_finer_eighths = index < eighths_.size() ? eighths_[index] : 0;
    enc_.fixed_rd_levels = !plain_levels_;
  }
  const bool pushed = seq_->push(frame);
  enc_.fixed_mquant = code;
  enc_.fixed_finer_eighths = 0;
  enc_.fixed_rd_levels = 0;
  return pushed;
}

bool Recorder::RunCoder::emit(Frame& out) {
  // The output's first picture sets the parity the rest follow.
  if (interlaced_ && rec_.field_order_ == 0 && want_tff_ < 0) want_tff_ = out.top_field_first();
  const bool three = produced_ == three_a_ || produced_ == three_b_;
  const int tff = want_tff_ >= 0 ? want_tff_ : out.top_field_first();
  // A picture shown three fields holds one film frame: the lead one
  // starts on the field of the other parity.
  out.set_top_field_first(three && lead_ && produced_ == 0 ? !tff : tff);
  out.set_progressive_frame(interlaced_ && !three ? 0 : 1);
  out.set_stream_frame(base_ + produced_++);
  rec_.luma_.next_frame(&out);
  if (hold_) {
    auto& frames = rec_.run_frames_;
    if (kept_ < frames.size() && !same_frame_shape(*frames[kept_], out)) frames.resize(kept_);
    if (kept_ == frames.size())
      frames.push_back(std::make_unique<Frame>(out.get_width(), out.get_height(), out.chroma_format(),
                                               out.padded_height() != ((out.get_height() + 15) & ~15)));
    Frame& keep = *frames[kept_++];
    std::memcpy(keep.buffer(), out.buffer(), size_t(out.y_size() + 2 * out.c_size()));
    keep.copy_picture_info(&out);
  }
  return push_coded(out, size_t(produced_ - 1));
}

// Every output frame of the run decoded (or rendered) and coded.
bool Recorder::RunCoder::code_frames() {
  const auto emit_one = [this](Frame& out) { return emit(out); };
  for (int64_t k = 0; ok_ && k < outputs_; ++k) {
    const int want = each_once_ ? piece_.first + int(k) : piece_.first + int(clock_.next_source(piece_.last - piece_.first));
    if (want != frame_ && !rendered_)
      got_ = want == frame_ + 1 && rec_.dtv_->forward(1) == 1 ? 0 : rec_.dtv_->search(want - rec_.clip_->start, 1);
    frame_ = want;
    mixed_ = want >= mixed_from_;
    Frame* s = rendered_ ? rec_.frames_->render(piece_.render_at + int(k)) : rec_.dtv_->get_screen();
    if (!s || got_ < 0) {
      rec_.fail("clip %d frame %d: cannot be %s", rec_.clip_index_, frame_, rendered_ ? "rendered" : "decoded");
      return false;
    }
    if (!rendered_ && s->stream_frame() != frame_) {
      // Frame access could not reach the frame (a damaged GOP): the nearest
      // picture stands in, so that the output keeps its length.
      ++rec_.warnings_;
      trace("Recorder (WARNING): clip %d frame %d: decoded frame %d stands in\n", rec_.clip_index_, frame_,
            s->stream_frame());
    }
    // A picture of another size is scaled to the output's, its centre kept.
    work_.copy_from(s, 1, 0, 1);
    work_.copy_picture_info(s);
    if (!(film_ ? ivtc_.push(work_, emit_one) : emit(work_))) ok_ = false;
  }
  if (ok_ && film_ && !ivtc_.finish(emit_one)) ok_ = false;
  if (ok_ && !seq_->finish()) ok_ = false;
  if (ok_) ok_ = flush_gop();
  return true;
}

// The sizes of the run's pictures as coded, into sizes_.
void Recorder::RunCoder::measure_run() {
  sizes_.clear();
  for (const auto& g : run_gops_) {
    rec_.picture_sizes(*g, &one_);
    sizes_.insert(sizes_.end(), one_.begin(), one_.end());
  }
}

bool Recorder::RunCoder::code_again() {
  for (auto& g : run_gops_) rec_.spare_ = std::move(g);
  run_gops_.clear();
  cur_.reset();
  coded_ = 0;
  worst_ = 99.0;
  rec_.scene_ = scene_before_;
  seq_.reset();  // its frames go back to the scratch before the next takes them
  seq_ = make_sequence();
  for (size_t i = 0; i < kept_; ++i)
    if (!(ok_ = push_coded(*rec_.run_frames_[i], i))) break;
  if (ok_) ok_ = seq_->finish();
  if (ok_) ok_ = flush_gop();
  return ok_;
}

// The coding as it stands becomes the best.
void Recorder::RunCoder::keep_best() {
  for (auto& g : best_) rec_.spare_ = std::move(g);
  best_ = std::move(run_gops_);
  best_coded_ = coded_;
  best_scene_ = rec_.scene_;
  best_worst_ = worst_;
  best_psnr_ = psnr_;
  best_coarser_ = coarser_;
  best_eighths_ = eighths_;
  std::swap(lead_best_, lead_now_);
}

// Codings until the run fits: the quantiser grows by what a coding
// overspent (bits fall about as the quantiser rises); one that fits with
// room to spare is tried once finer by as much, and between the finest
// that overspent and the coarsest that fits it is halved once, so that the
// run spends what the buffer has rather than much less.
void Recorder::RunCoder::fit_quantiser() {
  int& too_fine = too_fine_;
  too_fine = finest_ - 1;
  int halved = 0;
  best_scene_ = rec_.scene_;
  for (int pass = 1;; ++pass) {
    measure_run();
    over_ = rec_.buffer_.overspend(sizes_, from_level_, to_level_);
    const int code = enc_.fixed_mquant;
    int next_code;
    if (over_ <= 1.0) {
      double bits = 0;
      for (const BufferedPicture& b : sizes_) bits += b.bits;
      rec_.run_complexity_ = bits * value_of(code) / double(std::max<size_t>(sizes_.size(), 1));
      keep_best();
      best_code_ = code;
      next_code = halved++ ? code
                           : std::max(too_fine + 1, enc_.quant_code_of_value(value_of(code) * over_ * 1.04, PictureType::P));
    } else {
      too_fine = code;
      next_code = std::min(kCoarsestCode,
                           std::max(code + 1, enc_.quant_code_of_value(value_of(code) * over_ * 1.08, PictureType::P)));
      if (best_code_) next_code = halved++ ? best_code_ : std::min(next_code, (too_fine + best_code_) / 2);
    }
    if (next_code <= too_fine || next_code == code || (best_code_ && next_code >= best_code_) || pass >= 6) break;
    enc_.fixed_mquant = next_code;
    if (!code_again()) break;
  }
}

// One code apart, the coding that fits and the one that overspends can
// differ by a quarter of the run's bits and 3 dB on grain: the run is coded
// at the finer code `fine` with its best-looking pictures one code
// coarser, as few of them as fit down to `end` (halving their number), so
// that it spends what the buffer has.
void Recorder::RunCoder::mix_codes(int fine, double end) {
  if (!best_code_ || fine < finest_ || best_psnr_.size() != kept_ || kept_ < 2) return;
  std::vector<size_t> order(kept_);
  for (size_t i = 0; i < kept_; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) { return best_psnr_[a] > best_psnr_[b]; });
  // Counts of coarser pictures known to overspend (lo) and to fit (hi).
  size_t lo = fine <= too_fine_ ? 0 : size_t(-1), hi = kept_;
  for (int pass = 0; ok_ && pass < 3 && hi - lo > 1; ++pass) {
    const size_t mid = lo == size_t(-1) ? 0 : (lo + hi) / 2;
    coarser_.assign(kept_, 0);
    for (size_t k = 0; k < mid; ++k) coarser_[order[k]] = 1;
    enc_.fixed_mquant = fine;
    if (!code_again()) break;
    measure_run();
    const double over = rec_.buffer_.overspend(sizes_, from_level_, end);
    if (over > 1.0 || psnr_.size() != kept_) {
      lo = mid;
      continue;
    }
    hi = mid;
    if (worst_ > best_worst_) {
      keep_best();
      best_code_ = fine;
    }
  }
  coarser_.clear();
  trace("Recorder: clip %d frame %d: coded at code %d, %zu of %zu pictures a code coarser, the worst at %.2f dB\n",
        rec_.clip_index_, piece_.first, best_code_, size_t(std::count(best_coarser_.begin(), best_coarser_.end(), 1)),
        kept_, best_worst_);
}

// The run's code leaves a picture whose source spent more than the others
// (on grain a P picture with much detail) below kEnough while others look
// like theirs: such pictures are coded finer than the run, each by the
// codes its PSNR asks, as far as the buffer holds; where it breaks, all
// a code back, or, once a finer coding fitted, half way back to it.
void Recorder::RunCoder::code_finer(double end, double aim) {
  if (!best_code_ || best_psnr_.size() != kept_ || best_worst_ >= aim) return;
  const std::vector<int> base = best_coarser_.size() == kept_ ? best_coarser_ : std::vector<int>(kept_, 0);
  std::vector<int> finer(kept_, 0), good;
  bool kept = false;
  const auto ask = [&](const std::vector<double>& psnr) {
    bool more = false;
    for (size_t i = 0; i < kept_; ++i) {
      const int code = std::clamp(best_code_ + base[i] - finer[i] - (i_picture(i) ? 2 : 0), 1, kCoarsestCode);
      const int k = finer_steps(psnr[i], code, code - 1, aim, i_picture(i), [this](int c) { return value_of(c); });
      finer[i] += k;
      more = more || k > 0;
    }
    return more;
  };
  for (int pass = 0; ok_ && pass < 6; ++pass) {
    if (pass == 0 && !ask(best_psnr_)) return;
    coarser_.assign(kept_, 0);
    for (size_t i = 0; i < kept_; ++i) coarser_[i] = base[i] - finer[i];
    enc_.fixed_mquant = best_code_;
    if (!code_again()) break;
    measure_run();
    const bool fits = rec_.buffer_.overspend(sizes_, from_level_, end) <= 1.0 && psnr_.size() == kept_;
    if (fits && worst_ > best_worst_) {
      keep_best();
      kept = true;
      good = finer;
      if (worst_ >= aim || !ask(psnr_)) break;
    } else if (!fits && !kept) {
      bool any = false;
      for (int& f : finer) any = (f = std::max(f - 1, 0)) > 0 || any;
      if (!any) break;
    } else if (!fits) {
      // Half way back to the finest coding that fitted: a run squeezed by
      // the run before starts far below the aim, and the steps its PSNR
      // asks for overshoot what the buffer holds.
      bool any = false;
      for (size_t i = 0; i < kept_; ++i) {
        finer[i] = good[i] + (finer[i] - good[i]) / 2;
        any = any || finer[i] != good[i];
      }
      if (!any) break;
    } else {
      break;
    }
  }
  if (kept) hand_back(end, aim, base, std::move(good));
  coarser_.clear();
  trace("Recorder: clip %d frame %d: %zu of %zu pictures coded finer, the worst at %.2f dB\n", rec_.clip_index_,
        piece_.first, size_t(std::count_if(best_coarser_.begin(), best_coarser_.end(), [](int c) { return c < 0; })),
        kept_, best_worst_);
}

// A run coded finer (by `finer` codes a picture on `base`) well past the
// aim: its best-looking picture a code back while the aim holds, so that
// the bits go on to the runs after.
void Recorder::RunCoder::hand_back(double end, double aim, const std::vector<int>& base, std::vector<int> finer) {
  for (int pass = 0; ok_ && best_worst_ >= aim + 0.5 && pass < 2; ++pass) {
    size_t top = kept_;
    for (size_t i = 0; i < kept_; ++i)
      if (finer[i] > 0 && (top == kept_ || best_psnr_[i] > best_psnr_[top])) top = i;
    if (top == kept_) return;
    --finer[top];
    for (size_t i = 0; i < kept_; ++i) coarser_[i] = base[i] - finer[i];
    enc_.fixed_mquant = best_code_;
    if (!code_again()) return;
    measure_run();
    if (rec_.buffer_.overspend(sizes_, from_level_, end) > 1.0 || psnr_.size() != kept_ || worst_ < aim) return;
    keep_best();
  }
}

// Whether bits a run leaves reach a run after it: not where the output
// ends, or where the copy after the run is left all it can hold.
bool Recorder::RunCoder::bits_go_on() {
  if (!after_ && !to_copy_ && !rec_.following()) return false;
  if (!to_copy_) return true;
  double end = from_level_;  // the level the best coding leaves, overflows stuffed
  for (const auto& g : best_) {
    rec_.picture_sizes(*g, &one_);
    for (const BufferedPicture& b : one_)
      end = std::min(end - b.bits + b.fields * rec_.buffer_.bits_per_field(), rec_.buffer_.size());
  }
  return end < to_level_ + headroom_;
}

// Pictures that look like their source already are coded no finer: the
// bits they leave go on to the runs after, as far as the copies between
// hold them, while the run's worst picture stays as good or good enough.
// Each picture's coarser code is chosen at once from its PSNR and the run
// is coded once more; where that breaks the buffer or the floor, once more
// a code finer.
void Recorder::RunCoder::code_coarser() {
  // Down to the run's worst picture, or to kEnough where all are above.
  const double aim = std::min(best_worst_, kEnough), floor = aim - 0.1;
  const std::vector<int> base = best_coarser_.size() == kept_ ? best_coarser_ : std::vector<int>(kept_, 0);
  coarser_.assign(kept_, 0);
  eighths_ = best_eighths_;
  bool any = false;
  for (size_t i = 0; i < kept_; ++i) {
    const bool intra = i_picture(i);
    const int code = best_code_ + base[i];
    const int more = coarser_steps(best_psnr_[i], std::clamp(code - (intra ? 2 : 0), 1, kCoarsestCode),
                                   std::max(0, kCoarsestCode - 1 - code), aim, intra,
                                   [this](int c) { return value_of(c); });
    coarser_[i] = base[i] + more;
    any = any || more > 0;
  }
  for (int step = 0; ok_ && any; ++step) {
    enc_.fixed_mquant = best_code_;
    if (!code_again()) break;
    measure_run();
    const bool fits = rec_.buffer_.overspend(sizes_, from_level_, to_level_) <= 1.0 && psnr_.size() == kept_;
    if (fits && worst_ >= floor) {
      keep_best();
      trace("Recorder: clip %d frame %d: %zu of %zu pictures coded coarser, the worst at %.2f dB\n", rec_.clip_index_,
            piece_.first, kept_ - size_t(std::count(coarser_.begin(), coarser_.end(), 0)), kept_, worst_);
      break;
    }
    if (step) break;
    // A code back where the floor broke, everywhere where the buffer did.
    any = false;
    for (size_t i = 0; i < kept_; ++i) {
      if (!fits || psnr_[i] < floor) coarser_[i] = std::max(coarser_[i] - 1, base[i]);
      any = any || coarser_[i] > base[i];
    }
  }
  eighths_.clear();
}

// Pictures still below the aim where a code finer overspends: a share of
// their macroblocks a code finer, the least that reaches the aim. A run of
// one or two pictures has no other step between whole codes; in a longer
// one the pictures mixed a code apart leave its worst ones a code short
// (a Video CD zoom's 39.6 dB where this reaches 40.1). Where
// none does, the bits go on to the runs after, which a little gain here
// would leave short; only a run that no run follows takes the most that
// fits.
void Recorder::RunCoder::code_between(double end, double aim) {
  if (!best_code_ || best_psnr_.size() != kept_ || best_worst_ >= aim) return;
  const std::vector<int> base = best_coarser_.size() == kept_ ? best_coarser_ : std::vector<int>(kept_, 0);
  std::vector<int> low(kept_, 0);
  bool any = false;
  for (size_t i = 0; i < kept_; ++i) {
    low[i] = best_psnr_[i] < aim && best_code_ + base[i] - (i_picture(i) ? 2 : 0) > 1;
    any = any || low[i];
  }
  // Eighths known to fall short (lo) and to overspend or reach the aim
  // (hi; a whole code is taken to overspend).
  int lo = 0, hi = 8, taken = 0;
  bool reached = false;
  const bool on = runs_after();
  for (int pass = 0; ok_ && any && pass < 3 && hi - lo > 1; ++pass) {
    const int mid = (lo + hi) / 2;
    coarser_ = base;
    eighths_.assign(kept_, 0);
    for (size_t i = 0; i < kept_; ++i) eighths_[i] = low[i] ? mid : 0;
    enc_.fixed_mquant = best_code_;
    if (!code_again()) break;
    measure_run();
    if (rec_.buffer_.overspend(sizes_, from_level_, end) > 1.0 || psnr_.size() != kept_) {
      hi = mid;
    } else if (worst_ >= aim) {
      hi = mid;
      reached = true;
      taken = mid;
      keep_best();
    } else {
      lo = mid;
      if (!reached && !on && worst_ > best_worst_) {
        taken = mid;
        keep_best();
      }
    }
  }
  coarser_.clear();
  eighths_.clear();
  trace("Recorder: clip %d frame %d: %d eighths of the pictures below %.1f dB coded finer, the worst at %.2f dB\n",
        rec_.clip_index_, piece_.first, taken, aim, best_worst_);
}

// A run still below the goal coded with plain levels at the best
// coding's code, as few of its best-looking pictures a code coarser as
// fit: kept where its worst picture is better.
void Recorder::RunCoder::code_plain(double end) {
  const double before = best_worst_;
  plain_levels_ = true;
  mix_codes(best_code_, end);
  plain_levels_ = best_worst_ > before;
}

// Whether a run follows this one in the output: the next clip, or a
// run after the copy after this one within the clip.
bool Recorder::RunCoder::runs_after() const {
  if (rec_.following()) return true;
  if (!after_) return false;
  const int end = rec_.clip_->end_frame();
  if (after_->last >= end) return false;
  if (rendered_ || film_ || rec_.clip_mode(size_t(rec_.clip_index_)) != 0) return true;
  // Planned from the copy on as the clip's own plan goes on.
  ClipPlanner plan(rec_.gops_list_.get(), after_->first, end, 0, nullptr, rec_.pulldown_edges_apply());
  const bool from_copies = rec_.runs_go_on_from_copies();
  plan.set_copy_to_reference(from_copies);
  plan.set_recode_leading(from_copies && rec_.same_matrices(rec_.gops_list_->get_seqhdr()));
  plan.set_records_only();
  for (ClipPiece p; plan.next(&p);)
    if (!p.copy) return true;
  return false;
}

void Recorder::RunCoder::take_best() {
  if (ok_ && !best_.empty()) {
    for (auto& g : run_gops_) rec_.spare_ = std::move(g);
    run_gops_ = std::move(best_);
    coded_ = best_coded_;
    rec_.scene_ = best_scene_;
    std::swap(lead_now_, lead_best_);
  } else if (ok_) {
    trace("Recorder (WARNING): clip %d frame %d: the run spends %.2f times what the buffer holds\n", rec_.clip_index_,
          piece_.first, over_);
  }
}

// What the run does not spend is stuffed where the buffer would hold more
// than its size: the bytes keep coming at the constant rate. The stream
// around the run is of constant rate: its pictures say when they are taken
// out too, as the copied ones do.
void Recorder::RunCoder::stuff_and_stamp() {
  measure_run();
  const std::vector<int64_t> zeros =
      rec_.buffer_.stuffing(sizes_, from_level_, to_copy_ ? to_level_ + headroom_ : -1.0);
  size_t z = 0;
  for (auto& g : run_gops_) {
    for (size_t k = 0; k < g->pics.size(); ++k, ++z) {
      if (zeros[z] <= 0) continue;
      const size_t end = k + 1 < g->pics.size() ? size_t(g->pics[k + 1]) : g->bytes.size();
      g->bytes.insert(g->bytes.begin() + std::ptrdiff_t(end), size_t(zeros[z]), uint8_t(0));
      for (size_t j = k + 1; j < g->pics.size(); ++j) g->pics[j] += int(zeros[z]);
    }
  }
  OutputBuffer at = rec_.buffer_;
  for (auto& g : run_gops_) {
    rec_.picture_sizes(*g, &one_);
    for (size_t k = 0; k < g->pics.size(); ++k) {
      const size_t pic = size_t(g->pics[k]), from = k == 0 ? 0 : pic;
      set_picture_vbv_delay(g->bytes.data() + pic, int64_t(g->bytes.size() - pic),
                            at.delay_of_level(8.0 * double(pic - from + 4)));
      at.take({one_[k]});
    }
  }
}

// The held run coded until it fits the buffer, then written.
void Recorder::RunCoder::fit_to_buffer() {
  fit_quantiser();
  // No coding leaves the copy after its source's level (the run before
  // took its share of the lower start): it begins as low as it may.
  if (ok_ && !best_code_ && lowest_ >= 0 && lowest_ < to_level_) {
    to_level_ = lowest_;
    lowest_ = -1;
    enc_.fixed_mquant = finest_;
    if (code_again()) fit_quantiser();
  }
  if (ok_) mix_codes(best_code_ - 1, to_level_);
  if (ok_) code_finer(to_level_, kEnough);
  // Still below kGoal: the copy after may begin lower than its source did
  // (the output then runs that much below the source until the next run,
  // which has as much less to spend), by as little as reaches it.
  const bool lower = best_worst_ < kGoal && lowest_ >= 0 && lowest_ < to_level_;
  if (ok_ && lower) code_finer(lowest_, kGoal + 0.5);
  // A step between codes down to the lower start only for a run at a
  // clip's end, whose share of it was planned, or one that no run
  // follows: before a copy the whole lower start is open to the run, and
  // the runs after the copy need it as much.
  if (ok_ && best_worst_ < kGoal && !(lower && after_ && after_->copy && runs_after()))
    code_between(lower ? lowest_ : to_level_, kGoal + 0.1);
  if (ok_ && best_worst_ < kGoal) code_plain(lower ? lowest_ : to_level_);
  if (ok_ && best_code_ && best_psnr_.size() == kept_ && bits_go_on()) code_coarser();
  take_best();
  hold_ = false;
  stuff_and_stamp();
  for (auto& g : run_gops_)
    if (ok_ && !write(std::move(g))) ok_ = false;
  run_gops_.clear();
}

bool Recorder::RunCoder::finish() {
  if (!ok_) {
    if (!rec_.failed_ && !rec_.run_stopped_)
      rec_.fail("clip %d frame %d: re-encoding failed", rec_.clip_index_, piece_.first);
    return false;
  }
  if (keep_lead_) {
    if (!lead_now_) {
      rec_.fail("clip %d frame %d: re-encoding failed", rec_.clip_index_, piece_.first);
      return false;
    }
    rec_.lead_ref_ = std::move(lead_now_);
  }
  rec_.reencoded_ += coded_;
  rec_.since_copy_ += coded_;
  if (rec_.join_open_ && !rec_.joins_.empty()) rec_.joins_.back().reencoded += coded_;
  rec_.copy_end_field_ = -1;
  rec_.recode_end_field_ = rendered_ || film_ ? -1 : 2 * (piece_.last + 1) + (trail_ ? 1 : 0);
  return true;
}

bool Recorder::RunCoder::code() {
  if (!check_work_size()) return false;
  want_tff_ = source_parity();
  base_ = rec_.output_frame_;
  keep_lead_ = after_ && after_->copy && after_->recode_leading;
  three_a_ = lead_ ? 0 : -1;
  // Copy-only runs lie within one source GOP and stand in for it whole.
  gop_length_ = rec_.copy_only_ ? piece_.last - piece_.first + 1 : rec_.gop_n_ > 0 ? rec_.gop_n_ : enc_.gop_size;
  ref_distance_ = rec_.gop_m_ > 0 ? rec_.gop_m_ : enc_.ref_distance;
  // Restructured output holds no GOP longer than a DVD allows, re-encoded
  // ones included: a GOP of n from I to I also carries the B pictures
  // before its I picture, and the last one of a run those before the end.
  if (rec_.restructure_)
    gop_length_ = std::max(1, std::min(gop_length_, longest_output_gop(rec_.out_seq_.get_frame_rate()) -
                                                         std::max(ref_distance_ - 1, 0)));
  // Frames of the transition into the next clip mix two clips: no scene
  // of their own, so the scene test leaves them alone.
  const MPEG_Clip* next = rec_.following();
  mixed_from_ = next && next->transition_length > 0 && rec_.frames_ && piece_.render_at >= 0
                    ? rec_.clip_->end_frame() - next->transition_length + 1
                    : piece_.last + 1;
  if (piece_.after_copy && !seed_from_copy()) return false;
  start_frames();
  // The frames are kept for a coarser coding when one does not fit (runs
  // around cuts are short).
  const bool output_start = !rec_.buffer_.started();
  if (output_start) rec_.start_buffer(nullptr);
  hold_ = !whole_ && !film_ && !rec_.vbr_ && rec_.buffer_.active() && enc_.fixed_mquant > 0 &&
          outputs_ <= 4 * std::max(gop_length_, 1) && rec_.constant_rate_source(piece_.first);
  seq_ = make_sequence();
  // A run that starts the output writes the first vbv_delay itself: the
  // decoder may wait until its buffer is nearly full, so that the run has
  // those bits too (what it leaves unspent goes on to the runs after it).
  if (output_start && hold_) rec_.buffer_.start(rec_.buffer_.first_run_start());
  finest_ = enc_.fixed_mquant;
  type1_ = !enc_.mpeg1 && enc_.q_scale_type[1];
  if (hold_) plan_budget();
  scene_before_ = rec_.scene_;
  if (!code_frames()) return false;
  if (ok_ && hold_) fit_to_buffer();
  return finish();
}

// Opens the clip's frame access for its runs.
bool Recorder::open_decoder(const ClipPiece& p) {
  if (dtv_) return true;
  int err = 0;
  dtv_ = std::make_unique<DTV>(clip_, &err, 0);
  if (!err && encoder_words_.coef_limit < 64) dtv_->set_coef_limit(encoder_words_.coef_limit);
  if (!err) return true;
  const std::string why = dtv_->get_refusal();
  dtv_.reset();
  fail("clip %d frame %d: %s", clip_index_, p.first, why.empty() ? "cannot be decoded" : why.c_str());
  return false;
}

bool Recorder::recode_piece(Save* save, const ClipPiece& p, int lead, int trail, const ClipPiece* after) {
  if (lead_ref_) lead_spare_ = std::move(lead_ref_);  // its copy went otherwise
  if (!open_encoder() || !open_decoder(p)) return false;
  RunCoder run(*this, save, p, lead, trail, after);
  return run.code();
}
