/*
 * Works out the bit rates a clip's streams need in each output multiplex, using the sequence
 * header and selected audio header of an open DTV, or a temporary DTV made for the clip.
 */
#include "access/dtv_rates.h"

#include "access/dtv.h"
#include "foundation/trace.h"

// Fills out with the video bit rate, then minimum mux rates for MPEG-1 system, VCD, program and
// transport streams; returns 1 without a valid sequence header.
int dtv_minimum_output_bit_rate_of_dtv(DTV* dtv, const MPEG_Clip* clip, int out[5]) {
  const SeqHdr* seq = dtv ? dtv->get_seqhdr() : nullptr;
  if (!seq || seq->invalid) {
    trace("dtv_minimum_output_bit_rate (ERROR): DTV::get_seqhdr () failed\n");
    return 1;
  }
  StreamKind types[2] = {seq->mpeg2 ? StreamKind::mpeg2_video : StreamKind::mpeg1_video, StreamKind::mpeg_audio};
  int rates[2] = {seq->get_bit_rate(), 0};
  int n = 1, sample_rate = 0, channels = 0;
  GOPList* index = dtv->get_goplist();
  // Audio counts only when the clip names a stream and the demultiplexer's selection has a valid
  // header; otherwise n stays 1.
  if (index && clip && clip->audio_stream_id > 0) {
    // One clip: its audio agrees with itself when it has any.
    DeMuxer* dm = index->get_demuxer();
    int pid = 0;
    const int id = dm ? dm->get_audio_selection(&pid) : 0;
    FrmHdr* a = dm ? dm->get_audio_header(id, pid) : nullptr;
    if (a && a->valid) {
      rates[1] = a->bit_rate;
      sample_rate = a->sample_rate;
      channels = a->channels;
      n = 2;
    }
  }
  const double fr = dtv->get_frame_rate();
  const int w = seq->get_horizontal_size(), h = seq->get_vertical_size();
  const int rounded = int(fr + 0.5);
  // VCD needs both streams; for example 29.97 fps rounds to 30 and caps height at 240, while 25
  // caps it at 288.
  const bool vcd = n == 2 && types[0] == StreamKind::mpeg1_video && rounded <= 30 && w <= 352 && h <= (rounded == 25 ? 288 : 240) &&
                   rates[0] <= 1152000 && rates[1] == 224000 && sample_rate == 44100 && channels == 2;
  out[0] = rates[0];
  out[1] = program_min_mux_rate(StreamKind::mpeg1_system, n, rates, types);
  out[2] = vcd ? program_min_mux_rate(StreamKind::vcd, n, rates, types) : 0;
  out[3] = program_min_mux_rate(StreamKind::program, n, rates, types);
  out[4] = transport_min_mux_rate(n, rates, types);
  return 0;
}

int dtv_minimum_output_bit_rate(const MPEG_Clip* clip, int out[5]) {
  // Starts at 1, so failure is assumed unless the constructor clears it.
  int err = 1;
  DTV dtv(clip, &err, 0);
  if (err) {
    trace("dtv_minimum_output_bit_rate (ERROR): DTV ctor failed\n");
    return 1;
  }
  return dtv_minimum_output_bit_rate_of_dtv(&dtv, clip, out);
}
