#include "app/shell/kept_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "foundation/output_path.h"

bool write_kept_file(const std::string& path, const std::string& text, std::string* error) {
  return output_write_file(path, text, error) == 0;
}

bool read_kept_file(const std::string& path, std::string* text) {
  // Without O_NONBLOCK a pipe named like a kept file holds the opening
  // until a writer comes: the program would hang at its start.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  // Only a regular file of a bounded size: a device (/dev/zero) or a pipe
  // never ends, and nothing the program keeps comes near the bound.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > kKeptFileLimit) {
    ::close(fd);
    return false;
  }
  // Read straight into a string of the file's size (grown when the file
  // grows meanwhile, up to the bound).
  std::string out(size_t(st.st_size) + 1, '\0');
  size_t have = 0;
  for (;;) {
    if (have == out.size()) {
      if (out.size() > kKeptFileLimit) {
        ::close(fd);
        return false;
      }
      out.resize(std::min<size_t>(out.size() * 2, kKeptFileLimit + 1));
    }
    const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    have += size_t(n);
  }
  out.resize(have);
  ::close(fd);
  *text = std::move(out);
  return true;
}
