// Stored decisions and source settings (save, load, forward-only, hand-on
// to a frame, the source's coding settings and matrices), frames of another
// geometry, decisions from elsewhere that do not fit the picture, the buffer
// model of copying pictures and new runs, and `tamsel-dev reencode` against
// ffmpeg streams, damaged streams and bad outputs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "decode/picdec.h"
#include "encode/encoder.h"
#include "ffmpeg_oracle.h"
#include "support.h"

namespace {

using tsupport::run;
using tsupport::sh_quote;

std::unique_ptr<Encoder> make_reenc(int mpeg1, int w, int h, int progressive, int quant = 4) {
  SeqHdr seq;
  seq.setup(w, h, 0, 25.0, !mpeg1);
  RecordVideoSetup p;
  p.mpeg1 = mpeg1;
  p.gop_size = 15;
  p.ref_distance = 3;
  p.fixed_mquant = quant;
  p.constant_mquant = quant > 0;
  p.progressive = progressive;
  p.seqhdr = &seq;
  int result = 1;
  auto e = std::make_unique<Encoder>(p, &result);
  EXPECT_EQ(result, 0);
  return e;
}

// A smooth moving picture of the frame's own size.
void paint(Frame& f, int shift) {
  for (int y = 0; y < f.padded_height(); ++y)
    for (int x = 0; x < f.padded_width(); ++x)
      f.y_plane()[y * f.padded_width() + x] = static_cast<uint8_t>(64 + (((x + shift) * 3 + y * 2) & 127));
  for (int y = 0; y < f.c_height(); ++y)
    for (int x = 0; x < f.c_width(); ++x) {
      f.cb_plane()[y * f.c_width() + x] = static_cast<uint8_t>(100 + ((x + y) & 31));
      f.cr_plane()[y * f.c_width() + x] = static_cast<uint8_t>(140 - ((x + shift) & 31));
    }
}

TEST(EncStoredDecisions, SaveLoadForwardAndFrame) {
  auto e = make_reenc(0, 64, 48, 1);
  std::vector<MBInfo> before;
  // Load before any save: traced, nothing changes.
  e->mbinfo[3].mb_type = kMBBackward;
  EXPECT_EQ(e->load_mbi(), 1);
  EXPECT_EQ(e->mbinfo[3].mb_type, kMBBackward);
  for (size_t i = 0; i < e->mbinfo.size(); ++i) {
    e->mbinfo[i].mb_type = static_cast<int>(i % 4 == 0 ? kMBIntra : i % 4 == 1 ? 0x0C : i % 4 == 2 ? 0 : kMBBackward);
    e->mbinfo[i].motion_type = i % 2 ? kMotionField : kMotionFrame;
    for (int k = 0; k < 8; ++k) e->mbinfo[i].mv[k] = static_cast<int>(i) * 3 - k;
  }
  before = e->mbinfo;
  e->save_mbi();
  for (MBInfo& m : e->mbinfo) m = MBInfo{};
  ASSERT_EQ(e->load_mbi(), 0);
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(e->mbinfo[i].mb_type, before[i].mb_type);
    EXPECT_EQ(std::memcmp(e->mbinfo[i].mv, before[i].mv, sizeof before[i].mv), 0);
  }
  e->reset_mbi_to_forward();
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(e->mbinfo[i].mb_type, i % 4 == 0 ? kMBIntra : kMBForward) << i;  // 0x0C, 0 and 4 become 8
    EXPECT_EQ(e->mbinfo[i].motion_type, before[i].motion_type);
    EXPECT_EQ(std::memcmp(e->mbinfo[i].mv, before[i].mv, sizeof before[i].mv), 0);
  }
  Frame f(64, 48, 1, 0);
  e->mesearch->last_cost = 321;
  e->mesearch->last_cost_bwd = 654;
  e->store_mbi_in_frame(&f);
  ASSERT_EQ(f.mb_count(), e->mb_count2);
  EXPECT_EQ(f.mb_info()[5].mb_type, e->mbinfo[5].mb_type);
  EXPECT_EQ(f.picture_values()[0], 321);
  EXPECT_EQ(f.picture_values()[1], 654);
  EXPECT_EQ(f.picture_values()[2], 0);
  EXPECT_EQ(f.picture_values()[3], 0);
}

