// Copied GOPs read in windows: only headers and picture tails are read into
// memory, the rest goes file to file, and the output equals the one written
// from the whole GOP.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demux/goplist.h"
#include "mux/save.h"
#include "record/gop_windows.h"
#include "support/support.h"

namespace {

using tsupport::fixture;
using tsupport::temp_dir;

// Offset of the n-th (0-based) 00 00 01 code in v, -1 when absent.
long nth_code(const std::vector<uint8_t>& v, uint8_t code, int n) {
  for (size_t i = 0; i + 4 <= v.size(); ++i)
    if (v[i] == 0 && v[i + 1] == 0 && v[i + 2] == 1 && v[i + 3] == code && n-- == 0) return long(i);
  return -1;
}

// The stream with 3000 bytes of user data behind its second picture's
// headers: longer than a first window.
std::string long_headers_copy(const std::string& in) {
  std::vector<uint8_t> v = tsupport::read_file(in);
  const long pic = nth_code(v, 0x00, 1);
  long at = pic;
  for (size_t i = size_t(pic) + 4; i + 4 <= v.size(); ++i)
    if (v[i] == 0 && v[i + 1] == 0 && v[i + 2] == 1 && v[i + 3] >= 1 && v[i + 3] <= 0xAF) {
      at = long(i);
      break;
    }
  std::vector<uint8_t> user = {0, 0, 1, 0xB2};
  user.resize(3004, 0x55);
  v.insert(v.begin() + at, user.begin(), user.end());
  const std::string out = temp_dir() + "/long_headers.m2v";
  tsupport::write_file(out, v);
  return out;
}

// Each GOP of `name` written twice by Save: from its whole bytes and from
// its windows. Returns the GOPs written in windows; both outputs in *a, *b.
int save_both_ways(const std::string& name, std::vector<uint8_t>* a, std::vector<uint8_t>* b, long* read_bytes,
                   long* gop_bytes) {
  GOPList list(name.c_str());
  EXPECT_TRUE(list.is_open());
  if (!list.is_open() || list.build_index() != 0) return -1;
  const ESData* es = list.get_es_data();
  const std::string out_a = temp_dir() + "/whole.m2v", out_b = temp_dir() + "/windows.m2v";
  auto whole = Save::create(out_a.c_str(), es->kind, es, 1);
  auto windows = Save::create(out_b.c_str(), es->kind, es, 1);
  EXPECT_TRUE(whole && windows);
  if (!whole || !windows) return -1;
  EXPECT_TRUE(windows->takes_gop_source());
  BSFile file(name.c_str(), 1);
  int windowed = 0;
  *read_bytes = *gop_bytes = 0;
  GOP g, w;
  for (int more = list.get_first_gop(&g, 1); more > 0; more = list.next_gop(&g, 1)) {
    std::vector<int> pics;
    for (int i = 0; i < g.pic_count; ++i) pics.push_back(g.get_pic_entry(i));
    const int n = g.valid_bytes();
    EXPECT_EQ(whole->save_vbs_gop(g.data, n, pics.data(), int(pics.size()), 0), n);
    w = static_cast<const LGOP&>(g);
    Save::GopSource source;
    if (!read_gop_windows(file, &w, &source)) {
      std::vector<uint8_t> copy(g.data, g.data + n);
      EXPECT_EQ(windows->save_vbs_gop(copy.data(), n, pics.data(), int(pics.size()), 0), n);
      continue;
    }
    ++windowed;
    *read_bytes += long(source.was.size());
    *gop_bytes += n;
    // What no window holds was never read.
    std::vector<bool> in(size_t(n), false);
    for (const Save::Span& win : source.windows)
      for (int i = win.at; i < win.end(); ++i) in[size_t(i)] = true;
    for (int i = 0; i < n; ++i)
      if (!in[size_t(i)] && w.data[i] != 0xFF) {
        ADD_FAILURE() << name << ": byte " << i << " outside the windows";
        break;
      }
    EXPECT_EQ(windows->save_vbs_gop(w.data, n, pics.data(), int(pics.size()), 0, source), n);
  }
  EXPECT_EQ(whole->close(), 0);
  EXPECT_EQ(windows->close(), 0);
  *a = tsupport::read_file(out_a);
  *b = tsupport::read_file(out_b);
  return windowed;
}

TEST(GopWindows, WindowedGopsWriteTheSameOutputFromTheFile) {
  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      {"MPEG-2 frame pictures", fixture("fa_sd.m2v")},
      {"MPEG-1", fixture("cut_m1.m1v")},
      {"headers beyond a first window", long_headers_copy(fixture("fa_sd.m2v"))},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> a, b;
    long read = 0, total = 0;
    const int windowed = save_both_ways(c.file, &a, &b, &read, &total);
    EXPECT_GT(windowed, 0) << c.what;
    ASSERT_FALSE(a.empty()) << c.what;
    EXPECT_TRUE(a == b) << c.what << ": outputs differ";
    // Headers and tails only came into memory.
    EXPECT_LT(read * 10, total) << c.what;
  }
}

