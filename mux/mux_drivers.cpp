/*
 * Runs one multiplex job: it checks and opens the input elementary streams, creates the
 * multiplexer writing under the name that OutputPath gives, pushes every input's bytes into it
 * until each input has ended, then finishes the multiplexer and commits or discards the output.
 * There are two walks. The constant-rate walk reads each input about a second's bytes per round
 * and lets a stream that already holds a lot wait. The variable-rate walk cuts the video into GOPs
 * with GopSplitter and reads audio up to the video's time. Both walks share run_mux's pull, feed
 * and end_input closures through GopFeed, and with them the video filter, the last four video
 * bytes fed and the single audio input that takes an offset. The public helpers open inputs
 * (elementary streams or 16-bit WAVE files), turn audio offsets into frame counts, build silent
 * frames, estimate mux rates and sizes, and give default stream ids.
 */
#include "mux/mux_drivers.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <functional>

#include "mux/mux_rates.h"
#include "audio_codec/audio_mute.h"
#include "audio_codec/wave.h"
#include "demux/video_es_filter.h"
#include "foundation/bsfile.h"
#include "foundation/output_path.h"
#include "foundation/seq_header.h"
#include "foundation/start_code.h"
#include "foundation/trace.h"
#include "mux/muxer.h"
#include "mux/psmux.h"
#include "mux/tsmux.h"

