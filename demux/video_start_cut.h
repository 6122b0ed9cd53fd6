// The front of a video elementary stream read from a point inside a
// multiplex: the packet at that point may still hold the end of the GOP
// before. Bytes before the first sequence or GOP header are left out, and
// an open first GOP is marked broken_link, since the picture its leading B
// pictures predict from is not in the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class VideoStartCut {
 public:
  // Inactive: every byte passes from the first.
  explicit VideoStartCut(bool active = true) : state_(active ? State::seeking : State::passing) {}

  // Appends to out the bytes of data that may be written now; the rest
  // waits until the start is found.
  void feed(const uint8_t* data, int length, std::vector<uint8_t>* out);
  // Ends the stream: what is still held goes to out as it is.
  void finish(std::vector<uint8_t>* out);

  bool passing() const { return state_ == State::passing; }
  int64_t dropped() const { return dropped_; }
  bool marked_broken_link() const { return marked_; }

  // Held bytes after which the search gives up and passes everything: a
  // stream without headers is still the file's video.
  static constexpr size_t kGiveUpAt = 4u << 20;

 private:
  enum class State { seeking, first_gop, passing };
  void scan();
  void release(std::vector<uint8_t>* out);

  State state_;
  std::vector<uint8_t> held_;
  size_t scanned_ = 0;  // held_ bytes already searched for a start code
  int64_t dropped_ = 0;
  bool marked_ = false;
};
