// Demultiplexer family. DeMuxer is the base class and, by itself, the reader
// of elementary streams (MPEG audio, MPEG-1/2 video, AC-3): one object per
// file, with a read buffer over it, its table of elementary streams, the
// selected video and audio stream and cached facts (length, rates, first
// time stamps). Program and transport streams derive from it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ac3.h"
#include "foundation/audio_header.h"
#include "foundation/audio_info.h"
#include "foundation/bsfile.h"
#include "foundation/es_buffer.h"
#include "foundation/es_data.h"
#include "foundation/file_offset.h"
#include "foundation/gop.h"
#include "foundation/gop_header.h"
#include "foundation/job_control.h"
#include "foundation/pic_header.h"
#include "foundation/seq_header.h"
#include "foundation/video_info.h"
#include "demux/gop_headers.h"
#include "demux/read_buffer.h"
#include "demux/restart_search.h"

class OutputPath;
struct TrimScan;

// What a demultiplexing job tells its caller beside its JobControl
// outcome: PES starts stepped over because their header could not be read,
// and the output that could not be opened or written (empty: none).
struct DemuxReport {
  int32_t skipped_pes = 0;
  std::string failed_output;
  std::string why;  // why failed_output failed; empty: its write did
};

// Every end of a demultiplexing job reports 100 and the outcome (a window
// waits for both), naming the output that failed and why. Returns result.
double demux_job_end(JobControl& control, const DemuxReport& report, JobOutcome outcome, double result);
// Puts a finished output in place over name; false with the report filled
// when it cannot be.
bool demux_put_output(OutputPath& path, const char* name, DemuxReport& report);
// True, with the report filled, when records[i]'s output is a file that an
// earlier record of the job already writes (one stream would overwrite the
// other).
bool demux_output_taken(const ESData* records, int i, DemuxReport& report);

// Copies coded bytes into a GOP and rebuilds its picture table with the
// demultiplexers' picture parser over no file. Returns the pictures found.
int gop_load_data(GOP& gop, const uint8_t* bytes, int length, StreamKind stream_type);

// One part of a file whose time stamps start again (recordings joined one
// after another): from `offset` on, `correction` is added to every time
// stamp read, so that the part follows on from the ones before it.
struct TimeStampPart {
  FileOffset offset;
  double start_pts = 0.0;
  double end_pts = 0.0;
  double correction = 0.0;
};

class DeMuxer {
 public:
  static constexpr int kReadBufferSize = ReadBuffer::kSmallSize;
  static constexpr int kLargeReadBufferSize = ReadBuffer::kLargeSize;

  DeMuxer();
  // Opens name as an elementary stream of the given type (0: probe);
  // *error non-zero means the object must be deleted.
  DeMuxer(const char* name, int* error, StreamKind stream_type, int bit_rate);
  // A copy opens the file again and keeps every measurement of the source;
  // a source without a file is refused (the target stays as it was).
  DeMuxer(const DeMuxer& other);
  DeMuxer& operator=(const DeMuxer& other);
  virtual ~DeMuxer();