namespace {

// check_mux_inputs uses only this many inputs and drops the rest with a trace.
constexpr int kMaxInputs = 16;
// Smallest read sizes for video and audio. open_mux_inputs takes the larger of these and one
// second's bytes at the stream's rate; for example 4 Mbit/s video reads 500000 bytes, and 128
// kbit/s audio (16000 bytes) reads 16384.
constexpr size_t kMinRead = 256 * 1024;
constexpr size_t kMinAudioRead = 16 * 1024;
// An input whose stream already holds this much (or two reads) is not read
// in a round: the streams stay in step even when a header's rate is wrong.
constexpr int64_t kEnoughHeld = 1 << 20;

// The lpcm flag wins over the ac3 flag, and both win over the parsed kind.
StreamKind es_kind(const ESData& e) { return e.lpcm ? StreamKind::lpcm : e.ac3 ? StreamKind::ac3 : e.kind; }

// Length of one audio frame in seconds. AC-3 has 1536 samples per frame, at 48 kHz when the rate
// is unknown (0.032 s). MPEG audio uses samples_per_frame over the sample rate, and falls back to
// 1152/44100 (about 0.0261 s) when there is no usable header.
double audio_frame_seconds(const ESData* es) {
  if (es->ac3 || es->kind == StreamKind::ac3) {
    const int rate = es->get_audio_sample_rate();
    return rate > 0 ? 1536.0 / rate : 1536.0 / 48000;
  }
  const FrmHdr* h = es->get_audio_header();
  if (!h || !h->valid || h->sample_rate <= 0) return 1152.0 / 44100;
  return double(h->samples_per_frame()) / h->sample_rate;
}


// One input file and where it stands.
struct Input {
  // Set by end_input; after that both walks skip the input.
  ESData* es = nullptr;
  BSFile file;
  bool done = false;
  // Cleared by the first pull; only that read can take the audio offset.
  bool first_read = true;
  // Bytes per read. open_mux_inputs sizes it, and open_pcm_samples may round it down to whole
  // sample frames.
  size_t chunk = kMinRead;
  int64_t left = -1;  // WAVE: sample bytes still to read (-1: to the file's end)
};

// Linear PCM comes raw (big-endian, as carried) or in a WAVE file: then x
// is positioned at its samples, which are swapped as they are read. False
// for a RIFF file that is not a WAVE of 16-bit samples.
bool open_pcm_samples(Input& x) {
  // Peeks four bytes and rewinds, so a raw file is read from its first byte.
  uint8_t magic[4] = {};
  const size_t got = x.file.read(magic, 4);
  x.file.seek(FileOffset::from_u64(0), 0);
  if (got < 4 || std::memcmp(magic, "RIFF", 4) != 0) return true;  // raw samples
  WaveFile w;
  // The header is parsed through a separate WaveFile opened by name; x.file is only positioned
  // from what it reports.
  if (w.open(x.es->get_name(), 1) != 0 || w.fmt().bits_per_sample != 16) {
    trace("muxer_encode (ERROR): \"%s\" is not a WAVE file of 16-bit samples\n",
          x.es->get_name() ? x.es->get_name() : "");
    return false;
  }
  // Reads start at the data chunk, and left stops them at its end, so any chunks after the samples
  // are never fed.
  x.file.seek(FileOffset::from_u64(uint64_t(w.data_start())), 0);
  x.left = w.data_end() - w.data_start();
  // Whole sample frames per read.
  const size_t frame = size_t(std::max<int>(w.fmt().block_align, 2));
  x.chunk = std::max(frame, x.chunk / frame * frame);
  return true;
}

// WAVE samples are little-endian, linear PCM in a program stream big-endian.
void swap_samples(uint8_t* d, size_t n) {
  // Swaps each byte pair; an odd trailing byte is left as it is.
  for (size_t k = 0; k + 1 < n; k += 2) std::swap(d[k], d[k + 1]);
}

void report_progress(JobControl* status, double percent) {
  if (status) status->set_progress(percent);
}

// Applies the audio offset to the first bytes of a stream: silent frames in
// front for a negative offset, frames dropped for a positive one. Returns
// the bytes to feed; *ended when the stream was no longer than the offset.
std::vector<uint8_t> apply_offset(const ESData* es, const uint8_t* data, size_t n, bool* ended) {
  // Only the first read of the offset input passes through here, so the frames dropped must lie
  // within that read.
  std::vector<uint8_t> out;
  // A negative count means silence goes in front; for example -4 puts four copies of one silent
  // frame before the data.
  const int frames = get_offset_frames(es);
  if (frames == 0) {
    out.assign(data, data + n);
    return out;
  }
  if (frames < 0) {
    const std::vector<uint8_t> mute = make_es_mute_frame(es);
    for (int i = 0; i < -frames; ++i) out.insert(out.end(), mute.begin(), mute.end());
    out.insert(out.end(), data, data + n);
    return out;
  }
  size_t pos = 0;
  int dropped = 0;
  // Scans byte by byte for a parsable MPEG audio header and skips whole frames by their
  // frame_size. Example: a 100 ms offset with 26.1 ms frames is 4 frames, so four headers and
  // their frames are skipped.
  while (dropped < frames && pos + 4 <= n) {
    FrmHdr h;
    const uint32_t word = (uint32_t(data[pos]) << 24) | (uint32_t(data[pos + 1]) << 16) |
                          (uint32_t(data[pos + 2]) << 8) | data[pos + 3];
    if (h.parse(word) != 0 || h.frame_size <= 0) {
      ++pos;  // not a header: look further
      continue;
    }
    pos += size_t(h.frame_size);
    ++dropped;
  }
  // When the read runs out before enough frames are dropped, or nothing is left after them, the
  // stream counts as used up and one silent frame is fed in its place.
  if (dropped < frames || pos >= n) {
    *ended = true;
    return make_es_mute_frame(es);
  }
  out.assign(data + pos, data + n);
  return out;
}

// end_input uses this to decide whether to append a sequence end code (0xB7) to the video.
bool ends_with_end_code(const std::vector<uint8_t>& tail) {
  const int64_t n = int64_t(tail.size());
  return start_code_at(tail.data(), n, n - 4) == 0xB7;
}

// Linear search by stream id; 0 when no stream of the muxer has that id.
int64_t held_bytes(Muxer& m, int stream_id) {
  for (int k = 0; k < m.stream_count(); ++k)
    if (m.stream(k)->stream_id() == stream_id) return m.stream(k)->held();
  return 0;
}

// Always returns 0.0, which run_mux returns as its byte count. kMuxStopped reports the job as
// stopped; any other code reports it as failed with a message.
double fail_job(JobControl* status, int32_t code) {
  if (status) {
    status->set_progress(100.0);
    if (code == kMuxStopped)
      status->finish(JobOutcome::stopped, code);
    else
      status->finish(JobOutcome::failed, code, "the multiplexer could not write the output");
  }
  return 0.0;
}

// Cuts a video elementary stream into GOPs: each runs from the sequence or
// GOP header that follows a picture to the next such header. Counts the
// pictures and displayed fields of each.
class GopSplitter {
 public:
  // Compaction happens only here, once more than 4 MiB and more than half the buffer lie before
  // the current GOP. Because of that, a pointer handed out by next stays valid until the next
  // push. scan_ is shifted by the same amount so the search resumes at the same byte.
  void push(const uint8_t* d, size_t n) {
    if (start_ > (4u << 20) && start_ * 2 > buf_.size()) {
      buf_.erase(buf_.begin(), buf_.begin() + std::ptrdiff_t(start_));
      scan_ -= start_;
      start_ = 0;
    }
    buf_.insert(buf_.end(), d, d + n);
  }
  // The next whole GOP (valid until the next push); at_end makes the rest
  // the last one. False when none is ready.
  bool next(bool at_end, const uint8_t** gop, size_t* bytes, int* pictures, int* fields) {
    // start_ is the first byte of the GOP being gathered and scan_ the byte where the search
    // resumes. pics_ and fields_ count what has been seen since start_.
    const size_t size = buf_.size();
    StartCodeCursor c(buf_.data() + start_, int64_t(size - start_));
    c.seek(int64_t(scan_ - start_));
    while (c.next()) {
      const size_t o = start_ + size_t(c.offset());
      // A code whose eight header bytes are not all in the buffer is searched again from its start
      // after the next push, so it is never judged on partial bytes.
      if (o + 8 > size && !at_end) {
        scan_ = o;  // the header's bytes are still to come
        return false;
      }
      const int code = c.code();
      // Each picture counts two fields until a picture coding extension right after it says
      // otherwise.
      if (code == 0x00) {
        ++pics_;
        fields_ += 2;
        after_picture_ = true;
        continue;
      }
      // An extension with id 8 (picture coding extension) corrects the count. picture_structure 3
      // is a frame, which shows 2 fields or 3 with repeat_first_field; any other structure is a
      // field picture, which shows 1. Under 3:2 pulldown the frames alternate between adding 3 and
      // 2 fields.
      if (code == 0xB5 && after_picture_ && o + 8 <= size && (buf_[o + 4] >> 4) == 8) {
        // Picture coding extension: a field picture shows one field, a
        // frame with repeat_first_field three.
        const int structure = buf_[o + 6] & 3;
        const int repeat = (buf_[o + 7] >> 1) & 1;
        fields_ += (structure != 3 ? 1 : 2 + repeat) - 2;
      } else if ((code == 0xB3 || code == 0xB8) && pics_ > 0) {
        return emit(o, gop, bytes, pictures, fields);
      }
      // Only an extension that directly follows a picture header is taken as that picture's coding
      // extension.
      after_picture_ = false;
    }
    // The last three bytes are searched again next time, so a start code split across two pushes
    // is still found.
    scan_ = std::max(start_, size >= 3 ? size - 3 : 0);  // a start code may straddle the end
    // At the end, whatever remains after the last GOP is emitted as the final GOP.
    if (at_end && size > start_) return emit(size, gop, bytes, pictures, fields);
    return false;
  }

