// File-to-file copies of the file layer: the bytes of the source range land
// at the output's position, a source that ends early gives fewer, a list of
// files copies through its own reads, and a full or limited output reports
// the bytes that really arrived.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <string>
#include <vector>

#include "foundation/bsfile.h"
#include "support/support.h"

namespace {

std::atomic<int> g_copy_flushes{0};
void copy_count_flush(int) { ++g_copy_flushes; }

struct NoSync {
  BSFlushFunction old;
  NoSync() : old(bsfile_set_flush_function(copy_count_flush)) { g_copy_flushes = 0; }
  ~NoSync() { bsfile_set_flush_function(old); }
};

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    v[i] = uint8_t(seed >> 16);
  }
  return v;
}

// The bytes written to `name` and opened for reading.
BSFile source_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  if (!tsupport::write_file(name, bytes)) return BSFile();
  return BSFile(name.c_str(), 1);
}

// Runs fn on a thread of its own (this one may hold a pipe from an earlier
// copy) while every descriptor below a low limit is taken, so that no copy
// can make a pipe.
template <typename Fn>
void without_descriptors(Fn fn) {
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  std::vector<int> taken;
  struct rlimit lim = old;
  lim.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  pthread_t t;
  const int made = pthread_create(
      &t, nullptr,
      [](void* arg) -> void* {
        (*static_cast<Fn*>(arg))();
        return nullptr;
      },
      &fn);
  if (made == 0) pthread_join(t, nullptr);
  for (int fd : taken) ::close(fd);
  setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_EQ(made, 0);
}

TEST(BSFileCopy, RangesOfPlainFilesAndLists) {
  NoSync no_sync;
  const std::string dir = tsupport::temp_dir();
  const std::vector<uint8_t> a = pattern(4500000, 1), b = pattern(300000, 2);
  ASSERT_TRUE(tsupport::write_file(dir + "/a.bin", a));
  ASSERT_TRUE(tsupport::write_file(dir + "/b.bin", b));
  ASSERT_TRUE(tsupport::write_file(dir + "/ab.mbs", [&] {
    const std::string t = "[MBSFile]\nNumFile= 2\nFile= " + dir + "/a.bin\nFile= " + dir + "/b.bin\n";
    return std::vector<uint8_t>(t.begin(), t.end());
  }()));
  std::vector<uint8_t> want = {'h', 'e', 'a', 'd'};
  {
    int err = 0;
    BSFile src((dir + "/a.bin").c_str(), 1, &err);
    ASSERT_EQ(err, 0);
    BSFile out((dir + "/out.bin").c_str(), 2, &err);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(out.write(want.data(), want.size()), want.size());
    src.seek(FileOffset::from_u64(77), 0);
    // Past the flush interval: the copy counts as written data.
    EXPECT_EQ(out.copy_from(src, FileOffset::from_u64(12345), 4300000), 4300000u);
    EXPECT_EQ(src.tell().value(), 77u);
    EXPECT_EQ(out.tell().value(), 4300004u);
    EXPECT_GE(g_copy_flushes.load(), 1);
    want.insert(want.end(), a.begin() + 12345, a.begin() + 12345 + 4300000);
    // Source and output at one place within a page and at another, each
    // across the flush interval.
    for (const uint64_t at : {uint64_t(4300004 % 4096 + 4096), uint64_t(4096 * 3 + 1)}) {
      const size_t before = size_t(out.tell().value());
      EXPECT_EQ(out.copy_from(src, FileOffset::from_u64(at), 4200000), 4200000u) << at;
      EXPECT_EQ(out.tell().value(), before + 4200000u);
      want.insert(want.end(), a.begin() + long(at), a.begin() + long(at) + 4200000);
    }
    // The source ends first: only what it holds.
    EXPECT_EQ(out.copy_from(src, FileOffset::from_u64(a.size() - 100), 1000), 100u);
    want.insert(want.end(), a.end() - 100, a.end());
    // A list: across the join of its members.
    BSFile list((dir + "/ab.mbs").c_str(), 1, &err);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(list.kind(), BSFile::Kind::multi);
    EXPECT_EQ(out.copy_from(list, FileOffset::from_u64(a.size() - 50), 150), 150u);
    want.insert(want.end(), a.end() - 50, a.end());
    want.insert(want.end(), b.begin(), b.begin() + 100);
    EXPECT_EQ(list.tell().value(), 0u);
  }
  EXPECT_TRUE(tsupport::read_file(dir + "/out.bin") == want);
  // A source that is no plain file is read through a buffer.
  struct stat st {};
  if (::stat("/dev/zero", &st) == 0 && S_ISCHR(st.st_mode)) {
    int err = 0;
    BSFile zero("/dev/zero", 1, &err);
    ASSERT_EQ(err, 0);
    BSFile out((dir + "/zeros.bin").c_str(), 2, &err);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(out.write(want.data(), 3), 3u);
    EXPECT_EQ(out.copy_from(zero, FileOffset::from_u64(4096), 2500000), 2500000u);
    out.close();
    std::vector<uint8_t> zeros(want.begin(), want.begin() + 3);
    zeros.resize(2500003, 0);
    EXPECT_TRUE(tsupport::read_file(dir + "/zeros.bin") == zeros);
  }
}

