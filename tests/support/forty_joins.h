// Forty joins of 2-12 clips drawn from eight kinds (GOPs of 6 to 18, open
// and closed, 1.5-9 Mbit/s, a short low-rate clip, a first clip whose
// header rate is far below the rest), at 25 fps and at 29.97 with
// drop-frame and non-drop codes, each clip's codes from 0 or its own start,
// a few with the GOP header at a join damaged. Laid out over synthetic
// bytes by the restart search's tests and as decodable files by the join
// file tests.
#pragma once

#include <cstddef>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace join_plan {

// One clip of a join.
struct Part {
  int gops;
  int gop_frames;
  int bytes_per_frame;
  int first_code = 0;   // frame number of its first GOP's time code
  int header_rate = 0;  // bit/s its sequence headers state (0: variable)
  bool open_gops = false;  // its GOP headers leave closed_gop clear
  int kind = -1;  // which of forty_kinds() it was drawn from (-1: none)
};

struct JoinCase {
  std::string name;
  double fr;
  bool drop;
  std::vector<Part> parts;
  std::vector<size_t> damaged;  // GOPs whose codes cannot be read
  // Each GOP's code is its part's first code plus a whole GOP of frames a
  // GOP before it: an open clip's codes jump ahead at its second GOP.
  bool gop_paced_codes = false;
};

// gtest names a case by its name instead of its bytes.
inline void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

struct Kind {
  int gop_frames, rate;
  bool open;
  int gops_min, gops_max;
};

inline const std::vector<Kind>& forty_kinds() {
  static const std::vector<Kind> kinds = {
      {12, 4000000, false, 2, 5}, {15, 6000000, true, 2, 4},  {12, 1500000, true, 2, 6},
      {15, 9000000, false, 2, 3}, {12, 1500000, false, 1, 1},  // short and low
      {6, 3000000, false, 3, 8},  {18, 2000000, true, 2, 4},   {15, 5000000, true, 1, 3},
  };
  return kinds;
}

inline std::vector<JoinCase> forty_joins() {
  const std::vector<Kind>& kinds = forty_kinds();
  std::mt19937 rng(65);
  std::vector<JoinCase> cases;
  for (int i = 0; i < 40; ++i) {
    JoinCase c;
    c.name = "join" + std::to_string(i);
    c.fr = i % 4 == 3 ? 30000.0 / 1001.0 : 25.0;
    c.drop = i % 8 == 3;
    const int clips = 2 + int(rng() % 11);
    const bool own_codes = i % 5 == 4;
    for (int k = 0; k < clips; ++k) {
      const int kind_at = int(rng() % 8);
      const Kind& kind = kinds[size_t(kind_at)];
      Part p;
      p.gops = kind.gops_min + int(rng() % unsigned(kind.gops_max - kind.gops_min + 1));
      p.gop_frames = kind.gop_frames;
      p.bytes_per_frame = int(kind.rate / 8 / c.fr);
      p.first_code = own_codes ? int(rng() % 90000) : 0;
      p.header_rate = kind.rate;
      p.open_gops = kind.open;
      p.kind = kind_at;
      c.parts.push_back(p);
    }
    // Every fourth join opens with a clip whose header states a sixth of
    // the rate its bytes run at.
    if (i % 4 == 1) {
      c.parts[0].header_rate = 1500000;
      c.parts[0].bytes_per_frame = int(9000000 / 8 / c.fr);
    }
    // Every tenth join has the GOP header opening its second clip damaged.
    if (i % 10 == 9) c.damaged = {size_t(c.parts[0].gops)};
    cases.push_back(c);
  }
  return cases;
}

}  // namespace join_plan
