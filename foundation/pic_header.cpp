/*
 * Reads and writes an MPEG picture header together with the extension and user data units that
 * follow it. PicHdr::decode finds the picture start code and parses the fixed fields. It then
 * walks each following extension unit, handing coding and scalable extensions to PicCodingExt,
 * PicSpatialScalableExt and PicTemporalScalableExt, and keeps the raw extension and user data
 * bytes in owned buffers. The extension objects sit behind unique_ptrs owned by PicHdr and are
 * reused from one decode to the next. Copying goes through set_owned and set_buffer, so copies are
 * deep. PicHdr::encode writes the fixed fields and any coding and scalable extensions it holds
 * through one BitWriter.
 */
#include "foundation/pic_header.h"

#include <cstring>
#include <optional>

#include "foundation/start_code.h"
#include "foundation/trace.h"

namespace {

// Makes dst hold a copy of *src. A null src frees dst. Passing dst's own object is a no-op, so T's
// assignment is never asked to copy onto itself. An existing object is overwritten in place rather
// than reallocated.
template <class T>
void set_owned(std::unique_ptr<T>& dst, const T* src) {
  if (!src) {
    dst.reset();
    return;
  }
  if (dst.get() == src) return;
  if (!dst) dst = std::make_unique<T>();
  *dst = *src;
}

// Copies length bytes into buf and mirrors the count in len. Null data or a length of zero or less
// empties the vector, releases its capacity and sets len to 0, so the vector and its length field
// never disagree.
void set_buffer(std::vector<uint8_t>& buf, int32_t& len, const uint8_t* data, int length) {
  if (!data || length <= 0) {
    buf.clear();
    buf.shrink_to_fit();
    len = 0;
    return;
  }
  buf.assign(data, data + length);
  len = length;
}

}  // namespace

// ---------------------------------------------------------------------------
// PicCodingExt

PicCodingExt& PicCodingExt::operator=(const PicCodingExt& o) {
  // Without this guard, set_composite_display would be handed this object's own record.
  if (this == &o) return *this;
  std::memcpy(f_code, o.f_code, sizeof f_code);
  intra_dc_precision = o.intra_dc_precision;
  picture_structure = o.picture_structure;
  top_field_first = o.top_field_first;
  frame_pred_frame_dct = o.frame_pred_frame_dct;
  concealment_motion_vectors = o.concealment_motion_vectors;
  q_scale_type = o.q_scale_type;
  intra_vlc_format = o.intra_vlc_format;
  alternate_scan = o.alternate_scan;
  repeat_first_field = o.repeat_first_field;
  chroma_420_type = o.chroma_420_type;
  progressive_frame = o.progressive_frame;
  composite_display_flag = o.composite_display_flag;
  // Deep copy: the composite record is duplicated, or freed when o has none.
  set_composite_display(o.composite.get());
  return *this;
}

void PicCodingExt::set_composite_display(const CompositeDisplay* record) { set_owned(composite, record); }

