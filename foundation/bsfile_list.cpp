/*
 * Reads list files: text with an [MBSFile] header, a NumFile= count on the next line, then File=
 * lines naming members and, for a byte range, a Segment= line. read_mbs_file resolves and checks
 * each member through accepted_member and returns nothing unless the announced count is reached;
 * read_mbs_file_segments yields one file and one range. BSMFile reads its members back to back as
 * one stream, keeping each member's start within the joined offsets, and BSegFile reads only a
 * range of one file. The member check is one process-wide atomic function pointer shared by every
 * list read.
 */
#include "foundation/bsfile_list.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/trace.h"
#include "foundation/utils.h"

namespace {

// Null lets every readable regular file pass as a member.
std::atomic<BSMemberCheck> g_member_check{nullptr};

constexpr size_t kMaxLine = 511;
constexpr int kMaxMembers = 256;

// At least one character must come before ".mbs", so ".mbs" alone (n = 4) is no list name; case is
// ignored.
bool has_mbs_extension(const char* name) {
  const size_t n = name ? std::strlen(name) : 0;
  return n >= 5 && strcasecmp(name + n - 4, ".mbs") == 0;
}

// The lines of a list file (each cut to kMaxLine characters); false when it
// does not open or is too long.
bool read_lines(const char* name, std::vector<std::string>* lines) {
  if (!name || !*name) return false;
  FILE* f = std::fopen(name, "rb");
  if (!f) return false;
  std::string text;
  char chunk[4096];
  size_t got;
  bool ok = true;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    text.append(chunk, got);
    // A file past kMbsMaxBytes is refused whole, not cut.
    if (text.size() > size_t(kMbsMaxBytes)) {
      ok = false;
      break;
    }
  }
  std::fclose(f);
  if (!ok) return false;
  size_t pos = 0;
  // A final newline adds no empty line, since pos then equals text.size(); "a\n\nb" gives "a", "",
  // "b".
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLine) line.resize(kMaxLine);
    lines->push_back(std::move(line));
    pos = eol + 1;
  }
  return true;
}

