#include "record/gop_windows.h"

#include <algorithm>
#include <cstring>

#include "foundation/rewriters.h"
#include "foundation/start_code.h"

namespace {

// Bytes read at each picture start for its headers, and the last bytes of
// each picture kept (an end code there is looked for).
constexpr int kHeadWindow = 1024;
// Headers longer than that (user data, matrices) are read up to this.
constexpr int kLongHeaders = 65536;
constexpr int kTailWindow = 16;

bool read_at(BSFile& file, const FileOffset& start, uint8_t* data, int at, int n) {
  if (n <= 0) return true;
  file.seek(FileOffset::plus_int(start, at), 0);
  return file.read(data + at, size_t(n)) == size_t(n);
}

// End of the headers of the picture at `at` (behind its first slice's start
// code, or `lim`); -1 when they run past the bytes read or the picture is
// one field of a pair (-2 there).
int picture_headers_end(const uint8_t* data, int at, int read_end, int lim) {
  StartCodeCursor c(data + at, read_end - at);
  c.seek(4);
  while (c.next()) {
    const int o = at + int(c.offset());
    const int code = c.code();
    if (code >= 0x01 && code <= 0xAF) return o + 4 <= lim ? o + 4 : lim;
    // A picture coding extension with a field structure.
    if (code == 0xB5 && o + 7 <= read_end && (data[o + 4] >> 4) == 8 && (data[o + 6] & 3) != 3) return -2;
    c.seek(int64_t(o - at) + 4);
  }
  return read_end >= lim ? lim : -1;
}

}  // namespace

bool read_gop_windows(BSFile& file, GOP* g, Save::GopSource* out) {
  const int n = g->byte_length;
  if (n <= 0 || g->pic_count <= 0) return false;
  const int first = g->get_pic_entry(0);
  if (first < 0 || first >= n) return false;
  if (g->data_capacity < n) g->resize_data_buffer(n);
  if (g->data_capacity < n) return false;
  uint8_t* d = g->data;
  std::memset(d, 0xFF, size_t(n));
  out->file = &file;
  out->start = g->start;
  out->windows.clear();
  out->was.clear();
  auto add = [&](int a, int b) {
    if (b <= a) return;
    if (!out->windows.empty() && out->windows.back().end() == a)
      out->windows.back().length += b - a;
    else
      out->windows.push_back({a, b - a});
  };
  int read_to = 0;  // bytes before it were read
  for (int i = 0; i < g->pic_count; ++i) {
    const int at = g->get_pic_entry(i);
    const int lim = i + 1 < g->pic_count ? g->get_pic_entry(i + 1) : n;
    if (at < read_to || lim > n || lim <= at) return false;
    // The previous picture's last bytes and this one's headers in one read;
    // the first picture's with the header part before it.
    const int from = i == 0 ? 0 : std::max(read_to, at - kTailWindow);
    int to = std::min(lim, at + kHeadWindow);
    if (!read_at(file, g->start, d, from, to - from)) return false;
    // The record's offsets must still meet the file's headers: a file
    // changed since the walk is read whole and parsed.
    if (start_code_at(d, to, at) != 0x00) return false;
    if (i == 0 && (at < 4 || start_code_at(d, to, 0) < 0)) return false;
    add(from, at);
    int end = picture_headers_end(d, at, to, lim);
    if (end == -1 && to < lim) {
      const int more = std::min(lim, at + kLongHeaders);
      if (!read_at(file, g->start, d, to, more - to)) return false;
      to = more;
      end = picture_headers_end(d, at, to, lim);
    }
    if (end < 0) return false;
    add(at, end);
    read_to = end;
    if (to > end) std::memset(d + end, 0xFF, size_t(to - end));
  }
  const int tail = std::max(read_to, n - kTailWindow);
  if (!read_at(file, g->start, d, tail, n - tail)) return false;
  add(tail, n);
  for (const Save::Span& w : out->windows) out->was.insert(out->was.end(), d + w.at, d + w.end());
  g->data_valid = n;
  g->reset_temporal_reference();
  g->no_pts = 1;
  return true;
}

bool fill_gop_windows(const Save::GopSource& source, uint8_t* data, int bytes) {
  if (!source.file) return false;
  int at = 0;
  for (const Save::Span& w : source.windows) {
    const int a = std::min(w.at, bytes);
    if (!read_at(*source.file, source.start, data, at, a - at)) return false;
    at = std::max(at, std::min(w.end(), bytes));
  }
  return read_at(*source.file, source.start, data, at, bytes - at);
}

int gop_windows_temporal_reference(const Save::GopSource& source, uint8_t* data, int bytes) {
  std::vector<int64_t> spans;
  spans.reserve(2 * source.windows.size());
  for (const Save::Span& w : source.windows) {
    spans.push_back(w.at);
    spans.push_back(w.end());
  }
  return utils_gop_temporal_reference_in(data, bytes, spans.data(), int(source.windows.size()));
}
