// How the commands meet their files: one check of an input that names the
// cause when it cannot be read, one view of what the file is, refusal of
// the kinds a command cannot read, and the output files' opening.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "foundation/stream_kind.h"

enum class InputKind {
  unknown,
  empty,
  mpeg_audio,  // MPEG audio elementary stream
  ac3,         // AC-3 elementary stream
  video,       // MPEG-1 or MPEG-2 video elementary stream
  program,     // MPEG-1 system or MPEG-2 program stream (VCD, SVCD, DVD)
  transport,
  bmp,
  jpeg,
  quicktime,
  avi,
};

struct DevInput {
  InputKind kind = InputKind::unknown;
  StreamKind stream_type = StreamKind::none;  // none for files that are not MPEG
  uint64_t size = 0;
};

// "an MPEG-2 program stream", "a BMP picture", ...
const char* dev_kind_text(const DevInput& in);

// Checks that path is a readable file (not a folder) and tells what it is.
// False, with the cause on stderr ("No such file or directory", "Is a
// directory", "Permission denied", not a regular file), when it cannot be
// read.
bool dev_input(const char* path, DevInput* in);

// dev_input, then refuses any kind not in accepted with a message that says
// what the file is and what the command wanted. A file the probe cannot name
// passes when unknown_ok, so the command's own reader can judge damaged
// streams. 0 on success, 1 with the message otherwise.
int dev_input_of(const char* path, std::initializer_list<InputKind> accepted, const char* wanted, bool unknown_ok,
                 DevInput* in = nullptr);

// The kind of a file already in memory (the whole file, size bytes), told
// as dev_input tells it but by the probes over these bytes: a command that
// maps its input reads it once.
DevInput dev_input_of_bytes(const uint8_t* data, uint64_t size);
// The refusal of dev_input_of for a kind already known.
int dev_refuse_kind(const char* path, const DevInput& in, std::initializer_list<InputKind> accepted,
                    const char* wanted, bool unknown_ok);

// Checks only that path can be read (raw picture inputs); 0 or 1 with the
// cause. A device, pipe or socket is refused: nothing bounds a read of it
// (/dev/zero never ends), unless stream_ok, for a command that works through
// its input a block at a time in constant memory (PCM).
int dev_input_readable(const char* path, uint64_t* size = nullptr, bool stream_ok = false);

// Ends a command whose inputs shrank while it read them: each is named, and
// rc becomes 1, since what was made from them is short. rc otherwise.
int dev_check_inputs_whole(int rc);

// Remembers the running command's words (main calls it once).
void dev_note_arguments(int argc, char** argv);
// 1 with the message when a word of the command line other than the
// output's own names the output's file (same path, symbolic or hard link).
int dev_refuse_input_as_output(const char* path);
// The name to write the output path under: refused (empty, with the cause)
// when a word of the command line names its file; a regular file is written
// beside it under a name of this run's own, renamed over path when the
// command succeeds and removed when it fails or is stopped, so an earlier
// output survives; a device or pipe is written as it is.
std::string dev_output_name(const char* path);
// Ends the command: renames its outputs into place when rc is 0, else removes
// them. rc, or 1 with the cause when a rename fails.
int dev_finish_outputs(int rc);
// Opens an output file for writing through dev_output_name; null with the
// cause on stderr.
FILE* dev_open_output(const char* path);
// True when both paths name one existing file (device and inode).
bool dev_same_file(const char* a, const char* b);

// "frame 5000 outside 0..4499" when n is not in 0..count-1 (count 0: "the
// file has no frame"); 0 when it is, else 1 with the message.
int dev_check_range(const char* what, long long n, long long count);