TEST(EncStoredDecisions, SourceCodingSettingsAndMatrices) {
  PicHdr src;
  src.mpeg2 = 1;
  src.coding_ext = std::make_unique<PicCodingExt>();
  src.coding_ext->intra_dc_precision = 3;
  src.coding_ext->q_scale_type = 0;
  src.coding_ext->intra_vlc_format = 1;
  src.coding_ext->alternate_scan = 1;
  src.coding_ext->frame_pred_frame_dct = 0;
  auto m1 = make_reenc(1, 64, 48, 1);
  m1->copy_picture_coding_ext(&src);  // MPEG-1 output: nothing changes
  EXPECT_EQ(m1->pichdr->coding_ext->intra_dc_precision, 0);
  EXPECT_EQ(m1->alternate_scan[1], 0);
  auto m2 = make_reenc(0, 64, 48, 0);
  m2->copy_picture_coding_ext(&src);
  EXPECT_EQ(m2->pichdr->coding_ext->intra_dc_precision, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m2->q_scale_type[i], 0);
    EXPECT_EQ(m2->intra_vlc_format[i], 1);
    EXPECT_EQ(m2->alternate_scan[i], 1);
    EXPECT_EQ(m2->frame_pred_frame_dct[i], 0);  // coding reads the tables, so they take it
  }
  // A source without loaded matrices: the default intra matrix, flat 16.
  SeqHdr plain;
  plain.setup(64, 48, 0, 25.0, 1);
  ASSERT_EQ(m2->set_quant_matrices(&plain), 0);
  uint8_t got[64];
  m2->seqhdr->get_intra_matrix(got);
  EXPECT_EQ(std::memcmp(got, kDefaultIntraMatrix, 64), 0);
  m2->seqhdr->get_non_intra_matrix(got);
  for (uint8_t v : got) EXPECT_EQ(v, 16);
  // A loaded one is taken whole.
  uint8_t custom[64];
  for (int i = 0; i < 64; ++i) custom[i] = static_cast<uint8_t>(8 + i);
  ASSERT_EQ(plain.set_intra_matrix(custom), 0);
  ASSERT_EQ(m2->set_quant_matrices(&plain), 0);
  m2->seqhdr->get_intra_matrix(got);
  EXPECT_EQ(std::memcmp(got, custom, 64), 0);
}

// A mean quantiser in value units becomes the code of the picture's scale.
TEST(EncStoredDecisions, MeanQuantiserValueToCode) {
  auto m1 = make_reenc(1, 64, 48, 1);
  auto m2 = make_reenc(0, 64, 48, 0);
  EXPECT_EQ(m1->quant_code_of_value(12.0, PictureType::P), 6);   // MPEG-1: code x 2
  m2->q_scale_type[0] = 0;
  EXPECT_EQ(m2->quant_code_of_value(14.0, PictureType::I), 7);   // linear
  m2->q_scale_type[1] = 1;
  EXPECT_EQ(m2->quant_code_of_value(14.0, PictureType::P), 11);  // non-linear: scale 14 is code 11
  EXPECT_EQ(kNonLinearQuantScale[m2->quant_code_of_value(70.0, PictureType::P)], 72);
  EXPECT_EQ(m2->quant_code_of_value(0.0, PictureType::P), 1);
  EXPECT_EQ(m2->quant_code_of_value(500.0, PictureType::I), 31);
}

// Decodes the picture the encoder just wrote and compares with its recon.
void expect_decodes_to_recon(Encoder& e, const uint8_t* data, int bytes, Frame* fwd, Frame* bwd, Frame* out) {
  PicDecoder d(e.seqhdr.get());
  ASSERT_GT(d.decode_picture(data, bytes, out, fwd, bwd), 0);
  EXPECT_EQ(d.get_concealed_count(), 0);
  EXPECT_EQ(std::memcmp(out->y_plane(), e.recon->y_plane(), static_cast<size_t>(e.recon->y_size())), 0);
}

