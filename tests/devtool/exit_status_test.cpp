// tamsel-dev's exit status agrees with what it prints, on damaged input as
// on good: every command form runs on a damaged copy of a small fixture
// (made here from a fixed seed, so a failing case is the same on every
// run) and must end with exit 0 and no error on standard error, or with
// exit 1 and its cause there; never by a signal or with a usage error.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/support.h"

namespace {

using namespace tsupport;

enum class Damage { truncate, flip, zero, shuffle, huge, startcodes, splice };

const char* damage_name(Damage d) {
  switch (d) {
    case Damage::truncate: return "truncated";
    case Damage::flip: return "bit-flipped";
    case Damage::zero: return "zeroed";
    case Damage::shuffle: return "shuffled";
    case Damage::huge: return "claiming 4095x4095";
    case Damage::startcodes: return "picture headers without slices";
    case Damage::splice: return "spliced";
  }
  return "";
}

size_t below(std::mt19937& rnd, size_t n) { return n ? size_t(rnd()) % n : 0; }

// Every sequence header claims 4095x4095 and the largest bit rate and
// buffer: claims beyond what the bytes hold.
//   00 00 01 B3 | www hhh (12+12 bits) | aspect, rate | bit rate (18) ...
void claim_huge(std::vector<uint8_t>& b) {
  for (size_t i = 0; i + 12 <= b.size(); ++i) {
    if (b[i] || b[i + 1] || b[i + 2] != 1 || b[i + 3] != 0xB3) continue;
    b[i + 4] = b[i + 5] = b[i + 6] = 0xFF;
    b[i + 8] = b[i + 9] = b[i + 10] = 0xFF;
  }
}

std::vector<uint8_t> damaged(std::vector<uint8_t> b, Damage how, std::mt19937& rnd, const std::vector<uint8_t>& other) {
  const size_t n = b.size();
  switch (how) {
    case Damage::truncate: b.resize(below(rnd, n)); break;
    case Damage::flip:
      for (int k = 0; k < 32; ++k) b[below(rnd, n)] ^= uint8_t(1u << below(rnd, 8));
      break;
    case Damage::zero: {
      const size_t at = below(rnd, n), end = std::min(n, at + n / 4 + 1);
      std::fill(b.begin() + long(at), b.begin() + long(end), 0);
      break;
    }
    case Damage::shuffle:
      // Whole packets' worth of bytes change places.
      for (size_t k = 0, blocks = n / 188; blocks > 1 && k < blocks / 8 + 1; ++k) {
        const long from = long(below(rnd, blocks) * 188), to = long(below(rnd, blocks) * 188);
        std::swap_ranges(b.begin() + from, b.begin() + from + 188, b.begin() + to);
      }
      break;
    case Damage::huge: claim_huge(b); break;
    case Damage::startcodes: {
      const uint8_t picture[] = {0, 0, 1, 0, 0x00, 0x08, 0xFF, 0xF8};
      std::vector<uint8_t> run;
      for (int k = 0; k < 2000; ++k) run.insert(run.end(), picture, picture + sizeof picture);
      b.insert(b.begin() + long(n / 2), run.begin(), run.end());
      break;
    }
    case Damage::splice:
      b.resize(below(rnd, n));
      b.insert(b.end(), other.begin() + long(below(rnd, other.size())), other.end());
      break;
  }
  return b;
}

// One command form: IN the damaged input, OUT an output path, DIR a folder.
struct Form {
  const char* args;
  const char* fixture;
  Damage damage;
  uint32_t seed = 0;  // 0: the form's place in the table
};

const Form kForms[] = {
    {"describe IN", "ps_tiny.vob", Damage::flip},
    {"describe IN", "mov_png.mov", Damage::flip, 1},  // samples not readable: exit 0 with an error
    {"clip IN", "odd.m2v", Damage::huge},
    {"info IN", "fields_pal-svcd.mpg", Damage::truncate},
    {"probe IN", "aw_2pid.ts", Damage::shuffle},
    {"gops IN", "en_ntsc.m2v", Damage::startcodes},
    {"headers IN", "q1.m1v", Damage::zero},
    {"streams IN", "pj_25a.vob", Damage::splice},
    {"tables IN", "aw_2pid.ts", Damage::flip, 52},  // its PMT unreadable: exit 0 with an error
    {"alist IN", "fields_pal-vcd.mpg", Damage::zero},
    {"alist IN --frames OUT", "q1.m1v", Damage::flip},
    {"audio IN", "mp2_44100.mp2", Damage::flip},
    {"ac3 IN", "ac3_48000_2ch.ac3", Damage::truncate},
    {"file-info IN", "ps_many1.vob", Damage::shuffle},
    {"vbv IN", "df.m2v", Damage::huge},
    {"meanq IN", "ps_tiny.m2v", Damage::flip},
    {"tsscan IN", "st_ts_short.ts", Damage::flip},
    {"fix IN --scan-only", "aw_2pid.ts", Damage::truncate},
    {"decode IN OUT --size quarter", "fields_film.m2v", Damage::startcodes},
    {"frame IN 5 --out OUT --size quarter", "ps_tiny.vob", Damage::huge},
    {"walk IN 0 12 --out OUT --step ip", "en_ntsc.m2v", Damage::flip},
    {"walk IN 0 5 --out OUT", "mov_png.mov", Damage::truncate},
    {"sample IN 2 OUT", "avi_mjpeg.avi", Damage::flip},
    {"gop-of IN 0 30", "odd.m2v", Damage::zero},
    {"save IN OUT --keep 2:9 --kind es", "ps_tiny.m2v", Damage::huge},
    {"save IN OUT --keep 2:40 --kind ps", "fields_pal-dvd.mpg", Damage::flip},
    {"save IN OUT --keep 0:30 --kind ts", "aw_2pid.ts", Damage::shuffle},
    {"save IN OUT --keep 3:20 --kind dvd", "pj_25a.vob", Damage::truncate},
    {"convert IN OUT --kind ps", "aw_2pid.ts", Damage::huge},
    {"convert IN OUT --kind ts", "ps_many1.vob", Damage::zero},
    {"demux IN DIR", "fields_pal-svcd.mpg", Damage::splice},
    {"gop-trim IN 0 20 OUT", "df.m2v", Damage::truncate},
    {"cut IN 0 -1 OUT", "ps_tiny.vob", Damage::shuffle},
    {"readgop IN 1 OUT", "q1.m1v", Damage::huge},
    {"esfilter IN OUT", "pj_25a.vob", Damage::flip},
    {"reencode IN OUT --gops 0:1", "ps_tiny.m2v", Damage::startcodes},
    {"mux --kind dvd OUT IN", "fields_film.m2v", Damage::flip},
    {"mpa-decode IN OUT", "mpa_lame_stereo.mp3", Damage::zero},
    {"ac3-decode IN OUT", "ac3_48000_2ch.ac3", Damage::flip},
    {"track IN --out OUT", "fields_pal-dvd.mpg", Damage::zero},
    {"wav-info IN", "wave_u8_mono.wav", Damage::truncate},
    {"patch IN --bit-rate 8000000", "aw_2pid.ts", Damage::huge},
    {"patch IN --vbv-delay-add 100", "q1.m1v", Damage::flip},
};

std::string replaced(std::string s, const std::string& key, const std::string& by) {
  for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + by.size())) s.replace(at, key.size(), by);
  return s;
}

