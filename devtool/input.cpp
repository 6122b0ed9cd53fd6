#include "devtool/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "devtool/command.h"
#include "foundation/bsfile.h"
#include "foundation/mpeg_fields.h"
#include "foundation/output_path.h"
#include "foundation/probe.h"

namespace {

// Stills and movies are told by their first bytes; the MPEG probe does not
// know them.
InputKind magic_kind(const uint8_t* m, size_t n) {
  if (n >= 2 && m[0] == 'B' && m[1] == 'M') return InputKind::bmp;
  if (n >= 2 && m[0] == 0xFF && m[1] == 0xD8) return InputKind::jpeg;
  if (n >= 12 && !std::memcmp(m, "RIFF", 4) && !std::memcmp(m + 8, "AVI ", 4)) return InputKind::avi;
  if (n >= 8) {
    for (const char* atom : {"ftyp", "moov", "mdat", "wide", "free", "skip"})
      if (!std::memcmp(m + 4, atom, 4)) return InputKind::quicktime;
  }
  return InputKind::unknown;
}

InputKind kind_of_stream_type(StreamKind type) {
  switch (type) {
    case StreamKind::mpeg_audio:
    case StreamKind::mpeg2_audio:
      return InputKind::mpeg_audio;
    case StreamKind::ac3:
      return InputKind::ac3;
    case StreamKind::mpeg1_video:
    case StreamKind::mpeg2_video:
      return InputKind::video;
    case StreamKind::mpeg1_system:
    case StreamKind::vcd:
    case StreamKind::program:
    case StreamKind::svcd:
      return InputKind::program;
    case StreamKind::transport:
      return InputKind::transport;
    default:
      return InputKind::unknown;
  }
}

// Opens path for reading the way the readers will; -1 with errno set when
// it cannot be read. A folder opens, so it is refused here by its cause.
int open_checked(const char* path, struct stat* st) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, st) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  if (S_ISDIR(st->st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return -1;
  }
  return fd;
}

// A device, pipe or socket: told by stat, since opening a pipe waits for
// its writer.
bool names_stream(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// The inputs checked, with their sizes then: one smaller at the end of the
// command was cut while the command read it, also where no read met its
// new end (a save planned from the longer file).
std::vector<std::pair<std::string, uint64_t>>& watched_inputs() {
  static std::vector<std::pair<std::string, uint64_t>> inputs;
  return inputs;
}

void watch_input(const char* path, const struct stat& st) {
  if (S_ISREG(st.st_mode)) watched_inputs().emplace_back(path, uint64_t(st.st_size));
}

int refuse_not_regular(const char* path) {
  return dev_fail("<%s>: not a regular file (a device, pipe or socket has no end to read up to)", path);
}

// What the first bytes alone tell: an empty file, or a still or movie by
// its magic; unknown leaves it to the MPEG probes.
void classify(const uint8_t* head, size_t n, DevInput* in) {
  if (n == 0) {
    in->kind = InputKind::empty;
    return;
  }
  in->kind = magic_kind(head, n);
}

}  // namespace

const char* dev_kind_text(const DevInput& in) {
  switch (in.kind) {
    case InputKind::empty: return "an empty file";
    case InputKind::mpeg_audio: return "an MPEG audio elementary stream";
    case InputKind::ac3: return "an AC-3 elementary stream";
    case InputKind::video:
      return in.stream_type == StreamKind::mpeg1_video ? "an MPEG-1 video elementary stream"
                                                       : "an MPEG-2 video elementary stream";
    case InputKind::program:
      switch (in.stream_type) {
        case StreamKind::mpeg1_system: return "an MPEG-1 system stream (a program stream)";
        case StreamKind::vcd: return "a Video CD program stream";
        case StreamKind::svcd: return "a Super Video CD program stream";
        default: return "an MPEG-2 program stream";
      }
    case InputKind::transport: return "an MPEG-2 transport stream";
    case InputKind::bmp: return "a BMP picture";
    case InputKind::jpeg: return "a JPEG picture";
    case InputKind::quicktime: return "a QuickTime movie";
    case InputKind::avi: return "an AVI file";
    case InputKind::unknown: break;
  }
  return "a file of unknown kind";
}

int dev_input_readable(const char* path, uint64_t* size, bool stream_ok) {
  struct stat st;
  if (names_stream(path)) {
    if (!stream_ok) return refuse_not_regular(path);
    if (::access(path, R_OK) != 0) return dev_fail("<%s>: %s", path, std::strerror(errno));
    if (size) *size = 0;
    return 0;
  }
  const int fd = open_checked(path, &st);
  if (fd < 0) return dev_fail("<%s>: %s", path, std::strerror(errno));
  ::close(fd);
  watch_input(path, st);
  if (size) *size = static_cast<uint64_t>(st.st_size);
  return 0;
}

int dev_check_inputs_whole(int rc) {
  // Each file once, by the name the command was given where it can.
  std::vector<std::string> shrunk;
  const auto note = [&](const std::string& name) {
    const auto same = [&](const std::string& other) { return output_same_file(name.c_str(), other.c_str()); };
    if (std::find(shrunk.begin(), shrunk.end(), name) == shrunk.end() && std::none_of(shrunk.begin(), shrunk.end(), same))
      shrunk.push_back(name);
  };
  for (const auto& [name, size] : watched_inputs()) {
    struct stat st;
    if (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) < size) note(name);
  }
  for (const auto& name : bsfile_shrunk_files()) note(name);
  for (const auto& name : shrunk)
    dev_fail("<%s>: the file shrank while it was read: what was made from it is short", name.c_str());
  return shrunk.empty() || rc != 0 ? rc : 1;
}

