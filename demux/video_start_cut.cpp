#include "demux/video_start_cut.h"

#include "foundation/gop_header.h"
#include "foundation/start_code.h"

namespace {

// Offset of the first start code in b[from, end) whose code byte want
// takes; b.size() when none.
template <typename Want>
size_t find_code(const std::vector<uint8_t>& b, size_t from, Want want) {
  if (from >= b.size()) return b.size();
  const int64_t at = start_code_scan(b.data() + from, int64_t(b.size() - from), want);
  return at < 0 ? b.size() : from + size_t(at);
}

}  // namespace

void VideoStartCut::feed(const uint8_t* data, int length, std::vector<uint8_t>* out) {
  if (length <= 0) return;
  if (state_ == State::passing) {
    out->insert(out->end(), data, data + length);
    return;
  }
  held_.insert(held_.end(), data, data + length);
  scan();
  if (state_ != State::passing && held_.size() >= kGiveUpAt) state_ = State::passing;
  if (state_ == State::passing) release(out);
}

void VideoStartCut::finish(std::vector<uint8_t>* out) {
  state_ = State::passing;
  release(out);
}

void VideoStartCut::release(std::vector<uint8_t>* out) {
  out->insert(out->end(), held_.begin(), held_.end());
  held_.clear();
  held_.shrink_to_fit();
}

void VideoStartCut::scan() {
  if (state_ == State::seeking) {
    const size_t at = find_code(held_, scanned_, [](uint8_t c) { return c == 0xB3 || c == 0xB8; });
    if (at == held_.size()) {
      // A start code may straddle the next feed.
      scanned_ = held_.size() > 3 ? held_.size() - 3 : 0;
      return;
    }
    held_.erase(held_.begin(), held_.begin() + long(at));
    dropped_ += int64_t(at);
    scanned_ = 0;
    state_ = State::first_gop;
  }
  // The first GOP header, unless a picture comes first (then there is none
  // to mark).
  const size_t at = find_code(held_, scanned_, [](uint8_t c) { return c == 0xB8 || c == 0x00; });
  if (at == held_.size()) {
    scanned_ = held_.size() > 3 ? held_.size() - 3 : 0;
    return;
  }
  scanned_ = at;
  if (held_[at + 3] == 0x00) {
    state_ = State::passing;
    return;
  }
  if (held_.size() < at + kGopFlagsByte + 1) return;  // its flags arrive with the next feed
  uint8_t& flags = held_[at + kGopFlagsByte];
  if (!(flags & (kGopClosedBit | kGopBrokenLinkBit))) {
    flags |= kGopBrokenLinkBit;  // open GOP: its leading B pictures lost their reference
    marked_ = true;
  }
  state_ = State::passing;
}