std::string trimmed(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  const size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

// The text after key in line, when line holds key and it is not the tail of
// a longer key ("NumFile=" holds "File=").
bool value_after(const std::string& line, const char* key, std::string* value) {
  const size_t at = line.find(key);
  if (at == std::string::npos) return false;
  // Only the first occurrence of the key is looked at, so a line whose first "File=" ends
  // "NumFile=" gives no File= value. The value keeps everything after the key; callers trim it.
  if (at > 0 && std::strcmp(key, "File=") == 0 && std::isalpha(static_cast<unsigned char>(line[at - 1]))) return false;
  *value = line.substr(at + std::strlen(key));
  return true;
}

// Header, then the count on the line right after it. The index of the first
// line after the count, or -1.
int parse_head(const std::vector<std::string>& lines, int* count) {
  size_t i = 0;
  while (i < lines.size() && lines[i].find("[MBSFile]") == std::string::npos) ++i;
  if (i + 1 >= lines.size()) return -1;
  std::string v;
  if (!value_after(lines[i + 1], "NumFile=", &v)) return -1;
  char* end = nullptr;
  const long n = std::strtol(v.c_str(), &end, 10);
  // strtol skips leading blanks and ignores trailing text: "NumFile= 3x" gives 3.
  if (end == v.c_str() || n < 1 || n > kMaxMembers) return -1;
  *count = int(n);
  return int(i + 2);
}

// Absolute name of a member: as written when absolute, else beside the list,
// else from the working folder. Empty when it does not open.
std::string member_path(const std::string& list, const std::string& member) {
  if (member.empty()) return "";
  std::vector<std::string> tries;
  if (member[0] == '/') {
    tries.push_back(member);
  } else {
    // realpath resolves the list's own links, so a relative member is looked for beside the real
    // list file; when it fails only the working folder is tried.
    char* full = realpath(list.c_str(), nullptr);
    if (full) {
      std::string dir(full);
      std::free(full);
      // Keeping the text up to and including the last slash gives the list's folder with its
      // trailing slash.
      tries.push_back(dir.substr(0, dir.rfind('/') + 1) + member);
    }
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) tries.push_back(std::string(cwd) + "/" + member);
  }
  for (const auto& t : tries) {
    struct stat st;
    // The first try that is a regular file wins; folders and missing names fall through to the
    // next.
    if (stat(t.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return t;
  }
  return "";
}

// A member the list may name: a readable file that is no list itself (a
// list naming itself or another list is refused) and that the registered
// check accepts.
std::string accepted_member(const char* list, const std::string& line_value) {
  const std::string name = trimmed(line_value);
  // Lists are refused by extension alone, whatever their content.
  if (name.empty() || has_mbs_extension(name.c_str())) return "";
  const std::string full = member_path(list, name);
  if (full.empty()) return "";
  int err = 0;
  // Opening in mode 1 proves the member readable; the registered check runs only after that.
  BSFBase probe(full.c_str(), 1, &err);
  if (err) return "";
  probe.close();
  const BSMemberCheck check = g_member_check.load();
  if (check && !check(full.c_str())) return "";
  return full;
}

}  // namespace

BSMemberCheck bsfile_set_member_check(BSMemberCheck check) { return g_member_check.exchange(check); }

int utils_is_mbs_file(const char* name) {
  if (!has_mbs_extension(name)) return 0;
  std::vector<std::string> lines;
  if (!read_lines(name, &lines)) return 0;
  // No header is checked: any line holding the text "File=", a "NumFile=" line included, makes
  // this 1.
  for (const auto& l : lines)
    if (l.find("File=") != std::string::npos) return 1;
  return 0;
}

std::vector<std::string> read_mbs_file(const char* name) {
  std::vector<std::string> lines;
  if (!read_lines(name, &lines)) return {};
  int count = 0;
  const int first = parse_head(lines, &count);
  if (first < 0) {
    trace("read_mbs_file (ERROR): <%s> has no [MBSFile] header with a NumFile= count of 1..%d\n", name, kMaxMembers);
    return {};
  }
  std::vector<std::string> names;
  // Refused members are skipped, so later lines can fill the count: NumFile=2 with File=a
  // (missing), File=b, File=c gives b and c; lines after the count is met are ignored.
  for (size_t i = size_t(first); i < lines.size() && int(names.size()) < count; ++i) {
    std::string v;
    if (!value_after(lines[i], "File=", &v)) continue;
    std::string full = accepted_member(name, v);
    if (!full.empty()) names.push_back(std::move(full));
  }
  // All or nothing: one member short returns an empty list.
  if (int(names.size()) < count) {
    trace("read_mbs_file (ERROR): <%s> announces %d files, %d accepted\n", name, count, int(names.size()));
    return {};
  }
  return names;
}

int read_mbs_file_segments(const char* name, std::string* file, FileOffset* start, FileOffset* end) {
  std::vector<std::string> lines;
  if (!read_lines(name, &lines)) return 0;
  int count = 0;
  const int first = parse_head(lines, &count);
  if (first < 0) return 0;
  std::string held;
  bool found = false;
  FileOffset from, to;
  // The scan stops at the first usable Segment=; File= lines after it are not read, and the last
  // accepted File= before it is the one kept.
  for (size_t i = size_t(first); i < lines.size() && !found; ++i) {
    std::string v;
    if (value_after(lines[i], "Segment=", &v)) {
      double a = 0, b = 0;
      // A bad parse or a negative start gives the empty range 0 0, which sets found to false.
      if (std::sscanf(v.c_str(), " %lf %lf", &a, &b) != 2 || a < 0) a = b = 0;
      // Judged in whole bytes: "0 .25" is no range once the fraction goes.
      from.from_double(a);
      to.from_double(b);
      // An empty or reversed range does not end the scan; a later Segment= line may still give
      // one.
      found = to.greater(from);
    } else if (value_after(lines[i], "File=", &v)) {
      std::string full = accepted_member(name, v);
      if (!full.empty()) held = std::move(full);
    }
  }
  if (held.empty() || !found) return 0;
  if (file) *file = held;
  if (start) *start = from;
  if (end) *end = to;
  return 1;
}

// ---------------------------------------------------------------------------
// BSMFile

int BSMFile::open(const std::vector<std::string>& names) {
  // Members that fail to open are skipped; open fails only when none opens. Sizes 10 and 20 give
  // starts 0 and 10 and a size of 30.
  close();
  uint64_t total = 0;
  for (const auto& n : names) {
    int err = 0;
    auto m = std::make_unique<BSFBase>(n.c_str(), 1, &err);
    if (err) continue;
    starts_.push_back(total);
    total += m->size().value();
    names_.push_back(m->name());
    members_.push_back(std::move(m));
  }
  if (members_.empty()) return 1;
  current_ = 0;
  size_ = FileOffset::from_u64(total);
  return 0;
}

void BSMFile::close() {
  names_.clear();
  members_.clear();
  starts_.clear();
  current_ = 0;
  size_ = FileOffset();
}

size_t BSMFile::read(void* buffer, size_t count) {
  if (members_.empty() || !buffer) return 0;
  auto* p = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    BSFBase& m = *members_[current_];
    done += m.read(p + done, count - done);
    // A member ending before its size at open stops the read rather than moving on, so the joined
    // offsets stay true.
    if (done == count) break;
    if (m.tell().value() < m.size().value()) {
      trace("BSMFile::read (ERROR): <%s> ends before its size at open\n", m.name() ? m.name() : "");
      break;
    }
    // After the last member the position stays at its end.
    if (current_ + 1 >= members_.size()) break;
    ++current_;
    members_[current_]->seek(FileOffset(), 0);
  }
  return done;
}

