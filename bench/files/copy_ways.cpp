// One copy of a file's bytes from offset AT to the end into OUT after LEAD
// bytes of its own, by one of the ways the file layer can take, timed:
//   kernel  copy_file_range in 4 MiB calls
//   pipe    splice through a 1 MiB pipe
//   buffer  pread and pwrite through a 256 KiB buffer
//   mapped  pwrite from 4 MiB stretches of the source mapped with their
//           pages filled in one call
// With "writeback" the finished 32 MiB windows of the output are handed to
// the disk one window behind, as the file layer's default flush does (here
// on the copying thread). Prints the way, the wall time and the processor
// time of the copy in seconds. For bench/copy_ways.sh.
// Usage: bench_copy_ways SRC AT OUT LEAD WAY [writeback]
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kStep = 4 << 20;
constexpr size_t kPipe = 1 << 20;
constexpr size_t kPiece = 256 << 10;
constexpr uint64_t kWindow = 32 << 20;

double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Bytes of a write at `at` that end on the output's piece boundary.
size_t piece(uint64_t at, size_t left) { return std::min(left, kPiece - size_t(at % kPiece)); }

int fail(const char* what) {
  std::fprintf(stderr, "copy_ways: %s: %s\n", what, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: bench_copy_ways SRC AT OUT LEAD kernel|pipe|buffer|mapped [writeback]\n");
    return 2;
  }
  const std::string way = argv[5];
  const bool writeback = argc > 6 && std::string(argv[6]) == "writeback";
  const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (in < 0 || ::fstat(in, &st) != 0) return fail("source");
  const uint64_t size = uint64_t(st.st_size);
  loff_t from = std::atoll(argv[2]);
  const int out = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return fail("output");
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = cpu_seconds();
  const std::vector<uint8_t> lead(size_t(std::atoll(argv[4])), 0);
  if (!lead.empty() && ::pwrite(out, lead.data(), lead.size(), 0) != ssize_t(lead.size())) return fail("lead");
  loff_t to = loff_t(lead.size());
  int pipe_fd[2] = {-1, -1};
  if (way == "pipe" && (::pipe2(pipe_fd, O_CLOEXEC) != 0 || ::fcntl(pipe_fd[1], F_SETPIPE_SZ, int(kPipe)) < int(kPipe)))
    return fail("pipe");
  std::vector<uint8_t> buf(kPiece);
  uint64_t handed = 0;
  while (uint64_t(from) < size) {
    const size_t want = size_t(std::min<uint64_t>(kStep, size - uint64_t(from)));
    if (way == "kernel") {
      for (size_t done = 0; done < want;) {
        const ssize_t n = ::copy_file_range(in, &from, out, &to, want - done, 0);
        if (n <= 0) return fail("copy_file_range");
        done += size_t(n);
      }
    } else if (way == "pipe") {
      for (size_t done = 0; done < want;) {
        const ssize_t n = ::splice(in, &from, pipe_fd[1], nullptr, std::min(kPipe, want - done), SPLICE_F_MOVE);
        if (n <= 0) return fail("splice in");
        for (ssize_t left = n; left > 0;) {
          const ssize_t w = ::splice(pipe_fd[0], nullptr, out, &to, size_t(left), SPLICE_F_MOVE);
          if (w <= 0) return fail("splice out");
          left -= w;
        }
        done += size_t(n);
      }
    } else if (way == "buffer") {
      for (size_t done = 0; done < want;) {
        const ssize_t r = ::pread(in, buf.data(), piece(uint64_t(to), want - done), from);
        if (r <= 0) return fail("pread");
        if (::pwrite(out, buf.data(), size_t(r), to) != r) return fail("pwrite");
        from += r, to += r, done += size_t(r);
      }
    } else if (way == "mapped") {
      const uint64_t start = uint64_t(from) / 4096 * 4096;
      const size_t length = size_t(uint64_t(from) - start) + want;
      void* m = ::mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, in, off_t(start));
      if (m == MAP_FAILED) return fail("mmap");
      const auto* bytes = static_cast<const uint8_t*>(m) + (uint64_t(from) - start);
      for (size_t done = 0; done < want;) {
        const ssize_t w = ::pwrite(out, bytes + done, piece(uint64_t(to), want - done), to);
        if (w <= 0) return fail("pwrite");
        from += w, to += w, done += size_t(w);
      }
      ::munmap(m, length);
    } else {
      std::fprintf(stderr, "copy_ways: unknown way '%s'\n", way.c_str());
      return 2;
    }
    const uint64_t behind = uint64_t(to) >= 2 * kWindow ? (uint64_t(to) / kWindow - 1) * kWindow : 0;
    if (writeback && behind > handed) {
      ::sync_file_range(out, off_t(handed), off_t(behind - handed), SYNC_FILE_RANGE_WRITE);
      handed = behind;
    }
  }
  ::close(out);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%s%s %.3f %.3f\n", way.c_str(), writeback ? "+writeback" : "", wall, cpu_seconds() - c0);
  return 0;
}
