/*
 * Decodes the program association and program map sections of an MPEG transport stream into PAT
 * and TSPMT, checking reserved bits, lengths and the CRC, and rebuilds a one-packet copy of each
 * section short enough to fit. Each decode works on one whole section; SectionAssembler first
 * gathers a section that spans several packets, starting from the pointer_field of a unit-start
 * packet and adding continuation payloads. Faults are traced and tallied in error_count: a PAT
 * decode counts reserved-bit and CRC faults and still returns its size, while a PMT with any fault
 * returns 0 and assignment never copies it. The file-local helpers share the header-field reads,
 * the syntax checks and the copy of framing fields between both tables.
 */
#include "foundation/ts_tables.h"

#include <algorithm>
#include <cstring>

#include "foundation/mpeg_fields.h"
#include "foundation/trace.h"

namespace {

// Wraps a section (pointer_field 0) into one packet of the given PID,
// payload only, continuity_counter 0, padded with 0xFF.
void build_packet(uint8_t* out, int pid, const uint8_t* section, int bytes) {
  // Sync byte 0x47, then payload_unit_start_indicator set with the top five PID bits; 0x10 is
  // adaptation_field_control payload only with continuity_counter 0, and the zero at out[4] is the
  // pointer_field. Callers keep bytes at most 183 so the padding count never goes negative.
  out[0] = 0x47;
  out[1] = static_cast<uint8_t>(0x40 | ((pid >> 8) & 0x1F));
  out[2] = static_cast<uint8_t>(pid & 0xFF);
  out[3] = 0x10;
  out[4] = 0x00;
  std::memcpy(out + 5, section, static_cast<size_t>(bytes));
  std::memset(out + 5 + bytes, 0xFF, static_cast<size_t>(188 - 5 - bytes));
}

// Big-endian read of four bytes, used for the CRC_32 that ends each section.
uint32_t read_be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// The syntax bits after table_id: faults are counted and traced, not
// refused.
void check_syntax_bits(const uint8_t* s, const char* table, int32_t& errors) {
  // Bit 7 of the byte after table_id is section_syntax_indicator; the next three bits must read
  // 011, the '0' bit and two reserved ones.
  if (!(s[1] & 0x80)) {
    ++errors;
    trace("%s: section_syntax_indicator is 0\n", table);
  }
  if ((s[1] & 0x70) != 0x30) {
    ++errors;
    trace("%s: reserved bits after section_syntax_indicator not '011'\n", table);
  }
}

void check_version_bits(const uint8_t* s, const char* table, int32_t& errors) {
  // The two bits above version_number in the sixth section byte are reserved and must both be set.
  if ((s[5] & 0xC0) != 0xC0) {
    ++errors;
    trace("%s: reserved bits before version_number not '11'\n", table);
  }
}

// Fields every long section carries after its table_id_extension.
template <class Table>
void read_version_fields(Table& t, const uint8_t* s) {
  // version_number is bits 5..1 of byte 5 and current_next_indicator bit 0; bytes 6 and 7 hold the
  // section numbers.
  t.version_number = (s[5] >> 1) & 0x1F;
  t.current_next_indicator = s[5] & 1;
  t.section_number = s[6];
  t.last_section_number = s[7];
}

// The copy shared by both tables: section framing, CRC and the rebuilt
// packet (kept only when whole).
template <class Table>
void copy_section(Table& t, const Table& o) {
  t.section_length = o.section_length;
  t.version_number = o.version_number;
  t.current_next_indicator = o.current_next_indicator;
  t.section_number = o.section_number;
  t.last_section_number = o.last_section_number;
  t.CRC_32 = o.CRC_32;
  t.stored_packet_length = 0;
  // Only a full 188-byte packet is copied; otherwise the target ends with none, whatever it held
  // before.
  if (o.stored_packet_length == 188) {
    std::memcpy(t.stored_packet, o.stored_packet, 188);
    t.stored_packet_length = 188;
  }
}

}  // namespace

// ---- PAT -------------------------------------------------------------------

void PAT::clear() {
  section_length = transport_stream_id = version_number = current_next_indicator = 0;
  section_number = last_section_number = program_count = network_pid_count = 0;
  error_count = 0;
  CRC_32 = 0;
  stored_packet_length = 0;
  program_numbers.clear();
  pmt_pids.clear();
  network_pids.clear();
}