// With no descriptor left for a pipe, bytes elsewhere in their page than
// in the output's are written from a mapping of the source, and still
// arrive whole.
TEST(BSFileCopy, WithoutADescriptorForAPipeCopiesFromAMapping) {
  NoSync no_sync;
  const std::string dir = tsupport::temp_dir();
  const std::vector<uint8_t> a = pattern(2500000, 4);
  BSFile src = source_file(dir + "/a.bin", a);
  ASSERT_EQ(src.kind(), BSFile::Kind::plain);
  int err = 0;
  BSFile out((dir + "/out.bin").c_str(), 2, &err);
  ASSERT_EQ(err, 0);
  size_t got = 0;
  without_descriptors([&] { got = out.copy_from(src, FileOffset::from_u64(4104), 2400000); });
  EXPECT_EQ(got, 2400000u);
  out.close();
  const std::vector<uint8_t> want(a.begin() + 4104, a.begin() + 4104 + 2400000);
  EXPECT_TRUE(tsupport::read_file(dir + "/out.bin") == want);
}

// Each way of copying gives the source's bytes: at one place within a page
// (the system's copy), elsewhere through a pipe of ours or, for long copies
// whose pipe would copy backward, from a mapping; across write pieces and
// flush intervals, into the temporary folder and into a memory file system
// where there is one.
TEST(BSFileCopy, EveryPlaceWithinAPageGivesTheSourcesBytes) {
  NoSync no_sync;
  // Untimed: each kind of place takes its first full stretch through the
  // pipe and its second from the mapping (the timing's turns).
  bsfile_forget_copy_trials();
  const std::string dir = tsupport::temp_dir();
  const std::vector<uint8_t> a = pattern(5000000, 6);
  BSFile src = source_file(dir + "/a.bin", a);
  ASSERT_EQ(src.kind(), BSFile::Kind::plain);
  int err = 0;
  std::vector<std::string> outs = {dir + "/out.bin"};
  struct stat st {};
  if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0)
    outs.push_back("/dev/shm/tamsel-copy-" + std::to_string(::getpid()) + ".bin");
  for (const std::string& name : outs) {
    BSFile out(name.c_str(), 2, &err);
    ASSERT_EQ(err, 0) << name;
    std::vector<uint8_t> want(4096 * 3, 1);
    ASSERT_EQ(out.write(want.data(), want.size()), want.size());
    // The output at a page's start; the source's bytes 0, 8, 13, 3796 and
    // 4076 bytes into theirs: the system's copy, then forward twice and
    // backward twice, each through the pipe and the mapping.
    for (const uint64_t in_page : {0, 8, 13, 3796, 4076}) {
      const uint64_t at = 4096 * 5 + in_page;
      const size_t n = 4194304 + 300000 - size_t(at % 4096);
      EXPECT_EQ(out.copy_from(src, FileOffset::from_u64(at), n), n) << name << " " << at;
      want.insert(want.end(), a.begin() + long(at), a.begin() + long(at + n));
      // Back to the page's start for the next, so each begins where it says.
      const std::vector<uint8_t> fill(size_t(4096 - out.tell().value() % 4096), 2);
      ASSERT_EQ(out.write(fill.data(), fill.size()), fill.size());
      want.insert(want.end(), fill.begin(), fill.end());
    }
    out.close();
    EXPECT_TRUE(tsupport::read_file(name) == want) << name;
    if (name.rfind("/dev/shm/", 0) == 0) ::unlink(name.c_str());
  }
}

