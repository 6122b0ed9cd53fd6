// Block decoding: DC differentials and the coefficient loops of MPEG-2
// intra and non-intra blocks and of MPEG-1 blocks, with inverse
// quantisation, saturation and mismatch control.
//
// The loops take one 11-bit look-up per common code, whose entry carries
// the sign; sign and saturation are applied without branches (the sign of a
// coefficient is a coin toss that a branch predictor loses half the time).
// The window stays in a register and is shifted by each code, so a code's
// look-up waits for a shift, not for a load.
#include <algorithm>
#include <cassert>

#include "decode/picdec_internal.h"
#include "foundation/big_endian.h"
#include "foundation/cpu.h"

namespace {

// The bits of the blocks of a macroblock, kept in locals from the first
// block to the last: w holds the next avail bits, left-aligned; the bits
// below them are the stream's own or zeros. next is the byte where the
// bits after those avail begin. refill() tops w up to 56 bits or more
// without a branch (refill_window; the code lengths make any test of
// avail a coin toss). Every code
// (an escape takes 28 bits at most) finds its bits after a refill. Reads
// stay within 8 bytes of the reader's position, inside the zero padding.
struct CoefBits {
  const uint8_t* next;
  uint64_t w;
  int avail;  // 0..63

  explicit CoefBits(const MBReader& bs)
      : next(bs.buf + (bs.pos >> 3) + 7),
        w(load_be64(bs.buf + (bs.pos >> 3)) << (bs.pos & 7)),
        avail(56 - static_cast<int>(bs.pos & 7)) {}
  inline void refill() { refill_window(w, next, avail); }
  inline void skip(int n) {
    w <<= n;
    avail -= n;
  }
  // Bit position in the reader's buffer.
  inline size_t pos(const MBReader& bs) const {
    return static_cast<size_t>(next - bs.buf) * 8 - static_cast<size_t>(avail);
  }
};

// A DC differential from the window: 21 bits at most. An intra block ends
// with a refilled window less three look-ups' bits (11 at most each), so
// the next block starts with 23 bits or more, unless long codes take
// look-ups of 17 bits (the block is then refilled first).
// The table and its index chosen without a branch: luma and chroma blocks
// follow each other in a pattern the predictor does not learn.
inline int get_dc_diff(CoefBits& b, const VlcTables& t, int cc) {
  const int chroma = cc != 0;
  const VlcEntry* table = chroma ? t.dc_chroma : t.dc_luma;
  const VlcEntry e = table[b.w >> (55 - chroma)];
  b.skip(e.len);
  // Without branches: the sizes and signs follow the picture, not a pattern.
  // Size 0 reads no bits and gives 0.
  const int size = e.value;
  const int bits = static_cast<int>((b.w >> 1) >> (63 - size));
  b.skip(size);
  return bits >= ((1 << size) >> 1) ? bits : bits - (1 << size) + 1;
}


// Colour component of block k (0 luma, 1 Cb, 2 Cr): blocks 0-3 are luma,
// then Cb and Cr alternate. Arithmetic rather than a test of k, which
// mispredicts on the way from luma to chroma.
inline int block_component(int k) { return (k >> 2) * (1 + (k & 1)); }

// Saturated to -2048..2047 and signed: sign is 0 or -1, magnitude >= 0.
inline int signed_saturated(int magnitude, int sign) {
  const int v = std::min(magnitude, 2047 - sign);
  return (v ^ sign) - sign;
}

// The same with the saturation out of line: it takes a large level at a
// coarse quantiser, which hardly ever happens, so the branch predicts well
// and the common value costs two instructions.
inline int signed_rarely_saturated(int magnitude, int sign) {
  if (__builtin_expect(magnitude > 2047, 0)) return signed_saturated(magnitude, sign);
  return (magnitude ^ sign) - sign;
}

// An MPEG-2 escape or a code of the 16-bit tables at the window's start
// (escape tells which); false for no code or a forbidden escape level.
// Which of the two comes is a coin toss, so both are read and one is chosen
// without a branch. level: the level, or twice it plus one with LEVEL21.
template <bool LEVEL21>
inline bool escape_or_long(const VlcTables& t, bool table_one, CoefBits& b, bool escape, int* run, int* level,
                           int* sign) {
  const uint64_t w = b.w;
  // 6 escape, 6 run, 12 level (two's complement)
  const int lv = static_cast<int>(static_cast<int64_t>(w << 12) >> 52);
  const int esc_sign = lv >> 31;
  // codes of 11 bits or more begin with 7 zeros: the long table by 16 bits
  const DctEntry e = (table_one ? t.dct1_long : t.dct0_long)[(w >> 48) & 1023];
  const int long_sign = -static_cast<int>((w >> (63 - e.len)) & 1);
  // chosen by masks: the compiler turns a conditional choice into a branch
  const int m = -static_cast<int>(escape);
  const int esc_bad = (lv & 2047) == 0, long_bad = e.run >= DCT_EOB;
  if ((esc_bad & m) | (long_bad & ~m)) return false;
  *run = (static_cast<int>((w >> 52) & 63) & m) | (e.run & ~m);
  const int lvl = (((lv ^ esc_sign) - esc_sign) & m) | (e.level & ~m);
  *level = LEVEL21 ? 2 * lvl + 1 : lvl;
  *sign = (esc_sign & m) | (long_sign & ~m);
  b.skip((24 & m) | (e.pad & ~m));
  return true;
}

// An MPEG-2 escape at the window's start: 6 escape, 6 run, 12 level bits;
// false for a forbidden level. level: the level, or twice it plus one with
// LEVEL21 (non-intra blocks).
template <bool LEVEL21>
inline bool escape(uint64_t w, int* run, int* level, int* sign) {
  const int lv = static_cast<int>(static_cast<int64_t>(w << 12) >> 52);
  *sign = lv >> 31;
  *run = static_cast<int>((w >> 52) & 63);
  const int magnitude = (lv ^ *sign) - *sign;
  *level = LEVEL21 ? 2 * magnitude + 1 : magnitude;
  return (lv & 2047) != 0;
}

// The MPEG-1 counterpart, table zero only: an escape's level takes 8 bits,
// or 16 when the first 8 are 0 (then 0..255) or 128 (then -256..-129).
// Codes of the 16-bit tables begin with 6 zeros; anything else that the
// fast table did not take is no code.
inline bool mpeg1_escape_or_long(const VlcTables& t, CoefBits& b, bool escape, int* run, int* level, int* sign) {
  const uint64_t w = b.w;
  // 6 escape, 6 run, 8 level (two's complement), 8 more for a wide level
  const int lv8 = static_cast<int>(static_cast<int64_t>(w << 12) >> 56);
  const int more = static_cast<int>((w >> 36) & 255);
  const int wide = -static_cast<int>((lv8 & 127) == 0);  // lv8 0 or -128
  const int lv = ((more + 2 * lv8) & wide) | (lv8 & ~wide);
  const int esc_sign = lv >> 31;
  const DctEntry e = t.dct0_long[(w >> 48) & 1023];
  const int long_sign = -static_cast<int>((w >> (63 - e.len)) & 1);
  const int m = -static_cast<int>(escape);
  const int esc_bad = lv == 0, long_bad = e.run >= DCT_EOB || (w >> 58) != 0;
  if ((esc_bad & m) | (long_bad & ~m)) return false;
  *run = (static_cast<int>((w >> 52) & 63) & m) | (e.run & ~m);
  *level = (((lv ^ esc_sign) - esc_sign) & m) | (e.level & ~m);
  *sign = (esc_sign & m) | (long_sign & ~m);
  b.skip(((20 + (8 & wide)) & m) | (e.pad & ~m));
  return true;
}

// The next code by the fast table: 1 for a coefficient (run, level - the
// table's level, or 2 x level + 1 with LEVEL21 - and sign set, its bits
// skipped), 0 for an end of block (skipped), -1 for an escape or a longer
// code (run tells which; nothing skipped).
template <bool LEVEL21>
inline int fast_code(const DctFast e, CoefBits& b, int* run, int* level, int* sign) {
  *run = dct_fast_run(e);
  if (__builtin_expect(dct_fast_is_coefficient(e), 1)) {
    *level = LEVEL21 ? dct_fast_level21(e) : dct_fast_level(e);
    *sign = dct_fast_sign(e);
    b.skip(dct_fast_len(e));
    return 1;
  }
  if (*run != DCT_EOB) return -1;
  b.skip(dct_fast_len(e));
  return 0;
}

// The pair tables: by the next 11 bits, the short codes wholly inside them:
// up to two coefficients, and the end of block after them. A look-up then
// serves several codes, and an end of block takes no branch of its own.
// Entry bits: 0-7 the bits taken, 8-15 the scan positions they advance
// (run + 1 of each coefficient), 16-31 and 32-47 the index of the first
// and second coefficient in the quantiser's table of 64 x (level + cap x
// sign) values (cap 8 for MPEG-1, 16 for MPEG-2, above every level of
// these codes), less the scan index before the look-up: one add gives the
// signed, saturated coefficient and where the block keeps it. A missing
// coefficient has level 0 and no run, so it adds 0 at the last position
// written. Bits 48-63: next_index_control of the bits taken, whose length
// byte shares bits 56-63 with the flags (an extract's index is not used
// after an entry with a flag). Bit 62: end of block after them; bit 63 (a
// sign test, no mask constant): escape or a longer code first (the single
// code path decides, by the fast entry in bits 0-31).
using CoefPair = uint64_t;
// Window bits a long code's look-up takes after the 7 zeros: a code of 16
// bits and its sign.
constexpr int LONG_PAIR_ZEROS = 7;
constexpr int LONG_PAIR_BITS = 10;
enum PairStep { PAIR_MORE, PAIR_END, PAIR_BAD, PAIR_SINGLE };
constexpr CoefPair PAIR_SPECIAL = 1ull << 63;
constexpr CoefPair PAIR_EOB = 1ull << 62;
constexpr int PAIR_CONTROL_AT = 48;

// A coefficient's index field: its level field's row, and its scan index
// less the one before the look-up (advance).
constexpr CoefPair pair_coef_field(int level_sign, int advance) {
  return static_cast<CoefPair>(64 * level_sign + advance);
}

// Tables zero and one, MPEG-1; behind the entries of the 11 bits, those
// of MPEG-2's codes of 11 to 16 bits, which all begin with 7 zeros, by the
// 10 bits after them (MPEG-1's unused).
constexpr int PAIR_LONG_AT = 1 << DCT_FAST_BITS;
struct CoefPairTables {
  CoefPair table[3][PAIR_LONG_AT + (1 << LONG_PAIR_BITS)];
};

#if defined(__x86_64__)
#define X86_64_EXTRACT 1
#else
#define X86_64_EXTRACT 0
#endif

// The control word of a bit field extract that takes the next look-up's
// index from the window before the shift by len: DCT_FAST_BITS bits from
// bit 64 - DCT_FAST_BITS - len on.
constexpr uint32_t next_index_control(int len) {
  return static_cast<uint32_t>(64 - DCT_FAST_BITS - len) | static_cast<uint32_t>(DCT_FAST_BITS) << 8;
}

// levels_cap: every level a look-up carries lies below it.
void fill_pairs(CoefPair* out, const DctFast* fast, int levels_cap) {
  auto level_field = [&](DctFast a) {
    assert(dct_fast_level(a) < levels_cap);
    return static_cast<CoefPair>(dct_fast_level(a) + (dct_fast_sign(a) & levels_cap));
  };
  constexpr int N = DCT_FAST_BITS;
  for (uint32_t v = 0; v < (1u << N); ++v) {
    const DctFast a = fast[v];
    if (dct_fast_run(a) == DCT_EOB) {
      out[v] = PAIR_EOB | static_cast<CoefPair>(dct_fast_len(a));
      continue;
    }
    if (!dct_fast_is_coefficient(a) || dct_fast_len(a) > N) {
      out[v] = PAIR_SPECIAL | a;
      continue;
    }
    const int la = dct_fast_len(a);
    const int ra = dct_fast_run(a) + 1;
    CoefPair e = static_cast<CoefPair>(ra) << 8 | pair_coef_field(level_field(a), ra) << 16 |
                 pair_coef_field(0, ra) << 32;
    int len = la;
    // the rest of the 11 bits, zeros behind: a code no longer than the
    // known bits is the code there whatever follows
    const DctFast b = fast[(v << la) & ((1u << N) - 1)];
    const int lb = dct_fast_len(b);
    if (la + lb <= N && dct_fast_is_coefficient(b)) {
      const int rb = ra + dct_fast_run(b) + 1;
      e = (e & ~(0xFFFFull << 32 | 0xFFull << 8)) | static_cast<CoefPair>(rb) << 8 |
          pair_coef_field(level_field(b), rb) << 32;
      len += lb;
      const DctFast c = fast[(v << len) & ((1u << N) - 1)];
      if (len < N && dct_fast_run(c) == DCT_EOB && len + dct_fast_len(c) <= N) {
        e |= PAIR_EOB;
        len += dct_fast_len(c);
      }
    } else if (dct_fast_run(b) == DCT_EOB && la + lb <= N) {
      e |= PAIR_EOB;
      len += lb;
    }
    out[v] = e | static_cast<CoefPair>(len) | static_cast<CoefPair>(next_index_control(len)) << PAIR_CONTROL_AT;
  }
}

// The long codes' entries: one coefficient each, as the pair table's; the
// codes whose level the values table does not hold, and no code, stay
// special (the single code path takes them).
void fill_long_pairs(CoefPair* out, const DctFast* fast, const DctEntry* lng, int levels_cap) {
  constexpr int N = LONG_PAIR_ZEROS + LONG_PAIR_BITS;
  static_assert(N == 17, "a long code of 16 bits and its sign");
  for (uint32_t v = 0; v < (1u << LONG_PAIR_BITS); ++v) {
    const DctFast f = fast[v >> (N - DCT_FAST_BITS)];
    // the long table looks up bits 6-15, the 7th zero included
    const DctEntry e = lng[v >> (N - 16)];
    if (dct_fast_run(f) != DCT_LONG || e.run >= DCT_EOB || e.level >= levels_cap || e.pad > N) {
      out[v] = PAIR_SPECIAL | f;
      continue;
    }
    const CoefPair sign = (v >> (N - 1 - e.len)) & 1;
    const int r = e.run + 1;
    out[v] = static_cast<CoefPair>(r) << 8 | pair_coef_field(e.level + (sign ? levels_cap : 0), r) << 16 |
             pair_coef_field(0, r) << 32 | static_cast<CoefPair>(e.pad) |
             static_cast<CoefPair>(next_index_control(e.pad)) << PAIR_CONTROL_AT;
  }
}

// A global rather than reached through the context, so that the loops
// address it without a register of their own.
CoefPairTables g_coef_pairs;

}  // namespace