// Unlike clear, also gives the vectors' memory back.
void PAT::cleanup() {
  clear();
  program_numbers.shrink_to_fit();
  pmt_pids.shrink_to_fit();
  network_pids.shrink_to_fit();
}

PAT& PAT::operator=(const PAT& o) {
  if (this == &o) return *this;
  copy_section(*this, o);
  transport_stream_id = o.transport_stream_id;
  // Program lists are copied only when the source has at least one program and both lists hold
  // entries; otherwise this table is left with none and program_count 0.
  program_count = 0;
  program_numbers.clear();
  pmt_pids.clear();
  if (o.program_count >= 1 && !o.program_numbers.empty() && !o.pmt_pids.empty()) {
    program_count = o.program_count;
    program_numbers = o.program_numbers;
    pmt_pids = o.pmt_pids;
  }
  network_pid_count = o.network_pid_count;
  network_pids = o.network_pids;
  error_count = o.error_count;
  return *this;
}

int PAT::decode(const uint8_t* s, int length) {
  stored_packet_length = 0;
  // Length and table_id faults return 0 before error_count is reset, so it keeps the count of the
  // previous decode.
  if (!s || length < 3) {
    trace("PAT: section too short (%d bytes)\n", length);
    return 0;
  }
  if (s[0] != 0) {
    trace("PAT: table_id %d is not 0\n", s[0]);
    return 0;
  }
  error_count = 0;
  check_syntax_bits(s, "PAT", error_count);
  // The two bits above the 10-bit section_length must be zero, which limits it to 1023.
  if (s[1] & 0x0C) {
    ++error_count;
    trace("PAT: section_length top bits not zero\n");
  }
  section_length = ((s[1] & 0x03) << 8) | s[2];
  // After section_length come nine bytes that are not entries (transport_stream_id, version byte,
  // two section numbers, CRC_32), and each entry takes four: section_length 13 gives one entry, 21
  // gives three.
  const int entries = (section_length - 9) / 4;
  if (section_length > length - 3 || entries < 1) {
    ++error_count;
    trace("PAT: section_length %d does not fit %d bytes or lists no entry\n", section_length, length);
    return 0;
  }
  transport_stream_id = (s[3] << 8) | s[4];
  check_version_bits(s, "PAT", error_count);
  read_version_fields(*this, s);

  program_numbers.clear();
  pmt_pids.clear();
  network_pids.clear();
  program_count = network_pid_count = 0;
  program_numbers.reserve(static_cast<size_t>(entries));
  pmt_pids.reserve(static_cast<size_t>(entries));
  // Entries start after the eight header bytes; each is a program_number, then three reserved bits
  // and a 13-bit PID.
  const uint8_t* e = s + 8;
  for (int i = 0; i < entries; ++i, e += 4) {
    if ((e[2] & 0xE0) != 0xE0) {
      ++error_count;
      trace("PAT: reserved bits of entry %d not '111'\n", i);
    }
    const int number = (e[0] << 8) | e[1];
    const int pid = ((e[2] & 0x1F) << 8) | e[3];
    // Program number 0 names the network PID instead of a program map.
    if (number == 0) {
      network_pids.push_back(pid);
      ++network_pid_count;
    } else {
      program_numbers.push_back(number);
      pmt_pids.push_back(pid);
      ++program_count;
    }
  }
  CRC_32 = read_be32(e);
  // The check expects zero over the whole section with its CRC included; a mismatch is counted,
  // not refused.
  if (mpeg_crc32(s, static_cast<size_t>(section_length) + 3) != 0) {
    ++error_count;
    trace("PAT: CRC_32 mismatch\n");
  }
  // The section plus the five packet-header bytes must fit in 188, so at most 183 section bytes
  // are stored.
  if (section_length + 3 < 184) {
    build_packet(stored_packet, 0, s, section_length + 3);
    stored_packet_length = 188;
  }
  // Returns the bytes the section spans, table_id to CRC inclusive.
  return section_length + 3;
}

// ---- PMT -------------------------------------------------------------------

