/*
 * Holds the rules of the MPEG video encoder settings dialog. The constructor normalises a copy of
 * the source's encoder data and lists the input clips that have distinct video. It may then load
 * one clip's parameters into that copy. Most control setters edit the copy or the widget state and
 * then call update(), which rebuilds the aspect choices, the enabled flags and the Fixed label
 * from the copy. ok() turns the widget state back into data, judges `changed` against the snapshot
 * taken at the end of construction, and only then overwrites the source. Motion search distances
 * are remembered per format in distances_, so switching format swaps them.
 */
#include "app/editor/video_encoder_setup.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/shell/editor_settings.h"

const char* const kVideoRateTexts[kVideoRateCount] = {"23.97", "24", "25", "29.97", "30", "50", "59.94", "60"};
const double kVideoRates[kVideoRateCount] = {24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
const char* const kVideoAlgorithmTexts[3] = {"Smart Fast", "Maximum Speed", "Maximum Quality"};
const char* const kAspectTexts[2][14] = {
    {"1.0000 (square)", "0.6735", "0.7031 (16:9, 625 lines)", "0.7615", "0.8055", "0.8437 (16:9, 525 lines)",
     "0.8935", "0.9157 (4:3, 625 lines)", "0.9815", "1.0255", "1.0695", "1.0950 (4:3, 525 lines)", "1.1575",
     "1.2015"},
    {"1:1 (square)", "4:3", "16:9", "2.21:1"},
};

namespace {

// Default maximum bit rate for constant quality, indexed by format (0 for MPEG-1, 1 for MPEG-2);
// it is used whenever the stored maximum is zero or negative.
constexpr int kMaxDefault[2] = {2000000, 6000000};

// Maps a filter index to its settings field in Filter enum order; any index other than 0-2 falls
// to inverse telecine, so callers keep to 0-3.
int32_t* filter_setting(EditorSettings* s, int i) {
  switch (i) {
    case 0: return &s->encoder_temporal_filter;
    case 1: return &s->encoder_deinterlace_filter;
    case 2: return &s->encoder_scene_change;
    default: return &s->encoder_inverse_telecine;
  }
}

// Clips count as the same video when format, size, bit rate and VBR flag match and the frame rates
// differ by less than 0.01, so a rate written 29.97 and one computed as 30000/1001 list once.
bool same_video(const Clip& a, const Clip& b) {
  return a.mpeg2 == b.mpeg2 && a.width == b.width && a.height == b.height && a.video_bit_rate == b.video_bit_rate &&
         a.vbr == b.vbr && std::fabs(a.frame_rate - b.frame_rate) < 0.01;
}

}  // namespace

CVideoEncoderSetupDlg::CVideoEncoderSetupDlg(VideoEncoderData* source, StreamKind output_kind, EditorSettings* settings,
                                             bool diagnostic)
    : edited(*source), source_(source), output_kind_(output_kind), settings_(settings), diagnostic_(diagnostic) {
  const int f = edited.mpeg2_format ? 1 : 0;
  // Out-of-range GOP values fall back to 15 frames and a sub-GOP of 3, the same fallbacks
  // set_gop_n and set_gop_m use.
  if (edited.gop_size < 1 || edited.gop_size > 30) edited.gop_size = 15;
  if (edited.sub_gop_size < 0 || edited.sub_gop_size > 5) edited.sub_gop_size = 3;
  if (edited.fixed_mq_max_bit_rate <= 0) edited.fixed_mq_max_bit_rate = kMaxDefault[f];
  // The slider is the inverse of slider_quantiser(): for MPEG-1 a fixed quantiser of 5 gives
  // 2-0-5+21 = 18, and slider_quantiser() turns 18 back into 23-18 = 5. With no fixed quantiser,
  // the slider sits at the position that maps back to quantiser 2.
  slider = edited.fixed_mquant > 0 ? std::clamp(2 - f - edited.fixed_mquant + 21, 1, 21) : (f ? 20 : 21);
  // ok() compares the slider with this position to tell whether the user moved it.
  opening_slider_ = slider;
  constant_quality = edited.fixed_mquant > 0;
  if (settings_)
    for (int i = 0; i < 4; ++i) filters[i] = *filter_setting(settings_, i) != 0;
  // Only algorithms 0-2 exist in kVideoAlgorithmTexts; any other value becomes 0.
  if (edited.me[2] < 0 || edited.me[2] > 2) edited.me[2] = 0;
  // The current distances are stored under the current format; the other format keeps its defaults
  // until set_mpeg2 swaps them in.
  distances_[f][0] = edited.me[0];
  distances_[f][1] = edited.me[1];

  // clip_entries keeps the first index of each distinct video setup, skipping clips with no video
  // stream or no size. For example, clips A, B and C, where C matches A, give the entries {0, 1}.
  for (size_t i = 0; i < edited.clips.size(); ++i) {
    const Clip& c = edited.clips[i];
    if (c.video_stream_count <= 0 || c.width <= 0 || c.height <= 0) continue;
    bool seen = false;
    for (int j : clip_entries) seen = seen || same_video(edited.clips[size_t(j)], c);
    if (!seen) clip_entries.push_back(int(i));
  }
  clip_list_enabled = clip_entries.size() > 1;
  // Prefers the entry of the clip already selected; failing that, it takes the first entry that is
  // not a still image.
  int chosen = -1;
  for (size_t e = 0; e < clip_entries.size(); ++e)
    if (clip_entries[e] == edited.clip_select) chosen = int(e);
  if (chosen < 0)
    for (size_t e = 0; e < clip_entries.size() && chosen < 0; ++e)
      if (!edited.clips[size_t(clip_entries[e])].is_still_image()) chosen = int(e);
  // Parameters are loaded from a clip only when the data already had a clip selected; otherwise
  // the list just points at the chosen entry and the copy keeps its own settings.
  if (chosen >= 0 && edited.clip_select >= 0) {
    choose_clip(chosen);
  } else {
    clip_entry = chosen;
  }

  vcd = output_kind_ == StreamKind::vcd;
  svcd = output_kind_ == StreamKind::svcd;
  fixed_visible = diagnostic_;
  show_rate();
  update();
  // The snapshot is taken after all normalising and clip loading, so ok() counts only the user's
  // own edits as changes.
  baseline_ = edited;
}

// Maps slider positions 1-21 to a quantiser: MPEG-1 gives 22 down to 2 and MPEG-2 gives 21 down to
// 1, clamped to 1-31.
int CVideoEncoderSetupDlg::slider_quantiser() const {
  return std::clamp((edited.mpeg2_format ? 1 : 2) - slider + 21, 1, 31);
}

// True when the copy no longer matches the selected clip's format, rate (within 0.01), bit rate,
// size or rate control. With no valid selection there is nothing to differ from. The result drives
// reset_enabled and, through it, detaching from the clip in ok().
bool CVideoEncoderSetupDlg::differs_from_clip() const {
  if (edited.clip_select < 0 || edited.clip_select >= int(edited.clips.size())) return false;
  const Clip& c = edited.clips[size_t(edited.clip_select)];
  return (c.mpeg2 ? 1 : 0) != edited.mpeg2_format || std::fabs(c.frame_rate - edited.frame_rate) >= 0.01 ||
         c.video_bit_rate != edited.bit_rate || c.width != edited.width || c.height != edited.height ||
         (c.vbr != 0) != constant_quality;
}

void CVideoEncoderSetupDlg::load_clip(int index) {
  // Invalid indexes and clips without video return without touching the copy or the widgets.
  if (index < 0 || index >= int(edited.clips.size())) return;
  const Clip& c = edited.clips[size_t(index)];
  if (c.video_stream_count <= 0 || c.width <= 0 || c.height <= 0) return;
  char buf[80];
  // Shows a 1-based position: index 2 of 5 clips reads "3/5".
  std::snprintf(buf, sizeof buf, "Load Parameters from Input Clip: %d/%d", index + 1, int(edited.clips.size()));
  load_text = buf;
  const int old_format = edited.mpeg2_format;
  edited.clip_select = index;
  edited.mpeg2_format = c.mpeg2 ? 1 : 0;
  edited.frame_rate = c.frame_rate;
  // A clip that reports no bit rate keeps the current one.
  if (c.video_bit_rate > 0) edited.bit_rate = c.video_bit_rate;
  constant_quality = c.vbr != 0;
  // A constant-rate clip also gets its bit rate as the maximum and no fixed quantiser; a VBR clip
  // keeps an existing quantiser or takes the slider's.
  if (!constant_quality) {
    edited.fixed_mq_max_bit_rate = edited.bit_rate;
    edited.fixed_mquant = 0;
  } else if (edited.fixed_mquant <= 0) {
    edited.fixed_mquant = slider_quantiser();
  }
  edited.set_size(c.width, c.height);
  if (old_format != edited.mpeg2_format) field_order_enabled = edited.mpeg2_format != 0;
  // Stored under the clip's format, so a later set_mpeg2 swap brings these distances back.
  distances_[edited.mpeg2_format][0] = edited.me[0];
  distances_[edited.mpeg2_format][1] = edited.me[1];
  show_rate();
  update();
}

void CVideoEncoderSetupDlg::choose_clip(int entry) {
  if (entry < 0 || entry >= int(clip_entries.size())) return;
  clip_entry = entry;
  load_clip(clip_entries[size_t(entry)]);
}

void CVideoEncoderSetupDlg::reset() {
  // Reloads the selected clip, discarding edits, but only while update() has found that the copy
  // differs from it.
  if (reset_enabled) load_clip(edited.clip_select);
}

void CVideoEncoderSetupDlg::show_rate() {
  // Picks the table rate nearest the stored one, and ties keep the earlier entry. For example,
  // 29.9701 gives index 3 (29.97), and a rate of 0 gives index 0.
  rate_index = 0;
  for (int i = 1; i < kVideoRateCount; ++i)
    if (std::fabs(kVideoRates[i] - edited.frame_rate) < std::fabs(kVideoRates[rate_index] - edited.frame_rate))
      rate_index = i;
}

void CVideoEncoderSetupDlg::show_rate_control() {
  // Rebuilds rate control from the data after a compliance fix: the slider follows a fixed
  // quantiser, and an unset maximum gets the format's default.
  constant_quality = edited.fixed_mquant > 0;
  const int f = edited.mpeg2_format ? 1 : 0;
  if (edited.fixed_mq_max_bit_rate <= 0) edited.fixed_mq_max_bit_rate = kMaxDefault[f];
  if (constant_quality) slider = std::clamp(2 - f - edited.fixed_mquant + 21, 1, 21);
}

void CVideoEncoderSetupDlg::show_target() {
  show_rate();
  show_rate_control();
  update();
}

void CVideoEncoderSetupDlg::update() {
  // MPEG-2 reserves the codes above 4: such a code from MPEG-1 goes back to
  // the input's own aspect rather than into a header no player reads.
  const int f = edited.mpeg2_format ? 1 : 0;
  if (edited.index_option > kAspectCount[f]) edited.index_option = 0;
  aspect_entries.assign(kAspectTexts[f], kAspectTexts[f] + kAspectCount[f]);
  // Code 0 gives entry -1, the input's own aspect; code 1 selects the first entry.
  aspect_entry = edited.index_option - 1;
  reset_enabled = edited.clip_select >= 0 && differs_from_clip();
  field_order_enabled = edited.mpeg2_format != 0;
  fixed_enabled = diagnostic_ && constant_quality;
  // The label shows the slider's quantiser only while Fixed is on, for example "q: 5".
  if (fixed) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "q: %d", slider_quantiser());
    fixed_text = buf;
  } else {
    fixed_text = "Fixed";
  }
}

