// One save as a request: the output kind (decided here, once), the edit
// list and the options. `tamsel-dev save` and the editor's save entry both
// build one and run it through save_run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/record_data.h"

class GOPList;

enum class OutputKind { es, mpeg1, vcd, ps, svcd, dvd, ts };

// How the writer makes an output kind.
struct OutputProfile {
  StreamKind mux_type = StreamKind::none;  // es: the video's own MPEG version decides
  bool nav_packs = false;  // DVD navigation packs
  bool svcd = false;       // Super Video CD rules
  bool vbr = false;        // the multiplexer follows the streams' rate
};
OutputProfile output_profile(OutputKind kind);

std::optional<OutputKind> output_kind_named(std::string_view name);
const char* output_kind_name(OutputKind kind);
// A stored output kind (as save projects and the facade give it) with the
// SVCD and DVD flags that make a program stream one of those.
std::optional<OutputKind> output_kind_of_code(StreamKind code, bool svcd, bool dvd);

// Frames [first, last] of input `file` (an index of the caller's).
struct SaveRange {
  int file = 0;
  int64_t first = 0, last = 0;
};
// Widens a range to whole GOPs: first to the last I picture shown at or
// before it, last to the end of the coded GOP that holds it.
void save_widen_range(GOPList* list, SaveRange* r);

struct SaveRequest {
  OutputKind kind = OutputKind::ps;
  std::string output;
  EditList clips;  // the edit list; the save works on a copy
  // The save's options; kind, name, svcd and dvd come from the fields above.
  RecordData options;
  // Whole GOPs only: every clip widened to GOPs, touching clips of one
  // file joined, nothing re-encoded at the cuts.
  bool gop_only = false;
  // Per clip, the input it was cut from: only clips of one input join.
  // Empty: clips of one file join.
  std::vector<int> sources;
  bool copy_only = false;
  std::unique_ptr<FrameSource> frames;
  JobControl* control = nullptr;  // the caller's; a private one when null
};

// The output's video as a save asks for it: MPEG version, picture size,
// frame rate and bit rate; its display aspect follows the source's.
RecordVideo record_video_asked(int mpeg2, int width, int height, double frame_rate, int bit_rate);
// The video a Video CD, SVCD or MPEG-1 system output needs of a source
// whose stream breaks the kind's rules (its size, rate, version and bit
// rate moved to them); null when the source keeps them or the kind has none.
std::unique_ptr<RecordVideo> kind_video_rules(OutputKind kind, const SeqHdr& source);
// The audio of a Video CD or SVCD moved to the kind's rules where it breaks
// them (MPEG layer II at 44.1 kHz; a Video CD's at 224 kbit/s stereo); an
// MPEG-1 system stream's AC-3 coded again as layer II.
void kind_audio_rules(OutputKind kind, RecordData* data);
// Why a save's video set-up cannot be written (empty when it can).
std::string record_video_refusal(const SeqHdr& asked);

// Takes the first clip's audio as the output's (in its own format: AC-3
// copied as AC-3); false when the movie has none.
bool save_request_take_audio(SaveRequest* request);

// Fits a save's streams to its kind before it runs: video-only kinds and
// movies without sound save no audio (every clip's audio stream id -1, one
// output stream). 1 when the save has no output stream, else 0.
int check_record_data(StreamKind kind, EditList& list, RecordData* data);

// The output's picture when no clip has it; a field left 0 takes the
// reference clip's.
struct SavePicture {
  int mpeg = 0;  // 1 or 2
  int width = 0, height = 0;
  double frame_rate = 0;
  bool asked() const { return mpeg > 0 || width > 0 || height > 0 || frame_rate > 0; }
};

// The audio format a save codes in place of the source's; a field left 0
// keeps the source's, a layer codes MPEG audio (an AC-3 source too).
struct SaveAudioFormat {
  int layer = 0, sample_rate = 0, channels = 0, bit_rate = 0;
};

// What a door asks of a save beside its kind, name and edit list: the Save
// dialog's and both encoder setups' settings, a save project's and the
// command line's options, as one value. Every default keeps what the
// source and the output kind give.
struct SaveOptions {
  bool gop_only = false;
  bool copy_only = false;
  std::vector<int> sources;  // as SaveRequest::sources
  int ref_clip = -1;         // the clip whose stream the output takes; -1 the first
  int aspect = 0;            // 1..14; 0 keeps the source's
  int field_order = 0;
  int gop_size = 0, sub_gop_size = -1, gop_structure = 0;
  bool restructure = false;
  int scene_change = 1, film_output = 0, luma_copy = 1;
  int bit_rate = 0;  // the video's bit/s; 0 keeps the source's
  bool vbr = false;
  SavePicture picture;
  RecordEncoder encoder;
  bool audio = true;        // the first clip's audio goes with the video
  bool audio_copy = false;  // its frames copied, whatever the format asked
  SaveAudioFormat audio_format;
  bool audio_crc = false;
  bool mix_audio = false;
  std::vector<double> gain;  // pairs of (seconds, gain)
  int pmt_pid = 0, video_pid = 0, audio_pid = 0;  // a transport's; 0 lets the writer choose
};

// The one way a save request is made, by every door: the kind decided by
// the caller, the clips and the options in the recorder's terms.
SaveRequest save_request_make(OutputKind kind, std::string output, EditList clips, const SaveOptions& options);

// What was saved, per run of joined clips: `file` is the position in the
// request's list of the run's first clip.
struct SaveRun {
  SaveReport report;
  std::vector<SaveRange> ranges;
};

// Moves a Video CD's or SVCD's video and audio to the kind's rules where
// the request's (or else the reference clip's) break them; save_run does
// it first.
void save_request_apply_kind_rules(SaveRequest* request);

// Runs the save; 0 when the output was saved (also when stopped with a
// kept file), 1 otherwise. The control ends at 100 with the outcome.
int save_run(SaveRequest& request, SaveRun* run = nullptr);
