/*
 * Finds free space and mount points on Linux: parse_mount_table filters a mount table's text down
 * to local disk mount points, and SystemDisk reads the table at table_ and asks statvfs and stat
 * about paths. free_bytes and mount_of both climb from a path to its nearest existing parent
 * before asking.
 */
#include "platform/disk.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace {

// Decodes a backslash followed by three octal digits, the first 0 to 3, into one byte, as \040
// becomes 32, a space; any other backslash is kept as it is.
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> parse_mount_table(const std::string& text) {
  static const std::set<std::string> skip = {"proc",  "sysfs",   "devtmpfs", "devpts",  "tmpfs",   "cgroup",
                                             "cgroup2", "nfs",   "nfs4",     "cifs",    "smb3",    "sshfs",
                                             "fuse.sshfs", "autofs", "squashfs", "overlay", "iso9660", "udf"};
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string dev, mount, type;
    if (!(f >> dev >> mount >> type)) continue;
    if (dev.empty() || dev[0] == '#' || dev.rfind("/dev/", 0) != 0 || skip.count(type)) continue;
    // Loop devices are mounted images (snaps, CDs), not disks to save to.
    if (dev.rfind("/dev/loop", 0) == 0) continue;
    const std::string m = unescape(mount);
    // A mount point that appears on more than one line is listed once, at its first place.
    bool seen = false;
    for (const auto& o : out) seen = seen || o == m;
    if (!seen) out.push_back(m);
  }
  return out;
}

double SystemDisk::free_bytes(const std::string& path) {
  std::string p = path.empty() ? std::string(".") : path;
  for (;;) {
    struct statvfs st;
    // f_bavail counts blocks free to unprivileged users, in units of f_frsize. When the path
    // fails, its parent is tried: a/b, then a, then .; /x/y, then /x, then /; once . or / fails
    // too, the answer is 0.0.
    if (::statvfs(p.c_str(), &st) == 0) return double(st.f_bavail) * double(st.f_frsize);
    const size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) {
      if (p == ".") return 0.0;
      p = ".";
    } else if (slash == 0) {
      if (p == "/") return 0.0;
      p = "/";
    } else {
      p.resize(slash);
    }
  }
}

std::vector<Volume> SystemDisk::volumes() {
  std::ifstream in(table_);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<Volume> out;
  for (const auto& m : parse_mount_table(text.str())) {
    struct statvfs st;
    // Mount points that statvfs cannot read are dropped from the list.
    if (::statvfs(m.c_str(), &st) != 0) continue;
    out.push_back({m, double(st.f_bavail) * double(st.f_frsize)});
  }
  return out;
}

std::string SystemDisk::mount_of(const std::string& path) {
  // The nearest existing folder of the path, absolute.
  std::string p = path.empty() ? std::string(".") : path;
  struct stat st {};
  while (::stat(p.c_str(), &st) != 0) {
    const size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) p = ".";
    else p = slash == 0 ? "/" : p.substr(0, slash);
    if (p == "." || p == "/") {
      if (::stat(p.c_str(), &st) != 0) return {};
      break;
    }
  }
  char* real = ::realpath(p.c_str(), nullptr);
  if (!real) return {};
  const std::string abs = real;
  std::free(real);
  // The longest mount point above it on the same device: bind mounts and
  // file systems of every kind count, so that a path on a memory or network
  // file system is not taken for the root's.
  std::ifstream in(table_);
  std::string line, best;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string dev, mount;
    if (!(f >> dev >> mount)) continue;
    const std::string m = unescape(mount);
    // The mount point must be a whole-component prefix: /home covers /home and /home/x but not
    // /homer, and / covers every path.
    const bool under = abs.compare(0, m.size(), m) == 0 && (abs.size() == m.size() || m == "/" || abs[m.size()] == '/');
    struct stat ms {};
    // The mount point must be on the same device as the folder found, so a point the path lies
    // under only by name does not count; with >=, a later line for the same point wins.
    if (under && m.size() >= best.size() && ::stat(m.c_str(), &ms) == 0 && ms.st_dev == st.st_dev) best = m;
  }
  return best;
}