int PicCodingExt::decode(const uint8_t* data, int length) {
  // at is the offset of the 00 00 01 B5 start code. Every byte offset below is counted from that
  // code, not from data.
  const int at = data ? start_code_find_extension(data, length, 8, 9) : -1;
  if (at < 0) {
    trace("PicCodingExt::decode (ERROR): no picture coding extension in %d bytes\n", length);
    return 0;
  }
  const int avail = length - at;
  // The fixed fields take 4 id bits, 16 f_code bits, 2 + 2 bits and 10 one-bit flags, which is 34
  // bits and fits 5 bytes. The composite part adds 1 + 3 + 1 + 7 + 8 = 20 bits, giving 54 bits in
  // 7 bytes. With the 4-byte start code that makes the 9-byte and 11-byte sizes returned below.
  BS bs(data + at + 4, static_cast<size_t>(avail >= 11 ? 7 : 5));
  bs.skip_bits(4);
  f_code[0][0] = static_cast<int32_t>(bs.get_bits(4));
  f_code[0][1] = static_cast<int32_t>(bs.get_bits(4));
  f_code[1][0] = static_cast<int32_t>(bs.get_bits(4));
  f_code[1][1] = static_cast<int32_t>(bs.get_bits(4));
  intra_dc_precision = static_cast<int32_t>(bs.get_bits(2));
  picture_structure = static_cast<int32_t>(bs.get_bits(2));
  top_field_first = static_cast<int32_t>(bs.get_bits(1));
  frame_pred_frame_dct = static_cast<int32_t>(bs.get_bits(1));
  concealment_motion_vectors = static_cast<int32_t>(bs.get_bits(1));
  q_scale_type = static_cast<int32_t>(bs.get_bits(1));
  intra_vlc_format = static_cast<int32_t>(bs.get_bits(1));
  alternate_scan = static_cast<int32_t>(bs.get_bits(1));
  repeat_first_field = static_cast<int32_t>(bs.get_bits(1));
  chroma_420_type = static_cast<int32_t>(bs.get_bits(1));
  progressive_frame = static_cast<int32_t>(bs.get_bits(1));
  composite_display_flag = static_cast<int32_t>(bs.get_bits(1));
  // The composite record is read only when the flag is set and all 11 bytes are present.
  // composite_display_flag itself keeps the value read either way.
  if (composite_display_flag && avail >= 11) {
    CompositeDisplay c;
    c.v_axis = static_cast<int32_t>(bs.get_bits(1));
    c.field_sequence = static_cast<int32_t>(bs.get_bits(3));
    c.sub_carrier = static_cast<int32_t>(bs.get_bits(1));
    c.burst_amplitude = static_cast<int32_t>(bs.get_bits(7));
    c.sub_carrier_phase = static_cast<int32_t>(bs.get_bits(8));
    set_composite_display(&c);
    // 11 = 4 start code bytes + 7 payload bytes.
    return at + 11;
  }
  composite.reset();  // flag set but the record is not in the data
  return at + 9;
}

// Writes the extension start code and id 8, then the fields in decode's order and widths. The
// result is whatever start_code_end_unit returns for the unit.
int PicCodingExt::encode(BitWriter& bw) const {
  start_code_put_extension(bw, 8);
  bw.put_bits(static_cast<uint32_t>(f_code[0][0]), 4);
  bw.put_bits(static_cast<uint32_t>(f_code[0][1]), 4);
  bw.put_bits(static_cast<uint32_t>(f_code[1][0]), 4);
  bw.put_bits(static_cast<uint32_t>(f_code[1][1]), 4);
  bw.put_bits(static_cast<uint32_t>(intra_dc_precision), 2);
  bw.put_bits(static_cast<uint32_t>(picture_structure), 2);
  bw.put_bits(static_cast<uint32_t>(top_field_first), 1);
  bw.put_bits(static_cast<uint32_t>(frame_pred_frame_dct), 1);
  bw.put_bits(static_cast<uint32_t>(concealment_motion_vectors), 1);
  bw.put_bits(static_cast<uint32_t>(q_scale_type), 1);
  bw.put_bits(static_cast<uint32_t>(intra_vlc_format), 1);
  bw.put_bits(static_cast<uint32_t>(alternate_scan), 1);
  bw.put_bits(static_cast<uint32_t>(repeat_first_field), 1);
  bw.put_bits(static_cast<uint32_t>(chroma_420_type), 1);
  bw.put_bits(static_cast<uint32_t>(progressive_frame), 1);
  // The flag is written as 1 only when a record exists to follow it. A header decoded with the
  // flag set but the record cut off therefore re-encodes with the flag cleared.
  const bool with_composite = composite_display_flag && composite;
  bw.put_bits(with_composite ? 1 : 0, 1);
  if (with_composite) {
    bw.put_bits(static_cast<uint32_t>(composite->v_axis), 1);
    bw.put_bits(static_cast<uint32_t>(composite->field_sequence), 3);
    bw.put_bits(static_cast<uint32_t>(composite->sub_carrier), 1);
    bw.put_bits(static_cast<uint32_t>(composite->burst_amplitude), 7);
    bw.put_bits(static_cast<uint32_t>(composite->sub_carrier_phase), 8);
  }
  return start_code_end_unit(bw);
}

