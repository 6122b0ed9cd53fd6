/*
 * Keeps a registry of files in use: each input registers a callback that lists its current files,
 * each output one path, each under a token that release() drops. in_use() checks a path against
 * all of them with same_file(), which compares normalized spellings when neither file exists yet.
 */
#include "platform/file_use.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "foundation/output_path.h"

namespace {

std::string canonical_spelling(const std::string& p) {
  std::error_code ec;
  // When either step fails, the path is compared as given.
  const auto c = std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec), ec);
  return ec ? p : c.string();
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  if (output_same_file(a.c_str(), b.c_str())) return true;
  // Files not made yet (a job's output) are told apart by their spelling.
  struct stat st;
  // Reached only when output_same_file() found no match; if either file exists, the spellings are
  // not compared.
  if (::stat(a.c_str(), &st) == 0 || ::stat(b.c_str(), &st) == 0) return false;
  return canonical_spelling(a) == canonical_spelling(b);
}

struct SystemFileUse::Impl {
  std::mutex lock;
  int next = 1;
  std::map<int, std::function<std::vector<std::string>()>> inputs;
  std::map<int, std::string> outputs;
};

SystemFileUse::SystemFileUse() : impl_(new Impl) {}
SystemFileUse::~SystemFileUse() { delete impl_; }

int SystemFileUse::add_inputs(std::function<std::vector<std::string>()> lister) {
  std::lock_guard<std::mutex> g(impl_->lock);
  // Inputs and outputs draw tokens from one counter, so release() can erase a token from both
  // maps.
  const int t = impl_->next++;
  impl_->inputs[t] = std::move(lister);
  return t;
}

int SystemFileUse::add_output(const std::string& path) {
  std::lock_guard<std::mutex> g(impl_->lock);
  const int t = impl_->next++;
  impl_->outputs[t] = path;
  return t;
}

void SystemFileUse::release(int token) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->inputs.erase(token);
  impl_->outputs.erase(token);
}

bool SystemFileUse::in_use(const std::string& path) {
  if (path.empty()) return false;
  std::vector<std::function<std::vector<std::string>()>> listers;
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> g(impl_->lock);
    for (const auto& [t, l] : impl_->inputs) listers.push_back(l);
    for (const auto& [t, p] : impl_->outputs) names.push_back(p);
  }
  // Listers run after the lock is released, so one that calls back into this object does not block
  // on the non-recursive mutex.
  for (const auto& l : listers)
    if (l)
      for (auto& n : l()) names.push_back(std::move(n));
  for (const auto& n : names)
    if (!n.empty() && same_file(n, path)) return true;
  return false;
}

bool SystemFileUse::writable(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }
  // A missing file is probed by creating it exclusively and removing it again, which leaves
  // nothing behind.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(path.c_str());
  return true;
}
