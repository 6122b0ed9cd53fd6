// The time-code restart search of program streams: its header probes (a
// GOP's packets read only up to its first picture) against the whole GOP
// parse from the same point, and the codes of a file joined from pieces
// that themselves restart their codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "demux/demuxer.h"
#include "demux/demuxer_cache.h"
#include "demux/program.h"
#include "foundation/timecode.h"
#include "support.h"

namespace {

void tc_write_file(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// MPEG-2 pack header (no stuffing), its clock at scr.
void put_pack(std::vector<uint8_t>* out, uint64_t scr) {
  const uint8_t h[14] = {0x00,
                         0x00,
                         0x01,
                         0xBA,
                         uint8_t(0x44 | ((scr >> 27) & 0x38) | ((scr >> 28) & 0x03)),
                         uint8_t(scr >> 20),
                         uint8_t(((scr >> 12) & 0xF8) | 0x04 | ((scr >> 13) & 0x03)),
                         uint8_t(scr >> 5),
                         uint8_t(((scr << 3) & 0xF8) | 0x04),
                         0x01,
                         0x89,
                         0xC3,
                         0xFF,
                         0xF8};
  out->insert(out->end(), h, h + 14);
}

// One PES packet of stream id with an MPEG-2 header and no time stamp.
void put_pes(std::vector<uint8_t>* out, int id, const uint8_t* payload, int n) {
  const int len = n + 3;
  const uint8_t h[9] = {0x00, 0x00, 0x01, uint8_t(id), uint8_t(len >> 8), uint8_t(len), 0x80, 0x00, 0x00};
  out->insert(out->end(), h, h + 9);
  out->insert(out->end(), payload, payload + n);
}

// How a video elementary stream is packed.
struct Layout {
  const char* name;
  int chunk;           // video payload bytes a packet
  bool split_headers;  // packets end inside the headers that open each GOP
  int other_every;     // an audio and a padding packet after every so many video packets (0: none)
  int damage_every;    // every so many video packets one with a broken PES header (0: none)
};

// Offsets of the sequence and GOP headers in es.
std::vector<size_t> header_offsets(const std::vector<uint8_t>& es) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 3 < es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && (es[i + 3] == 0xB3 || es[i + 3] == 0xB8)) at.push_back(i);
  return at;
}

std::vector<uint8_t> pack_es(const std::vector<uint8_t>& es, const Layout& l) {
  std::vector<size_t> cuts;
  for (size_t at = 0; at < es.size(); at += size_t(l.chunk)) cuts.push_back(at);
  if (l.split_headers)
    for (size_t h : header_offsets(es)) {
      cuts.push_back(h + 2);  // inside the start code
      cuts.push_back(h + 7);  // inside the header
    }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  cuts.push_back(es.size());
  std::vector<uint8_t> out;
  const std::vector<uint8_t> other(600, 0xFF);
  uint64_t scr = 0;
  int packs = 0;
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    const size_t from = cuts[i], n = cuts[i + 1] - from;
    if (n == 0) continue;
    put_pack(&out, scr += 300);
    const size_t pes = out.size();
    put_pes(&out, 0xE0, es.data() + from, int(n));
    if (l.damage_every > 0 && ++packs % l.damage_every == 0) {
      if (packs / l.damage_every % 2)
        out[pes + 8] = 0xFF;  // a header that swallows payload bytes
      else
        out[pes + 4] = 0xFF;  // a length far beyond the next pack
    }
    if (l.other_every > 0 && i % size_t(l.other_every) == 0) {
      put_pack(&out, scr += 300);
      put_pes(&out, 0xC0, other.data(), int(other.size()));
      put_pack(&out, scr += 300);
      put_pes(&out, 0xBE, other.data(), 200);
    }
  }
  const uint8_t end[4] = {0x00, 0x00, 0x01, 0xB9};
  out.insert(out.end(), end, end + 4);
  return out;
}

struct Listed {
  uint64_t start;
  uint32_t time_code;
};

}  // namespace