// A source cut short after it was opened (a recording replaced while a
// save reads it): the copy gives the bytes the file still holds, in order,
// says it got fewer, and the source is marked shrunk. Bytes at another place
// within a page than the output's go through a pipe, or, without a
// descriptor for one, are written from a mapping of the source, whose pages
// past the new end are missing (no fault may reach the process); at the
// same place the system copies them.
TEST(BSFileCopy, SourceCutShortGivesWhatItStillHolds) {
  NoSync no_sync;
  tsupport::TraceCapture trace;
  const std::string dir = tsupport::temp_dir();
  const std::vector<uint8_t> a = pattern(9000000, 5);
  struct Case {
    uint64_t from;
    size_t lead, count, cut_to;
  } cases[] = {
      {1, 0, 8000000, 300000},        // ends in the first piece
      {3, 5, 8000000, 6000000},       // in a later piece, part way through a write piece
      {4096 * 7 + 9, 0, 8000000, 4194304 + 4096 * 7},  // on a piece's page boundary
      {8, 8, 8000000, 300000},        // at one place within a page
      {5, 0, 8000000, 3},             // before the first byte asked for
      {3796, 0, 8000000, 6000000},    // from a mapping first, even with a pipe
  };
  for (const bool pipe : {true, false}) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      const std::string src_name = dir + "/src" + std::to_string(i) + ".bin";
      const std::string out_name = dir + "/out" + std::to_string(i) + ".bin";
      BSFile src = source_file(src_name, a);
      ASSERT_EQ(src.kind(), BSFile::Kind::plain);
      int err = 0;
      ASSERT_EQ(::truncate(src_name.c_str(), off_t(c.cut_to)), 0);
      size_t got = 0;
      {
        BSFile out(out_name.c_str(), 2, &err);
        ASSERT_EQ(err, 0);
        const std::vector<uint8_t> lead(c.lead, 9);
        ASSERT_EQ(out.write(lead.data(), lead.size()), lead.size());
        const auto copy = [&] { got = out.copy_from(src, FileOffset::from_u64(c.from), c.count); };
        if (pipe)
          copy();
        else
          without_descriptors(copy);
      }
      const size_t held = c.cut_to > c.from ? size_t(c.cut_to - c.from) : 0;
      EXPECT_EQ(got, held) << i << " pipe " << pipe;
      std::vector<uint8_t> want(c.lead, 9);
      want.insert(want.end(), a.begin() + long(std::min<size_t>(c.from, c.cut_to)), a.begin() + long(c.cut_to));
      EXPECT_TRUE(tsupport::read_file(out_name) == want) << i << " pipe " << pipe;
      EXPECT_TRUE(src.plain()->shrunk()) << i << " pipe " << pipe;
    }
  }
}

