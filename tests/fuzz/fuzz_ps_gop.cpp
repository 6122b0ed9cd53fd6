// Program streams of arbitrary bytes opened as files (.VOB and .VRO names
// run the segment analyses): GOPs parsed and read in a walk from the start,
// audio spans loaded from several offsets. Every other .VOB open serves an index
// walk (joins from samples, confirmed by the walk's reads), walked first as
// one walk and in pieces, which must agree.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "demux/pack_clock_walk.h"
#include "demux/program.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 22)) return 0;
  static int counter = 0;
  const int round = counter++;
  const char* ext = (round & 1) ? ".VOB" : ".VRO";
  std::optional<WalkEveryGopScope> index_walk;
  if ((round & 3) == 1) index_walk.emplace();
  const std::string path = "/tmp/fuzz_ps_gop_" + std::to_string(getpid()) + ext;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  const StreamKind kind = size && (data[0] & 1) ? StreamKind::mpeg1_system : StreamKind::program;
  // An index walk also runs in pieces of a quarter of the file, and must
  // list what the one walk lists. As `gops` does, a walk whose joins from
  // samples did not hold is made again on the joins it found.
  if (index_walk) {
    auto& split = DeMuxerProgram::split_walk_settings();
    const DeMuxerProgram::SplitWalkSettings was = split;
    std::string one_walk;
    for (const bool pieces : {false, true}) {
      split.from = pieces ? 0 : UINT64_MAX;
      split.piece = std::max<uint64_t>(size / 4, 2048);
      split.overlap = 1 << 15;
      split.threads = 2;
      std::string listed;
      for (int attempt = 0; attempt < 2; ++attempt) {
        int e = 0;
        DeMuxerProgram w(path.c_str(), &e, kind, 2000000);
        listed.clear();
        if (e) break;
        w.goto_offset(FileOffset(0u));
        GOP g;
        for (int n = 0; n < 200; ++n) {
          const FileOffset before = w.current_offset();
          w.walk_step_next();
          const int pictures = w.parse_gop(&g, 0, 0, 0);
          char line[160];
          std::snprintf(line, sizeof line, "%d %llu %llu %d %d %u %.0f\n", pictures,
                        (unsigned long long)g.start.value(), (unsigned long long)g.end.value(), g.byte_length,
                        g.total_fields, g.time_code, g.pts);
          listed += line;
          if (pictures <= 0 || !g.end.greater(before)) break;
          w.goto_offset(g.end);
        }
        if (w.clock_falls_confirmed()) break;
      }
      if (!pieces)
        one_walk = listed;
      else if (listed != one_walk)
        __builtin_trap();
    }
    split = was;
  }
  int err = 0;
  DeMuxerProgram d(path.c_str(), &err, kind, 2000000);
  if (!err) {
    d.goto_offset(FileOffset(0u));
    GOP g;
    for (int n = 0; n < 200; ++n) {
      const FileOffset before = d.current_offset();
      if (d.parse_gop(&g, 0, n & 1, 0) <= 0) break;
      d.read_gop(&g, 0, n & 2);
      if (!g.end.greater(before)) break;
      d.goto_offset(g.end);
    }
    for (int i = 0; i < 4; ++i) {
      ESBuffer span(4096);
      span.start = FileOffset::from_u64(size * uint64_t(i) / 4);
      d.load_abs(&span, 0, 0);
      d.read_abs(&span);
    }
    (void)d.clock_falls_confirmed();
  }
  std::remove(path.c_str());
  return 0;
}
