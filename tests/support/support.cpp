/*
 * Helpers shared by the tests: locating fixtures, data and the dev tool, per-test temporary
 * folders under one process-wide root removed at exit, shell commands with captured output, file
 * reads and writes, parsing of space-separated key=value lines, PSNR, MPEG streams repeated with
 * their GOP time codes moved on, and scoped guards for trace capture and the file size limit. The
 * guards restore what they changed in their destructors.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/timecode.h"

namespace fs = std::filesystem;

namespace tsupport {

std::string fixtures_dir() {
  const char* env = std::getenv("TAMSEL_FIXTURES");
  return env && *env ? env : TAMSEL_FIXTURES_DIR;
}

std::string fixture(const std::string& name) {
  std::string path = fixtures_dir() + "/" + name;
  if (!fs::exists(path)) {
    // ADD_FAILURE marks the test failed but lets it go on, and the path is still returned.
    ADD_FAILURE() << "missing fixture " << path << " (run tests/fixtures/make.sh)";
  }
  return path;
}

std::string missing_fixture(std::initializer_list<std::string> names) {
  for (const std::string& n : names)
    if (!fs::exists(fixtures_dir() + "/" + n)) return n;
  return {};
}

bool have_program(const std::string& name) { return run("command -v " + sh_quote(name) + " >/dev/null 2>&1") == 0; }

int rerun_unprivileged() {
  // -1 when not root, so the caller runs the test itself; 127 when setpriv or the current test is
  // unavailable; otherwise the exit status of this binary rerun for this one test as uid and gid
  // 65534, its output sent to stderr.
  if (geteuid() != 0) return -1;
  if (!have_program("setpriv")) return 127;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!t) return 127;
  const std::string filter = std::string(t->test_suite_name()) + "." + t->name();
  return run("setpriv --reuid=65534 --regid=65534 --clear-groups " + sh_quote(self) +
             " --gtest_filter=" + sh_quote(filter) + " >&2");
}

std::string data_file(const std::string& name) { return std::string(TAMSEL_SOURCE_DIR) + "/tests/data/" + name; }

std::string source_dir() { return TAMSEL_SOURCE_DIR; }

std::string dev_tool() {
  const char* env = std::getenv("TAMSEL_DEV");
  return env && *env ? env : "tamsel-dev";
}

namespace {
struct TempRoot {
  std::string path;
  TempRoot() {
    char tmpl[] = "/tmp/tamsel-test-XXXXXX";
    const char* p = mkdtemp(tmpl);
    // If mkdtemp fails everything goes under /tmp itself, which the destructor never removes.
    path = p ? p : "/tmp";
  }
  ~TempRoot() {
    std::error_code ec;
    if (path != "/tmp") fs::remove_all(path, ec);
  }
};
}  // namespace

std::string test_name(const std::string& outside) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : outside;
  // Parameterised test names hold '/', which would make nested folders.
  for (char& c : name)
    if (c == '/') c = '_';
  return name;
}

std::string temp_dir() {
  static TempRoot root;
  static std::mutex m;
  static int counter = 0;
  std::lock_guard<std::mutex> lock(m);
  // The counter makes each call a new folder, such as Suite.Case-3, even within one test.
  std::string dir = root.path + "/" + test_name("t") + "-" + std::to_string(counter++);
  fs::create_directories(dir);
  return dir;
}

std::string test_dir() {
  static std::mutex m;
  static std::map<std::string, std::string> dirs;
  const std::string key = test_name("");
  {
    std::lock_guard<std::mutex> lock(m);
    const auto it = dirs.find(key);
    if (it != dirs.end()) return it->second;
  }
  // Made outside this lock; if two threads race, emplace keeps the first folder and both return
  // it.
  const std::string dir = temp_dir();
  std::lock_guard<std::mutex> lock(m);
  return dirs.emplace(key, dir).first->second;
}

int run(const std::string& cmd, std::string* out) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int status = pclose(p);
  if (out) *out = std::move(text);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A signal gives 128 plus its number, as the shell reports it; a popen failure gives -1.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::string sh_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    // Each quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

int dev(const std::string& args, std::vector<std::string>* lines) {
  std::string out;
  // Only the tool is quoted; args reach the shell as written, so callers quote their own words.
  int rc = run(sh_quote(dev_tool()) + " " + args, &out);
  if (lines) *lines = split_lines(out);
  return rc;
}

// Read in blocks: a byte-wise stream iterator built at -O0 under the
// sanitizers took most of the time of tests that read whole fixtures.
std::vector<uint8_t> joined_running_on(const std::vector<uint8_t>& es, int copies, int jump) {
  auto starts = [&](size_t i, uint8_t code) {
    // A start code 00 00 01 code with eight bytes available, enough for the time code word read at
    // i + 4.
    return i + 8 <= es.size() && es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == code;
  };
  double rate = 25;
  for (size_t i = 0; i < es.size(); ++i)
    if (starts(i, 0xB3)) {
      static const double kRates[] = {25, 23.976, 24, 25, 29.97, 30, 50, 59.94, 60};
      // The low nibble of the header's eighth byte is the frame rate code; codes outside 1-8 keep
      // 25, and code 4 gives 29.97.
      const int code = es[i + 7] & 0x0F;
      rate = code >= 1 && code <= 8 ? kRates[code] : 25;
      break;
    }
  std::vector<size_t> gops;
  for (size_t i = 0; i < es.size(); ++i)
    if (starts(i, 0xB8)) gops.push_back(i);
  auto word_at = [](const uint8_t* p) {
    // The 25-bit GOP time code: all of bytes 4-6 and the top bit of byte 7; bit 24 is the
    // drop-frame flag.
    return (uint32_t(p[0]) << 17) | (uint32_t(p[1]) << 9) | (uint32_t(p[2]) << 1) | (p[3] >> 7);
  };
  // A copy's codes span from its first GOP's to its last GOP's, plus that
  // GOP (taken at the longest gap between two GOPs' codes).
  int span = 0, longest = 0;
  for (size_t g = 0; g + 1 < gops.size(); ++g)
    longest = std::max(longest, tc25_to_frame(word_at(&es[gops[g + 1] + 4]), rate) -
                                    tc25_to_frame(word_at(&es[gops[g] + 4]), rate));
  // Codes at frames 0, 12 and 24 give longest 12 and span 24 + 12 = 36.
  if (!gops.empty())
    span = tc25_to_frame(word_at(&es[gops.back() + 4]), rate) - tc25_to_frame(word_at(&es[gops.front() + 4]), rate) +
           longest;
  std::vector<uint8_t> out;
  out.reserve(es.size() * size_t(std::max(copies, 0)));
  for (int c = 0; c < copies; ++c) {
    const size_t at = out.size();
    out.insert(out.end(), es.begin(), es.end());
    for (const size_t g : gops) {
      uint8_t* p = &out[at + g + 4];
      const uint32_t word = word_at(p);
      // Copy c's codes move by c * (span + jump), keeping each drop flag: with span 36 and jump 0
      // the third copy starts at frame 72.
      const uint32_t moved =
          tc25_word_from_frame(tc25_to_frame(word, rate) + c * (span + jump), rate, int(word >> 24) & 1);
      p[0] = uint8_t(moved >> 17);
      p[1] = uint8_t(moved >> 9);
      p[2] = uint8_t(moved >> 1);
      // The low seven bits of the fourth byte follow the code and are kept.
      p[3] = uint8_t((p[3] & 0x7F) | ((moved & 1) << 7));
    }
  }
  return out;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  constexpr size_t kBlock = size_t(1) << 20;
  for (;;) {
    const size_t at = out.size();
    out.resize(at + kBlock);
    const size_t got = std::fread(out.data() + at, 1, kBlock, f);
    out.resize(at + got);
    // A short read ends the loop, at end of file or on a read error; a missing file gives an empty
    // vector.
    if (got < kBlock) break;
  }
  std::fclose(f);
  return out;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(f);
}

bool partial_left(const std::string& out) {
  // Writers put "stem.partial-XXXXXX.ext" beside the output.
  const fs::path p(out);
  const std::string prefix = p.stem().string() + ".partial-", ext = p.extension().string();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(p.has_parent_path() ? p.parent_path() : fs::path("."), ec)) {
    const std::string name = e.path().filename().string();
    // For /x/a.mpg, a.partial-1234.mpg matches; the size check keeps the prefix and extension from
    // overlapping. A folder that cannot be listed gives false.
    if (name.rfind(prefix, 0) == 0 && name.size() >= prefix.size() + ext.size() &&
        name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
      return true;
  }
  return false;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Carriage returns are stripped for CRLF text; a last line without a newline is kept, and
    // empty text gives no lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string field(const std::string& line, const std::string& key) {
  const std::string k = key + "=";
  size_t at = 0;
  while ((at = line.find(k, at)) != std::string::npos) {
    // The key must open the line or follow a space, so rate= is not found inside bit_rate=.
    if (at == 0 || line[at - 1] == ' ') {
      size_t v = at + k.size();
      if (key == "name") return line.substr(v);  // last field, may hold spaces
      size_t e = line.find(' ', v);
      return line.substr(v, e == std::string::npos ? std::string::npos : e - v);
    }
    at += k.size();
  }
  return "";
}

long long field_int(const std::string& line, const std::string& key) {
  std::string v = field(line, key);
  return v.empty() ? -1 : std::strtoll(v.c_str(), nullptr, 10);
}

double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  if (n == 0) return 99.0;
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  // Identical or empty buffers give 99 rather than infinity; every byte off by one gives mse 1,
  // about 48.13 dB.
  if (se == 0) return 99.0;
  double mse = se / double(n);
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

TraceCapture::TraceCapture() {
  // Messages collect in order until destruction, which puts back the sink found here; nested
  // captures must end in reverse order.
  previous_ = trace_set_sink([this](const std::string& m) { messages_.push_back(m); });
}

TraceCapture::~TraceCapture() { trace_set_sink(std::move(previous_)); }

bool TraceCapture::contains(const std::string& needle) const {
  for (const auto& m : messages_)
    if (m.find(needle) != std::string::npos) return true;
  return false;
}

FileSizeLimit::FileSizeLimit(unsigned long long bytes) {
  rlimit lim{};
  if (getrlimit(RLIMIT_FSIZE, &lim) != 0) return;
  old_cur_ = lim.rlim_cur;
  // SIGXFSZ is ignored so a write past the limit fails with an error instead of ending the
  // process; only the soft limit is lowered.
  old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  lim.rlim_cur = bytes;
  active_ = setrlimit(RLIMIT_FSIZE, &lim) == 0;
}

FileSizeLimit::~FileSizeLimit() {
  rlimit lim{};
  // The old soft limit returns only if setrlimit took effect here.
  if (active_ && getrlimit(RLIMIT_FSIZE, &lim) == 0) {
    lim.rlim_cur = old_cur_;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  if (old_handler_ != SIG_ERR) std::signal(SIGXFSZ, old_handler_);
}

}  // namespace tsupport
