/*
 * Turns one AC-3 frame of bytes into interleaved 16-bit PCM by driving the core through command().
 * parse_header packs the first 20 bytes into big-endian words and runs the sync command, which
 * yields the frame size and, for the first frame only, the sample rate. decode_frame then packs
 * the rest of the frame, checks the two CRC parts and decodes six blocks into block_out_,
 * converting each block to PCM right after it. block_params_ holds copies and pointers built from
 * channels_, slot_map_, config_ and scale_ as init_core last saw them; set_drc_scale updates both
 * sides itself.
 */
#include "audio_codec/ac3_decoder.h"

#include <cmath>
#include <cstring>

#include "audio_codec/ac3_dsp.h"
#include "foundation/trace.h"

namespace {

uint16_t config_word(const int* v) {
  // Packs the five settings in ac3_mode_word's layout: v[4] in bits 0-2, v[3] from bit 3, v[2] at
  // bit 8, v[1] at 10 and v[0] at 12, each % 256 keeping the partial to 8 bits. For {2, 2, 0, 1,
  // 2} the steps give 10, 40, 1281, then 10250, the same as ac3_mode_word(2, 1, 0, 2, 2).
  const uint32_t w = ((((static_cast<uint32_t>(v[0]) * 4 + v[1]) % 256) * 4 + v[2]) % 256 * 32 + v[3]) * 8 + v[4];
  return static_cast<uint16_t>(w % 65536);
}

// The status or value sits in the high half of word0, so a result no command answered reads -1
// here.
int16_t status_of(const ac3_dec_result& r) { return static_cast<int16_t>(r.word0 >> 16); }

}  // namespace

AC3Decoder::AC3Decoder() : core_(ac3_dec_create()) {
  // clear leaves a six-channel identity setup; the lines after it replace that with two channels,
  // slot 2 mapped to column 1 and the stereo configuration, before init_core builds the block
  // parameters from them.
  clear();
  channels_ = 2;
  slot_map_[2] = 1;
  const int config[5] = {2, 2, 0, 1, 2};
  std::memcpy(config_, config, sizeof config_);
  init_core();
}

AC3Decoder::~AC3Decoder() { ac3_dec_destroy(core_); }

void AC3Decoder::clear() {
  std::memset(words_, 0, sizeof words_);
  std::memset(block_out_, 0, sizeof block_out_);
  channels_ = 6;
  for (int i = 0; i < 6; ++i) slot_map_[i] = i;
  scale_[0] = scale_[1] = scale_[2] = 1.0;
  const int config[5] = {2, 0, 0, 1, 7};
  std::memcpy(config_, config, sizeof config_);
  sample_rate_ = 0;
  parsed_ = 0;
}

void AC3Decoder::reset() {
  clear();
  if (core_) ac3_dec_reset(core_);
}

void AC3Decoder::command(int16_t cmd, int16_t argument, const ac3_dec_params* p, ac3_dec_result* r) {
  // Argument in the high 16 bits, command in the low 16; each goes through uint16_t first so a
  // negative argument cannot spread its sign into the command half.
  const int32_t word = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(argument)) << 16 |
                                            static_cast<uint16_t>(cmd));
  ac3_dec_command(core_, r, word, p);
}

void AC3Decoder::init_core() {
  if (!core_) return;
  ac3_dec_result r;
  command(AC3_CMD_RESET, 0, nullptr, &r);
  for (int i = 0; i < 6; ++i) {
    // Slots that the conversion never reads get no pointer, which spares
    // the core their transform.
    out_ptr_[i] = slot_map_[i] < channels_ ? &block_out_[0][slot_map_[i]] : nullptr;
    stride_[i] = 6;
  }
  block_params_ = ac3_dec_params();
  block_params_.words = words_;
  block_params_.out = out_ptr_;
  block_params_.stride = stride_;
  block_params_.spare = offset_;
  block_params_.cut_scale = scale_[0];
  block_params_.boost_scale = scale_[1];
  block_params_.pcm_scale = scale_[2];
  // Compression, stereo-downmix mode, dual-mono mode, LFE and output mode,
  // highest first.
  block_params_.modes = config_word(config_);
}

