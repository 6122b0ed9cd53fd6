/*
 * Checks the AC-3 parser three ways: with small headers built bit by bit through BitWriter, with
 * fixture files, and with the command-line tool compared against ffprobe and ffmpeg. The header
 * and optional_fields_frame helpers write syncinfo and bsi into zero-filled buffers, which
 * AC3FrmHdr::decode then reads back. decode returns the byte offset of the sync word it stopped
 * at, and its valid field says whether a frame was accepted. Frame runs, reference searches,
 * AudioInfo filling and the AC3Descriptor round trip all build on those decoded headers. Trace
 * text is checked through a TraceCapture created before the call whose messages are inspected.
 */
#include "foundation/ac3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/audio_info.h"
#include "foundation/bitstream.h"
#include "support/support.h"

namespace {

// syncinfo and bsi of a frame, no CRC (the body stays zero):
//   0B77 | crc1(16) | fscod(2) frmsizecod(6) | bsid(5) bsmod(3) | acmod(3)
//   [cmixlev(2)] [surmixlev(2)] [dsurmod(2)] lfeon(1) dialnorm(5) compre(1)
//   langcode(1) audprodie(1) [1+1 fields] copyrightb(1) origbs(1)
//   timecod1e(1) timecod2e(1) addbsie(1)
std::vector<uint8_t> header(int fscod, int frmsizecod, int bsid = 8, int acmod = 2, int lfeon = 0, size_t size = 64) {
  // The buffer starts all zero, so every bit not written below is zero, including both CRC words
  // and the whole body; for that reason these frames are decoded without kAC3CheckCrc.
  std::vector<uint8_t> v(size, 0);
  BitWriter w(v.data(), v.size());
  w.put_bits(0x0B77, 16);
  // crc1 is left zero; the CRC tests use a real fixture instead.
  w.put_bits(0, 16);
  w.put_bits(fscod, 2);
  w.put_bits(frmsizecod, 6);
  w.put_bits(bsid, 5);
  w.put_bits(0, 3);
  w.put_bits(acmod, 3);
  // cmixlev is written only for odd acmod other than 1, surmixlev when bit 2 of acmod is set, and
  // dsurmod only for acmod 2. For example, acmod 7 writes cmixlev and surmixlev, while acmod 2
  // writes only dsurmod.
  if ((acmod & 1) && acmod != 1) w.put_bits(1, 2);
  if (acmod & 4) w.put_bits(1, 2);
  if (acmod == 2) w.put_bits(2, 2);
  w.put_bits(lfeon, 1);
  // dialnorm 27 is followed by compre 0, so no compr byte comes after it.
  w.put_bits(27, 5);
  w.put_bits(0, 1);
  w.put_bits(1, 1);  // langcode
  w.put_bits(9, 8);  // English
  // audprodie 0, so no mixing-level fields follow.
  w.put_bits(0, 1);
  // acmod 0 (1+1) repeats dialnorm, compre, langcode, langcod and audprodie for the second
  // channel; this is where the dual-header check reads langcod2 15.
  if (acmod == 0) {
    w.put_bits(27, 5);
    w.put_bits(0, 1);
    w.put_bits(1, 1);
    w.put_bits(15, 8);  // French
    w.put_bits(0, 1);
  }
  w.put_bits(0, 5);
  w.flush();
  return v;
}

std::vector<uint8_t> fixture_bytes(const std::string& name) { return tsupport::read_file(tsupport::fixture(name)); }

TEST(AC3Bsi, RatesSizesAndChannels) {
  struct Row {
    int fscod, frmsizecod, bsid, acmod, lfeon;
    int sample_rate, bit_rate, frame_size, channels;
  };
  // Each row is one header and its expected decode. At fscod 1 (44.1 kHz), frmsizecod 0 and 1
  // share 32 kbit/s but give 138 and 140 bytes. bsid 9 halves and bsid 10 quarters the 48 kHz rate
  // (24000, 12000) with bit rate and frame size unchanged. Channel counts include the LFE: acmod 7
  // with lfeon is 6, acmod 6 with lfeon is 5, and acmod 0 (1+1) counts 2.
  const Row rows[] = {
      {0, 0, 8, 2, 0, 48000, 32000, 128, 2},    {1, 0, 8, 2, 0, 44100, 32000, 138, 2},
      {1, 1, 8, 2, 0, 44100, 32000, 140, 2},    {2, 0, 8, 2, 0, 32000, 32000, 192, 2},
      {0, 28, 8, 7, 1, 48000, 384000, 1536, 6}, {1, 29, 8, 7, 1, 44100, 384000, 1672, 6},
      {0, 37, 8, 1, 0, 48000, 640000, 2560, 1}, {2, 37, 8, 0, 0, 32000, 640000, 3840, 2},
      {0, 10, 9, 3, 0, 24000, 80000, 320, 3},  // half rate: the bit rate is not scaled
      {0, 10, 10, 6, 1, 12000, 80000, 320, 5},  {1, 28, 6, 4, 0, 44100, 384000, 1670, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "fscod " << r.fscod << " frmsizecod " << r.frmsizecod << " bsid " << r.bsid);
    const auto v = header(r.fscod, r.frmsizecod, r.bsid, r.acmod, r.lfeon);
    AC3FrmHdr h;
    // decode returns the sync word's offset, 0 here because the header starts the buffer; valid
    // must be checked separately.
    ASSERT_EQ(h.decode(v.data(), int(v.size()), 0), 0);
    ASSERT_EQ(h.valid, 1);
    EXPECT_EQ(h.sample_rate, r.sample_rate);
    EXPECT_EQ(h.bit_rate, r.bit_rate);
    EXPECT_EQ(h.frame_size, r.frame_size);
    EXPECT_EQ(h.get_channels(), r.channels);
    // channels stays 2 for every row, even mono and 5.1; only get_channels() gives the layout's
    // full count.
    EXPECT_EQ(h.channels, 2);
    EXPECT_EQ(h.bsi.langcod, 9);
  }
  AC3FrmHdr h;
  // frmsizecod 8 with acmod 0 takes the 1+1 branch of header, whose second langcod is 15.
  const auto dual = header(0, 8, 8, 0);
  ASSERT_EQ(h.decode(dual.data(), int(dual.size()), 0), 0);
  EXPECT_EQ(h.bsi.langcod2, 15);
}

TEST(AC3FrmHdr, IllegalCodesAreSteppedOver) {
  // A would-be header with fscod 3 two bytes in front of the true frame.
  auto v = header(0, 8, 8, 2, 0, 80);
  // 0xC0 | 8 puts fscod 3 in the top two bits of the fifth byte and frmsizecod 8 in the low six.
  // fscod 3 has no sample rate, so decode must move on to the next sync word.
  std::vector<uint8_t> bad = {0x0B, 0x77, 0x00, 0x00, 0xC0 | 8};
  v.insert(v.begin(), bad.begin(), bad.end());
  tsupport::TraceCapture trace;
  AC3FrmHdr h;
  // 5 is bad.size(), the offset of the real sync word behind the rejected one.
  EXPECT_EQ(h.decode(v.data(), int(v.size()), 0), 5);
  EXPECT_EQ(h.valid, 1);
  EXPECT_TRUE(trace.contains("illegal code: fscod = 3"));

  // frmsizecod 38 is one past 37, the largest code used in the rate rows above.
  const auto big = header(0, 38);
  h.decode(big.data(), int(big.size()), 0);
  EXPECT_EQ(h.valid, 0);
  EXPECT_TRUE(trace.contains("illegal code: frmsizecod = 38"));
  // The same header with bsid 16 must be refused.
  const auto eac3 = header(0, 8, 16);
  h.decode(eac3.data(), int(eac3.size()), 0);
  EXPECT_EQ(h.valid, 0) << "bsid 16 is Enhanced AC-3";

  // Four bytes cannot reach the fscod/frmsizecod byte. decode still returns 0, so a zero return
  // alone does not mean a frame was found; only valid says so.
  EXPECT_EQ(h.decode(v.data(), 4, 0), 0);
  EXPECT_EQ(h.valid, 0);
  EXPECT_TRUE(trace.contains("bytes = 4 (<5)"));
  // A byte of 0x0B is never followed by 0x77 here, so no sync word exists anywhere in the buffer.
  std::vector<uint8_t> none(100, 0x0B);
  h.decode(none.data(), int(none.size()), 0);
  EXPECT_EQ(h.valid, 0);
}

TEST(AC3FrmHdr, CrcChecksBothParts) {
  const auto file = fixture_bytes("ac3_48000_2ch.ac3");
  ASSERT_GT(file.size(), 4000u);
  AC3FrmHdr h;
  // kAC3CheckCrc makes decode verify the first frame's CRCs; the fixture carries real CRCs, unlike
  // the built headers.
  ASSERT_EQ(h.decode(file.data(), int(file.size()), kAC3CheckCrc), 0);
  ASSERT_EQ(h.valid, 1);
  const int fs = h.frame_size;
  // check_crc returns 0 when both parts check out over a buffer holding the whole frame.
  EXPECT_EQ(check_crc(fs, file.data(), int(file.size())), 0);
  // One byte short of the frame it returns 0xFFFF rather than 0, so a truncated frame does not
  // pass.
  EXPECT_EQ(check_crc(fs, file.data(), fs - 1), 0xFFFF);

  tsupport::TraceCapture trace;
  auto late = file;
  // Only the second CRC covers this byte, so check_crc must fail and its trace must name crc2.
  late[size_t(fs) - 10] ^= 0x40;  // after the first 5/8
  EXPECT_NE(check_crc(fs, late.data(), int(late.size())), 0);
  EXPECT_TRUE(trace.contains("crc2"));
  // Not valid, and the search does not go on to the next (good) frame.
  EXPECT_EQ(h.decode(late.data(), int(late.size()), kAC3CheckCrc), 0);
  EXPECT_EQ(h.valid, 0);
  EXPECT_TRUE(trace.contains("CRC error detected"));
  // Without the CRC flag the header is taken.
  EXPECT_EQ(h.decode(late.data(), int(late.size()), 0), 0);
  EXPECT_EQ(h.valid, 1);
  // A frame shorter than the buffer holds skips the check.
  EXPECT_EQ(h.decode(late.data(), fs - 20, kAC3CheckCrc), 0);
  EXPECT_EQ(h.valid, 1);

  auto early = file;
  // Byte 40 lies inside the first 5/8 of any frame of at least 128 bytes (5/8 × 128 = 80), the
  // smallest size in the rows above, so crc1 catches it.
  early[40] ^= 0x01;
  EXPECT_NE(check_crc(fs, early.data(), int(early.size())), 0);
  EXPECT_TRUE(trace.contains("crc1"));
}

TEST(AC3FrmHdr, CompareAndMaxFrameSize) {
  const auto v = header(1, 20);  // 44.1 kHz, 192 kbit/s: 834 bytes
  AC3FrmHdr a;
  a.decode(v.data(), int(v.size()), 0);
  EXPECT_EQ(a.frame_size, 834);
  // get_max_frame_size gives the longer of the two alternating 44.1 kHz lengths, 834 + 2 = 836.
  EXPECT_EQ(a.get_max_frame_size(), 836);
  AC3FrmHdr b = a;
  b.frame_size = 836;
  EXPECT_TRUE(a.equals(b)) << "44.1 kHz frames alternate in length";
  b.frame_size = 837;
  EXPECT_FALSE(a.equals(b));
  // compare returns a bit mask of what differs. A frame size beyond the tolerance gives 8, a
  // different bit rate alone gives 2, and a different layout (acmod 7 with LFE against stereo)
  // sets bit 0.
  EXPECT_EQ(a.compare(b), 8);
  b = a;
  b.bit_rate = 224000;
  EXPECT_EQ(a.compare(b), 2);
  const auto six = header(1, 20, 8, 7, 1);
  b.decode(six.data(), int(six.size()), 0);
  EXPECT_EQ(a.compare(b) & 1, 1);

  const auto w48 = header(0, 20);
  AC3FrmHdr c;
  c.decode(w48.data(), int(w48.size()), 0);
  b = c;
  b.frame_size += 2;
  EXPECT_FALSE(c.equals(b)) << "only 44.1 kHz has a tolerance";
  // At 48 kHz the maximum equals the frame size, 768 for frmsizecod 20.
  EXPECT_EQ(c.get_max_frame_size(), 768);
  AC3FrmHdr empty;
  // A header that was never decoded reports 48 kHz and a maximum of 1792 bytes.
  EXPECT_EQ(empty.get_max_frame_size(), 1792);
  EXPECT_EQ(empty.sample_rate, 48000);
}

TEST(AC3FrmHdr, FrameRunsAndMatchingSearch) {
  const auto two = fixture_bytes("ac3_48000_2ch.ac3");
  const auto six = fixture_bytes("ac3_48000_6ch.ac3");
  AC3FrmHdr h;
  // ac3_check_frames returns 1 when it finds the asked-for number of frames (3 here) back to back.
  // It records where the run starts and how many bytes it spans, here 3 × frame_size.
  ASSERT_EQ(ac3_check_frames(&h, two.data(), int(two.size()), 3, 0), 1);
  EXPECT_EQ(h.first_offset, 0);
  EXPECT_EQ(h.checked_bytes, 3 * h.frame_size);
  const int fs2 = h.frame_size;

  // Junk in front, and exactly three frames behind it.
  std::vector<uint8_t> v(77, 0x0B);
  v.insert(v.end(), two.begin(), two.begin() + 4 * fs2);
  ASSERT_EQ(ac3_check_frames(&h, v.data(), int(v.size()), 3, 0), 1);
  EXPECT_EQ(h.first_offset, 77);

  // A damaged second frame breaks the run.
  auto bad = std::vector<uint8_t>(two.begin(), two.begin() + 3 * fs2);
  // Flipping a byte 100 bytes into the second frame must stop the run of three, even without the
  // CRC flag.
  bad[size_t(fs2) + 100] ^= 0xFF;
  EXPECT_EQ(ac3_check_frames(&h, bad.data(), int(bad.size()), 3, 0), 0);
  std::vector<uint8_t> noise(5000);
  std::mt19937 rng(1);
  for (auto& b : noise) b = uint8_t(rng());
  // On failure first_offset is reset to 0 rather than left at the previous run's 77.
  EXPECT_EQ(ac3_check_frames(&h, noise.data(), int(noise.size()), 2, 0), 0);
  EXPECT_EQ(h.first_offset, 0);

  // The 2.0 reference finds its frame behind 5.1 frames.
  AC3FrmHdr ref, found;
  ref.decode(two.data(), int(two.size()), 0);
  AC3FrmHdr six_hdr;
  six_hdr.decode(six.data(), int(six.size()), 0);
  std::vector<uint8_t> mixed(six.begin(), six.begin() + 2 * six_hdr.frame_size);
  mixed.insert(mixed.end(), two.begin(), two.begin() + fs2);
  // ac3_find_frame skips frames whose layout differs from ref and returns the offset of the first
  // match, here just past the two 5.1 frames.
  EXPECT_EQ(ac3_find_frame(ref, mixed.data(), int(mixed.size()), &found), 2 * six_hdr.frame_size);
  EXPECT_EQ(found.valid, 1);
  EXPECT_EQ(found.get_channels(), 2);
  // With only 5.1 frames nothing matches, and found.valid is 0.
  ac3_find_frame(ref, six.data(), 4 * six_hdr.frame_size, &found);
  EXPECT_EQ(found.valid, 0);
}

TEST(AC3FrmHdr, AudioInfo) {
  const auto six = fixture_bytes("ac3_44100_6ch.ac3");
  AudioInfo info;
  int len = 20000;
  // ac3_audio_info reads the first frame into info, returns 1 when info changed, and lowers len,
  // which is therefore in/out.
  ASSERT_EQ(ac3_audio_info(six.data(), &len, &info), 1);
  EXPECT_EQ(info.layer, 0);
  // channels is 2 while full_channels holds the 5.1 count; 128 is the AC-3 stream id 0x80.
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.full_channels, 6);
  EXPECT_EQ(info.sample_rate, 44100);
  EXPECT_EQ(info.bit_rate, 384000);
  EXPECT_EQ(info.stream_id, 128);
  EXPECT_EQ(info.get_audio_type(), StreamKind::ac3);
  EXPECT_DOUBLE_EQ(info.get_frame_duration(), 1536.0 / 44100);
  EXPECT_LT(len, 20000);
  len = 20000;
  EXPECT_EQ(ac3_audio_info(six.data(), &len, &info), 0) << "unchanged";
  len = 0;
  // A zero length and a null buffer both return 0.
  EXPECT_EQ(ac3_audio_info(six.data(), &len, &info), 0);
  EXPECT_EQ(ac3_audio_info(nullptr, &len, &info), 0);
}

