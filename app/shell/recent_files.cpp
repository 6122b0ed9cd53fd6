/*
 * Keeps recently used paths newest first, at most kSize of them, and reads and writes them as
 * numbered File lines under a [Recent File List] section through the kept-file helpers.
 */
#include "app/shell/recent_files.h"

#include <algorithm>

#include "app/shell/kept_file.h"
#include "app/shell/text_lines.h"

void RecentFiles::add(const std::string& path) {
  // A name with a line end in it could not be kept in the list's file.
  if (path.empty() || path.find_first_of("\r\n") != std::string::npos) return;
  // Removing first moves a repeated path to the front instead of listing it twice.
  remove(path);
  paths_.insert(paths_.begin(), path);
  if (paths_.size() > size_t(kSize)) paths_.resize(size_t(kSize));
}

void RecentFiles::remove(const std::string& path) { std::erase(paths_, path); }

std::string RecentFiles::at(int index) const {
  return index >= 0 && size_t(index) < paths_.size() ? paths_[size_t(index)] : std::string();
}

void RecentFiles::read(const std::string& file) {
  paths_.clear();
  std::string text;
  if (!read_kept_file(file, &text)) return;
  bool in_section = false;
  std::vector<std::string> slots(static_cast<size_t>(kSize));
  for (const std::string& line : text_lines(text)) {
    if (!line.empty() && line[0] == '[') {
      in_section = line == "[Recent File List]";
      continue;
    }
    if (!in_section || line.rfind("File", 0) != 0) continue;
    const size_t eq = line.find('=');
    // Only a key of exactly five characters whose last lies from '1' to '0' + kSize counts;
    // "File12=x" has its '=' at 6 and is skipped.
    if (eq != 5 || line[4] < '1' || line[4] > '0' + kSize) continue;
    // A later line for the same slot overwrites an earlier one.
    slots[size_t(line[4] - '1')] = line.substr(eq + 1);
  }
  // Listed in slot order; a gap or a repeat is skipped.
  for (auto it = slots.rbegin(); it != slots.rend(); ++it) add(*it);
}

bool RecentFiles::write(const std::string& file) const {
  std::string text = "[Recent File List]\n";
  for (size_t i = 0; i < paths_.size(); ++i) text += "File" + std::to_string(i + 1) + "=" + paths_[i] + "\n";
  return write_kept_file(file, text);
}