 private:
  bool emit(size_t end, const uint8_t** gop, size_t* bytes, int* pictures, int* fields) {
    *gop = buf_.data() + start_;
    *bytes = end - start_;
    *pictures = pics_;
    *fields = fields_;
    // The next search starts at the header that ended this GOP. It is found again with pics_ at 0,
    // so it opens the next GOP instead of closing it.
    start_ = scan_ = end;
    pics_ = fields_ = 0;
    after_picture_ = false;
    return true;
  }
  std::vector<uint8_t> buf_;
  size_t start_ = 0, scan_ = 0;
  int pics_ = 0, fields_ = 0;
  bool after_picture_ = false;
};

// Pictures fed to a variable-rate program stream between two rate steps.
constexpr int kVbrStepPictures = 12;

// Lets both walks share run_mux's muxer, inputs, filter and closures, and with them the state
// those closures hold.
struct GopFeed {
  Muxer& m;
  std::vector<Input>& in;
  JobControl* status;
  VideoESFilter& filter;
  std::function<bool()> keep_running;
  std::function<int64_t(Input&, size_t)> pull;
  std::function<bool(Input&, const uint8_t*, int)> feed;
  std::function<bool(Input&)> end_input;
};

// The variable-rate walk: the video GOP by GOP, after each GOP every audio
// input up to the video's time plus two of its frames; the rate steps of a
// program stream every few pictures, a transport stream's mux after every
// GOP. Audio left after the video's end is carried whole. False on failure.
bool feed_by_gops(GopFeed& g) {
  // Only the first video input drives the walk. Its file is read here directly, not through pull.
  Input* video = nullptr;
  for (Input& x : g.in)
    if (x.es->is_video()) {
      video = &x;
      break;
    }
  if (!video) {
    trace("muxer_encode_vbr (ERROR): no video input\n");
    return false;
  }
  double fps = video->es->get_video_frame_rate();
  if (fps <= 0) {
    trace("ERROR (muxer_encode_vbr): frame_rate <= 0\n");
    fps = 29.97002997002997;
  }
  const bool ts = g.m.get_type() == StreamKind::transport;
  std::vector<double> fed(g.in.size(), 0.0);
  double video_seconds = 0;
  int pictures_since = 0;
  // A transport stream is muxed after every GOP and fails on a negative result or a write error. A
  // program stream sets its rate from the pictures fed since the last step, and with last it
  // flushes a partial step.
  auto step = [&](bool last) {
    if (ts) return g.m.vbr_mux(0) >= 0 && !g.m.write_error();
    if (pictures_since >= kVbrStepPictures || (last && pictures_since > 0)) {
      g.m.vbr_set_mux_rate(pictures_since);
      g.m.vbr_mux(0);
      pictures_since = 0;
    }
    return !g.m.write_error();
  };
  auto audio_up_to = [&](double seconds) {
    for (size_t k = 0; k < g.in.size(); ++k) {
      Input& x = g.in[k];
      if (x.es->is_video()) continue;
      // fed[k] estimates the seconds of audio stored as bytes over bytes per second; the bit rate
      // is floored at 8 bit/s so the division never is by zero. Example: at 192 kbit/s one
      // 8192-byte read adds about 0.341 s. Each audio input is read until it is two frames ahead
      // of the video.
      const double frame = es_kind(*x.es) == StreamKind::lpcm ? 1.0 / 600 : audio_frame_seconds(x.es);
      const double bytes_per_second = std::max(x.es->get_audio_bit_rate(), 8) / 8.0;
      while (!x.done && fed[k] < seconds + 2 * frame) {
        // The first read holds the frames an offset drops.
        const int64_t n = g.pull(x, x.first_read ? x.chunk : 8192);
        if (n < 0) return false;
        fed[k] += double(n) / bytes_per_second;
      }
    }
    return true;
  };
  auto one_gop = [&](const uint8_t* d, size_t n, int pictures, int fields) {
    int fn = 0;
    const uint8_t* f = g.filter.filter_data(d, int(n), &fn, 0);
    if (!f || !g.feed(*video, f, fn)) return false;
    // A GOP's time is its displayed fields at two fields per frame. Example: 15 frames of 2 fields
    // at 25 fps give 30/50 = 0.6 s.
    video_seconds += fields / (2.0 * fps);
    pictures_since += pictures;
    return audio_up_to(video_seconds) && step(false);
  };

  GopSplitter split;
  std::vector<uint8_t> chunk(video->chunk);
  const double size = std::max(video->file.size().to_double(), 1.0);
  double read = 0;
  int last_percent = -1;
  while (!video->done) {
    // A stop request is not a failure: the walk returns true, and run_mux tells the two apart
    // through its stopped flag.
    if (!g.keep_running()) return true;
    const size_t got = video->file.read(chunk.data(), chunk.size());
    // A short read marks the end; the splitter then emits the remaining bytes as the last GOP, and
    // the video input is ended after them.
    const bool at_end = got < chunk.size();
    split.push(chunk.data(), got);
    read += double(got);
    const uint8_t* gop = nullptr;
    size_t bytes = 0;
    int pictures = 0, fields = 0;
    while (split.next(at_end, &gop, &bytes, &pictures, &fields)) {
      if (!one_gop(gop, bytes, pictures, fields)) return false;
      if (!g.keep_running()) return true;
    }
    if (at_end && !g.end_input(*video)) return false;
    // Progress follows the video bytes read and stays below 100 until run_mux finishes.
    const double pct = std::min(99.0, 100.0 * read / size);
    if (int(pct) > last_percent) {
      last_percent = int(pct);
      report_progress(g.status, pct);
    }
  }
  // A huge target reads every audio input to its end after the video has ended, and the final step
  // muxes what is left.
  return audio_up_to(1e300) && step(true);
}

// The multiplexer of the output kind, with its navigation packs and
// chapters where asked; null when there is none.
std::unique_ptr<Muxer> open_muxer(StreamKind mux_type, int n_es, ESData* es_list, const char* part, int pmt_pid,
                                  int nav_option, const NavChapters& chapters, int option) {
  // Navigation packs need a PSMux of program type and option 0; chapters are then entered through
  // nav_entry. Any of these failing drops the muxer, so the caller sees null.
  std::unique_ptr<Muxer> m(muxer_create(mux_type, n_es, es_list, part, pmt_pid, nav_option));
  if (m && nav_option > 0) {
    auto* ps = dynamic_cast<PSMux*>(m.get());
    if (!ps || ps->get_type() != StreamKind::program || option) {
      trace("muxer_encode (ERROR): navigation packs need an MPEG-2 program stream of full packs\n");
      m.reset();
    } else if (chapters.count > 0 && !m->nav_entry(chapters.starts, chapters.count)) {
      m.reset();
    }
  }
  if (!m) trace("muxer_encode (ERROR): no multiplexer for type %d\n", stream_kind_code(mux_type));
  return m;
}

// The constant-rate walk: every input a second's read at a time, a stream
// that holds enough waiting for the others. False on failure.
bool feed_by_seconds(GopFeed& g, double longest) {
  std::vector<Input>& in = g.in;
  int last_percent = -1;
  bool failed = false;
  for (;;) {
    if (!g.keep_running()) break;
    bool any = false;
    // Streams that hold enough wait for the others.
    std::vector<uint8_t> skip(in.size(), 0);
    bool all_skipped = true;
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i].done) continue;
      const int64_t held = held_bytes(g.m, in[i].es->stream_id);
      skip[i] = held > std::max<int64_t>(kEnoughHeld, 2 * int64_t(in[i].chunk)) ? 1 : 0;
      if (!skip[i]) all_skipped = false;
    }
    for (size_t i = 0; i < in.size() && !failed; ++i) {
      Input& x = in[i];
      if (x.done) continue;
      any = true;
      if (skip[i] && !all_skipped) continue;
      if (g.pull(x, x.chunk) < 0) failed = true;
    }
    if (failed || !any) break;
    // Progress compares the bytes written with the longest input's length at the mux rate.
    // Example: 600 s at 10080000 bit/s expects 756000000 bytes. It is capped below 100.
    const double total = longest * std::max(g.m.get_mux_rate(), 1) / 8.0;
    const double pct = std::min(99.99, 100.0 * double(g.m.bytes_written()) / std::max(total, 1.0));
    if (int(pct) > last_percent) {
      last_percent = int(pct);
      report_progress(g.status, pct);
    }
  }
  return !failed;
}

