#include "oracle_cache.h"

#include "support.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace tsupport {

namespace {

uint64_t fnv1a(const void* data, size_t n, uint64_t h = 0xcbf29ce484222325ull) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

std::string hex(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

bool in_fixtures(const std::string& path) {
  std::error_code ec;
  const fs::path dir = fs::weakly_canonical(fixtures_dir(), ec), p = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const auto rel = p.lexically_relative(dir);
  return !rel.empty() && *rel.begin() != "..";
}

// One input's part of the key; empty when the file cannot be read.
std::string stamp(const std::string& path, bool* fixture) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  *fixture = in_fixtures(path);
  std::string s = path + " " + std::to_string(st.st_size);
  if (*fixture) return s + " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  // A file a test wrote may be written again within the clock's grain.
  std::ifstream f(path, std::ios::binary);
  uint64_t h = 0xcbf29ce484222325ull;
  char buf[1 << 16];
  while (f.read(buf, sizeof buf) || f.gcount() > 0) h = fnv1a(buf, size_t(f.gcount()), h);
  return s + " #" + hex(h);
}

// A whole decode of a long stream is cheaper to make again than to hold;
// so is a test's own output, rarely asked about twice, beyond a small answer.
constexpr size_t kLargestKept = size_t(64) << 20, kLargestOutputKept = size_t(1) << 20;

// The program's own stamp: another ffmpeg may answer otherwise.
std::string program_stamp(const std::string& cmd) {
  const std::string name = cmd.substr(0, cmd.find(' '));
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (size_t from = 0; from <= dirs.size();) {
    size_t to = dirs.find(':', from);
    if (to == std::string::npos) to = dirs.size();
    const std::string file = dirs.substr(from, to - from) + "/" + name;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      return file + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec);
    from = to + 1;
  }
  return name;
}

struct Answer {
  int rc = 0;
  std::string out;
};

std::string disk_path(const std::string& key) { return fixtures_dir() + "/.oracle-cache/" + hex(fnv1a(key.data(), key.size())); }

// The stored answer names its whole key on the first line: a hash collision
// reads as a miss.
bool disk_load(const std::string& key, Answer* a) {
  std::ifstream f(disk_path(key), std::ios::binary);
  std::string line, rc;
  if (!std::getline(f, line) || line != key || !std::getline(f, rc)) return false;
  a->rc = std::atoi(rc.c_str());
  std::ostringstream rest;
  if (f.peek() != std::char_traits<char>::eof()) rest << f.rdbuf();
  a->out = rest.str();
  return !f.bad();
}

// Written aside and renamed: test processes running side by side read
// either nothing or a whole answer.
void disk_store(const std::string& key, const Answer& a) {
  const std::string path = disk_path(key);
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  static std::atomic<unsigned> serial{0};
  const std::string tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
  {
    std::ofstream f(tmp, std::ios::binary);
    f << key << '\n' << a.rc << '\n' << a.out;
    if (!f) {
      f.close();
      fs::remove(tmp, ec);
      return;
    }
  }
  fs::rename(tmp, path, ec);
  if (ec) fs::remove(tmp, ec);
}

}  // namespace

std::string compact_entry(const std::string& line, const std::string& key) {
  const std::string k = "|" + key + "=";
  const size_t at = line.find(k);
  if (at == std::string::npos) return "";
  const size_t from = at + k.size();
  return line.substr(from, line.find('|', from) - from);
}

int run_cached(const std::string& cmd, std::initializer_list<std::string> inputs, std::string* out) {
  std::string key = cmd + " | " + program_stamp(cmd);
  bool all_fixtures = inputs.size() > 0;
  for (const std::string& in : inputs) {
    bool fixture = false;
    const std::string s = stamp(in, &fixture);
    if (s.empty()) return run(cmd, out);
    all_fixtures = all_fixtures && fixture;
    key += " | " + s;
  }
  for (char& c : key)
    if (c == '\n') c = ' ';
  static std::mutex m;
  static std::map<std::string, Answer> memo;
  {
    std::lock_guard<std::mutex> lock(m);
    const auto it = memo.find(key);
    if (it != memo.end()) {
      if (out) *out = it->second.out;
      return it->second.rc;
    }
  }
  Answer a;
  if (!all_fixtures || !disk_load(key, &a)) {
    a.rc = run(cmd, &a.out);
    // A signal or a missing program is no answer about the inputs.
    if (a.rc >= 126 || a.out.size() > kLargestKept) {
      if (out) *out = std::move(a.out);
      return a.rc;
    }
    if (all_fixtures) disk_store(key, a);
  }
  const int rc = a.rc;
  if (!all_fixtures && a.out.size() > kLargestOutputKept) {
    if (out) *out = std::move(a.out);
    return rc;
  }
  if (out) *out = a.out;
  std::lock_guard<std::mutex> lock(m);
  memo.emplace(key, std::move(a));
  return rc;
}

}  // namespace tsupport
