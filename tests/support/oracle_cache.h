// Oracle answers remembered: ffmpeg and ffprobe start slowly (hundreds of
// shared libraries), and many tests ask the same question of one fixture.
#pragma once

#include <initializer_list>
#include <string>

namespace tsupport {

// run(cmd, out) for a command whose answer depends only on the files in
// `inputs`: the first call runs it, later ones with the same command and
// unchanged inputs return its exit status and output again. A fixture is
// known by its path, size and modification time, any other file by its
// content; answers about fixtures alone are also kept in a folder beside
// them for the other test processes. A missing input is never remembered.
int run_cached(const std::string& cmd, std::initializer_list<std::string> inputs, std::string* out = nullptr);

// key's value in a line of ffprobe's compact output
// ("stream|codec_name=mp2|sample_rate=48000"); empty when absent.
std::string compact_entry(const std::string& line, const std::string& key);

}  // namespace tsupport
