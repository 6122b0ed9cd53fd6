/*
 * Builds an insertion into an audio track: either an effect alone at the insertion point, or a
 * piece of another file carrying an optional start and end effect. Lengths are fitted to the room
 * on the track and in the piece, and operators that are dropped along the way are written back
 * through the pointers. On success it returns the track as it was before, with kind 4 for an
 * effect and 3 for a file, plus the span to mark.
 */
#include "app/audio/audio_insert_operator.h"

#include <algorithm>

#include "audio_track/audio_editor.h"
#include "clips/clip_streams.h"
#include "clips/mixer.h"
#include "platform/services.h"

namespace {

void say(const std::string& text) { platform().prompter->message(PromptIcon::Exclamation, PromptButtons::Ok, text); }

}  // namespace

// The operation's own function, called with zero and null arguments, reports its kind; an id of 0
// or less, or an unknown id, gives 0.
int audio_mixer_kind(int op) {
  MixerOp f = op > 0 ? mixer_op_get_function(op) : nullptr;
  return f ? f(0.0, 0.0, 0, nullptr, nullptr, nullptr, nullptr) : 0;
}

AudioInsertSource open_audio_insert_source(const std::string& file) {
  AudioInsertSource s;
  s.file = file;
  // A source is usable only if it has a name, loads with result 0, and holds at least one clip.
  s.ok = !file.empty() && AudioEditor::load_project(file.c_str(), &s.project) == 0 && !s.project.clips.empty();
  return s;
}

AudioInsertOutcome ApplyAudioInsertOperator(AudioTrackPort& track, const std::string& file, double source_start,
                                            double source_length, double insert_point, double track_length,
                                            int* start_op, double* start_length, int* end_op, double* end_length) {
  AudioInsertSource source;
  // An empty name leaves a default source, which the overload below treats as an effect alone.
  if (!file.empty()) source = open_audio_insert_source(file);
  return ApplyAudioInsertOperator(track, source, source_start, source_length, insert_point, track_length, start_op,
                                  start_length, end_op, end_length);
}

AudioInsertOutcome ApplyAudioInsertOperator(AudioTrackPort& track, const AudioInsertSource& source,
                                            double source_start, double source_length, double insert_point,
                                            double track_length, int* start_op, double* start_length, int* end_op,
                                            double* end_length) {
  AudioInsertOutcome out;
  const std::string& file = source.file;
  if (file.empty()) {
    // An effect alone: an end operator without a start one serves as it.
    if (*end_op && !*start_op) {
      *start_op = *end_op;
      *start_length = *end_length;
    }
    if (!*start_op) {
      say("No proper insert operator selected");
      return out;
    }
    if (*start_length == 0) {
      say("Zero insert length");
      return out;
    }
    const int kind = audio_mixer_kind(*start_op);
    if (!kind) {
      say("Selected operator not found");
      return out;
    }
    // A one-track effect reaches as far as the track's end, while a two-track effect is also
    // limited by what lies before the point: a track of 60 with the point at 10 gives room 50, or
    // 10 for kind 2.
    double room = track_length - insert_point;
    if (kind > 1 && insert_point < room) room = insert_point;
    if (*start_length > room) *start_length = room;
    if (*start_length <= 0) {
      say("No proper insertion point selected");
      return out;
    }
    std::unique_ptr<EClip> snapshot = track.copy(0.0, 0.0);
    if (!snapshot || !track.add_effect(insert_point, *start_op, *start_length)) return out;
    out.kind = 4;
    out.snapshot = std::move(snapshot);
    // A two-track effect ends at the insertion point, so its marked span starts that much earlier.
    out.piece_start = insert_point - (kind == 2 ? *start_length : 0.0);
    out.piece_length = *start_length;
    return out;
  }

  int start_kind = 0;
  if (*start_op && *start_length != 0) {
    start_kind = audio_mixer_kind(*start_op);
    if (!start_kind) {
      say("Selected start operator not found");
      *start_op = 0;
      *start_length = 0;
    } else {
      // A start transition cannot be longer than the audio before the insertion point.
      if (start_kind > 1 && *start_length > insert_point) {
        *start_length = insert_point;
        if (*start_length <= 0) *start_op = 0;
      }
      // A start longer than the piece is cut down to the piece, and the end effect is dropped
      // because no room is left for it.
      if (*start_length > source_length) {
        *start_length = source_length;
        if (*start_length <= 0) *start_op = 0;
        *end_op = 0;
        *end_length = 0;
      }
    }
  }
  // Without a start operator, no start length is subtracted from the end's room below.
  if (!*start_op) start_kind = 0;
  if (*end_op && *end_length != 0) {
    const int end_kind = audio_mixer_kind(*end_op);
    if (!end_kind) {
      say("Selected ending operator not found");
      *end_op = 0;
    } else {
      const double room = track_length - insert_point;
      if (end_kind > 1 && *end_length > room) {
        *end_length = room;
        if (*end_length <= 0) *end_op = 0;
      }
      // The end effect has to fit in the piece after any start transition.
      const double rest = source_length - (start_kind > 1 ? *start_length : 0.0);
      if (*end_length > rest) {
        *end_length = rest;
        if (*end_length <= 0) *end_op = 0;
      }
    }
  }

  std::unique_ptr<EClip> snapshot = track.copy(0.0, 0.0);
  if (!snapshot) return out;
  if (!source.ok || source.project.clips.empty()) {
    say("<" + file + ">: NOT a valid audio input file");
    return out;
  }
  Clip c = source.project.clips.front();
  const double period = clip_get_frame_period(&c);
  // f is frames per second, so source_start 2.0 with period 0.02 gives f=50 and first=100.
  const double f = period > 0 ? 1.0 / period : 1.0;
  const int first = int(source_start * f);
  int frames = int(source_length * f);
  if (first < 0 || first >= c.count) {
    say("<" + file + ">: NOT a valid audio input file");
    return out;
  }
  // The piece: from the source start for the source length, inside the file.
  if (frames <= 0 || first + frames > c.count) frames = c.count - first;
  c.start += first;
  c.count = frames;
  const int start_frames = int(*start_length * f), end_frames = int(*end_length * f);
  double moved = 0.0;
  if (*start_op && start_frames > 0) {
    // A one-track start is laid over the piece's opening frames. A two-track start becomes the
    // clip's transition, which shifts the marked start back by its length.
    if (start_kind == 1) {
      c.insert_overlay(*start_op, c.start, start_frames);
    } else {
      c.transition_id = *start_op;
      c.transition_length = start_frames;
      moved = *start_length;
    }
  }
  // Only a one-track end is laid over the piece's last frames; any other end kind is handed to
  // paste.
  if (*end_op && end_frames > 0 && audio_mixer_kind(*end_op) == 1) {
    c.insert_overlay(*end_op, c.start + frames - end_frames, end_frames);
    *end_op = 0;  // laid over the piece: nothing left for the paste
  }
  EClip piece;
  piece.clips.push_back(c);
  if (!track.paste(piece, insert_point, *end_op, *end_op ? *end_length : 0.0)) return out;
  out.kind = 3;
  out.snapshot = std::move(snapshot);
  out.piece_start = insert_point - moved;
  out.piece_length = frames / f;
  return out;
}
