// Forward DCT kernels: random blocks over the whole 16-bit range (the
// 32-bit wraps and the 16-bit saturation must agree too), the encoder's
// -255..255 sample differences, values about half the 16-bit range, rows
// that take the second pass to that range, basis-sign patterns at the
// limits and single values at every position.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "checkasm.h"
#include "encode/enc_dct.h"

namespace {

struct Block {
  std::string what;
  int16_t c[64] = {};
};

std::vector<Block> blocks(std::mt19937& rng) {
  std::vector<Block> out;
  for (int i = 0; i < 500; ++i) {
    Block b{"random16 #" + std::to_string(i)};
    for (int16_t& v : b.c) v = static_cast<int16_t>(rng());
    out.push_back(b);
    Block d{"difference #" + std::to_string(i)};
    for (int16_t& v : d.c) v = static_cast<int16_t>(static_cast<int>(rng() % 511) - 255);
    out.push_back(d);
    // Values about the 16-bit halves, where a mirrored sum starts to wrap.
    Block e{"half range #" + std::to_string(i)};
    const int16_t edges[] = {-16385, -16384, 16383, 16384};
    const int16_t edge = edges[rng() % 4];
    for (int16_t& v : e.c) v = static_cast<int16_t>(rng() % 2 ? edge : static_cast<int>(rng() % 511) - 255);
    out.push_back(e);
  }
  // Sample rows whose first pass gives about -+16384 at frequency 1, as
  // mirrored rows of a block: the second pass's sums reach the 16-bit limit.
  const int16_t limit_rows[2][8] = {{-217, -201, -201, -191, 201, 201, 201, 201},
                                    {-210, -203, -203, -186, 203, 203, 203, 203}};
  for (const auto& row : limit_rows)
    for (int sign : {1, -1})
      for (int y = 0; y < 4; ++y) {
        Block b{"limit rows " + std::to_string(y) + " and " + std::to_string(7 - y)};
        for (int16_t& v : b.c) v = static_cast<int16_t>(static_cast<int>(rng() % 511) - 255);
        for (int x = 0; x < 8; ++x) b.c[8 * y + x] = b.c[8 * (7 - y) + x] = static_cast<int16_t>(sign * row[x]);
        out.push_back(b);
      }
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v)
      for (int s : {255, -255, 32767, -32768}) {
        Block b{"basis " + std::to_string(u) + "," + std::to_string(v) + " at " + std::to_string(s)};
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) {
            const double c = std::cos((2 * y + 1) * u * M_PI / 16) * std::cos((2 * x + 1) * v * M_PI / 16);
            b.c[8 * y + x] = static_cast<int16_t>(c >= 0 ? s : (s == -32768 ? 32767 : -s));
          }
        out.push_back(b);
      }
  for (int p = 0; p < 64; ++p)
    for (int s : {255, -255, 32767, -32768}) {
      Block b{"single " + std::to_string(p) + " = " + std::to_string(s)};
      b.c[p] = static_cast<int16_t>(s);
      out.push_back(b);
    }
  return out;
}

void check_enc_dct(checkasm::Checker<EncDctDsp>& c) {
  if (auto k = c.kernel("fdct", &EncDctDsp::fdct)) {
    for (const Block& b : blocks(c.rng())) {
      alignas(32) int16_t r[64], x[64];
      std::memcpy(r, b.c, sizeof r);
      std::memcpy(x, b.c, sizeof x);
      k.ref(r);
      k.cand(x);
      for (int i = 0; i < 64; ++i)
        if (r[i] != x[i]) {
          c.fail("%s: coefficient %d is %d, plain %d", b.what.c_str(), i, x[i], r[i]);
          return;
        }
    }
    // Timed on sample differences each call: the transform in place would
    // otherwise feed its own ever larger output back.
    alignas(32) int16_t t[64], w[64];
    for (int i = 0; i < 64; ++i) t[i] = static_cast<int16_t>((i * 37) % 200 - 100);
    c.bench([&] {
      std::memcpy(w, t, sizeof w);
      k.cand(w);
    });
  }
}

