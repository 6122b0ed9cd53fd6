// GOP index of one video stream of one file: a sparse deque of LGOP records
// in file order that starts with the first and the last GOP and grows as
// searches and steps read more of the file (a deque: a record learnt in the
// middle moves the shorter side only, and growing never copies it whole).
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "demux/demuxer.h"
#include "foundation/gop.h"
#include "foundation/gop_header.h"
#include "foundation/seq_header.h"
#include "foundation/video_info.h"

struct CachedGopIndex;

class GOPList {
 public:
  // An empty list, to be filled by copy_list or the cache.
  GOPList();
  // Opens and checks the file; is_open() tells whether that worked.
  explicit GOPList(const char* file_name, int stream_id = 0, int pid = 0);
  ~GOPList();
  GOPList(const GOPList&) = delete;
  GOPList& operator=(const GOPList&) = delete;

  bool is_open() const { return demuxer_ != nullptr; }
  // First and last records; 0 success, 1 when the first GOP has no pictures.
  int build_index();
  // Makes this list a copy of other (own demultiplexer, all records).
  int copy_list(const GOPList& other);
  // The two steps of copy_list: the records and settings of other, without
  // touching a file; then a demultiplexer of its own for the file.
  int copy_records(const GOPList& other);
  int open_demuxer(const char* file_name);
  // Merges the records of other that this list lacks; returns how many.
  int update_list(const GOPList& other);
  // The cached index this list is a copy of: what the list learns goes back
  // to that entry only, never to a later index of a changed file.
  const std::weak_ptr<CachedGopIndex>& origin() const { return origin_; }
  void set_origin(std::weak_ptr<CachedGopIndex> origin) { origin_ = std::move(origin); }

  int get_gop(int frame, GOP* g, int read, int mode);
  int goto_gop(int frame, GOP* g, int read, int mode);
  int get_first_gop(GOP* g, int read);
  int get_last_gop(GOP* g, int read);
  int next_gop(GOP* g, int read);
  int prev_gop(GOP* g, int read);
  int copy_gop(GOP* g, int read);
  // The GOP in front of the first one that the demultiplexer's start leaves
  // out (read_lead_in_gop), with its bytes, numbered to end where the first
  // GOP begins; 0 when there is none. The index and its place stay.
  int read_lead_in_gop(GOP* g);
  int get_total_frames();
  double get_duration() { return get_total_frames() * s_.frame_period; }
  int get_next_gop_frame_offset();
  int get_prev_gop_frame_offset();
  bool is_start_gop(const GOP* g);
  bool is_end_gop(const GOP* g);
  bool is_curr_gop(const GOP* g);
  bool check_file_size();
  int append_new_gops();
  int init(GOP* g);
  int check_time_code_gaps();
  // DVD recordings whose field numbers jump: renumbered once at build time.
  void fix_vob_field_numbers();
  // The GOP's field number is more than one field away from its PTS's.
  bool vob_field_mismatch(const LGOP* g) const;
  int get_vob_mismatches() const { return s_.vob_mismatches; }
  // Whether the stream's last sequence header describes the same video as
  // its first (1), else 0; -1 before a system stream's index is built.
  void check_last_seqhdr();
  int last_seqhdr_agrees() const { return s_.last_seqhdr_agrees; }

  int get_stream_id(int* pid) const {
    if (pid) *pid = s_.pid;
    return s_.stream_id;
  }
  double get_frame_rate() const;
  int get_drop_frame_flag() const { return s_.gop_hdr.get_drop_frame_flag(); }
  uint32_t get_time_code_word() const { return s_.gop_hdr.time_code; }
  int get_gop_size();
  int get_sub_gop_size();
  ESData* get_es_data();
  StreamKind get_stream_type() const { return s_.stream_type; }
  DeMuxer* get_demuxer() { return demuxer_.get(); }
  const SeqHdr& get_seqhdr() const { return s_.seqhdr; }
  // False when the first GOP's first picture is too short to code a picture
  // of the sequence header's size, and the last GOP's is too (a header of
  // its own with a size its picture holds makes the claim a local damage,
  // which the decoder's pools follow GOP by GOP): the size is then not one
  // to allocate frames for. True when there is nothing to judge by.
  bool picture_size_plausible();
  const LGOP* first() const { return records_.empty() ? nullptr : &records_.front(); }
  const LGOP* last() const { return records_.empty() ? nullptr : &records_.back(); }
  const LGOP* current() const { return curr_ < 0 ? nullptr : &records_[size_t(curr_)]; }
  // Every record in file order (references stay valid until the list grows).
  const std::deque<LGOP>& records() const { return records_; }
  int get_extra_fields() const { return s_.extra_fields; }
  int get_records_added() const { return s_.records_added; }
  // GOPs parsed from the file so far (a measure of search cost).
  int get_parse_count() const { return parse_count_; }
  // GOPs read from the file for a caller (a measure of copy cost).
  int get_reread_count() const { return rereads_; }
  void update_video_info();
  const VideoInfo& get_video_info() const { return s_.video_info; }

