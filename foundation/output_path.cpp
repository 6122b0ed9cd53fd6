#include "foundation/output_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <random>

bool output_same_file(const char* a, const char* b) {
  struct stat sa {}, sb {};
  return a && b && ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool output_same_place(const std::string& a, const std::string& b) {
  if (output_same_file(a.c_str(), b.c_str())) return true;
  auto split = [](const std::string& p) {
    const size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) return std::make_pair(std::string("."), p);
    return std::make_pair(slash == 0 ? std::string("/") : p.substr(0, slash), p.substr(slash + 1));
  };
  const auto [da, na] = split(a);
  const auto [db, nb] = split(b);
  return !na.empty() && na == nb && output_same_file(da.c_str(), db.c_str());
}

namespace {

// Six letters no other writer (thread or process) draws at the same time.
std::string unique_letters() {
  static std::atomic<uint64_t> serial{0};
  thread_local std::mt19937_64 gen(std::random_device{}() ^ (uint64_t(::getpid()) << 32) ^
                                   uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  uint64_t v = gen() ^ serial.fetch_add(0x9E3779B97F4A7C15u);
  std::string s(6, 'a');
  for (char& c : s) {
    c = kLetters[v % 62];
    v /= 62;
  }
  return s;
}

// The temporaries now open, for a signal handler to remove. Slots are
// lock-free pointers; a name that finds no free slot is not removed by a
// signal.
constexpr int kLiveSlots = 64;
std::atomic<char*> g_live[kLiveSlots];

void note_live(const std::string& name) {
  char* copy = ::strdup(name.c_str());
  if (!copy) return;
  for (auto& slot : g_live) {
    char* expected = nullptr;
    if (slot.compare_exchange_strong(expected, copy)) return;
  }
  std::free(copy);
}

void forget_live(const std::string& name) {
  for (auto& slot : g_live) {
    char* p = slot.load();
    if (p && name == p && slot.compare_exchange_strong(p, nullptr)) {
      std::free(p);
      return;
    }
  }
}

}  // namespace

void output_path_remove_temporaries() {
  for (auto& slot : g_live)
    if (const char* p = slot.load()) ::unlink(p);
}

namespace {
void remove_and_die(int sig) {
  output_path_remove_temporaries();
  // Default again: the fault repeats or the raise lands once the handler
  // returns, and the process ends by its own signal.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}
}  // namespace

void output_path_remove_on_signals(std::initializer_list<int> sigs) {
  for (int sig : sigs) ::signal(sig, remove_and_die);
}

void output_path_remove_on_crash() { output_path_remove_on_signals({SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}); }

OutputPath::OutputPath(OutputPath&& o) noexcept
    : target_(std::move(o.target_)),
      temp_(std::move(o.temp_)),
      failure_(std::move(o.failure_)),
      input_(std::move(o.input_)),
      error_(o.error_),
      active_(o.active_) {
  o.temp_.clear();
  o.active_ = false;
}

OutputPath& OutputPath::operator=(OutputPath&& o) noexcept {
  if (this != &o) {
    discard();
    target_ = std::move(o.target_);
    temp_ = std::move(o.temp_);
    failure_ = std::move(o.failure_);
    input_ = std::move(o.input_);
    error_ = o.error_;
    active_ = o.active_;
    o.temp_.clear();
    o.active_ = false;
  }
  return *this;
}

int OutputPath::fail(std::string why, int err) {
  failure_ = std::move(why);
  error_ = err;
  return 1;
}

int OutputPath::begin(const char* path, const std::vector<std::string>& inputs, Special special) {
  discard();
  target_ = path ? path : "";
  temp_.clear();
  input_.clear();
  failure_.clear();
  error_ = 0;
  if (target_.empty()) return fail("no output named", ENOENT);
  // Opening truncates: an input by another name, a link or the same path is
  // refused before a byte is lost.
  for (const std::string& in : inputs)
    if (in == target_ || output_same_file(in.c_str(), path)) {
      input_ = in;
      return fail("the output is the input <" + in + ">", 0);
    }
  struct stat st {};
  if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    if (special == Special::refuse) return fail("not a regular file", 0);
    active_ = true;
    return 0;
  }
  struct stat lst {};
  if (::lstat(path, &lst) == 0 && S_ISLNK(lst.st_mode)) {
    if (char* real = ::realpath(path, nullptr)) {
      target_ = real;
      std::free(real);
    }
  }
  // A file its owner made read-only stays: the folder's write permission
  // would let the rename replace it, as cp and the system's tools refuse to.
  if (::stat(target_.c_str(), &st) == 0 && ((st.st_mode & 0222) == 0 || ::access(target_.c_str(), W_OK) != 0))
    return fail("the file is read-only", 0);
  const size_t slash = target_.find_last_of('/');
  size_t dot = target_.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
    dot = target_.size();
  const std::string stem = target_.substr(0, dot), ext = target_.substr(dot);
  // Opened with the usual mode of a new file (the umask applies).
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = stem + ".partial-" + unique_letters() + ext;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      note_live(name);
      temp_ = std::move(name);
      active_ = true;
      return 0;
    }
    if (errno != EEXIST) break;
  }
  return fail("cannot create a temporary file", errno ? errno : EEXIST);
}

int OutputPath::commit() {
  if (!active_) return fail("not begun", EINVAL);
  active_ = false;
  if (temp_.empty()) return 0;
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp_.c_str());
    forget_live(temp_);
    temp_.clear();
    return fail("cannot rename", e);
  }
  forget_live(temp_);
  temp_.clear();
  return 0;
}

void OutputPath::discard() {
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    forget_live(temp_);
  }
  temp_.clear();
  active_ = false;
}

std::string OutputPath::reason() const {
  return error_ ? failure_ + ": " + std::strerror(error_) : failure_;
}

int output_write_file(const std::string& path, const std::string& bytes, std::string* why) {
  OutputPath out;
  int err = 0;
  auto failed = [&](const std::string& what) {
    if (why) *why = path + ": " + what + (err ? std::string(": ") + std::strerror(err) : std::string());
    return 1;
  };
  if (out.begin(path.c_str(), {}, OutputPath::Special::refuse)) {
    err = out.error();
    return failed(out.failure());
  }
  const int fd = ::open(out.write_name().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return failed("cannot write");
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      ::close(fd);
      return failed("cannot write");
    }
    done += size_t(n);
  }
  // Read back at the next start, maybe after a crash: durable before it
  // replaces the old file.
  if (::fsync(fd) != 0) {
    err = errno;
    ::close(fd);
    return failed("cannot write");
  }
  if (::close(fd) != 0) {
    err = errno;
    return failed("cannot write");
  }
  if (out.commit()) {
    err = out.error();
    return failed(out.failure());
  }
  return 0;
}
