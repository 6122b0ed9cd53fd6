// What a block costs coded at one quantiser, intra or predicted: squared
// error plus lambda times bits. The choice between an intra and a predicted
// macroblock weighs both: on grain a variance test misjudges it, as the
// intra matrix codes fine noise far coarser than the flat one.
#pragma once

#include <cstdint>

#include "encode/enc_dct.h"
#include "encode/scan_gather.h"
#include "foundation/cpu.h"

struct alignas(32) BlockCoding {
  const int32_t* matrix = nullptr;  // scaled (scale_quant_matrix)
  int mquant = 2;                   // quantiser value
  bool intra = false;
  int dc_precision = 0;  // intra
  int table = 0;         // intra VLC table
  const uint8_t* scan = nullptr;
  bool mpeg1 = false;
  // Made by prepare: where each level reconstructs, in steps of true DCT
  // units, and the quantiser's divisions (none: it divides).
  float step[64] = {};
  QuantSteps divisions;
  bool have_divisions = false;
  uint8_t scan_position[64] = {};  // of each raster position
  ScanGather scan_gather;  // the scan's
  // After the fields above are set.
  void prepare();
};

struct BlockCost {
  double error = 0;  // squared error in pixel units
  int bits = 0;      // run/level codes and end of block (intra: with the DC)
};

// `src` less `pred` (null: intra, less 128), lines `stride` apart; an intra
// block codes its DC against *dc_pred (in DC steps), which it updates.
// `chroma`: the DC size code of a colour block. `transformed` (32-byte
// aligned, optional) receives the block's transform.
BlockCost block_cost(const BlockCoding& c, const uint8_t* src, const uint8_t* pred, int stride, int* dc_pred,
                     bool chroma, int16_t* transformed = nullptr);

// The cost as built for one processor level (null: none of its own); every
// level's gives the same costs.
struct BlockCostDsp {
  BlockCost (*cost)(const BlockCoding& c, const uint8_t* src, const uint8_t* pred, int stride, int* dc_pred,
                    bool chroma, int16_t* transformed);
};
const BlockCostDsp* block_cost_dsp_for(CpuLevel level);
