// Motion-compensated prediction of the macroblocks of one frame picture, by
// the decoder's own routines so that encoder and decoder predict alike.
#pragma once

#include <memory>

#include "picture/frame.h"

struct BodyCtx;

class EncPredictor {
 public:
  EncPredictor();
  ~EncPredictor();
  EncPredictor(const EncPredictor&) = delete;
  EncPredictor& operator=(const EncPredictor&) = delete;
  // The picture predicted into `pred` from the references, set once per
  // picture: nothing of it changes from macroblock to macroblock.
  void start(Frame* pred, Frame* fwd, Frame* bwd, PictureType picture_coding_type, bool mpeg1, int top_field_first);
  // mb_type: 8 forward, 4 backward (both: the average); motion_type 1 field,
  // 2 frame, 3 dual prime; vectors [first/second][forward/backward][x/y] in
  // half samples (field vectors vertically in field lines).
  void macroblock(int mbx, int mby, int mb_type, int motion_type, int vec[2][2][2], int sel[2][2], const int dmv[2]);

 private:
  std::unique_ptr<BodyCtx> c_;
};
