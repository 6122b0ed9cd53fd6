// State shared by the stages of the picture body decoder (slices and
// macroblocks, blocks, prediction and reconstruction), which live in
// picdec_body.cpp, picdec_block.cpp and picdec_recon.cpp.
#pragma once

#include <cstdint>

#include "picture/frame.h"
#include "decode/idct.h"
#include "decode/mc.h"
#include "decode/picdec.h"
#include "decode/picdec_bits.h"
#include "foundation/video_vlc.h"
#include "foundation/pic_header.h"
#include "foundation/seq_header.h"

// motion_type values; 2 means frame motion in frame pictures, 16x8 in fields.
enum MotionType : int {
  MOTION_NONE = 0,
  MOTION_FIELD = 1,
  MOTION_FRAME = 2,
  MOTION_16X8 = 2,
  MOTION_DUAL_PRIME = 3,
};

// How a decoded block is to be transformed. Blocks with more than a DC all
// take the full transform: with one kernel per shape of block, the call's
// target followed the picture and mispredicted more than the narrower
// kernels saved.
enum BlockKind : uint8_t {
  BLOCK_FULL = 0,  // any coefficients: the full transform
  BLOCK_DC = 1,    // DC alone: a constant block
  BLOCK_DC63 = 2,  // DC and the mismatch coefficient 63 alone
};
constexpr int BLOCK_KINDS = 3;

// Builds the block loops' look-up tables once (picdec_block.cpp).
void build_coef_pair_tables();

struct BodyCtx {
  // picture constants
  const VlcTables* t;
  const IdctDsp* idct;
  const McDsp* mc;
  MBReader bs;
  bool mpeg1;
  PictureType ptype;
  int ps;      // PicStructure
  int parity;  // 0 top, 1 bottom (field pictures)
  bool second; // second field of a pair
  int fpfd, cmv, ivlc, dcprec, tff;
  int r_size[2][2];
  int full_pel[2];
  const uint8_t* scan;
  const uint8_t* pos_scan;  // where coefficient i is kept: scan, or scan in the transform's pair order
  const uint8_t* qtab;
  int sm;          // size mode shift
  int bsz;         // output block size 8 >> sm
  int mbs;         // macroblock size 16 >> sm
  int cf;          // chroma format (1 or 2)
  int nblocks;
  int limit;       // coefficient limit; -1 keeps the 4x4 low-frequency square
  bool limited;
  bool full_idct;  // full-size output through the full transform
  bool frame420;   // 4:2:0 frame picture at full size through the full transform
  IdctFn inverse_transform;
  // full-size transforms by [add][BlockKind]: one call per block, no test
  // of its kind
  void (*block_transform[2][BLOCK_KINDS])(int16_t* block, uint8_t* dst, int stride);
  // destination geometry
  Frame* frame;
  Frame* fwd;
  Frame* bwd;
  int W, Wc;             // frame line strides (luma, chroma)
  int H;                 // frame padded height
  int lstride, cstride;  // line strides of the picture (doubled for fields)
  // slice and macroblock state
  int quantiser_scale;
  const uint16_t (*qw)[64];  // weights of quantiser_scale
  // MPEG-1: the coefficients of its pair look-ups, intra then non-intra
  const PairCoef (*mpeg1_values)[2 * MPEG1_PAIR_LEVELS][64];
  // MPEG-2: the same for its pair look-ups, by the weights' matrix
  const PairCoef (*mpeg2_values)[2 * MPEG2_PAIR_LEVELS][64];
  int dc_pred[3];
  int pmv[2][2][2];
  int sel[2][2];
  int dmv[2];
  int dct_type;
  int16_t* blk[12];
  // Of the enum's type rather than bytes: a byte store may alias any
  // field, and the block loops would read the context again after each.
  BlockKind kind[12];
};

// Decoded modes and vectors of one macroblock.
struct MbModes {
  int type = 0;  // MbTypeFlag bits
  int motion_type = MOTION_NONE;
  int mv_count = 1;
  bool mv_field = false;
  bool dual = false;
  bool halve = false;  // field vectors of a frame picture: vertical in field lines
  int cbp = 0;
  int vec[2][2][2] = {};  // [first/second][forward/backward][x/y]
};

// Blocks (picdec_block.cpp). The MPEG-2 ones decode every block of an intra
// macroblock, or the blocks cbp names, and give false on a bad code or a
// read past the end; the MPEG-1 one decodes the blocks cbp names, with
// the weights of an intra or non-intra block, and returns -1, or the first
// block with a bad code or a read past the end.
bool decode_mpeg2_intra_blocks(BodyCtx& c);
// Whether the parsing loops take their copies built for BMI1 and BMI2
// (shifts by a register without flags, the bit field extract).
bool use_bmi2();
bool decode_mpeg2_inter_blocks(BodyCtx& c, int cbp);
int decode_mpeg1_blocks(BodyCtx& c, int cbp, bool intra);
// The magnitude of an MPEG-1 coefficient: mul (2 x level for intra blocks,
// 2 x level + 1 for others) times the weight, made odd toward zero.
inline int mpeg1_magnitude(int mul, int weight) {
  // Even values step toward zero: (m - 1) | 1 is m when odd and m - 1 when
  // even; 0 gives -1, which the mask of its sign takes back to 0.
  const int v = (((mul * weight) >> 4) - 1) | 1;
  return v & ~(v >> 31);
}

// The magnitude of an MPEG-2 coefficient of an intra or non-intra block of
// that level, before saturation.
inline int mpeg2_magnitude(int level, int weight, bool intra) {
  return intra ? (level * weight) >> 4 : ((2 * level + 1) * weight) >> 5;
}

// Reconstruction (picdec_recon.cpp).
// Fills c.block_transform from c.idct.
void select_block_transforms(BodyCtx& c);
// Stores (intra) or adds the blocks of the macroblock at (x, y) that the
// coded block pattern names, and leaves them zeroed.
void reconstruct_blocks(BodyCtx& c, int pattern, int x, int y, bool add);
// Prediction of the macroblock at (mbx, mby); 0 when the residual is to be
// added, 1 when a zero-vector fallback was used.
int predict_mb(BodyCtx& c, int mbx, int mby, int mb_type, int motion_type, int vec[2][2][2], int sel[2][2],
               const int dmv[2]);
// Prediction and residual of a non-intra macroblock of a frame420 picture
// by frame motion (MPEG-1's too) from references that exist; false, with
// nothing done, for any other, which predict_mb and reconstruct_blocks take.
bool reconstruct_frame420(BodyCtx& c, int mbx, int mby, int mb_type, const int vec[2][2][2], int cbp);
// Zero-vector copy from the forward reference (skipped P macroblocks).
void copy_mb(BodyCtx& c, int mbx, int mby);
// A skipped macroblock of a B picture: the directions of type (forward,
// backward or both) with the motion vector predictors as vectors.
void predict_skipped_b(BodyCtx& c, int mbx, int mby, int type);
