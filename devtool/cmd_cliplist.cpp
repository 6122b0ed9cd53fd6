// cliplist --script OPS: edits a working clip list, one operation a line
// (edit frames): open FILE [START COUNT], copy S N, cut S N,
// paste POS [EFFECT LENGTH], transition POS EFFECT LENGTH, untransition POS,
// overlay EFFECT POS LENGTH, save FILE, load FILE, project-save FILE,
// project-load FILE, gain T G [T G...], rec-save FILE, rec-load FILE (the
// loads replace the list). After each:
//   op n=K verb=OP result=1|0        (0: refused, nothing changed)
//   clipboard clips=N frames=N       (copy)
//   gain points=N                    (project-load, rec-load)
//   video mpeg2=N width=N height=N bit_rate=N frame_rate=R   (rec-load)
//   clip index=N type=N start=N count=N edit_position=N effect=N transition=N
//        full=N offset=N overlays=N audio_id=N file=PATH
//   overlay clip=N kind=N effect=N position=N length=N span=N offset=N
//   total clips=N frames=N
// A FILE is the rest of its line before any trailing numbers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "devtool/command.h"
#include "devtool/input.h"
#include "clips/clip_list.h"
#include "clips/cliplist_file.h"
#include "clips/project.h"
#include "clips/settings.h"
#include "engine/mpeg_editor.h"

namespace {

// One script line: the first word, the rest of the line, and up to max_numbers integers peeled off
// its right end.
struct Line {
  std::string verb, rest;
  std::vector<long long> numbers;  // trailing integers of rest
  std::string text;                // rest without them
};

// A whole base-10 word inside the int32 range, so the later int casts keep its value.
bool is_int(const std::string& w, long long* v) {
  if (w.empty()) return false;
  char* end = nullptr;
  *v = std::strtoll(w.c_str(), &end, 10);
  return end && !*end && *v >= INT32_MIN && *v <= INT32_MAX;
}

// For "open my clip.mpg 10 20" with max_numbers 3: verb "open", rest "my clip.mpg 10 20", numbers
// {10, 20}, text "my clip.mpg". Words are taken from the right and inserted at the front, so
// numbers keep their order. Peeling stops at the first word that is not an integer.
Line split(const std::string& s, size_t max_numbers) {
  Line l;
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return l;
  size_t b = s.find_first_of(" \t", a);
  l.verb = s.substr(a, b == std::string::npos ? std::string::npos : b - a);
  if (b != std::string::npos) {
    const size_t r = s.find_first_not_of(" \t", b);
    if (r != std::string::npos) l.rest = s.substr(r);
  }
  while (!l.rest.empty() && (l.rest.back() == ' ' || l.rest.back() == '\t')) l.rest.pop_back();
  l.text = l.rest;
  while (l.numbers.size() < max_numbers) {
    const size_t sp = l.text.find_last_of(" \t");
    const std::string last = sp == std::string::npos ? l.text : l.text.substr(sp + 1);
    long long v;
    if (!is_int(last, &v)) break;
    l.numbers.insert(l.numbers.begin(), v);
    l.text = sp == std::string::npos ? std::string() : l.text.substr(0, sp);
    while (!l.text.empty() && (l.text.back() == ' ' || l.text.back() == '\t')) l.text.pop_back();
  }
  return l;
}

// Prints one clip line per clip, each followed by its overlay lines, and then the totals line.
void print_list(EditList& list) {
  int clips = 0;
  const int frames = mpeg_clip_list_total_frames(list, 1);
  for (; clips < list.size(); ++clips) {
    const MPEG_Clip* c = &list[clips];
    std::printf(
        "clip index=%d type=%d start=%d count=%d edit_position=%d effect=%d transition=%d full=%d offset=%d "
        "overlays=%d audio_id=%d file=%s\n",
        clips, stream_kind_code(c->clip_type), c->start, c->count, c->edit_position, c->transition_id, c->transition_length,
        c->transition_full(), c->transition_offset(), int(c->overlays.size()), c->audio_stream_id,
        c->has_file ? c->file_name.c_str() : "");
    for (const OverlayClip& o : c->overlays)
      std::printf("overlay clip=%d kind=%d effect=%d position=%d length=%d span=%d offset=%d\n", clips, overlay_kind_code(o.kind),
                  o.effect_id, o.position, o.length, o.effect_span, o.effect_offset);
  }
  std::printf("total clips=%d frames=%d\n", clips, frames);
}

// clip_add_overlay's result is not used, so the overlay operation compares this count before and
// after to judge success.
int overlay_count(const EditList& list) {
  int n = 0;
  for (const MPEG_Clip& c : list) n += int(c.overlays.size());
  return n;
}

// Working state of one script: the list being edited, the clipboard filled by copy, the gain
// points, and the paths that must never be written.
struct Session {
  EditList list;
  EditList board;
  std::vector<PCMScalePoint> gain;
  std::vector<std::string> read_files;  // the script and every file loaded

