/*
 * Builds GOP records picture by picture with add_pic and checks what the record derives from its
 * table: the packed entry bits, the running field total, the display position of each picture
 * worked out from coded order and field counts, and the map from output fields or frames back to
 * pictures. It then checks temporal references rewritten in real picture-header bytes, buffer
 * growth and assignment, and how LGOP spans are ordered and compared. make_gop gives each picture
 * a distinct byte offset so the table's offsets can be told apart.
 */
#include <gtest/gtest.h>

#include <vector>

#include "foundation/gop.h"

namespace {

using enum PictureType;

struct Pic {
  PictureType type;
  int fields, tff;
};

// Pictures land at offsets 100, 200, … in the order given, and byte_length is set 100 past the
// last one; two pictures give offsets 100 and 200 and a byte_length of 300.
GOP make_gop(const std::vector<Pic>& pics) {
  GOP g;
  int off = 0;
  for (const auto& p : pics) g.add_pic(p.type, off += 100, p.fields, p.tff);
  g.byte_length = off + 100;
  return g;
}

TEST(GopRecord, EntryPacking) {
  GOP g;
  g.add_pic(I, 0, 2, 0);
  g.add_pic(B, 0x1234, 3, 1);
  // The test expects the picture type in bits 30 and up and a field code in bits 27 to 29. Two
  // fields with flag 0 leave that code zero, while three fields with flag 1 give 5.
  EXPECT_EQ(g.pic_table[0] >> 27, 1u << 3);  // I, no field code
  EXPECT_EQ((g.pic_table[1] >> 27) & 7, 5u);
  EXPECT_EQ(g.pic_table[1] >> 30, 3u);
  EXPECT_EQ(g.get_pic_entry(1), 0x1234);
  EXPECT_EQ(g.get_pic_fields(1), 3);
  EXPECT_EQ(g.get_pic_flag(1), 1);
  EXPECT_EQ(g.total_fields, 5);
  g.byte_length = 9999;
  // Index pic_count reads back byte_length, so the entry one past the last picture is where that
  // picture ends.
  EXPECT_EQ(g.get_pic_entry(g.pic_count), 9999);
  // Indexes outside the table are expected to give defaults rather than fail: type 1 for -1 and
  // two fields for 7.
  EXPECT_EQ(g.get_pic_type(-1), 1);
  EXPECT_EQ(g.get_pic_fields(7), 2);
  // Dropping the last picture makes its start offset the new byte_length and takes its fields off
  // the total: 5 - 3 = 2.
  g.remove_last_pic();
  EXPECT_EQ(g.byte_length, 0x1234);
  EXPECT_EQ(g.total_fields, 2);
}

TEST(GopRecord, TableGrowsPastManyPictures) {
  GOP g;
  // add_pic returns the new picture count, so the table has to keep growing well past any first
  // capacity.
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(g.add_pic(i ? P : I, i * 10, 2, 0), i + 1);
  EXPECT_EQ(g.get_pic_entry(4999), 49990);
  EXPECT_GE(g.list_capacity, 5000);
  EXPECT_LT(g.list_capacity, 20000);
}

TEST(GopRecord, ClosedGopDisplayOrder) {
  GOP g = make_gop({{I, 2, 0}, {P, 2, 0}, {B, 2, 0}, {B, 2, 0}});
  const int expect[] = {0, 6, 2, 4};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(g.get_pic_display_field(i), expect[i]) << i;
  EXPECT_EQ(g.field_to_pic(3), 2);
  EXPECT_EQ(g.frame_to_pic(1, 0), 1);
}

TEST(GopRecord, IrregularFieldCountsDisplayOrder) {
  // Pulldown-style open GOP, coded I0(3) B1(2) B2(3) P3(2) B4(3) B5(2),
  // displayed B1 B2 I0 B4 B5 P3.
  GOP g = make_gop({{I, 3, 1}, {B, 2, 0}, {B, 3, 0}, {P, 2, 1}, {B, 3, 1}, {B, 2, 0}});
  EXPECT_EQ(g.total_fields, 15);
  // Display runs B1 0–1, B2 2–4, I0 5–7, B4 8–10, B5 11–12, P3 13–14, giving the display fields
  // listed in coded order.
  const int display[] = {5, 0, 2, 13, 8, 11};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(g.get_pic_display_field(i), display[i]) << i;
  // The fields coded before picture 3 are I0 3 + B1 2 + B2 3 = 8.
  EXPECT_EQ(g.get_coded_field_offset(3), 8);
  EXPECT_EQ(g.get_field_offset_after_pic(3), 8);  // 3+2+3+2 less the waiting P
  // The last reference before P3 is I0, which is shown at field 5.
  EXPECT_EQ(g.get_last_ref_pic_offset(3), 5);
  // Output walk: shown after k=1..5 is 2, 5, 8, 11, 13.
  EXPECT_EQ(g.field_to_pic(5), 2);
  EXPECT_EQ(g.field_to_pic(6), 3);
  EXPECT_EQ(g.frame_to_pic(4, 0), 3);
  EXPECT_EQ(g.frame_to_pic(4, 1), 3);
  EXPECT_EQ(g.frame_to_pic(7, 0), 5);
}

TEST(GopRecord, LeadingBPictureDoesNotGoNegative) {
  GOP g = make_gop({{B, 2, 0}, {I, 2, 0}});
  // A B coded ahead of every reference picture is shown at field 0 and is not placed before the
  // GOP.
  EXPECT_EQ(g.get_pic_display_field(0), 0);
}

// Coded bytes of a picture header: 00 00 01 00, temporal_reference (10 bits),
// picture_coding_type (3), vbv_delay (16), padding.
void gop_put_picture(std::vector<uint8_t>& d, int tr, int type) {
  // The top 8 bits of tr fill byte 4. Its low 2 bits and the 3-bit type share byte 5, and the low
  // 3 bits of byte 5 are set to 1.
  uint8_t b[] = {0, 0, 1, 0, uint8_t(tr >> 2), uint8_t(((tr & 3) << 6) | (type << 3) | 7), 0xFF, 0xF8, 0, 0, 0, 0, 0, 0, 0, 0};
  d.insert(d.end(), b, b + sizeof b);
}

TEST(GopRecord, TemporalReferencesAreRenumbered) {
  std::vector<uint8_t> d;
  GOP g;
  const int tr[] = {5, 6, 7};
  const PictureType type[] = {I, B, B};
  for (int i = 0; i < 3; ++i) {
    g.add_pic(type[i], int(d.size()), 2, 0);
    gop_put_picture(d, tr[i], picture_type_number(type[i]));
  }
  g.byte_length = int(d.size());
  g.resize_data_buffer(g.byte_length);
  std::copy(d.begin(), d.end(), g.data);
  g.data_valid = g.byte_length;
  EXPECT_EQ(g.reset_temporal_reference(), 3);
  EXPECT_EQ(g.get_pic_temporal_reference(0), 2);
  EXPECT_EQ(g.get_pic_temporal_reference(1), 0);
  EXPECT_EQ(g.get_pic_temporal_reference(2), 1);
  EXPECT_EQ(g.reset_temporal_reference(), 0);
  // A table pointing past the bytes held is not followed.
  g.pic_table[2] = (g.pic_table[2] & ~kPicOffsetMask) | 100000;
  g.set_pic_list(g.pic_table, g.pic_count);
  // The entry now lies past data_valid, so no header is read there and -1 comes back.
  EXPECT_EQ(g.get_pic_temporal_reference(2), -1);
}

TEST(GopRecord, BuffersAndCopies) {
  GOP g;
  // A 1000-byte request gives a larger buffer. Asking for 10 afterwards reports the same size, so
  // the buffer is not shrunk.
  EXPECT_EQ(g.resize_data_buffer(1000), 132072);
  EXPECT_EQ(g.resize_data_buffer(10), 132072);
  g.pts = 1000;
  // has_pts needs both a pts other than kNoTime and no_pts clear, and either one alone makes it
  // false.
  EXPECT_TRUE(g.has_pts());
  g.no_pts = 1;
  EXPECT_FALSE(g.has_pts());
  g.pts = kNoTime;
  g.no_pts = 0;
  EXPECT_FALSE(g.has_pts());

  // Assigning a GOP without bytes leaves the target with no valid bytes
  // although it keeps its buffer.
  GOP src = make_gop({{I, 2, 0}, {P, 2, 0}});
  src.byte_length = 50000;
  g.data_valid = 100;
  g.byte_length = 100;
  g = src;
  EXPECT_EQ(g.byte_length, 50000);
  EXPECT_EQ(g.valid_bytes(), 0);
  EXPECT_EQ(g.get_pic_temporal_reference(0), -1);
  EXPECT_EQ(g.reset_temporal_reference(), 0);
}

TEST(GopRecord, OrderAndEquality) {
  LGOP a, b;
  a.start = 0, a.end = 100, b.start = 100, b.end = 300;
  // Spans that do not overlap are ordered by position: [0,100) comes before [100,300).
  EXPECT_EQ(a.compare(b), -1);
  EXPECT_EQ(b.compare(a), 1);
  LGOP c;
  c.start = 50, c.end = 150;
  // Overlapping spans compare equal.
  EXPECT_EQ(c.compare(b), 0);
  LGOP e1, e2;
  e1.start = e1.end = 10;
  e2.start = e2.end = 10;
  e2.vbs_offset = 4;
  // Equal empty spans are ordered by vbs_offset instead.
  EXPECT_EQ(e1.compare(e2), -1);
  // b starts where a ends, so b continues a, while a does not continue b.
  EXPECT_TRUE(b.is_contiguous_with(a, 25.0));
  EXPECT_FALSE(a.is_contiguous_with(b, 25.0));
  LGOP d(b);
  // equals returns 0 for a copy and 1 once a field such as first_field differs.
  EXPECT_EQ(d.equals(b), 0);
  d.first_field = 4;
  EXPECT_EQ(d.equals(b), 1);
}

}  // namespace
