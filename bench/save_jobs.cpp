// The windows' saves as their user-interface threads run them, with a
// 10 ms heartbeat on that thread that must never be 50 ms late:
//   - an editor window's dialog save of a long stream with joins (the
//     script compares it with tamsel-dev save of the same ranges);
//   - Pause (the partial file must stop growing within 1.5 s) and Stop
//     (the job must end within 1 s of the answer);
//   - a 3-row Batch Save Manager run against the three saves one by one;
//   - the audio editor's save of a re-encoded track while it goes on
//     playing into a WAVE file at the real clock's pace: no underrun of
//     the sound ring, no call on the window's thread over 50 ms.
// Inputs come from bench/ui_save.sh through the environment:
// TAMSEL_BENCH_STREAM and TAMSEL_BENCH_KEEP ("A:B,C:D,..." frames),
// TAMSEL_BENCH_TRACK, TAMSEL_BENCH_WORK (a folder for the outputs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/audio/audio_edit.h"
#include "app/editor/save_dialog.h"
#include "app/editor/save_job.h"
#include "app/shell/editor_settings.h"
#include "app/shell/mpeg_editor_adapter.h"
#include "app/tools/batch_save.h"
#include "platform/clock.h"
#include "platform/dsaudio.h"
#include "platform/fakes.h"
#include "platform/paced_wav_sink.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The window's thread: a 10 ms heartbeat that runs `tick` on each beat and
// remembers how late a beat came and how long one tick took.
struct Heartbeat {
  double late = 0, worst_call = 0;
  Clock::time_point next = Clock::now();
  template <class Tick>
  void beat(Tick tick) {
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
    const auto woke = Clock::now();
    late = std::max(late, ms_between(next, woke));
    tick();
    worst_call = std::max(worst_call, ms_between(woke, Clock::now()));
    // A beat that overran does not make the next ones look late.
    if (Clock::now() > next) next = Clock::now();
  }
  // Beats start again from now (after work that is not the window's).
  void restart() { next = Clock::now(); }
};

struct Host : SaveJobHost {
  std::string name;
  std::vector<std::string> announced;
  EditorRecordData saved;  // what the dialog handed to the save
  bool run_save_dialog(CSaveDlg& d) override {
    d.choose(SaveButton::video_es);
    d.file_name = name;
    const bool ok = d.on_ok();
    if (ok) saved = *d.record();
    return ok;
  }
  void start_poll_timer(int, int) override {}
  void stop_poll_timer(int) override {}
  void announce(const std::string& path) override { announced.push_back(path); }
};

// The stream opened as an editor with only the kept ranges left.
std::unique_ptr<IEditor> edited_stream() {
  std::unique_ptr<IEditor> ed = MpegEditorAdapter::open(env("TAMSEL_BENCH_STREAM"), 0);
  if (!ed) return nullptr;
  std::vector<std::pair<int, int>> keep;
  const std::string spec = env("TAMSEL_BENCH_KEEP");
  for (size_t at = 0; at < spec.size();) {
    int a = 0, b = 0;
    if (std::sscanf(spec.c_str() + at, "%d:%d", &a, &b) != 2) return nullptr;
    keep.push_back({a, b});
    const size_t comma = spec.find(',', at);
    at = comma == std::string::npos ? spec.size() : comma + 1;
  }
  if (keep.empty()) return nullptr;
  // Cut from the end so that earlier frame numbers stay put.
  int end = ed->get_total_frames();
  for (size_t i = keep.size(); i-- > 0;) {
    if (keep[i].second + 1 < end && ed->frame_cut(keep[i].second + 1, end - keep[i].second - 1) != 1) return nullptr;
    end = keep[i].first;
  }
  if (end > 0 && ed->frame_cut(0, end) != 1) return nullptr;
  return ed;
}

struct EditorSave {
  FakePlatform fake;
  EditorSettings settings;
  Host host;
  std::unique_ptr<IEditor> editor;
  std::unique_ptr<PlayerSaveJobs> jobs;
  bool start(const std::string& out) {
    editor = edited_stream();
    if (!editor) return false;
    settings.set_defaults();
    jobs = std::make_unique<PlayerSaveJobs>(&settings, &host);
    jobs->set_editor(editor.get());
    host.name = out;
    std::filesystem::remove(out);
    // The Save command itself runs on the window's thread.
    const auto t = Clock::now();
    jobs->save_edited_movie(0, editor->get_total_frames() - 1);
    start_ms = ms_between(t, Clock::now());
    return jobs->is_saving();
  }
  double start_ms = 0;
  // One beat of the window: the 1000 ms poll when due.
  void tick(Clock::time_point& next_poll) {
    if (Clock::now() < next_poll) return;
    next_poll += std::chrono::milliseconds(PlayerSaveJobs::kPollMs);
    jobs->poll_save_job();
  }
};