void build_coef_pair_tables() {
  static const bool filled = [] {
    const VlcTables& v = vlc_tables();
    fill_pairs(g_coef_pairs.table[0], v.dct0_fast, MPEG2_PAIR_LEVELS);
    fill_pairs(g_coef_pairs.table[1], v.dct1_fast, MPEG2_PAIR_LEVELS);
    fill_pairs(g_coef_pairs.table[2], v.dct0_fast, MPEG1_PAIR_LEVELS);
    fill_long_pairs(g_coef_pairs.table[0] + PAIR_LONG_AT, v.dct0_fast, v.dct0_long, MPEG2_PAIR_LEVELS);
    fill_long_pairs(g_coef_pairs.table[1] + PAIR_LONG_AT, v.dct1_fast, v.dct1_long, MPEG2_PAIR_LEVELS);
    fill_long_pairs(g_coef_pairs.table[2] + PAIR_LONG_AT, v.dct0_fast, v.dct0_long, 0);
    return true;
  }();
  (void)filled;
}

namespace {

// One look-up of the pair table: PAIR_MORE, PAIR_END after an end of block,
// PAIR_BAD, or PAIR_SINGLE for an escape or a longer code, which the single
// code path takes (nothing skipped). Takes 11 bits at most.
// put(index) adds the coefficient of that index in the quantiser's table to
// the block, 0 for level 0.
// EXTRACT (processors with a bit field extract): index holds the look-up's
// index, and is left with the next one, taken from the window before its
// shift: the extract waits for the entry alone, one step less on the
// loop's chain than a shift of the window and then of the index.
// LONG (with EXTRACT): index is that of a long code's entry when the
// next 11 bits begin with 7 zeros, chosen by a conditional move rather than
// by the single code path's branch, which mispredicts: which codes come is
// a coin toss. A look-up then takes 17 bits at most.
template <bool LONG>
[[gnu::always_inline]] inline uint64_t pair_index(uint64_t w, uint64_t control) {
  uint64_t index = 0;
#if X86_64_EXTRACT
  __asm__("bextr %2, %1, %0" : "=r"(index) : "r"(w), "r"(control));
  if constexpr (LONG) {
    // the same field 6 bits further on: the 7th zero and the 10 bits after
    uint64_t long_index;
    __asm__("bextr %2, %1, %0" : "=r"(long_index) : "r"(w << (LONG_PAIR_ZEROS - 1)), "r"(control));
    long_index += PAIR_LONG_AT;
    __asm__("cmpq %[lim], %[idx]\n\tcmovb %[l], %[idx]"
            : [idx] "+r"(index)
            : [lim] "i"(1 << (DCT_FAST_BITS - LONG_PAIR_ZEROS)), [l] "r"(long_index)
            : "cc");
  }
#else
  (void)w;
  (void)control;
#endif
  return index;
}

template <bool EARLY_END, bool EXTRACT, bool LONG, class Put>
[[gnu::always_inline]] inline PairStep pair_step(CoefBits& b, uint64_t& index, const CoefPair* table,
                                                 ptrdiff_t& i, Put put) {
  static_assert(!LONG || EXTRACT, "the long look-up is chosen by x86-64 code");
  const CoefPair* at = table + (EXTRACT ? index : b.w >> (64 - DCT_FAST_BITS));
  CoefPair e;
  uint64_t control = 0;
  static_assert(!EXTRACT || X86_64_EXTRACT, "the extract is x86-64 code");
#if X86_64_EXTRACT
  if constexpr (EXTRACT) {
    // Both loads addressed by table and index: a pointer made first costs a
    // scaled lea on the chain. The control word is loaded on its own, in
    // parallel with the entry: taken from the entry, it would cost a shift.
    __asm__("movq (%1,%2,8), %0" : "=r"(e) : "r"(table), "r"(index), "m"(*at));
    __asm__("movzwl %c3(%1,%2,8), %k0"
            : "=r"(control)
            : "r"(table), "r"(index), "i"(PAIR_CONTROL_AT / 8), "m"(*at));
  } else {
    e = *at;
  }
#else
  e = *at;
#endif
  if (__builtin_expect(static_cast<int64_t>(e) < 0, 0)) return PAIR_SINGLE;
  if constexpr (EXTRACT) index = pair_index<LONG>(b.w, control);
  b.skip(static_cast<int>(e & 255));
  // EARLY_END: an end of block alone (a coefficient's run + 1 is never 0)
  // ends here rather than through two coefficients of 0. It is one look-up
  // in seven or eight; measured faster on MPEG-1 blocks by the plain loops,
  // not on MPEG-2's, whose loops then mispredict more, nor with EXTRACT.
  if (EARLY_END && (e & 0xFF00) == 0) return i < 0 ? PAIR_BAD : PAIR_END;
  // scan indices as wide as addresses: no sign extension per look-up
  // The fields: with EXTRACT (x86-64, little endian) each loaded on its
  // own, as the control word is. The loop is short of arithmetic slots,
  // not of loads: a shift and mask per field cost more.
  auto field = [&](int byte, int bytes) {
    if constexpr (EXTRACT) {
      const uint8_t* f = reinterpret_cast<const uint8_t*>(at) + byte;
      if (bytes == 1) return static_cast<ptrdiff_t>(*f);
      uint16_t v;
      std::memcpy(&v, f, 2);
      return static_cast<ptrdiff_t>(v);
    }
    return static_cast<ptrdiff_t>((e >> (8 * byte)) & ((1u << (8 * bytes)) - 1));
  };
  const ptrdiff_t i2 = i + field(1, 1);
  // an end of block before any coefficient leaves i2 at -1
  if (static_cast<size_t>(i2) > 63) return PAIR_BAD;
  // added to the zeroed block: a missing coefficient adds 0 at the last
  // position written, or at its own
  put(field(4, 2) + i);
  put(field(2, 2) + i);
  i = i2;
  // a test of the bit: the compiler makes a sign test of e << 1 into a
  // shift, an arithmetic shift and a test
  return (e & PAIR_EOB) ? PAIR_END : PAIR_MORE;
}

// A refill, then up to three pair look-ups: a refill leaves 56 bits or
// more, enough for two look-ups of 11 bits and then any code of the single
// code path (28 bits at most), or for three look-ups and then the next
// block's DC differential (21 at most) or another refill. A refill less
// per three look-ups shortens the loop's chain of window updates.
// LIMITED loops take every code by the single code path.
// With LONG, three look-ups of 17 bits at most: a block then ends with 11
// bits or more (a non-intra block's first code takes 2 at most before its
// refill), and the single code path finds 22, which refills first.
template <bool LIMITED, bool EARLY_END, bool EXTRACT, bool LONG, class Put>
[[gnu::always_inline]] inline PairStep pair_steps(CoefBits& b, const CoefPair* table, ptrdiff_t& i, Put put) {
  b.refill();
  if (LIMITED) return PAIR_SINGLE;
  uint64_t index = LONG ? pair_index<LONG>(b.w, next_index_control(0)) : b.w >> (64 - DCT_FAST_BITS);
  PairStep r = pair_step<EARLY_END, EXTRACT, LONG>(b, index, table, i, put);
  if (r != PAIR_MORE) return r;
  r = pair_step<EARLY_END, EXTRACT, LONG>(b, index, table, i, put);
  return r == PAIR_MORE ? pair_step<EARLY_END, EXTRACT, LONG>(b, index, table, i, put) : r;
}

// MPEG-2 loops take long codes by the pair look-ups with the bit field
// extract; limited loops take every code by the single code path. Intra
// blocks then refill before each DC differential; on 1080 streams at
// 20 Mbit/s, whose intra blocks hold many long codes, that measured 2 %
// faster, and no slower on SD.
template <bool LIMITED, bool INTRA, bool EXTRACT>
constexpr bool kLongPairs = EXTRACT && !LIMITED;

// Coefficient loop of the MPEG-2 blocks from scan index i on (non-intra
// blocks from -1, their first coefficient included). Returns the
// last scan index reached, or -2 on a bad code. parity: low bit of the sum
// of the coefficients.
template <bool LIMITED, bool INTRA, bool EXTRACT>
[[gnu::always_inline]] inline int mpeg2_coefficients(BodyCtx& c, CoefBits& b, bool table_one, const uint16_t* qm,
                              const PairCoef (*values)[64], int16_t* blk, int first, int* parity_io,
                              const uint8_t* scan) {
  constexpr bool LONG = kLongPairs<LIMITED, INTRA, EXTRACT>;
  ptrdiff_t i = first;
  const DctFast* fast = table_one ? c.t->dct1_fast : c.t->dct0_fast;
  const int limit = c.limit;
  // 16 bits wide, as the values: the low bit alone counts, and no value
  // needs widening first
  uint16_t parity = static_cast<uint16_t>(*parity_io);
  // level: INTRA ? level : 2 x level + 1
  auto value = [&](int level, ptrdiff_t at, int sign) {
    const int v = signed_rarely_saturated((level * qm[at]) >> (INTRA ? 4 : 5), sign);
    parity = static_cast<uint16_t>(parity ^ v);
    return v;
  };
  // the pair look-ups' coefficients by the quantiser's table, signed and
  // saturated, without a multiply; the table tells where the block keeps
  // them, so that the loop holds no scan table
  const PairCoef* const flat = values[0];
  auto put = [&](ptrdiff_t index) {
    const PairCoef& v = flat[index];
    parity = static_cast<uint16_t>(parity ^ v.value);
    blk[v.at] = static_cast<int16_t>(blk[v.at] + v.value);
  };
  if (!INTRA && (b.w >> 63)) {
    // "1s" as the first coefficient of a non-intra block: run 0, level 1
    // (a pair table of its own for the first code, without this test,
    // measured no faster)
    const int level_sign = 1 + MPEG2_PAIR_LEVELS * static_cast<int>((b.w >> 62) & 1);
    b.skip(2);
    i = 0;
    put(static_cast<ptrdiff_t>(pair_coef_field(level_sign, 0)));
  }
  const CoefPair* pairs = g_coef_pairs.table[table_one];
  for (;;) {
    const PairStep r = pair_steps<LIMITED, false, EXTRACT, LONG>(b, pairs, i, put);
    if (r == PAIR_MORE) continue;
    if (r == PAIR_END) break;
    if (r == PAIR_BAD) return -2;
    if (LONG) b.refill();  // an escape takes 24 bits
    const uint64_t w = b.w;
    int run, level, sign;
    int got = -1;  // an escape or a longer code
    if (LIMITED) {
      got = fast_code<!INTRA>(fast[w >> (64 - DCT_FAST_BITS)], b, &run, &level, &sign);
      if (got == 0) break;
    } else {
      // the pair entry of a single code holds its fast entry
      run = dct_fast_run(static_cast<DctFast>(pairs[w >> (64 - DCT_FAST_BITS)]));
    }
    if (LONG && __builtin_expect(run == DCT_ESC, 1)) {
      // what is left to this path once the long codes take the pair
      // look-ups: the escape's own fields, and a shift by its fixed length
      // that waits for no table
      if (!escape<!INTRA>(w, &run, &level, &sign)) return -2;
      b.skip(24);
    } else if (got < 0 && !escape_or_long<!INTRA>(*c.t, table_one, b, run == DCT_ESC, &run, &level, &sign)) {
      return -2;
    }
    const ptrdiff_t before = i;
    i += run + 1;
    if (i > 63) return -2;
    const int p = scan[i];
    // limit < 0: reduced sizes keep the 4x4 low-frequency square
    if (LIMITED && (limit < 0 ? (p & 0x24) != 0 : before > limit)) continue;
    blk[p] = static_cast<int16_t>(value(level, i, sign));
  }
  *parity_io = parity;
  return static_cast<int>(i);
}

// Mismatch control on a block whose coefficients sum to an even number, and
// the kind of transform the block needs. Without branches: the parity is
// a coin toss, as the sign is.
inline BlockKind finish_mpeg2_block(int16_t* blk, int parity, bool dc_alone) {
  const int even = ~parity & 1;
  blk[63] = static_cast<int16_t>(blk[63] ^ even);
  static_assert(BLOCK_DC63 == BLOCK_DC + 1, "the kind of a DC block is chosen by adding the parity");
  static_assert(BLOCK_FULL == 0, "a block with more than a DC is chosen by a mask");
  // a mask, not a choice: the compiler makes the choice a branch, and
  // whether a block has more than its DC follows the picture
  return static_cast<BlockKind>((BLOCK_DC + even) & -static_cast<int>(dc_alone));
}

template <bool LIMITED, bool EXTRACT>
[[gnu::always_inline]] inline int intra_block(BodyCtx& c, CoefBits& bs, int k, const uint16_t* qm, const PairCoef (*values)[64],
                                              const uint8_t* scan) {
  int16_t* blk = c.blk[k];
  const int cc = block_component(k);
  if (kLongPairs<LIMITED, true, EXTRACT>) bs.refill();  // the block before may leave 11 bits
  c.dc_pred[cc] += get_dc_diff(bs, *c.t, cc);
  const int dc = std::clamp(c.dc_pred[cc] << (3 - c.dcprec), -2048, 2047);
  blk[0] = static_cast<int16_t>(dc);
  int parity = dc;
  const int last = mpeg2_coefficients<LIMITED, true, EXTRACT>(c, bs, c.ivlc != 0, qm, values, blk, 0, &parity, scan);
  if (last < -1) return 1;
  c.kind[k] = finish_mpeg2_block(blk, parity, last == 0);
  return 0;
}

template <bool LIMITED, bool EXTRACT>
[[gnu::always_inline]] inline int inter_block(BodyCtx& c, CoefBits& bs, int k, const uint16_t* qm, const PairCoef (*values)[64],
                                              const uint8_t* scan) {
  int16_t* blk = c.blk[k];
  int parity = 0;
  const int last = mpeg2_coefficients<LIMITED, false, EXTRACT>(c, bs, false, qm, values, blk, -1, &parity, scan);
  if (last < 0) return 1;  // bad code, or end of block before any coefficient
  c.kind[k] = finish_mpeg2_block(blk, parity, (last == 0) & (c.scan[0] == 0));
  return 0;
}

// Whole macroblocks, so that the block loop inlines into one function and
// the window passes from block to block in registers. The reader is left
// after the last block, or at the start of a block with a bad code, or
// past the end after a block that reads beyond it.
inline bool block_done(BodyCtx& c, const CoefBits& b, size_t* start) {
  *start = b.pos(c.bs);
  return *start <= c.bs.end;
}

// Weights of a macroblock's luma and chroma blocks (those of 4:2:2 have
// matrices of their own), found once; block k's by k >> 2 without a
// branch: the order of luma and chroma among the coded blocks follows the
// picture.
struct BlockWeights {
  const uint16_t* w[2];
  const PairCoef (*v[2])[64];  // the pair look-ups' values
  BlockWeights(const BodyCtx& c, int luma)
      : w{c.qw[luma], c.qw[luma + (c.cf != 1 ? 2 : 0)]},
        v{c.mpeg2_values[luma], c.mpeg2_values[luma + (c.cf != 1 ? 2 : 0)]} {}
  const uint16_t* of(int k) const { return w[k >> 2]; }
  const PairCoef (*values_of(int k) const)[64] { return v[k >> 2]; }
};

template <bool LIMITED, bool EXTRACT>
[[gnu::always_inline]] inline bool intra_blocks(BodyCtx& c) {
  CoefBits b(c.bs);
  // read once: each block's kind, a byte stored through c, could be it
  const uint8_t* const scan = c.pos_scan;
  const BlockWeights weights(c, 0);
  size_t start = c.bs.pos;
  bool ok = true;
  for (int k = 0; ok && k < c.nblocks; ++k)
    ok = !intra_block<LIMITED, EXTRACT>(c, b, k, weights.of(k), weights.values_of(k), scan) && block_done(c, b, &start);
  c.bs.pos = start;
  return ok;
}

// Only the coded blocks are visited: a test per block on the pattern's
// bits would mispredict on every irregular pattern.
template <bool LIMITED, bool EXTRACT>
[[gnu::always_inline]] inline bool inter_blocks(BodyCtx& c, int cbp) {
  // block k at bit 31 - k
  CoefBits b(c.bs);
  // read once: each block's kind, a byte stored through c, could be it
  const uint8_t* const scan = c.pos_scan;
  const BlockWeights weights(c, 1);
  size_t start = c.bs.pos;
  bool ok = true;
  for (uint32_t m = static_cast<uint32_t>(cbp) << (32 - c.nblocks); ok && m;) {
    const int k = __builtin_clz(m);
    m ^= 0x80000000u >> k;
    ok = !inter_block<LIMITED, EXTRACT>(c, b, k, weights.of(k), weights.values_of(k), scan) && block_done(c, b, &start);
  }
  c.bs.pos = start;
  return ok;
}

}  // namespace