// ---------------------------------------------------------------------------
// Scalable extensions

int PicSpatialScalableExt::decode(const uint8_t* data, int length) {
  // 4 id + 10 + 1 marker + 15 + 1 marker + 15 + 2 + 1 + 1 = 50 bits, read from 7 payload bytes.
  // That makes 11 bytes with the start code.
  const int at = data ? start_code_find_extension(data, length, 9, 11) : -1;
  if (at < 0) {
    trace("PicSpatialScalableExt::decode (ERROR): no picture spatial scalable extension in %d bytes\n", length);
    return 0;
  }
  BS bs(data + at + 4, 7);
  bs.skip_bits(4);
  lower_layer_temporal_reference = static_cast<int32_t>(bs.get_bits(10));
  bs.skip_bits(1);  // marker
  lower_layer_horizontal_offset = static_cast<int32_t>(bs.get_bits(15));
  bs.skip_bits(1);  // marker
  lower_layer_vertical_offset = static_cast<int32_t>(bs.get_bits(15));
  spatial_temporal_weight_code_table_index = static_cast<int32_t>(bs.get_bits(2));
  lower_layer_progressive_frame = static_cast<int32_t>(bs.get_bits(1));
  lower_layer_deinterlaced_field_select = static_cast<int32_t>(bs.get_bits(1));
  return at + 11;
}

// Marker bits are written as constant 1s. The stored offsets go out as their raw 15-bit values.
int PicSpatialScalableExt::encode(BitWriter& bw) const {
  start_code_put_extension(bw, 9);
  bw.put_bits(static_cast<uint32_t>(lower_layer_temporal_reference), 10);
  bw.put_bits(1, 1);
  bw.put_bits(static_cast<uint32_t>(lower_layer_horizontal_offset), 15);
  bw.put_bits(1, 1);
  bw.put_bits(static_cast<uint32_t>(lower_layer_vertical_offset), 15);
  bw.put_bits(static_cast<uint32_t>(spatial_temporal_weight_code_table_index), 2);
  bw.put_bits(static_cast<uint32_t>(lower_layer_progressive_frame), 1);
  bw.put_bits(static_cast<uint32_t>(lower_layer_deinterlaced_field_select), 1);
  return start_code_end_unit(bw);
}

// 4 id + 2 + 10 + 1 marker + 10 = 27 bits, read from 4 payload bytes. That makes 8 bytes with the
// start code.
int PicTemporalScalableExt::decode(const uint8_t* data, int length) {
  const int at = data ? start_code_find_extension(data, length, 10, 8) : -1;
  if (at < 0) {
    trace("PicTemporalScalableExt::decode (ERROR): no picture temporal scalable extension in %d bytes\n", length);
    return 0;
  }
  BS bs(data + at + 4, 4);
  bs.skip_bits(4);
  reference_select_code = static_cast<int32_t>(bs.get_bits(2));
  forward_temporal_reference = static_cast<int32_t>(bs.get_bits(10));
  bs.skip_bits(1);  // marker
  backward_temporal_reference = static_cast<int32_t>(bs.get_bits(10));
  return at + 8;
}

// Writes the same layout decode reads, with the marker bit set to 1.
int PicTemporalScalableExt::encode(BitWriter& bw) const {
  start_code_put_extension(bw, 10);
  bw.put_bits(static_cast<uint32_t>(reference_select_code), 2);
  bw.put_bits(static_cast<uint32_t>(forward_temporal_reference), 10);
  bw.put_bits(1, 1);
  bw.put_bits(static_cast<uint32_t>(backward_temporal_reference), 10);
  return start_code_end_unit(bw);
}

// ---------------------------------------------------------------------------
// PicHdr

