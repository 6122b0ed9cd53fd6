/*
 * Carries out the insert rules as functions that change an InsertParams record in place, while
 * InsertContext supplies the operator list, whether the input is a still and the default effect
 * length. The setters keep offset plus length inside the input and the two effects inside the
 * length, trimming the end effect first and clearing any effect that falls to zero.
 * insert_operators builds the list that the operator indices refer to, and insert_input_loader
 * opens an input to learn its length before insert_fit_to_input fits the record to it.
 */
#include "app/shell/insert_params.h"

#include <algorithm>
#include <cstdio>

#include "access/effects.h"
#include "app/shell/mpeg_editor_adapter.h"
#include "audio_track/audio_editor.h"
#include "clips/mixer.h"

InsertOperators insert_operators(InsertMode mode) {
  InsertOperators ops;
  int n = 0;
  // Audio lists the mixer's operators, video the effect registry; n is the count the registry
  // reports.
  const char* const* names =
      mode == InsertMode::audio ? mixer_op_get_names(&n) : effect_op_get_names(&n);
  for (int i = 0; i < n; ++i) {
    InsertOperator op;
    op.name = names[i] ? names[i] : "";
    if (mode == InsertMode::audio) {
      op.inputs = mixer_op_get_kind(i);
    } else {
      // A video entry's input count comes from its kind, and is 1 when the registry has no entry
      // at that index.
      const OPEntry* e = effect_op_manager()->entry(i);
      op.inputs = e ? e->kind : 1;
    }
    op.keying = op.name.find("Keying") != std::string::npos;
    ops.push_back(op);
  }
  // Puts "None" first unless the registry already starts with it, so index 0 always means no
  // effect.
  if (ops.empty() || ops[0].name != "None") ops.insert(ops.begin(), InsertOperator{"None", 1, false});
  return ops;
}

int offered_operator_count(InsertMode mode, int registry_count, bool file_named) {
  // E.g. 10 registry entries give 6; never below 1, so "None" is still offered.
  if (mode == InsertMode::video && file_named) return std::max(1, registry_count - 4);
  return registry_count;
}

bool InsertContext::keying(int index) const {
  // Index 0 (None) and indices outside the list are never keying; inputs gives 0 for them.
  return operators && index > 0 && index < int(operators->size()) && (*operators)[size_t(index)].keying;
}

int InsertContext::inputs(int index) const {
  if (!operators || index <= 0 || index >= int(operators->size())) return 0;
  return (*operators)[size_t(index)].inputs;
}

void insert_clear_start(InsertParams* p) {
  p->start_operator = 0;
  p->start_inputs = 0;
  p->start_length = 0;
}

void insert_clear_end(InsertParams* p) {
  p->end_operator = 0;
  p->end_inputs = 0;
  p->end_length = 0;
}

void insert_fit_to_input(InsertParams* p) {
  // The input left after the offset, never negative; e.g. input 10, offset 4: a length of 0 or 8
  // becomes 6.
  const double available = std::max(0.0, p->input_length - p->offset);
  if (p->length == 0 || p->length > available) p->length = available;
  // Acts only when the end effect is more than half of what is left: available 6 with end 4 gives
  // 2, while end 8 gives -2 and the end effect is cleared.
  if (p->end_operator && p->end_length != 0 && available - p->end_length < p->end_length) {
    // An end effect longer than what is left would go negative: it goes.
    p->end_length = available - p->end_length;
    if (p->end_length <= 0) insert_clear_end(p);
  }
}

void insert_clear_input(InsertParams* p) {
  p->offset = 0;
  p->length = 0;
  p->input_length = 0;
}

void insert_fit_effects(InsertParams* p) {
  // The end effect yields first: length 5, start 3, end 4 leaves an end of 2; start 6, end 1
  // clears the end and caps the start at 5.
  if (p->start_length + p->end_length <= p->length) return;
  p->end_length = p->length - p->start_length;
  if (p->end_length <= 0) {
    insert_clear_end(p);
    if (p->start_length > p->length) p->start_length = p->length;
  }
}

