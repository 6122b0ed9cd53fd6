// The decoder's buffer over the output of a save at its constant bit rate:
// bytes arrive at the rate and each picture is taken out whole at its
// decoding time. Copied GOPs keep the source's sizes, so the pictures
// re-encoded between them must leave the buffer where the copy after them
// needs it, or a player runs dry there.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

// One coded picture as the buffer sees it.
struct BufferedPicture {
  double bits = 0;
  double fields = 2;  // fields until the next picture is taken out
};

class OutputBuffer {
 public:
  // bit_rate in bit/s, size in bits; no model (active() false) when either
  // is unknown or the stream is of variable rate.
  void init(double bit_rate, double frame_rate, double size_bits);
  bool active() const { return active_; }
  bool started() const { return started_; }
  // The level at the first picture of the output.
  void start(double level);
  double level() const { return level_; }
  // Moves the level by `bits` (never below empty).
  void shift(double bits) { level_ = std::max(0.0, level_ + bits); }
  double size() const { return size_; }
  double bits_per_field() const { return per_field_; }
  // Bits of a vbv_delay (90 kHz ticks).
  double level_of_delay(int vbv_delay) const { return double(vbv_delay) * rate_ / 90000.0; }
  // The vbv_delay of a picture taken out at the current level whose
  // picture start code is preceded by `before` bits of its own headers.
  int delay_of_level(double before) const {
    return int(std::clamp((level_ - before) * 90000.0 / rate_, 0.0, 65534.0));
  }
  // The level before the output's first picture when its own header says
  // nothing: what a multiplexer has sent before the first decoding time.
  double default_start(double frame_rate) const;
  // The level before the output's first picture when the save writes its
  // vbv_delay: nine tenths of the buffer, at most half a second's bits.
  double first_run_start() const { return std::min(0.9 * size_, 0.5 * rate_); }
  // Pictures in coded order taken out; returns the pictures that were not
  // all in the buffer at their time. At a constant rate the bytes keep
  // coming: a level above the size before a picture is an overflow.
  int take(const std::vector<BufferedPicture>& pics);
  int underflows() const { return underflows_; }
  int overflows() const { return overflows_; }

  // The highest level before any of the pictures (coded order) from `level`
  // and before the picture after them.
  double highest_level(const std::vector<BufferedPicture>& pics, double level) const;
  // The least level at which none of the pictures (coded order) underflows.
  double least_level(const std::vector<BufferedPicture>& pics) const;
  // The lowest level, `margin` above running dry, from which the pictures
  // (coded order) may begin instead of `level`.
  double lowest_start(const std::vector<BufferedPicture>& pics, double level, double margin) const;
  // How many times fewer bits the pictures must spend, from `level`, so
  // that none underflows and the buffer ends at `end_level` at least (1 or
  // below: they fit as they are).
  double overspend(const std::vector<BufferedPicture>& pics, double level, double end_level) const;
  // Zero bytes to put after each picture (coded order), from `level`, so
  // that the buffer never holds more than its size and, when end_level >=
  // 0, ends no more than a byte above end_level; as late as they can go,
  // and never so many that a picture is late.
  std::vector<int64_t> stuffing(const std::vector<BufferedPicture>& pics, double level, double end_level) const;

 private:
  bool active_ = false, started_ = false;
  double rate_ = 0, per_field_ = 0, size_ = 0, level_ = 0;
  int underflows_ = 0, overflows_ = 0;
};

// vbv_delay of the picture header at data (00 00 01 00 ...); -1 when the
// bytes hold no picture header.
int picture_vbv_delay(const uint8_t* data, int64_t bytes);
// Writes vbv_delay into the picture header at data; false when there is none.
bool set_picture_vbv_delay(uint8_t* data, int64_t bytes, int vbv_delay);
