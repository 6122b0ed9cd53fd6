// Multiplexer family: the base class writes one elementary stream; PSMux
// writes program streams. Outputs go through a large write buffer, which a
// writer thread of the multiplexer's own writes out while the next one
// fills; a short write sets a sticky error that every later call sees (the
// call after it, at the latest finish()).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/bsfile.h"
#include "foundation/es_data.h"
#include "mux/es.h"

class Muxer {
 public:
  // *failed is 0 when the multiplexer is usable.
  Muxer(StreamKind type, int n_es, const ESData* es_list, const char* file_name, int* failed, int append = 0);
  virtual ~Muxer();
  Muxer(const Muxer&) = delete;
  Muxer& operator=(const Muxer&) = delete;

  // ---- the operations, in their order ----
  virtual int add_es_data(int stream_id, const uint8_t* data, int length, int sub_id);
  virtual int get_mux_rate();
  virtual int set_video_packet_size(int size);
  virtual int set_audio_packet_size(int size);
  virtual int is_svcd() const { return 0; }
  virtual void set_svcd(int) {}
  virtual void set_minimize(int) {}
  // A constant rate that follows the streams' own rates (a conversion's):
  // no floor under it, the headers tell the rate the clock runs at and
  // video packets are filled rather than cut at every picture.
  virtual void set_fitted_rate(int) {}
  int set_vbr(int vbr) {
    const int old = vbr_;
    vbr_ = vbr;
    return old;
  }
  virtual int vbr_mux(int final);
  virtual int vbr_set_mux_rate(int) { return 0; }
  // The chapter table of the navigation packs: starts in seconds. 1 when
  // taken, 0 when the output has no navigation packs or refuses the table.
  virtual int nav_entry(const double*, int) { return 0; }
  virtual int mux_output(const uint8_t* data, int length);
  // count bytes of src from offset at, after the bytes held: file to file
  // where the system can, never through this process's memory there. The
  // bytes written (fewer after a failure, which sets the write error).
  int64_t copy_output(BSFile& src, const FileOffset& at, int64_t count);
  // Writes n bytes over what was written, starting `back` bytes before its
  // end (a rewritten header in a piece copy_output wrote). n, or 0.
  int patch_output(int64_t back, const uint8_t* data, int n);
  // Room for up to n bytes at the end of the output buffer, flushing what
  // it holds first when it lacks the room: a caller builds what it writes
  // there in place and hands it over with commit_output. Null after a
  // write error or when n exceeds the buffer.
  uint8_t* output_room(size_t n);
  // The first n bytes of the room output_room gave are written; n, or 0
  // after a write error.
  int commit_output(int n);
  virtual int set_transport_stream_id(int) { return 0; }
  virtual int set_program_number(int) { return 0; }
  virtual int set_pmt_pid(int) { return 0; }
  // Offers a source file whose program tables a transport output keeps
  // (numbers, PIDs, descriptors); 0 when taken, 1 when not.
  virtual int set_psi_sections(const char*) { return 1; }
  virtual int list_stream_ids(int*, int*, int) { return 0; }

  // ---- beyond the table ----
  // Shifts the times of the first video stream's pictures stored from now
  // on, and logs the correction when the DTS log is on.
  void add_dts_correction(double ticks);
  // An audio stream that starts `ticks` after the first picture shown
  // (before it when negative: the pictures then start that much later); set
  // before its first bytes. 1 when the stream was found.
  int set_start_delay(int stream_id, int sub_id, double ticks);
  // Ticks the pictures wait for audio that starts before them (0 when none).
  double audio_lead() const;
  // The input of a stream has ended.
  virtual void set_stream_end(int stream_id, int sub_id);
  // Writes what is pending and closes the output; 0 on success, -1 after
  // any write error. Later calls return the same.
  virtual int finish();
  int write_error() const { return write_error_; }
  // The system's error number of the failed write (0 when none is known).
  int write_errno() const { return write_errno_; }
  int failed() const { return failed_; }
  StreamKind get_type() const { return type_; }
  int stream_count() const { return static_cast<int>(es_.size()); }
  ES* stream(int i) { return i >= 0 && i < stream_count() ? es_[size_t(i)].get() : nullptr; }
  int64_t bytes_written() const { return written_; }
  int64_t packs_written() const { return packs_; }
  // Overflow and late counts over every stream.
  int total_overflows() const;
  int total_underflows() const;
  // STD buffer counts of the writer's report: every stream's errors
  // (overflows and late units), and the late units alone.
  int count_stdb_errors() const { return total_overflows() + total_underflows(); }
  int count_stdb_underflows() const { return total_underflows(); }
  // Every stream's input has ended.
  void set_end_flags() {
    for (int i = 0; i < stream_count(); ++i) set_stream_end(es_[size_t(i)]->stream_id(), es_[size_t(i)]->sub_id());
  }