// Opens every input and sizes its reads; false when one does not open.
bool open_mux_inputs(int n_es, ESData* es_list, std::vector<Input>* in) {
  for (int i = 0; i < n_es; ++i) {
    Input& x = (*in)[size_t(i)];
    x.es = &es_list[i];
    int err = 0;
    x.file = BSFile(x.es->get_name(), 1, &err);
    if (err || !x.file.is_open()) {
      trace("muxer_encode (ERROR): cannot open \"%s\"\n", x.es->get_name() ? x.es->get_name() : "");
      return false;
    }
    // A damaged header can claim any rate, so it is clamped to kMaxVideoBitRate before it sizes a
    // one-second read.
    int rate = x.es->is_video() ? x.es->get_video_bit_rate() : x.es->get_audio_bit_rate();
    if (rate > kMaxVideoBitRate) {
      // One second's read each: a damaged header must not size it.
      trace("muxer_encode: \"%s\" claims %d bit/s, beyond every MPEG level; read as %d bit/s\n",
            x.es->get_name() ? x.es->get_name() : "", rate, kMaxVideoBitRate);
      rate = kMaxVideoBitRate;
    }
    // Example: 224 kbit/s audio reads max(16384, 28000) = 28000 bytes.
    x.chunk = std::max(x.es->is_video() ? kMinRead : kMinAudioRead, (size_t(std::max(rate, 0)) + 7) / 8);
    // Comes after chunk is sized because open_pcm_samples rounds chunk to whole sample frames and
    // sets the input's sample limit.
    if (es_kind(*x.es) == StreamKind::lpcm && !open_pcm_samples(x)) return false;
  }
  return true;
}