// The way a copy takes first follows the places within a page: the
// system's copy where they agree, the mapping only for long copies whose
// pipe would copy backward (the output's place 1-127 bytes past the
// source's within 256) and that lie a cache line apart or more, else the
// pipe; the buffer last.
TEST(BSFileCopy, OrderOfWaysFollowsThePlacesWithinAPage) {
  using W = BSCopyWay;
  bsfile_forget_copy_trials();  // before any copy has timed the ways
  constexpr size_t kLong = 64 << 20, kShort = 1 << 20;
  const struct {
    uint64_t apart;
    size_t count;
    std::vector<W> ways;
  } cases[] = {
      {0, kLong, {W::kernel, W::pipe, W::mapped, W::buffer}},
      {4096 * 3, kShort, {W::kernel, W::pipe, W::mapped, W::buffer}},  // taken modulo the page
      {123, kLong, {W::mapped, W::pipe, W::buffer}},
      {123, kShort, {W::pipe, W::mapped, W::buffer}},  // too short to map
      {127, kLong, {W::mapped, W::pipe, W::buffer}},
      {128, kLong, {W::pipe, W::mapped, W::buffer}},  // forward from here
      {255, kLong, {W::pipe, W::mapped, W::buffer}},
      {256, kLong, {W::pipe, W::mapped, W::buffer}},
      {257, kLong, {W::mapped, W::pipe, W::buffer}},
      {492, kLong, {W::pipe, W::mapped, W::buffer}},
      {2053, kLong, {W::mapped, W::pipe, W::buffer}},
      {5, kLong, {W::pipe, W::mapped, W::buffer}},   // backward, but too near to map
      {63, kLong, {W::pipe, W::mapped, W::buffer}},
      {64, kLong, {W::mapped, W::pipe, W::buffer}},
      {uint64_t(0) - 5, kLong, {W::pipe, W::mapped, W::buffer}},  // the output 5 bytes before: 4091
      {uint64_t(0) - 4000, kLong, {W::mapped, W::pipe, W::buffer}},  // 96
  };
  for (const auto& c : cases) {
    const BSCopyOrder o = bsfile_copy_order(c.apart, c.count);
    EXPECT_EQ(std::vector<W>(o.way, o.way + o.count), c.ways) << c.apart << " " << c.count;
  }
}

uint64_t g_fake_now = 0;
int g_fake_calls = 0;
uint64_t g_pipe_ns = 0, g_map_ns = 0;
// Each timed stretch reads the clock twice; the turns go pipe, mapping,
// pipe, mapping.
uint64_t fake_copy_clock() {
  const int call = g_fake_calls++;
  if (call % 2) g_fake_now += (call / 2) % 2 ? g_map_ns : g_pipe_ns;
  return g_fake_now;
}

// Long copies that choose between the pipe and the mapping time stretches
// of both; the faster then leads for that kind of place, whatever the
// places alone would choose, from the rest of the copy that timed on, and
// the bytes are the source's throughout. A pipe that cannot be made
// teaches nothing.
TEST(BSFileCopy, LongCopiesTimeThePipeAndTheMappingAndKeepTheFaster) {
  using W = BSCopyWay;
  NoSync no_sync;
  const std::string dir = tsupport::temp_dir();
  const size_t n = 4 * size_t(kBSFlushInterval) + 70000;
  const std::vector<uint8_t> a = pattern(n + 8192, 8);
  BSFile src = source_file(dir + "/a.bin", a);
  ASSERT_EQ(src.kind(), BSFile::Kind::plain);
  const BSCopyClock old = bsfile_set_copy_clock(fake_copy_clock);
  constexpr size_t kLong = 64 << 20;
  const struct {
    uint64_t apart;  // 123: the pipe copies backward; 200: forward
    uint64_t pipe_ns, map_ns;
    W first;
  } cases[] = {
      {123, 5000, 1000, W::mapped},
      {123, 1000, 5000, W::pipe},  // the places alone choose the mapping
      {200, 1000, 5000, W::pipe},
      {200, 5000, 1000, W::mapped},  // the places alone choose the pipe
  };
  for (const auto& c : cases) {
    bsfile_forget_copy_trials();
    g_fake_calls = 0, g_pipe_ns = c.pipe_ns, g_map_ns = c.map_ns;
    int err = 0;
    BSFile out((dir + "/out.bin").c_str(), 2, &err);
    ASSERT_EQ(err, 0);
    std::vector<uint8_t> want(size_t(c.apart), 1);
    ASSERT_EQ(out.write(want.data(), want.size()), want.size());
    const uint64_t mapped = bsfile_copied_by(W::mapped), piped = bsfile_copied_by(W::pipe);
    EXPECT_EQ(out.copy_from(src, FileOffset::from_u64(4096), n), n) << c.apart;
    out.close();
    // Two timed stretches of each (a pipe's fill, a flush interval from a
    // mapping), then all the rest the faster way.
    const uint64_t by_map = bsfile_copied_by(W::mapped) - mapped, by_pipe = bsfile_copied_by(W::pipe) - piped;
    EXPECT_EQ(by_map + by_pipe, n) << c.apart;
    if (c.first == W::pipe)
      EXPECT_EQ(by_map, 2 * uint64_t(kBSFlushInterval)) << c.apart;
    else
      EXPECT_LE(by_pipe, 2 * uint64_t(kBSFlushInterval)) << c.apart;
    want.insert(want.end(), a.begin() + 4096, a.begin() + 4096 + long(n));
    EXPECT_TRUE(tsupport::read_file(dir + "/out.bin") == want) << c.apart;
    EXPECT_EQ(g_fake_calls, 8) << c.apart;
    EXPECT_EQ(bsfile_copy_order(c.apart, kLong).way[0], c.first) << c.apart << " " << c.pipe_ns;
  }
  bsfile_forget_copy_trials();
  g_fake_calls = 0;
  int err = 0;
  BSFile out((dir + "/out2.bin").c_str(), 2, &err);
  ASSERT_EQ(err, 0);
  const std::vector<uint8_t> lead(123, 1);
  ASSERT_EQ(out.write(lead.data(), lead.size()), lead.size());
  size_t got = 0;
  without_descriptors([&] { got = out.copy_from(src, FileOffset::from_u64(4096), n); });
  EXPECT_EQ(got, n);
  EXPECT_EQ(bsfile_copy_order(123, kLong).way[0], W::mapped);  // the places' own choice
  bsfile_set_copy_clock(old);
  bsfile_forget_copy_trials();
}

