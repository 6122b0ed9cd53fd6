// Why an output cannot be created or written, in the words a message
// gives the user: the cause, not only that the write failed.
#pragma once

#include <string>

// The cause of a failed create or write of `path` with the system's error
// number: "the folder "DIR" does not exist", "the folder "DIR" is
// read-only", "the disk holding "DIR" is read-only", "the disk is full",
// "the file is in use"; any other error as the system words it.
std::string write_cause(const std::string& path, int err);

// Why `path` cannot be written now: an existing file is opened for writing
// (and left untouched), a missing one is created and removed again. Empty
// when it can be written.
std::string output_write_refusal(const std::string& path);