void insert_fit_cross_start(InsertParams* p) {
  if (!p->start_operator || p->start_inputs != 2) return;
  // The room is the track before the point, further capped by the piece when a named file has a
  // length: insertion 3, length 10, start 5 gives a start of 3.
  double room = std::max(0.0, p->insertion);
  if (!p->file_name.empty() && p->length > 0) room = std::min(room, p->length);
  if (p->start_length <= room) return;
  p->start_length = room;
  if (p->start_length <= 0) insert_clear_start(p);
}

void insert_set_offset(InsertParams* p, double offset) {
  offset = std::max(0.0, offset);
  // An unchanged value returns before the effects are fitted again.
  if (offset == p->offset) return;
  p->offset = offset;
  // The length shrinks to fit: input 10, length 4, offset 8 gives length 2; offset 12 would give
  // -2, so the offset goes back to 0 and the whole input is taken.
  if (p->offset + p->length > p->input_length) {
    p->length = p->input_length - p->offset;
    if (p->length <= 0) {
      p->offset = 0;
      p->length = p->input_length;
    }
  }
  insert_fit_effects(p);
}

void insert_set_length(InsertParams* p, double length, const InsertContext& ctx) {
  length = std::max(0.0, length);
  if (length == p->length) return;
  p->length = length;
  // A still has no length of its own, so its input grows to whatever is asked.
  if (ctx.still_image && p->length > p->input_length) p->input_length = p->length;
  // Too long for the offset: the offset moves back, and when even offset 0 cannot hold it the
  // length falls to the input length.
  if (p->input_length - p->offset < p->length) {
    p->offset = p->input_length - p->length;
    if (p->offset < 0) {
      p->offset = 0;
      p->length = p->input_length;
    }
  }
  // With nothing inserted there is no piece to end on and none for a two-input start to mix with,
  // so those effects go.
  if (p->length == 0) {
    insert_clear_end(p);
    if (p->start_inputs == 2) insert_clear_start(p);
  } else {
    insert_fit_effects(p);
  }
}

void insert_set_start_length(InsertParams* p, double seconds, const InsertContext& ctx) {
  p->start_length = std::max(0.0, seconds);
  // A still grows to carry its start effect, except under a keying effect, which lies over the
  // movie instead.
  if (ctx.still_image && p->start_length > p->input_length && !ctx.keying(p->start_operator)) {
    p->input_length = p->start_length;
    p->length = p->start_length;
  }
}

// Only clamps negatives to 0; no fitting happens here.
void insert_set_end_length(InsertParams* p, double seconds) { p->end_length = std::max(0.0, seconds); }

void insert_select_all(InsertParams* p) {
  p->offset = 0;
  // Offset 0 and the whole input, but a length already beyond the input is kept.
  if (p->length < p->input_length) p->length = p->input_length;
}

void insert_select_start(InsertParams* p, int index, const InsertContext& ctx) {
  // The operator being replaced decides the still-image adjustments below.
  const int previous = p->start_operator;
  if (index <= 0) {
    insert_clear_start(p);
    return;
  }
  p->start_operator = index;
  p->start_inputs = ctx.inputs(index);
  // A length already set is kept; only 0 takes the context's default, and a still grows to carry
  // it.
  if (p->start_length == 0) {
    p->start_length = ctx.default_effect_length;
    if (ctx.still_image && p->start_length > p->input_length) {
      p->input_length = p->start_length;
      p->length = p->start_length;
    }
  }
  if (!ctx.still_image) return;
  // On a still a keying effect takes one input, whatever its registry count.
  if (ctx.keying(index)) p->start_inputs = 1;
  // Leaving keying with nothing inserted restores the still's full length; leaving a two-input
  // effect stretches the start to the whole length when it is not longer already.
  if (ctx.keying(previous) && p->length == 0) {
    p->length = p->input_length;
  } else if (ctx.inputs(previous) == 2 && p->start_length <= p->length) {
    p->start_length = p->length;
  }
}

void insert_select_end(InsertParams* p, int index, const InsertContext& ctx) {
  if (index <= 0) {
    insert_clear_end(p);
    return;
  }
  p->end_operator = index;
  p->end_inputs = ctx.inputs(index);
  if (p->end_length == 0) p->end_length = ctx.default_effect_length;
}