// The transform of samples less a prediction: every block above within the
// sample differences' range, as samples over a prediction (lines 24 bytes
// apart) and as samples over 128 (no prediction), and random lines.
void check_fdct_difference(checkasm::Checker<EncDctDsp>& c) {
  auto k = c.kernel("fdct_difference", &EncDctDsp::fdct_difference);
  if (!k) return;
  constexpr int kStride = 24;
  std::vector<Block> cases;
  for (const Block& b : blocks(c.rng())) {
    bool fits = true;
    for (int16_t v : b.c) fits = fits && v >= -255 && v <= 255;
    if (fits) cases.push_back(b);
  }
  for (const Block& b : cases)
    for (bool predicted : {true, false}) {
      uint8_t src[8 * kStride], pred[8 * kStride];
      for (int i = 0; i < 8 * kStride; ++i) {
        src[i] = static_cast<uint8_t>(c.rng()());
        pred[i] = static_cast<uint8_t>(c.rng()());
      }
      for (int i = 0; i < 64; ++i) {
        const int d = b.c[i], at = (i / 8) * kStride + i % 8;
        if (predicted) {
          src[at] = static_cast<uint8_t>(d > 0 ? d : 0);
          pred[at] = static_cast<uint8_t>(d > 0 ? 0 : -d);
        } else {
          src[at] = static_cast<uint8_t>(d < -128 ? 0 : d > 127 ? 255 : d + 128);
        }
      }
      const uint8_t* p = predicted ? pred : nullptr;
      alignas(32) int16_t r[64], x[64];
      k.ref(src, p, kStride, r);
      k.cand(src, p, kStride, x);
      if (std::memcmp(r, x, sizeof r) != 0) {
        c.fail("%s (%s): transforms differ", b.what.c_str(), predicted ? "predicted" : "no prediction");
        return;
      }
    }
  uint8_t src[8 * kStride], pred[8 * kStride];
  for (int i = 0; i < 8 * kStride; ++i) src[i] = pred[i] = static_cast<uint8_t>(i * 37);
  alignas(32) int16_t w[64];
  c.bench([&] { k.cand(src, pred, kStride, w); });
}

// Quantiser steps of a random 8-bit matrix at a random quantiser.
void random_steps(std::mt19937& rng, QuantSteps* s, int32_t* m, int* mq, bool intra) {
  uint8_t w[64];
  for (uint8_t& v : w) v = static_cast<uint8_t>(1 + rng() % 255);
  scale_quant_matrix(m, w);
  const int qs[] = {1, 2, 4, 8, 31, 62, 112};
  *mq = qs[rng() % 7];
  make_quant_steps(s, m, *mq, intra);
}

void check_quant(checkasm::Checker<EncDctDsp>& c) {
  const int maxes[] = {255, 2047};
  if (auto k = c.kernel("quant_intra_steps", &EncDctDsp::quant_intra_steps)) {
    for (int n = 0; n < 4000; ++n) {
      QuantSteps s;
      int32_t m[64];
      int mq;
      random_steps(c.rng(), &s, m, &mq, true);
      alignas(32) int16_t src[65], r[65], x[65];
      for (int i = 0; i < 64; ++i)
        src[i] = static_cast<int16_t>(n % 3 == 0 ? static_cast<int>(c.rng()()) : n % 3 == 1 ? static_cast<int>(c.rng()() % 4096) - 2048 : static_cast<int>(c.rng()() % 64) - 32);
      const int prec = n & 3, max = maxes[n & 1];
      const int rr = k.ref(src, &s, prec, max, r), rx = k.cand(src, &s, prec, max, x);
      if (rr != rx || std::memcmp(r, x, sizeof r) != 0) {
        c.fail("intra block %d (quantiser %d): results differ", n, mq);
        return;
      }
    }
    QuantSteps s;
    int32_t m[64];
    int mq;
    random_steps(c.rng(), &s, m, &mq, true);
    alignas(32) int16_t t[65];
    for (int i = 0; i < 64; ++i) t[i] = static_cast<int16_t>((i * 37) % 200 - 100);
    c.bench([&] { k.cand(t, &s, 2, 2047, t); });
  }
  if (auto k = c.kernel("quant_non_intra_steps", &EncDctDsp::quant_non_intra_steps)) {
    for (int n = 0; n < 4000; ++n) {
      QuantSteps s;
      int32_t m[64];
      int mq;
      random_steps(c.rng(), &s, m, &mq, false);
      alignas(32) int16_t src[65], r[65], x[65];
      for (int i = 0; i < 64; ++i)
        src[i] = static_cast<int16_t>(n % 3 == 0 ? static_cast<int>(c.rng()()) : n % 3 == 1 ? static_cast<int>(c.rng()() % 4096) - 2048 : static_cast<int>(c.rng()() % 64) - 32);
      const int max = maxes[n & 1];
      const int rr = k.ref(src, &s, max, r), rx = k.cand(src, &s, max, x);
      if (rr != rx || std::memcmp(r, x, sizeof r) != 0) {
        c.fail("non-intra block %d (quantiser %d): results differ", n, mq);
        return;
      }
    }
  }
}

void check_all(checkasm::Checker<EncDctDsp>& c) {
  check_enc_dct(c);
  check_fdct_difference(c);
  check_quant(c);
}

checkasm::Family<EncDctDsp> family("EncDctDsp", enc_dct_dsp_for, check_all);

}  // namespace
