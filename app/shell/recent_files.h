// The File menu's list of the last movies and projects opened, newest
// first, kept between runs in "MPEG-Tamsel.ini" of the configuration folder
// (section "[Recent File List]", values "File1" to "File4").
#pragma once

#include <string>
#include <vector>

inline constexpr const char* kRecentFilesFileName = "MPEG-Tamsel.ini";

class RecentFiles {
 public:
  static constexpr int kSize = 4;

  // To the top; a path already listed moves there, the oldest falls off.
  // A name with a line end is not listed.
  void add(const std::string& path);
  void remove(const std::string& path);
  const std::vector<std::string>& paths() const { return paths_; }
  // Empty past the end.
  std::string at(int index) const;

  // Reading a missing or foreign file leaves the list empty.
  void read(const std::string& file);
  bool write(const std::string& file) const;

 private:
  std::vector<std::string> paths_;
};