// What contradicts the exit status in a run's standard error, or empty.
std::string contradiction(int rc, const std::string& err) {
  std::vector<std::string> lines;
  for (const std::string& l : split_lines(err))
    if (l.find_first_not_of(" \t") != std::string::npos) lines.push_back(l);
  if (rc == 1) return lines.empty() ? "exit 1 with nothing on standard error" : "";
  if (rc != 0) return "exit " + std::to_string(rc) + (lines.empty() ? "" : ": " + lines.front());
  for (const std::string& l : lines)
    if (l.rfind("tamsel-dev", 0) == 0 && l.find("warning:") == std::string::npos) return "exit 0 with an error: " + l;
  return "";
}

// One run of a form: its command line, then its exit status and
// standard error.
struct FormRun {
  const Form* form = nullptr;
  std::string command, err_path;
  int rc = -1;
  std::string err;
};

// The table in three parts, so that the test shards share it out: under a
// sanitizer the whole of it takes about 15 s on two cores.
constexpr int kParts = 3;
class DevExitStatus : public ::testing::TestWithParam<int> {};

TEST_P(DevExitStatus, AgreesWithStandardErrorOnDamagedInputs) {
  const std::string other = fixture("ps_many1.vob");
  ASSERT_TRUE(std::filesystem::exists(other)) << "no fixtures";
  const std::vector<uint8_t> splice_from = read_file(other);
  std::vector<FormRun> runs;
  for (size_t i = size_t(GetParam()); i < std::size(kForms); i += kParts) {
    const Form& f = kForms[i];
    const std::string source = fixture(f.fixture);
    if (!std::filesystem::exists(source)) continue;
    std::mt19937 rnd(f.seed ? f.seed : uint32_t(1000 + i));
    const std::string dir = temp_dir() + "/run" + std::to_string(i);
    std::filesystem::create_directories(dir + "/dir");
    const std::string in = dir + "/in" + std::filesystem::path(f.fixture).extension().string();
    ASSERT_TRUE(write_file(in, damaged(read_file(source), f.damage, rnd, splice_from)));
    const std::string args = replaced(replaced(replaced(f.args, "IN", sh_quote(in)), "OUT", sh_quote(dir + "/out")),
                                      "DIR", sh_quote(dir + "/dir"));
    const std::string err_path = dir + "/stderr";
    runs.push_back({&f,
                    "timeout -s KILL 60 " + sh_quote(dev_tool()) + " " + args + " 2>" + sh_quote(err_path) +
                        " >/dev/null </dev/null",
                    err_path, -1, {}});
  }
  // A sanitizer build spends most of a short run starting and ending the
  // program: a few runs at once keep the table within seconds.
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&] {
      for (size_t k; (k = next++) < runs.size();) {
        std::string out;
        runs[k].rc = run(runs[k].command, &out);
        const std::vector<uint8_t> err = read_file(runs[k].err_path);
        runs[k].err.assign(err.begin(), err.end());
      }
    });
  for (std::thread& t : workers) t.join();
  for (const FormRun& r : runs)
    EXPECT_EQ(contradiction(r.rc, r.err), "") << r.form->args << " on " << r.form->fixture << " "
                                              << damage_name(r.form->damage);
}

INSTANTIATE_TEST_SUITE_P(Parts, DevExitStatus, ::testing::Range(0, kParts));

}  // namespace
