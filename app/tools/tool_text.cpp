/*
 * Text helpers shared by tool windows: formatting a message around a name, finding which listed
 * volume holds a path, and parsing "key value" lines into strings or integer arrays. OutputDisks
 * keeps the list of fixed drives and checks an output volume's free space before a job, letting
 * the user ignore a shortfall.
 */
#include "app/tools/tool_text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cstdio>

#include "app/shell/file_utils.h"
#include "clips/text_fields.h"

std::string text_with_name(const char* fmt, const std::string& name) {
  // The buffer holds the name plus 256 bytes of format text. A negative snprintf result leaves the
  // string empty.
  std::string out(name.size() + 256, '\0');
  const int n = std::snprintf(out.data(), out.size(), fmt, name.c_str());
  out.resize(size_t(std::max(n, 0)));
  return out;
}

int volume_index(const std::vector<Volume>& disks, const std::string& path) {
  int best = -1;
  size_t len = 0;
  for (size_t i = 0; i < disks.size(); ++i) {
    const std::string& m = disks[i].mount;
    // The mount must match at a path-component boundary. With mounts "/" and "/data", the path
    // "/data/x" picks "/data" as the longer match, while "/database" falls back to "/".
    const bool under = path.compare(0, m.size(), m) == 0 &&
                       (m.size() == path.size() || m.back() == '/' || path[m.size()] == '/');
    if (under && (best < 0 || m.size() > len)) {
      best = int(i);
      len = m.size();
    }
  }
  return best;
}

int current_volume_index(const std::vector<Volume>& disks) {
  std::string here;
  get_full_path(".", &here);
  // Falls back to the first volume when the working directory is on none of them.
  return std::max(0, volume_index(disks, here));
}

bool key_line(const std::string& line, const char* key) { return line.compare(0, std::strlen(key), key) == 0; }

std::string after_key(const std::string& line, const char* key) {
  // Skips exactly one separator character after the key.
  const size_t at = std::strlen(key) + 1;
  return at < line.size() ? line.substr(at) : std::string();
}

std::vector<int> key_numbers(const std::string& text) {
  std::vector<int> out;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (at >= text.size()) break;
    size_t end = at;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    // strtol reads a non-numeric token as 0. The clamp keeps the value within int.
    const long v = std::strtol(text.substr(at, end - at).c_str(), nullptr, 10);
    out.push_back(int(std::clamp<long>(v, -2147483647L, 2147483647L)));
    at = end;
  }
  return out;
}

bool read_keyed_line(const std::string& line, std::initializer_list<KeyedText> texts,
                     std::initializer_list<KeyedInts> ints) {
  // Text keys are tried before integer keys, and the first key that prefixes the line wins. A key
  // that is a prefix of another must therefore come after it.
  for (const KeyedText& t : texts)
    if (key_line(line, t.key)) {
      *t.into = utils_strip_spaces(after_key(line, t.key));
      return true;
    }
  for (const KeyedInts& k : ints)
    if (key_line(line, k.key)) {
      const std::vector<int> v = key_numbers(after_key(line, k.key));
      // At most n values are stored. Fields without a number keep their former values.
      for (size_t i = 0; i < k.n && i < v.size(); ++i) k.into[i] = v[i];
      return true;
    }
  return false;
}

void OutputDisks::refresh() {
  list.clear();
  list_fixed_drives(&list, 20);
  index = current_volume_index(list);
}

bool OutputDisks::check(const std::string& path, double expected) {
  const int v = volume_index(list, path);
  // A path on no listed volume passes unchecked.
  if (v < 0) return true;
  index = v;
  Volume& d = list[size_t(v)];
  d.free_bytes = get_disk_free(d.mount);
  // Passes when the expected size does not exceed the refreshed free space, equality included, or
  // when the user answers Ignore.
  return !(expected > d.free_bytes) || warn_disk_space(d.mount) == PromptAnswer::Ignore;
}
