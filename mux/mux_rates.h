// The minimum multiplex rates of program and transport streams for a set
// of elementary streams.
#pragma once

#include "foundation/stream_kind.h"

// Lowest program-stream rate (bit/s) for n elementary streams of the given
// bit rates and stream kinds (video, MPEG audio, AC-3, LPCM) in output kind
// MPEG-1 system, Video CD or MPEG-2 program; 0 when refused (no video
// stream, bad input).
int program_min_mux_rate(StreamKind kind, int n, const int* rates, const StreamKind* types);
// Lowest transport-stream rate for the same streams.
int transport_min_mux_rate(int n, const int* rates, const StreamKind* types);