// There are an output and inputs (*n_es cut to the most taken), and every
// input is no output and has a length; *longest: the longest.
bool check_mux_inputs(const char* out_name, int* n_es, ESData* es_list, double* longest) {
  if (!out_name || !*out_name || *n_es < 1 || !es_list) {
    trace("muxer_encode (ERROR): no output or no inputs\n");
    return false;
  }
  if (*n_es > kMaxInputs) {
    trace("muxer_encode: %d inputs, the first %d are used\n", *n_es, kMaxInputs);
    *n_es = kMaxInputs;
  }
  for (int i = 0; i < *n_es; ++i) {
    if (output_same_file(out_name, es_list[i].get_name() ? es_list[i].get_name() : "")) {
      trace("muxer_encode (ERROR): the output \"%s\" is input #%d\n", out_name, i);
      return false;
    }
    // check_es_data may reopen an input whose kind is still none; it returns the length in
    // seconds, already reduced by an MPEG audio offset.
    const double d = check_es_data(&es_list[i]);
    if (d <= 0) {
      trace("muxer_encode (ERROR): #%d-ES length = 0\n", i);
      return false;
    }
    *longest = std::max(*longest, d);
  }
  return true;
}

// What a finished multiplex wrote, stream by stream.
void fill_mux_report(Muxer& m, int n_es, const ESData* es_list, MuxReport* report) {
  report->type = m.get_type();
  report->svcd = m.is_svcd();
  auto* ps = dynamic_cast<PSMux*>(&m);
  report->nav = ps && ps->nav_list() ? 1 : 0;
  report->nav_packs.clear();
  if (ps && ps->nav_list() && ps->nav_list()->prepared())
    for (int k = 0; k < ps->nav_list()->size(); ++k) {
      const NVPackEntry& e = ps->nav_list()->entry(k);
      // The fourth field counts the blocks between this pack and the next, 0 when the next does
      // not lie after it.
      report->nav_packs.push_back({e.lbn, e.scr, e.s_ptm, e.e_ptm, e.next_lbn > e.lbn ? e.next_lbn - e.lbn - 1 : 0,
                                   uint32_t(e.cell)});
    }
  // A program stream reports its mux rate field times 400, so the field counts units of 400 bit/s.
  report->mux_rate = ps ? ps->mux_rate_field() * 400 : m.get_mux_rate();
  report->bytes = m.bytes_written();
  report->packs = m.packs_written();
  report->streams.clear();
  for (int i = 0; i < m.stream_count(); ++i) {
    ES* e = m.stream(i);
    MuxStreamReport r;
    r.stream_id = e->stream_id();
    r.sub_id = e->sub_id();
    r.kind = e->kind();
    r.packets = e->packet_count();
    r.bytes = e->bytes_sent();
    r.buffer = e->get_buffer_size();
    r.peak_held = e->peak_held();
    // The pid comes from the input with the same stream id; a transport muxer's own list then
    // overwrites it in stream order.
    for (int k = 0; k < n_es; ++k)
      if (es_list[k].stream_id == r.stream_id) r.pid = es_list[k].pid;
    report->streams.push_back(r);
  }
  if (auto* ts = dynamic_cast<TSMux*>(&m)) {
    std::vector<int> pids(report->streams.size());
    ts->list_stream_ids(nullptr, pids.data(), int(pids.size()));
    for (size_t k = 0; k < pids.size(); ++k) {
      report->streams[k].pid = pids[k];
      report->streams[k].stream_type = ts->stream_type(int(k));
    }
    report->pmt_pid = ts->pmt_pid();
  }
}