// Runs one dialog save to its end on the window's thread; its seconds
// (negative when it did not complete).
double run_dialog_save(EditorSave& s, const std::string& out, Heartbeat& hb) {
  const auto t0 = Clock::now();
  if (!s.start(out)) return -1;
  hb.worst_call = std::max(hb.worst_call, s.start_ms);
  hb.restart();
  auto next_poll = Clock::now() + std::chrono::milliseconds(PlayerSaveJobs::kPollMs);
  while (s.jobs->is_saving()) {
    hb.beat([&] {
      if (s.jobs->save_ended()) s.jobs->poll_save_job();
      else s.tick(next_poll);
    });
  }
  return s.host.announced.empty() ? -1 : ms_between(t0, Clock::now()) / 1000;
}

void BM_DialogSave(benchmark::State& state) {
  const std::string out = env("TAMSEL_BENCH_WORK") + "/dialog.m2v";
  double seconds = 0, late = 0, worst = 0;
  for (auto _ : state) {
    EditorSave s;
    Heartbeat hb;
    seconds = run_dialog_save(s, out, hb);
    if (seconds < 0) {
      state.SkipWithError("no stream (TAMSEL_BENCH_STREAM, TAMSEL_BENCH_KEEP) or the save did not complete");
      return;
    }
    late = hb.late;
    worst = hb.worst_call;
    state.SetIterationTime(seconds);
  }
  char label[160];
  std::snprintf(label, sizeof label, "save %.2f s, heartbeat late %.1f ms, worst call %.1f ms", seconds, late, worst);
  state.SetLabel(label);
}
BENCHMARK(BM_DialogSave)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Three saves one after the other, each kept as a save project; then the
// three projects as rows of the Batch Save Manager, saved by Save All.
void BM_ThreeRowBatch(benchmark::State& state) {
  const std::string dir = env("TAMSEL_BENCH_WORK");
  double singles = 0, batch = 0, late = 0, worst = 0;
  for (auto _ : state) {
    std::vector<std::string> projects, outputs;
    Heartbeat hb;
    singles = 0;
    for (int i = 0; i < 3; ++i) {
      EditorSave s;
      const std::string out = dir + "/row" + std::to_string(i) + ".m2v";
      const double t = run_dialog_save(s, out, hb);
      if (t < 0) {
        state.SkipWithError("a single save did not complete");
        return;
      }
      singles += t;
      projects.push_back(dir + "/row" + std::to_string(i) + ".rec");
      outputs.push_back(out);
      if (!save_project_file(s.host.saved, projects.back())) {
        state.SkipWithError("cannot write a save project");
        return;
      }
      std::filesystem::remove(out);
    }
    FakePlatform fake;
    CBatchSaveDlg model;
    for (int i = 0; i < 3; ++i) model.add_row(projects[size_t(i)], outputs[size_t(i)], 0, i == 0);
    const auto t0 = Clock::now();
    model.save_all();
    hb.worst_call = std::max(hb.worst_call, ms_between(t0, Clock::now()));
    hb.restart();
    auto next_poll = Clock::now() + std::chrono::milliseconds(CBatchSaveDlg::kPollMs);
    while (model.is_job_running() || model.job_mode()) {
      hb.beat([&] {
        if (Clock::now() < next_poll) return;
        next_poll += std::chrono::milliseconds(CBatchSaveDlg::kPollMs);
        model.poll();
      });
    }
    batch = ms_between(t0, Clock::now()) / 1000;
    late = hb.late;
    worst = hb.worst_call;
    for (const BatchRow& r : model.rows())
      if (!r.failure.empty() || !std::filesystem::exists(r.output)) {
        const std::string why = "a batch row failed: " + r.output + " " + r.failure + " " + fake.prompter.last_text();
        state.SkipWithError(why.c_str());
        break;
      }
    for (const std::string& o : outputs) std::filesystem::remove(o);
    for (const std::string& p : projects) std::filesystem::remove(p);
    state.SetIterationTime(batch);
  }
  char label[160];
  std::snprintf(label, sizeof label, "batch %.2f s, three saves %.2f s, heartbeat late %.1f ms, worst call %.1f ms",
                batch, singles, late, worst);
  state.SetLabel(label);
}
BENCHMARK(BM_ThreeRowBatch)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int64_t file_size(const std::string& dir, const std::string& name) {
  int64_t most = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().filename().string().rfind(name, 0) == 0) most = std::max<int64_t>(most, int64_t(e.file_size(ec)));
  return most;
}

