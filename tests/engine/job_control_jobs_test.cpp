// Every long job obeys one JobControl the same way: a pause waits through
// the control's sleep (no real time passes) and the job then writes what an
// unpaused run writes; a stop that keeps leaves a file a player reads; a
// stop that deletes leaves nothing. Each scenario is driven from the job's
// own progress reports, so the command lands while the job runs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "audio_track/audio_editor.h"
#include "demux/timestamp_scan.h"
#include "demux_write/gop_fixer.h"
#include "clips/cliplist_file.h"
#include "engine/gop_trim.h"
#include "foundation/job_control.h"
#include "mux/convertor.h"
#include "mux/demux_job.h"
#include "mux/mux_drivers.h"
#include "record/record_data.h"
#include "support.h"

namespace {

using tsupport::fixture;
using tsupport::read_file;
using tsupport::sh_quote;

// Where the jobs read their inputs: the fixtures, or copies of them that a
// test may link its outputs to.
std::string g_inputs;
std::string input(const char* name) { return g_inputs.empty() ? fixture(name) : g_inputs + "/" + name; }

bool job_exists(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0;
}

// A player reads at least one stream of the file, without an error.
bool playable(const std::string& file) {
  std::string out;
  const int rc = tsupport::run("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + sh_quote(file) +
                                   " 2>&1",
                               &out);
  return rc == 0 && (out.find("video") != std::string::npos || out.find("audio") != std::string::npos);
}

struct Job {
  const char* name;
  std::vector<std::string> fixtures;
  // Runs the job once into dir under the control; the files it writes
  // (none for the scan, which lists). *listing gets what a list-only job
  // found, to compare runs.
  std::function<std::vector<std::string>(JobControl&, const std::string& dir, std::string* listing)> run;
};

std::vector<std::string> run_save(JobControl& c, const std::string& dir, std::string*) {
  const std::string out = dir + "/save.mpg";
  std::optional<MPEG_Clip> clip = mpeg_clip_of_file(input("sv_open.m2v").c_str(), 0, 100);
  EXPECT_TRUE(clip.has_value());
  EditList list;
  if (clip) list.push_back(*clip);
  RecordData d;
  d.kind = StreamKind::mpeg2_video;
  d.name = out;
  RecordJob job(list, d, &c);
  prepare_recording(job);
  return {out};
}

std::vector<std::string> run_trim(JobControl& c, const std::string& dir, std::string*) {
  const std::string out = dir + "/trim.m2v";
  trim_packet(input("fa_sd.m2v").c_str(), out.c_str(), 0, 300, &c);
  return {out};
}

std::vector<std::string> run_convert(JobControl& c, const std::string& dir, std::string*) {
  const std::string out = dir + "/convert.mpg";
  Convertor conv;
  EXPECT_EQ(conv.load(input("cv_dvd.vob").c_str()), 1);
  int ids[16], pids[16];
  const int n = conv.get_es_list(nullptr, ids, pids, 16);
  for (int i = 0; i < n; ++i) conv.select_stream(ids[i], pids[i]);
  conv.save(out.c_str(), StreamKind::program, &c);
  return {out};
}

std::vector<std::string> run_demux(JobControl& c, const std::string& dir, std::string*) {
  const std::string out = dir + "/e0.m2v";
  auto job = MPEG_Demuxer::create(input("ps_dvd.vob").c_str());
  EXPECT_TRUE(job);
  if (!job) return {};
  const uint32_t video = 0xE0;
  const char* names[1] = {out.c_str()};
  job->save_es_data(1, &video, names, &c);
  return {out};
}

std::vector<std::string> run_demux_ts(JobControl& c, const std::string& dir, std::string*) {
  auto job = MPEG_Demuxer::create(input("ts_m2.ts").c_str());
  EXPECT_TRUE(job);
  if (!job) return {};
  int ids[8], pids[8];
  StreamKind kinds[8];
  const int n = job->get_es_list(ids, kinds, pids, 8);
  std::vector<uint32_t> sel;
  std::vector<std::string> outs;
  for (int i = 0; i < n; ++i) {
    const char* ext = is_video_es_kind(kinds[i]) ? ".m2v" : kinds[i] == StreamKind::ac3 ? ".ac3" : ".mp2";
    sel.push_back(uint32_t(ids[i]) | uint32_t(pids[i]) << 16);
    outs.push_back(dir + "/" + std::to_string(pids[i]) + ext);
  }
  std::vector<const char*> names;
  for (const std::string& o : outs) names.push_back(o.c_str());
  job->save_es_data(int(sel.size()), sel.data(), names.data(), &c);
  return outs;
}

std::vector<std::string> run_mux(JobControl& c, const std::string& dir, std::string*) {
  const std::string out = dir + "/mux.mpg";
  std::vector<ESData> in(2);
  int err = 0;
  in[0].open(input("pm_m2.m2v").c_str(), &err);
  EXPECT_EQ(err, 0);
  in[1].open(input("pm_a48.mp2").c_str(), &err);
  EXPECT_EQ(err, 0);
  muxer_encode(out.c_str(), StreamKind::program, 2, in.data(), &c, 0, 0, 0, 0);
  return {out};
}

std::vector<std::string> run_fix(JobControl& c, const std::string& dir, std::string*) {
  const std::string out = dir + "/fixed.m2v";
  GopFixer f;
  EXPECT_EQ(f.init(input("fix_ab.m2v").c_str()), 0);
  JobControl scan;
  EXPECT_EQ(f.scan_job(&scan), 0);
  EXPECT_GE(f.get_error_count(), 5);  // three fix steps: the command lands between them
  f.set_out_fname(out.c_str());
  f.fix_job(&c);
  return {out};
}

std::vector<std::string> run_scan(JobControl& c, const std::string&, std::string* listing) {
  TimeStampScan s;
  EXPECT_EQ(s.open(input("ps_dvd.vob").c_str()), 0);
  const int changes = s.scan(&c);
  *listing = std::to_string(changes) + (s.done() ? " done" : " open");
  for (int kind = 1; kind <= 3; ++kind) {
    const TimeStampEntry* e = nullptr;
    const int n = s.get_list(kind, &e);
    for (int i = 0; i < n; ++i)
      *listing += " " + std::to_string(kind) + ":" + std::to_string(e[i].start) + "-" + std::to_string(e[i].end);
  }
  return {};
}

std::vector<std::string> run_audio_save(JobControl& c, const std::string& dir, std::string*) {
  const std::string out = dir + "/audio.mp2";
  AudioEditor ed;
  int err = 0;
  ed.create(input("pm_a48.mp2").c_str(), &err, 0, 0);
  EXPECT_EQ(err, 0);
  AudioRecordSettings s;
  s.sample_rate = 48000;
  ed.record(out.c_str(), s, 0.0, ed.get_length(), &c, nullptr);
  return {out};
}

const Job kJobs[] = {
    {"save", {"sv_open.m2v"}, run_save},
    {"gop_trim", {"fa_sd.m2v"}, run_trim},
    {"convert", {"cv_dvd.vob"}, run_convert},
    {"demux", {"ps_dvd.vob"}, run_demux},
    {"mux", {"pm_m2.m2v", "pm_a48.mp2"}, run_mux},
    {"gop_fix", {"fix_ab.m2v"}, run_fix},
    {"timestamp_scan", {"ps_dvd.vob"}, run_scan},
    {"audio_save", {"pm_a48.mp2"}, run_audio_save},
};

// The jobs again with the transport demultiplexer, too short a job to
// steer a pause through but long enough for one stop.
std::vector<Job> output_jobs() {
  std::vector<Job> jobs(std::begin(kJobs), std::end(kJobs));
  jobs.push_back({"demux_ts", {"ts_m2.ts"}, run_demux_ts});
  return jobs;
}

enum class Act { none, pause, stop_keep, stop_delete };

struct JobRun {
  std::vector<std::string> outputs;
  std::string listing;
  std::vector<std::vector<uint8_t>> bytes;
  JobOutcome outcome = JobOutcome::running;
  double progress = 0;
  int reports_below_100 = 0, sleeps = 0;
  bool progress_fell = false;
  // The files of the job's folder with their sizes at each paused poll.
  std::vector<std::string> paused_sizes;
};

std::string folder_sizes(const std::string& dir) {
  std::string out;
  tsupport::run("find " + sh_quote(dir) + " -type f -printf '%p %s\\n' | sort", &out);
  return out;
}

// Runs the job with the act sent at its first progress report from 25 %
// (some output written) below 100; a pause lasts two of the job's polls.
JobRun run_with(const Job& job, Act act, const std::string& dir) {
  EXPECT_EQ(tsupport::run("mkdir -p " + sh_quote(dir)), 0);
  JobControl c;
  JobRun r;
  bool sent = false;
  double last = 0;
  c.set_progress_callback([&](double p) {
    if (p < last) r.progress_fell = true;
    last = p;
    if (p >= 100.0) return;
    ++r.reports_below_100;
    if (sent || act == Act::none || p < 25.0) return;
    sent = true;
    if (act == Act::pause) c.pause();
    if (act == Act::stop_keep) c.stop(true);
    if (act == Act::stop_delete) c.stop(false);
  });
  c.set_sleep([&](int ms) {
    EXPECT_EQ(ms, JobControl::kPausePollMs);
    r.paused_sizes.push_back(folder_sizes(dir));
    if (++r.sleeps == 2) c.resume();
  });
  r.outputs = job.run(c, dir, &r.listing);
  r.outcome = c.outcome();
  r.progress = c.progress();
  for (const std::string& o : r.outputs) r.bytes.push_back(read_file(o));
  return r;
}

TEST(JobControlJobs, EveryJobPausesResumesAndStopsAsAsked) {
  for (const Job& job : kJobs) {
    SCOPED_TRACE(job.name);
    bool have = true;
    for (const std::string& f : job.fixtures) have = have && job_exists(fixture(f));
    if (!have) {
      ADD_FAILURE() << "fixtures missing";
      continue;
    }
    const std::string base = tsupport::temp_dir() + "/" + job.name;

    const JobRun plain = run_with(job, Act::none, base + "/plain");
    ASSERT_EQ(plain.outcome, JobOutcome::done);
    EXPECT_EQ(plain.progress, 100.0);
    EXPECT_FALSE(plain.progress_fell);
    ASSERT_GE(plain.reports_below_100, 2) << "too short to steer";
    for (size_t i = 0; i < plain.outputs.size(); ++i) {
      EXPECT_FALSE(plain.bytes[i].empty()) << plain.outputs[i];
      EXPECT_TRUE(playable(plain.outputs[i])) << plain.outputs[i];
    }

    const JobRun paused = run_with(job, Act::pause, base + "/paused");
    EXPECT_EQ(paused.outcome, JobOutcome::done);
    EXPECT_EQ(paused.sleeps, 2);
    EXPECT_FALSE(paused.progress_fell);
    // Nothing is written while the pause's clock runs on.
    ASSERT_EQ(paused.paused_sizes.size(), 2u);
    EXPECT_EQ(paused.paused_sizes[0], paused.paused_sizes[1]);
    EXPECT_EQ(paused.progress, 100.0);
    EXPECT_EQ(paused.listing, plain.listing);
    ASSERT_EQ(paused.bytes.size(), plain.bytes.size());
    for (size_t i = 0; i < plain.bytes.size(); ++i) EXPECT_TRUE(paused.bytes[i] == plain.bytes[i]) << i;

    const JobRun kept = run_with(job, Act::stop_keep, base + "/kept");
    EXPECT_EQ(kept.outcome, JobOutcome::stopped);
    EXPECT_EQ(kept.sleeps, 0);
    if (!kept.outputs.empty()) EXPECT_EQ(kept.progress, 100.0);  // the window closes its progress
    for (const std::string& o : kept.outputs) {
      EXPECT_TRUE(job_exists(o)) << o;
      EXPECT_TRUE(playable(o)) << o;
    }
    if (plain.outputs.empty()) EXPECT_NE(kept.listing, plain.listing);  // a stopped scan stays open

    const JobRun deleted = run_with(job, Act::stop_delete, base + "/deleted");
    EXPECT_EQ(deleted.outcome, JobOutcome::stopped);
    if (!deleted.outputs.empty()) EXPECT_EQ(deleted.progress, 100.0);
    for (const std::string& o : deleted.outputs) EXPECT_FALSE(job_exists(o)) << o;
  }
}

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Whether a temporary of a write is left anywhere in dir.
bool partial_in(const std::string& dir) {
  std::string out;
  tsupport::run("find " + sh_quote(dir) + " -name '*.partial-*'", &out);
  return !out.empty();
}

// An output that was there before a run stays as it was unless the run
// ends well: a stop that deletes and a failed write (a full disk) leave it,
// and nothing of theirs, in the folder; a finished run replaces it.
TEST(JobControlJobs, AnEarlierOutputIsReplacedOnlyByARunThatEnds) {
  const std::vector<uint8_t> earlier = bytes_of("earlier output");
  for (const Job& job : output_jobs()) {
    SCOPED_TRACE(job.name);
    bool have = true;
    for (const std::string& f : job.fixtures) have = have && job_exists(fixture(f));
    if (!have) continue;
    const std::string dir = tsupport::temp_dir() + "/" + job.name;
    const std::vector<std::string> outputs = run_with(job, Act::none, dir).outputs;
    if (outputs.empty()) continue;  // lists only
    auto expect_earlier = [&](const char* after) {
      for (const std::string& o : outputs) EXPECT_TRUE(read_file(o) == earlier) << o << " after " << after;
      EXPECT_FALSE(partial_in(dir)) << after;
    };
    for (const std::string& o : outputs) ASSERT_TRUE(tsupport::write_file(o, earlier));
    EXPECT_EQ(run_with(job, Act::stop_delete, dir).outcome, JobOutcome::stopped);
    expect_earlier("a stop that deletes");
    {
      tsupport::FileSizeLimit full(4096);
      JobControl c;
      std::string listing;
      job.run(c, dir, &listing);
      EXPECT_EQ(c.outcome(), JobOutcome::failed);
    }
    expect_earlier("a failed write");
    EXPECT_EQ(run_with(job, Act::none, dir).outcome, JobOutcome::done);
    for (const std::string& o : outputs) EXPECT_GT(read_file(o).size(), earlier.size()) << o;
    EXPECT_FALSE(partial_in(dir));
  }
}

// An output that names an input (a symbolic or a hard link to it) is
// refused before a byte is written: the input and the link stay.
TEST(JobControlJobs, AnInputNamedAsOutputIsRefused) {
  const std::string base = tsupport::temp_dir();
  g_inputs = base + "/in";
  ASSERT_EQ(tsupport::run("mkdir -p " + sh_quote(g_inputs)), 0);
  for (const Job& job : output_jobs()) {
    SCOPED_TRACE(job.name);
    bool have = true;
    for (const std::string& f : job.fixtures)
      have = have && tsupport::run("cp -n " + sh_quote(fixture(f)) + " " + sh_quote(g_inputs)) == 0;
    if (!have) continue;
    const std::string in = g_inputs + "/" + job.fixtures[0];
    const std::vector<uint8_t> before = read_file(in);
    for (const bool hard : {false, true}) {
      SCOPED_TRACE(hard ? "hard link" : "symbolic link");
      const std::string dir = base + "/" + job.name + (hard ? "_hard" : "_sym");
      const std::vector<std::string> outputs = run_with(job, Act::none, dir).outputs;
      if (outputs.empty()) break;  // lists only
      for (const std::string& o : outputs) {
        ASSERT_EQ(::unlink(o.c_str()), 0);
        ASSERT_EQ(hard ? ::link(in.c_str(), o.c_str()) : ::symlink(in.c_str(), o.c_str()), 0);
      }
      JobControl c;
      std::string listing;
      job.run(c, dir, &listing);
      EXPECT_EQ(c.outcome(), JobOutcome::failed);
      EXPECT_TRUE(read_file(in) == before);
      struct stat st {};
      for (const std::string& o : outputs) EXPECT_TRUE(::lstat(o.c_str(), &st) == 0 && S_ISLNK(st.st_mode) != hard) << o;
      EXPECT_FALSE(partial_in(dir));
    }
  }
  g_inputs.clear();
}

// The window's side from another thread, as the tools run their jobs: it
// reads the progress until the job is under way, stops it with delete and
// reads the outcome and its message once the job has ended. Under
// ThreadSanitizer this shows that nothing else is shared.
TEST(JobControlJobs, StopFromTheWindowThreadEndsEveryJob) {
  for (const Job& job : kJobs) {
    SCOPED_TRACE(job.name);
    const std::string dir = tsupport::temp_dir() + "/" + job.name + "_thread";
    ASSERT_EQ(tsupport::run("mkdir -p " + sh_quote(dir)), 0);
    JobControl c;
    std::vector<std::string> outputs;
    std::string listing;
    std::thread worker([&] { outputs = job.run(c, dir, &listing); });
    while (!c.finished() && c.progress() < 25.0) std::this_thread::yield();
    c.stop(false);
    while (!c.finished()) std::this_thread::yield();
    const JobOutcome outcome = c.outcome();
    const std::string message = c.message();
    worker.join();
    // A stopped scan keeps its position to go on from; every other end is 100.
    if (std::string(job.name) != "timestamp_scan" || outcome == JobOutcome::done) EXPECT_EQ(c.progress(), 100.0);
    ASSERT_TRUE(outcome == JobOutcome::stopped || outcome == JobOutcome::done) << message;
    if (outcome == JobOutcome::stopped)
      for (const std::string& o : outputs) EXPECT_FALSE(job_exists(o)) << o;
  }
}

}  // namespace
