// Shared pieces exist once in the product's sources: a second copy of a
// checksum or a cache drifts from the first unnoticed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Product sources (not tests, benches or build trees) whose text `holds`
// something; paths relative to the root, sorted.
template <class Holds>
std::vector<std::string> sources_where(Holds holds) {
  const fs::path root = tsupport::source_dir();
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_directory() &&
        (rel.rfind("build", 0) == 0 || rel[0] == '.' || rel == "tests" || rel == "bench")) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string e = it->path().extension().string();
    if (!it->is_regular_file() || (e != ".h" && e != ".cpp" && e != ".c")) continue;
    std::ifstream f(it->path(), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    if (holds(s.str())) out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Sources holding any of the words, case-insensitively.
std::vector<std::string> sources_holding(const std::vector<std::string>& words) {
  return sources_where([&](const std::string& text) {
    const std::string t = lower(text);
    return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return t.find(lower(w)) != std::string::npos; });
  });
}

}  // namespace

TEST(OneCopy, Crc16HasOneRoutine) {
  // The generator in its direct and reflected spellings.
  const std::vector<std::string> expected = {"foundation/crc16.cpp", "foundation/crc16.h"};
  EXPECT_EQ(sources_holding({std::string("0x") + "8005", std::string("0x") + "a001"}), expected);
}

TEST(OneCopy, Ac3HeaderHasOneParser) {
  // The frame-size table (its 44.1 kHz 640 kbit/s row) and the sync word
  // test: two parsers of one header once disagreed on frame sizes.
  EXPECT_EQ(sources_holding({" 1393,"}), std::vector<std::string>{"foundation/ac3.cpp"});
  EXPECT_EQ(sources_holding({"== 0x77", "!= 0x77", "== 0x0b77", "!= 0x0b77"}), std::vector<std::string>{"foundation/ac3.h"});
}

TEST(OneCopy, FileCachesAreTheStampedTemplate) {
  // Every cache keyed by files is the one stamped template, so that forget()
  // reaches it and its stamps are compared one way: the probed-file list,
  // the demultiplexers, the GOP indexes, the access-unit lists, the stream
  // information, audio stream descriptions and verified clips.
  EXPECT_EQ(sources_holding({std::string("public ") + "FileCache"}), std::vector<std::string>{"foundation/file_stamp.h"});
  const std::vector<std::string> users = {
      "audio/dalist.h",        "clips/clip_streams.cpp", "clips/clip_verify.cpp", "clips/file_info.h",
      "demux/demuxer_cache.h", "demux/goplist_cache.h",  "foundation/probe.h"};
  EXPECT_EQ(sources_holding({std::string("Stamped") + "Cache<"}), users);
}

// True when the words occur in `line` in order, the last one not followed
// by a letter or digit (so "== 1" does not match "== 16").
bool in_order(const std::string& line, const std::vector<std::string>& words) {
  size_t at = 0;
  for (const auto& w : words) {
    at = line.find(w, at);
    if (at == std::string::npos) return false;
    at += w.size();
  }
  return at >= line.size() || !std::isalnum(static_cast<unsigned char>(line[at]));
}

TEST(OneCopy, StartCodeBytesComparedOnlyByTheCursor) {
  // A hand-written scan for a 00 00 01 prefix, by what it does: three bytes
  // tested against 0, 0 and 1 (x[i] == 0 && x[i + 1] == 0 && x[i + 2] == 1,
  // x[0] || x[1] || x[2] != 1, x[i] != 0 || ... || x[i + 2] != 1,
  // x[i] == 1 && x[i - 1] == 0 && x[i - 2] == 0), or the 01 byte searched
  // with memchr and the two zeros tested behind it.
  const auto found = sources_where([&](const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      std::string s;
      for (char c : line)
        if (c != ' ' && c != '\t') s += c;
      if (in_order(s, {"]==0&&", "]==0&&", "]==1"}) || in_order(s, {"]||", "]||", "]!=1"}) ||
          in_order(s, {"]!=0||", "]!=0||", "]!=1"}) || in_order(s, {"]==1&&", "]==0&&", "]==0"}))
        return true;
      const size_t m = s.find("memchr(");
      if (m != std::string::npos) {
        const size_t comma = s.find(',', m);
        if (comma != std::string::npos && (s.compare(comma, 6, ",0x01,") == 0 || s.compare(comma, 3, ",1,") == 0))
          return true;
      }
    }
    return false;
  });
  const std::vector<std::string> expected = {"foundation/start_code.h"};
  EXPECT_EQ(found, expected);
}

TEST(OneCopy, PictureTypesComparedThroughTheEnum) {
  // A coding type compared with a bare number (picture_coding_type == 3,
  // 1 != picture_coding_type(), get_pic_type(i) != 3,
  // read_picture_coding_type(p) > 4) instead of PictureType.
  const std::regex bare(R"((picture_coding_type|get_pic_type)\s*(\([^()]*\))?\s*(==|!=|<=|>=|<|>)\s*[1-4]\b)"
                        R"(|\b[1-4]\s*(==|!=|<=|>=|<|>)\s*[\w.>-]*(picture_coding_type|get_pic_type))");
  const auto found = sources_where([&](const std::string& text) { return std::regex_search(text, bare); });
  EXPECT_EQ(found, std::vector<std::string>{});
}