TEST(BSFileCopy, FullOrLimitedOutputReportsWhatArrived) {
  NoSync no_sync;
  tsupport::TraceCapture trace;
  const std::string dir = tsupport::temp_dir();
  ASSERT_TRUE(tsupport::write_file(dir + "/a.bin", pattern(600000, 3)));
  int err = 0;
  BSFile src((dir + "/a.bin").c_str(), 1, &err);
  ASSERT_EQ(err, 0);
  struct stat st {};
  if (::stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode)) {
    BSFile full("/dev/full", 3, &err);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(full.copy_from(src, FileOffset(), 10000), 0u);
  }
  // A file-size limit stops the copy part way.
  const std::string path = dir + "/limited.bin";
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = old;
  // From the source's first page, from its second byte and, for a long
  // copy 300 bytes behind the output's place, from a mapping (three ways of
  // copying); the limit falls in the first bytes written, or, after a
  // lead-in, past the first 256 KiB boundary of the output.
  struct Case {
    uint64_t from;
    size_t lead, limit, count;
  } cases[] = {{0, 0, 4096, 500000},
               {1, 0, 4096, 500000},
               {1, 100, 300000, 500000},
               {1, 262144, 300000, 500000},
               {4096 - 300, 0, 300000, 5000000}};
  const int kCases = int(std::size(cases));
  std::vector<size_t> wrote(std::size(cases));
  for (int i = 0; i < kCases; ++i) {
    lim.rlim_cur = cases[i].limit;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    BSFile out((path + std::to_string(i)).c_str(), 2);
    const std::vector<uint8_t> lead(cases[i].lead, 7);
    EXPECT_EQ(out.write(lead.data(), lead.size()), lead.size());
    wrote[i] = out.copy_from(src, FileOffset::from_u64(cases[i].from), cases[i].count);
  }
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  const std::vector<uint8_t> a = tsupport::read_file(dir + "/a.bin");
  for (int i = 0; i < kCases; ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(wrote[i], c.limit - c.lead) << i;
    const std::vector<uint8_t> got = tsupport::read_file(path + std::to_string(i));
    ASSERT_EQ(got.size(), c.limit) << i;
    EXPECT_TRUE(std::equal(got.begin() + long(c.lead), got.end(), a.begin() + long(c.from))) << i;
  }
  // The copies cut short left bytes in this thread's pipe: the next copy
  // through it must not start with them.
  {
    BSFile out((path + "after").c_str(), 2);
    EXPECT_EQ(out.copy_from(src, FileOffset::from_u64(5), 400000), 400000u);
  }
  const std::vector<uint8_t> after = tsupport::read_file(path + "after");
  EXPECT_TRUE(after == std::vector<uint8_t>(a.begin() + 5, a.begin() + 400005));
}

}  // namespace