  // ---- operations the stream classes override ----
  virtual void goto_offset(FileOffset offset);
  // Back to the start of the file once it is opened or scanned: elementary
  // video reads nothing there yet, as the first search mostly goes elsewhere.
  void park_at_start();
  virtual int parse_gop(GOP* g, int stream_id, int back_step, int bounded);
  virtual int read_gop(GOP* g, int stream_id, int first_picture_only);
  // A parse leaves the GOP's coded bytes as a copy hands them on (a program
  // stream's sequence end code blanked). An index walk that may never hand
  // them on asks the next parse to leave that last touch out; it is then
  // pending (gop_data_touch_pending) until finish_gop_data gives it.
  void defer_gop_data_touch() { touch_.deferred = true; }
  bool gop_data_touch_pending() const { return touch_.pending; }
  virtual void finish_gop_data(GOP* /*g*/) {}
  // Whether the next parse_gop takes something over from the last one
  // (then its result depends on more than where it starts).
  virtual bool parse_carries_over() const { return false; }
  // Reading that starts the video after its first GOPs (a program stream
  // whose audio begins later) leaves out the GOP before that start, from
  // whose last reference the first GOP's leading B pictures predict: that
  // GOP parsed with its bytes into g, its pictures. 0 when there is none.
  virtual int read_lead_in_gop(GOP* /*g*/, int /*stream_id*/) { return 0; }
  // Whether what the open took from samples under a WalkEveryGopScope
  // holds, as the walk just made over the file shows; false: open the file
  // again (forget it first) and walk once more.
  virtual bool clock_falls_confirmed() { return true; }
  // The next parse is a step of a walk over every GOP from there to the
  // end (an index walk under a WalkEveryGopScope).
  virtual void walk_step_next() {}
  // The open took something from samples that only such a walk confirms,
  // or measured the ends alone (GopEndsOnlyScope).
  virtual bool opened_from_samples() const { return m_.ends_only; }
  virtual int read_abs(ESBuffer* span);
  virtual double load_abs(ESBuffer* span, int count, int end_flag);
  // A time stamp met while loading a span: where the access unit it
  // belongs to begins (bytes into the span) and its time, on the span's
  // time line.
  struct SpanStamp {
    int at;
    double time;
  };
  // Every load_abs of a sub-stream (LPCM, AC-3 of a program stream) lists
  // its stamps here until called with null.
  void collect_span_stamps(std::vector<SpanStamp>* stamps) { span_stamps_ = stamps; }
  virtual int get_pmt_pid() { return 0; }
  // Writes the records' streams to their files as one job: the control is
  // polled between packets (-1 stops and deletes the outputs, other stops
  // keep them) and always ends with progress 100 and the outcome.
  virtual double demuxer(int count, ESData* records, JobControl* control, DemuxReport* report = nullptr);
  virtual int next_packet();
  virtual int skip_packet() { return 0; }
  virtual int get_payload_size();
  virtual int get_payload(uint8_t* buffer, int count);
  virtual int get_curr_pid() { return 0; }
  virtual int select_video_es(int stream_id, int pid);
  virtual int select_audio_es(int stream_id, int pid);
  virtual int is_same_audio_stream(const FrmHdr*) { return 0; }
  virtual int get_stream_flag() { return 0; }
  virtual double get_stored_time() { return 0.0; }
  // The parts of a file whose time stamps start again (none: 0).
  virtual int get_time_stamp_parts(std::vector<TimeStampPart>* parts) const {
    if (parts) parts->clear();
    return 0;
  }

  // ---- life ----
  int open_file();
  void close_file();
  // Follows a file that grows while it is open (a recording): takes its new
  // size as file size and end of data. True when the size changed.
  bool update_file_size();
  bool is_open() const { return src_.file != nullptr; }

