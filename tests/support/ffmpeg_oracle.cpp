/*
 * Asks ffmpeg and ffprobe, run through the shell, about files the program writes: a strict
 * decode's messages, raw decoded pictures, a probe of a re-coded save with one frame's luma PSNR
 * against its source, and a sample LPCM transport stream. Single-input questions go through
 * run_cached, which is keyed on that input; the rest go through run each time. Every path passes
 * through sh_quote.
 */
#include "ffmpeg_oracle.h"

#include "oracle_cache.h"
#include "support.h"

#include <cstdlib>

namespace tsupport {

std::string ffmpeg_strict_messages(const std::string& in) {
  std::string msg;
  // The decode goes to the null muxer and stderr is merged into stdout, so msg holds only ffmpeg's
  // error lines.
  const int rc = run_cached("ffmpeg -nostdin -hide_banner -v error -err_detect +crccheck+buffer+explode -i " +
                                sh_quote(in) + " -f null - 2>&1",
                            {in}, &msg);
  // A nonzero exit with no message still gives a non-empty answer, so the caller never reads it as
  // a clean stream.
  if (rc != 0 && msg.empty()) msg = "ffmpeg exit status " + std::to_string(rc);
  return msg;
}

std::vector<uint8_t> ffmpeg_raw(const std::string& in, const std::string& options, const std::string& pix_fmt,
                                const std::string& out) {
  std::string raw;
  // Only stdout is captured, so the raw pictures never mix with ffmpeg's messages; passthrough
  // keeps each decoded frame without duplicating or dropping any to fit a rate.
  if (run_cached("ffmpeg -nostdin -v error -i " + sh_quote(in) + options + " -fps_mode passthrough -f rawvideo -pix_fmt " +
                     pix_fmt + " -",
                 {in}, &raw) != 0)
    return {};
  std::vector<uint8_t> bytes(raw.begin(), raw.end());
  return write_file(out, bytes) ? bytes : std::vector<uint8_t>{};
}

namespace {

// One frame by its number in display order (ffmpeg's select).
std::string frame_filter(int n, const std::string& more) {
  // The comma in eq() is escaped so the filter graph does not split there, and sh_quote keeps that
  // backslash from the shell; gray output gives one luma byte per pixel.
  return " -vf " + sh_quote("select=eq(n\\," + std::to_string(n) + ")" + (more.empty() ? "" : "," + more)) +
         " -frames:v 1 -fps_mode passthrough -f rawvideo -pix_fmt gray -y ";
}

}  // namespace

Conversion read_conversion(const std::string& out, const std::string& source, int at, int source_at,
                           const std::string& scale) {
  Conversion c;
  std::string text;
  run("ffprobe -v error -count_frames -show_entries stream=codec_type,codec_name,width,height,r_frame_rate,"
      "bit_rate,sample_rate,nb_read_frames -of compact " + sh_quote(out),
      &text);
  for (const std::string& line : split_lines(text)) {
    const std::string type = compact_entry(line, "codec_type");
    if (type == "video" && c.video.empty()) {
      c.video = compact_entry(line, "codec_name") + " " + compact_entry(line, "width") + " " + compact_entry(line, "height") + " " +
                compact_entry(line, "r_frame_rate");
      c.video_bit_rate = std::atoll(compact_entry(line, "bit_rate").c_str());
      c.frames = std::atoi(compact_entry(line, "nb_read_frames").c_str());
    } else if (type == "audio" && c.audio.empty()) {
      c.audio = compact_entry(line, "codec_name") + " " + compact_entry(line, "sample_rate");
      c.audio_bit_rate = std::atoll(compact_entry(line, "bit_rate").c_str());
    }
  }
  // The whole file decoded for its errors, the frame taken on the way.
  const std::string a_file = out + ".at.y", b_file = out + ".source.y";
  // One decode feeds two outputs: the null one reads the whole file so its errors land in
  // c.errors, and the second saves frame at's luma.
  run("ffmpeg -nostdin -v error -i " + sh_quote(out) + " -map 0:v:0 -f null - -map 0:v:0" + frame_filter(at, "") +
          sh_quote(a_file) + " 2>&1",
      &c.errors);
  run("ffmpeg -nostdin -v error -i " + sh_quote(source) + " -map 0:v:0" + frame_filter(source_at, scale) +
      sh_quote(b_file));
  const std::vector<uint8_t> a = read_file(a_file), b = read_file(b_file);
  // PSNR is taken only when both frames were read at the same size (352x288 gray is 101376 bytes
  // each); otherwise it stays 0.
  if (!a.empty() && a.size() == b.size()) c.psnr = psnr(a.data(), b.data(), a.size());
  return c;
}

std::string lpcm_transport_stream(const std::string& path) {
  const std::string m2ts = path + ".m2ts";
  if (run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=176x144:rate=25:duration=2 -f lavfi -i "
          "sine=f=440:d=2:r=48000 -ac 2 -c:v mpeg2video -c:a pcm_bluray -mpegts_m2ts_mode 1 -f mpegts " +
          sh_quote(m2ts)) != 0)
    return "";
  const auto in = read_file(m2ts);
  std::vector<uint8_t> out;
  // Keeps bytes 4..191 of each 192-byte packet and drops a trailing partial one: a 600-byte file
  // gives three packets, 564 bytes.
  for (size_t i = 0; i + 192 <= in.size(); i += 192) out.insert(out.end(), in.begin() + long(i) + 4, in.begin() + long(i) + 192);
  return write_file(path, out) ? path : "";
}

}  // namespace tsupport