// Probes from points all over the file, inside packets, inside the headers
// that open a GOP and between them: a GOP found is the one the whole parse
// from there gives, with its time code; one the parse takes to start
// inside its own opening headers is given its real start.
TEST(ProgramTcProbe, ProbeFindsTheGopTheWholeParseFinds) {
  TSUPPORT_NEED_FIXTURES("cv_es.m2v", "en_b.m2v");
  const Layout layouts[] = {
      {"plain", 2025, false, 0, 0},
      {"headers split over packets", 2025, true, 0, 0},
      {"other streams between", 1500, true, 3, 0},
      {"small packets", 300, true, 2, 0},
      {"damaged packet headers", 2025, true, 4, 7},
  };
  for (const char* es_name : {"cv_es.m2v", "en_b.m2v"}) {
    const std::vector<uint8_t> es = tsupport::read_file(tsupport::fixture(es_name));
    ASSERT_FALSE(es.empty());
    for (const Layout& l : layouts) {
      SCOPED_TRACE(std::string(es_name) + ", " + l.name);
      const std::string path = tsupport::temp_dir() + "/probe.vob";
      tc_write_file(path, pack_es(es, l));
      std::unique_ptr<DeMuxer> d(demuxer_create(path.c_str(), 0));
      auto* ps = dynamic_cast<DeMuxerProgram*>(d.get());
      ASSERT_NE(ps, nullptr);
      std::vector<Listed> listed;
      GOP g;
      ps->goto_offset(FileOffset(0u));
      while (ps->parse_gop(&g, 0, 0, 0) > 0) {
        listed.push_back({g.start.value(), g.time_code});
        if (!g.end.greater(g.start)) break;
      }
      ASSERT_GE(listed.size(), 3u);
      auto listed_at = [&](uint64_t at) {
        return std::find_if(listed.begin(), listed.end(), [&](const Listed& x) { return x.start == at; });
      };
      const uint64_t size = tsupport::read_file(path).size();
      // Points around each GOP's start: in the packets before it, in its
      // pack header, in the packets of its opening headers, behind them.
      std::vector<uint64_t> points;
      for (const Listed& x : listed)
        for (int64_t k : {-2100, -1000, 600, 1500, 3000})
          if (int64_t(x.start) + k >= 0) points.push_back(uint64_t(int64_t(x.start) + k));
      for (const Listed& x : listed)
        for (int64_t k = -40; k < 260; k += 11)
          if (int64_t(x.start) + k >= 0) points.push_back(uint64_t(int64_t(x.start) + k));
      points.push_back(size - 100);  // no GOP starts behind it
      int found = 0;
      for (uint64_t from : points) {
        SCOPED_TRACE("from " + std::to_string(from));
        GOP scratch;
        FileOffset start;
        uint32_t code = 0;
        const int r = ps->peek_gop_start(FileOffset::from_u64(from), &scratch, &start, &code);
        GOP whole;
        ps->goto_offset(FileOffset::from_u64(from));
        const int pictures = ps->parse_gop(&whole, 0, 0, 0);
        if (r == 0) {
          EXPECT_LE(pictures, 0);
          continue;
        }
        if (r != 1) {
          // Left to the whole parse: a walk from inside the opening headers
          // that misses the GOP header finds an I picture without a code.
          if (l.damage_every == 0) EXPECT_LT(whole.time_code, 4096u);
          continue;
        }
        ++found;
        ASSERT_GT(pictures, 0);
        if (listed_at(whole.start.value()) != listed.end()) {
          EXPECT_EQ(start.value(), whole.start.value());
          EXPECT_EQ(code, whole.time_code);
        } else {
          // The parse began inside the GOP's opening headers or its pack
          // header: the probe gives the GOP's own start.
          const auto real = listed_at(start.value());
          ASSERT_NE(real, listed.end());
          EXPECT_LE(start.value(), from);
          EXPECT_EQ(code, real->time_code);
        }
      }
      EXPECT_GT(found, int(points.size() / 2));
    }
  }
}

// A join of a file whose own pieces restart their codes: continued across
// every break the search finds, the codes count the frames one by one; a
// break placed inside a piece would shift every code behind it.
TEST(ProgramTcProbe, JoinOfJoinsCountsFramesOneByOne) {
  TSUPPORT_NEED_FIXTURES("ps_join.mpg");
  const std::vector<uint8_t> piece = tsupport::read_file(tsupport::fixture("ps_join.mpg"));
  ASSERT_FALSE(piece.empty());
  std::vector<uint8_t> joined;
  for (int k = 0; k < 5; ++k) joined.insert(joined.end(), piece.begin(), piece.end());
  const std::string path = tsupport::temp_dir() + "/join5.mpg";
  tc_write_file(path, joined);
  std::unique_ptr<DeMuxer> d(demuxer_create(path.c_str(), 0));
  ASSERT_NE(d, nullptr);
  const double fr = d->get_frame_rate();
  ASSERT_GT(fr, 0);
  GOP g;
  d->goto_offset(FileOffset(0u));
  int gops = 0, expect = -1;
  while (d->parse_gop(&g, 0, 0, 0) > 0) {
    const int code = tc25_to_frame(g.time_code, fr);
    if (expect >= 0) EXPECT_EQ(code, expect) << "GOP " << gops << " at " << g.start.value();
    expect = code + g.frames();
    ++gops;
    if (!g.end.greater(g.start)) break;
  }
  EXPECT_GT(gops, 100);
}