 protected:
  // Finds the stream of an id (and sub id when one is given); -1 none.
  int find_stream(int stream_id, int sub_id) const;
  // Hands the buffer's bytes to the writer thread and goes on with the
  // other buffer; -1 when a write failed.
  int flush_output();
  // Waits for the write in flight; -1 when it (or one before) failed.
  int wait_output();
  // Payload of every video (or every other) stream; the streams changed.
  int set_packet_size(bool video, int size);

  int32_t vbr_ = 0;
  std::vector<std::unique_ptr<ES>> es_;
  std::vector<uint8_t> fed_;
  StreamKind type_ = StreamKind::none;
  int32_t mux_rate_ = 0;
  double clock_step_ = 0.0;
  double scr_ = 0.0;
  int64_t handed_ = 0;
  int32_t videos_ = 0;
  int32_t failed_ = 1;
  BSFile out_;
  std::string name_;
  int64_t written_ = 0;
  int64_t packs_ = 0;
  int32_t last_stream_ = -1;
  int32_t write_error_ = 0;
  int write_errno_ = 0;
  int32_t finished_ = 0;
  // Output buffers are filled before they are written, never read blank:
  // left unset (a muxer per save or fuzz input would zero 2 MiB).
  struct OutBuffer {
    std::unique_ptr<uint8_t[]> bytes;
    size_t length = 0;
    void allocate(size_t n) { bytes = std::make_unique_for_overwrite<uint8_t[]>(n), length = n; }
    uint8_t* data() { return bytes.get(); }
    size_t size() const { return length; }
  };
  OutBuffer obuf_;
  size_t ohave_ = 0;

 private:
  class Writer;
  std::unique_ptr<Writer> writer_;  // started by the first full buffer
  OutBuffer obuf_out_;              // the buffer being written
};

// Type 1-3 give an elementary output (a lone video becomes type 2 or 3), 4-7
// a program stream; type 8 a transport stream (PMT PID pmt_pid when valid).
// nav_option 1..99 is kept as the navigation VOB id. Null on failure.
Muxer* muxer_create(StreamKind type, int n_es, const ESData* es_list, const char* file_name, int pmt_pid, int nav_option);

// The number the multiplexer's listing prints for an input of this kind:
// 1 video, 2 MPEG audio, 3 AC-3, 4 LPCM, 0 any other.
int mux_input_code(StreamKind kind);

// Stream ids and PIDs of the Multiplexer tool's outputs. A kind with no free
// slot is refused (0) instead of sharing an id.
class StreamIdTable {
 public:
  struct Entry {
    std::string name;
    StreamKind kind = StreamKind::none;  // video, MPEG audio, AC-3 or LPCM
    int stream_id = 0;
    int pid = 0;
  };
  // Returns the entry's index + 1, 0 when refused.
  int add_es(const char* name, StreamKind kind);
  int set_es_stream_id(const char* name, int id);
  int set_es_pid(const char* name, int pid);
  int get_es_index(const char* name) const;
  // 1 and the values, 0 when the name is unknown.
  int get_es_id(const char* name, int* stream_id, int* pid) const;
  int size() const { return static_cast<int>(entries_.size()); }
  const Entry& entry(int i) const { return entries_[size_t(i)]; }

 private:
  static int take_slot(std::vector<uint8_t>& slots);
  // The stream-id pool of a kind and its first id; null for other kinds.
  std::vector<uint8_t>* id_pool(StreamKind kind, int* base);
  // Video and audio take PIDs from pools of their own.
  std::vector<uint8_t>& pid_pool(StreamKind kind, int* base);
  std::vector<Entry> entries_;
  std::vector<uint8_t> video_ids_ = std::vector<uint8_t>(16), mpa_ids_ = std::vector<uint8_t>(32),
                       ac3_ids_ = std::vector<uint8_t>(8), pcm_ids_ = std::vector<uint8_t>(8),
                       video_pids_ = std::vector<uint8_t>(16), audio_pids_ = std::vector<uint8_t>(32);
};