FileOffset BSMFile::seek(const FileOffset& offset, int whence) {
  if (members_.empty()) return FileOffset();
  const uint64_t size = size_.value();
  uint64_t target = whence == 2 ? FileOffset::minus(size_, offset).value() : offset.value();
  // Handled here because lower_bound would give index 0 for target 0, and subtracting 1 would
  // wrap.
  if (target == 0) {
    current_ = 0;
    members_[0]->seek(FileOffset(), 0);
    return FileOffset();
  }
  // At or past the end the last member sits at its own end.
  if (target >= size) {
    current_ = members_.size() - 1;
    members_[current_]->seek(members_[current_]->size(), 0);
    return size_;
  }
  // The member whose range (start, start + size] holds the target.
  const auto it = std::lower_bound(starts_.begin(), starts_.end(), target);
  // With starts 0 and 10: target 10 finds index 1, so member 0 at offset 10 (its end); target 11
  // finds the end of starts_, so member 1 at offset 1.
  current_ = size_t(it - starts_.begin()) - 1;
  members_[current_]->seek(FileOffset::from_u64(target - starts_[current_]), 0);
  return tell();
}

FileOffset BSMFile::tell() const {
  if (members_.empty()) return FileOffset();
  return FileOffset::from_u64(starts_[current_] + members_[current_]->tell().value());
}

// ---------------------------------------------------------------------------
// BSegFile

int BSegFile::open(const char* name, FileOffset start, FileOffset end) {
  // This check comes before close(), so a refused range leaves any file already open in place.
  if (start.greater_or_equal(end)) return 1;
  close();
  int err = 0;
  auto f = std::make_unique<BSFBase>(name, 1, &err);
  // Only an end within the size at open is accepted; with start < end, start lies inside the file
  // too.
  if (err || end.greater(f->size())) {
    if (!err) trace("BSegFile::open (ERROR): segment end %.0f beyond <%s>\n", end.to_double(), name);
    return 1;
  }
  file_ = std::move(f);
  start_ = start;
  end_ = end;
  length_ = FileOffset::minus(end, start);
  file_->seek(start_, 0);
  return 0;
}

void BSegFile::close() {
  file_.reset();
  length_ = start_ = end_ = FileOffset();
}

size_t BSegFile::read(void* buffer, size_t count) {
  if (!file_) return 0;
  // A position below start_ is moved back to it before any read.
  if (file_->tell().less(start_)) file_->seek(start_, 0);
  const uint64_t pos = file_->tell().value();
  // Reads stop at end_; at or past it they give 0.
  const uint64_t left = end_.value() > pos ? end_.value() - pos : 0;
  const size_t n = size_t(std::min<uint64_t>(count, left));
  return n ? file_->read(buffer, n) : 0;
}

FileOffset BSegFile::seek(const FileOffset& offset, int whence) {
  if (!file_) return FileOffset();
  // whence 2 counts back from end_, every other whence from start_; the result is clamped to the
  // range.
  FileOffset target = whence == 2 ? FileOffset::minus(end_, offset) : FileOffset::plus(offset, start_);
  if (target.less(start_)) target = start_;
  if (target.greater(end_)) target = end_;
  file_->seek(target, 0);
  return tell();
}

FileOffset BSegFile::tell() const {
  if (!file_) return FileOffset();
  // Positions are relative to start_, so 0 is the first byte of the range.
  return FileOffset::minus(file_->tell(), start_);
}