void insert_still_image_loaded(InsertParams* p, const InsertContext& ctx) {
  if (p->start_operator == 0 && ctx.operators) {
    // Picks the first listed operator whose name holds both "Keying" and "Color"; when none does,
    // the start stays unset.
    for (size_t i = 1; i < ctx.operators->size(); ++i) {
      const std::string& n = (*ctx.operators)[i].name;
      if (n.find("Keying") != std::string::npos && n.find("Color") != std::string::npos) {
        p->start_operator = int(i);
        break;
      }
    }
  }
  if (p->start_length == 0) {
    // The start effect runs from the point to the track's end: track 30, insertion 12 gives 18,
    // and the input grows to match.
    p->start_length = std::max(0.0, p->track_length - p->insertion);
    if (p->input_length < p->start_length) p->input_length = p->start_length;
  }
  if (p->start_length != 0 && p->start_operator) {
    // The still lies over the movie: nothing is inserted.
    p->length = 0;
    p->start_inputs = 1;
  }
}

bool insert_end_effect_available(const InsertParams& p) { return p.length > 0; }

bool insert_apply_enabled(const InsertParams& p) {
  // Apply needs a piece, or an effect that has a length.
  return p.length > 0 || (p.start_operator && p.start_length != 0) || (p.end_operator && p.end_length != 0);
}

InsertInputControls insert_input_controls(const InsertParams& p, const InsertContext& ctx) {
  InsertInputControls c;
  const bool on = !p.file_name.empty() && p.length > 0;
  c.offset = c.length = c.all = on;
  // A still's offset and All do nothing; its length can be edited unless a keying start is chosen.
  if (ctx.still_image) {
    c.offset = c.all = false;
    c.length = !ctx.keying(p.start_operator);
  }
  return c;
}

bool insert_prepare_apply(InsertParams* p, const InsertContext& ctx) {
  // No file and no effect: false, and the record is left as it was.
  if (p->file_name.empty() && !p->start_operator && !p->end_operator) return false;
  if (ctx.still_image && p->start_operator) {
    // The still covers at least its start effect: a length of 0 takes the input length, then grows
    // to start_length.
    if (p->length == 0) p->length = p->input_length;
    p->length = std::max(p->length, p->start_length);
  }
  // A one-input start effect must end inside the track: track 20, start 5, insertion 18 moves the
  // point to 15.
  if (p->start_operator && p->start_inputs == 1 && p->insertion + p->start_length > p->track_length)
    p->insertion = std::max(0.0, p->track_length - p->start_length);
  return true;
}

void insert_clear_for_next(InsertParams* p) {
  p->file_name.clear();
  insert_clear_input(p);
  insert_clear_start(p);
  insert_clear_end(p);
}

double insert_test_position(const InsertParams& p, const InsertContext&) {
  // A cross-over start begins start_length before the point, so Test plays from there: insertion
  // 10, start 3 gives 7.
  if (p.start_operator && p.start_inputs == 2) return p.insertion - p.start_length;
  return p.insertion;
}

std::string insert_seconds_text(double seconds) {
  char buf[64];
  // One decimal after a leading blank, e.g. 3.14 gives " 3.1".
  std::snprintf(buf, sizeof buf, " %.1f", seconds);
  return buf;
}

InsertInputLoader insert_input_loader(InsertMode mode) {
  if (mode == InsertMode::audio) {
    return [](const std::string& path, double* seconds, bool* still) {
      AudioEditor track;
      int error = 0;
      // Any error code, or no track made, means the file is not an audio input.
      track.create(path.c_str(), &error, 0, 0);
      if (error || !track.track()) return false;
      *seconds = track.get_length();
      *still = false;
      return true;
    };
  }
  return [](const std::string& path, double* seconds, bool* still) {
    // Opened at size step 2 (quarter) only to read the length and the still flag; the editor is
    // released when the loader returns.
    std::unique_ptr<IEditor> editor = MpegEditorAdapter::open(path, 2);
    if (!editor) return false;
    *seconds = editor->get_total_time();
    *still = editor->is_still_image();
    return true;
  };
}

std::string insert_invalid_input_message(InsertMode mode, const std::string& path) {
  return "<" + path + (mode == InsertMode::audio ? ">: NOT a valid audio input file" : ">: NOT a valid MPEG video input file");
}
