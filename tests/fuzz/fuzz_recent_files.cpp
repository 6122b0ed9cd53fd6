// Recent-file lists of arbitrary bytes: at most four names, none empty or
// twice, and what was read writes out and reads back the same.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "app/shell/recent_files.h"
#include "fuzz_temp_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzTempFile in(data, size);
  if (!in.path()) return 0;
  RecentFiles list;
  list.read(in.path());
  const auto& paths = list.paths();
  const std::set<std::string> distinct(paths.begin(), paths.end());
  if (paths.size() > size_t(RecentFiles::kSize) || distinct.size() != paths.size() || distinct.count(""))
    std::abort();
  char dir[] = "/tmp/fuzz-recent-XXXXXX";
  if (!mkdtemp(dir)) return 0;
  const std::string out = std::string(dir) + "/MPEG-Tamsel.ini";
  RecentFiles again;
  if (!list.write(out)) std::abort();
  again.read(out);
  if (again.paths() != paths) std::abort();
  unlink(out.c_str());
  rmdir(dir);
  return 0;
}
