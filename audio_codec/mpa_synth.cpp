// Polyphase synthesis filter bank in double precision. The 64-point
// matrixing is a 32-point DCT-II (mpa_dct32.h) whose outputs the matrix's
// symmetries spread over the 64 values; each output sample is the
// windowed sum over 16 vectors, clipped and rounded to nearest.
#include <cstring>

#include "audio_codec/mpa_decoder.h"
#include "audio_codec/mpa_dsp.h"
#include "audio_codec/mpa_tables.h"

void MpegAudioDecoder::synth_polyphase(const double* subbands, int channel, int16_t* out, int step) {
  // Looked up once: this runs for every slot of every channel.
  static const MpaTables& t = mpa_tables();
  static const double* const factors[5] = {t.dct_factor32, t.dct_factor16, t.dct_factor8, t.dct_factor4,
                                           t.dct_factor2};
  SynthState& st = synth_[channel];
  st.pos = (st.pos - 1) & 15;
  dsp_->dct64(subbands, st.ring[st.pos], factors);
  // Vector 2p contributes its first half, vector 2p+1 its second.
  const double* v[16];
  for (int p = 0; p < 8; ++p) {
    v[2 * p] = st.ring[(st.pos + 2 * p) & 15];
    v[2 * p + 1] = st.ring[(st.pos + 2 * p + 1) & 15] + 32;
  }
  dsp_->synth_window(v, t.win, t.win_odd, out, step, channel);
}

void MpegAudioDecoder::output_slot(double (*subbands)[32], int channels, int16_t* out) {
  const bool eq = equalizer_on();
  if (channels == 1) {
    if (eq) equalize_subbands(subbands[0], 0);
    synth_polyphase_mono(subbands[0], out);
    return;
  }
  for (int ch = 0; ch < 2; ++ch) {
    if (eq) equalize_subbands(subbands[ch], ch);
    synth_polyphase(subbands[ch], ch, out, 2);
  }
}
