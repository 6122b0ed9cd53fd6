// How every writer puts an output file in place: refused when it is one of
// the inputs, written under a temporary name in its own folder, renamed over
// its name when whole and removed otherwise, so that a failed or stopped
// write never leaves a truncated file where a good one stood.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

// True when both paths name one existing file (device and inode: the same
// path, a symbolic or a hard link).
bool output_same_file(const char* a, const char* b);
// True when two output names would write one file: the same existing file,
// or the same name in one folder however spelt ("a.m2v", "./a.m2v").
bool output_same_place(const std::string& a, const std::string& b);

class OutputPath {
 public:
  // What a device or pipe named as the output gets.
  enum class Special { write_directly, refuse };

  OutputPath() = default;
  ~OutputPath() { discard(); }
  OutputPath(OutputPath&& o) noexcept;
  OutputPath& operator=(OutputPath&& o) noexcept;
  OutputPath(const OutputPath&) = delete;
  OutputPath& operator=(const OutputPath&) = delete;

  // Refuses path when one of inputs names its file, then creates an empty
  // temporary "stem.partial-XXXXXX.ext" beside it (the extension stays last:
  // some writers choose their format by it). A symbolic link keeps pointing
  // where it did: its file is the one replaced. 0, or 1 with failure() and,
  // for system failures, error() set; nothing is written then.
  int begin(const char* path, const std::vector<std::string>& inputs = {},
            Special special = Special::write_directly);
  // The name to write under: the temporary, or the output itself when it
  // is a device or pipe.
  const std::string& write_name() const { return temp_.empty() ? target_ : temp_; }
  // The file the output replaces (a symbolic link resolved).
  const std::string& target() const { return target_; }
  bool direct() const { return active_ && temp_.empty(); }
  // Renames the temporary over the output. 0, or 1 with failure() and
  // error() set, the temporary removed.
  int commit();
  // Removes the temporary (a direct output is left as written).
  void discard();

  // Why begin or commit failed ("the output is the input <in>", "not a
  // regular file", "the file is read-only", "cannot create a temporary
  // file", "cannot rename") and
  // the system's error number (0 when the failure is not the system's).
  const std::string& failure() const { return failure_; }
  int error() const { return error_; }
  // The failure as one phrase for messages: failure(), then the system's
  // cause when there is one ("cannot rename: Permission denied").
  std::string reason() const;
  // The input begin found naming the output; empty when none did.
  const std::string& input() const { return input_; }

 private:
  int fail(std::string why, int err);

  std::string target_, temp_, failure_, input_;
  int error_ = 0;
  bool active_ = false;
};

// Removes the temporary of every OutputPath of the process that is not yet
// committed or discarded: what a signal handler calls before the process
// ends, so that a stopped run leaves nothing beside its outputs. Safe in a
// signal handler.
void output_path_remove_temporaries();
// Makes each of sigs remove those temporaries before the process dies
// by it; from a program's main. output_path_remove_on_crash names the
// crashes (a fault, an abort, an uncaught exception).
void output_path_remove_on_signals(std::initializer_list<int> sigs);
void output_path_remove_on_crash();

// Writes bytes whole through an OutputPath (refusing a device or pipe),
// flushed to disk before it replaces the old file. 0, or 1 with *why
// ("PATH: cannot write: cause").
int output_write_file(const std::string& path, const std::string& bytes, std::string* why = nullptr);