void PicHdr::reset() {
  temporal_reference = 0;
  picture_coding_type = 0;
  vbv_delay = 0;
  full_pel_forward_vector = 0;
  forward_f_code = 0;
  full_pel_backward_vector = 0;
  backward_f_code = 0;
  set_buffer(ext_copy, ext_length, nullptr, 0);
  mpeg2 = 0;
  has_quant_matrix_ext = 0;
  has_display_ext = 0;
  has_temporal_ext = 0;
  has_spatial_ext = 0;
  coding_ext.reset();
  spatial_ext.reset();
  temporal_ext.reset();
  set_buffer(user_data, user_length, nullptr, 0);
  errors = 0;
  // -1 stands for a progressive_sequence not yet supplied. how_many_fields reads it as 0.
  progressive_sequence = -1;
}

PicHdr& PicHdr::operator=(const PicHdr& o) {
  // The guard matters for the buffers: without it, set_buffer would assign a vector from its own
  // storage.
  if (this == &o) return *this;
  temporal_reference = o.temporal_reference;
  picture_coding_type = o.picture_coding_type;
  vbv_delay = o.vbv_delay;
  full_pel_forward_vector = o.full_pel_forward_vector;
  forward_f_code = o.forward_f_code;
  full_pel_backward_vector = o.full_pel_backward_vector;
  backward_f_code = o.backward_f_code;
  mpeg2 = o.mpeg2;
  has_quant_matrix_ext = o.has_quant_matrix_ext;
  has_display_ext = o.has_display_ext;
  has_temporal_ext = o.has_temporal_ext;
  has_spatial_ext = o.has_spatial_ext;
  errors = o.errors;
  progressive_sequence = o.progressive_sequence;
  set_coding_ext(o.coding_ext.get());
  set_spatial_scalable_ext(o.spatial_ext.get());
  set_temporal_scalable_ext(o.temporal_ext.get());
  // The lengths, not the vectors' sizes, decide how much is copied. A length of 0 clears the
  // target buffer.
  set_extra_information(o.ext_copy.data(), o.ext_length);
  set_user_data(o.user_data.data(), o.user_length);
  return *this;
}

void PicHdr::set_coding_ext(const PicCodingExt* ext) { set_owned(coding_ext, ext); }
void PicHdr::set_spatial_scalable_ext(const PicSpatialScalableExt* ext) { set_owned(spatial_ext, ext); }
void PicHdr::set_temporal_scalable_ext(const PicTemporalScalableExt* ext) { set_owned(temporal_ext, ext); }
void PicHdr::set_extra_information(const uint8_t* data, int length) { set_buffer(ext_copy, ext_length, data, length); }
void PicHdr::set_user_data(const uint8_t* data, int length) { set_buffer(user_data, user_length, data, length); }

// Counts fields with an MPEG-1 picture, or one without a coding extension, taken as a frame of 2
// fields. A field picture (structure other than 3) is 1 field. A repeated field counts only on a
// progressive frame. In an interlaced sequence that gives 3 fields. In a progressive sequence it
// gives 6 fields with top_field_first and 4 without. Example: repeat_first_field 1,
// progressive_frame 1, prog_sequence 1 and top_field_first 1 return 6.
int PicHdr::get_field_count(int prog_sequence) const {
  if (!mpeg2 || !coding_ext) return 2;
  const PicCodingExt& e = *coding_ext;
  if (e.picture_structure != 3) return 1;
  if (!e.repeat_first_field || !e.progressive_frame) return 2;
  if (prog_sequence == 0) return 3;
  return e.top_field_first ? 6 : 4;
}

