#include "app/shell/kept_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/output_path.h"

bool write_kept_file(const std::string& path, const std::string& text, std::string* error) {
  return output_write_file(path, text, error) == 0;
}

bool read_kept_file(const std::string& path, std::string* text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Read straight into a string of the file's size (grown when the file
  // grows meanwhile).
  std::string out;
  struct stat st {};
  size_t have = 0;
  out.resize(::fstat(fd, &st) == 0 && st.st_size > 0 ? size_t(st.st_size) + 1 : 65536);
  for (;;) {
    if (have == out.size()) out.resize(out.size() * 2);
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
