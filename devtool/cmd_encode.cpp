// encode IN OUT [options]: codes YUV4MPEG2 or raw planar pictures as an
// MPEG-1/MPEG-2 video elementary stream (I, P and B pictures, or intra only).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devtool/command.h"
#include "devtool/input.h"
#include "encode/enc_sequence.h"
#include "encode/enc_y4m.h"
#include "encode/encoder.h"
#include "foundation/mpeg_fields.h"

namespace {

// Usage text handed to the command registration below. Giving --size switches the input to raw
// planar pictures, and raw input then also needs --rate; without --size the input is read as
// YUV4MPEG2.
const char kUsage[] =
    "IN OUT [--size WxH --rate R [--chroma 420|422]] [--mpeg 1|2] [--gop N M] [--closed-gop] [--intra-only] "
    "[--quant Q [--constant]] [--bit-rate BPS] [--vbv N] [--max-rate BPS] [--me-mode 0|1|2] [--two-stage] "
    "[--baseline] [--aspect CODE] [--profile-level HEX] [--q-scale-type 0|1] [--intra-vlc 0|1] "
    "[--alternate-scan 0|1] [--dc-precision 8-11] [--intra-matrix FILE] [--non-intra-matrix FILE] "
    "[--first-number N] [--drop-frame] [--user-data FILE] [--copy-b fwd|bwd] [--recon OUT.yuv] [--frames K]";

// Parsed command line. A value of -1 in q_scale_type, intra_vlc, alternate_scan or dc_precision
// means the option was not given, so the encoder keeps its own setting. profile_level -1 means it
// is derived from the picture size, frames -1 means no limit, and width 0 means YUV4MPEG2 input.
struct Options {
  std::string in, out, recon, intra_matrix, non_intra_matrix, user_data;
  int width = 0, height = 0, chroma = 1;
  std::string rate;
  int mpeg = 2, quant = 0, constant = 0, intra_only = 0;
  long long bit_rate = 0, vbv = 0, aspect = 0, profile_level = -1;
  int q_scale_type = -1, intra_vlc = -1, alternate_scan = -1, dc_precision = -1;
  long long first_number = 0, frames = -1;
  int drop_frame = 0, copy_b = 0;  // 1 fwd, 2 bwd
  int gop_n = 15, gop_m = 3, closed_gop = 0, me_mode = 0, two_stage = 0, baseline = 0;
  long long max_rate = 0;
};

// Accepts "N/D", the three names 23.976, 29.97 and 59.94, or a plain integer. For example "29.97"
// gives 30000/1001, "25" gives 25/1 and "48/2" gives 48/2 unreduced. On failure num and den are
// left untouched.
bool rate_of(const std::string& text, int* num, int* den) {
  const size_t slash = text.find('/');
  long long a = 0, b = 1;
  if (slash != std::string::npos) {
    if (!dev_parse_int(text.substr(0, slash).c_str(), &a) || !dev_parse_int(text.substr(slash + 1).c_str(), &b))
      return false;
  } else if (text == "23.976") {
    a = 24000, b = 1001;
  } else if (text == "29.97") {
    a = 30000, b = 1001;
  } else if (text == "59.94") {
    a = 60000, b = 1001;
  } else if (!dev_parse_int(text.c_str(), &a)) {
    return false;
  }
  // Both parts are kept within 1..1000000 so that they fit an int and the cross products in
  // frame_rate_code_of stay far inside long long.
  if (a <= 0 || b <= 0 || a > 1000000 || b > 1000000) return false;
  *num = static_cast<int>(a);
  *den = static_cast<int>(b);
  return true;
}

// Returns the MPEG frame_rate_code 1..8 by cross-multiplying, so equal ratios match whatever form
// they take: 48/2 gives 48*1 == 2*24, which is code 2. Entry 0 is skipped, so a rate missing from
// the table returns 0.
int frame_rate_code_of(int num, int den) {
  static const int rates[9][2] = {{0, 0},    {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                  {30, 1},   {50, 1},       {60000, 1001}, {60, 1}};
  for (int c = 1; c <= 8; ++c)
    if (static_cast<long long>(num) * rates[c][1] == static_cast<long long>(den) * rates[c][0]) return c;
  return 0;
}

// Reads whitespace-separated decimal values in file order and stops at the first one outside
// 1..255. It succeeds only with exactly 64 values followed by nothing but whitespace, so a 65th
// value or any trailing text fails. On failure out may be partly written.
bool read_matrix(const std::string& path, uint8_t out[64]) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  int n = 0;
  long v = 0;
  while (n < 64 && std::fscanf(f, "%ld", &v) == 1) {
    if (v < 1 || v > 255) break;
    out[n++] = static_cast<uint8_t>(v);
  }
  char extra = 0;
  // The leading space in " %c" skips whitespace, so a trailing newline is accepted but any further
  // character counts as extra.
  const bool more = std::fscanf(f, " %c", &extra) == 1;
  std::fclose(f);
  return n == 64 && !more;
}

// Appends the whole file to out in 64 KiB chunks without clearing it first. It fails only when the
// file cannot be opened or a read error occurs, so an empty file succeeds and adds nothing.
bool read_all(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// Picture into the padded frame: display area copied, the padding filled
// by repeating the last column and line.
void load_picture(Frame& fr, const uint8_t* src, int w, int h, int chroma) {
  // Chroma widths round up, and 4:2:2 keeps the full luma height while 4:2:0 halves it; 720x576
  // 4:2:0 gives 360x288 chroma planes.
  const int cw = (w + 1) / 2, ch = chroma == 2 ? h : (h + 1) / 2;
  // Rows inside the source copy sw bytes and then repeat the last pixel across the rest of the
  // stride. Rows below sh copy the row above, so sh must be at least 1 and stride at least sw.
  auto plane = [](uint8_t* dst, int stride, int rows, const uint8_t* s, int sw, int sh) {
    for (int y = 0; y < rows; ++y) {
      uint8_t* d = dst + static_cast<size_t>(y) * stride;
      if (y < sh) {
        std::memcpy(d, s + static_cast<size_t>(y) * sw, static_cast<size_t>(sw));
        std::memset(d + sw, d[sw - 1], static_cast<size_t>(stride - sw));
      } else {
        std::memcpy(d, d - stride, static_cast<size_t>(stride));
      }
    }
  };
  plane(fr.y_plane(), fr.padded_width(), fr.padded_height(), src, w, h);
  // The source holds the planes back to back as Y, Cb, Cr, so Cb starts at w*h and Cr at w*h +
  // cw*ch.
  plane(fr.cb_plane(), fr.c_width(), fr.c_height(), src + static_cast<size_t>(w) * h, cw, ch);
  plane(fr.cr_plane(), fr.c_width(), fr.c_height(), src + static_cast<size_t>(w) * h + static_cast<size_t>(cw) * ch,
        cw, ch);
}

// Writes only the display area, in the same planar layout load_picture reads, and skips the
// padding. A short write clears ok but the remaining rows are still written.
bool write_picture(FILE* f, const Frame& fr, int w, int h, int chroma) {
  const int cw = (w + 1) / 2, ch = chroma == 2 ? h : (h + 1) / 2;
  bool ok = true;
  for (int y = 0; y < h; ++y)
    ok &= std::fwrite(fr.y_plane() + static_cast<size_t>(y) * fr.padded_width(), 1, static_cast<size_t>(w), f) ==
          static_cast<size_t>(w);
  for (const uint8_t* p : {fr.cb_plane(), fr.cr_plane()})
    for (int y = 0; y < ch; ++y)
      ok &= std::fwrite(p + static_cast<size_t>(y) * fr.c_width(), 1, static_cast<size_t>(cw), f) ==
            static_cast<size_t>(cw);
  return ok;
}

// Averages quantiser_scale over the macroblocks of the picture coded last, and gives 0 when there
// are none.
double mean_quant(const Encoder& e) {
  double s = 0;
  for (const MBInfo& m : e.mbinfo) s += m.quantiser_scale;
  return e.mbinfo.empty() ? 0.0 : s / static_cast<double>(e.mbinfo.size());
}

// Parses and checks options, builds the sequence header and encoder, then codes either through
// SequenceEncoder with I/P/B pictures or through the intra-only loop at the end.
int run_encode(int argc, char** argv) {
  const char* name = "encode";
  Options o;
  std::vector<std::string> pos;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // value consumes the next argument only when it parses as an integer. text consumes the next
    // argument whatever it is, even one starting with '-'.
    auto value = [&](long long* out) {
      if (i + 1 >= argc || !dev_parse_int(argv[i + 1], out)) return false;
      ++i;
      return true;
    };
    auto text = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    long long v = 0;
    std::string t;
    if (a == "--size") {
      if (!text(&t) || std::sscanf(t.c_str(), "%dx%d", &o.width, &o.height) != 2)
        return dev_usage(name, "--size takes WxH");
    } else if (a == "--rate") {
      if (!text(&o.rate)) return dev_usage(name, "--rate takes a rate");
    } else if (a == "--chroma") {
      if (!text(&t) || !dev_parse_chroma(t.c_str(), &o.chroma)) return dev_usage(name, "--chroma takes 420 or 422");
    } else if (a == "--mpeg") {
      if (!value(&v) || (v != 1 && v != 2)) return dev_usage(name, "--mpeg takes 1 or 2");
      o.mpeg = static_cast<int>(v);
    } else if (a == "--intra-only") {
      o.intra_only = 1;
    } else if (a == "--quant") {
      if (!value(&v) || v < 1 || v > 31) return dev_usage(name, "--quant takes 1..31");
      o.quant = static_cast<int>(v);
    } else if (a == "--constant") {
      o.constant = 1;
    } else if (a == "--bit-rate") {
      if (!value(&o.bit_rate) || o.bit_rate < 400 || o.bit_rate > 1000000000) return dev_usage(name, "bad --bit-rate");
    } else if (a == "--vbv") {
      if (!value(&o.vbv) || o.vbv < 1 || o.vbv > 262143) return dev_usage(name, "bad --vbv");
    } else if (a == "--aspect") {
      if (!value(&o.aspect) || o.aspect < 1 || o.aspect > 14) return dev_usage(name, "bad --aspect");
    } else if (a == "--profile-level") {
      if (!text(&t)) return dev_usage(name, "--profile-level takes a hex byte");
      char* end = nullptr;
      o.profile_level = std::strtol(t.c_str(), &end, 16);
      // Base-16 parsing accepts "48" as well as "0x48"; any trailing character is rejected.
      if (!end || *end || o.profile_level < 0 || o.profile_level > 255) return dev_usage(name, "bad --profile-level");
    } else if (a == "--q-scale-type" || a == "--intra-vlc" || a == "--alternate-scan") {
      if (!value(&v) || (v != 0 && v != 1)) return dev_usage(name, "%s takes 0 or 1", a.c_str());
      (a == "--q-scale-type" ? o.q_scale_type : a == "--intra-vlc" ? o.intra_vlc : o.alternate_scan) =
          static_cast<int>(v);
    } else if (a == "--dc-precision") {
      if (!value(&v) || v < 8 || v > 11) return dev_usage(name, "--dc-precision takes 8..11");
      // Kept as bits minus 8, so 8 is stored as 0 and 11 as 3.
      o.dc_precision = static_cast<int>(v) - 8;
    } else if (a == "--intra-matrix") {
      if (!text(&o.intra_matrix)) return dev_usage(name, "--intra-matrix takes a file");
    } else if (a == "--non-intra-matrix") {
      if (!text(&o.non_intra_matrix)) return dev_usage(name, "--non-intra-matrix takes a file");
    } else if (a == "--first-number") {
      if (!value(&o.first_number) || o.first_number < 0 || o.first_number > 100000000)
        return dev_usage(name, "bad --first-number");
    } else if (a == "--drop-frame") {
      o.drop_frame = 1;
    } else if (a == "--user-data") {
      if (!text(&o.user_data)) return dev_usage(name, "--user-data takes a file");
    } else if (a == "--copy-b") {
      if (!text(&t) || (t != "fwd" && t != "bwd")) return dev_usage(name, "--copy-b takes fwd or bwd");
      o.copy_b = t == "fwd" ? 1 : 2;
    } else if (a == "--gop") {
      long long m = 0;
      // M is read only after N is valid, and M may not exceed N.
      if (!value(&v) || v < 1 || v > 1000 || !value(&m) || m < 1 || m > 8 || m > v)
        return dev_usage(name, "--gop takes N 1..1000 and M 1..8 (M <= N)");
      o.gop_n = static_cast<int>(v);
      o.gop_m = static_cast<int>(m);
    } else if (a == "--closed-gop") {
      o.closed_gop = 1;
    } else if (a == "--max-rate") {
      if (!value(&o.max_rate) || o.max_rate < 400 || o.max_rate > 1000000000) return dev_usage(name, "bad --max-rate");
    } else if (a == "--me-mode") {
      if (!value(&v) || v < 0 || v > 2) return dev_usage(name, "--me-mode takes 0, 1 or 2");
      o.me_mode = static_cast<int>(v);
    } else if (a == "--two-stage") {
      o.two_stage = 1;
    } else if (a == "--baseline") {
      o.baseline = 1;
    } else if (a == "--recon") {
      if (!text(&o.recon)) return dev_usage(name, "--recon takes a file");
    } else if (a == "--frames") {
      if (!value(&o.frames) || o.frames < 0) return dev_usage(name, "bad --frames");
    } else if (a.size() > 1 && a[0] == '-') {
      return dev_usage(name, "unknown option %s", a.c_str());
    } else {
      pos.push_back(a);
    }
  }
  if (pos.size() != 2) return dev_usage(name, "IN and OUT are needed");
  o.in = pos[0];
  o.out = pos[1];
  // The rules that follow tie the rate-control and intra-only options to a fixed quantiser given
  // with --quant.
  if (o.constant && !o.quant) return dev_usage(name, "--constant needs --quant Q");
  if (o.max_rate && !o.quant) return dev_usage(name, "--max-rate needs --quant Q");
  if (o.copy_b && !o.intra_only) return dev_usage(name, "--copy-b needs --intra-only");
  if (o.intra_only && !o.quant) return dev_usage(name, "--intra-only needs --quant Q");
  // MPEG-1 rejects these options only when they ask for a non-default value; an explicit 0 (or 8
  // for --dc-precision) passes.
  if (o.mpeg == 1 && (o.q_scale_type > 0 || o.intra_vlc > 0 || o.alternate_scan > 0 || o.dc_precision > 0))
    return dev_usage(name, "--q-scale-type, --intra-vlc, --alternate-scan and --dc-precision need --mpeg 2");
  const char *src = o.in.c_str(), *dst = o.out.c_str(), *recon = o.recon.c_str();
  if (dev_same_file(src, dst) || (!o.recon.empty() && (dev_same_file(src, recon) || dev_same_file(dst, recon))))
    return dev_fail("<%s>: an output may not be the input", o.out.c_str());

  FILE* in = std::fopen(o.in.c_str(), "rb");
  if (!in) return dev_fail("<%s>: cannot open", o.in.c_str());
  // The guard closes the input on every return path below.
  std::unique_ptr<FILE, int (*)(FILE*)> in_guard(in, std::fclose);
  Y4mHeader h;
  const bool y4m = o.width == 0;
  if (y4m) {
    // The header is parsed from at most the first 4096 bytes, then the seek puts the file at the
    // first FRAME line.
    std::vector<uint8_t> head(4096);
    const size_t n = std::fread(head.data(), 1, head.size(), in);
    if (!y4m_parse_header(head.data(), n, &h)) return dev_fail("<%s>: not a usable YUV4MPEG2 file", o.in.c_str());
    std::fseek(in, static_cast<long>(h.header_bytes), SEEK_SET);
    // For YUV4MPEG2 input, --rate overrides the rate in the header.
    if (!o.rate.empty() && !rate_of(o.rate, &h.rate_num, &h.rate_den)) return dev_usage(name, "bad --rate");
  } else {
    if (o.width < 16 || o.height < 16 || o.width > 4096 || o.height > 4096 || (o.width & 1) || (o.height & 1))
      return dev_usage(name, "bad --size");
    if (o.rate.empty() || !rate_of(o.rate, &h.rate_num, &h.rate_den)) return dev_usage(name, "raw input needs --rate");
    h.width = o.width;
    h.height = o.height;
    h.chroma_format = o.chroma;
  }
  // An input that still has no rate is coded at 25 pictures per second.
  if (h.rate_num == 0) h.rate_num = 25, h.rate_den = 1;
  const int frc = frame_rate_code_of(h.rate_num, h.rate_den);
  if (!frc) return dev_fail("frame rate %d/%d has no MPEG code", h.rate_num, h.rate_den);
  // This also catches odd sizes from a YUV4MPEG2 header, which skip the --size checks.
  if ((h.width & 1) || (h.height & 1)) return dev_fail("picture size %dx%d is not even", h.width, h.height);
  if (o.mpeg == 1 && h.chroma_format != 1) return dev_fail("MPEG-1 holds 4:2:0 only");
  if (o.drop_frame && frc != 4) return dev_usage(name, "--drop-frame needs 29.97 pictures per second");
  // Interlaced coding is used only for MPEG-2 and only when the header's interlace letter is 't'
  // or 'b'.
  const bool interlaced = o.mpeg == 2 && (h.interlace == 't' || h.interlace == 'b');

  SeqHdr seq;
  seq.setup(h.width, h.height, 0, 0.0, o.mpeg == 2);
  seq.frame_rate_code = frc;
  if (o.mpeg == 2) {
    if (h.chroma_format == 2) seq.set_chroma_format(2);
    int pl = o.profile_level;
    if (pl < 0) {
      // The low nibble is the level: up to 720x576 at code 5 (30 fps) or below gives 8, widths up
      // to 1440 give 6, and anything larger gives 4. For example 720x576 at 25 fps in 4:2:0 gives
      // 0x48, and 1920x1080 gives 0x44.
      const int lvl = h.width <= 720 && h.height <= 576 && frc <= 5 ? 8 : h.width <= 1440 ? 6 : 4;
      pl = (h.chroma_format == 2 ? 0x10 : 0x40) | lvl;
    }
    seq.seq_ext->profile_and_level_indication = pl;
  }
  // MPEG-1 has no sequence extension, so its level is 0.
  const int level = seq.seq_ext ? seq.seq_ext->profile_and_level_indication & 15 : 0;
  long long bps = o.bit_rate;
  // The default bit rate follows the level. 0x48 reaches the last branch and gets 15000000; level
  // 10 is reachable only through --profile-level. MPEG-1 up to 352x288 gets 1150000.
  if (!bps) bps = o.mpeg == 1 ? (h.width <= 352 && h.height <= 288 ? 1150000 : 8000000)
                  : level == 4 ? 80000000 : level == 6 ? 60000000 : level == 10 ? 4000000 : 15000000;
  seq.set_bit_rate(static_cast<int>(bps));
  // vbv_buffer_size is in units of 16384 bits, so the default 112 is 1835008 bits and MPEG-1 up to
  // 1152000 bit/s gets 20.
  seq.vbv_buffer_size = static_cast<int>(o.vbv ? o.vbv : o.mpeg == 1 ? (bps <= 1152000 ? 20 : 112)
                                                        : level == 4 ? 597 : level == 6 ? 448 : level == 10 ? 29 : 112);
  if (o.aspect) seq.aspect_ratio_information = static_cast<int>(o.aspect);
  else seq.aspect_ratio_information = o.mpeg == 1 ? 1 : 2;

  RecordVideoSetup params;
  params.mpeg1 = o.mpeg == 1;
  // Intra-only coding means every GOP holds one picture and there is no reference distance.
  params.gop_size = o.intra_only ? 1 : o.gop_n;
  params.ref_distance = o.intra_only ? 0 : o.gop_m;
  params.fixed_mquant = o.quant;
  // A --max-rate value takes priority; otherwise --constant caps at the sequence bit rate;
  // otherwise 0.
  params.fixed_mq_max_bit_rate = o.max_rate ? static_cast<int>(o.max_rate) : o.constant ? static_cast<int>(bps) : 0;
  params.me_mode = o.me_mode;
  params.progressive = !interlaced;
  params.drop_frame = o.drop_frame;
  params.seqhdr = &seq;
  params.constant_mquant = o.constant;
  int result = 1;
  // The constructor reports through result, and non-zero means set-up failed.
  Encoder enc(params, &result);
  if (result) return dev_fail("encoder set-up failed for %dx%d", h.width, h.height);
  enc.baseline = o.baseline;
  enc.reconstruct_b = !o.recon.empty();
  if (o.mpeg == 2) {
    // q_scale_type and alternate_scan are set in all three entries, while intra_vlc_format is set
    // only in entry 0.
    for (int i = 0; i < 3; ++i) {
      if (o.q_scale_type >= 0) enc.q_scale_type[i] = o.q_scale_type;
      if (o.alternate_scan >= 0) enc.alternate_scan[i] = o.alternate_scan;
    }
    if (o.intra_vlc >= 0) enc.intra_vlc_format[0] = o.intra_vlc;
    if (o.dc_precision >= 0) enc.pichdr->coding_ext->intra_dc_precision = o.dc_precision;
    // Automatic choices stay on only when the option was not given and --baseline is off.
    enc.auto_dc_precision = o.dc_precision < 0 && !o.baseline;
    enc.auto_intra_vlc = o.intra_vlc < 0 && !o.baseline;
  }
  uint8_t m[64];
  // The intra matrix must have 8 as its first entry. A non-zero return from load_intra_matrix or
  // load_non_intra_matrix means the matrix was refused.
  if (!o.intra_matrix.empty() && (!read_matrix(o.intra_matrix, m) || m[0] != 8 || enc.load_intra_matrix(m)))
    return dev_fail("<%s>: not 64 matrix entries 1..255 (intra DC entry 8)", o.intra_matrix.c_str());
  if (!o.non_intra_matrix.empty() && (!read_matrix(o.non_intra_matrix, m) || enc.load_non_intra_matrix(m)))
    return dev_fail("<%s>: not 64 matrix entries 1..255", o.non_intra_matrix.c_str());
  // Unlike the loaders above, set_drop_frame_flag signals success with a true result.
  if (o.drop_frame && !enc.set_drop_frame_flag(1)) return dev_fail("drop-frame time codes refused");
  if (!o.user_data.empty()) {
    std::vector<uint8_t> ud;
    // A non-zero return from set_user_data means the data was refused.
    if (!read_all(o.user_data, &ud) || enc.set_user_data(ud.data(), static_cast<int>(ud.size())))
      return dev_fail("<%s>: user data must start 00 00 01 B2 and hold no other start code", o.user_data.c_str());
  }

  FILE* out = dev_open_output(o.out.c_str());
  if (!out) return 1;
  std::unique_ptr<FILE, int (*)(FILE*)> out_guard(out, std::fclose);
  FILE* rec = nullptr;
  // The guard starts empty and takes ownership only when a reconstruction file opens.
  std::unique_ptr<FILE, int (*)(FILE*)> rec_guard(nullptr, std::fclose);
  if (!o.recon.empty()) {
    rec = dev_open_output(o.recon.c_str());
    if (!rec) return 1;
    rec_guard.reset(rec);
  }
  // Input pictures land in cur, and its padded size must equal the size the encoder codes.
  Frame cur(h.width, h.height, h.chroma_format, interlaced ? 1 : 0);
  if (cur.padded_width() != enc.width || cur.padded_height() != enc.height)
    return dev_fail("frame buffer %dx%d does not match the coded size %dx%d", cur.padded_width(),
                    cur.padded_height(), enc.width, enc.height);
  // prev keeps the previous reconstruction for --copy-b fwd.
  Frame prev(h.width, h.height, h.chroma_format, interlaced ? 1 : 0);
  const size_t picture_bytes = h.frame_bytes();
  // A picture without padding is read straight into the frame, whose
  // planes then lie as in the file.
  const bool direct = cur.padded_width() == h.width && cur.padded_height() == h.height &&
                      cur.cb_plane() == cur.y_plane() + cur.y_size() && cur.cr_plane() == cur.cb_plane() + cur.c_size() &&
                      static_cast<size_t>(cur.y_size()) + 2 * static_cast<size_t>(cur.c_size()) == picture_bytes;
  // The staging buffer exists only when pictures cannot be read straight into the frame.
  std::vector<uint8_t> pic(direct ? 0 : picture_bytes);
  // Room for four bytes per padded pixel plus 64 KiB. It is used only by the intra-only loop.
  std::vector<uint8_t> obuf(static_cast<size_t>(enc.width) * enc.height * 4 + 65536);
  // pictures counts every coded picture, including copying B pictures. coded_frames counts input
  // pictures, and total counts bytes written.
  long long pictures = 0, total = 0, coded_frames = 0;
  bool ok = true;
  // A write failure is recorded in ok, and the loop checks ok afterwards.
  auto emit = [&](size_t n) { ok &= std::fwrite(obuf.data(), 1, n, out) == n; };
  // 1 with the next picture's pixels in `into` and its picture information
  // in `cur`, 0 at the end, -1 on a damaged input.
  auto next_picture = [&](Frame& into) {
    // --frames counts input pictures, and 0 codes none.
    if (o.frames >= 0 && coded_frames >= o.frames) return 0;
    if (y4m) {
      char line[128];
      // Each YUV4MPEG2 picture follows a "FRAME" line of under 128 bytes. A line cut off without
      // its newline is treated as damaged, and any frame parameters on it are ignored.
      if (!std::fgets(line, sizeof line, in)) return 0;
      if (std::strncmp(line, "FRAME", 5) != 0 || !std::strchr(line, '\n')) {
        dev_fail("<%s>: bad frame header at picture %lld", o.in.c_str(), coded_frames);
        return -1;
      }
    }
    const size_t got = std::fread(direct ? into.y_plane() : pic.data(), 1, picture_bytes, in);
    // Raw input ends cleanly only on a picture boundary. YUV4MPEG2 input that ends right after a
    // FRAME line reports a truncated picture.
    if (got == 0 && !y4m) return 0;
    if (got != picture_bytes) {
      dev_fail("<%s>: truncated picture %lld", o.in.c_str(), coded_frames);
      return -1;
    }
    if (!direct) load_picture(into, pic.data(), h.width, h.height, h.chroma_format);
    // Picture flags are always set on cur; a separate frame receives them later through
    // copy_picture_info.
    cur.set_top_field_first(h.interlace != 'b');
    cur.set_progressive_frame(interlaced ? 0 : 1);
    return 1;
  };
  // Counts macroblock kinds from the last coded picture, taking bit 0 of mb_type as intra. Field
  // DCT is counted only for intra macroblocks or ones with coded blocks.
  auto print_picture = [&](long long number, PictureType type, long long bytes) {
    int intra = 0, skipped = 0, field_mc = 0, field_dct = 0;
    for (const MBInfo& r : enc.mbinfo) {
      intra += (r.mb_type & 1) != 0;
      skipped += r.skipped != 0;
      field_mc += !(r.mb_type & 1) && !r.skipped && r.motion_type == 1;
      field_dct += !r.skipped && ((r.mb_type & 1) || r.cbp) && r.dct_type == 1;
    }
    std::printf("pic n=%lld type=%c bytes=%lld mquant=%.2f vbv_delay=%d intra=%d skipped=%d field_mc=%d field_dct=%d\n",
                number, picture_type_letter(type), bytes, mean_quant(enc), enc.pichdr->vbv_delay, intra, skipped, field_mc,
                field_dct);
  };
  // The guards are released and closed here so that close errors are caught. The summary then
  // gives seconds = pictures*den/num; for example 250 pictures at 25/1 is 10.000 s, with bit_rate
  // = 8*total/seconds rounded, or 0 with no pictures.
  auto finish_run = [&]() {
    ok &= std::fflush(out) == 0;
    if (rec) ok &= std::fflush(rec) == 0;
    if (std::fclose(out_guard.release()) != 0) ok = false;
    if (rec && std::fclose(rec_guard.release()) != 0) ok = false;
    if (!ok) return dev_fail("<%s>: write failed", o.out.c_str());
    const double seconds = static_cast<double>(pictures) * h.rate_den / h.rate_num;
    std::printf("total pictures=%lld bytes=%lld seconds=%.3f bit_rate=%lld stuffing=%d\n", pictures, total, seconds,
                seconds > 0 ? std::llround(8.0 * static_cast<double>(total) / seconds) : 0LL, enc.rc.stuffing_total);
    return 0;
  };
  if (!o.intra_only) {
    // Reconstructions leave in display order: a reference waits for the next.
    Frame held(h.width, h.height, h.chroma_format, interlaced ? 1 : 0);
    // holding is true while held contains a reference reconstruction not yet written.
    bool holding = false;
    const int first = static_cast<int>(o.first_number);
    // Runs once per coded picture and once for the end record, and returns ok as the write result.
    // The end record's bytes go out as well, and it flushes the last held reference.
    SequenceEncoder seq_enc(enc, o.gop_n, o.gop_m, o.closed_gop != 0, o.two_stage != 0, [&](const CodedPicture& p) {
      ok &= std::fwrite(p.data, 1, p.size, out) == p.size;
      total += static_cast<long long>(p.size);
      if (p.is_end()) {
        if (rec && holding) ok &= write_picture(rec, held, h.width, h.height, h.chroma_format);
        return ok;
      }
      ++pictures;
      print_picture(p.number, p.type, static_cast<long long>(p.size));
      if (rec) {
        if (p.type == PictureType::B) {
          ok &= write_picture(rec, *enc.recon, h.width, h.height, h.chroma_format);
        } else {
          if (holding) ok &= write_picture(rec, held, h.width, h.height, h.chroma_format);
          // The whole buffer, padding included, is copied.
          std::memcpy(held.buffer(), enc.recon->buffer(), static_cast<size_t>(held.y_size() + 2 * held.c_size()));
          holding = true;
        }
      }
      return ok;
    });
    for (;;) {
      // A picture read whole goes into a frame the sequence takes as it is;
      // one with padding is copied, padding included, from `cur`.
      std::unique_ptr<Frame> frame = direct ? seq_enc.blank(cur) : nullptr;
      // Pixels go into the new frame, while picture information is always set on cur and copied
      // over at the next steps.
      const int got = next_picture(frame ? *frame : cur);
      if (got < 0) return 1;
      if (got == 0) break;
      // Stream frame numbers start at --first-number.
      cur.set_stream_frame(first + static_cast<int>(coded_frames));
      ++coded_frames;
      if (frame) frame->copy_picture_info(&cur);
      // When push fails, ok tells a write failure apart from a picture the encoder could not code.
      if (!(frame ? seq_enc.push(std::move(frame)) : seq_enc.push(cur))) {
        if (!ok) return dev_fail("<%s>: write failed", o.out.c_str());
        return dev_fail("picture %lld could not be coded", coded_frames - 1);
      }
    }
    // finish codes the pictures still waiting and passes on the end record.
    if (!seq_enc.finish()) return dev_fail("<%s>: write failed", o.out.c_str());
    return finish_run();
  }
  for (;;) {
    const int got = next_picture(cur);
    if (got < 0) return 1;
    if (got == 0) break;
    const bool with_b = o.copy_b && coded_frames > 0;
    // Each input takes two numbers with --copy-b. For example, first number 100 and the third
    // input (coded_frames 2) give I 104 and B 103.
    const long long number = o.first_number + (o.copy_b ? 2 * coded_frames : coded_frames);
    // With a copying B picture in front, the GOP starts at the B picture.
    cur.set_stream_frame(static_cast<int>(with_b ? number - 1 : number));
    enc.closed_gop = with_b ? 0 : 1;
    enc.pichdr->temporal_reference = with_b ? 1 : 0;
    // Each picture is written from the start of obuf, which is why emit always writes from
    // obuf.data().
    BitWriter bw(obuf.data(), obuf.size());
    // Only the reconstruction output shows the coded pictures; none predicts.
    const int bytes = enc.encode_intra_only(&cur, bw, rec != nullptr);
    // Zero or negative byte counts mean coding failed.
    if (bytes <= 0) return dev_fail("picture %lld could not be coded", number);
    emit(static_cast<size_t>(bw.flush()));
    print_picture(number, PictureType::I, bytes);
    total += bytes;
    ++pictures;
    if (with_b) {
      BitWriter bb(obuf.data(), obuf.size());
      enc.pichdr->temporal_reference = 0;
      // The first argument is true for fwd. The reconstruction written next is prev for fwd and
      // the current picture for bwd.
      const int bbytes = enc.vlc_picture_mbi(o.copy_b == 1, &cur, bb);
      if (bb.overflow() || bbytes <= 0) return dev_fail("copying picture %lld could not be coded", number - 1);
      emit(static_cast<size_t>(bb.flush()));
      print_picture(number - 1, PictureType::B, bbytes);
      total += bbytes;
      ++pictures;
      if (rec) ok &= write_picture(rec, o.copy_b == 1 ? prev : *enc.recon, h.width, h.height, h.chroma_format);
    }
    if (rec) ok &= write_picture(rec, *enc.recon, h.width, h.height, h.chroma_format);
    // prev is refreshed only when forward copies need it for the reconstruction output.
    if (rec && o.copy_b == 1)
      std::memcpy(prev.buffer(), enc.recon->buffer(), static_cast<size_t>(prev.y_size() + 2 * prev.c_size()));
    ++coded_frames;
    // On a write failure the loop stops, and finish_run reports it.
    if (!ok) break;
  }
  // The intra-only path writes its own sequence end code, and its 4 bytes count toward total.
  const uint8_t end_code[4] = {0, 0, 1, 0xB7};
  ok &= std::fwrite(end_code, 1, 4, out) == 4;
  total += 4;
  return finish_run();
}

}  // namespace

// Registers the command under the name encode, with its usage, description and entry point.
TAMSEL_DEV_COMMAND(encode, kUsage, "YUV4MPEG2 or raw pictures as an MPEG video elementary stream",
                   run_encode);
