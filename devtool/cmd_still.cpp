// Still output: snapshot (one frame of a clip as BMP or JPEG) and still-seq
// (planar pictures as an MPEG video stream of intra pictures).

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "access/dtv.h"
#include "devtool/command.h"
#include "devtool/frame_access.h"
#include "devtool/input.h"
#include "encode/encoder.h"
#include "formats/frame_jpeg.h"
#include "encode/image_sequence.h"
#include "picture/frame.h"

namespace {

// Only s is lowered, so tail must be lowercase: "OUT.JPG" matches ".jpg".
bool ends_with(const std::string& s, const char* tail) {
  const std::string t = tail;
  if (s.size() < t.size()) return false;
  for (size_t i = 0; i < t.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - t.size() + i])) != t[i]) return false;
  return true;
}

int run_snapshot(int argc, char** argv) {
  const char* name = "snapshot";
  std::vector<std::string> pos;
  long long quality = 90;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quality") {
      if (i + 1 >= argc || !dev_parse_int(argv[i + 1], &quality) || quality < 1 || quality > 100)
        return dev_usage(name, "--quality takes 1..100");
      ++i;
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      return dev_usage(name, "unknown option %s", a.c_str());
    } else {
      pos.push_back(a);
    }
  }
  if (pos.size() != 3) return dev_usage(name, "FILE, FRAME and OUT are needed");
  long long n = 0;
  if (!dev_parse_int(pos[1].c_str(), &n) || n < 0) return dev_usage(name, "FRAME '%s' is not a frame", pos[1].c_str());
  const std::string& out = pos[2];
  // The extension alone chooses the format.
  const bool jpeg = ends_with(out, ".jpg") || ends_with(out, ".jpeg");
  if (!jpeg && !ends_with(out, ".bmp")) return dev_usage(name, "OUT must end .bmp, .jpg or .jpeg");
  if (dev_same_file(pos[0].c_str(), out.c_str())) return dev_fail("<%s>: an output may not be the input", out.c_str());
  const std::string write_name = dev_output_name(out.c_str());
  if (write_name.empty()) return 1;
  FrameAccessArgs fa;
  fa.file = pos[0];
  fa.numbers.push_back(n);
  auto dtv = frame_access_open(fa);
  if (!dtv) return 1;
  // The printed frame is the position the search ended at, read back afterwards.
  dtv->search(static_cast<int>(n), 1);
  Frame* fr = dtv->create_screen();
  if (!fr) return dev_fail("<%s>: frame %lld cannot be shown", pos[0].c_str(), n);
  // Both writers return the byte count, and 0 or less means failure. The bitmap is 24 bits per
  // pixel.
  const long long bytes = jpeg ? save_frame_jpeg(*fr, write_name.c_str(), static_cast<int>(quality))
                               : fr->save_bmp(write_name.c_str(), 24);
  if (bytes <= 0) return dev_fail("<%s>: cannot be written", out.c_str());
  std::printf("frame=%d width=%d height=%d bytes=%lld format=%s\n", dtv->get_position(), fr->get_width(),
              fr->get_height(), bytes, jpeg ? "jpeg" : "bmp");
  return 0;
}