void AC3Decoder::set_drc_scale(double cut, double boost) {
  scale_[0] = cut;
  scale_[1] = boost;
  block_params_.cut_scale = cut;
  block_params_.boost_scale = boost;
}

int AC3Decoder::parse_header(const uint8_t* data, int length) {
  parsed_ = 0;
  if (!data || length < 20 || !core_) return 1;
  for (int i = 0; i < 10; ++i) words_[i] = static_cast<uint16_t>(data[2 * i] << 8 | data[2 * i + 1]);
  ac3_dec_params p;
  p.words = words_;
  ac3_dec_result r;
  command(AC3_CMD_SYNC, 0, &p, &r);
  if (status_of(r) != 0 || !r.word1) return 1;
  const auto* info = static_cast<const ac3_dec_frame_info*>(r.word1);
  frame_size_ = 2 * info->word[1];
  // Set only while still 0, so later frames keep the first frame's rate until clear. Rate code 3
  // gives 0; reduced-rate codes 1 and 2 halve or quarter the rate, e.g. 48000 becomes 24000 or
  // 12000.
  if (sample_rate_ == 0) {
    const int fscod = info->word[0] >> 14;
    static const int kRates[4] = {48000, 44100, 32000, 0};
    sample_rate_ = kRates[fscod];
    const int reduced = (info->word[0] >> 4) & 3;
    if (reduced == 1) sample_rate_ /= 2;
    if (reduced == 2) sample_rate_ /= 4;
  }
  parsed_ = 1;
  return 0;
}

int AC3Decoder::decode_frame(const uint8_t* data, int length, int16_t* out) {
  crc_errors_ = 0;
  if (parse_header(data, length) != 0 || !out) return 0;
  if (length < frame_size_) {
    trace("ERROR (decode_frame): not enough data (%d < %d)\n", length, frame_size_);
    return 0;
  }
  const int nwords = frame_size_ / 2;
  for (int i = 10; i < nwords; ++i) words_[i] = static_cast<uint16_t>(data[2 * i] << 8 | data[2 * i + 1]);
  std::memset(words_ + nwords, 0, 4 * sizeof(uint16_t));
  // For a 768-word frame: 96 + 384 - 1 = 479, so the first part covers words 1-479 and the second
  // part the remaining 288.
  const int n = nwords / 8 + nwords / 2 - 1;  // first CRC part, after the sync word

  int error = 0;
  int written = 0;
  int16_t first_crc = 0;
  for (int block = 0; block < 6; ++block) {
    ac3_dec_result r;
    if (block == 0) {
      ac3_dec_params p;
      p.words = words_ + 1;
      p.word_count = static_cast<uint16_t>(n);
      command(AC3_CMD_CRC, 0, &p, &r);
      first_crc = status_of(r);
      if (first_crc != 0) {
        error = 1;
        crc_errors_ |= 1;
      }
    } else if (block == 2) {
      ac3_dec_params p;
      p.words = words_ + n + 1;
      p.word_count = static_cast<uint16_t>(nwords - n - 1);
      command(AC3_CMD_CRC, first_crc, &p, &r);
      if (status_of(r) != 0) {
        error = 1;
        crc_errors_ |= 2;
      }
    }
    block_params_.block = static_cast<uint16_t>(block);
    command(AC3_CMD_BLOCK, static_cast<int16_t>(error), &block_params_, &r);
    block_status_[block] = status_of(r);
    written += ac3_float_to_pcm16(block_out_, out + written, channels_);
  }
  return written;
}

int ac3_float_to_pcm16(const double (*block)[6], int16_t* out, int channels) {
  return ac3_dsp().to_pcm16(block, out, channels);
}
