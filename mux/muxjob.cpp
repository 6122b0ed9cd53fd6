/*
 * Keeps the input list of a multiplex job and runs it. Each added input gets a stream id and PID
 * from a StreamIdTable under a key of its own. Inputs can then be removed, given an audio offset,
 * or checked for VCD, SVCD and DVD conformance. Transport PIDs are laid out separately as base +
 * 16 per video or audio input in list order, and the PMT, video and audio bases are accepted only
 * when that layout stays within 16..8190 without repeats. run maps the format number to an output
 * kind, settles VBR, SVCD and navigation packs, and hands a copy of the list to muxer_encode.
 */
#include "mux/muxjob.h"

#include <algorithm>

#include "foundation/mpeg_fields.h"
#include "foundation/trace.h"

namespace {

constexpr int kPidStep = 16;

// 16..8190 keeps PIDs off the reserved low values and off the null PID 8191.
bool pid_ok(int pid) { return pid >= 16 && pid <= 8190; }

// Only video and audio inputs get a kind. AC-3 is tested before LPCM, so a stream flagged as both
// counts as AC-3.
StreamKind es_naming_kind(const ESData& e) {
  if (e.is_video()) return e.kind;
  if (!e.is_audio()) return StreamKind::none;
  if (e.ac3 || e.kind == StreamKind::ac3) return StreamKind::ac3;
  if (e.lpcm) return StreamKind::lpcm;
  return StreamKind::mpeg_audio;
}

// LPCM inputs do not count as audio here, so set_audio_offset leaves them out of its count.
bool is_mux_audio(const ESData& e) { return !e.is_video() && (e.kind == StreamKind::mpeg_audio || e.ac3); }

}  // namespace

int MUXer::add_es(const char* file_name, int stream_id, int pid) {
  if (!file_name || !*file_name) return 0;
  ESData d;
  if (open_mux_input(file_name, &d) != 0) {
    trace("MUXer::add_es (ERROR): \"%s\" is not an elementary stream\n", file_name);
    return 0;
  }
  return add_opened_es(d, stream_id, pid);
}

int MUXer::add_opened_es(const ESData& opened, int stream_id, int pid) {
  const std::string& file_name = opened.name;
  if (file_name.empty()) return 0;
  for (const ESData& e : es_)
    if (e.name == file_name && (stream_id == 0 || e.stream_id == stream_id) && (pid == 0 || e.pid == pid)) {
      trace("MUXer::add_es: \"%s\" is already listed\n", file_name.c_str());
      return 0;
    }
  ESData d = opened;
  const StreamKind kind = es_naming_kind(d);
  if (kind == StreamKind::none) return 0;
  // Every input gets a name of its own in the id table, so that one file
  // listed twice with other ids keeps two entries.
  const std::string key = file_name + "#" + std::to_string(es_.size()) + "#" + std::to_string(stream_id);
  if (!ids_.add_es(key.c_str(), kind)) return 0;
  // A refused id or PID leaves the table's own pick in place; the input is still added, with the
  // values read back below.
  if (stream_id) ids_.set_es_stream_id(key.c_str(), stream_id);
  if (pid) ids_.set_es_pid(key.c_str(), pid);
  int sid = 0, spid = 0;
  ids_.get_es_id(key.c_str(), &sid, &spid);
  d.stream_id = sid;
  d.pid = spid;
  es_.push_back(d);
  kinds_.push_back(kind);
  // Any change to the list makes earlier size estimates stale.
  estimates_valid_ = 0;
  return 1;
}

int MUXer::remove_es(const char* file_name, int stream_id) {
  if (!file_name) return 0;
  for (size_t i = 0; i < es_.size(); ++i)
    if (es_[i].name == file_name && (stream_id == 0 || es_[i].stream_id == stream_id)) {
      // Only the first match is removed.
      es_.erase(es_.begin() + long(i));
      kinds_.erase(kinds_.begin() + long(i));
      estimates_valid_ = 0;
      return 1;
    }
  return 0;
}

int MUXer::estimate_sizes(double out[5]) {
  std::fill(out, out + 5, 0.0);
  if (es_.empty()) return 0;
  ::estimate_sizes(out, count(), es_.data());
  estimates_valid_ = 1;
  return 1;
}

int MUXer::set_audio_offset(int64_t ms, const char* file_name) {
  int audios = 0, last = -1;
  for (size_t i = 0; i < es_.size(); ++i)
    if (is_mux_audio(es_[i])) ++audios, last = int(i);
  // With fewer than two MPEG or AC-3 audio inputs, or no name, the offset goes to the last of
  // them; 1 is returned only when there is none.
  if (audios < 2 || !file_name) {
    if (last < 0) return 1;
    es_[size_t(last)].audio_offset = ms;
    return 0;
  }
  for (ESData& e : es_)
    if (!e.is_video() && e.name == file_name) {
      e.audio_offset = ms;
      return 0;
    }
  return 1;
}