int run_still_seq(int argc, char** argv) {
  const char* name = "still-seq";
  std::vector<std::string> pos;
  // A count of -1 means every whole picture in IN.
  long long count = -1, aspect = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--count") {
      if (i + 1 >= argc || !dev_parse_int(argv[i + 1], &count) || count < 0 || count > 1000000)
        return dev_usage(name, "--count takes a number of pictures");
      ++i;
    } else if (a == "--aspect") {
      if (i + 1 >= argc || !dev_parse_int(argv[i + 1], &aspect) || aspect < 1 || aspect > 15)
        return dev_usage(name, "--aspect takes 1..15");
      ++i;
    } else if (a.size() > 1 && a[0] == '-') {
      return dev_usage(name, "unknown option %s", a.c_str());
    } else {
      pos.push_back(a);
    }
  }
  if (pos.size() != 5) return dev_usage(name, "IN.yuv, WIDTH, HEIGHT, CHROMA and OUT are needed");
  long long w = 0, h = 0;
  int chroma = 1;
  if (!dev_parse_int(pos[1].c_str(), &w) || !dev_parse_int(pos[2].c_str(), &h) || w < 16 || h < 16 || w > 4096 ||
      h > 4096 || (w & 1) || (h & 1))
    return dev_usage(name, "WIDTH and HEIGHT must be even, 16..4096");
  if (!dev_parse_chroma(pos[3].c_str(), &chroma)) return dev_usage(name, "CHROMA takes 420 or 422");
  if (dev_same_file(pos[0].c_str(), pos[4].c_str()))
    return dev_fail("<%s>: an output may not be the input", pos[4].c_str());
  FILE* in = std::fopen(pos[0].c_str(), "rb");
  if (!in) return dev_fail("<%s>: cannot open", pos[0].c_str());
  std::unique_ptr<FILE, int (*)(FILE*)> in_guard(in, std::fclose);
  Frame pic(static_cast<int>(w), static_cast<int>(h), chroma, 0);
  if (!pic.buffer()) return dev_fail("no memory for a %lldx%lld picture", w, h);
  // Chroma width is half the width rounded up. 4:2:2 keeps full height and 4:2:0 halves it. For
  // 720x576 4:2:0 that is 360x288 per chroma plane and 414720 + 2 * 103680 = 622080 bytes a
  // picture.
  const int cw = static_cast<int>(w + 1) / 2, ch = chroma == 2 ? static_cast<int>(h) : static_cast<int>(h + 1) / 2;
  const size_t frame_bytes = static_cast<size_t>(w * h) + 2 * static_cast<size_t>(cw) * ch;
  std::vector<uint8_t> raw(frame_bytes);
  // The pictures of IN in turn, from the start again when N asks for more.
  std::vector<std::vector<uint8_t>> pictures;
  // Reading stops at the first short read, so a trailing partial picture is ignored. With a count
  // it also stops once that many pictures are held.
  while (std::fread(raw.data(), 1, raw.size(), in) == raw.size()) {
    pictures.push_back(raw);
    if (count >= 0 && static_cast<long long>(pictures.size()) >= count) break;
  }
  // A count of 0 accepts an empty IN and writes a stream with no pictures.
  if (pictures.empty() && count != 0) return dev_fail("<%s>: no whole %lldx%lld picture", pos[0].c_str(), w, h);
  if (count < 0) count = static_cast<long long>(pictures.size());
  const std::string write_name = dev_output_name(pos[4].c_str());
  if (write_name.empty()) return 1;
  int failed = 1;
  // failed starts at 1, and the constructor reports success by setting it to 0.
  AddImageSequence seq(write_name.c_str(), &failed);
  if (failed) return dev_fail("<%s>: cannot create", pos[4].c_str());
  if (aspect) seq.set_aspect_ratio(static_cast<int>(aspect));
  for (long long k = 0; k < count; ++k) {
    // The held pictures repeat by index modulo their count: five pictures from two held ones are
    // 0, 1, 0, 1, 0.
    const uint8_t* s = pictures[static_cast<size_t>(k) % pictures.size()].data();
    // Copies tightly packed source rows into a plane whose rows are stride bytes apart.
    auto plane = [](uint8_t* d, int stride, const uint8_t* src, int pw, int ph) {
      for (int y = 0; y < ph; ++y) std::memcpy(d + static_cast<size_t>(y) * stride, src + static_cast<size_t>(y) * pw, size_t(pw));
    };
    plane(pic.y_plane(), pic.padded_width(), s, static_cast<int>(w), static_cast<int>(h));
    plane(pic.cb_plane(), pic.c_width(), s + w * h, cw, ch);
    plane(pic.cr_plane(), pic.c_width(), s + w * h + static_cast<size_t>(cw) * ch, cw, ch);
    if (!seq.add_image(pic.image())) return dev_fail("<%s>: picture %lld could not be written", pos[4].c_str(), k);
  }
  if (seq.close()) return dev_fail("<%s>: write failed", pos[4].c_str());
  // The encoder or its sequence header may be absent, and zeros are printed then.
  const Encoder* enc = seq.get_encoder();
  std::printf("pictures=%d bytes=%lld mpeg=%d frame_rate=%.6f bit_rate=%d\n", seq.get_pictures_written(),
              seq.get_bytes_written(), enc ? (enc->mpeg1 ? 1 : 2) : 0,
              enc && enc->seqhdr ? enc->seqhdr->get_frame_rate() : 0.0, enc && enc->seqhdr ? enc->seqhdr->get_bit_rate() : 0);
  return 0;
}

}  // namespace

TAMSEL_DEV_COMMAND(snapshot, "FILE FRAME OUT.bmp|OUT.jpg [--quality Q]",
                   "one frame of a clip, found by exact search, saved as a bitmap or JPEG still", run_snapshot);
// Registers the command through dev_register directly. Initializing the static bool from it runs
// the registration during static initialization.
static const bool dev_reg_still_seq =
    dev_register(DevCommand{"still-seq", "IN.yuv WIDTH HEIGHT CHROMA OUT [--count N] [--aspect CODE]",
                            "planar pictures in turn as an MPEG video stream of intra pictures", run_still_seq});
