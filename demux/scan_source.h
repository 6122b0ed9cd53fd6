// What the length scan and the restart search read of a demultiplexer: the
// file's bytes at an offset, a few facts of its video, and GOPs parsed or
// peeked at where they ask. Read only: nothing here changes what the
// demultiplexer measured, and a read moves its position as a seek would.
// A fake over synthetic GOPs drives both scans in tests without a file.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/file_offset.h"
#include "foundation/gop.h"
#include "demux/gop_headers.h"
#include "demux/read_buffer.h"

class ScanSource {
 public:
  virtual ~ScanSource() = default;

  // ---- the file ----
  virtual uint64_t file_size() const = 0;
  // Where the data ends (a growing file's at its last look).
  virtual uint64_t end_of_data() const = 0;
  // Up to n bytes at `at` into dst: the bytes read (0 past the end).
  virtual int read_at(FileOffset at, uint8_t* dst, int n) = 0;
  // A plain file (not mapped, not a pipe): its headers may be walked in
  // stretches of their own.
  virtual bool plain_file() const = 0;

  // ---- facts of the video ----
  virtual double frame_rate() = 0;
  // Elementary video (else a system stream's packets carry the GOPs).
  virtual bool elementary_video() const = 0;
  // A program stream: its GOPs are peeked at through its packets.
  virtual bool program_packets() const = 0;
  virtual int video_version() const = 0;  // 2 MPEG-1, 3 MPEG-2
  virtual int average_gop_length() const = 0;
  virtual int gop_bytes_estimate() = 0;

  // ---- GOPs ----
  // The first GOP at or after `from` that carries a time code (a few tries
  // past GOPs without one), its record only; false when none is found.
  virtual bool parse_gop_with_tc(FileOffset from, LGOP* g) = 0;
  // Whether the next parse takes something over from the last one.
  virtual bool parse_carries_over() const = 0;
  // A program stream's first GOP at or after `from` (start, time code),
  // read through its packets up to the first picture: 1 found; 0 none;
  // -1 what only a whole parse reads right.
  virtual int peek_gop_start(FileOffset from, FileOffset* start, uint32_t* time_code) = 0;
  // Every GOP strictly between first and last from its headers alone
  // (elementary video of a plain file): false where they cannot tell. A
  // GOP of I pictures alone comes as intra_only (see HeaderGop).
  virtual bool headers_between(const LGOP& first, const LGOP& last, std::vector<HeaderGop>* gops) = 0;
  // Bytes of the file held in memory by a scan: GOP parses take what it
  // holds (null: none).
  virtual void lend_window(const ByteWindow* window) = 0;

  // ---- built on the above ----
  // The file's bytes [pos, pos + n) (n at most ByteWindow::kSize) through
  // the window; *got of them are there (fewer at the end of the file).
  const uint8_t* window_bytes(ByteWindow* w, uint64_t pos, int n, int* got);
  // The first GOP of elementary video at or after `from` (its first header
  // and time code), read in pieces up to budget bytes: only the headers up
  // to its first picture are looked at. 1 found; 0 none within the budget;
  // -1 the bytes hold what only a full parse reads right. header_rate: the
  // bit rate of the sequence header that opens the GOP (0: none, or a
  // variable rate).
  int peek_gop_time_code(FileOffset from, uint64_t budget, ByteWindow* window, FileOffset* start,
                         uint32_t* time_code, int* header_rate = nullptr);
};
