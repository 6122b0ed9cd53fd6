// DeMuxerProgram: the demultiplexer of MPEG-1 system streams, Video CD
// files, MPEG-2 program streams, SVCD and DVD .VOB / .VRO files. It reads
// packets by start codes only (so 2048-byte packs, 2324-byte CD packs and
// raw 2352-byte sectors all read alike), lists the elementary streams of
// the start of the file, reads GOPs and audio spans and splits the file
// into elementary streams. DVD cells and recorder joins whose clocks
// restart are put on one time line through a table of cut-off segments.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "demux/demuxer.h"
#include "foundation/system_header.h"

class BSFile;
struct PackClockFall;
struct PackClockWalk;
class PackClockFollower;
class PackClockPiece;

// 00 00 01 xx with xx >= 0xBA: bytes before it, *code = 0x100 | xx. Fewer
// than 4 bytes: 0; none found: length - 4 with *code 0xFFF.
int ps_next_start_code(const uint8_t* data, int length, int* code);

// What one decoded DVD navigation pack yields.
class NV_PCK_Parser {
 public:
  NV_PCK_Parser() = default;
  void reset();
  // Decodes the pack in data (at least 2048 bytes); 2048 on success, 0 on
  // failure (the cause goes to the trace).
  int decode(const uint8_t* data, int length, FileOffset offset);

  int vobu_vob_idn = 0;
  uint32_t vobu_ea = 0;
  uint32_t nv_pck_lbn = 0;
  uint32_t forward_jump = 0;  // sectors; 0 when none
  uint32_t next_vobu = 0;
  double vobu_s_ptm = 0.0, vobu_e_ptm = 0.0;
  double vob_v_s_s_ptm = 0.0, vob_v_e_e_ptm = 0.0;
  FileOffset offset;
  int times_read = 0;  // the time fields were read (also by a failed decode)
};

// One stretch of a file on its own clock: PTS inside it + delta lie on the
// file's continuous time line.
struct CutoffSegment {
  FileOffset start;
  double start_time = 0.0;
  double end_time = 0.0;
  double delta = 0.0;
};

// Scans for clock falls with `windows` search windows, then, while a scan
// finds more falls than half its windows, again with twice as many (at
// most `tries` more times, ending at the first that finds no more). The
// table with the most falls is the one kept: a finer scan can miss falls a
// coarser one saw.
std::vector<CutoffSegment> richest_fall_scan(int windows, int tries,
                                             const std::function<std::vector<CutoffSegment>(int)>& scan);

class DeMuxerProgram : public DeMuxer {
 public:
  // Packet-state flags.
  enum : uint32_t {
    kPesFound = 0x01,
    kPackBefore = 0x02,
    kSysHdrBefore = 0x04,
    kHasPts = 0x08,
    kHeaderError = 0x10,
    kTruncated = 0x20,
  };

  DeMuxerProgram();
  DeMuxerProgram(const char* name, int* error, StreamKind stream_type, int bit_rate, int skip_segments = 0);
  DeMuxerProgram(const DeMuxerProgram& other);
  DeMuxerProgram& operator=(const DeMuxerProgram&) = delete;
  ~DeMuxerProgram() override;

  // ---- DeMuxer operations ----
  int parse_gop(GOP* g, int stream_id, int back_step, int bounded) override;
  int read_gop(GOP* g, int stream_id, int first_picture_only) override;
  void finish_gop_data(GOP* g) override { blank_seq_end(g); }
  int read_abs(ESBuffer* span) override;
  double load_abs(ESBuffer* span, int count, int end_flag) override;
  // Writes the streams of the records that carry an output name; the bytes
  // of payload written, or -1.0 when an output cannot be opened, is the
  // input, or cannot take all its bytes (the outputs are then deleted).
  double demuxer(int count, ESData* records, JobControl* control, DemuxReport* report = nullptr) override;
  int next_packet() override;
  int skip_packet() override;
  int get_payload_size() override;
  int get_payload(uint8_t* buffer, int count) override;
  int is_same_audio_stream(const FrmHdr* h) override;
  int select_audio_es(int stream_id, int pid) override;
  // The spacing of the file's packs: 2324 for CD sectors, else 2048.
  int pack_size();
  // The first pack's layout (MPEG-2 or MPEG-1), known once pack_size has
  // measured the packs.
  int mpeg2_packs() const { return pack_mpeg2_; }
  // ---- what the cutter of demux_write reads ----
  const SysHdr& system_header() const { return sys_hdr_; }
  // The bit rate the stream's headers give (get_bit_rate measures it).
  int header_bit_rate() const { return st_.bit_rate; }
  using DeMuxer::copy_from_buffer;
  using DeMuxer::read_at;
  // A packet whose header did not read: traced and stepped over.
  void step_past_header_error(const char* where);
  bool parse_carries_over() const override { return skip_count_ != 0; }
  int read_lead_in_gop(GOP* g, int stream_id) override;
  bool clock_falls_confirmed() override;
  bool opened_from_samples() const override { return assumed_falls_ != nullptr || DeMuxer::opened_from_samples(); }
  void walk_step_next() override { walk_step_ = true; }
  int peek_gop_start(FileOffset from, GOP* scratch, FileOffset* start, uint32_t* time_code) override;
  int get_stream_flag() override { return (pkt_.flags & kPackBefore) ? 1 : 0; }
  double get_stored_time() override { return pkt_.scr; }