TEST(GopWindows, FieldPicturesAndMissingBytesAreReadWhole) {
  // A picture coding extension that says "field": its second field lies
  // among the slices, where no window reaches.
  std::vector<uint8_t> v = tsupport::read_file(fixture("fa_sd.m2v"));
  long ext = -1;
  for (int k = 0; ext < 0; ++k) {
    const long at = nth_code(v, 0xB5, k);
    ASSERT_GE(at, 0);
    if ((v[size_t(at) + 4] >> 4) == 8) ext = at;
  }
  v[size_t(ext) + 6] = uint8_t((v[size_t(ext) + 6] & ~3) | 1);
  const std::string fields = temp_dir() + "/field.m2v";
  ASSERT_TRUE(tsupport::write_file(fields, v));
  GOPList list(fields.c_str());
  ASSERT_TRUE(list.is_open());
  ASSERT_EQ(list.build_index(), 0);
  GOP g;
  ASSERT_GT(list.get_first_gop(&g, 0), 0);
  BSFile file(fields.c_str(), 1);
  Save::GopSource source;
  EXPECT_FALSE(read_gop_windows(file, &g, &source));

  // A file cut short under the record: the read fails instead of leaving
  // 0xFF for bytes.
  const std::string cut = temp_dir() + "/cut.m2v";
  v.resize(size_t(g.byte_length) / 2);
  ASSERT_TRUE(tsupport::write_file(cut, v));
  BSFile short_file(cut.c_str(), 1);
  EXPECT_FALSE(read_gop_windows(short_file, &g, &source));

  // The file's bytes moved under the record (a byte inserted at its start
  // since the walk): the picture offsets miss their headers, so the GOP is
  // read whole and parsed instead of copied by stale offsets.
  std::vector<uint8_t> moved = tsupport::read_file(fixture("fa_sd.m2v"));
  GOPList plain(fixture("fa_sd.m2v").c_str());
  ASSERT_EQ(plain.build_index(), 0);
  GOP p;
  ASSERT_GT(plain.get_first_gop(&p, 0), 0);
  BSFile same(fixture("fa_sd.m2v").c_str(), 1);
  EXPECT_TRUE(read_gop_windows(same, &p, &source));
  moved.insert(moved.begin(), 0x00);
  const std::string shifted = temp_dir() + "/shifted.m2v";
  ASSERT_TRUE(tsupport::write_file(shifted, moved));
  BSFile shifted_file(shifted.c_str(), 1);
  EXPECT_FALSE(read_gop_windows(shifted_file, &p, &source));
}

TEST(GopWindows, FillKeepsTheWindowsAndReadsTheRest) {
  const std::string name = fixture("fa_sd.m2v");
  GOPList list(name.c_str());
  ASSERT_TRUE(list.is_open());
  ASSERT_EQ(list.build_index(), 0);
  GOP whole, g;
  ASSERT_GT(list.get_first_gop(&whole, 1), 0);
  g = static_cast<const LGOP&>(whole);
  BSFile file(name.c_str(), 1);
  Save::GopSource source;
  ASSERT_TRUE(read_gop_windows(file, &g, &source));
  const int n = g.byte_length;
  // A rewrite in a window stays; everything else is the source's.
  const int at = g.get_pic_entry(1);
  g.data[at + 4] ^= 0x40;
  ASSERT_TRUE(fill_gop_windows(source, g.data, n));
  std::vector<uint8_t> want(whole.data, whole.data + n);
  want[size_t(at) + 4] ^= 0x40;
  EXPECT_TRUE(std::vector<uint8_t>(g.data, g.data + n) == want);
}

}  // namespace