  // ---- queries ----
  FileOffset get_file_size() const { return src_.size; }
  double get_file_size_double() const { return src_.size.to_double(); }
  FileOffset get_end_of_data() const { return src_.end_data; }
  // Where the last seek outside the read buffer went.
  FileOffset get_last_seek() const { return src_.last_seek; }
  ESData* get_es_data(int* count);
  int get_video_es_list(int* ids, int max, int* pids = nullptr);
  int get_audio_es_list(int* ids, int max, int* pids = nullptr);
  int get_video_es_count() { return get_video_es_list(nullptr, 0); }
  int get_audio_es_count() { return get_audio_es_list(nullptr, 0); }
  int get_es_list(int* ids, int* pids, int max);
  int get_video_selection(int* pid) const;
  int get_audio_selection(int* pid) const;
  int has_stream_id(int id) const;
  FrmHdr* get_audio_header(int id, int pid);
  AC3FrmHdr* get_ac3_header(int id, int pid);
  SeqHdr* find_video_header(int id, int pid);
  double get_frame_rate();
  double get_total_length();
  // The length came from samples under a LengthEstimateScope where a walk
  // over every GOP header would have been exact.
  bool is_length_estimated() const { return m_.length_estimated; }
  int get_bit_rate();
  int get_gop_bytes_estimate();
  StreamKind get_stream_type() const { return st_.type; }
  double get_video_start_pts(int id = 0, int pid = 0);
  double get_audio_start_pts(int id = 0, int pid = 0);
  int offset_to_field(FileOffset offset);
  int needs_time_fix();
  const char* get_file_name() const { return src_.name.c_str(); }
  int64_t get_file_time() const { return src_.time; }
  int is_elementary() const { return st_.elementary; }
  int get_pts_timing() const { return m_.pts_timing; }
  int timecodes_inconsistent() const { return m_.tc_inconsistent; }
  // Field number of the first GOP as its time code gives it (-1: none read).
  int get_first_field() const { return m_.first_field; }
  const GOP* get_last_gop_record() const { return m_.last_gop.pic_count > 0 ? &m_.last_gop : nullptr; }
  // The first GOP as the length scan parsed it (its record, no bytes) where
  // a parse of it now would give the same and leave the parser as it is,
  // with its GOP header and what follows that header up to the next start
  // code; null otherwise.
  const GOP* get_first_gop_record() const {
    return m_.first_gop.pic_count > 0 && !m_.header_gops.empty() ? &m_.first_gop : nullptr;
  }
  const std::vector<uint8_t>& get_first_gop_header() const { return m_.first_gop_header; }
  // The GOPs between the first and the last as the open read them from
  // their headers (empty where it did not): where each starts and what it
  // shows, for a search to go straight to the one it wants.
  const std::vector<HeaderGop>& get_header_gops() const { return m_.header_gops; }
  const VideoInfo& get_video_info() const { return st_.video_info; }
  const AudioInfo& get_audio_info() const { return st_.audio_info; }
  void set_audio_start_flag(int on) { audio_.start_flag = on; }
  int get_audio_start_flag() const { return audio_.start_flag; }
  double get_audio_frame_ticks() const { return audio_.frame_ticks; }
  // Offset of the current position (buffer end minus unread bytes).
  FileOffset current_offset() const { return buf_.position(); }

  // Elementary video: up to max GOPs from at on (at a GOP's first header),
  // read from their headers alone (see walk_gop_headers), each the record
  // parse_gop gives (no bytes), in file order. Fewer, or none, where the
  // headers cannot tell: those are left to parse_gop.
  int walk_gops(FileOffset at, int max, std::vector<GOP>* out);

  // GOPs parsed by every demultiplexer of the process (cache tests).
  static long parse_gop_count() { return parse_gop_calls_.load(); }

  // ---- GOP parsing shared by all classes ----
  int parse_gop_pictures(GOP* g, const uint8_t* b, int n, int* consumed);
  // Whether the last picture of the GOP's first `have` bytes is whole.
  bool last_picture_complete(const GOP* g, int have) const;

  // ---- what the cutters and patches of demux_write read ----
  const SeqHdr& sequence_header() const { return st_.seq; }
  // Up to n bytes from the read position; a buffer-sized or larger rest is
  // read from the file straight into out.
  int read_bytes(uint8_t* out, int n) { return take_bytes(out, n, true); }
  // The next n bytes, up to the end of data, written to out: those the
  // buffer holds, then file to file (see BSFile::copy_from); the read
  // position follows. Bytes written; -1 when fewer than the source holds
  // reached out.
  int64_t pass_bytes(BSFile* out, int64_t n);
  // Drops the bytes read ahead and reads on from at: the file changed
  // under them.
  void reread_from(FileOffset at);

  // ---- audio spans ----
  int skip_audio_frames(const uint8_t* b, int n, ESData* record, int* frames);

 protected:
  // A demultiplexer over no file, of the given stream type: only its
  // picture parser is used.
  explicit DeMuxer(StreamKind stream_type);

  // Where the stream class reads now (a transport stream: its PES start).
  virtual FileOffset get_curr_offset(FileOffset* out);
  // The n bytes at b, read past the end of a GOP (at file offset at), are
  // the next to read.
  void give_back_read_ahead(const uint8_t* b, int n, FileOffset at);
  // PIDs of the non-video streams of a transport stream; 0 for other files.
  int get_ts_audio_pids(int* pids, int max);
  int parse_header(const uint8_t* b, int n, int* flags, int* header_length);
  // Whole audio frames of each record's stream before the video starts (out[i]).
  int get_av_start_frames(ESData* records, int count, int* out);
  // n silent frames of the record's audio, each handed to put (false: the
  // write failed). Frames written; 0 when the stream has no silent frame,
  // -1 when a write failed.
  static int write_silent_frames(const ESData& es, int n, const std::function<bool(const uint8_t*, int)>& put);