TEST(AC3, LanguageNamesAndBitRateIndex) {
  // Gaps in the language table (0, 44) and codes outside it (200, -1) give nullptr.
  EXPECT_STREQ(ac3_language_name(9), "English");
  EXPECT_STREQ(ac3_language_name(64), "background sound/clean feed");
  EXPECT_STREQ(ac3_language_name(127), "Amharic");
  EXPECT_STREQ(ac3_language_name(69), "Zulu");
  EXPECT_EQ(ac3_language_name(44), nullptr);
  EXPECT_EQ(ac3_language_name(0), nullptr);
  EXPECT_EQ(ac3_language_name(200), nullptr);
  EXPECT_EQ(ac3_language_name(-1), nullptr);
  // ac3_bit_rate_index maps a bit rate to its place in the AC-3 rate list. 200000 is not listed
  // and gives 11, the same code the descriptor encode below writes for it.
  EXPECT_EQ(ac3_bit_rate_index(448000), 15);
  EXPECT_EQ(ac3_bit_rate_index(32000), 0);
  EXPECT_EQ(ac3_bit_rate_index(200000), 11);
}

// A frame whose optional bsi fields are all present (with) or all absent.
std::vector<uint8_t> optional_fields_frame(int bsid, int acmod, bool with) {
  // Fields are written once per channel, twice for acmod 0. With with set, each channel gets
  // compre plus compr and langcode plus langcod, followed by timecodes and addbsi; otherwise every
  // presence flag is 0.
  std::vector<uint8_t> v(64, 0);
  BitWriter w(v.data(), v.size());
  w.put_bits(0x0B77, 16);
  w.put_bits(0, 16);
  w.put_bits(0, 2);   // 48 kHz
  w.put_bits(10, 6);  // 96 kbit/s
  w.put_bits(bsid, 5);
  w.put_bits(0, 3);
  w.put_bits(acmod, 3);
  // Only acmod 0 and 2 are used, so dsurmod is the only mix field that can appear.
  if (acmod == 2) w.put_bits(0, 2);
  w.put_bits(0, 1);  // lfeon
  const int channels = acmod == 0 ? 2 : 1;
  for (int c = 0; c < channels; ++c) {
    // Channel 0 gets dialnorm 27, compr 0x55 and langcod 9; channel 1 gets dialnorm 17, compr 0x66
    // and langcod 15. The test looks for exactly these values after decode.
    w.put_bits(c ? 17 : 27, 5);  // dialnorm
    w.put_bits(with, 1);
    if (with) w.put_bits(c ? 0x66 : 0x55, 8);
    w.put_bits(with, 1);
    if (with) w.put_bits(c ? 15 : 9, 8);
    w.put_bits(0, 1);  // audprodie
  }
  w.put_bits(0, 2);  // copyrightb, origbs
  // bsid 6 is the alternate syntax: the two flags after origbs are xbsi1e and xbsi2e, so no
  // timecodes are written.
  if (bsid == 6) {
    w.put_bits(0, 2);  // xbsi1e, xbsi2e
  } else {
    for (int t = 0; t < 2; ++t) {
      w.put_bits(with, 1);
      // Timecodes are 14 bits each: 123 and 456.
      if (with) w.put_bits(t ? 456 : 123, 14);
    }
  }
  w.put_bits(with, 1);
  if (with) {
    w.put_bits(2, 6);  // three bytes of additional bsi
    // addbsil is one less than the byte count, so 2 is followed by 3 bytes, that is 24 bits.
    w.put_bits(0, 24);
  }
  w.flush();
  return v;
}

