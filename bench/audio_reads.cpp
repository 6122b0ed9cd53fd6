// What the audio editor reads before an insert and when its Save dialog
// opens: the inserted file's open and a clip's audio format. Each ran on
// the window thread before; set TAMSEL_BENCH_TRACK to a large MPEG audio
// file (bench/audio_reads.sh makes a 1 GB one).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "app/audio/audio_insert_operator.h"
#include "app/audio/audio_save_dialog.h"

namespace {

std::string track() {
  const char* t = std::getenv("TAMSEL_BENCH_TRACK");
  return t ? t : "";
}

void BM_InsertSourceOpen(benchmark::State& state) {
  for (auto _ : state) {
    AudioInsertSource s = open_audio_insert_source(track());
    if (!s.ok) state.SkipWithError("TAMSEL_BENCH_TRACK is no audio file");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_InsertSourceOpen)->Unit(benchmark::kMillisecond);

void BM_ClipAudioFormat(benchmark::State& state) {
  const AudioInsertSource s = open_audio_insert_source(track());
  if (!s.ok) {
    state.SkipWithError("TAMSEL_BENCH_TRACK is no audio file");
    return;
  }
  for (auto _ : state) {
    ClipAudioFormat f;
    benchmark::DoNotOptimize(read_clip_audio_format(s.project.clips.front(), &f));
  }
}
BENCHMARK(BM_ClipAudioFormat)->Unit(benchmark::kMillisecond);

}  // namespace