void CVideoEncoderSetupDlg::set_gop_n(int n) {
  // Keeps the sub-GOP within the GOP. N = 1 means no sub-GOP, a zero sub-GOP becomes min(3, N),
  // and a larger one is cut to N; for example, N = 2 with M = 3 leaves M = 2.
  if (n < 1 || n > 30) n = 15;
  edited.gop_size = n;
  if (n == 1) edited.sub_gop_size = 0;
  else if (edited.sub_gop_size == 0) edited.sub_gop_size = std::min(3, n);
  else if (n < edited.sub_gop_size) edited.sub_gop_size = n;
  update();
}

void CVideoEncoderSetupDlg::set_gop_m(int m) {
  // The inverse rule: M = 0 forces N = 1, and an M above N raises N to M.
  if (m < 0 || m > 5) m = 3;
  edited.sub_gop_size = m;
  if (m == 0) edited.gop_size = 1;
  else if (m > edited.gop_size) edited.gop_size = m;
  update();
}

void CVideoEncoderSetupDlg::set_mpeg2(bool mpeg2) {
  // Switching format swaps in that format's remembered motion distances and resets the maximum
  // rate: MPEG-2 raises it to at least its default, while MPEG-1 takes its default outright.
  const int from = edited.mpeg2_format ? 1 : 0, to = mpeg2 ? 1 : 0;
  if (from == to) return;
  distances_[from][0] = edited.me[0];
  distances_[from][1] = edited.me[1];
  edited.me[0] = distances_[to][0];
  edited.me[1] = distances_[to][1];
  edited.mpeg2_format = to;
  if (to) edited.fixed_mq_max_bit_rate = std::max(edited.fixed_mq_max_bit_rate, kMaxDefault[1]);
  else edited.fixed_mq_max_bit_rate = kMaxDefault[0];
  update();
}