  // ---- the stream classes' shared steps ----
  double update_picture_pts(GOP* g, double t, int near_end);
  int resize_gop_data_buffer(GOP* g, int added);
  void dump_gop_pts(GOP* g);
  // Moves the time code of a GOP behind a time-code restart on by the
  // frames of the parts before it (see check_timecode).
  void continue_time_code(GOP* g);
  // Takes every picture of the bytes into one GOP (gop_load_data).
  void set_collect_all(int on) { st_.collect_all = on; }
  void calc_abs_pts(ESBuffer* span);
  void calc_ac3_pts(ESBuffer* span);
  int init_abs_scr_per_byte(int id, int pid);
  void mark_video_vbr();
  void find_bs_length();
  void find_es_abs_length();
  void find_vbs_length();
  // The last GOP's first field made to agree with the total length.
  void fit_last_gop_field();
  void estimate_length_from_es();
  using TcBreak = RestartSearch::TcBreak;
  using TcRestarts = RestartSearch::TcRestarts;
  // samples: the GOPs sampled_tc_goes_back gave for the first GOP with a
  // time code and the last GOP, when the caller has them (not read again);
  // found: the breaks find_tc_restarts gave, when the caller has them;
  // walk: as find_tc_restarts' when it searches here.
  int check_timecode(const std::vector<LGOP>* samples = nullptr, const TcRestarts* found = nullptr,
                     bool walk = true);
  // ---- read buffer ----
  void init_bs_buffer(int size);
  void fill_bs_buffer();
  // After a read that found the file ending early (it shrank while read):
  // the end of the data and the size come down to where it ends, so that
  // every walk stops there instead of waiting for bytes that never come.
  void follow_file_end();
  // Copies up to n bytes from the read position on, refilling as it goes;
  // the bytes copied.
  int copy_from_buffer(uint8_t* out, int n) { return take_bytes(out, n, false); }
  void empty_bs_buffer() { buf_.empty(); }

  // The stream classes read packets through the same buffer and keep the
  // same stream table and measures.
  int init(const char* name, StreamKind stream_type, int bit_rate);
  void assign(const DeMuxer& other);
  void set_video_info(int id, int pid);
  void set_audio_info(int id, int pid);
  void select_default_es() {
    set_video_info(0, 0);
    set_audio_info(0, 0);
  }
  bool mpeg1_picture_complete(const uint8_t* pic, int n) const;
  // Up to n bytes from the current position; direct: a buffer-sized or
  // larger rest is read from the file straight into out.
  int take_bytes(uint8_t* out, int n, bool direct);
  bool is_es_video() const { return is_video_es_kind(st_.type); }
  // Length helpers.
  struct GopWalk;
  void walk_gops_for_length(GopWalk* w);
  void keep_first_gop(const GOP& g, int pictures);
  int sample_bit_rate(double bytes, double fields);
  bool find_audio_frame(FileOffset from, int max_bytes, FileOffset* found, int* frame_size);
  FileOffset find_last_audio_frame(FileOffset from);
  bool is_bit_rate_too_high();
  int read_at(FileOffset at, uint8_t* dst, int n);
  bool parse_gop_with_tc(FileOffset from, GOP* g);
  // A program stream's first GOP at or after `from` as parse_gop finds it
  // (its start and time code), read through the packets only up to its
  // first picture (into scratch): 1 found; 0 none; -1 what only a whole
  // parse reads right.
  virtual int peek_gop_start(FileOffset /*from*/, GOP* /*scratch*/, FileOffset* /*start*/,
                             uint32_t* /*time_code*/) {
    return -1;
  }
  // The length scan's GOP buffer, kept for the next GOP parsed into none
  // (mostly the first search's, through a copy of this demultiplexer): its
  // pages are in already, where a fresh one faults in page by page.
  void keep_scan_buffer(GOP* g);
  static bool take_scan_buffer(GOP* g, int n);
  // The restart search over this demultiplexer (see RestartSearch::find);
  // the headers it walked, if any, become the GOP index's.
  void find_tc_restarts(const std::vector<LGOP>& given, TcRestarts* out, bool walk = true);
  // What the length scan and the restart search read of this demultiplexer.
  friend class DeMuxerScanSource;

