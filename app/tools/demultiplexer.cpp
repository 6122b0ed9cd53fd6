/*
 * Opens an MPEG system file, sorts its elementary streams into video and audio lists by stream id,
 * and writes the chosen video and audio stream to named output files in a ToolJob. load hands the
 * read to read_input_then, and the closure it returns runs take_input, which replaces the
 * demultiplexer, registers the input with the file-use service and proposes default output names.
 * save resolves each output's disk with place_of, runs demux_output_check against refreshed free
 * space, registers the outputs and starts the job. ended releases those registrations and reports
 * the result, and close either lets the window go or waits for on_close_ready after the stop.
 */
#include "app/tools/demultiplexer.h"

#include <cstdio>

#include "app/shell/editor_settings.h"
#include "app/shell/file_utils.h"
#include "app/tools/tool_text.h"
#include "platform/services.h"
#include "mux/demux_job.h"


// The ranges are tested in order, video first. Id 189 is audio only with a nonzero PID, so (189,
// 0) is none, and take_input lists it nowhere although count_ still includes it.
DemuxStreamKind demux_stream_kind(int id, int pid) {
  if (id >= 224 && id <= 239) return DemuxStreamKind::video;
  if ((id >= 192 && id <= 223) || (id >= 128 && id <= 135) || (id >= 160 && id <= 167) || (id == 189 && pid != 0))
    return DemuxStreamKind::audio;
  return DemuxStreamKind::none;
}

const char* demux_format_text(StreamKind type) {
  switch (type) {
    case StreamKind::mpeg1_system: return "MPEG-1 Systems";
    case StreamKind::vcd: return "MPEG-1 Video-CD";
    case StreamKind::program: return "MPEG-2 Program";
    case StreamKind::transport: return "MPEG-2 Transport";
    default: return "Unknown Format";
  }
}

// The last dot, slash or backslash decides: only a dot after the last separator starts an
// extension. "a/clip.mpg" with "mpv" gives "a/clip.mpv", while "dir.v/clip" gives
// "dir.v/clip.mpv".
std::string demux_default_name(const std::string& input, const char* ext) {
  const size_t cut = input.find_last_of("./\\");
  if (cut != std::string::npos && input[cut] == '.') return input.substr(0, cut + 1) + ext;
  return input + "." + ext;
}

// Both places -2 fail with nothing to write. Any other pair with both negative passes unchecked,
// because neither output is on a listed disk. fits records a short disk in warned and lets ignore
// decide: true keeps the output despite the shortfall.
DemuxCheck demux_output_check(const DemuxOutputPlace& p, double video_bytes, double audio_bytes,
                              const std::vector<Volume>& disks, const std::function<bool(int disk)>& ignore) {
  DemuxCheck c;
  if (p.video == -2 && p.audio == -2) return c;
  if (p.video < 0 && p.audio < 0) {
    c.pass = true;
    return c;
  }
  auto fits = [&](int disk, double bytes) {
    if (bytes <= disks[size_t(disk)].free_bytes) return true;
    c.warned.push_back(disk);
    return ignore(disk);
  };
  // When both outputs share a disk, they are checked against their combined size: 300 MB of video
  // and 20 MB of audio need 320 MB free there. A refusal fails without dropping either name.
  if (p.video >= 0 && p.video == p.audio) {
    if (!fits(p.video, video_bytes + audio_bytes)) return c;
    c.select = p.video;
    c.pass = true;
    return c;
  }
  // On separate disks the video is checked first, and a refusal drops its name and returns before
  // the audio is looked at. When both fit, select ends on the audio's disk.
  if (p.video >= 0) {
    if (!fits(p.video, video_bytes)) {
      c.drop_video = true;
      return c;
    }
    c.select = p.video;
  }
  if (p.audio >= 0) {
    if (!fits(p.audio, audio_bytes)) {
      c.drop_audio = true;
      return c;
    }
    c.select = p.audio;
  }
  c.pass = true;
  return c;
}

Demultiplexer::Demultiplexer() {
  job_.set_on_end([this](const ToolJob::End& e) { ended(e); });
  list_fixed_drives(&disks_, 20);
  disk_index_ = current_volume_index(disks_);
}

// The callbacks are cleared before the join, so an end handled while the job stops calls back into
// neither.
Demultiplexer::~Demultiplexer() {
  on_changed = nullptr;
  on_close_ready = nullptr;
  job_.stop_and_join();
  if (input_token_) platform().file_use->release(input_token_);
}

// The arrays hold 10 entries to match the caps that load passes to get_es_list and get_es_sizes.
struct DemuxInput {
  std::unique_ptr<MPEG_Demuxer> demuxer;
  int ids[10] = {}, pids[10] = {};
  StreamKind types[10] = {};
  double sizes[10] = {};
  int count = 0, n_sizes = 0;
  StreamKind type = StreamKind::none;
  double size = 0.0;
};