void CVideoEncoderSetupDlg::set_width(int w) {
  if (w > 0) edited.width = w;
  update();
}

void CVideoEncoderSetupDlg::set_height(int h) {
  if (h > 0) edited.height = h;
  update();
}

void CVideoEncoderSetupDlg::choose_rate(int index) {
  if (index < 0 || index >= kVideoRateCount) return;
  rate_index = index;
  const double rate = kVideoRates[index];
  edited.frame_rate = rate;
  // The picture follows the rate's television family.
  const int w = edited.width, h = edited.height;
  // Rates above 25 turn 576 or 288 lines into 480 or 240, and exactly 25 turns 480 or 240 into 576
  // or 288. Other sizes keep their size, and so does any size at 24 or 23.97.
  if (rate > 25 && ((w == 720 && h == 576) || (w == 352 && h == 288))) edited.height = h == 576 ? 480 : 240;
  else if (rate == 25 && ((w == 720 && h == 480) || (w == 352 && h == 240))) edited.height = h == 480 ? 576 : 288;
  update();
}

void CVideoEncoderSetupDlg::set_constant_quality(bool on) {
  constant_quality = on;
  // Turning constant quality on without a quantiser takes the slider's quantiser.
  if (on && edited.fixed_mquant <= 0) edited.fixed_mquant = slider_quantiser();
  update();
}

