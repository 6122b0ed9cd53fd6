// What the oracles say of a cut: decoded frames and error messages.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "support/oracle_cache.h"
#include "support/support.h"

namespace cut_oracles {

// One decode of the video serves both questions below: its frames' md5 and
// what it prints at -v error (the lines that are neither md5 nor comment).
inline std::vector<std::string> video_decode_lines(const std::string& file) {
  std::string out;
  EXPECT_EQ(tsupport::run_cached("ffmpeg -nostdin -v error -i " + tsupport::sh_quote(file) +
                                     " -map 0:v -fps_mode passthrough -f framemd5 - 2>&1",
                                 {file}, &out),
            0);
  return tsupport::split_lines(out);
}

// "0,          0,          0,        1,   115200, 0123...cdef"
inline bool is_md5_line(const std::string& l) {
  const size_t comma = l.rfind(',');
  if (comma == std::string::npos || l.size() - comma != 34 || l[comma + 1] != ' ') return false;
  for (size_t i = comma + 2; i < l.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(l[i]))) return false;
  return true;
}

// md5 of each decoded video frame, in display order (a message of the
// decoder counts as a frame that matches nothing).
inline std::vector<std::string> frame_md5s(const std::string& file) {
  std::vector<std::string> md5s;
  for (const auto& l : video_decode_lines(file)) {
    if (l.empty() || l[0] == '#') continue;
    md5s.push_back(l.substr(l.rfind(',') + 1));
  }
  return md5s;
}

// What ffprobe and a decode of the video print at -v error.
inline std::string oracle_errors(const std::string& file) {
  std::string a, b;
  tsupport::run_cached("ffprobe -v error " + tsupport::sh_quote(file) + " 2>&1", {file}, &a);
  for (const auto& l : video_decode_lines(file))
    if (!l.empty() && l[0] != '#' && !is_md5_line(l)) b += l + "\n";
  return a + b;
}

// B pictures right after the first I picture of a GOP (coded order).
inline int leading_b(const std::string& types) {
  int n = 0;
  for (size_t i = types.find('I') + 1; i < types.size() && types[i] == 'B'; ++i) ++n;
  return n;
}

}  // namespace cut_oracles
