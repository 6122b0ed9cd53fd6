// The demultiplexers, their writers, the multiplexers and the recorder stay
// readable: no function of demux/, demux_write/, mux/ or record/ runs over
// 150 lines. A function is counted from its first line at the left margin to
// the closing brace at the margin.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support.h"

namespace fs = std::filesystem;

namespace {

bool starts_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// The first line of a definition: at the margin, with a parameter list,
// and a body opening before any statement ends.
bool opens_function(const std::vector<std::string>& lines, size_t i) {
  const std::string& l = lines[i];
  if (l.empty() || std::isspace(static_cast<unsigned char>(l[0])) || l.find('(') == std::string::npos) return false;
  for (const char* p : {"namespace", "struct", "class", "enum", "using", "static_assert", "template", "#", "//", "}",
                        "extern", "typedef", "[["})
    if (starts_with(l, p)) return false;
  for (size_t j = i; j < lines.size() && j < i + 6; ++j) {
    const std::string& t = lines[j];
    const size_t end = t.find_last_not_of(" \t\r");
    if (end == std::string::npos) continue;
    if (t[end] == ';') return false;
    if (t[end] == '{') return true;
  }
  return false;
}

// "file:line name (n lines)" for each function longer than max_lines.
std::vector<std::string> long_functions(const fs::path& dir, size_t max_lines) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string ext = e.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    std::ifstream f(e.path());
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!opens_function(lines, i)) continue;
      size_t j = i + 1;
      while (j < lines.size() && lines[j] != "}") ++j;
      if (j - i + 1 > max_lines)
        out.push_back(e.path().filename().string() + ":" + std::to_string(i + 1) + " " + lines[i].substr(0, 60) +
                      " (" + std::to_string(j - i + 1) + " lines)");
      i = j;
    }
  }
  return out;
}

}  // namespace

TEST(FunctionLength, StreamFunctionsStayUnder150Lines) {
  for (const char* folder : {"demux", "demux_write", "mux", "record"}) {
    const fs::path dir = fs::path(tsupport::source_dir()) / folder;
    ASSERT_TRUE(fs::is_directory(dir)) << folder;
    const std::vector<std::string> found = long_functions(dir, 150);
    EXPECT_TRUE(found.empty()) << folder << ": " << ::testing::PrintToString(found);
    // The counting itself: a threshold below the longest function finds it.
    EXPECT_FALSE(long_functions(dir, 60).empty()) << folder;
  }
}