void CVideoEncoderSetupDlg::set_bit_rate(int bits) {
  if (bits > 0) edited.bit_rate = bits;
  update();
}

void CVideoEncoderSetupDlg::set_max_bit_rate(int bits) {
  if (bits > 0) edited.fixed_mq_max_bit_rate = bits;
  update();
}

void CVideoEncoderSetupDlg::move_slider(int position) {
  slider = std::clamp(position, 1, 21);
  update();
}

void CVideoEncoderSetupDlg::set_algorithm(int algorithm) {
  if (algorithm >= 0 && algorithm <= 2) edited.me[2] = algorithm;
}

void CVideoEncoderSetupDlg::set_distances(int horizontal, int vertical) {
  if (horizontal > 0) edited.me[0] = horizontal;
  if (vertical > 0) edited.me[1] = vertical;
}

void CVideoEncoderSetupDlg::toggle_filter(int filter) {
  if (filter < 0 || filter > 3 || !kFilterEnabled[filter]) return;
  filters[filter] = !filters[filter];
}

void CVideoEncoderSetupDlg::check_dvd() {
  // Unchecking DVD changes nothing else. Checking it clears the other targets, fixes the data when
  // it is not DVD-compliant, and forces constant quality after show_target(), whose refresh sets
  // constant_quality from fixed_mquant.
  dvd = !dvd;
  if (!dvd) return;
  vcd = svcd = false;
  if (!edited.is_dvd()) edited.fix_dvd();
  if (edited.fixed_mq_max_bit_rate <= 0) edited.fixed_mq_max_bit_rate = edited.bit_rate;
  show_target();
  set_constant_quality(true);
}