bool MUXer::pids_clash(int pmt, int video_base, int audio_base) const {
  std::vector<int> used = {pmt};
  int v = 0, a = 0;
  for (const ESData& e : es_) {
    // Example: bases 256 and 272 with inputs video, video, audio give 256, 272 and 272, which is a
    // clash.
    const int pid = e.is_video() ? video_base + kPidStep * v++ : audio_base + kPidStep * a++;
    if (!pid_ok(pid) || std::find(used.begin(), used.end(), pid) != used.end()) return true;
    used.push_back(pid);
  }
  // The bases themselves stay apart even before inputs are listed.
  return pmt == video_base || pmt == audio_base || video_base == audio_base;
}

int MUXer::set_pmt_pid(int pid) {
  if (pid_ok(pid) && !pids_clash(pid, video_pid_, audio_pid_)) pmt_pid_ = pid;
  // The current PMT PID is returned whether or not the new one was accepted.
  return pmt_pid_;
}

int MUXer::set_video_pid(int pid) {
  if (pid_ok(pid) && !pids_clash(pmt_pid_, pid, audio_pid_)) {
    video_pid_ = pid;
    // Lays out the PIDs of every input again, replacing those that came from the id table.
    assign_pids();
  }
  return video_pid_;
}

int MUXer::set_audio_pid(int pid) {
  if (pid_ok(pid) && !pids_clash(pmt_pid_, video_pid_, pid)) {
    audio_pid_ = pid;
    assign_pids();
  }
  return audio_pid_;
}

void MUXer::assign_pids() {
  int v = 0, a = 0;
  for (ESData& e : es_) e.pid = e.is_video() ? video_pid_ + kPidStep * v++ : audio_pid_ + kPidStep * a++;
}

int MUXer::count_vbr_video() const {
  int n = 0;
  for (const ESData& e : es_)
    if (e.is_video() && e.is_vbr()) ++n;
  return n;
}

int MUXer::is_vcd_compliant() const {
  if (es_.size() != 2) return 0;
  // Requires exactly one video input and one non-video input.
  const int v = es_[0].is_video() ? 0 : es_[1].is_video() ? 1 : -1;
  if (v < 0 || es_[size_t(1 - v)].is_video()) return 0;
  return is_vcd_pair(&es_[size_t(v)], &es_[size_t(1 - v)]);
}

int MUXer::is_svcd_compliant() const {
  if (es_.size() != 2) return 0;
  const int v = es_[0].is_video() ? 0 : es_[1].is_video() ? 1 : -1;
  if (v < 0 || es_[size_t(1 - v)].is_video()) return 0;
  const ESData& video = es_[size_t(v)];
  const ESData& audio = es_[size_t(1 - v)];
  if (audio.kind != StreamKind::mpeg_audio) return 0;
  return check_svcd_video(video.is_video_mpeg2(), video.get_video_frame_rate(), video.get_video_width(),
                          video.get_video_height()) &&
                 check_svcd_audio(audio.get_audio_layer(), audio.get_audio_sample_rate(),
                                  audio.get_audio_channels(), audio.get_audio_bit_rate())
             ? 1
             : 0;
}

int MUXer::is_dvd_video() const {
  const ESData* video = nullptr;
  for (const ESData& e : es_) {
    if (!e.is_video()) continue;
    if (video) return 0;
    video = &e;
  }
  // Only the video is checked: exactly one MPEG-2 video within the DVD limits. Audio inputs are
  // not looked at.
  return video && video->is_video_mpeg2() &&
                 check_dvd_video(1, video->get_video_bit_rate(), video->get_video_frame_rate(),
                                 video->get_video_width(), video->get_video_height())
             ? 1
             : 0;
}

StreamKind MUXer::mux_type_of_format(int format) {
  switch (format) {
    case 1: return StreamKind::mpeg1_system;
    case 2: return StreamKind::vcd;
    case 3: return StreamKind::program;
    case 4: return StreamKind::transport;
    // Unknown formats fall back to a program stream.
    default: return StreamKind::program;
  }
}

double MUXer::run(const char* out_name, int format, JobControl* status, MuxReport* report) {
  if (es_.empty()) {
    if (status) {
      status->set_progress(100.0);
      // An empty list still reports full progress, then a failed outcome.
      status->finish(JobOutcome::failed, kMuxFailed, "no inputs");
    }
    return 0.0;
  }
  const StreamKind type = mux_type_of_format(format);
  int vbr = vbr_;
  if (type == StreamKind::transport) {
    // Transport PIDs come from the bases, and any VBR video makes the whole multiplex VBR.
    assign_pids();
    if (count_vbr_video() > 0) vbr = 1;
  }
  // SVCD is used only when it was asked for and the pair passes the check.
  const int svcd = svcd_ && is_svcd_compliant() ? 1 : 0;
  // What the caution dialog calls DVD-compatible must be one that a DVD
  // authoring tool takes: with navigation packs.
  const int nav = type == StreamKind::program && format == 3 && !svcd && !minimize_ && is_dvd_video() ? 1 : 0;
  std::vector<ESData> list = es_;  // the job may fill in parsed facts
  return muxer_encode(out_name, type, count(), list.data(), status, vbr, svcd, minimize_, pmt_pid_, report, nav);
}

MUXerFacade* MUXerFacade::create() { return new MUXerFacade(); }
// destroy deletes the object, so it must receive one that create returned.
void MUXerFacade::destroy(MUXerFacade* f) { delete f; }