// MPEG-1 blocks: values are made odd toward zero and saturated; escapes
// carry 8 or 16 level bits. One loop per kind of block, as for MPEG-2, so
// that the first coefficient and the size limit cost no test per code.
namespace {

template <bool INTRA, bool LIMITED, bool EXTRACT>
[[gnu::always_inline]] inline int mpeg1_block(BodyCtx& c, CoefBits& b, int k, const uint16_t* qm, const uint8_t* scan) {
  int16_t* blk = c.blk[k];
  const DctFast* fast = c.t->dct0_fast;
  const int limit = c.limit;
  ptrdiff_t i = -1;
  if (INTRA) {
    const int cc = block_component(k);
    c.dc_pred[cc] += get_dc_diff(b, *c.t, cc);
    blk[0] = static_cast<int16_t>(std::clamp(c.dc_pred[cc] * 8, -2048, 2047));
    i = 0;
  }
  // mul: the level (intra) or twice the level plus one; 0 gives 0
  auto value = [&](int mul, ptrdiff_t at, int sign) {
    return signed_rarely_saturated(mpeg1_magnitude(INTRA ? 2 * mul : mul, qm[at]), sign);
  };
  // the pair look-ups' coefficients by the quantiser's table, signed and
  // saturated, without a multiply or a branch
  const PairCoef* const values = c.mpeg1_values[INTRA ? 0 : 1][0];
  auto put = [&](ptrdiff_t index) {
    const PairCoef& v = values[index];
    blk[v.at] = static_cast<int16_t>(blk[v.at] + v.value);
  };
  if (!INTRA && (b.w >> 63)) {
    // "1s" as the first coefficient: run 0, level 1, at position 0, which
    // every size keeps; its value from the table as a look-up's
    const int level_sign = 1 + MPEG1_PAIR_LEVELS * static_cast<int>((b.w >> 62) & 1);
    b.skip(2);
    i = 0;
    put(static_cast<ptrdiff_t>(pair_coef_field(level_sign, 0)));
  }
  const CoefPair* pairs = g_coef_pairs.table[2];
  for (;;) {
    const PairStep r = pair_steps<LIMITED, !EXTRACT, EXTRACT, false>(b, pairs, i, put);
    if (r == PAIR_MORE) continue;
    if (r == PAIR_END) break;
    if (r == PAIR_BAD) return 1;
    const uint64_t w = b.w;
    int run, level, sign;
    int got = -1;
    if (LIMITED)
      got = fast_code<false>(fast[w >> (64 - DCT_FAST_BITS)], b, &run, &level, &sign);
    else
      run = dct_fast_run(static_cast<DctFast>(pairs[w >> (64 - DCT_FAST_BITS)]));
    if (got == 0) break;
    if (got < 0 && !mpeg1_escape_or_long(*c.t, b, run == DCT_ESC, &run, &level, &sign)) return 1;
    const ptrdiff_t before = i < 0 ? 0 : i;
    i += run + 1;
    if (i > 63) return 1;
    const int p = scan[i];
    if (LIMITED && (limit < 0 ? (p & 0x24) != 0 : before > limit)) continue;
    blk[p] = static_cast<int16_t>(value(INTRA ? level : 2 * level + 1, i, sign));
  }
  // Without mismatch control nothing but DC is written when the last index
  // is 0; an end of block first (limited loops) leaves i at -1.
  static_assert(BLOCK_DC == 1 && BLOCK_FULL == 0, "the kind is the test's value");
  c.kind[k] = static_cast<BlockKind>(i <= 0);
  return 0;
}

// The blocks of a macroblock in one function, as for MPEG-2, so that the
// window passes from block to block in registers.
template <bool INTRA, bool LIMITED, bool EXTRACT>
[[gnu::always_inline]] inline int mpeg1_blocks(BodyCtx& c, int cbp) {
  const uint16_t* qm = c.qw[INTRA ? 0 : 1];
  CoefBits b(c.bs);
  // read once: each block's kind, a byte stored through c, could be it
  const uint8_t* const scan = c.pos_scan;
  size_t start = c.bs.pos;
  // block k at bit 31 - k
  for (uint32_t m = static_cast<uint32_t>(cbp) << (32 - c.nblocks); m;) {
    const int k = __builtin_clz(m);
    m ^= 0x80000000u >> k;
    if (mpeg1_block<INTRA, LIMITED, EXTRACT>(c, b, k, qm, scan) || !block_done(c, b, &start)) {
      c.bs.pos = start;
      return k;
    }
  }
  c.bs.pos = start;
  return -1;
}

}  // namespace