// Frames of another geometry are coded from work frames: padding only
// differs (720x486 progressive frame into an interlaced 512-line coder):
// the picture is copied, not stretched; another size is resampled.
TEST(EncWorkFrames, PaddingCopiedOtherSizesScaled) {
  struct Case {
    int coder_w, coder_h, progressive, frame_w, frame_h;
    double min_psnr;  // of the displayed area against the frame (copied cases only)
  };
  const Case cases[] = {{720, 486, 0, 720, 486, 40.0}, {720, 480, 1, 704, 480, 0.0}, {352, 240, 0, 720, 480, 0.0}};
  for (const Case& c : cases) {
    auto e = make_reenc(0, c.coder_w, c.coder_h, c.progressive, 2);
    Frame f(c.frame_w, c.frame_h, 1, 0);
    paint(f, 0);
    f.set_progressive_frame(1);
    std::vector<uint8_t> buf(1 << 21);
    BitWriter bw(buf.data(), buf.size());
    const int bytes = e->encode_picture(&f, nullptr, nullptr, PictureType::I, 0, bw, 0, nullptr, 1);
    ASSERT_GT(bytes, 0) << c.frame_w << "x" << c.frame_h;
    Frame out(c.coder_w, c.coder_h, 1, c.progressive ? 0 : 1);
    expect_decodes_to_recon(*e, buf.data(), static_cast<int>(bw.flush()), nullptr, nullptr, &out);
    if (c.min_psnr > 0) {
      double worst = 99;
      for (int y = 0; y < c.frame_h; ++y)
        worst = std::min(worst, tsupport::psnr(f.y_plane() + y * f.padded_width(), e->recon->y_plane() + y * e->width,
                                               static_cast<size_t>(c.frame_w)));
      EXPECT_GT(worst, c.min_psnr);  // every line where it was, the last one too
    }
  }
}

// Decisions from elsewhere (wrong counts, impossible types, far vectors,
// fields in a progressive picture) are fitted before coding: every picture
// codes, decodes without concealment and equals the reconstruction.
TEST(EncForeignDecisions, AnyRecordsCodeToDecodablePictures) {
  std::mt19937 rng(17);
  for (int mpeg1 : {0, 1}) {
    auto e = make_reenc(mpeg1, 96, 64, mpeg1 ? 1 : 0, 5);
    Frame cur(96, 64, 1, mpeg1 ? 0 : 1), a(96, 64, 1, mpeg1 ? 0 : 1), b(96, 64, 1, mpeg1 ? 0 : 1),
        out(96, 64, 1, mpeg1 ? 0 : 1);
    std::vector<uint8_t> buf(1 << 20);
    paint(cur, 0);
    BitWriter bw0(buf.data(), buf.size());
    ASSERT_GT(e->encode_picture(&cur, nullptr, nullptr, PictureType::I, 0, bw0, 0, nullptr, 1), 0);
    std::memcpy(a.buffer(), e->recon->buffer(), static_cast<size_t>(a.y_size() + 2 * a.c_size()));
    paint(cur, 5);
    BitWriter bw1(buf.data(), buf.size());
    ASSERT_GT(e->encode_picture(&cur, nullptr, nullptr, PictureType::P, 0, bw1, 0, nullptr, 1), 0);
    std::memcpy(b.buffer(), e->recon->buffer(), static_cast<size_t>(b.y_size() + 2 * b.c_size()));
    for (int round = 0; round < 12; ++round) {
      const int count = static_cast<int>(rng() % (e->mbinfo.size() + 4));  // too few, exact, too many
      std::vector<MBInfo> states(static_cast<size_t>(count) + 1);
      for (MBInfo& m : states) {
        m.mb_type = static_cast<int>(rng());
        m.motion_type = static_cast<int>(rng() % 5);
        m.dct_type = static_cast<int>(rng() % 3);
        m.skipped = static_cast<int>(rng() & 1);
        for (int& v : m.mv) v = static_cast<int>(rng() % 4097) - 2048;
      }
      const PictureType type = round % 2 ? PictureType::B : PictureType::P;
      e->closed_gop = round % 4 == 1;
      // B pictures come between the two references; P pictures follow the
      // newer one but are not kept (their reconstruction would move the
      // references of the next round).
      paint(cur, 3 + round);
      BitWriter bw(buf.data(), buf.size());
      const int bytes = e->encode_picture(&cur, nullptr, nullptr, type, 1, bw, 0, states.data(), count, 1);
      ASSERT_GT(bytes, 0) << "mpeg1=" << mpeg1 << " round " << round;
      Frame* fwd = type == PictureType::P ? &b : e->closed_gop ? &b : &a;
      expect_decodes_to_recon(*e, buf.data(), static_cast<int>(bw.flush()), fwd, &b, &out);
      if (type == PictureType::P) {  // the newest reference is now this P picture
        std::memcpy(a.buffer(), b.buffer(), static_cast<size_t>(a.y_size() + 2 * a.c_size()));
        std::memcpy(b.buffer(), e->recon->buffer(), static_cast<size_t>(b.y_size() + 2 * b.c_size()));
      }
    }
  }
}

