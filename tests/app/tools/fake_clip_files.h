// Clips whose files the Stream Info tests "read" without a file: two
// transport clips, and what a reader finds in each (one MPEG-2 video, two
// layer II audios, PMT PID 256).
#pragma once

#include "app/tools/stream_info.h"

inline EClip two_transport_clips() {
  EClip p;
  for (const int count : {10, 20}) {
    Clip c;
    c.count = count;
    c.frame_rate = 25.0;
    c.clip_type = StreamKind::transport;
    p.clips.push_back(c);
  }
  return p;
}

inline ClipStreams fake_clip_streams(Clip c) {
  ClipStreams r;
  ClipInfo v;
  v.mpeg_version = 2;
  v.stream_id = 0xE0;
  v.width = 720;
  v.height = 576;
  r.streams.video.push_back({v, 0});
  for (const int id : {0xC0, 0xC1}) {
    ClipInfo a;
    a.stream_id = id;
    a.audio_layer = 2;
    r.streams.audio.push_back({a, 0});
  }
  r.streams.pmt = 256;
  r.clip = std::move(c);
  return r;
}
