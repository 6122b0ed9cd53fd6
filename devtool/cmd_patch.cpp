// patch FILE [--bit-rate BITS] [--vbv-size BITS] [--vbv-delay-add TICKS]
// [--stream ID]: the in-place modifiers over a finished file.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "demux/demuxer_cache.h"
#include "demux_write/stream_cut.h"
#include "devtool/command.h"
#include "devtool/input.h"
#include "foundation/output_path.h"

namespace {

// The file's bytes and permissions into to; 0 or the system's error.
int copy_with_mode(const char* from, const std::string& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  struct stat st {};
  if (!ec && ::stat(from, &st) == 0 && ::chmod(to.c_str(), st.st_mode & 07777) != 0) return errno;
  return ec.value();
}

int run_patch(int argc, char** argv) {
  if (argc < 2 || argc % 2 != 0) return dev_bad_count("patch", argc);
  long long bit_rate = -1, vbv_size = -1, delay_add = 0, id = 0xE0;
  bool delay_given = false;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    long long v = 0;
    if (!dev_parse_int(argv[i + 1], &v)) return dev_usage("patch", "%s needs a number, not '%s'", argv[i], argv[i + 1]);
    if (opt == "--bit-rate" && v > 0 && v <= 0x7FFFFFFF) bit_rate = v;
    else if (opt == "--vbv-size" && v > 0 && v <= 0x7FFFFFFF) vbv_size = v;
    else if (opt == "--vbv-delay-add" && v >= -65535 && v <= 65535) delay_add = v, delay_given = true;
    else if (opt == "--stream" && v >= 0xE0 && v <= 0xEF) id = v;
    else return dev_usage("patch", "bad option or value '%s %s'", argv[i], argv[i + 1]);
  }
  const char* name = argv[1];
  if (dev_input_of(name, {InputKind::video, InputKind::program, InputKind::transport},
                   "a video elementary, program or transport stream", false))
    return 1;
  // The patches go into a copy renamed over the file when all are done: a
  // run stopped part-way leaves the file as it was, so that running it
  // again adds the delay once, not twice where the first run got to.
  OutputPath copy;
  if (copy.begin(name, {}, OutputPath::Special::refuse))
    return dev_fail("<%s>: cannot patch: %s", name, copy.reason().c_str());
  if (const int rc = copy_with_mode(name, copy.write_name()))
    return dev_fail("<%s>: cannot copy: %s", name, std::strerror(rc));
  int sequences = 0, pictures = 0;
  {
    std::unique_ptr<DeMuxer> dmx(demuxer_create(copy.write_name().c_str(), 0));
    if (!dmx) return dev_fail("<%s>: cannot open", name);
    if (bit_rate > 0) {
      sequences = modify_seqhdr(*dmx, int(id), int(bit_rate));
      if (sequences < 0) return dev_fail("<%s>: cannot patch the bit rate (open for update or write failed)", name);
    }
    if (vbv_size > 0 || delay_given) {
      pictures = modify_vbv(*dmx, int(id), vbv_size > 0 ? int(vbv_size) : 0, int(delay_add));
      if (pictures < 0) return dev_fail("<%s>: cannot patch the VBV values (open for update or write failed)", name);
    }
  }
  if (copy.commit()) return dev_fail("<%s>: cannot patch: %s", name, copy.reason().c_str());
  std::printf("patch sequence_headers=%d pictures=%d\n", sequences, pictures);
  return 0;
}

}  // namespace

TAMSEL_DEV_COMMAND(patch, "FILE [--bit-rate BITS] [--vbv-size BITS] [--vbv-delay-add TICKS] [--stream ID]",
                   "rewrites bit rate, VBV buffer size and vbv_delay of a video stream in place", run_patch);
