#include "record/recorder_vbv.h"

#include <algorithm>
#include <cmath>

#include "foundation/start_code.h"

void OutputBuffer::init(double bit_rate, double frame_rate, double size_bits) {
  *this = OutputBuffer();
  if (!(bit_rate > 0) || !(frame_rate > 0) || !(size_bits > 0)) return;
  active_ = true;
  rate_ = bit_rate;
  per_field_ = bit_rate / (2.0 * frame_rate);
  size_ = size_bits;
}

void OutputBuffer::start(double level) {
  level_ = std::clamp(level, 0.0, size_);
  started_ = true;
}

double OutputBuffer::default_start(double frame_rate) const {
  // A multiplexer waits at least four frames and sends at the rate or
  // faster; never more than three fifths of the buffer is assumed.
  const double four = frame_rate > 0 ? 4.0 * rate_ / frame_rate : size_;
  return std::min(0.6 * size_, four);
}

int OutputBuffer::take(const std::vector<BufferedPicture>& pics) {
  int late = 0;
  for (const BufferedPicture& p : pics) {
    if (p.bits > level_) ++late;
    // A source's vbv_delay gives its level to a tick.
    if (level_ > size_ + rate_ / 90000.0) ++overflows_;
    // A late picture waits for its bytes: the buffer is empty after it.
    level_ = std::max(level_ - p.bits, 0.0) + p.fields * per_field_;
  }
  underflows_ += late;
  return late;
}

double OutputBuffer::highest_level(const std::vector<BufferedPicture>& pics, double level) const {
  double top = level;
  for (const BufferedPicture& p : pics) {
    level = std::max(level - p.bits, 0.0) + p.fields * per_field_;
    top = std::max(top, level);
  }
  return top;
}

double OutputBuffer::least_level(const std::vector<BufferedPicture>& pics) const {
  double need = 0, spent = 0, filled = 0;
  for (const BufferedPicture& p : pics) {
    spent += p.bits;
    need = std::max(need, spent - filled);
    filled += p.fields * per_field_;
  }
  return std::min(need, size_);
}

double OutputBuffer::lowest_start(const std::vector<BufferedPicture>& pics, double level, double margin) const {
  // Begun lower, the buffer stays lower by as much at most (a full buffer
  // narrows the gap): its lowest point from `level` is what it can give up.
  double lvl = level, low = level;
  for (const BufferedPicture& p : pics) {
    lvl -= p.bits;
    low = std::min(low, lvl);
    lvl = std::min(lvl + p.fields * per_field_, size_);
  }
  return level - std::max(0.0, low - margin);
}

double OutputBuffer::overspend(const std::vector<BufferedPicture>& pics, double level, double end_level) const {
  // Bits spent up to each picture against what the buffer has had by its
  // time (a full buffer stops the bytes: what arrives then is lost to it).
  double ratio = 0, spent = 0, had = level, lvl = level;
  for (const BufferedPicture& p : pics) {
    spent += p.bits;
    if (spent > 0) ratio = std::max(ratio, had > 0 ? spent / had : 1e9);
    const double add = p.fields * per_field_;
    const double after = lvl - p.bits;
    const double capped = std::min(after + add, size_);
    had += capped - after;
    lvl = capped;
  }
  const double room = had - end_level;
  if (spent > 0) ratio = std::max(ratio, room > 0 ? spent / room : 1e9);
  return ratio;
}

std::vector<int64_t> OutputBuffer::stuffing(const std::vector<BufferedPicture>& pics, double level,
                                             double end_level) const {
  // Bytes stuffed by the end of picture k (cumulative): at least what keeps
  // the level before the next picture within the size, at most what leaves
  // every later picture in the buffer at its time.
  const size_t n = pics.size();
  std::vector<int64_t> low(n), high(n);
  double l = level;
  for (size_t k = 0; k < n; ++k) {
    const double after = l - pics[k].bits;
    l = after + pics[k].fields * per_field_;
    low[k] = int64_t(std::ceil(std::max(0.0, l - size_) / 8.0));
    high[k] = int64_t(std::floor(std::max(0.0, after) / 8.0));
  }
  if (n > 0 && end_level >= 0) {
    const int64_t top = int64_t(std::floor(std::max(0.0, l - end_level) / 8.0));
    high[n - 1] = std::min(high[n - 1], top);
    low[n - 1] = std::max(low[n - 1], top);
  }
  for (size_t k = n; k-- > 1;) high[k - 1] = std::min(high[k - 1], high[k]);
  std::vector<int64_t> out(n);
  int64_t done = 0;
  for (size_t k = 0; k < n; ++k) {
    const int64_t want = std::min(std::max(done, low[k]), std::max(done, high[k]));
    out[k] = want - done;
    done = want;
  }
  return out;
}

int picture_vbv_delay(const uint8_t* d, int64_t n) {
  if (n < 8 || start_code_at(d, n, 0) != 0) return -1;
  return ((d[5] & 7) << 13) | (d[6] << 5) | (d[7] >> 3);
}

bool set_picture_vbv_delay(uint8_t* d, int64_t n, int v) {
  if (picture_vbv_delay(d, n) < 0) return false;
  v = std::clamp(v, 0, 0xFFFF);
  d[5] = uint8_t((d[5] & 0xF8) | (v >> 13));
  d[6] = uint8_t(v >> 5);
  d[7] = uint8_t((d[7] & 0x07) | ((v & 31) << 3));
  return true;
}