  // An owning pointer whose copy is empty: what it owns (an open file) is
  // the copy's to make anew.
  template <class T>
  struct Unshared : std::unique_ptr<T> {
    Unshared() = default;
    Unshared(const Unshared&) noexcept : std::unique_ptr<T>() {}
    Unshared(Unshared&&) noexcept = default;
    Unshared& operator=(const Unshared&) noexcept {
      this->reset();
      return *this;
    }
    Unshared& operator=(Unshared&&) noexcept = default;
    Unshared& operator=(std::unique_ptr<T>&& p) noexcept {
      std::unique_ptr<T>::operator=(std::move(p));
      return *this;
    }
  };

  // The file and what opening it found.
  struct Source {
    Unshared<BSFile> file;
    std::string name;
    int64_t time = 0;  // modification time in ns
    FileOffset size;
    FileOffset end_data;
    FileOffset data_start;
    FileOffset last_seek;
  };

  // The elementary streams, the selection and their headers.
  struct Streams {
    std::vector<ESData> es_data;
    StreamKind type = StreamKind::none;  // stream type of the probe
    int elementary = 0;
    int vbr = 0;
    int bit_rate = 0;
    int ac3 = 0;
    SeqHdr seq;
    FrmHdr frm_hdr;
    AC3FrmHdr ac3_hdr;
    VideoInfo video_info;
    AudioInfo audio_info;
    int video_selected = 0;
    int video_id = 0, video_pid = 0;
    int audio_id = 0, audio_pid = 0;
    double frame_rate = 30000.0 / 1001.0;
    int video_version = 0;  // 2 MPEG-1, 3 MPEG-2
    int progressive_sequence = 1;
    int collect_all = 0;  // every picture of the bytes into one GOP
  };

  // What the length scan measured: reading them again is a copy's saving.
  struct Measured {
    double total_length = 0.0;
    double bit_rate_length = 0.0;
    int timecode_flag = 0;
    int pts_timing = 0;
    int tc_present = 0;
    int tc_inconsistent = 0;
    bool length_estimated = false;  // see LengthEstimateScope
    bool ends_only = false;         // see GopEndsOnlyScope
    double first_gop_tc = 0.0;
    std::vector<TcBreak> tc_breaks;  // in file order
    std::vector<HeaderGop> header_gops;
    // Every GOP between the first and the last with its pictures, where
    // the length scan walked them all: walk_gops takes them. Shared by the
    // copies of this demultiplexer (a GOP index each).
    std::shared_ptr<const std::vector<HeaderGop>> walked_gops;
    GOP first_gop;  // see get_first_gop_record
    std::vector<uint8_t> first_gop_header;
    GOP last_gop;
    int first_field = -1;
    FileOffset first_gop_offset;
    double video_start_pts = kNoTime;
    int i_without_gop = 0;
  };

  // Timing of the audio spans of audio files.
  struct AudioSpans {
    int start_flag = 0;
    double start_pts = kNoTime;
    double frame_ticks = 2351.0204081632655;
    double sec_per_byte = 8.0 / 224000.0;
    int load_count = 0;
  };

  // The picture parser between two calls. A copy starts afresh.
  struct PictureParser {
    GopHdr gop_hdr;
    PicHdr pic;
    int field_toggle = 0;
    int prev_field_structure = 0;  // structure of an unpaired field picture just met
    int prev_field_tr = -1;
    double picture_pts = kNoTime;
    double last_pic_pts = kNoTime;
    PictureParser() = default;
    PictureParser(const PictureParser&) : PictureParser() {}
    PictureParser(PictureParser&&) = default;
    PictureParser& operator=(const PictureParser&) { return *this = PictureParser(); }
    PictureParser& operator=(PictureParser&&) = default;
  };

  Source src_;
  ReadBuffer buf_;
  Streams st_;
  Measured m_;
  AudioSpans audio_;
  PictureParser pp_;
  std::vector<SpanStamp>* span_stamps_ = nullptr;  // a copy collects none
  // The last touch of the parse running: asked to wait / left waiting.
  struct DataTouch {
    bool deferred = false;
    bool pending = false;
  } touch_;

  static std::atomic<long> parse_gop_calls_;
};