  // ---- packet layer ----
  int get_next_ps_packet(int selected_only);
  virtual int next_ps_packet(int selected_only);
  int detect_sub_stream();
  int packet_is_of(int key) const;
  int average_packet_size(int index) const;
  // Fills record from an LPCM sub-stream header at data (the sub-stream id
  // byte); 1 on success, 0 on failure.
  static int get_pcm_es_data(ESData* record, int stream_id, const uint8_t* data, int length);

  // ---- time lines ----
  int seek_next_pts(int key, int* count, double* pts);
  // Start alignment of an audio stream to the video: frames to drop (> 0)
  // or silent frames to add (< 0).
  int get_start_frames(const ESData& r);
  double first_audio_time(int key);
  void reset_pts_continuity();
  void continue_gop_pts(GOP* g, int keep);
  static int count_display_fields(const uint8_t* b, int n, int progressive_sequence);
  const std::vector<CutoffSegment>& get_segments() const { return segments_; }
  double segment_delta(FileOffset at, int which = 1) const;
  FileOffset get_vro_offset() const { return vro_offset_; }
  double get_vro_delta() const { return vro_delta_; }
  int check(FileOffset end);
  // Falls of the system clock between parts samples of the file.
  int check_cutoff(int parts);

  // The packet just read (positions from the read position).
  struct PacketState {
    uint32_t flags = 0;
    int packet_size = 0;
    int unbounded = 0;
    int stream_id = 0;
    int payload_offset = 0;
    int payload_size = 0;
    int start_code_offset = 0;
    int pes_fields_offset = 0;
    int pts_dts_flags = 0;
    double pts = kNoTime, dts = kNoTime, scr = kNoTime;
    FileOffset packet_offset;
    int sub_stream_id = 0;
    int ac3_sub_stream = 0, lpcm_sub_stream = 0, raw_ac3 = 0;
    int size_resync = 0;
    int mpeg2 = 0;  // the PES header had the MPEG-2 layout
  };
  const PacketState& packet() const { return pkt_; }

  // A walk over every GOP (WalkEveryGopScope) of a long file in the cache
  // runs in pieces, each on a thread and reader of its own; the walk takes
  // a piece's GOP wherever the piece parsed it from the same place and the
  // same state the walk has, and parses the others itself.
  struct SplitWalkSettings {
    uint64_t from = uint64_t(48) << 20;    // shorter files: one walk
    uint64_t piece = 0;                     // 0: two shares per thread, at least 24 MiB
    uint64_t overlap = uint64_t(2) << 20;  // a piece walks on this far into the next
    int threads = 6;
  };
  static SplitWalkSettings& split_walk_settings();
  // GOPs the walk took from pieces (0 when not split).
  int split_walk_taken() const;
  void goto_offset(FileOffset target) override;
  // Stream ids the selected-only reading accepts (empty: video and MPEG audio).
  void set_wanted_ids(std::vector<int> ids) { wanted_ = std::move(ids); }

