// The streams and demux commands as a user meets them: their arguments,
// and refusal of files that carry no multiplex.
#include <gtest/gtest.h>

#include <string>

#include "support/support.h"

namespace {

using namespace tsupport;

// rc starts at -1, which matches neither the 0, 1 nor 2 that the tests check for.
struct DemuxResult {
  int rc = -1;
  std::string out, err;
};

// Runs the dev tool with args pasted in unquoted, so callers quote their own paths. Stdout is
// captured into out, while stderr goes to a file in the temp dir and is read back once the run
// ends.
DemuxResult demux_tool(const std::string& args) {
  DemuxResult r;
  const std::string err_path = temp_dir() + "/stderr";
  r.rc = run(sh_quote(dev_tool()) + " " + args + " 2>" + sh_quote(err_path), &r.out);
  const auto bytes = read_file(err_path);
  r.err.assign(bytes.begin(), bytes.end());
  return r;
}

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

// Every case must exit with 2 and print nothing on stdout. Stderr must hold both the case's own
// message and the usage line.
TEST(StreamsDemuxArgs, UsageErrorsExitTwo) {
  const std::string f = sh_quote(fixture("m2c.m2v"));
  const std::string d = sh_quote(temp_dir());
  const struct {
    std::string args, says;
  } cases[] = {
      {"streams", "wrong number of arguments"},
      {"streams " + f + " --select-video", "--select-video needs ID[:PID]"},
      {"streams " + f + " --select-audio 0xC0:x", "is not ID[:PID]"},
      {"streams " + f + " --select-video 0x1E0", "is not ID[:PID]"},  // a stream id is one byte
      {"streams " + f + " --select-video 0xE0:8192", "is not ID[:PID]"},  // PIDs have 13 bits
      {"streams " + f + " --bogus", "unknown option"},
      {"demux " + f, "wrong number of arguments"},
      {"demux " + f + " " + d + " --only", "--only needs ID[:PID]"},
      {"demux " + f + " " + d + " --stop 40", "is not CODE@PERCENT"},
      {"demux " + f + " " + d + " --stop -1@140", "is not CODE@PERCENT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const DemuxResult r = demux_tool(c.args);
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    EXPECT_TRUE(contains(r.err, "usage: tamsel-dev ")) << r.err;
  }
}

TEST(StreamsDemuxArgs, ElementaryStreamsAreRefused) {
  // F and D are placeholders for the fixture and the output directory, swapped for quoted paths
  // before the run.
  for (const char* args : {"streams F", "demux F D"}) {
    std::string a = args;
    a.replace(a.find('F'), 1, sh_quote(fixture("m2c.m2v")));
    // Only the demux template has " D". Replacing one character at find+1 keeps the space and
    // swaps just the D.
    if (a.find(" D") != std::string::npos) a.replace(a.find(" D") + 1, 1, sh_quote(temp_dir()));
    SCOPED_TRACE(a);
    const DemuxResult r = demux_tool(a);
    // A file with no multiplex exits with 1, not the usage code 2, and still prints nothing on
    // stdout.
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, "not a program or transport stream")) << r.err;
  }
}

}  // namespace