int PicHdr::decode(const uint8_t* data, int length) {
  // Errors are cleared first, so each decode reports only its own faults.
  errors = 0;
  if (!data || length < 1) {
    trace("PicHdr::decode (ERROR): nil data\n");
    return 0;
  }
  // One cursor carries the walk from the header through its extensions and
  // user data.
  StartCodeCursor sc(data, length);
  // Nine bytes cover the start code plus the fixed fields of any picture type, which take at most
  // 38 bits.
  if (!sc.find(0x00) || sc.left() < 9) {
    errors |= PIC_ERR_FATAL;
    trace("PicHdr::decode (ERROR): no picture header in %d bytes\n", length);
    return 0;
  }
  const int start = static_cast<int>(sc.offset());

  // Fields of an earlier picture must not survive into this one.
  mpeg2 = 0;
  has_quant_matrix_ext = 0;
  has_display_ext = 0;
  has_temporal_ext = 0;
  has_spatial_ext = 0;

  // The bit reader starts just past the 4-byte start code. temporal_reference, picture_coding_type
  // and vbv_delay are always read.
  BS bs(data + start + 4, static_cast<size_t>(length - start - 4));
  temporal_reference = static_cast<int32_t>(bs.get_bits(10));
  picture_coding_type = static_cast<int32_t>(bs.get_bits(3));
  const std::optional<PictureType> read_type = picture_type_of(picture_coding_type);
  if (!read_type || *read_type == PictureType::D) {
    trace("PicHdr::decode (ERROR): picture_coding_type %d\n", picture_coding_type);
    set_type(PictureType::I);
    errors |= PIC_ERR_CODING_TYPE;
    return 0;
  }
  vbv_delay = static_cast<int32_t>(bs.get_bits(16));
  // The forward vector fields exist only in P and B pictures and the backward ones only in B. An
  // f_code of 0 is repaired to 1 and the decode stops there, leaving the rest of the header
  // unread.
  if (*read_type == PictureType::P || *read_type == PictureType::B) {
    full_pel_forward_vector = static_cast<int32_t>(bs.get_bits(1));
    forward_f_code = static_cast<int32_t>(bs.get_bits(3));
    if (forward_f_code == 0) {
      trace("PicHdr::decode (ERROR): forward_f_code 0\n");
      forward_f_code = 1;
      errors |= PIC_ERR_FORWARD_FCODE;
      return 0;
    }
  }
  if (*read_type == PictureType::B) {
    full_pel_backward_vector = static_cast<int32_t>(bs.get_bits(1));
    backward_f_code = static_cast<int32_t>(bs.get_bits(3));
    if (backward_f_code == 0) {
      trace("PicHdr::decode (ERROR): backward_f_code 0\n");
      backward_f_code = 1;
      errors |= PIC_ERR_BACKWARD_FCODE;
      return 0;
    }
  }
  while (bs.bits_left() > 0 && bs.get_bits(1)) bs.skip_bits(8);  // extra_information_picture

  int pos = start + 4 + static_cast<int>((bs.bit_position() + 7) / 8);
  if (pos > length) pos = length;
  sc.seek(pos);
  // Every valid picture must be followed by another start code. Its code decides whether
  // extensions or user data come next.
  if (!sc.next()) {
    errors |= PIC_ERR_FATAL;
    trace("PicHdr::decode (ERROR): no start code after the picture header\n");
    return 0;
  }
  int code = sc.code();
  int cur = static_cast<int>(sc.offset());

  // first_ext marks the start of the extension block that is copied raw into ext_copy once the
  // walk ends.
  const int first_ext = cur;
  bool seen_coding = false, seen_spatial = false, seen_temporal = false;
  while (code == 0xB5) {
    const int left = length - cur;
    if (left < 9) {
      errors |= PIC_ERR_FATAL;
      trace("PicHdr::decode (ERROR): extension cut short (%d bytes)\n", left);
      return 0;
    }
    // The extension id is the high nibble of the byte right after the 4-byte start code. Ids 3 and
    // 7 are only flagged, and any other id is passed over.
    const int id = data[cur + 4] >> 4;
    switch (id) {
      case 3:
        has_quant_matrix_ext = 1;
        break;
      case 7:
        has_display_ext = 1;
        break;
      case 8:
        mpeg2 = 1;
        // An existing coding extension object from an earlier picture is reused and overwritten by
        // the decode.
        if (!coding_ext) coding_ext = std::make_unique<PicCodingExt>();
        // A 0 return means the extension was not found in the left bytes, which counts as fatal
        // for the whole header.
        if (!coding_ext->decode(data + cur, left)) {
          errors |= PIC_ERR_FATAL;
          trace("PicHdr::decode (ERROR): extension cut short (%d bytes)\n", left);
          return 0;
        }
        seen_coding = true;
        break;
      case 9:
        has_spatial_ext = 1;
        if (left < 11) {
          errors |= PIC_ERR_FATAL;
          trace("PicHdr::decode (ERROR): spatial scalable extension cut short\n");
          return 0;
        }
        if (!spatial_ext) spatial_ext = std::make_unique<PicSpatialScalableExt>();
        if (!spatial_ext->decode(data + cur, left)) {
          errors |= PIC_ERR_FATAL;
          trace("PicHdr::decode (ERROR): extension cut short (%d bytes)\n", left);
          return 0;
        }
        seen_spatial = true;
        break;
      case 10:
        has_temporal_ext = 1;
        if (left < 8) {
          errors |= PIC_ERR_FATAL;
          trace("PicHdr::decode (ERROR): temporal scalable extension cut short\n");
          return 0;
        }
        if (!temporal_ext) temporal_ext = std::make_unique<PicTemporalScalableExt>();
        if (!temporal_ext->decode(data + cur, left)) {
          errors |= PIC_ERR_FATAL;
          trace("PicHdr::decode (ERROR): extension cut short (%d bytes)\n", left);
          return 0;
        }
        seen_temporal = true;
        break;
      default:
        break;
    }
    // The cursor supplies both the end of this unit and the code that follows it. The loop goes on
    // for as long as that code is another extension.
    cur = static_cast<int>(sc.unit_end());
    code = sc.code();
  }
  // Extension objects not met in this picture are dropped, so a previous picture's extensions
  // never stay attached to this one.
  if (!seen_coding) coding_ext.reset();
  if (!seen_spatial) spatial_ext.reset();
  if (!seen_temporal) temporal_ext.reset();
  // ext_copy receives every extension unit byte for byte, including ids that were only flagged or
  // skipped. With no extensions, cur equals first_ext and the buffer is emptied.
  set_extra_information(cur > first_ext ? data + first_ext : nullptr, cur - first_ext);

  if (code == 0xB2) {
    const int first_user = cur;
    // Consecutive user data units are taken while at least 9 bytes remain. They are stored as one
    // raw block from the first unit to cur.
    while (code == 0xB2 && length - cur >= 9) {
      cur = static_cast<int>(sc.unit_end());
      code = sc.code();
    }
    set_user_data(data + first_user, cur - first_user);
  } else {
    set_user_data(nullptr, 0);
  }
  // cur is the offset of the first start code after the header, its extensions and its user data.
  return cur;
}