 private:
  int open_source();
  int add_es_data(int key, int index);
  int get_video_es_data(ESData* r, int stream_id);
  int get_mpeg_audio_es_data(ESData* r, int stream_id);
  int get_ac3_es_data(ESData* r, int key);
  bool extended_dvd_search(int wanted_total, std::vector<int>* found);
  void find_late_video_start();
  void set_audio_1st_pts();
  void reset_state();
  const ESData* audio_record() const;
  void select_audio_key(int key);
  std::vector<uint8_t> gather_payloads(int key, int max);
  bool find_sequence_header();
  int selected_only() const { return type_mpeg1_ ? 1 : 0; }
  void decode_mpeg2_pes_fields(const uint8_t* s, int p, int held, int len, int limit);
  void decode_mpeg1_pes_fields(const uint8_t* s, int p, int held, int len, int limit);
  // The steps of parse_gop (program_gop.cpp). parse_gop_packets reads
  // packets into the GOP's buffer; true when it stepped back to read the
  // packets before again.
  struct GopParse;
  // What parse_gop and peek_first_gop set up once before their walk: the
  // parse's limit, its estimates and the GOP's buffer; then each attempt's
  // GOP fields reset and its parse made from the place the walk starts.
  struct GopParseBounds {
    FileOffset limit;
    int estimate;
    double field_ticks;
  };
  GopParseBounds prepare_gop_parse(GOP* g, FileOffset limit, bool bounded);
  void begin_gop_parse(std::optional<GopParse>& parse, GOP* g, int v, int back_step, const GopParseBounds& b);
  bool parse_gop_packets(GopParse& p);
  void begin_gop(GopParse& p, uint64_t at);
  int peek_first_gop(FileOffset from, GOP* g, FileOffset* start, uint32_t* time_code, bool* opens_with_gop);
  void end_gop_at_next(GopParse& p);
  void end_gop_at_data_end(GopParse& p);
  void place_gop_pts(const GopParse& p);
  void skip_to_video_start();
  int before_video_start();
  void truncate_at_seq_end(GOP* g);
  void blank_seq_end(GOP* g);
  // Navigation packs and segments.
  int build_nav_segments();
  double get_segment_start_pts();
  double adjust_span(ESBuffer* s, double reference);
  // Bytes ahead of the first access unit of the sub-stream packet in hand.
  int first_access_unit(int key, int payload);
  // The steps of load_abs (program_audio.cpp): the packets read and what
  // they tell the span's timing.
  struct AbsLoad {
    int key = 0;
    bool sub = false;  // a sub-stream of private stream 1
    double last_pts = kNoTime;
    int before_pts = -1;  // bytes appended before the first packet with a time stamp
    int a = 0;            // first access unit of a sub-stream
  };
  void read_abs_packets(ESBuffer* s, int c, int end_flag, AbsLoad* l);
  double time_abs_span(ESBuffer* s, const AbsLoad& l);
  void add_segment(FileOffset start, double st, double et, double delta);
  // Recorder joins.
  double scan_packs(FileOffset limit, int first_only, FileOffset* at);
  double search_cutoff(FileOffset* start, FileOffset* end, double* x);
  bool narrow_fall(FileOffset* a, double* scr_a, FileOffset* b, double* scr_b, uint64_t step);
  // *before: the clock of the last pack ahead of the fall.
  double refine_cutoff(FileOffset a, double scr_a, FileOffset b, double scr_b, FileOffset* out, double* before);
  // work: three GOPs to parse into (null: its own).
  double vro_get_delta(FileOffset from, FileOffset cut, double* x, double fallback, GOP* work = nullptr);
  int scan_vro_segments(int windows);
  // The selected audio stream's first time stamp in [from, to) and the end
  // of its last whole frame there; false without MPEG or AC-3 audio with
  // time stamps.
  bool audio_extent(FileOffset from, FileOffset to, double* first, double* end);
  // The stretch [from, to) measured by its video (else its audio), as the next segment:
  // its clock ran from clock_at_start to clock_before_end (-1, 0: unknown).
  void add_measured_segment(std::vector<CutoffSegment>* found, FileOffset from, FileOffset to,
                            double clock_at_start, double clock_before_end, GOP* work = nullptr);
  // Every fall of the pack clock over the whole file; false when the file
  // changed under the walk.
  bool walk_clock_falls(PackClockWalk* w);
  // The falls a join's segments are built from: walked, or under a
  // WalkEveryGopScope searched from samples (kept in assumed_falls_).
  bool join_clock_falls(PackClockWalk* w);
  // The windowed search for falls: *first_scr the first pack's clock, fall
  // told of each in file order.
  void search_clock_falls(int windows, double* first_scr, const std::function<void(const PackClockFall&)>& fall);
  // This demultiplexer walks the file next: the walk over every pack rides
  // on its reads.
  void follow_pack_clocks();
  int segments_from_falls(const PackClockWalk& w);
  void build_vro_segments();
  // Several falls of the clock in a file of no recorder's name; false
  // (nothing changed) for none or one, which the time-base check places.
  bool build_join_segments();
  void place_segments_on_one_line();
  void continue_codes_across_falls(const PackClockWalk& w);
  double join_delta(FileOffset join);
  bool pts_disagree_with_length();
  // The length from the video time stamps when they run on one time line,
  // else from the bytes per field of GOPs sampled across the file.
  void length_from_pts();
  // Time codes that restart or jump: continued across each break, they
  // number the GOPs and give the length (false: no break placed).
  bool count_across_tc_restarts();