double run_mux(const char* out_name, StreamKind mux_type, int n_es, ESData* es_list, JobControl* status, int vbr, int svcd,
               int option, int pmt_pid, MuxReport* report, int nav_option, NavChapters chapters) {
  // Variable rate walks the video GOP by GOP; constant rate reads every
  // input a second at a time.
  const bool vbr_walk = vbr != 0;
  double longest = 0;
  // Every failure path below goes through fail_job, so the job is reported and 0 is returned.
  if (!check_mux_inputs(out_name, &n_es, es_list, &longest)) return fail_job(status, kMuxFailed);
  assign_default_stream_ids(n_es, es_list);

  OutputPath output;
  if (output.begin(out_name, {}, OutputPath::Special::refuse)) {
    trace("muxer_encode (ERROR): <%s>: %s\n", out_name, output.reason().c_str());
    return fail_job(status, kMuxFailed);
  }
  const std::string part = output.write_name();
  std::unique_ptr<Muxer> m = open_muxer(mux_type, n_es, es_list, part.c_str(), pmt_pid, nav_option, chapters, option);
  if (!m) {
    output.discard();
    return fail_job(status, kMuxFailed);
  }
  m->set_minimize(option);
  if (svcd) m->set_svcd(1);
  if (vbr) m->set_vbr(1);

  std::vector<Input> in(static_cast<size_t>(n_es));
  if (!open_mux_inputs(n_es, es_list, &in)) {
    m.reset();
    output.discard();
    return fail_job(status, kMuxFailed);
  }
  // The first audio stream's offset (MPEG audio; AC-3 silence is not there yet).
  int offset_input = -1;
  // Only the first non-video input with an offset is looked at. If it is not MPEG audio its offset
  // is ignored, and because of the break no later input's offset is applied either.
  for (int i = 0; i < n_es; ++i)
    if (!es_list[i].is_video() && es_list[i].audio_offset != 0) {
      if (es_kind(es_list[i]) == StreamKind::mpeg_audio)
        offset_input = i;
      else
        trace("muxer_encode: an offset of AC-3 or LPCM audio is refused (no silent frames for it); ignored\n");
      break;
    }

  VideoESFilter filter;
  std::vector<uint8_t> buf, video_tail;
  bool failed = false, stopped = false;
  bool delete_on_stop = false;
  auto feed = [&](Input& x, const uint8_t* d, int n) {
    if (n <= 0) return true;
    // The muxer must take all n bytes, or the feed fails.
    const int took = m->add_es_data(x.es->stream_id, d, n, x.es->pid);
    if (took != n) return false;
    if (x.es->is_video()) {
      // Keeps the last four video bytes fed, across calls, so end_input can tell whether the
      // stream already ends in a sequence end code.
      const size_t keep = std::min<size_t>(4, size_t(n));
      video_tail.insert(video_tail.end(), d + n - keep, d + n);
      if (video_tail.size() > 4) video_tail.erase(video_tail.begin(), video_tail.end() - 4);
    }
    return true;
  };
  auto end_input = [&](Input& x) {
    x.done = true;
    if (x.es->is_video()) {
      int n = 0;
      // Flushes what the video filter still holds, copied into a local vector before it is fed.
      const uint8_t* rest = filter.take_output(&n);
      if (n > 0) {
        std::vector<uint8_t> copy(rest, rest + n);
        if (!feed(x, copy.data(), n)) return false;
      }
      if (!ends_with_end_code(video_tail)) {
        static const uint8_t kEnd[4] = {0, 0, 1, 0xB7};
        if (!feed(x, kEnd, 4)) return false;
      }
    }
    // Marks the stream ended in the muxer; a write error then counts as a failure.
    m->set_stream_end(x.es->stream_id, x.es->pid);
    return !m->write_error();
  };

  // Polls the command word: false once the job is told to stop.
  auto keep_running = [&]() {
    if (!status) return true;
    if (status->checkpoint()) {
      stopped = true;
      // A stop removes the output unless the job asks to keep it; in that case the muxer is still
      // finished and the file committed.
      delete_on_stop = !status->keep_output();
      return false;
    }
    return true;
  };
  // Reads up to want bytes of x and hands them on (video through the
  // filter); a short read ends the input.
  // Returns the bytes read, -1 on failure.
  auto pull = [&](Input& x, size_t want) -> int64_t {
    // buf takes the requested size before want is clamped to the WAVE samples left. A read limited
    // by left therefore is shorter than buf and ends the input, as does reading the last sample
    // bytes.
    buf.resize(want);
    if (x.left >= 0) want = size_t(std::min<int64_t>(x.left, int64_t(want)));
    const size_t got = x.file.read(buf.data(), want);
    const bool short_read = got < buf.size() || (x.left >= 0 && int64_t(got) >= x.left);
    if (x.left >= 0) {
      x.left -= int64_t(got);
      swap_samples(buf.data(), got);
    }
    std::vector<uint8_t> adjusted;
    const uint8_t* d = buf.data();
    size_t n = got;
    // The offset applies only on the first read of the input chosen in run_mux.
    const bool offset_now = x.first_read && &x == (offset_input >= 0 ? &in[size_t(offset_input)] : nullptr);
    x.first_read = false;
    if (offset_now) {
      bool ended = false;
      adjusted = apply_offset(x.es, buf.data(), got, &ended);
      d = adjusted.data();
      n = adjusted.size();
      // When the offset uses up the stream, the silent frame is fed and the input ends at once.
      if (ended) return feed(x, d, int(n)) && end_input(x) ? int64_t(n) : -1;
    }
    if (x.es->is_video()) {
      int fn = 0;
      const uint8_t* f = filter.filter_data(d, int(n), &fn, 0);
      if (!f || !feed(x, f, fn)) return -1;
    } else if (!feed(x, d, int(n))) {
      return -1;
    }
    if (short_read && !end_input(x)) return -1;
    // Returns the bytes fed after the offset, not the bytes read, so feed_by_gops also counts
    // silent frames as audio time.
    return int64_t(n);
  };

  GopFeed g{*m, in, status, filter, keep_running, pull, feed, end_input};
  failed = vbr_walk ? !feed_by_gops(g) : !feed_by_seconds(g, longest);

  if (failed) trace("muxer_encode (ERROR): a stream could not be stored or written\n");
  // finish is skipped after a failure or after a stop that deletes the output.
  const int fin = failed || (stopped && delete_on_stop) ? 0 : m->finish();
  const int waits = m->total_underflows(), overflows = m->total_overflows();
  const double bytes = double(m->bytes_written());
  const bool write_failed = m->write_error() || fin < 0;
  if (report) fill_mux_report(*m, n_es, es_list, report);
  m.reset();
  if (failed || write_failed || (stopped && delete_on_stop)) {
    output.discard();
    return fail_job(status, failed || write_failed ? kMuxFailed : kMuxStopped);
  }
  if (output.commit()) {
    trace("muxer_encode (ERROR): cannot rename to \"%s\": %s\n", out_name, strerror(output.error()));
    return fail_job(status, kMuxFailed);
  }
  int32_t result = 0;
  // The result is the underflow count when it exceeds the overflows, otherwise minus the overflow
  // count, otherwise 0; the bytes written are returned.
  if (waits && waits > overflows)
    result = waits;
  else if (overflows)
    result = -overflows;
  if (status) {
    status->set_progress(100.0);
    status->finish(stopped ? JobOutcome::stopped : JobOutcome::done, stopped ? kMuxStopped : result);
  }
  return bytes;
}

}  // namespace