// The entry points, each made twice: for any processor, and with the
// shifts by a register of BMI2 (one instruction with no flags to merge),
// which shortens the loops' chain of window shift and look-up. The source
// is one: the loops inline into each copy.
namespace {

template <bool EXTRACT>
[[gnu::always_inline]] inline bool mpeg2_intra_any(BodyCtx& c) {
  return c.limited ? intra_blocks<true, EXTRACT>(c) : intra_blocks<false, EXTRACT>(c);
}
template <bool EXTRACT>
[[gnu::always_inline]] inline bool mpeg2_inter_any(BodyCtx& c, int cbp) {
  return c.limited ? inter_blocks<true, EXTRACT>(c, cbp) : inter_blocks<false, EXTRACT>(c, cbp);
}
template <bool EXTRACT>
[[gnu::always_inline]] inline int mpeg1_any(BodyCtx& c, int cbp, bool intra) {
  if (intra)
    return c.limited ? mpeg1_blocks<true, true, EXTRACT>(c, cbp) : mpeg1_blocks<true, false, EXTRACT>(c, cbp);
  return c.limited ? mpeg1_blocks<false, true, EXTRACT>(c, cbp) : mpeg1_blocks<false, false, EXTRACT>(c, cbp);
}

[[gnu::noinline]] bool mpeg2_intra_plain(BodyCtx& c) { return mpeg2_intra_any<false>(c); }
[[gnu::noinline]] bool mpeg2_inter_plain(BodyCtx& c, int cbp) { return mpeg2_inter_any<false>(c, cbp); }
[[gnu::noinline]] int mpeg1_plain(BodyCtx& c, int cbp, bool intra) { return mpeg1_any<false>(c, cbp, intra); }

#if defined(__x86_64__)
// With the bit field extract of BMI1 too, which every processor with BMI2 has.
[[gnu::target("bmi,bmi2")]] bool mpeg2_intra_bmi2(BodyCtx& c) { return mpeg2_intra_any<true>(c); }
[[gnu::target("bmi,bmi2")]] bool mpeg2_inter_bmi2(BodyCtx& c, int cbp) { return mpeg2_inter_any<true>(c, cbp); }
[[gnu::target("bmi,bmi2")]] int mpeg1_bmi2(BodyCtx& c, int cbp, bool intra) { return mpeg1_any<true>(c, cbp, intra); }

#else
bool mpeg2_intra_bmi2(BodyCtx& c) { return mpeg2_intra_plain(c); }
bool mpeg2_inter_bmi2(BodyCtx& c, int cbp) { return mpeg2_inter_plain(c, cbp); }
int mpeg1_bmi2(BodyCtx& c, int cbp, bool intra) { return mpeg1_plain(c, cbp, intra); }
#endif

}  // namespace

#if defined(__x86_64__)
// With the AVX2 level, which the plain level (TAMSEL_CPU=c) turns off.
bool use_bmi2() {
  static const bool on =
      cpu_level() >= CpuLevel::avx2 && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
  return on;
}
#else
bool use_bmi2() { return false; }
#endif

bool decode_mpeg2_intra_blocks(BodyCtx& c) { return use_bmi2() ? mpeg2_intra_bmi2(c) : mpeg2_intra_plain(c); }

bool decode_mpeg2_inter_blocks(BodyCtx& c, int cbp) {
  return use_bmi2() ? mpeg2_inter_bmi2(c, cbp) : mpeg2_inter_plain(c, cbp);
}

int decode_mpeg1_blocks(BodyCtx& c, int cbp, bool intra) {
  return use_bmi2() ? mpeg1_bmi2(c, cbp, intra) : mpeg1_plain(c, cbp, intra);
}