void TSPMT::free_es() {
  es_count = 0;
  es_type_codes.clear();
  es_pids.clear();
  es_info_lengths.clear();
  es_descriptors.clear();
}

void TSPMT::clear() {
  section_length = program_number = version_number = current_next_indicator = 0;
  section_number = last_section_number = PCR_PID = 0;
  CRC_32 = 0;
  program_info_length = program_descriptor_count = 0;
  program_descriptors.clear();
  program_descriptor_lengths.clear();
  free_es();
  stored_packet_length = 0;
  pmt_pid = 0;
  // A cleared table counts as faulty, so operator= does not copy it until a decode or set_pmt
  // succeeds.
  error_count = 1;
  ac3_es_count = first_ac3_pid = lpcm_flag = 0;
  ac3_descriptor = AC3Descriptor();
  lpcm_flag = spare = 0;
}

void TSPMT::cleanup() {
  clear();
  program_descriptors.shrink_to_fit();
  program_descriptor_lengths.shrink_to_fit();
  es_type_codes.shrink_to_fit();
  es_pids.shrink_to_fit();
  es_info_lengths.shrink_to_fit();
  es_descriptors.shrink_to_fit();
}

TSPMT& TSPMT::operator=(const TSPMT& o) {
  if (this == &o) return *this;
  // This table's ES entries are dropped first, so assigning from a faulty table leaves it with no
  // streams but its other fields as they were.
  if (es_count || !es_pids.empty()) free_es();
  error_count = o.error_count;
  if (o.error_count) return *this;  // a faulty table is never copied
  copy_section(*this, o);
  program_number = o.program_number;
  PCR_PID = o.PCR_PID;
  program_info_length = o.program_info_length;
  program_descriptor_count = o.program_descriptor_count;
  program_descriptors = o.program_descriptors;
  program_descriptor_lengths = o.program_descriptor_lengths;
  es_count = o.es_count;
  es_type_codes = o.es_type_codes;
  es_pids = o.es_pids;
  es_info_lengths = o.es_info_lengths;
  es_descriptors = o.es_descriptors;
  pmt_pid = o.pmt_pid;
  ac3_es_count = o.ac3_es_count;
  first_ac3_pid = o.first_ac3_pid;
  ac3_descriptor = o.ac3_descriptor;
  lpcm_flag = o.lpcm_flag;
  return *this;
}

