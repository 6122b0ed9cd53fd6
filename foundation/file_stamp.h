// What the process-wide caches key a file by, and the one cache template
// they share: an entry answers only while its file has the same real path,
// size and modification time, and forget() drops a file from every cache at
// once (the windows call it when a file changes on disk).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

struct FileStamp {
  std::string path;  // real path: symbolic links and "." / ".." resolved
  uint64_t size = 0;  // for a list of files (.mbs), the length of its stream
  int64_t mtime_ns = 0;

  // The stamp of the file as it is now; none when it cannot be looked at.
  // Reads the file system: never call it under a cache lock.
  static std::optional<FileStamp> of(const char* name);
  // The real path of name, or its absolute normal form when the file is gone.
  static std::string real_path(const char* name);

  bool operator==(const FileStamp&) const = default;
};

// Drops every entry of the file from all stamped caches.
void forget(const char* name);

// A cache keyed by files, reachable by forget(). The most derived class
// enlists at the end of its constructor and delists first thing in its
// destructor: forget() must never reach a cache half made or half gone.
class FileCache {
 public:
  FileCache() = default;
  virtual ~FileCache() { delist(); }
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;
  // Drops the entries of a real path; true when there were some.
  virtual bool forget_path(const std::string& path) = 0;

 protected:
  void enlist();
  void delist();  // once enlisted; a second call does nothing
};

// One value per file, or per part of a file when Part is given (the key is
// then stamp and part: a GOP index per video stream of a file). Lookups take
// a stamp made outside the lock; entries of the path under another stamp
// are stale and go. Values are copied out, never lent. With a capacity, a
// put beyond it drops the entry used least recently.
template <class Value, class Part = void>
class StampedCache : public FileCache {
  struct Whole {
    bool operator==(const Whole&) const = default;
  };
  using Key = std::conditional_t<std::is_void_v<Part>, Whole, Part>;

 public:
  explicit StampedCache(size_t capacity = 0) : capacity_(capacity) { enlist(); }
  ~StampedCache() override { delist(); }
  // A copy of the value stored under this stamp; none when there is none or
  // the stored one was made from another version of the file (dropped then).
  std::optional<Value> find(const FileStamp& stamp)
    requires std::is_void_v<Part>
  {
    return find_if(stamp, [](const Key&) { return true; });
  }
  std::optional<Value> find(const FileStamp& stamp, const Key& part)
    requires(!std::is_void_v<Part>)
  {
    return find_if(stamp, [&](const Key& k) { return k == part; });
  }
  // The first part of the file, in entry order, that `matches` accepts.
  template <class Match>
  std::optional<Value> find_if(const FileStamp& stamp, Match matches) {
    std::lock_guard<std::mutex> lock(mutex_);
    drop_stale(stamp);
    for (Entry& e : entries_)
      if (e.stamp.path == stamp.path && matches(e.part)) {
        e.used = ++clock_;
        return e.value;
      }
    return std::nullopt;
  }
  // Stores value for the file (and part), replacing what was held for them;
  // the entry's index.
  int put(const FileStamp& stamp, Value value)
    requires std::is_void_v<Part>
  {
    return put_part(stamp, Key{}, std::move(value));
  }
  int put(const FileStamp& stamp, const Key& part, Value value)
    requires(!std::is_void_v<Part>)
  {
    return put_part(stamp, part, std::move(value));
  }
  // What find_if(stamp, matches) holds, or else value, stored under part:
  // two threads that built the same entry end up sharing the first one.
  template <class Match>
  Value find_or_put(const FileStamp& stamp, const Key& part, Match matches, Value value) {
    std::lock_guard<std::mutex> lock(mutex_);
    drop_stale(stamp);
    for (Entry& e : entries_)
      if (e.stamp.path == stamp.path && matches(e.part)) {
        e.used = ++clock_;
        return e.value;
      }
    put_locked(stamp, part, value);
    return value;
  }
  // False when there is no entry at index.
  bool erase(int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || index >= static_cast<int>(entries_.size())) return false;
    entries_.erase(entries_.begin() + index);
    return true;
  }
  // Drops every part of the file.
  bool forget_path(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::erase_if(entries_, [&](const Entry& e) { return e.stamp.path == path; }) > 0;
  }
  // Whether an entry of the real path is held (stale or not).
  bool holds(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& e : entries_)
      if (e.stamp.path == path) return true;
    return false;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
  }
  int count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(entries_.size());
  }

 private:
  struct Entry {
    FileStamp stamp;
    Key part;
    Value value;
    uint64_t used = 0;
  };
  void drop_stale(const FileStamp& stamp) {
    std::erase_if(entries_, [&](const Entry& e) { return e.stamp.path == stamp.path && !(e.stamp == stamp); });
  }
  int put_part(const FileStamp& stamp, const Key& part, Value value) {
    std::lock_guard<std::mutex> lock(mutex_);
    return put_locked(stamp, part, std::move(value));
  }
  int put_locked(const FileStamp& stamp, const Key& part, Value value) {
    drop_stale(stamp);
    for (size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].stamp.path == stamp.path && entries_[i].part == part) {
        entries_[i] = {stamp, part, std::move(value), ++clock_};
        return static_cast<int>(i);
      }
    if (capacity_ > 0 && entries_.size() >= capacity_) {
      size_t oldest = 0;
      for (size_t i = 1; i < entries_.size(); ++i)
        if (entries_[i].used < entries_[oldest].used) oldest = i;
      entries_.erase(entries_.begin() + static_cast<long>(oldest));
    }
    entries_.push_back({stamp, part, std::move(value), ++clock_});
    return static_cast<int>(entries_.size()) - 1;
  }
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  size_t capacity_ = 0;
  uint64_t clock_ = 0;
};
