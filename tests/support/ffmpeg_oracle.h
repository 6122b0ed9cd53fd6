// ffmpeg as the oracle of written pictures and streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tsupport {

// What ffmpeg's strict decode (CRC, buffer and every error fatal) of a file
// says; empty for a clean stream.
std::string ffmpeg_strict_messages(const std::string& in);
// ffmpeg's decode of in, after the extra options (filters), as raw pictures
// of pix_fmt written to out and read back; empty on failure.
std::vector<uint8_t> ffmpeg_raw(const std::string& in, const std::string& options, const std::string& pix_fmt,
                                const std::string& out);
// What ffprobe and ffmpeg read of a save coded again into another video.
struct Conversion {
  std::string video;  // codec, size and rate of the first video stream: "mpeg1video 352x288 25/1"
  long long video_bit_rate = 0;
  std::string audio;  // codec and sample rate of the first audio stream: "mp2 44100"
  long long audio_bit_rate = 0;
  int frames = 0;      // video frames decoded
  std::string errors;  // what a decode of the whole file says (empty: clean)
  double psnr = 0;     // luma, output frame `at` against source frame `source_at` through `scale`
};
// scale: the ffmpeg filters that bring the source's picture to the
// output's as the save scales it ("" for the same size).
Conversion read_conversion(const std::string& out, const std::string& source, int at, int source_at,
                           const std::string& scale);

// Two seconds of video and 48 kHz stereo linear PCM in a transport stream of
// 188-byte packets, as Blu-ray recorders carry it (ffmpeg writes 192-byte
// packets; their four-byte arrival stamps are dropped). Empty on failure.
std::string lpcm_transport_stream(const std::string& path);

}  // namespace tsupport