int TSPMT::decode(const uint8_t* s, int length, int pid) {
  stored_packet_length = 0;
  error_count = 0;
  // Sixteen bytes are the twelve header bytes and a CRC_32, with no program info and no ES entry.
  if (!s || length < 16) {
    ++error_count;
    trace("PMT: section too short (%d bytes)\n", length);
    section_length = program_number = 0;
    return 0;
  }
  // Unlike the PAT, section_length here takes the full 12 bits.
  section_length = ((s[1] & 0x0F) << 8) | s[2];
  if (s[0] != 2) {
    ++error_count;
    trace("PMT: table_id %d is not 2\n", s[0]);
  }
  check_syntax_bits(s, "PMT", error_count);
  if (section_length > length - 3) {
    ++error_count;
    trace("PMT: section_length %d does not fit %d bytes\n", section_length, length);
  }
  check_version_bits(s, "PMT", error_count);
  if ((s[8] & 0xE0) != 0xE0) {
    ++error_count;
    trace("PMT: reserved bits before PCR_PID not '111'\n");
  }
  if ((s[10] & 0xF0) != 0xF0) {
    ++error_count;
    trace("PMT: reserved bits before program_info_length not '1111'\n");
  }
  // Every header fault is gathered before this single refusal, so the trace lists all of them.
  if (error_count) {
    section_length = program_number = 0;
    return 0;
  }
  program_number = (s[3] << 8) | s[4];
  read_version_fields(*this, s);
  PCR_PID = ((s[8] & 0x1F) << 8) | s[9];
  program_info_length = ((s[10] & 0x0F) << 8) | s[11];

  program_descriptors.clear();
  program_descriptor_lengths.clear();
  program_descriptor_count = 0;
  // The ES loop and the CRC must follow the program info inside the section.
  const int es_loop = section_length - program_info_length - 13;
  // Thirteen is the nine bytes after section_length up to program_info_length plus the CRC_32:
  // section_length 23 with no program info leaves a ten-byte loop, two entries without
  // descriptors.
  if (program_info_length > length - 12 || es_loop < 0) {
    ++error_count;
    trace("PMT: program_info_length %d does not fit the section\n", program_info_length);
    return 0;
  }

  // Program descriptors: whole ones only.
  for (int at = 0; at + 2 <= program_info_length;) {
    // Each descriptor is a tag byte, a length byte and that many data bytes; a single trailing
    // byte that cannot hold a header is passed over without a fault.
    const int size = 2 + s[12 + at + 1];
    if (at + size > program_info_length) {
      ++error_count;
      trace("PMT: program descriptor passes program_info_length\n");
      break;
    }
    program_descriptors.emplace_back(s + 12 + at, s + 12 + at + size);
    program_descriptor_lengths.push_back(size);
    at += size;
  }
  program_descriptor_count = static_cast<int32_t>(program_descriptors.size());

  free_es();
  const uint8_t* loop = s + 12 + program_info_length;
  // First pass: how many entries, and whether any carries descriptors.
  int kept_estimate = 0;
  int with_info = 0;
  int end = 0;
  // This pass only validates: end stops after the last whole entry, kept_estimate bounds the
  // reserves and with_info tells whether a descriptor list per entry is needed.
  for (int at = 0; at < es_loop;) {
    if (at + 5 > es_loop) {
      ++error_count;
      trace("PMT: ES entry passes the end of the loop\n");
      break;
    }
    const uint8_t* e = loop + at;
    const int info = ((e[3] & 0x0F) << 8) | e[4];
    if (at + 5 + info > es_loop) {
      ++error_count;
      trace("PMT: ES_info_length %d passes the end of the loop\n", info);
      break;
    }
    if ((e[1] & 0xE0) != 0xE0 || (e[3] & 0xF0) != 0xF0) {
      ++error_count;
      trace("PMT: reserved bits of an ES entry not all ones\n");
      break;
    }
    // Types above 127 are counted though only 0x80 and 0x81 are kept, so the estimate can exceed
    // the entries stored.
    if ((e[0] >= 1 && e[0] <= 4) || e[0] > 127) ++kept_estimate;
    if (info > 0) ++with_info;
    at += 5 + info;
    end = at;
  }
  // A PMT repeats every few packets: the AC-3 tally starts again each time.
  ac3_es_count = first_ac3_pid = lpcm_flag = 0;
  ac3_descriptor = AC3Descriptor();
  es_type_codes.reserve(static_cast<size_t>(kept_estimate));
  es_pids.reserve(static_cast<size_t>(kept_estimate));
  es_info_lengths.reserve(static_cast<size_t>(kept_estimate));
  // Second pass over the entries the first one accepted.
  for (int at = 0; at < end;) {
    const uint8_t* e = loop + at;
    const int type = e[0];
    const int es_pid = ((e[1] & 0x1F) << 8) | e[2];
    const int info = ((e[3] & 0x0F) << 8) | e[4];
    // Types 1 to 4 are the MPEG-1 and MPEG-2 video and audio types; any type other than these,
    // 0x80 and 0x81 is stepped over and not stored.
    if (type >= 1 && type <= 4) {
      es_type_codes.push_back(stream_type_from_pmt_type(type));
      es_pids.push_back(es_pid);
      es_info_lengths.push_back(info);
      if (with_info) {
        // Resizing at each kept entry keeps es_descriptors parallel to es_pids, with an empty list
        // for an entry that has none.
        es_descriptors.resize(es_pids.size());
        if (info > 0) es_descriptors.back().assign(e + 5, e + 5 + info);
      }
    } else if (type == 0x80) {
      // Linear PCM as Blu-ray recorders carry it (private stream 1, a
      // four-byte header in front of each PES payload).
      es_type_codes.push_back(StreamKind::lpcm);
      es_pids.push_back(es_pid);
      es_info_lengths.push_back(info);
      if (with_info) {
        es_descriptors.resize(es_pids.size());
        if (info > 0) es_descriptors.back().assign(e + 5, e + 5 + info);
      }
      ++lpcm_flag;
    } else if (type == 0x81) {
      es_type_codes.push_back(StreamKind::ac3);
      es_pids.push_back(es_pid);
      // For AC-3 the stored info length is 0, though its descriptor bytes are still kept in
      // es_descriptors and decoded into ac3_descriptor.
      es_info_lengths.push_back(0);
      if (with_info) {
        es_descriptors.resize(es_pids.size());
        if (info > 0) es_descriptors.back().assign(e + 5, e + 5 + info);
      }
      // first_ac3_pid is the PID of the first AC-3 entry in loop order.
      if (!ac3_es_count) first_ac3_pid = es_pid;
      ++ac3_es_count;
      if (info > 0) ac3_descriptor.decode(e + 5, info);
    }
    at += 5 + info;
  }
  es_count = static_cast<int32_t>(es_pids.size());
  if (with_info && es_descriptors.size() < es_pids.size()) es_descriptors.resize(es_pids.size());

  // The CRC_32 is read where section_length puts it, after the whole ES loop, not at end.
  CRC_32 = read_be32(loop + es_loop);
  if (mpeg_crc32(s, static_cast<size_t>(section_length) + 3) != 0) {
    ++error_count;
    trace("PMT: CRC_32 mismatch\n");
  }
  // A fault in the descriptor, entry or CRC checks still returns 0 here, with the partly filled
  // lists left in place.
  if (error_count) return 0;
  pmt_pid = pid;
  // A section too long for one packet keeps no stored packet.
  if (section_length + 3 <= 183) {
    build_packet(stored_packet, pid, s, section_length + 3);
    stored_packet_length = 188;
  }
  // Unlike PAT::decode, success returns the whole given length rather than the section's size.
  return length;
}