// A copying B picture's bits reach the buffer model; a new run starts it
// empty.
TEST(EncBufferModel, CopyingPicturesCountAndRunsRestart) {
  auto e = make_reenc(0, 64, 48, 1, 0);
  Frame f(64, 48, 1, 0);
  paint(f, 0);
  std::vector<uint8_t> buf(1 << 20);
  BitWriter bw(buf.data(), buf.size());
  ASSERT_GT(e->encode_picture(&f, nullptr, nullptr, PictureType::I, 0, bw, 0, nullptr, 1), 0);
  const double bits = e->rc.bits_total;
  BitWriter bb(buf.data(), buf.size());
  const int copy = e->vlc_picture_mbi(1, &f, bb);
  ASSERT_GT(copy, 0);
  EXPECT_EQ(e->rc.bits_total, bits + 8.0 * copy);
  e->rc_start_run();
  EXPECT_EQ(e->rc.bits_total, 0.0);
  EXPECT_EQ(e->rc.decoding_time, 0.0);
}

// ---- tamsel-dev reencode ------------------------------------------------------

// ffmpeg MPEG-2 with loaded matrices, open GOPs of 15/3 (fixture script).
std::string source() { return tsupport::fixture("reenc_src.m2v"); }

std::vector<uint8_t> decode(const std::string& es, const std::string& yuv) {
  std::vector<std::string> lines;
  EXPECT_EQ(tsupport::dev("decode " + sh_quote(es) + " " + sh_quote(yuv), &lines), 0);
  return tsupport::read_file(yuv);
}

std::string matrices(const std::string& es) {
  std::string out, kept;
  run("ffmpeg -nostdin -hide_banner -i " + sh_quote(es) + " -c copy -bsf:v trace_headers -f null - 2>&1", &out);
  for (const std::string& l : tsupport::split_lines(out)) {
    if (l.find("quantiser_matrix[") == std::string::npos) continue;
    kept += l.substr(l.find("quantiser_matrix[")) + "\n";
    if (kept.size() > 8000) break;  // the first sequence header's
  }
  return kept;
}

