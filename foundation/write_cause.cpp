/*
 * Words the cause of a failed create or write for a user message, and tests whether a path can be
 * written now. output_write_refusal tries the write itself: it opens an existing file write-only
 * or creates and removes a missing one, then passes any errno to write_cause, which names the
 * folder taken from folder_of.
 */
#include "foundation/write_cause.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Examples: "a.mpg" gives ".", "/a.mpg" gives "/", "/x/a.mpg" gives "/x".
std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string write_cause(const std::string& path, int err) {
  const std::string dir = folder_of(path);
  switch (err) {
    case ENOENT:
    case ENOTDIR: return "the folder \"" + dir + "\" does not exist";
    case EACCES:
    case EPERM: {
      struct stat st {};
      // A file that exists but refuses writing is read-only itself; else
      // its folder refuses new files.
      if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(dir.c_str(), W_OK) == 0)
        return "the file \"" + path + "\" is read-only";
      return "the folder \"" + dir + "\" is read-only";
    }
    case EROFS: return "the disk holding \"" + dir + "\" is read-only";
    case ENOSPC:
    case EDQUOT: return "the disk is full";
    case ETXTBSY:
    case EBUSY: return "the file is in use";
    default: return std::strerror(err);
  }
}

std::string output_write_refusal(const std::string& path) {
  if (path.empty()) return "no file named";
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "\"" + path + "\" is a folder";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return write_cause(path, errno);
    ::close(fd);
    return {};
  }
  // O_EXCL fails when the file appeared after the stat, so only a file this call created is
  // unlinked.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return write_cause(path, errno);
  ::close(fd);
  ::unlink(path.c_str());
  return {};
}
