// The fuzz input as a file, for readers that open files: written to a new
// temporary file that is removed when the holder goes.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

class FuzzTempFile {
 public:
  // suffix: a name ending that readers go by (".VOB").
  FuzzTempFile(const uint8_t* data, size_t size, const std::string& suffix = "") {
    std::string path = "/tmp/fuzz_inputXXXXXX" + suffix;
    const int fd = mkstemps(path.data(), static_cast<int>(suffix.size()));
    if (fd < 0) return;
    path_ = path;
    ok_ = size == 0 || write(fd, data, size) == ssize_t(size);
    close(fd);
  }
  ~FuzzTempFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  FuzzTempFile(const FuzzTempFile&) = delete;
  FuzzTempFile& operator=(const FuzzTempFile&) = delete;
  // Null when the file could not be written.
  const char* path() const { return ok_ ? path_.c_str() : nullptr; }

 private:
  std::string path_;
  bool ok_ = false;
};
