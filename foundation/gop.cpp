/*
 * LGOP indexes one group of pictures. It holds its start and end, its byte length and field
 * counts, and a malloc'd table of 32-bit picture entries. Each entry packs an offset
 * (kPicOffsetMask), a field code in bits 27-29 whose bit 29 is a flag, and the picture type in
 * bits 30-31. Its queries convert between picture, field and frame positions in coded and display
 * order; type 3 entries are handled as B pictures. GOP adds a buffer of the group's bytes and a
 * table that grows one picture at a time through add_pic. It also reads and rewrites temporal
 * references inside the held bytes.
 */
#include "foundation/gop.h"

#include <cstdlib>
#include <cstring>

#include "foundation/fresh_pages.h"
#include "foundation/pic_header.h"
#include "foundation/start_code.h"
#include "foundation/timecode.h"
#include "foundation/trace.h"

// ---- LGOP -----------------------------------------------------------------

LGOP::LGOP() { reset(); }

// Delegating to the default constructor leaves pic_table null, so copy frees nothing stale.
LGOP::LGOP(const LGOP& other) : LGOP() { copy(&other); }

LGOP::~LGOP() {
  std::free(pic_table);
  pic_table = nullptr;
}

void LGOP::reset() {
  std::free(pic_table);
  pic_table = nullptr;
  pic_table_size_ = 0;
  byte_length = 0;
  start.zero();
  end.zero();
  total_fields = first_field = 0;
  time_code = 0;
  pic_count = 0;
  vbs_offset = 0;
  pts = kNoTime;
}

bool LGOP::copy(const LGOP* other) {
  if (!other) return false;
  assign(*other);
  return true;
}

void LGOP::assign(const LGOP& other) {
  if (&other == this) return;
  copy_fields(other);
  set_pic_table(other.pic_table, other.pic_count);
}

void LGOP::set_pic_table(const uint32_t* entries, int count) {
  if (!entries || count <= 0) {
    std::free(pic_table);
    pic_table = nullptr;
    pic_table_size_ = 0;
    pic_count = 0;
    return;
  }
  if (pic_table_size_ < count) {
    uint32_t* t = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * size_t(count)));
    // On allocation failure the old table and count stay as they were.
    if (!t) return;
    std::free(pic_table);
    pic_table = t;
    pic_table_size_ = count;
  }
  // memmove allows entries to overlap the table itself.
  std::memmove(pic_table, entries, sizeof(uint32_t) * size_t(count));
  pic_count = count;
}