// The outer lambda runs off the window thread and only reads. The closure it returns runs on the
// window thread, and its bool is the outcome passed to loaded. DemuxInput is shared because the
// closure must be copyable while the demultiplexer inside it is not. An empty name gets no
// demultiplexer and so ends in the message, keeping the previous input.
bool Demultiplexer::load(const std::string& name, std::function<void(bool)> loaded) {
  if (busy() || reading()) return false;
  const auto read = [this, name]() -> std::function<bool()> {
    auto input = std::make_shared<DemuxInput>();
    input->demuxer = name.empty() ? nullptr : MPEG_Demuxer::create(name.c_str());
    if (MPEG_Demuxer* d = input->demuxer.get()) {
      input->count = d->get_es_list(input->ids, input->types, input->pids, 10);
      input->n_sizes = d->get_es_sizes(input->sizes, 10);
      input->type = d->get_stream_type();
      input->size = d->get_file_size();
    }
    return [this, name, input] {
      if (input->demuxer) return take_input(name, *input), true;
      platform().prompter->message(PromptIcon::Stop, PromptButtons::Ok, text_with_name(kNotSystemFile, name));
      return false;
    };
  };
  return read_input_then(reads_, read, std::move(loaded));
}

void Demultiplexer::take_input(const std::string& name, DemuxInput& read) {
  demuxer_ = std::move(read.demuxer);
  input_ = name;
  // The previous input's registration is released first, so only one input is ever registered.
  if (input_token_) platform().file_use->release(input_token_);
  input_token_ = platform().file_use->add_inputs([name] { return std::vector<std::string>{name}; });
  count_ = read.count;
  type_ = read.type;
  size_ = read.size;
  video_.clear();
  audio_.clear();
  for (int i = 0; i < count_; ++i) {
    // Streams past the sizes the demultiplexer reported get 0 bytes, which counts as nothing in
    // estimate.
    const DemuxStream s{read.ids[i], read.pids[i], i < read.n_sizes ? read.sizes[i] : 0.0};
    const DemuxStreamKind k = demux_stream_kind(read.ids[i], read.pids[i]);
    if (k == DemuxStreamKind::video) video_.push_back(s);
    if (k == DemuxStreamKind::audio) audio_.push_back(s);
  }
  video_choice_ = audio_choice_ = 0;
  // Defaults fill only empty names and are taken quietly: a default that is in use or cannot be
  // written leaves the name empty with no prompt.
  if (video_out_.empty() && !video_.empty()) take_output(demux_default_name(name, "mpv"), &video_out_, true);
  if (audio_out_.empty() && !audio_.empty()) take_output(demux_default_name(name, "mpa"), &audio_out_, true);
}

void Demultiplexer::choose_video(int i) {
  if (!busy() && i >= 0 && i < int(video_.size())) video_choice_ = i;
}

void Demultiplexer::choose_audio(int i) {
  if (!busy() && i >= 0 && i < int(audio_.size())) audio_choice_ = i;
}

const char* Demultiplexer::audio_extension() const {
  if (audio_choice_ < int(audio_.size())) {
    const int id = audio_[size_t(audio_choice_)].stream_id;
    if (id >= 128 && id <= 135) return "ac3";
  }
  return "mpa";
}

// The quiet path uses the in-use and writable tests with no dialog, and the loud path refuses on
// any nonzero result from check_file_sharing. On success, the selected disk follows the output
// when its volume is listed.
bool Demultiplexer::take_output(const std::string& path, std::string* into, bool quiet) {
  std::string full;
  if (path.empty() || !get_full_path(path, &full)) return false;
  // Never an input (the demultiplexer reads it while the output is written).
  if (!input_.empty() && same_file(full, input_)) {
    if (!quiet)
      platform().prompter->message(PromptIcon::Stop, PromptButtons::Ok,
                                   text_with_name("<%s>: is the input file and cannot be an output", full));
    return false;
  }
  if (quiet ? (platform().file_use->in_use(full) || !platform().file_use->writable(full))
            : check_file_sharing(full) != 0)
    return false;
  *into = full;
  const int v = volume_index(disks_, full);
  if (v >= 0) disk_index_ = v;
  return true;
}

bool Demultiplexer::set_video_output(const std::string& path) {
  if (busy() || video_.empty()) return false;
  const bool ok = take_output(path, &video_out_, false);
  if (ok) editor_settings().demuxer_out_folder = split_path(video_out_);
  return ok;
}

