// A demultiplexer as the length scan and the restart search read it: its
// file's bytes, a few facts of its video and GOPs parsed at an offset. The
// GOPs are parsed into a scratch GOP of its own; what the scans find (the
// headers of every GOP walked) is kept here for the demultiplexer to take.
#pragma once

#include <memory>
#include <vector>

#include "demux/demuxer.h"
#include "demux/scan_source.h"

class DeMuxerScanSource final : public ScanSource {
 public:
  explicit DeMuxerScanSource(DeMuxer& d) : d_(d) {}
  ~DeMuxerScanSource() override;
  DeMuxerScanSource(const DeMuxerScanSource&) = delete;
  DeMuxerScanSource& operator=(const DeMuxerScanSource&) = delete;

  uint64_t file_size() const override;
  uint64_t end_of_data() const override;
  int read_at(FileOffset at, uint8_t* dst, int n) override;
  bool plain_file() const override;
  double frame_rate() override;
  bool elementary_video() const override;
  bool program_packets() const override;
  int video_version() const override;
  int average_gop_length() const override;
  int gop_bytes_estimate() override;
  bool parse_gop_with_tc(FileOffset from, LGOP* g) override;
  bool parse_carries_over() const override;
  int peek_gop_start(FileOffset from, FileOffset* start, uint32_t* time_code) override;
  bool headers_between(const LGOP& first, const LGOP& last, std::vector<HeaderGop>* gops) override;
  void lend_window(const ByteWindow* window) override;

  // Every GOP of the file but its first and last, where a scan walked
  // their headers (null: none did): the GOP index takes its records from
  // them instead of reading the file again.
  std::shared_ptr<const std::vector<HeaderGop>> walked() const { return walked_; }

 private:
  DeMuxer& d_;
  GOP scratch_;  // the scans keep records only: one buffer for every parse
  std::shared_ptr<const std::vector<HeaderGop>> walked_;
};