// Returns how many index fields differ. Only when all of them match does it compare the two
// tables, giving -1, 0 or 1, with 0 meaning equal.
int LGOP::equals(const LGOP& other) const {
  if (&other == this) return 0;
  int diff = 0;
  diff += !end.equals(other.end);
  diff += !start.equals(other.start);
  diff += first_field != other.first_field;
  diff += total_fields != other.total_fields;
  diff += byte_length != other.byte_length;
  diff += pic_count != other.pic_count;
  if (diff) return diff;
  if (pic_count <= 0 || !pic_table || !other.pic_table) return 0;
  int c = std::memcmp(pic_table, other.pic_table, sizeof(uint32_t) * size_t(pic_count));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int LGOP::compare(const LGOP& other) const {
  if (&other == this) return 0;
  // Two empty GOPs are ordered by start, then by vbs_offset.
  if (is_empty() && other.is_empty()) {
    if (start.less(other.start)) return -1;
    if (!start.equals(other.start)) return 1;
    return vbs_offset < other.vbs_offset ? -1 : vbs_offset > other.vbs_offset ? 1 : 0;
  }
  // Otherwise ranges are compared: -1 when this ends at or before the other starts, 1 when it
  // starts at or after the other ends, and 0 when they overlap.
  if (end.less_or_equal(other.start)) return -1;
  if (start.greater_or_equal(other.end)) return 1;
  return 0;
}

bool LGOP::is_contiguous_with(const LGOP& other, double frame_rate) const {
  if (&other == this || !start.equals(other.end)) return false;
  if (!is_empty() && !other.is_empty()) return true;
  // With an empty side, the time codes must be other.pic_count frames apart: if the other is at
  // frame 100 with 12 pictures, this must be at 112.
  return tc25_to_frame(time_code, frame_rate) - tc25_to_frame(other.time_code, frame_rate) == other.pic_count;
}

int LGOP::get_pic_type(int i) const {
  // Out-of-range queries give a type of 1, 2 fields and flag 0.
  if (!pic_table || i < 0 || i >= pic_count) return 1;
  return type_of(i);
}

int LGOP::get_pic_fields(int i) const {
  if (!pic_table || i < 0 || i >= pic_count) return 2;
  return fields_of(i);
}

int LGOP::get_pic_flag(int i) const {
  if (!pic_table || i < 0 || i >= pic_count) return 0;
  return int((pic_table[i] >> 29) & 1);
}

int LGOP::get_pic_entry(int i) const {
  if (!pic_table || i < 0) return 0;
  // Past the last picture the byte length answers, so entry(i+1) - entry(i) also sizes the last
  // picture.
  if (i >= pic_count) return byte_length;
  return int(pic_table[i] & kPicOffsetMask);
}

int LGOP::pack_field_count(int fields, int flag) {
  // 3 fields give code 1, 4 give 2, 6 give 3, and any other count gives 0. The flag adds 4: 3
  // fields with the flag give 5.
  int code = fields == 3 ? 1 : fields == 4 ? 2 : fields == 6 ? 3 : 0;
  return (flag ? 4 : 0) + code;
}

void LGOP::add_header_bytes(int n) {
  if (!pic_table) {
    trace("ERROR (LGOP::add_header_bytes): no picture table\n");
    return;
  }
  for (int i = 0; i < pic_count; ++i) {
    // Offsets are shifted by n within the mask; the type and field bits stay untouched.
    uint32_t off = (pic_table[i] & kPicOffsetMask) + uint32_t(n);
    pic_table[i] = (pic_table[i] & ~kPicOffsetMask) | (off & kPicOffsetMask);
  }
  byte_length += n;
}

int LGOP::get_pic_display_field(int i) const {
  if (i < 0 || !pic_table) return 0;
  if (i >= pic_count) return total_fields;
  // When every picture has two fields, a B picture at i is shown at field (i-1)*2, and a reference
  // picture waits for the B run that follows it. For types 1 3 3 2, this gives fields 4, 0, 2 and
  // 6.
  if (total_fields == 2 * pic_count) {
    if (type_of(i) == 3) return i > 0 ? (i - 1) * 2 : 0;  // a leading B would go negative
    int k = i + 1;
    while (k < pic_count && type_of(k) == 3) ++k;
    return (i + (k - i - 1)) * 2;
  }
  // A reference picture is shown after all earlier pictures and the B pictures that follow it.
  if (type_of(i) != 3) {
    int f = 0;
    for (int k = 0; k < i; ++k) f += fields_of(k);
    for (int k = i + 1; k < pic_count && type_of(k) == 3; ++k) f += fields_of(k);
    return f;
  }
  // A B picture looks back for the last reference picture (r stops at 0) and counts every field
  // before i except that reference picture's own.
  int r = i - 1;
  while (r > 0 && type_of(r) == 3) --r;
  if (r < 0) return 0;
  int f = 0;
  for (int k = 0; k < r; ++k) f += fields_of(k);
  for (int k = r + 1; k < i; ++k) f += fields_of(k);
  return f;
}

int LGOP::get_coded_field_offset(int i) const {
  if (i < 1 || !pic_table) return 0;
  if (i >= pic_count) return total_fields;
  int f = 0;
  // Fields of every picture before i, in coded order.
  for (int k = 0; k < i; ++k) f += fields_of(k);
  return f;
}

int LGOP::get_field_offset_after_pic(int i) const {
  if (i < 1 || !pic_table) return 0;
  if (i >= pic_count) return total_fields;
  int f = 0, ref = 0;
  for (int k = 0; k <= i; ++k) {
    f += fields_of(k);
    if (type_of(k) != 3) ref = fields_of(k);
  }
  // Fields through i, minus those of the last reference picture up to i. For three 2-field
  // pictures typed 1 2 3, i=2 gives 6-2 = 4.
  return f - ref;
}

int LGOP::get_last_ref_pic_offset(int i) const {
  if (i < 1 || !pic_table) return 0;
  // Like the previous query, but picture i is excluded, and i may equal pic_count.
  if (i > pic_count) return total_fields;
  int f = 0, ref = 0;
  for (int k = 0; k < i; ++k) {
    f += fields_of(k);
    if (type_of(k) != 3) ref = fields_of(k);
  }
  return f - ref;
}

int LGOP::frame_to_pic(int frame, int round) const {
  if (frame < 1) return 0;
  // With two fields a picture, frame and picture numbers are the same.
  if (total_fields == 2 * pic_count) return frame;
  const int r = round > 0 ? 1 : 0;
  if (2 * frame + r >= total_fields) return pic_count;
  if (pic_count < 2 || !pic_table) return 0;
  // Two fields per frame; round > 0 asks for one field less, so the picture is reached one field
  // earlier. Not found means the last picture.
  const int k = first_pic_showing(2 * frame - r);
  return k < 0 ? pic_count - 1 : k;
}

int LGOP::field_to_pic(int field) const {
  if (field < 1) return 0;
  if (field >= total_fields) return pic_count;
  // Fields 1 and 2 map to picture 1, and field 3 to picture 2.
  if (total_fields == 2 * pic_count) return (field + 1) / 2;
  if (pic_count < 2 || !pic_table) return 1;
  const int k = first_pic_showing(field);
  return k < 0 ? pic_count : k;
}

int LGOP::first_pic_showing(int fields) const {
  // A reference picture is shown when the next one arrives; B pictures at once.
  int pending = fields_of(0), shown = 0;
  for (int k = 1; k < pic_count; ++k) {
    if (type_of(k) != 3) {
      shown += pending;
      pending = fields_of(k);
    } else {
      shown += fields_of(k);
    }
    if (shown >= fields) return k;
  }
  return -1;
}

// ---- GOP ------------------------------------------------------------------

GOP::GOP() { init_data(); }

// The default constructor runs first, so data is null before operator= copies into it.
GOP::GOP(const GOP& other) : GOP() { *this = other; }

GOP::~GOP() {
  std::free(data);
  data = nullptr;
}

void GOP::init_data() {
  // Only sets the members, and frees nothing, so it is meant only for a new object.
  data = nullptr;
  data_capacity = 0;
  data_word = 0;
  list_capacity = 0;
  no_pts = 0;
  data_valid = 0;
}

void GOP::reset_info() {
  pic_count = 0;
  total_fields = 0;
  time_code = 0;
  vbs_offset = 0;
  pts = kNoTime;
  no_pts = 0;
}

GOP& GOP::operator=(const GOP& other) {
  if (&other == this) return *this;
  assign(other);
  if (other.data && other.valid_bytes() > 0) {
    // Only the other's valid bytes are copied.
    copy_data(other);
  } else {
    data_valid = 0;  // keep the allocation, but it no longer holds this GOP
  }
  data_word = other.data_word;
  no_pts = other.no_pts;
  pid = other.pid;
  return *this;
}

GOP& GOP::operator=(const LGOP& other) {
  if (&other == this) return *this;
  // Only the index is taken; the held bytes no longer match it.
  assign(other);
  data_valid = 0;
  return *this;
}

void GOP::copy_info(const GOP& other) {
  if (&other == this) return;
  assign(other);
  data_valid = 0;
  data_word = other.data_word;
  no_pts = other.no_pts;
  pid = other.pid;
}

void GOP::reset_record() {
  // reset frees the table, but the data buffer stays allocated with no valid bytes.
  reset();
  list_capacity = 0;
  data_word = 0;
  no_pts = 0;
  data_valid = 0;
  pid = 0;
}

void GOP::copy_data(const GOP& other) {
  int n = other.valid_bytes();
  if (!other.data || n <= 0) return;
  if (data_capacity < n) resize_data_buffer(n);
  // The growth failed, so the buffer is marked as holding nothing.
  if (data_capacity < n) {
    data_valid = 0;
    return;
  }
  std::memcpy(data, other.data, size_t(n));
  data_valid = n;
  data_word = other.data_word;
}

int GOP::resize_data_buffer(int n) {
  if (n <= data_capacity) return data_capacity;
  size_t cap = capacity_for(n);
  // 32 zeroed bytes past the capacity give slack after the data. On failure, the old buffer and
  // capacity stay.
  uint8_t* p = static_cast<uint8_t*>(std::calloc(cap + 32, 1));
  if (!p) {
    trace("ERROR (GOP::resize_data_buffer): new [%d] failed\n", int(cap));
    return data_capacity;
  }
  // Its bytes are read in right away.
  populate_fresh_pages(p, cap + 32);
  if (byte_length < 0) {
    trace("ERROR (GOP::resize_data_buffer): byte_length = %d < 0\n", byte_length);
    byte_length = 0;
  }
  // Keep whatever the buffer holds, also while a fresh GOP is still being
  // parsed and has no length yet: its leading headers are in there.
  if (data) std::memcpy(p, data, size_t(data_capacity));
  std::free(data);
  data = p;
  data_capacity = int(cap);
  return data_capacity;
}

int GOP::resize_list(int n) {
  // Without a table the capacity is meaningless, so the first call always allocates.
  if (!pic_table) list_capacity = 0;
  if (n <= list_capacity) return list_capacity;
  uint32_t* t = static_cast<uint32_t*>(std::calloc(size_t(n), sizeof(uint32_t)));
  if (!t) return list_capacity;
  if (pic_table && pic_count > 0) std::memcpy(t, pic_table, sizeof(uint32_t) * size_t(pic_count));
  std::free(pic_table);
  pic_table = t;
  list_capacity = n;
  // Both counters follow the new size, so LGOP's set_pic_table sees the room too.
  pic_table_size_ = n;
  return list_capacity;
}

void GOP::set_pic_list(const uint32_t* entries, int count) {
  if (!entries || count <= 0) {
    std::free(pic_table);
    pic_table = nullptr;
    pic_table_size_ = list_capacity = 0;
    pic_count = 0;
    return;
  }
  if (entries == pic_table) {
    // The caller filled the table in place, so only the count changes; a count beyond the capacity
    // is ignored.
    pic_count = count <= list_capacity ? count : pic_count;
    return;
  }
  if (list_capacity < count) {
    // Zeroed so resize_list copies no old entries.
    pic_count = 0;  // nothing worth keeping
    resize_list(count);
    if (list_capacity < count) return;
  }
  std::memcpy(pic_table, entries, sizeof(uint32_t) * size_t(count));
  pic_count = count;
}

int GOP::add_pic(PictureType type, int offset, int fields, int top_field_first) {
  if (!pic_table || pic_count >= list_capacity) {
    // Geometric growth: a GOP is assembled one picture at a time.
    int want = list_capacity < 16 ? 32 : list_capacity * 2;
    if (!pic_table) pic_count = 0;
    // When the growth fails, the count comes back unchanged and nothing is added.
    if (resize_list(want) <= pic_count) return pic_count;
  }
  uint32_t entry = (uint32_t(offset) & kPicOffsetMask) | (uint32_t(picture_type_number(type) & 3) << 30);
  int code = pack_field_count(fields, top_field_first);
  if (code) entry |= uint32_t(code & 7) << 27;
  pic_table[pic_count++] = entry;
  // total_fields grows by what the stored code unpacks to, not by fields itself.
  total_fields += unpack_field_count(code);
  return pic_count;
}

void GOP::remove_last_pic() {
  if (pic_count <= 0 || !pic_table) return;
  // The length is cut back to where the last picture began, so its bytes drop out.
  byte_length = get_pic_entry(pic_count - 1);
  total_fields -= fields_of(pic_count - 1);
  --pic_count;
}

namespace {

// Offset of the picture start code at or after `from` (a picture entry may
// begin with sequence and GOP headers); -1 when none lies within n bytes.
int picture_start(const uint8_t* d, int from, int n) {
  // A sequence or GOP code byte is never 00, so no picture code overlaps one.
  StartCodeCursor c(d, n);
  c.seek(from);
  // Code 0x00 is the picture start code.
  return c.find(0x00) ? static_cast<int>(c.offset()) : -1;
}

// picture_structure of the picture coding extension that follows the picture
// header at `pic`; 3 (frame) when there is none. The header's own eight
// bytes hold no prefix.
int picture_structure(const uint8_t* d, int pic, int n) {
  StartCodeCursor c(d, n);
  // The search starts 6 bytes into the picture header. The extension must be the 0xB5 code with 8
  // in the high nibble of byte 4; picture_structure is the low two bits of byte 6. The at + 7
  // bound keeps byte 6 inside the buffer.
  c.seek(pic + 6);
  if (!c.next()) return 3;
  const int64_t at = c.offset();
  if (at + 7 > n || c.code() != 0xB5 || (d[at + 4] >> 4) != 8) return 3;
  return d[at + 6] & 3;
}

}  // namespace

int GOP::get_pic_temporal_reference(int i) const {
  if (!data || i < 0 || i >= pic_count) return -1;
  const int n = valid_bytes();
  int off = get_pic_entry(i);
  // At least 12 bytes must follow the entry's offset; a temporal reference past the end of the GOP
  // is clamped to the last picture.
  if (off + 12 > n) return -1;
  int pic = picture_start(data, off, n);
  if (pic < 0 || pic + 6 > n) return -1;
  if (!picture_type_of(read_picture_coding_type(data + pic))) return -1;
  int tr = read_temporal_reference(data + pic);
  return tr >= pic_count ? pic_count - 1 : tr;
}

double GOP::get_pic_time(int i, double frame_rate) const {
  if (frame_rate <= 0) return 0.0;
  if (pts >= 0) {
    int tr = get_pic_temporal_reference(i);
    // At 25 fps a frame is 3600 ticks of 90 kHz, so temporal reference 2 lies at pts + 7200.
    return tr > 0 ? pts + 90000.0 / frame_rate * tr : pts;
  }
  if (time_code > 0) return (get_pic_temporal_reference(i) + (first_field + 1) / 2) / frame_rate * 90000.0;
  return 0.0;
}

int GOP::reset_temporal_reference() {
  const int n = valid_bytes();
  if (!data || n <= 0 || pic_count <= 0 || !pic_table) {
    trace("GOP::reset_temporal_reference (): empty GOP\n");
    return 0;
  }
  if (get_pic_temporal_reference(0) == 0) return 0;
  // A GOP whose first reference picture, or the B picture right after it, already has reference 0
  // is left as it is.
  if (pic_count > 1 && type_of(1) == 3 && get_pic_temporal_reference(1) == 0) return 0;
  int first = picture_start(data, get_pic_entry(0), n);
  // Field pictures are detected from the first picture alone; the second field of each picture
  // then gets the same number.
  const bool field_pairs = first >= 0 && picture_structure(data, first, n) != 3;
  int rewritten = 0;
  for (int i = 0; i < pic_count; ++i) {
    int expected;
    if (type_of(i) == 3) {
      expected = i - 1;
    } else {
      int k = i + 1;
      while (k < pic_count && type_of(k) == 3) ++k;
      // The expected number is the display index: for types 1 3 3 2, it is 2, 0, 1 and 3.
      expected = i + (k - i - 1);
    }
    if (expected < 0) expected = 0;
    int off = get_pic_entry(i);
    // The search is bounded by the next entry, so it never reaches the next picture's header.
    int lim = i + 1 < pic_count ? get_pic_entry(i + 1) : n;
    if (lim > n) lim = n;
    if (off >= lim) continue;
    int pic = picture_start(data, off, lim);
    if (pic < 0 || pic + 6 > lim) continue;  // offsets checked against the bytes held
    if (read_temporal_reference(data + pic) != expected) {
      write_temporal_reference(data + pic, expected);
      ++rewritten;
    }
    if (field_pairs) {
      int second = picture_start(data, pic + 6, lim);
      if (second >= 0 && second + 6 <= lim && read_temporal_reference(data + second) != expected) {
        write_temporal_reference(data + second, expected);
        ++rewritten;
      }
    }
  }
  return rewritten;
}