void TSPMT::set_pmt(int count, const int* pids, const StreamKind* type_codes) {
  // Bad arguments leave the table untouched.
  if (count < 1 || !pids || !type_codes) return;
  cleanup();
  error_count = 0;  // a table built from scanned streams is usable (and copyable)
  es_count = count;
  es_type_codes.assign(type_codes, type_codes + count);
  es_pids.assign(pids, pids + count);
  es_info_lengths.assign(static_cast<size_t>(count), 0);
  // PCR_PID goes to the first video stream; with none it stays 0 from cleanup.
  for (int i = 0; i < count && PCR_PID == 0; ++i)
    if (type_codes[i] == StreamKind::mpeg1_video || type_codes[i] == StreamKind::mpeg2_video) PCR_PID = pids[i];
}

// ---- sections over several packets ---------------------------------------

void SectionAssembler::append(const uint8_t* p, int n) {
  // want_ is 0 while the section length is unknown, the total size once known, and -1 when the
  // section is abandoned, which makes every later append do nothing.
  if (n <= 0 || want_ < 0) return;
  const int room = want_ > 0 ? want_ - size() : n;
  bytes_.insert(bytes_.end(), p, p + std::min(n, room));
  if (want_ == 0 && size() >= 3) {
    // A section is at most 4096 bytes (section_length up to 4093).
    want_ = 3 + (((bytes_[1] & 0x0F) << 8) | bytes_[2]);
    if (want_ > 4096) want_ = -1;
    else if (size() > want_) bytes_.resize(static_cast<size_t>(want_));
  }
}

bool SectionAssembler::start(const uint8_t* payload, int length) {
  bytes_.clear();
  want_ = 0;
  // payload[0] is the pointer_field, the count of bytes before the section starts; at least one
  // section byte must follow them.
  if (!payload || length < 2) return false;
  const int pointer = payload[0];
  if (1 + pointer >= length) return false;
  append(payload + 1 + pointer, length - 1 - pointer);
  return complete();
}

bool SectionAssembler::add(const uint8_t* payload, int length, bool unit_start) {
  // Once the assembler is no longer growing, further payloads are ignored and only the current
  // state is reported.
  if (!growing() || !payload || length <= 0) return complete();
  if (!unit_start) {
    append(payload, length);
    return complete();
  }
  // The next section starts here: this one ends before it or never.
  append(payload + 1, std::min(static_cast<int>(payload[0]), length - 1));
  if (!complete()) want_ = -1;
  return complete();
}