// Pause at 5 %: when did the partial file last grow? Then Stop (delete):
// how long until the job has ended?
void BM_PauseThenStop(benchmark::State& state) {
  const std::string dir = env("TAMSEL_BENCH_WORK");
  const std::string name = "paused.m2v";
  double grew_after = 0, stop_ms = 0, late = 0;
  for (auto _ : state) {
    EditorSave s;
    if (!s.start(dir + "/" + name)) {
      state.SkipWithError("no stream or the save did not start");
      return;
    }
    Heartbeat hb;
    auto next_poll = Clock::now() + std::chrono::milliseconds(PlayerSaveJobs::kPollMs);
    while (s.jobs->save_control().progress() < 5 && !s.jobs->save_ended()) hb.beat([&] { s.tick(next_poll); });
    CSaveProgressDlg* w = s.jobs->save_window();
    if (!w || s.jobs->save_ended()) {
      state.SkipWithError("the save ended before it could be paused");
      return;
    }
    w->on_pause();
    const auto paused_at = Clock::now();
    auto last_growth = paused_at;
    int64_t size = file_size(dir, name);
    while (ms_between(paused_at, Clock::now()) < 3000) {
      hb.beat([&] {
        s.tick(next_poll);
        const int64_t now = file_size(dir, name);
        if (now != size) last_growth = Clock::now();
        size = now;
      });
    }
    grew_after = ms_between(paused_at, last_growth);
    s.fake.prompter.answers.push_back(PromptAnswer::Yes);
    const auto stop_at = Clock::now();
    w->on_stop();
    while (!s.jobs->save_ended()) hb.beat([&] { s.tick(next_poll); });
    stop_ms = ms_between(stop_at, Clock::now());
    s.jobs->poll_save_job();
    late = hb.late;
    state.SetIterationTime(stop_ms / 1000);
  }
  char label[160];
  std::snprintf(label, sizeof label, "grew %.0f ms after pause, stop %.0f ms, heartbeat late %.1f ms", grew_after,
                stop_ms, late);
  state.SetLabel(label);
}
BENCHMARK(BM_PauseThenStop)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The audio editor saves its whole track re-encoded at 48 kHz while it
// goes on playing at the real clock's pace into a WAVE file.
void BM_AudioSaveBesidePlayback(benchmark::State& state) {
  const std::string track = env("TAMSEL_BENCH_TRACK");
  const std::string dir = env("TAMSEL_BENCH_WORK");
  double seconds = 0, late = 0, worst = 0;
  int underruns = -1;
  for (auto _ : state) {
    FakePlatform fake;
    SystemClock clock;
    AudioPlayer::Deps d;
    d.clock = &clock;
    const std::string wav = dir + "/heard.wav";
    d.make_sink = [&] { return std::make_unique<PacedWavSink>(wav, &clock); };
    AudioPlayer p(std::move(d));
    p.OpenTrack(track);
    if (track.empty() || !p.has_track() || !p.EnterEditor()) {
      state.SkipWithError("no track (TAMSEL_BENCH_TRACK)");
      return;
    }
    AudioEditCommands ed(&p);
    if (!p.playing()) p.StartPlay();
    Heartbeat hb;
    auto next_play = Clock::now();
    auto next_save_poll = Clock::now() + std::chrono::milliseconds(AudioSaveJob::kPollMs);
    const auto played_from = Clock::now();
    underruns = 0;
    auto ui = [&] {
      const auto now = Clock::now();
      if (now >= next_play) {
        next_play += std::chrono::milliseconds(AudioPlayer::kInterval);
        DSAudio* out = p.output();
        if (out && p.playing() && ms_between(played_from, now) > 500 && out->get_buffer_state(1) == 2) ++underruns;
        p.PlayTick();
      }
      if (now >= next_save_poll) {
        next_save_poll += std::chrono::milliseconds(AudioSaveJob::kPollMs);
        ed.SaveTick();
      }
    };
    // A second of playback first, so that the ring is in its steady state.
    while (ms_between(played_from, Clock::now()) < 1000) hb.beat(ui);
    ed.PrepareSaveSettings(dir);
    AudioSaveSettings& s = ed.save_settings();
    s.file_name = dir + "/saved.mp2";
    s.length = s.total;
    s.layer = 2;
    s.sample_rate = 48000;
    s.channels = 2;
    s.bit_rate = 192000;
    const auto t0 = Clock::now();
    if (ed.StartSave() != 1) {
      state.SkipWithError("the audio save did not start");
      return;
    }
    hb.worst_call = 0;
    while (ed.save_running()) {
      hb.beat([&] {
        ui();
        // The job's end is seen by its next poll; the figure is the save's.
        if (ed.job().status() >= 100 && ed.save_running()) {
          ed.SaveTick();
          if (!ed.save_running()) seconds = ms_between(t0, Clock::now()) / 1000;
        }
      });
    }
    if (seconds == 0) seconds = ms_between(t0, Clock::now()) / 1000;
    late = hb.late;
    worst = hb.worst_call;
    if (!fake.prompter.shown.empty()) state.SkipWithError(fake.prompter.last_text().c_str());
    p.StopPlay();
    state.SetIterationTime(seconds);
  }
  char label[200];
  std::snprintf(label, sizeof label, "save %.2f s, underruns %d, heartbeat late %.1f ms, worst call %.1f ms", seconds,
                underruns, late, worst);
  state.SetLabel(label);
}
BENCHMARK(BM_AudioSaveBesidePlayback)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