  // Adds a parsed GOP at its place; 1 when a record was inserted.
  int add_gop(GOP* g);
  // How many GOPs a step past the last record reads the headers of
  // (kWalkStep unless set; at least 1): a caller after one GOP near the
  // head reads no more than it needs.
  static constexpr int kWalkStep = 64;
  void set_walk_step(int gops) { walk_step_ = gops < 1 ? 1 : gops; }

 private:
  int open(const char* file_name, int stream_id, int pid);
  int parse_next_gop(GOP* g, int search);
  // Records of the GOPs from curr_'s end on, read from their headers
  // alone, a step of them at a time; the cursor stays. How many were added.
  int walk_ahead();
  // A copy of g after the cursor (first in an empty list), or at place i;
  // the cursor moves to it and marks behind it move with their records.
  void insert_gop(const LGOP* g);
  void insert_at(int i, const LGOP& g);
  void measure_sub_gop(const GOP* g);
  void add_extra_fields(const GOP* g) { s_.extra_fields += g->total_fields - 2 * g->pic_count; }
  int scan_linear(int frame, GOP* g, int read, bool forward);
  void fix_contiguous_fields(const LGOP* prev, LGOP* rec);
  void clear_records();
  bool parse_at(FileOffset at, GOP* g, int search);
  // File offset of the GOP the open's header walk says holds frame n, or
  // -1; *first_field its first field as the index numbers it.
  int64_t header_gop_start(int n, int* first_field) const;
  // Field jump (> 30) between contiguous records; the later record, or -1.
  int find_field_jump() const;

  // Moves the cursor (the first record when there is none) back while
  // back(record at the cursor) holds, then on while on(next record) holds.
  template <class Back, class On>
  void seek(Back back, On on);

  int last_at() const { return int(records_.size()) - 1; }
  LGOP& record(int i) { return records_[size_t(i)]; }
  const LGOP& record(int i) const { return records_[size_t(i)]; }
  LGOP& cur() { return record(curr_); }
  // The record before (after) i, or nil.
  LGOP* prev_of(int i) { return i > 0 ? &record(i - 1) : nullptr; }
  LGOP* next_of(int i) { return i < last_at() ? &record(i + 1) : nullptr; }

  // A place in the list that stays with its record while records are
  // inserted in front of it (a search or read that returns to where it began).
  struct Mark {
    Mark(GOPList* l, int i) : list(l), at(i) { list->marks_.push_back(&at); }
    ~Mark() { list->marks_.pop_back(); }
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;
    GOPList* list;
    int at;
  };

  // What the list knows of its stream and the GOPs read so far; a copy of
  // the list takes it whole.
  struct Stream {
    int stream_id = 0;
    int pid = 0;
    SeqHdr seqhdr;
    GopHdr gop_hdr;
    StreamKind stream_type = StreamKind::none;
    double frame_period = 1.0 / 29.97;
    double field_period = 90000.0 / (2 * 29.97);
    FileOffset recorded_size;
    int base_field = -1;
    double base_pts = -1.0;
    int last_gop_frames = 0;
    int records_added = 0;
    int gop_size = 0;
    int sub_gop_size = 0;
    int extra_fields = 0;
    int tc_gap = 0;
    int pts_gops = 0;
    bool vob = false;
    int vob_mismatches = 0;
    int last_seqhdr_agrees = -1;
    VideoInfo video_info;
  };

  Stream s_;
  std::weak_ptr<CachedGopIndex> origin_;
  std::unique_ptr<DeMuxer> demuxer_;
  std::unique_ptr<GOP> scratch_;
  std::deque<LGOP> records_;
  int walk_step_ = kWalkStep;
  int curr_ = -1;  // the cursor: a record's place, -1 before there is one
  std::vector<int*> marks_;
  int parse_count_ = 0;
  // The GOP parsed last and its span: its bytes are in memory already, so
  // reading it for the caller needs no second pass over the file.
  const GOP* parsed_ = nullptr;
  FileOffset parsed_start_;
  int parsed_length_ = 0;
  // While a search steps over records without reading them, the bytes of
  // the GOP parsed last stay claimed (parsed_valid_ of them) for the copy
  // that ends the search.
  bool keep_parsed_ = false;
  int parsed_valid_ = 0;
  // The demultiplexer's last touch of the parsed bytes is still to give;
  // till then they are out of sight and parsed_valid_ counts them.
  bool parsed_touch_ = false;
  int rereads_ = 0;
};