int PicHdr::encode(uint8_t* buffer, int size) const {
  if (!buffer || size < 8) {
    trace("PicHdr::encode (ERROR): nil buffer or fewer than 8 bytes\n");
    return 0;
  }
  BitWriter bw(buffer, static_cast<size_t>(size), 1);
  bw.put_bits(0x00000100, 32);
  bw.put_bits(static_cast<uint32_t>(temporal_reference), 10);
  bw.put_bits(static_cast<uint32_t>(picture_coding_type), 3);
  bw.put_bits(static_cast<uint32_t>(vbv_delay), 16);
  if (is_type(PictureType::P) || is_type(PictureType::B)) {
    bw.put_bits(static_cast<uint32_t>(full_pel_forward_vector), 1);
    bw.put_bits(static_cast<uint32_t>(forward_f_code), 3);
  }
  if (is_type(PictureType::B)) {
    bw.put_bits(static_cast<uint32_t>(full_pel_backward_vector), 1);
    bw.put_bits(static_cast<uint32_t>(backward_f_code), 3);
  }
  // A clear extra_bit_picture ends the list, so the stored ext_copy and user data are never
  // written back.
  bw.put_bits(0, 1);  // extra_bit_picture
  // Each extension is written only when both its flag and its object are present. Quant matrix and
  // display extensions are only flagged by decode and are never written.
  if (mpeg2 && coding_ext) coding_ext->encode(bw);
  if (has_spatial_ext && spatial_ext) spatial_ext->encode(bw);
  if (has_temporal_ext && temporal_ext) temporal_ext->encode(bw);
  // The bytes written, or 0 when they did not fit in size, as reported by start_code_finish.
  return start_code_finish(bw, size, "PicHdr::encode");
}