void CVideoEncoderSetupDlg::check_vcd() {
  // Works like check_dvd, but does not force constant quality.
  vcd = !vcd;
  if (!vcd) return;
  dvd = svcd = false;
  if (!edited.is_vcd()) edited.fix_vcd();
  show_target();
}

void CVideoEncoderSetupDlg::check_svcd() {
  svcd = !svcd;
  if (!svcd) return;
  dvd = vcd = false;
  if (!edited.is_svcd()) edited.fix_svcd();
  show_target();
}

void CVideoEncoderSetupDlg::choose_aspect(int entry) {
  if (entry < 0 || entry >= int(aspect_entries.size())) return;
  edited.set_index_option(entry + 1);
  update();
}

// The encoder's field order rides in the data's spare word.
void CVideoEncoderSetupDlg::set_field_order(int order) {
  if (!field_order_enabled) return;
  // Only orders 1 and 2 are kept; any other order is stored as 0.
  edited.reserved = order == 1 || order == 2 ? order : 0;
  update();
}

void CVideoEncoderSetupDlg::toggle_fixed() {
  if (!fixed_enabled) return;
  fixed = !fixed;
  update();
}

void CVideoEncoderSetupDlg::ok() {
  // SVCD stays requested only while the edited data is still SVCD-compliant.
  if (svcd) svcd = edited.is_svcd();
  // At most one want flag is set: DVD wins over VCD, and VCD wins over SVCD.
  want_dvd = dvd;
  want_vcd = vcd && !dvd;
  want_svcd = svcd && !dvd && !vcd;
  // DVD asks for a program stream; with no target checked, the opening kind is kept.
  requested_kind = dvd ? StreamKind::program : vcd ? StreamKind::vcd : svcd ? StreamKind::svcd : output_kind_;
  // index_option is also compared with the source, since the constructor may have zeroed it before
  // taking the snapshot.
  changed = requested_kind != output_kind_ || edited != baseline_ || edited.index_option != source_->index_option || constant_quality != (baseline_.fixed_mquant > 0) ||
            slider != opening_slider_;
  // Filter choices are written back even when nothing else changed.
  if (settings_)
    for (int i = 0; i < 4; ++i) *filter_setting(settings_, i) = filters[i] ? 1 : 0;
  if (!changed) return;
  // Settings that no longer match the clip, a changed GOP or a changed bit rate all detach the
  // data from its input clip.
  if (reset_enabled) edited.clip_select = -1;
  if (edited.gop_size != source_->gop_size || edited.sub_gop_size != source_->sub_gop_size) {
    gop_changed = true;
    edited.clip_select = -1;
  }
  // A moved slider sets the quantiser and makes the maximum rate the bit rate.
  if (constant_quality && slider != opening_slider_) {
    edited.fixed_mquant = slider_quantiser();
    if (edited.fixed_mq_max_bit_rate > 0) edited.bit_rate = edited.fixed_mq_max_bit_rate;
  } else if (constant_quality) {
    // A slider left where it opened asks for no fixed quantiser.
    edited.fixed_mquant = 0;
  } else {
    // At a constant rate, no quantiser is kept and the maximum follows the bit rate.
    edited.fixed_mquant = 0;
    edited.fixed_mq_max_bit_rate = edited.bit_rate;
  }
  if (edited.bit_rate != source_->bit_rate ||
      (edited.fixed_mquant > 0 && edited.fixed_mq_max_bit_rate != source_->fixed_mq_max_bit_rate))
    edited.clip_select = -1;
  // Without a fixed quantiser, the stored maximum is cleared before the copy overwrites the
  // source.
  if (edited.fixed_mquant <= 0) edited.fixed_mq_max_bit_rate = 0;
  *source_ = edited;
}
