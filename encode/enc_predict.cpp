/*
 * Sets up the decoder's body context once per frame picture, then predicts each macroblock by
 * handing that context to the decoder's predict_mb, so start must run before any macroblock of a
 * picture.
 */
#include "encode/enc_predict.h"

#include "decode/mc.h"
#include "decode/picdec_internal.h"

EncPredictor::EncPredictor() : c_(std::make_unique<BodyCtx>()) {}

EncPredictor::~EncPredictor() = default;

void EncPredictor::start(Frame* pred, Frame* fwd, Frame* bwd, PictureType picture_coding_type, bool mpeg1,
                         int top_field_first) {
  BodyCtx& c = *c_;
  // Reset whole, so nothing from the previous picture carries over.
  c = BodyCtx{};
  c.mc = &mc_dsp();
  c.mpeg1 = mpeg1;
  c.ptype = picture_coding_type;
  c.ps = PIC_FRAME;
  c.tff = top_field_first;
  c.mbs = 16;
  c.cf = pred->chroma_format();
  c.frame = pred;
  c.fwd = fwd;
  c.bwd = bwd;
  c.W = pred->padded_width();
  c.Wc = pred->c_width();
  c.H = pred->padded_height();
  c.lstride = c.W;
  c.cstride = c.Wc;
}

void EncPredictor::macroblock(int mbx, int mby, int mb_type, int motion_type, int vec[2][2][2], int sel[2][2],
                              const int dmv[2]) {
  predict_mb(*c_, mbx, mby, mb_type, motion_type, vec, sel, dmv);
}