  // True, with the cause, when out is a file read or a source of the list:
  // refused before a byte is written.
  bool output_is_input(const std::string& out) const {
    for (const auto& in : read_files) {
      // Paths are compared both as text and through dev_same_file, so a different spelling of the
      // same file is also caught.
      if (out == in || dev_same_file(out.c_str(), in.c_str())) {
        dev_fail("<%s>: the output may not be the input <%s>", out.c_str(), in.c_str());
        return true;
      }
    }
    if (editor_output_is_source(out.c_str(), list) || editor_output_is_source(out.c_str(), board)) {
      dev_fail("<%s>: the output may not be the input (a source of the list)", out.c_str());
      return true;
    }
    return false;
  }

  // A null result from mpeg_clip_2_eclip gives a default EClip. The session's gain replaces the
  // converted pcm_scale.
  EClip project_of_list() const {
    EClip* e = mpeg_clip_2_eclip(list);
    EClip p = e ? *e : EClip();
    delete e;
    p.pcm_scale = gain;
    return p;
  }
  // Replaces the gain points as well as the list; load, by contrast, changes only the list.
  void replace_list(const EClip& p) {
    list = eclip_2_mpeg_clip(p, 0);
    gain = p.pcm_scale;
  }

  // Result of one operation; 0 leaves everything as it was.
  int run(const Line& l, std::string* extra) {
    // Holds at most three numbers, because split is called with 3.
    const auto& v = l.numbers;
    const auto total = [&] { return mpeg_clip_list_total_frames(list, 1); };
    if (l.verb == "open") {
      // open takes FILE alone or FILE START COUNT; one or three trailing numbers refuse the line.
      if (l.text.empty() || (v.size() != 0 && v.size() != 2)) return 0;
      std::optional<MPEG_Clip> c =
          mpeg_clip_of_file(l.text.c_str(), v.empty() ? 0 : int(v[0]), v.empty() ? 0 : int(v[1]));
      if (!c) return 0;
      list.push_back(std::move(*c));
      clip_update(list);
      return 1;
    }
    if (l.verb == "copy" || l.verb == "cut") {
      if (v.size() != 2 || !l.text.empty() || list.empty()) return 0;
      const int s = int(v[0]), n = int(v[1]);
      if (l.verb == "copy") {
        EditList c = clip_copy(list, s, n);
        if (c.empty()) return 0;
        board = std::move(c);
        char buf[96];
        std::snprintf(buf, sizeof buf, "clipboard clips=%d frames=%d\n", clip_list_count(board),
                      mpeg_clip_list_total_frames(board, 1));
        *extra = buf;
        return 1;
      }
      // Worked example with 100 frames (last is 99): "cut 90 0" and "cut 95 20" both end at 99.
      // "cut 0 0" spans 0 to 99 and is refused.
      const int last = total() - 1;
      const int end = (n == 0 || s + n - 1 > last) ? last : s + n - 1;
      // The movie keeps at least one frame.
      if (s < 0 || s > end || (s == 0 && end == last)) return 0;
      clip_cut(list, s, n);
      return 1;
    }
    if (l.verb == "paste") {
      if ((v.size() != 1 && v.size() != 3) || !l.text.empty() || board.empty()) return 0;
      // An empty list takes a paste only at position 0. The clipboard is copied, so it stays
      // available for later pastes.
      if (list.empty()) {
        if (v[0] != 0) return 0;
        list = board;
        clip_update(list);
        return 1;
      }
      // EFFECT and LENGTH default to 0 when only POS is given.
      return clip_insert(list, board, int(v[0]), v.size() == 3 ? int(v[1]) : 0, v.size() == 3 ? int(v[2]) : 0) ? 1
                                                                                                               : 0;
    }
    if (l.verb == "transition") {
      if (v.size() != 3 || !l.text.empty() || list.empty()) return 0;
      return clip_insert_transitions(list, int(v[0]), int(v[1]), int(v[2])) > 0 ? 1 : 0;
    }
    if (l.verb == "untransition") {
      if (v.size() != 1 || !l.text.empty() || list.empty()) return 0;
      return clip_remove_transitions(list, int(v[0])) > 0 ? 1 : 0;
    }
    if (l.verb == "overlay") {
      if (v.size() != 3 || !l.text.empty() || list.empty()) return 0;
      const int before = overlay_count(list);
      clip_add_overlay(list, int(v[0]), int(v[1]), int(v[2]));
      return overlay_count(list) > before ? 1 : 0;
    }
    if (l.verb == "save") {
      // Uses rest rather than text, so a file name ending in number words keeps them. The output
      // check runs before anything is written.
      if (l.rest.empty() || list.empty() || output_is_input(l.rest)) return 0;
      return clip_save(list, l.rest.c_str()) > 0 ? 1 : 0;
    }
    if (l.verb == "load") {
      if (l.rest.empty()) return 0;
      // The path is recorded even when loading fails, so a later save still refuses to write over
      // it.
      read_files.push_back(l.rest);
      EditList loaded = clip_load(l.rest.c_str(), 0);
      if (loaded.empty()) return 0;
      list = std::move(loaded);
      return 1;
    }
    if (l.verb == "gain") {
      std::vector<PCMScalePoint> points;
      std::istringstream in(l.rest);
      double t, g;
      while (in >> t >> g) points.push_back(PCMScalePoint{float(t), float(g)});
      if (points.empty() || !in.eof()) return 0;
      gain = copy_pcm_scale(points);
      return 1;
    }
    if (l.verb == "project-save") {
      if (l.rest.empty() || list.empty() || output_is_input(l.rest)) return 0;
      EClip p = project_of_list();
      p.file_name = l.rest;
      return p.save(l.rest.c_str()) == 0 ? 1 : 0;
    }
    if (l.verb == "project-load" || l.verb == "rec-load") {
      if (l.rest.empty()) return 0;
      read_files.push_back(l.rest);
      char buf[160];
      if (l.verb == "project-load") {
        EClip p;
        // A project with no clips is refused, leaving the session as it was.
        if (p.init(l.rest.c_str(), 0) != 0 || p.clips.empty()) return 0;
        replace_list(p);
        std::snprintf(buf, sizeof buf, "gain points=%d\n", int(gain.size()));
        *extra = buf;
        return 1;
      }
      EditorRecordData r;
      if (r.load(l.rest.c_str()) != 0) return 0;
      replace_list(r.project);
      std::snprintf(buf, sizeof buf, "gain points=%d\nvideo mpeg2=%d width=%d height=%d bit_rate=%d frame_rate=%.6f\n",
                    int(gain.size()), r.video.mpeg2_format, r.video.width, r.video.height, r.video.bit_rate,
                    r.video.frame_rate);
      *extra = buf;
      return 1;
    }
    if (l.verb == "rec-save") {
      if (l.rest.empty() || list.empty()) return 0;
      // rec-save also writes a second file named rest plus ".mpg", so both names are checked
      // against the inputs.
      if (output_is_input(l.rest) || output_is_input(l.rest + ".mpg")) return 0;
      EditorRecordData r;
      r.set_project(project_of_list());
      r.second_file_name = l.rest + ".mpg";
      return r.save(l.rest.c_str(), "tamsel-dev cliplist") == 0 ? 1 : 0;
    }
    // -1 marks an unknown verb. run_cliplist reports it and stops the script with status 2.
    return -1;
  }
};

int run_cliplist(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--script") != 0) return dev_usage("cliplist", "give --script OPS");
  // "-" reads the script from standard input.
  FILE* f = std::strcmp(argv[2], "-") == 0 ? stdin : std::fopen(argv[2], "r");
  if (!f) return dev_fail("cliplist: <%s>: cannot open to read", argv[2]);
  Session s;
  // The script itself is protected from being overwritten by any save.
  s.read_files.push_back(argv[2]);
  std::string text;
  int n = 0;
  int status = 0;
  while (read_text_line(f, &text)) {
    // Blank lines and lines whose first non-blank character is '#' are skipped and do not advance
    // n.
    if (text.find_first_not_of(" \t") == std::string::npos || text[text.find_first_not_of(" \t")] == '#') continue;
    const Line l = split(text, 3);
    std::string extra;
    const int r = s.run(l, &extra);
    if (r < 0) {
      std::fprintf(stderr, "tamsel-dev: cliplist: line %d: unknown operation \"%s\"\n", n + 1, l.verb.c_str());
      status = 2;
      break;
    }
    // n counts executed operations from 0; the error message above uses n + 1.
    std::printf("op n=%d verb=%s result=%d\n", n++, l.verb.c_str(), r);
    std::fputs(extra.c_str(), stdout);
    // The whole list is printed after every operation, including refused ones.
    print_list(s.list);
  }
  if (f != stdin) std::fclose(f);
  return status;
}

}  // namespace

TAMSEL_DEV_COMMAND(cliplist, "--script OPS", "edits a working clip list by a script of operations", run_cliplist);