double muxer_encode(const char* out_name, StreamKind mux_type, int n_es, ESData* es_list, JobControl* status, int vbr,
                    int svcd, int option, int pmt_pid, MuxReport* report, int nav_option, NavChapters chapters) {
  bool vbr_video = false;
  for (int i = 0; es_list && i < n_es; ++i)
    if (es_list[i].is_video() && es_list[i].is_vbr()) vbr_video = true;
  // A transport stream always takes the variable-rate walk. Other kinds take it only when it is
  // asked for, some video is variable-rate and the output is not VCD.
  if ((vbr && vbr_video && mux_type != StreamKind::vcd) || mux_type == StreamKind::transport)
    return muxer_encode_vbr(out_name, mux_type, n_es, es_list, status, vbr, svcd, option, pmt_pid, report, nav_option,
                            chapters);
  return run_mux(out_name, mux_type, n_es, es_list, status, 0, svcd, option, pmt_pid, report, nav_option, chapters);
}

double muxer_encode_vbr(const char* out_name, StreamKind mux_type, int n_es, ESData* es_list, JobControl* status, int,
                        int svcd, int option, int pmt_pid, MuxReport* report, int nav_option, NavChapters chapters) {
  // Its own vbr argument is ignored; run_mux is always called with vbr 1.
  return run_mux(out_name, mux_type, n_es, es_list, status, 1, svcd, option, pmt_pid, report, nav_option, chapters);
}

int open_mux_input(const char* name, ESData* es) {
  // Returns 0 on success and 1 on failure. A file that parses as an elementary stream is taken as
  // it is; otherwise it must be a WAVE file of 16-bit samples with 1 to 8 channels, which becomes
  // linear PCM with its header offset at the data start.
  if (!name || !*name || !es) return 1;
  int err = 0;
  ESData d;
  d.open(name, &err);
  if (!err) {
    *es = d;
    return 0;
  }
  WaveFile w;
  if (w.open(name, 1) != 0) return 1;
  const WaveFmt& f = w.fmt();
  if (f.bits_per_sample != 16 || f.channels < 1 || f.channels > 8) {
    trace("open_mux_input (ERROR): \"%s\": %d-bit, %d channels; linear PCM takes 16 bits, 1 to 8 channels\n", name,
          f.bits_per_sample, f.channels);
    return 1;
  }
  ESData pcm;
  pcm.set_name(name);
  pcm.set_lpcm_header(0, int(f.sample_rate), f.channels);
  pcm.duration = w.get_duration();
  pcm.header_offset = w.data_start();
  *es = pcm;
  return 0;
}

double check_es_data(ESData* es) {
  if (!es || !es->get_name()) return 0.0;
  // An entry with no kind yet is opened again by name, keeping the caller's stream id, pid and
  // audio offset.
  if (es->kind == StreamKind::none) {
    ESData fresh;
    if (open_mux_input(es->get_name(), &fresh) != 0) return 0.0;
    fresh.stream_id = es->stream_id;
    fresh.pid = es->pid;
    fresh.audio_offset = es->audio_offset;
    *es = fresh;
  }
  double d = es->get_duration();
  // A positive offset drops audio, so it shortens the stream: 500 ms takes 0.5 s off. A negative
  // offset adds silence and lengthens it.
  if (es->kind == StreamKind::mpeg_audio) d -= double(es->audio_offset) / 1000.0;
  return d;
}

int get_offset_frames(const ESData* es) {
  if (!es || es->audio_offset == 0) return 0;
  const double frame = audio_frame_seconds(es);
  const double frames = double(es->audio_offset) / 1000.0 / frame;
  // Rounds half away from zero. Example: -100 ms with 1152/48000 = 0.024 s frames is -4.17, which
  // gives -4 frames.
  return int(frames < 0 ? -std::floor(-frames + 0.5) : std::floor(frames + 0.5));
}

std::vector<uint8_t> make_es_mute_frame(const ESData* es) {
  std::vector<uint8_t> out;
  if (!es) return out;
  const StreamKind kind = es_kind(*es);
  AudioMuteFrame* slot = nullptr;
  AudioMuteFrame::create(&slot);
  const int channels = kind == StreamKind::lpcm ? es->get_channel_count() : es->get_audio_channels();
  if (kind != StreamKind::mpeg_audio && kind != StreamKind::ac3 && kind != StreamKind::lpcm) {
    trace("make_es_mute_frame (ERROR): stream kind %d has no silent frame\n", stream_kind_code(kind));
  } else if (AudioMuteFrame::init_held(&slot, kind, es->get_audio_sample_rate(), channels, es->get_audio_bit_rate(),
                                       kind == StreamKind::mpeg_audio ? es->get_audio_layer() : 0) == 0) {
    // The buffer is the reported frame size plus a 4096-byte margin, then trimmed to what was
    // written. It stays empty on any failure, and the slot is destroyed on every path.
    out.resize(size_t(std::max(slot->get_frame_size(), 0)) + 4096);
    const int n = AudioMuteFrame::get_frame_held(&slot, out.data(), int(out.size()));
    out.resize(size_t(std::max(n, 0)));
  } else {
    trace("make_es_mute_frame (ERROR): no silent frame for this stream\n");
  }
  AudioMuteFrame::destroy(&slot);
  return out;
}

