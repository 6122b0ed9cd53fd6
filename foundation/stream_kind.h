// The kind of a stream, a file or a clip, shared by the probe, the
// demultiplexers, the multiplexers, the audio records, the clip records and
// the user interface. The values are the codes that project files, clip
// lists and save projects store and that the tools print; they cross a file
// boundary only through stream_kind_code / stream_kind_of_code.
#pragma once

#include <cstdint>

enum class StreamKind : int32_t {
  none = 0,
  mpeg_audio = 1,  // MPEG-1 audio, layers I to III
  mpeg1_video = 2,
  mpeg2_video = 3,
  mpeg1_system = 4,
  vcd = 5,
  program = 6,
  svcd = 7,
  transport = 8,
  ac3 = 9,
  lpcm = 10,
  jpeg_image = 11,
  bitmap_image = 12,
  jpeg_sequence = 13,
  dib_sequence = 14,
  // MPEG-2 audio as a transport stream's program map names it. Its printed
  // code, 11, is the JPEG clip type's, so it never comes from a stored code.
  mpeg2_audio = 0x10B,
};

// The code a file stores or a tool prints.
constexpr int stream_kind_code(StreamKind k) { return k == StreamKind::mpeg2_audio ? 11 : int(k); }

// The kind of a stored code; codes outside 1..14 give none.
constexpr StreamKind stream_kind_of_code(int code) {
  return code >= 1 && code <= 14 ? StreamKind(code) : StreamKind::none;
}

// MPEG-1 or MPEG-2 video elementary stream.
constexpr bool is_video_es_kind(StreamKind k) { return k == StreamKind::mpeg1_video || k == StreamKind::mpeg2_video; }

// Any MPEG file holding video: the elementary streams, the program-stream
// kinds and the transport stream.
constexpr bool is_mpeg_video_kind(StreamKind k) {
  return int(k) >= int(StreamKind::mpeg1_video) && int(k) <= int(StreamKind::transport);
}

// MPEG-1 system, Video CD, MPEG-2 program and SVCD.
constexpr bool is_program_stream_kind(StreamKind k) {
  return int(k) >= int(StreamKind::mpeg1_system) && int(k) <= int(StreamKind::svcd);
}

// An audio elementary stream: MPEG audio, AC-3 or LPCM.
constexpr bool is_audio_kind(StreamKind k) {
  return k == StreamKind::mpeg_audio || k == StreamKind::ac3 || k == StreamKind::lpcm || k == StreamKind::mpeg2_audio;
}

constexpr bool is_still_image_kind(StreamKind k) {
  return k == StreamKind::jpeg_image || k == StreamKind::bitmap_image;
}

// A picture-file clip: a still image or a picture sequence.
constexpr bool is_picture_file_kind(StreamKind k) {
  return int(k) >= int(StreamKind::jpeg_image) && int(k) <= int(StreamKind::dib_sequence);
}