bool Demultiplexer::set_audio_output(const std::string& path) {
  if (busy() || audio_.empty()) return false;
  const bool ok = take_output(path, &audio_out_, false);
  if (ok) editor_settings().demuxer_out_folder = split_path(audio_out_);
  return ok;
}

// For example, a chosen 120 MB video with a named output plus a chosen 4 MB audio with no output
// give an estimate of 120 MB.
double Demultiplexer::estimate() const {
  double e = 0.0;
  if (!video_out_.empty() && video_choice_ < int(video_.size())) e += video_[size_t(video_choice_)].bytes;
  if (!audio_out_.empty() && audio_choice_ < int(audio_.size())) e += audio_[size_t(audio_choice_)].bytes;
  return e;
}

// A name that cannot be written, is in use or names the input is cleared here and placed at -2.
// Otherwise volume_index gives the disk, or -1 when it is not listed.
int Demultiplexer::place_of(std::string* name) {
  std::string full;
  if (name->empty() || !get_full_path(*name, &full) || !platform().file_use->writable(full) ||
      platform().file_use->in_use(full) || same_file(full, input_)) {
    name->clear();
    return -2;
  }
  return volume_index(disks_, full);
}

bool Demultiplexer::save() {
  if (busy() || !demuxer_) return false;
  DemuxOutputPlace place{place_of(&video_out_), place_of(&audio_out_)};
  // The free space is refreshed only after the names are resolved, so the check sees the current
  // free bytes.
  refresh_disk_free(&disks_);
  const double vb = video_out_.empty() || video_.empty() ? 0.0 : video_[size_t(video_choice_)].bytes;
  const double ab = audio_out_.empty() || audio_.empty() ? 0.0 : audio_[size_t(audio_choice_)].bytes;
  const DemuxCheck c = demux_output_check(place, vb, ab, disks_, [this](int disk) {
    return warn_disk_space(disks_[size_t(disk)].mount) == PromptAnswer::Ignore;
  });
  if (c.drop_video) video_out_.clear();
  if (c.drop_audio) audio_out_.clear();
  if (c.select >= 0) disk_index_ = c.select;
  if (!c.pass) {
    platform().prompter->message(PromptIcon::None, PromptButtons::Ok, kNoOutputSpecified);
    return false;
  }
  std::vector<uint32_t> keys;
  std::vector<std::string> names;
  if (!video_out_.empty() && !video_.empty()) {
    keys.push_back(video_[size_t(video_choice_)].key());
    names.push_back(video_out_);
  }
  if (!audio_out_.empty() && !audio_.empty()) {
    keys.push_back(audio_[size_t(audio_choice_)].key());
    names.push_back(audio_out_);
  }
  // A name whose stream list is empty adds nothing, so this catches a check that passed with
  // nothing to write.
  if (keys.empty()) {
    platform().prompter->message(PromptIcon::None, PromptButtons::Ok, kNoOutputSpecified);
    return false;
  }
  // The outputs stay registered as in use for the whole job, and ended releases them. The thread
  // holds copies of keys and names, so the c_str pointers stay valid for the call.
  for (const std::string& n : names) output_tokens_.push_back(platform().file_use->add_output(n));
  MPEG_Demuxer* d = demuxer_.get();
  return job_.start(
      [d, keys, names](JobControl& control) {
        std::vector<const char*> ptrs;
        for (const std::string& n : names) ptrs.push_back(n.c_str());
        d->save_es_data(int(keys.size()), keys.data(), ptrs.data(), &control);
      },
      {"Demultiplexing", input_, size_, 0});
}

void Demultiplexer::ended(const ToolJob::End& e) {
  for (int t : output_tokens_) platform().file_use->release(t);
  output_tokens_.clear();
  last_outcome_ = e.outcome;
  refresh_disk_free(&disks_);
  // A close in progress ends quietly: no report, the names kept, and the window told it may go.
  if (close_when_done_) {
    close_when_done_ = false;
    if (on_close_ready) on_close_ready();
    return;
  }
  if (!e.stopped_by_user) {
    tell_job_end(input_, "demultiplexing", e);
    // After a job that did not fail, the names are cleared, so save_enabled stays false until new
    // names are given.
    if (e.outcome != JobOutcome::failed) {
      video_out_.clear();
      audio_out_.clear();
    }
  }
  if (on_changed) on_changed();
}

// Returns false both while waiting for a confirmed stop and when the user declines to stop.
bool Demultiplexer::close() {
  if (!busy()) return true;
  if (close_when_done_) return false;
  if (platform().prompter->message(PromptIcon::None, PromptButtons::OkCancel, kStopCurrentProcess) != PromptAnswer::Ok)
    return false;
  close_when_done_ = true;
  job_.stop_for_close();
  return false;
}