bool dev_input(const char* path, DevInput* in) {
  *in = DevInput();
  if (names_stream(path)) {
    refuse_not_regular(path);
    return false;
  }
  struct stat st;
  const int fd = open_checked(path, &st);
  if (fd < 0) {
    dev_fail("<%s>: %s", path, std::strerror(errno));
    return false;
  }
  watch_input(path, st);
  in->size = static_cast<uint64_t>(st.st_size);
  uint8_t head[12] = {};
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  if (got < 0) {
    dev_fail("<%s>: %s", path, std::strerror(errno));
    return false;
  }
  classify(head, static_cast<size_t>(got), in);
  if (in->kind != InputKind::unknown) return true;
  if (auto rec = MPEGFileList::instance().find(path)) {
    in->stream_type = rec->stream_type;
    in->kind = kind_of_stream_type(rec->stream_type);
  }
  return true;
}

DevInput dev_input_of_bytes(const uint8_t* data, uint64_t size) {
  DevInput in;
  in.size = size;
  classify(data, static_cast<size_t>(std::min<uint64_t>(size, 12)), &in);
  if (in.kind != InputKind::unknown) return in;
  MPEGFile probe;
  if (!probe.detect_type(data, static_cast<int>(std::min<uint64_t>(size, kProbeBytes)))) {
    in.stream_type = probe.stream_type;
    in.kind = kind_of_stream_type(probe.stream_type);
  }
  return in;
}

int dev_input_of(const char* path, std::initializer_list<InputKind> accepted, const char* wanted, bool unknown_ok,
                 DevInput* out) {
  DevInput in;
  if (!dev_input(path, &in)) return 1;
  if (out) *out = in;
  return dev_refuse_kind(path, in, accepted, wanted, unknown_ok);
}

int dev_refuse_kind(const char* path, const DevInput& in, std::initializer_list<InputKind> accepted,
                    const char* wanted, bool unknown_ok) {
  if (unknown_ok && in.kind == InputKind::unknown) return 0;
  for (InputKind k : accepted)
    if (k == in.kind) return 0;
  // Commands over elementary streams will read these once the program and
  // transport demultiplexers exist.
  bool reads_streams = false;
  for (InputKind k : accepted)
    reads_streams |= k == InputKind::video || k == InputKind::mpeg_audio || k == InputKind::ac3;
  if (reads_streams && (in.kind == InputKind::program || in.kind == InputKind::transport))
    return dev_fail("<%s>: not %s: it is %s (%s streams are not supported yet)", path, wanted, dev_kind_text(in),
                    in.kind == InputKind::program ? "program" : "transport");
  return dev_fail("<%s>: not %s: it is %s", path, wanted, dev_kind_text(in));
}

namespace {
// The command line of the running command: any of its words that names an
// existing file may be an input.
std::vector<const char*>& argument_words() {
  static std::vector<const char*> words;
  return words;
}
}  // namespace

void dev_note_arguments(int argc, char** argv) {
  argument_words().assign(argv, argv + argc);
  // A stop or a crash removes what every output of the run (the command's
  // own and those its jobs write) holds under a temporary name.
  output_path_remove_on_signals({SIGTERM, SIGINT, SIGHUP, SIGPIPE});
  output_path_remove_on_crash();
}

int dev_refuse_input_as_output(const char* path) {
  // The output's own word names it once; any further word naming that
  // file is an input.
  int naming = 0;
  bool own = false;
  const char* input = nullptr;
  for (const char* word : argument_words()) {
    if (!word) continue;
    const bool is_own = !own && (word == path || std::strcmp(word, path) == 0);
    own = own || is_own;
    if (dev_same_file(word, path)) {
      ++naming;
      if (!is_own) input = word;
    }
  }
  if (input && naming > (own ? 1 : 0)) return dev_fail("<%s>: the output may not be the input <%s>", path, input);
  return 0;
}

namespace {
// Outputs written under a name of their own.
std::vector<OutputPath>& pending_outputs() {
  static std::vector<OutputPath> v;
  return v;
}
}  // namespace

std::string dev_output_name(const char* path) {
  // Opening truncates: an output that is one of the inputs (by another
  // name, a link or the same path) is refused before a byte is lost.
  if (dev_refuse_input_as_output(path)) return {};
  for (const auto& p : pending_outputs())
    if (p.target() == path) return p.write_name();
  OutputPath out;
  if (out.begin(path)) {
    dev_fail("<%s>: cannot open to write: %s", path, out.error() ? std::strerror(out.error()) : out.failure().c_str());
    return {};
  }
  if (out.direct()) return path;
  pending_outputs().push_back(std::move(out));
  return pending_outputs().back().write_name();
}

int dev_finish_outputs(int rc) {
  for (auto& p : pending_outputs()) {
    const std::string temp = p.write_name();
    // A writer that deleted its output (a stop that keeps nothing) leaves
    // the earlier file alone.
    struct stat st {};
    if (::lstat(temp.c_str(), &st) != 0) {
      p.discard();
      continue;
    }
    if (rc == 0 && p.commit() != 0)
      rc = dev_fail("<%s>: cannot write: %s", p.target().c_str(), std::strerror(p.error()));
    p.discard();
  }
  pending_outputs().clear();
  return rc;
}

FILE* dev_open_output(const char* path) {
  const std::string name = dev_output_name(path);
  if (name.empty()) return nullptr;
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) dev_fail("<%s>: cannot open to write: %s", path, std::strerror(errno));
  return f;
}

bool dev_same_file(const char* a, const char* b) { return output_same_file(a, b); }

int dev_check_range(const char* what, long long n, long long count) {
  if (n >= 0 && n < count) return 0;
  if (count <= 0) return dev_fail("%s %lld: the file has none", what, n);
  return dev_fail("%s %lld outside 0..%lld", what, n, count - 1);
}