TEST(AC3Bsi, OptionalFieldsNotResetBetweenFrames) {
  const auto full = optional_fields_frame(8, 0, true);
  struct Case {
    int bsid, acmod;
  };
  // A frame without the fields, a stereo frame (no 1+1 fields) and an
  // alternate-syntax frame (no time codes) must show none of the earlier ones.
  const Case cases[] = {{8, 0}, {8, 2}, {6, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bsid " << c.bsid << " acmod " << c.acmod);
    // Each case starts with a fresh header and decodes the full frame first, so every optional
    // field is set before the bare frame goes into the same object.
    AC3FrmHdr h;
    ASSERT_EQ(h.decode(full.data(), int(full.size()), 0), 0);
    ASSERT_EQ(h.valid, 1);
    EXPECT_EQ(h.bsi.compr, 0x55);
    EXPECT_EQ(h.bsi.dialnorm2, 17);
    EXPECT_EQ(h.bsi.compr2e, 1);
    EXPECT_EQ(h.bsi.compr2, 0x66);
    EXPECT_EQ(h.bsi.langcod2e, 1);
    EXPECT_EQ(h.bsi.langcod2, 15);
    EXPECT_EQ(h.bsi.timecod1e, 1);
    EXPECT_EQ(h.bsi.timecod1, 123);
    EXPECT_EQ(h.bsi.timecod2e, 1);
    EXPECT_EQ(h.bsi.timecod2, 456);
    EXPECT_EQ(h.bsi.addbsil, 2);

    const auto bare = optional_fields_frame(c.bsid, c.acmod, false);
    // This second decode goes into the same h. Every optional field the bare frame lacks must read
    // as zero, not keep the full frame's value.
    ASSERT_EQ(h.decode(bare.data(), int(bare.size()), 0), 0);
    ASSERT_EQ(h.valid, 1);
    EXPECT_EQ(h.bsi.compre, 0);
    EXPECT_EQ(h.bsi.compr, 0);
    EXPECT_EQ(h.bsi.dialnorm2, c.acmod == 0 ? 17 : 0) << "read again for 1+1";
    EXPECT_EQ(h.bsi.compr2e, 0);
    EXPECT_EQ(h.bsi.compr2, 0);
    EXPECT_EQ(h.bsi.langcod2e, 0);
    EXPECT_EQ(h.bsi.langcod2, 0);
    EXPECT_EQ(h.bsi.timecod1e, 0);
    EXPECT_EQ(h.bsi.timecod1, 0);
    EXPECT_EQ(h.bsi.timecod2e, 0);
    EXPECT_EQ(h.bsi.timecod2, 0);
    EXPECT_EQ(h.bsi.addbsie, 0);
    EXPECT_EQ(h.bsi.addbsil, 0);
  }
}

TEST(AC3Descriptor, DescriptorTagNotChecked) {
  // The same bytes under DVB's AC-3 tag (0x6A, a different layout) and under
  // a language descriptor's tag: refused, with and without the registration
  // descriptor in front.
  const std::vector<uint8_t> atsc = {0x81, 0x0A, 0x48, 0x2C, 0x0F, 0x09, 0x3F, 0x08, 'a', 'b', 'c', 'd'};
  // Only tag 0x81 is accepted. DVB's 0x6A, 0x0A and 0x05 (the registration tag itself) are each
  // tried in the tag byte.
  for (const uint8_t tag : {uint8_t(0x6A), uint8_t(0x0A), uint8_t(0x05)}) {
    for (const bool registration : {false, true}) {
      SCOPED_TRACE(testing::Message() << "tag " << int(tag) << " registration " << registration);
      std::vector<uint8_t> v;
      if (registration) v = {0x05, 0x04, 'A', 'C', '-', '3'};
      v.insert(v.end(), atsc.begin(), atsc.end());
      // The tag byte sits at index 6 when the six-byte registration descriptor comes first.
      v[registration ? 6 : 0] = tag;
      AC3Descriptor d;
      // The unmodified bytes decode to all 12, so the refusals below come from the tag alone.
      ASSERT_EQ(d.decode(atsc.data(), int(atsc.size())), 12);
      tsupport::TraceCapture trace;
      EXPECT_EQ(d.decode(v.data(), int(v.size())), 0);
      EXPECT_EQ(d.valid, 0);
      EXPECT_TRUE(trace.contains("is not 0x81"));
    }
  }
  // A DVB descriptor as ffmpeg writes it (flags byte, then optional fields).
  const std::vector<uint8_t> dvb = {0x6A, 0x06, 0x80, 0x42, 0x00, 0x00, 0x00, 0x00};
  AC3Descriptor d;
  // decode returns 0 and leaves valid 0 for the DVB layout too.
  EXPECT_EQ(d.decode(dvb.data(), int(dvb.size())), 0);
  EXPECT_EQ(d.valid, 0);
}

TEST(AC3Descriptor, DecodeAndEncode) {
  // tag 81, length 10: src 2 / bsid 8 | brc 11 / surround 0 | bsmod 0,
  // num_channels 7, full_svc 1 | langcod 9 | mainid byte | textlen 4 | "abcd"
  const std::vector<uint8_t> d = {0x81, 0x0A, 0x48, 0x2C, 0x0F, 0x09, 0x3F, 0x08, 'a', 'b', 'c', 'd'};
  AC3Descriptor a;
  // decode returns the number of bytes consumed, here the whole descriptor.
  ASSERT_EQ(a.decode(d.data(), int(d.size())), 12);
  EXPECT_EQ(a.valid, 1);
  EXPECT_EQ(a.sample_rate_code, 2);
  EXPECT_EQ(a.bsid, 8);
  EXPECT_EQ(a.bit_rate_code, 11);
  EXPECT_EQ(a.num_channels, 7);
  EXPECT_EQ(a.full_svc, 1);
  EXPECT_EQ(a.langcod, 9);
  EXPECT_EQ(a.mainid, 1);
  // 0x3F splits into mainid 1 in its top three bits and 0x1F in its low five.
  EXPECT_EQ(a.mainid_rest, 0x1F);
  EXPECT_EQ(a.textlen, 4);
  EXPECT_EQ(std::string(a.text.begin(), a.text.end()), "abcd");

  std::vector<uint8_t> reg = {0x05, 0x04, 'A', 'C', '-', '3'};
  reg.insert(reg.end(), d.begin(), d.end());
  // With the registration descriptor in front, the count includes it: 6 + 12 = 18.
  EXPECT_EQ(a.decode(reg.data(), int(reg.size())), 18);

  struct Bad {
    int at;
    uint8_t value;
    const char* message;
  };
  // Each row overwrites one byte of the good descriptor and names the trace text the refusal must
  // produce. For example, 0x0A in byte 7 gives textlen 5 while only 4 text bytes follow. Likewise,
  // length 0x0B in byte 1 claims 13 bytes from a 12-byte buffer.
  const Bad bads[] = {
      {2, 0x68, "invalid sample_rate_code"},
      {3, 0x13 << 2, "invalid bit_rate_code = 0x13"},
      {3, 0x2F, "invalid surround_mode"},
      {4, 0x1C, "invalid num_channels"},
      {7, 0x0A, "textlen=5"},
      {1, 0x0B, "bytes=12 < 13"},
  };
  for (const Bad& b : bads) {
    auto v = d;
    v[size_t(b.at)] = b.value;
    tsupport::TraceCapture trace;
    EXPECT_EQ(a.decode(v.data(), int(v.size())), 0) << b.message;
    EXPECT_EQ(a.valid, 0);
    EXPECT_TRUE(trace.contains(b.message)) << b.message;
  }
  auto upper = d;
  upper[3] = 0x25 << 2;  // upper-limit flag with code 5
  // Code 5 under the flag is legal, so all 12 bytes are consumed.
  EXPECT_EQ(a.decode(upper.data(), int(upper.size())), 12);
  // Seven bytes are too few, and a null buffer is refused.
  EXPECT_EQ(a.decode(d.data(), 7), 0);
  EXPECT_EQ(a.decode(nullptr, 20), 0);

  // Encode: a 200 kbit/s header (not in the table) and a 1+1 header.
  AC3FrmHdr h;
  const auto v = header(0, 20);
  h.decode(v.data(), int(v.size()), 0);
  h.bit_rate = 200000;
  uint8_t out[16] = {};
  // encode writes 8 bytes for a stereo header: tag 0x81, length 6, the bit rate code in the top
  // six bits of byte 3, and 0x1F in byte 6.
  ASSERT_EQ(a.encode(out, h, sizeof out), 8);
  EXPECT_EQ(out[0], 0x81);
  EXPECT_EQ(out[1], 6);
  EXPECT_EQ(out[3] >> 2, 11);
  EXPECT_EQ(out[6], 0x1F);
  const auto dual = header(1, 20, 8, 0);
  h.decode(dual.data(), int(dual.size()), 0);
  // The 1+1 header puts langcod2 in byte 6, making 9 bytes with length 7; decoding them back gives
  // num_channels 0 and langcod2 15.
  ASSERT_EQ(a.encode(out, h, sizeof out), 9);
  EXPECT_EQ(out[1], 7);
  EXPECT_EQ(out[6], 15) << "langcod2";
  AC3Descriptor back;
  ASSERT_EQ(back.decode(out, 9), 9);
  EXPECT_EQ(back.sample_rate_code, 1);
  EXPECT_EQ(back.num_channels, 0);
  EXPECT_EQ(back.langcod2, 15);
  // With room for only 8 of the 9 bytes encode writes nothing and returns 0, just as it does for
  // an invalid header.
  EXPECT_EQ(a.encode(out, h, 8), 0) << "no room";
  h.valid = 0;
  EXPECT_EQ(a.encode(out, h, sizeof out), 0);
}

// ---- against ffprobe

class AC3Fixture : public testing::TestWithParam<const char*> {};

// Each ffprobe packet must match one line of the tool's ac3 listing, in the same order and number.
TEST_P(AC3Fixture, FrameWalkMatchesFfprobe) {
  const std::string path = tsupport::fixture(GetParam());
  std::string out;
  tsupport::run("ffprobe -v error -show_entries packet=pos,size -of csv=p=0 " + tsupport::sh_quote(path), &out);
  const auto packets = tsupport::split_lines(out);
  ASSERT_FALSE(packets.empty());
  std::vector<std::string> lines;
  ASSERT_EQ(tsupport::dev("ac3 " + tsupport::sh_quote(path), &lines), 0);
  ASSERT_EQ(lines.size(), packets.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    // The expected text is size, then offset, the order in which the test reads ffprobe's csv rows
    // for this query.
    const std::string expect = std::to_string(tsupport::field_int(lines[i], "size")) + "," +
                               std::to_string(tsupport::field_int(lines[i], "offset"));
    ASSERT_EQ(expect, packets[i]) << lines[i];
  }
  tsupport::run(
      "ffprobe -v error -show_entries stream=sample_rate,channels,bit_rate -of csv=p=0 " + tsupport::sh_quote(path),
      &out);
  // csv order: sample_rate,channels,bit_rate
  const std::string first = lines[0];
  // The tool's first frame line supplies rate, channels and bit_rate for the stream-level
  // comparison; channels here is the full count that ffprobe reports.
  const std::string expect = std::to_string(tsupport::field_int(first, "rate")) + "," +
                             std::to_string(tsupport::field_int(first, "channels")) + "," +
                             std::to_string(tsupport::field_int(first, "bit_rate"));
  EXPECT_EQ(expect, tsupport::split_lines(out).at(0));
}

// Fault: the Annex D mix levels were read as ltrtcmixlev, lorocmixlev,
// ltrtsurmixlev; the stream has ltrtcmixlev, ltrtsurmixlev, lorocmixlev.
// The encoder writes the levels it is given (four different codes here),
// ffprobe the stream's format.
TEST(AC3Bsi, AnnexDMixLevelsInStreamOrder) {
  // Skipped, not failed, where ffmpeg is not installed.
  if (!tsupport::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  const std::string path = tsupport::temp_dir() + "/annex_d.ac3";
  // The pan filter copies the single sine channel to all six 5.1 outputs, and -dmix_mode ltrt is
  // given four distinct levels. The test then expects bsid 6 with xbsi1e set.
  ASSERT_EQ(tsupport::run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.1 "
                          "-filter_complex \"[0]pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0\" -c:a ac3 -b:a 384k "
                          "-dmix_mode ltrt -ltrt_cmixlev 0.595 -ltrt_surmixlev 0.5 -loro_cmixlev 0.841 "
                          "-loro_surmixlev 0 -f ac3 " +
                          tsupport::sh_quote(path)),
            0);
  const std::vector<uint8_t> d = tsupport::read_file(path);
  AC3FrmHdr h;
  ASSERT_EQ(h.decode(d.data(), int(d.size()), 0), 0);
  ASSERT_EQ(h.valid, 1);
  EXPECT_EQ(h.bsi.bsid, 6);
  EXPECT_EQ(h.bsi.acmod, 7);
  EXPECT_EQ(h.bsi.xbsi1e, 1);
  EXPECT_EQ(h.bsi.dmixmod, 1);        // Lt/Rt preferred
  EXPECT_EQ(h.bsi.ltrtcmixlev, 5);    // 0.595
  EXPECT_EQ(h.bsi.ltrtsurmixlev, 6);  // 0.5
  EXPECT_EQ(h.bsi.lorocmixlev, 3);    // 0.841
  EXPECT_EQ(h.bsi.lorosurmixlev, 7);  // 0
  std::string out;
  tsupport::run("ffprobe -v error -show_entries stream=sample_rate,channels,bit_rate -of csv=p=0 " +
                    tsupport::sh_quote(path),
                &out);
  // get_channels() gives 6 here, the count ffprobe prints.
  EXPECT_EQ(std::to_string(h.sample_rate) + "," + std::to_string(h.get_channels()) + "," +
                std::to_string(h.bit_rate),
            tsupport::split_lines(out).at(0));
}

// Three sample rates, each in stereo and 5.1.
INSTANTIATE_TEST_SUITE_P(Streams, AC3Fixture,
                         testing::Values("ac3_48000_2ch.ac3", "ac3_48000_6ch.ac3", "ac3_44100_2ch.ac3",
                                         "ac3_44100_6ch.ac3", "ac3_32000_2ch.ac3", "ac3_32000_6ch.ac3"));

TEST(AC3Command, DamagedFilesEndCleanly) {
  const std::string src = tsupport::fixture("ac3_44100_2ch.ac3");
  const auto bytes = tsupport::read_file(src);
  std::vector<std::string> whole, lines;
  ASSERT_EQ(tsupport::dev("ac3 " + src, &whole), 0);
  ASSERT_GT(whole.size(), 20u);
  const std::string dir = tsupport::temp_dir();

  // Cutting 300 bytes into frame 7 leaves frames 0 to 6 whole; the partial frame must be dropped
  // without an error exit.
  const long long cut_at = tsupport::field_int(whole[7], "offset") + 300;
  tsupport::write_file(dir + "/cut.ac3", std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut_at));
  EXPECT_EQ(tsupport::dev("ac3 " + dir + "/cut.ac3", &lines), 0);
  EXPECT_EQ(lines.size(), 7u);

  // One damaged frame is left out; junk between frames is skipped.
  auto v = bytes;
  v[size_t(tsupport::field_int(whole[3], "offset") + 200)] ^= 0x10;
  const long long at = tsupport::field_int(whole[12], "offset");
  std::vector<uint8_t> junk(555);
  std::mt19937 rng(9);
  for (auto& b : junk) b = uint8_t(rng());
  v.insert(v.begin() + at, junk.begin(), junk.end());
  tsupport::write_file(dir + "/damaged.ac3", v);
  EXPECT_EQ(tsupport::dev("ac3 " + dir + "/damaged.ac3", &lines), 0);
  ASSERT_EQ(lines.size(), whole.size() - 1);
  EXPECT_EQ(tsupport::field_int(lines[11], "offset"), at + 555);

  std::vector<uint8_t> noise(30000);
  for (auto& b : noise) b = uint8_t(rng());
  tsupport::write_file(dir + "/noise.bin", noise);
  // Pure noise yields no frame lines and exit status 1, as does a missing file; stderr is
  // discarded.
  EXPECT_EQ(tsupport::dev("ac3 " + dir + "/noise.bin 2>/dev/null", &lines), 1);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(tsupport::dev("ac3 " + dir + "/missing.ac3 2>/dev/null", &lines), 1);
}

}  // namespace
