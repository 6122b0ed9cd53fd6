// A video stream stored in blocks of any size yields the same access
// units, stamps and sequence-header places: the parse reads most of a block
// where it lies and joins only the bytes around block edges, also where a
// header with a long run of user data spans several blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "foundation/es_data.h"
#include "mux/es.h"
#include "mux/muxer.h"
#include "support/support.h"

namespace {

using namespace tsupport;
using Bytes = std::vector<uint8_t>;

struct Seen {
  int64_t at;
  int type;
  double pts;
  bool operator==(const Seen&) const = default;
};

// Stores bytes in blocks of the given sizes (cycled; 0: all at once), then
// sends everything and lists each unit start and sequence header met.
std::vector<Seen> units_of(const ESData& d, const Bytes& bytes, const std::vector<int>& sizes, int* first_vbv) {
  ES es(StreamKind::program, d, 2025, 1);
  EXPECT_EQ(es.error(), 0);
  es.set_limit(int64_t(1) << 30);
  size_t at = 0;
  for (size_t k = 0; at < bytes.size(); ++k) {
    const int want = sizes[k % sizes.size()];
    const int n = want > 0 ? int(std::min<size_t>(size_t(want), bytes.size() - at)) : int(bytes.size() - at);
    // Each block in memory of its own, as a caller's buffer is.
    const Bytes block(bytes.begin() + long(at), bytes.begin() + long(at) + n);
    EXPECT_EQ(es.store_data(block.data(), n), n);
    at += size_t(n);
  }
  es.set_end();
  *first_vbv = es.first_vbv_delay();
  std::vector<Seen> seen;
  Bytes out(2000);
  while (es.held() > 0) {
    const int n = int(std::min<int64_t>(es.held(), 2000));
    ES::UnitStart s[256];
    const int k = es.unit_starts(n, s, 256);
    for (int i = 0; i < k; ++i) seen.push_back({es.bytes_sent() + s[i].offset, picture_type_number(s[i].type), s[i].pts});
    const int64_t q = es.next_sequence_header(n);
    if (q >= 0) seen.push_back({es.bytes_sent() + q, -1, 0});
    if (es.take(out.data(), n) != n) break;
  }
  return seen;
}

TEST(ESBlocks, UnitsDoNotDependOnTheBlocks) {
  for (const char* name : {"fields_cg.m2v", "fields_film.m2v"}) {
    ESData d;
    int err = 0;
    d.open(fixture(name).c_str(), &err);
    ASSERT_EQ(err, 0) << name;
    d.stream_id = 0xE0;
    const Bytes plain = read_file(fixture(name));
    ASSERT_GT(plain.size(), 20000u) << name;
    // The same stream with 9000 bytes of user data behind its first GOP
    // header: that header's group runs on over two doublings of the join.
    Bytes long_group = plain;
    size_t gop = 0;
    while (gop + 4 < plain.size() && !(plain[gop] == 0 && plain[gop + 1] == 0 && plain[gop + 2] == 1 && plain[gop + 3] == 0xB8))
      ++gop;
    ASSERT_LT(gop + 8, plain.size()) << name;
    Bytes user = {0, 0, 1, 0xB2};
    user.resize(9004, 0x55);
    long_group.insert(long_group.begin() + long(gop + 8), user.begin(), user.end());

    std::mt19937 rng(7);
    std::vector<int> random_sizes;
    for (int i = 0; i < 64; ++i) random_sizes.push_back(int(rng() % 9000) + 1);
    for (const Bytes* bytes : std::vector<const Bytes*>{&plain, &long_group}) {
      // One byte at a time passes every byte through the joined parse.
      int vbv_ref = 0;
      const std::vector<Seen> want = units_of(d, *bytes, {1}, &vbv_ref);
      ASSERT_GT(want.size(), 10u) << name;
      const std::vector<std::vector<int>> cases = {{0}, {3}, {4095, 4097}, {6000}, {70000}, {2, 40000}, random_sizes};
      for (const auto& sizes : cases) {
        int vbv = 0;
        EXPECT_EQ(units_of(d, *bytes, sizes, &vbv), want) << name << " blocks of " << sizes[0];
        EXPECT_EQ(vbv, vbv_ref) << name;
      }
    }
  }
}

}  // namespace