TEST(EncReencode, OwnDecisionsKeepFramesMatricesAndQuality) {
  TSUPPORT_NEED_FIXTURES("reenc_src.m2v");
  const std::string dir = tsupport::temp_dir();
  const std::string src = source(), out = dir + "/out.m2v";
  std::vector<std::string> lines;
  ASSERT_EQ(tsupport::dev("reencode " + sh_quote(src) + " " + sh_quote(out), &lines), 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(tsupport::field_int(lines.back(), "pictures"), 45);
  const long long sb = tsupport::field_int(lines.back(), "src_bytes"), ob = tsupport::field_int(lines.back(), "bytes");
  EXPECT_GT(ob, sb / 2);
  EXPECT_LT(ob, sb * 3 / 2);
  EXPECT_EQ(tsupport::ffmpeg_strict_messages(out), "");
  const std::string m = matrices(out);
  EXPECT_NE(m.find("quantiser_matrix[1] "), std::string::npos);
  EXPECT_EQ(m, matrices(src));
  const std::vector<uint8_t> a = decode(src, dir + "/a.yuv"), b = decode(out, dir + "/b.yuv");
  const size_t fs = 352 * 288 * 3 / 2;
  ASSERT_EQ(a.size(), 45 * fs);
  ASSERT_EQ(b.size(), a.size());
  double sum = 0, worst = 99;
  for (size_t i = 0; i < 45; ++i) {
    const double p = tsupport::psnr(a.data() + i * fs, b.data() + i * fs, 352 * 288);
    sum += p;
    worst = std::min(worst, p);
  }
  EXPECT_GE(sum / 45, 40.0);
  EXPECT_GE(worst, 35.0);
  if (tsupport::have_program("mpeg2dec")) {
    std::string said;
    EXPECT_EQ(run("mpeg2dec -o null " + sh_quote(out) + " 2>&1", &said), 0);
    EXPECT_NE(said.find("45 frames"), std::string::npos) << said;
  }
}

TEST(EncReencode, ChosenGopsSearchedDecisionsAndFixedQuantiser) {
  TSUPPORT_NEED_FIXTURES("reenc_src.m2v");
  const std::string dir = tsupport::temp_dir();
  const std::string src = source(), out = dir + "/out.m2v";
  // Coded order of the source's open GOPs: 13, 15 and 17 pictures.
  struct Case {
    const char* options;
    int pictures;
  };
  for (const Case& c : {Case{"--gops 1:1", 15}, Case{"--gops 2:5", 17}, Case{"--decisions search", 45},
                        Case{"--quant 9", 45}}) {
    std::vector<std::string> lines;
    ASSERT_EQ(tsupport::dev("reencode " + sh_quote(src) + " " + sh_quote(out) + " " + c.options, &lines), 0);
    EXPECT_EQ(tsupport::field_int(lines.back(), "pictures"), c.pictures) << c.options;
    EXPECT_EQ(tsupport::ffmpeg_strict_messages(out), "") << c.options;
    if (std::string(c.options) == "--quant 9")  // the source's linear scale: code 9 is value 18
      for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(tsupport::field(lines[i], "mquant"), "18.00") << lines[i];
  }
  // A GOP taken from the middle starts closed: nothing before it is coded.
  std::vector<std::string> lines;
  ASSERT_EQ(tsupport::dev("reencode " + sh_quote(src) + " " + sh_quote(out) + " --gops 1:1", &lines), 0);
  ASSERT_EQ(tsupport::dev("headers " + sh_quote(out), &lines), 0);
  bool seen = false;
  for (const std::string& l : lines)
    if (l.rfind("gop ", 0) == 0 && !seen) {
      EXPECT_EQ(tsupport::field(l, "closed"), "1");
      seen = true;
    }
  EXPECT_TRUE(seen);
}

TEST(EncReencode, DamagedStreamsAndBadOutputs) {
  TSUPPORT_NEED_FIXTURES("reenc_src.m2v");
  const std::string dir = tsupport::temp_dir();
  const std::string src = source(), out = dir + "/out.m2v";
  std::vector<uint8_t> data = tsupport::read_file(src);
  ASSERT_GT(data.size(), 1000u);
  std::mt19937 rng(3);
  std::vector<std::vector<uint8_t>> bad;
  bad.emplace_back(data.begin(), data.begin() + static_cast<long>(data.size() / 3));  // truncated
  for (int k = 0; k < 3; ++k) {
    std::vector<uint8_t> v = data;
    for (int f = 0; f < 40; ++f) v[rng() % v.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    bad.push_back(v);
  }
  bad.emplace_back(4000, 0x47);  // not a stream at all
  for (size_t i = 0; i < bad.size(); ++i) {
    const std::string in = dir + "/bad" + std::to_string(i) + ".m2v";
    ASSERT_TRUE(tsupport::write_file(in, bad[i]));
    const int rc = run(sh_quote(tsupport::dev_tool()) + " reencode " + sh_quote(in) + " " + sh_quote(out) +
                       " >/dev/null 2>&1");
    EXPECT_TRUE(rc == 0 || rc == 1) << "case " << i << " rc " << rc;  // never a crash
    if (rc == 0 && i == 0) EXPECT_EQ(tsupport::ffmpeg_strict_messages(out), "");
  }
  // Every sequence header claiming 4095x4095: refused at the first picture
  // instead of coding concealed pictures of that size.
  {
    std::vector<uint8_t> v = data;
    int patched = 0;
    for (size_t i = 0; i + 7 < v.size(); ++i)
      if (v[i] == 0 && v[i + 1] == 0 && v[i + 2] == 1 && v[i + 3] == 0xB3) {
        v[i + 4] = 0xFF;
        v[i + 5] = 0xFF;
        v[i + 6] = 0xFF;
        ++patched;
      }
    ASSERT_GT(patched, 0);
    const std::string in = dir + "/huge.m2v", huge_out = dir + "/huge_out.m2v";
    ASSERT_TRUE(tsupport::write_file(in, v));
    const std::vector<uint8_t> earlier{'k', 'e', 'e', 'p'};
    ASSERT_TRUE(tsupport::write_file(huge_out, earlier));
    std::string said;
    EXPECT_EQ(run(sh_quote(tsupport::dev_tool()) + " reencode " + sh_quote(in) + " " + sh_quote(huge_out) + " 2>&1",
                  &said),
              1);
    EXPECT_NE(said.find("the slices do not fill the 4095 x 4095 picture"), std::string::npos) << said;
    EXPECT_EQ(said.find("pic n="), std::string::npos) << said;
    EXPECT_TRUE(tsupport::read_file(huge_out) == earlier) << "the earlier output stays";
    EXPECT_FALSE(tsupport::partial_left(huge_out));
  }
  const std::string copy = dir + "/copy.m2v";
  ASSERT_TRUE(tsupport::write_file(copy, data));
  EXPECT_EQ(run(sh_quote(tsupport::dev_tool()) + " reencode " + sh_quote(copy) + " " + sh_quote(copy) + " 2>/dev/null"),
            1);
  EXPECT_EQ(tsupport::read_file(copy), data);
  EXPECT_NE(run(sh_quote(tsupport::dev_tool()) + " reencode " + sh_quote(src) + " /dev/full >/dev/null 2>&1"), 0);
}

}  // namespace

namespace {

// Luma PSNR of a PGM frame of mpeg2dec (the luma rows first) against a frame.
std::vector<std::vector<uint8_t>> pgm_lumas(const std::string& pgm, int w, int h) {
  std::vector<std::vector<uint8_t>> out;
  size_t pos = 0;
  while (pos < pgm.size()) {
    int fw = 0, fh = 0, maxval = 0, used = 0;
    if (std::sscanf(pgm.c_str() + pos, "P5 %d %d %d%n", &fw, &fh, &maxval, &used) != 3 || fw != w) break;
    pos += static_cast<size_t>(used) + 1;
    if (pos + static_cast<size_t>(fw) * fh > pgm.size()) break;
    out.emplace_back(pgm.begin() + static_cast<std::ptrdiff_t>(pos),
                     pgm.begin() + static_cast<std::ptrdiff_t>(pos + static_cast<size_t>(w) * h));
    pos += static_cast<size_t>(fw) * fh;
  }
  return out;
}

// A picture that slopes down in its upper half and its last eighth and
// repeats every 16 lines (8 chroma lines) between.
void paint_bands(Frame& f) {
  const int h = f.padded_height();
  auto repeats = [h](int y) { return y >= h / 2 && y < h - h / 8; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < f.padded_width(); ++x)
      f.y_plane()[y * f.padded_width() + x] =
          static_cast<uint8_t>(40 + ((x * 3 + (repeats(y) ? (y % 16) * 11 : y * 2)) & 127));
  for (int y = 0; y < f.c_height(); ++y)
    for (int x = 0; x < f.c_width(); ++x) {
      f.cb_plane()[y * f.c_width() + x] = static_cast<uint8_t>(100 + ((x + (repeats(2 * y) ? (y % 8) * 3 : y)) & 31));
      f.cr_plane()[y * f.c_width() + x] = static_cast<uint8_t>(140 - (x & 31));
    }
}

}  // namespace

// Field vectors in frame pictures whose coded difference would need the
// modulo wrap, also after a skipped macroblock: decoders that leave those
// vectors unwrapped must still show what we reconstructed, in P and B
// pictures.
TEST(EncForeignDecisions, FieldPredictionDecodesAlikeInEveryDecoder) {
  if (!tsupport::have_program("mpeg2dec")) GTEST_SKIP() << "mpeg2dec is not installed";
  const int w = 96, h = 128, cols = w / 16;
  // Coarse enough that an exact prediction leaves nothing to code.
  auto e = make_reenc(0, w, h, 0, 16);
  Frame cur(w, h, 1, 1);
  std::vector<uint8_t> buf(1 << 20), stream;
  auto code = [&](PictureType type, int distance, const std::vector<MBInfo>* states) {
    BitWriter bw(buf.data(), buf.size());
    const int bytes = e->encode_picture(&cur, nullptr, nullptr, type, distance, bw, 0, states ? states->data() : nullptr,
                                        states ? static_cast<int>(states->size()) : 0, 1);
    ASSERT_GT(bytes, 0);
    stream.insert(stream.end(), buf.data(), buf.data() + bw.flush());
  };
  // Row 2: field vectors up and down by most of the range (the second's
  // differences would wrap). Row 5, in the repeating band, in a picture of
  // its own (a wider f_code would hide it): field vectors, then a frame
  // vector of 16 lines equal to the top field's (it predicts exactly, so it
  // is skipped and would leave the bottom field's predictor as it was), then
  // field vectors whose bottom difference would wrap from that predictor.
  auto decisions = [&](int dirs, bool wrap_row, bool skip_row) {
    std::vector<MBInfo> s(static_cast<size_t>(cols * (h / 16)));
    for (MBInfo& m : s) {
      m.mb_type = dirs;
      m.motion_type = kMotionFrame;
    }
    MBInfo* wraps = &s[static_cast<size_t>(2 * cols)];
    MBInfo* skips = &s[static_cast<size_t>(5 * cols)];
    for (int d = 0; d < 2; ++d) {
      if (!(dirs & (d ? kMBBackward : kMBForward))) continue;
      for (int f = 0; f < 2; ++f) {
        if (wrap_row) {
          wraps[2].motion_type = wraps[3].motion_type = kMotionField;
          mbi_field_sel(wraps[2], f, d) = mbi_field_sel(wraps[3], f, d) = f;
          mbi_mv(wraps[2], f, d, 1) = 29;
          mbi_mv(wraps[3], f, d, 1) = f ? -25 : -30;
        }
        if (skip_row) {
          skips[2].motion_type = skips[4].motion_type = kMotionField;
          mbi_field_sel(skips[2], f, d) = mbi_field_sel(skips[4], f, d) = f;
          mbi_mv(skips[2], f, d, 1) = f ? 20 : -16;
          mbi_mv(skips[4], f, d, 1) = -15;
          mbi_mv(skips[3], 0, d, 1) = -32;
        }
      }
    }
    return s;
  };
  std::vector<std::vector<uint8_t>> recons;
  auto keep = [&] { recons.emplace_back(e->recon->y_plane(), e->recon->y_plane() + w * h); };
  paint_bands(cur);
  code(PictureType::I, 0, nullptr);
  keep();
  const std::vector<MBInfo> p = decisions(kMBForward, true, false);
  code(PictureType::P, 0, &p);
  const std::vector<uint8_t> p_recon(e->recon->y_plane(), e->recon->y_plane() + w * h);
  for (bool wrap_row : {true, false}) {
    const std::vector<MBInfo> b = decisions(kMBForward | kMBBackward, wrap_row, !wrap_row);
    code(PictureType::B, wrap_row ? 1 : 2, &b);
    keep();
  }
  recons.push_back(p_recon);  // shown after the B pictures
  for (uint8_t c : {0x00, 0x00, 0x01, 0xB7}) stream.push_back(c);
  const std::string dir = tsupport::temp_dir(), es = dir + "/field.m2v";
  FILE* f = std::fopen(es.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(stream.data(), 1, stream.size(), f);
  std::fclose(f);
  std::string pgm;
  ASSERT_EQ(run("mpeg2dec -o pgmpipe " + sh_quote(es) + " 2>/dev/null", &pgm), 0);
  const auto frames = pgm_lumas(pgm, w, h);
  ASSERT_EQ(frames.size(), recons.size());
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_GE(tsupport::psnr(frames[i].data(), recons[i].data(), static_cast<size_t>(w) * h), 50.0) << "picture " << i;
}