int is_vcd_pair(const ESData* video, const ESData* audio) {
  if (!video || !audio || video->kind != StreamKind::mpeg1_video || audio->kind != StreamKind::mpeg_audio) return 0;
  const double fr = video->get_video_frame_rate();
  const int w = video->get_video_width(), h = video->get_video_height();
  // VCD video is MPEG-1 at 30 fps or less, 352 wide and 240 high (288 when the rounded rate is
  // 25), at most 1152000 bit/s. Its audio must be layer II at 224 kbit/s and 44.1 kHz. A rate of
  // 23.976 rounds to 24 and so needs 240 lines.
  if (fr <= 0 || fr > 30.0 || w != 352 || h != (std::lround(fr) == 25 ? 288 : 240)) return 0;
  if (video->get_video_bit_rate() > 1152000) return 0;
  return audio->get_audio_layer() == 2 && audio->get_audio_bit_rate() == 224000 &&
                 audio->get_audio_sample_rate() == 44100
             ? 1
             : 0;
}

void mux_rates_for_es_list(int out[5], int n, const ESData* list) {
  // Slots: 0 the video bit rate; 1 the MPEG-1 system minimum, 0 when any video is MPEG-2; 2 the
  // VCD rate 1411200 for exactly one video and one audio forming a VCD pair; 3 the program stream
  // minimum; 4 the transport minimum. All stay 0 when there is no video.
  std::fill(out, out + 5, 0);
  std::vector<int> rates;
  std::vector<StreamKind> types;
  const ESData* video = nullptr;
  const ESData* audio = nullptr;
  int audios = 0;
  bool mpeg2 = false;
  for (int i = 0; list && i < n; ++i) {
    const ESData& e = list[i];
    const StreamKind kind = es_kind(e);
    types.push_back(kind);
    rates.push_back(e.is_video() ? e.get_video_bit_rate() : e.get_audio_bit_rate());
    if (e.is_video()) {
      if (!video) video = &e;
      if (e.is_video_mpeg2()) mpeg2 = true;
    } else {
      ++audios;
      if (!audio) audio = &e;
    }
  }
  if (!video) return;
  out[0] = video->get_video_bit_rate();
  const int k = static_cast<int>(rates.size());
  out[1] = mpeg2 ? 0 : program_min_mux_rate(StreamKind::mpeg1_system, k, rates.data(), types.data());
  out[2] = k == 2 && audios == 1 && is_vcd_pair(video, audio) ? 1411200 : 0;
  out[3] = program_min_mux_rate(StreamKind::program, k, rates.data(), types.data());
  out[4] = transport_min_mux_rate(k, rates.data(), types.data());
}

void mux_rates_for_av_lists(int out[5], int n_video, const ESData* videos, int n_audio, const ESData* audios) {
  std::vector<ESData> all;
  // Videos first, then audios; mux_rates_for_es_list takes the first of each kind it finds.
  for (int i = 0; videos && i < n_video; ++i) all.push_back(videos[i]);
  for (int i = 0; audios && i < n_audio; ++i) all.push_back(audios[i]);
  mux_rates_for_es_list(out, static_cast<int>(all.size()), all.data());
}

double transport_copy_rate(double video_rate, double frame_rate, int n_audio, const ESData* audios) {
  if (!(frame_rate > 0) || video_rate < 0) return 0;
  constexpr double kPayload = 184, kVideoHeader = 19, kAudioHeader = 14;
  // Each PES ends in a partly-filled packet: half a packet of stuffing.
  double packets = (video_rate / 8 + kVideoHeader * frame_rate) / kPayload + 0.5 * frame_rate;
  double removals = frame_rate;
  for (int i = 0; audios && i < n_audio; ++i) {
    const double frames = 1.0 / audio_frame_seconds(&audios[i]);
    const double pes = frames / 2;  // two frames to a PES
    // Each PES is taken to hold two frames. Example: 224 kbit/s at 44.1 kHz is about 38.3 frames/s
    // and 19.1 PES/s, so (28000 + 268)/184 + 9.6 is about 163.2 packets per second.
    packets += (audios[i].get_audio_bit_rate() / 8.0 + kAudioHeader * pes) / kPayload + 0.5 * pes;
    removals += frames;
  }
  // A GOP of about half a second: tables once per mux call.
  packets += ts_writer_own_packets(removals, frame_rate / 12);
  // Packets per second times 188 bytes of 8 bits gives the rate in bit/s.
  return packets * 188 * 8;
}

void estimate_sizes(double out[5], int n, ESData* list) {
  int rates[5];
  mux_rates_for_es_list(rates, n, list);
  double longest = 0;
  for (int i = 0; list && i < n; ++i) longest = std::max(longest, list[i].get_duration());
  // Bytes for each rate slot over the longest input. Example: 3600 s at 1411200 bit/s is 635040000
  // bytes.
  for (int k = 0; k < 5; ++k) out[k] = longest * rates[k] / 8.0;
}

void assign_default_stream_ids(int n, ESData* list) {
  // Stream ids per kind: AC-3 from 0x80, LPCM from 0xA0, MPEG audio from 0xC0, video from 0xE0.
  int next_ac3 = 0x80, next_pcm = 0xA0, next_mpa = 0xC0, next_video = 0xE0;
  for (int i = 0; list && i < n; ++i) {
    ESData& e = list[i];
    const StreamKind kind = es_kind(e);
    int* counter = kind == StreamKind::ac3 ? &next_ac3 : kind == StreamKind::lpcm ? &next_pcm : e.is_video() ? &next_video : &next_mpa;
    // An id of 0 takes the kind's next id. An explicit id equal to that next id moves the counter
    // past it, so given [0xC0, 0] for two MPEG audio inputs the second gets 0xC1.
    if (e.stream_id == 0) {
      e.stream_id = (*counter)++;
    } else if (e.stream_id == *counter) {
      ++*counter;
    }
  }
}