  // The split walk (program_split_walk.cpp).
  struct WalkCarry;
  struct WalkRecord;
  struct SplitWalk;
  // What the packets of one parse showed: their running sizes, and doubt
  // where the parse read anything but whole packets one behind another
  // (a search for the next unit, a damaged header, a size measured).
  struct PacketTally {
    bool doubt = false;
    int count[2] = {0, 0};
    double bytes[2] = {0, 0}, payload[2] = {0, 0};
    int least[2] = {INT_MAX, INT_MAX}, most[2] = {0, 0};
  };
  void capture_carry(int v, WalkCarry* c) const;
  // -1: no GOP of the pieces fits; else parse_gop's result.
  int take_from_split(GOP* g, int v, bool walk_step);
  void start_split_walk(int v);
  void walk_piece(SplitWalk& s, int piece, int v, const WalkRecord& start);
  void keep_record(WalkRecord* r, const GOP& g, int result, const PacketTally& t) const;
  void apply_record(const WalkRecord& r, GOP* g);
  // The walk over every pack in pieces riding on a split walk's reads (the
  // follower is left behind by them): a piece from the first pack from
  // each of `near` (null where there is none), and their join.
  std::vector<std::unique_ptr<PackClockPiece>> pack_clock_pieces(const std::vector<uint64_t>& near);
  void walk_clocks_in_pieces(const std::vector<PackClockPiece*>& pieces, PackClockWalk* w);
  const PackClockWalk* split_clock_walk() const;

  std::shared_ptr<SplitWalk> split_;
  bool split_tried_ = false;
  bool split_worker_ = false;
  bool walk_step_ = false;
  PacketTally* tally_ = nullptr;
  int last_parse_have_ = 0;  // payload bytes the last parse_gop held

  PacketState pkt_;
  int parse_sub_streams_ = 0;
  int stop_at_limit_ = 0;
  FileOffset stop_offset_;
  int type_mpeg1_ = 0;  // types 4 and 5 read only the streams they know
  std::vector<int> wanted_;
  int packet_count_[2] = {0, 0};
  double packet_bytes_[2] = {0, 0}, payload_bytes_[2] = {0, 0};
  std::vector<int> taken_keys_;  // keys tried by add_es_data in this scan
  std::vector<std::pair<int, int>> failed_keys_;  // key whose filler failed, its packets since
  int ac3_count_ = 0, lpcm_count_ = 0;
  std::vector<CutoffSegment> segments_;
  int nav_segment_count_ = 0;
  int skip_segments_ = 0;
  // A window's open left the walk over every pack to its background count.
  bool pack_walk_spared_ = false;
  // The falls the open took from samples, to be confirmed by the walk over
  // every pack that follows a copy's reads (null: the open walked them).
  std::shared_ptr<const PackClockWalk> assumed_falls_;
  std::shared_ptr<PackClockFollower> follower_;
  int late_video_start_ = 0;
  FileOffset video_start_offset_;
  // Start of the GOP that ends at the video start, when the start skips one.
  bool lead_in_known_ = false;
  FileOffset lead_in_offset_;
  double video_start_pts_late_ = kNoTime;  // PTS of the GOP at video_start_offset_
  // GOP reading between calls.
  FileOffset skip_offset_;
  int skip_count_ = 0;
  double next_gop_scr_ = kNoTime;
  FileOffset next_gop_offset_;
  int prediction_valid_ = 0;
  double predicted_gop_pts_ = 0.0;
  int first_packet_size_ = 0, first_payload_size_ = 0;
  // Audio spans.
  double span_pack_scr_ = kNoTime;
  int largest_audio_payload_ = 0, largest_audio_packet_ = 0;
  double last_span_pts_ = 0.0;
  FileOffset last_span_end_;
  // Time-base reset of a recorder join.
  FileOffset vro_offset_;
  double vro_delta_ = 0.0;
  int pts_inconsistent_ = 0;
  SysHdr sys_hdr_;
  int decode_system_headers_ = 0;  // while the source set-up scans
  int announced_streams_ = 0, announced_av_ = 0;
  int pack_size_ = 0;          // measured on first use
  int pack_mpeg2_ = 1;
};
