/*
 * Checks the MPEG picture header record against coded bytes: decode finds a picture start code,
 * reads the header and any following extensions and user data, repairs or flags bad fields, and
 * returns the offset of the next unconsumed start code. Encode writes the header and extensions
 * back, but not the user data. The helpers build MPEG-2 records, turn them into bytes, and scan
 * for start codes. The tests cover round trips, repairs, field counts, copies, and reuse of one
 * object across pictures.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/bitstream.h"
#include "foundation/pic_header.h"
#include "support/support.h"

namespace {

// Appended after every header because decode needs a following start code to find where the header
// ends; without it decode is fatal (see ErrorBitsAndRepairs).
const uint8_t kSlice[] = {0x00, 0x00, 0x01, 0x01, 0x12, 0x34};

// Picture header bytes from a filled record, followed by a slice start code.
std::vector<uint8_t> coded(const PicHdr& h) {
  std::vector<uint8_t> buf(64);
  // encode returns the bytes written, or 0 when they do not fit, so a non-positive n fails the
  // test before resize trims the buffer.
  const int n = h.encode(buf.data(), int(buf.size()));
  EXPECT_GT(n, 0);
  buf.resize(size_t(n));
  buf.insert(buf.end(), std::begin(kSlice), std::end(kSlice));
  return buf;
}

// Every f_code differs from the others, so a round trip that swapped two of them would show;
// structure 3 is the frame value that an MPEG-1 header also reports.
PicHdr frame_picture(int type, int tff, int rff, int progressive_frame, int structure = 3) {
  PicHdr h;
  h.temporal_reference = 5;
  h.picture_coding_type = type;
  h.vbv_delay = 0x4B12;
  h.forward_f_code = h.backward_f_code = 7;
  h.mpeg2 = 1;
  PicCodingExt e;
  e.f_code[0][0] = 2;
  e.f_code[0][1] = 3;
  e.f_code[1][0] = 4;
  e.f_code[1][1] = 5;
  e.intra_dc_precision = 2;
  e.picture_structure = structure;
  e.top_field_first = tff;
  e.repeat_first_field = rff;
  e.progressive_frame = progressive_frame;
  e.alternate_scan = 1;
  e.q_scale_type = 1;
  h.set_coding_ext(&e);
  return h;
}

std::vector<size_t> pic_start_codes(const std::vector<uint8_t>& d, uint8_t id) {
  std::vector<size_t> at;
  // i + 3 < size keeps the id byte in range; matches may overlap, and each start position is
  // listed once.
  for (size_t i = 0; i + 3 < d.size(); ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == id) at.push_back(i);
  return at;
}

// ffmpeg CBR picture header: tref 0, I, vbv_delay 19218.
//   00 00 01 00 | 0000000000 001 0100101100010010 0 ...
TEST(PicHdr, DecodesMpeg1Header) {
  std::vector<uint8_t> d = {0x00, 0x00, 0x01, 0x00, 0x00, 0x0A, 0x58, 0x90};
  d.insert(d.end(), std::begin(kSlice), std::end(kSlice));
  PicHdr h;
  // The result 8 is the length of the header, which is where the slice start code begins.
  EXPECT_EQ(h.decode(d.data(), int(d.size())), 8);
  EXPECT_EQ(h.errors, 0);
  EXPECT_EQ(h.picture_coding_type, 1);
  EXPECT_EQ(h.temporal_reference, 0);
  EXPECT_EQ(h.vbv_delay, 19218);
  EXPECT_EQ(h.mpeg2, 0);
  EXPECT_EQ(h.get_picture_structure(), 3);
  EXPECT_EQ(h.get_top_field_first(), 1);
  EXPECT_EQ(h.get_repeat_first_field(), 0);
  EXPECT_EQ(h.how_many_fields(), 2);
  uint8_t out[16];
  // Re-encoding with no coding extension gives the same 8 bytes back.
  ASSERT_EQ(h.encode(out, sizeof out), 8);
  EXPECT_EQ(0, std::memcmp(out, d.data(), 8));
}

TEST(PictureTypes, FieldValuesLettersAndMacroblockTypes) {
  // Of the 3-bit field's values 1..4 are types; tools print D and 0 as '?'.
  struct Case {
    int value;
    bool type;
    char letter;
    bool ipb;
  };
  // Value 4 counts as a picture type but not as I, P or B; values outside 1..4, including
  // negatives, still pass through as_picture_type and give '?' and false.
  for (const Case& c : {Case{0, false, '?', false}, Case{1, true, 'I', true}, Case{2, true, 'P', true},
                        Case{3, true, 'B', true}, Case{4, true, '?', false}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(picture_type_of(c.value).has_value(), c.type);
    EXPECT_EQ(picture_type_letter(as_picture_type(c.value)), c.letter);
    EXPECT_EQ(is_ipb(as_picture_type(c.value)), c.ipb);
  }
  for (int value : {5, 6, 7, -1}) {
    EXPECT_FALSE(picture_type_of(value)) << value;
    EXPECT_FALSE(is_ipb(as_picture_type(value))) << value;
  }
}

TEST(PicHdr, ErrorBitsAndRepairs) {
  tsupport::TraceCapture trace;
  PicHdr h;
  // D picture (coding type 4).
  std::vector<uint8_t> d = {0x00, 0x00, 0x01, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01};
  // A repaired header still decodes to offset 0 of its slice here; errors records what was wrong,
  // and the field is forced to a usable value (type 1, f_code 1).
  EXPECT_EQ(h.decode(d.data(), int(d.size())), 0);
  EXPECT_EQ(h.errors, PIC_ERR_CODING_TYPE);
  EXPECT_EQ(h.picture_coding_type, 1);
  EXPECT_TRUE(h.is_repaired());
  // P picture with forward_f_code 0.
  PicHdr p = frame_picture(2, 0, 0, 1);
  p.forward_f_code = 0;
  auto pd = coded(p);
  EXPECT_EQ(h.decode(pd.data(), int(pd.size())), 0);
  EXPECT_EQ(h.errors, PIC_ERR_FORWARD_FCODE);
  EXPECT_EQ(h.forward_f_code, 1);
  EXPECT_TRUE(h.is_repaired());
  // B picture with backward_f_code 0.
  PicHdr b = frame_picture(3, 0, 0, 1);
  b.backward_f_code = 0;
  auto bd = coded(b);
  EXPECT_EQ(h.decode(bd.data(), int(bd.size())), 0);
  EXPECT_EQ(h.errors, PIC_ERR_BACKWARD_FCODE);
  EXPECT_EQ(h.backward_f_code, 1);
  // Nothing after the header: fatal.
  auto whole = coded(frame_picture(1, 0, 0, 1));
  // Given only the header's 8 bytes, no following start code is seen, so decode fails fatally and
  // makes no repair.
  EXPECT_EQ(h.decode(whole.data(), 8), 0);
  EXPECT_EQ(h.errors, PIC_ERR_FATAL);
  EXPECT_FALSE(h.is_repaired());
  // Coding extension cut short (fewer than 9 bytes from its start code).
  EXPECT_EQ(h.decode(whole.data(), 8 + 6), 0);
  EXPECT_EQ(h.errors, PIC_ERR_FATAL);
  // No picture start code, too little data, nil.
  EXPECT_EQ(h.decode(kSlice, sizeof kSlice), 0);
  EXPECT_EQ(h.errors, PIC_ERR_FATAL);
  EXPECT_EQ(h.decode(whole.data(), 8 - 1), 0);
  EXPECT_EQ(h.decode(nullptr, 10), 0);
  // Each failure above reports through the trace, which the capture collects.
  EXPECT_FALSE(trace.messages().empty());
}

struct FieldCase {
  int structure, tff, rff, progressive_frame, progressive_sequence, fields;
};

TEST(PicHdr, FieldCounts) {
  // Example: {3,1,1,1,1,6} is a progressive sequence with repeat and top-first, giving 6 fields;
  // {3,0,1,1,1,4} gives 4; an interlaced frame with repeat gives 3, and a single field picture
  // gives 1.
  const FieldCase cases[] = {
      {3, 1, 0, 1, 0, 2}, {3, 1, 1, 1, 0, 3}, {3, 0, 1, 1, 0, 3}, {3, 1, 1, 1, 1, 6}, {3, 0, 1, 1, 1, 4},
      {3, 1, 1, 0, 0, 2}, {1, 1, 0, 0, 0, 1}, {2, 0, 0, 0, 0, 1}, {3, 0, 0, 0, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "structure " << c.structure << " tff " << c.tff << " rff " << c.rff << " pf "
                                    << c.progressive_frame << " ps " << c.progressive_sequence);
    PicHdr h = frame_picture(1, c.tff, c.rff, c.progressive_frame, c.structure);
    EXPECT_EQ(h.get_field_count(c.progressive_sequence), c.fields);
    // Through the coded form too.
    auto d = coded(h);
    PicHdr back;
    ASSERT_GT(back.decode(d.data(), int(d.size())), 0);
    // A decoded header does not know the sequence is progressive until told, so it counts as
    // interlaced: 6 and 4 both fall back to 3.
    EXPECT_EQ(back.how_many_fields(), c.fields == 6 || c.fields == 4 ? 3 : c.fields);  // unset: interlaced
    back.set_progressive_sequence(c.progressive_sequence);
    // 7 is not a 0/1 value, so it is ignored and the setting from the line above stays in force.
    back.set_progressive_sequence(7);  // refused
    EXPECT_EQ(back.how_many_fields(), c.fields);
  }
}

TEST(PicHdr, ExtensionsAndUserDataRoundTrip) {
  PicHdr h = frame_picture(3, 1, 0, 0);
  CompositeDisplay c;
  c.v_axis = 1;
  c.field_sequence = 5;
  c.sub_carrier = 1;
  c.burst_amplitude = 100;
  c.sub_carrier_phase = 200;
  h.coding_ext->composite_display_flag = 1;
  h.coding_ext->set_composite_display(&c);
  PicSpatialScalableExt sp;
  sp.lower_layer_temporal_reference = 1000;
  sp.lower_layer_horizontal_offset = 0x7ABC;
  sp.lower_layer_vertical_offset = 0x1234;
  sp.spatial_temporal_weight_code_table_index = 3;
  sp.lower_layer_progressive_frame = 1;
  sp.lower_layer_deinterlaced_field_select = 1;
  h.set_spatial_scalable_ext(&sp);
  h.has_spatial_ext = 1;
  PicTemporalScalableExt te;
  te.reference_select_code = 2;
  te.forward_temporal_reference = 777;
  te.backward_temporal_reference = 333;
  h.set_temporal_scalable_ext(&te);
  h.has_temporal_ext = 1;

  std::vector<uint8_t> d = coded(h);
  const size_t header_bytes = d.size() - sizeof kSlice;
  // The B picture's header takes 9 bytes here, and the three extensions add the 30 bytes that
  // ext_length later reports.
  EXPECT_EQ(header_bytes, 9u + 11 + 11 + 8);
  // Two user data blocks before the slice.
  const uint8_t user[] = {0x00, 0x00, 0x01, 0xB2, 'a', 'b', 'c', 'd', 'e', 0x00, 0x00, 0x01, 0xB2, 'f', 'g', 'h', 'i', 'j'};
  d.insert(d.begin() + long(header_bytes), std::begin(user), std::end(user));

  PicHdr back;
  // Both user data units are consumed, so decode stops at the slice just past them; user_length
  // counts their start codes too.
  ASSERT_EQ(back.decode(d.data(), int(d.size())), int(header_bytes + sizeof user));
  EXPECT_EQ(back.errors, 0);
  EXPECT_EQ(back.user_length, int(sizeof user));
  EXPECT_EQ(back.ext_length, 11 + 11 + 8);
  ASSERT_TRUE(back.coding_ext && back.coding_ext->composite);
  EXPECT_EQ(back.coding_ext->composite->burst_amplitude, 100);
  EXPECT_EQ(back.coding_ext->composite->sub_carrier_phase, 200);
  EXPECT_EQ(back.coding_ext->f_code[1][1], 5);
  EXPECT_EQ(back.coding_ext->intra_dc_precision, 2);
  EXPECT_EQ(back.coding_ext->alternate_scan, 1);
  ASSERT_TRUE(back.spatial_ext && back.temporal_ext);
  EXPECT_EQ(back.spatial_ext->lower_layer_horizontal_offset, 0x7ABC);
  EXPECT_EQ(back.spatial_ext->lower_layer_temporal_reference, 1000);
  EXPECT_EQ(back.temporal_ext->forward_temporal_reference, 777);
  EXPECT_EQ(back.temporal_ext->backward_temporal_reference, 333);
  uint8_t out[64];
  // Encode gives only the header and extensions, without the user data, so it matches the first
  // header_bytes of the input.
  ASSERT_EQ(back.encode(out, sizeof out), int(header_bytes));
  EXPECT_EQ(0, std::memcmp(out, d.data(), header_bytes));
  EXPECT_EQ(back.encode(out, int(header_bytes) - 1), 0);  // does not fit

  // Copies are deep and independent.
  PicHdr copy(back);
  // Changing the original after the copy proves that the composite block and the user bytes are
  // not shared.
  back.coding_ext->composite->v_axis = 0;
  back.user_data[4] = 'z';
  EXPECT_EQ(copy.coding_ext->composite->v_axis, 1);
  EXPECT_EQ(copy.user_data[4], 'a');
  PicHdr& same = copy;
  // Self-assignment must keep the user data rather than clear it first.
  copy = same;
  EXPECT_EQ(copy.user_length, int(sizeof user));

  // A quant matrix extension is seen, not decoded, and kept in the copy.
  std::vector<uint8_t> q = coded(frame_picture(1, 0, 0, 1));
  const uint8_t qm[] = {0x00, 0x00, 0x01, 0xB5, 0x30, 0, 0, 0, 0, 0};
  q.insert(q.end() - sizeof kSlice, std::begin(qm), std::end(qm));
  // The same object is reused: the quant matrix extension's 10 bytes are counted and flagged,
  // while the earlier picture's user data and spatial extension are dropped.
  ASSERT_EQ(back.decode(q.data(), int(q.size())), int(q.size() - sizeof kSlice));
  EXPECT_EQ(back.has_quant_matrix_ext, 1);
  EXPECT_EQ(back.ext_length, 9 + 10);
  EXPECT_EQ(back.user_length, 0);
  EXPECT_FALSE(back.spatial_ext);  // not carried by this picture
}

// Fault pinned: a header object reused for an MPEG-1 picture after an
// MPEG-2 one kept counting the old repeat_first_field.
// A user-data unit with fewer than 9 bytes left is not taken: the result
// points at its start code and the kept user data stops before it.
TEST(PicHdr, ShortUserDataUnitNotConsumed) {
  const std::vector<uint8_t> pic = {0x00, 0x00, 0x01, 0x00, 0x00, 0x0A, 0x58, 0x90};
  const std::vector<uint8_t> whole = {0x00, 0x00, 0x01, 0xB2, 'a', 'b', 'c', 'd', 'e'};
  const std::vector<uint8_t> tail = {0x00, 0x00, 0x01, 0xB2, 'x', 'y'};
  for (const bool first_whole : {false, true}) {
    SCOPED_TRACE(first_whole);
    std::vector<uint8_t> d = pic;
    if (first_whole) d.insert(d.end(), whole.begin(), whole.end());
    d.insert(d.end(), tail.begin(), tail.end());
    PicHdr h;
    // A unit with fewer than 9 bytes left is not taken, so the result points at the short unit's
    // start code, and no error is set.
    const int at = h.decode(d.data(), int(d.size()));
    ASSERT_EQ(at, int(d.size() - tail.size()));
    EXPECT_EQ(h.errors, 0);
    EXPECT_EQ(0, std::memcmp(d.data() + at, tail.data(), 4));
    ASSERT_EQ(h.user_length, first_whole ? int(whole.size()) : 0);
    if (first_whole) {
      EXPECT_EQ(0, std::memcmp(h.user_data.data(), whole.data(), whole.size()));
    }
  }
}

TEST(PicHdr, Mpeg1AfterMpeg2ForgetsCodingExtension) {
  PicHdr h;
  auto m2 = coded(frame_picture(1, 1, 1, 1));
  ASSERT_GT(h.decode(m2.data(), int(m2.size())), 0);
  // A repeat-first-field frame counts 3 fields; the MPEG-1 header decoded next must drop that
  // extension and count 2.
  EXPECT_EQ(h.get_field_count(0), 3);
  std::vector<uint8_t> m1 = {0x00, 0x00, 0x01, 0x00, 0x00, 0x0A, 0x58, 0x90};
  m1.insert(m1.end(), std::begin(kSlice), std::end(kSlice));
  ASSERT_GT(h.decode(m1.data(), int(m1.size())), 0);
  EXPECT_EQ(h.mpeg2, 0);
  EXPECT_EQ(h.get_field_count(0), 2);
  EXPECT_EQ(h.ext_length, 0);
}

// Decode then encode gives back the coded bytes of every picture header of
// every fixture.
TEST(PicHdr, FixtureHeadersRoundTrip) {
  for (const char* name : {"m1c.m1v", "m2c.m2v", "cg.m2v", "m2v.m2v", "il_tff.m2v", "il_bff.m2v", "df.m2v", "422.m2v",
                           "hd.m2v", "pd.m2v"}) {
    SCOPED_TRACE(name);
    const auto data = tsupport::read_file(tsupport::fixture(name));
    const auto at = pic_start_codes(data, 0x00);
    ASSERT_FALSE(at.empty());
    PicHdr h;
    uint8_t out[64];
    for (size_t off : at) {
      const int end = h.decode(data.data() + off, int(data.size() - off));
      ASSERT_GT(end, 0) << off;
      // Quant matrix and display extensions are seen but not re-encoded, so a header carrying one
      // could not round-trip; the fixtures must have none.
      ASSERT_EQ(h.has_quant_matrix_ext + h.has_display_ext, 0);
      // User data ends the decoded span but is not encoded, so only the bytes before it are
      // compared.
      const int body = end - h.user_length;
      ASSERT_EQ(h.encode(out, sizeof out), body) << off;
      ASSERT_EQ(0, std::memcmp(out, data.data() + off, size_t(body))) << off;
    }
  }
}

}  // namespace
