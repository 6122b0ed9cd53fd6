// tamsel-dev as a user meets it: help on stdout, usage errors with exit 2,
// errors that name their cause, numbers outside the file reported, streams
// the tool cannot read yet refused instead of misread, describe on every
// kind of file, and one name for each bit rate and for chroma.
#include <algorithm>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/support.h"

namespace {

using namespace tsupport;

struct Result {
  int rc = -1;
  std::string out, err;
};

// Runs tamsel-dev with args (already quoted), keeping stdout and stderr apart.
Result tool(const std::string& args) {
  Result r;
  const std::string err_path = temp_dir() + "/stderr";
  r.rc = run(sh_quote(dev_tool()) + " " + args + " 2>" + sh_quote(err_path), &r.out);
  const auto bytes = read_file(err_path);
  r.err.assign(bytes.begin(), bytes.end());
  return r;
}

// The record of a command that prints one line.
std::string line(const Result& r) {
  const auto lines = split_lines(r.out);
  return lines.empty() ? "" : lines.front();
}

bool has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

std::string fx(const char* name) { return sh_quote(fixture(name)); }

const char* const kCommands[] = {"ac3",    "audio",  "cut",     "decode", "demux",   "describe", "frame",
                                 "gop-of", "gops",   "headers", "image",  "info",    "jpeg",     "patch",
                                 "probe",  "read",   "readgop", "sample", "scale",   "span",     "streams",
                                 "tables", "vbv",    "walk",    "yuv2bmp"};

TEST(DevHelp, ListsEveryCommandOnStdout) {
  for (const char* args : {"--help", "help", "-h"}) {
    SCOPED_TRACE(args);
    const Result r = tool(args);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.err, "");
    for (const char* name : kCommands) {
      // One line per command: its name, its arguments and what it does.
      bool found = false;
      for (const auto& line : split_lines(r.out))
        if (line.rfind(std::string("  ") + name + " ", 0) == 0) found = has(line, " -- ");
      EXPECT_TRUE(found) << name << " missing from\n" << r.out;
    }
  }
  for (const char* args : {"help decode", "decode --help"}) {
    const Result d = tool(args);
    EXPECT_EQ(d.rc, 0) << args;
    EXPECT_TRUE(has(d.out, "usage: tamsel-dev decode FILE OUT.yuv [--size full|half|quarter]\n")) << d.out;
  }
  const Result v = tool("--version");
  EXPECT_EQ(v.rc, 0);
  EXPECT_EQ(v.out, "tamsel-dev 0.1.0\n");
}

struct UsageCase {
  std::string args;
  const char* says;  // on stderr
};

TEST(DevUsage, WrongArgumentsExitTwoSayingWhatWasWrong) {
  const std::vector<UsageCase> cases = {
      {"", "no command given"},
      {"frobnicate", "unknown command 'frobnicate'"},
      {"help frobnicate", "unknown command 'frobnicate'"},
      {"help decode gops", "one command at most"},
      {"info a b", "wrong number of arguments (2)"},
      {"decode a.m2v", "wrong number of arguments (1)"},
      {"decode a.m2v o.yuv --size huge", "size 'huge' is not full, half or quarter"},
      {"decode a.m2v o.yuv --sizes half", "unknown option '--sizes'"},
      {"frame a.m2v 1", "no --out"},
      {"frame a.m2v x --out o.yuv", "frame 'x' is not a number"},
      {"frame a.m2v 1 --out o.yuv --clip 5", "clip '5' is not FIRST:LAST"},
      {"walk a.m2v 1 --out o.yuv", "no frame TO"},
      {"readgop a.m2v one o", "GOP number 'one'"},
      {"gop-of a.m2v 1 two", "frame 'two' is not a number"},
      {"jpeg x.yuv 65535 65535 420 85 o.jpg", "size 65535 x 65535 is not 1..8192"},
      {"jpeg x.yuv 352 288 1 85 o.jpg", "chroma '1' is not 420 or 422"},
      {"jpeg x.yuv 352 288 420 101 o.jpg", "quality '101'"},
      {"yuv2bmp x.yuv 352 288 4:2:0 24 o.bmp", "chroma '4:2:0' is not 420 or 422"},
      {"scale x.yuv 352 288 420 0 576 o.yuv", "output size 0 x 576"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = tool(c.args);
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, c.says)) << r.err;
    EXPECT_TRUE(has(r.err, "usage: tamsel-dev")) << r.err;
  }
  // No command runs without its arguments.
  for (const char* name : kCommands) {
    SCOPED_TRACE(name);
    const Result r = tool(name);
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, std::string("usage: tamsel-dev ") + name + " ")) << r.err;
  }
}

TEST(DevErrors, NameTheirCause) {
  const std::string dir = temp_dir();
  const std::string locked = dir + "/locked.m2v";
  ASSERT_TRUE(write_file(locked, read_file(fixture("m2c.m2v"))));
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  const bool root = geteuid() == 0;  // reads anything: no Permission denied
  struct Case {
    std::string file;
    const char* cause;
  };
  const std::vector<Case> cases = {
      {dir + "/missing.m2v", "No such file or directory"},
      {dir, "Is a directory"},
      {locked, root ? nullptr : "Permission denied"},
  };
  for (const auto& c : cases) {
    if (!c.cause) continue;
    for (const char* cmd : {"probe", "describe", "info", "headers", "decode", "audio", "ac3", "gops", "tables", "image"}) {
      SCOPED_TRACE(std::string(cmd) + " " + c.file);
      const std::string extra = std::string(cmd) == "decode" || std::string(cmd) == "image" ? " /dev/null" : "";
      const Result r = tool(std::string(cmd) + " " + sh_quote(c.file) + extra);
      EXPECT_EQ(r.rc, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(has(r.err, "<" + c.file + ">: " + c.cause)) << r.err;
      EXPECT_FALSE(has(r.err, "cannot open to read")) << r.err;
    }
  }
  // Inputs of the picture commands too, and outputs.
  const Result j = tool("jpeg " + sh_quote(dir + "/missing.yuv") + " 352 288 420 85 " + sh_quote(dir + "/o.jpg"));
  EXPECT_EQ(j.rc, 1);
  EXPECT_TRUE(has(j.err, "No such file or directory")) << j.err;
  const Result o = tool("decode " + fx("m2c.m2v") + " " + sh_quote(dir + "/no/such/o.yuv"));
  EXPECT_EQ(o.rc, 1);
  EXPECT_TRUE(has(o.err, "cannot open to write: No such file or directory")) << o.err;
}

// Runs the tool on args (execvp, no shell) with stdout to /dev/null and
// stderr to err_path; feed runs in the parent between the start and the
// wait. A run past limit_s seconds is killed: a safety net, not a wait.
// The exit status (128 + signal when killed) and the run's peak resident
// size in KiB.
struct ToolRun {
  int rc = -1;
  long max_rss_kib = 0;
};
template <class Feed>
ToolRun run_tool(const std::vector<std::string>& args, const std::string& err_path, Feed feed, int limit_s = 30) {
  const std::string tool_path = dev_tool();
  std::vector<char*> argv{const_cast<char*>(tool_path.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_WRONLY);
    const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null_fd < 0 || err_fd < 0) _exit(126);
    dup2(null_fd, 1);
    dup2(err_fd, 2);
    alarm(unsigned(limit_s));
    execvp(tool_path.c_str(), argv.data());
    _exit(127);
  }
  ToolRun r;
  if (pid < 0) return r;
  feed(pid);
  int status = 0;
  struct rusage use {};
  if (wait4(pid, &status, 0, &use) != pid) return r;
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.max_rss_kib = use.ru_maxrss;
  return r;
}

std::string text_of(const std::string& path) {
  const auto bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// Devices and pipes have no end: /dev/zero made decode grow to gigabytes
// and track run for ever. Every media reader refuses them, saying why, and
// writes nothing. The pipe holds random bytes a reader would find.
TEST(DevInputs, DevicesAndPipesAreRefusedNotReadForEver) {
  const std::string dir = temp_dir(), fifo = dir + "/fed.fifo", err = dir + "/stderr";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opened both ways, so that neither the test nor a reader waits for the
  // other end.
  const int feed = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(feed, 0);
  std::vector<uint8_t> noise(60000);
  const int random = open("/dev/urandom", O_RDONLY);
  ASSERT_GE(random, 0);
  ASSERT_EQ(read(random, noise.data(), noise.size()), ssize_t(noise.size()));
  close(random);
  ASSERT_EQ(write(feed, noise.data(), noise.size()), ssize_t(noise.size()));
  const std::string out = dir + "/out";
  const std::vector<std::vector<std::string>> commands = {
      {"decode", "IN", out},  {"reencode", "IN", out}, {"track", "IN"}, {"headers", "IN"},
      {"esfilter", "IN", out}, {"meanq", "IN"},          {"tsscan", "IN"}, {"gops", "IN"},
  };
  for (const char* input : {"/dev/zero", "/dev/urandom", fifo.c_str()}) {
    for (auto args : commands) {
      std::replace(args.begin(), args.end(), std::string("IN"), std::string(input));
      SCOPED_TRACE(args[0] + " " + input);
      const ToolRun r = run_tool(args, err, [](pid_t) {}, 5);  // /dev/zero grew decode by 0.6 GB/s
      EXPECT_EQ(r.rc, 1);
      EXPECT_TRUE(has(text_of(err), "<" + std::string(input) + ">: not a regular file")) << text_of(err);
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
  close(feed);
}

// Endless PCM from a pipe is worked through a block at a time: the runs'
// resident size does not grow with the input (mpa-encode kept the whole
// input). Each command runs fed 1 MiB and 16 MiB by a child: held whole,
// the larger input alone grows the run past the bound. A sanitizer's
// quarantine of freed blocks would grow with the input too, so the
// commands run without one.
TEST(DevInputs, PcmFromAPipeIsWorkedInConstantMemory) {
  const std::string dir = temp_dir(), fifo = dir + "/pcm.fifo", err = dir + "/stderr";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  constexpr long kGrowthKib = 8 * 1024;
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_before = asan ? asan : "";
  setenv("ASAN_OPTIONS", (asan_before + (asan_before.empty() ? "" : ":") + "quarantine_size_mb=0").c_str(), 1);
  const auto feeder = [&](size_t fed) {
    return [&, fed](pid_t) {
      const pid_t writer = fork();
      if (writer == 0) {
        alarm(30);
        const int fd = open(fifo.c_str(), O_WRONLY);
        std::vector<uint8_t> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7);
        for (size_t done = 0; fd >= 0 && done < fed; done += block.size())
          if (write(fd, block.data(), block.size()) != ssize_t(block.size())) _exit(1);
        _exit(0);
      }
      int status = 0;
      waitpid(writer, &status, 0);
    };
  };
  const std::vector<std::vector<std::string>> commands = {
      {"src", fifo, "44100", "2", "48000", "2", dir + "/out.pcm"},
      {"mpa-encode", fifo, "48000", "2", "192000", "2", dir + "/out.mp2"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    const ToolRun little = run_tool(args, err, feeder(1u << 20));
    EXPECT_EQ(little.rc, 0) << text_of(err);
    const ToolRun much = run_tool(args, err, feeder(16u << 20));
    EXPECT_EQ(much.rc, 0) << text_of(err);
    EXPECT_LT(much.max_rss_kib - little.max_rss_kib, kGrowthKib);
    EXPECT_GT(std::filesystem::file_size(args.back()), 500000u);
  }
  if (asan)
    setenv("ASAN_OPTIONS", asan_before.c_str(), 1);
  else
    unsetenv("ASAN_OPTIONS");
}

// A file another program cuts short while a command reads it: the command
// ends with exit 1 and names it, where it ended with exit 0 and a short
// output. The output is a pipe the test drains only after the cut: the
// command has the input open (inputs open before outputs) and cannot have
// got far, whatever the machine's speed.
TEST(DevInputs, InputThatShrinksWhileReadFailsTheCommand) {
  const std::string dir = temp_dir(), in = dir + "/in.mp2", fifo = dir + "/out.pcm", err = dir + "/stderr";
  ASSERT_TRUE(write_file(in, read_file(fixture("aw_long.mp2"))));
  ASSERT_GT(std::filesystem::file_size(in), 4u << 20);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  size_t drained = 0;
  const ToolRun r = run_tool({"mpa-decode", in, fifo}, err, [&](pid_t pid) {
    const int fd = open(fifo.c_str(), O_RDONLY);  // waits for the command's output
    if (fd < 0) {
      kill(pid, SIGKILL);
      return;
    }
    EXPECT_EQ(::truncate(in.c_str(), 1 << 20), 0);
    std::vector<uint8_t> buf(1 << 16);
    for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;) drained += size_t(n);
    close(fd);
  });
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(has(text_of(err), "<" + in + ">: the file shrank while it was read")) << text_of(err);
  EXPECT_GT(drained, 0u);
}

// An output that is one of the inputs, by its own path, a symbolic link
// or a hard link, is refused before it is opened: the input keeps every
// byte. A command whose output already exists overwrites it.
TEST(DevOutput, AnInputAsOutputIsRefusedAndKept) {
  const std::string dir = temp_dir(), in = dir + "/in.m2v", hard = dir + "/hard.m2v", sym = dir + "/sym.m2v";
  const auto bytes = read_file(fixture("m2c.m2v"));
  ASSERT_TRUE(write_file(in, bytes));
  ASSERT_EQ(link(in.c_str(), hard.c_str()), 0);
  ASSERT_EQ(symlink(in.c_str(), sym.c_str()), 0);
  const std::string q = sh_quote(in);
  for (const std::string& out : {in, hard, sym}) {
    for (const std::string& cmd : {"readgop " + q + " 0 ", "decode " + q + " ", "frame " + q + " 0 --out ",
                                   "walk " + q + " 0 3 --out ", "read " + q + " 0 100 "}) {
      SCOPED_TRACE(cmd + out);
      const Result r = tool(cmd + sh_quote(out));
      EXPECT_EQ(r.rc, 1);
      EXPECT_TRUE(has(r.err, "the output may not be the input") || has(r.err, "the output is the input")) << r.err;
      EXPECT_TRUE(read_file(in) == bytes);
    }
  }
  // Commands writing through names of their own: each input of its kind,
  // named again as the output through the same path, a hard and a symbolic
  // link.
  struct Writer {
    const char* fixture;
    const char* args;  // IN and OUT replaced
  };
  const Writer writers[] = {{"aw_48000.mp2", "alist IN --frames OUT"},
                            {"clips_a.wav", "track IN --out OUT"},
                            {"m2c.m2v", "esfilter IN OUT"},
                            {"clips_a.wav", "wav-read IN OUT"},
                            {"clips_a.wav", "wav-write IN 48000 2 16 OUT"},
                            {"en_a.yuv", "yuv2bmp IN 16 16 420 24 OUT"},
                            {"en_a.yuv", "jpeg IN 16 16 420 80 OUT"},
                            {"en_a.yuv", "effect 0 0 10 OUT 16 16 IN 16 16"},
                            {"clips_a.wav", "mix 0 100 48000 2 IN OUT"},
                            {"m2c.m2v", "gop-trim IN 0 10 OUT"},
                            {"m2c.m2v", "cut IN 0 1 OUT"},
                            {"m2c.m2v", "fix IN --out OUT"},
                            {"enc_352x240.y4m", "encode IN OUT --frames 2"}};
  for (const Writer& w : writers) {
    const std::string src = dir + "/w_" + w.fixture, w_hard = src + ".hard", w_sym = src + ".sym";
    const auto w_bytes = read_file(fixture(w.fixture));
    ASSERT_TRUE(write_file(src, w_bytes));
    ASSERT_EQ(link(src.c_str(), w_hard.c_str()), 0);
    ASSERT_EQ(symlink(src.c_str(), w_sym.c_str()), 0);
    for (const std::string& o : {src, w_hard, w_sym}) {
      std::string args = w.args;
      args.replace(args.find("IN"), 2, sh_quote(src));
      args.replace(args.find("OUT"), 3, sh_quote(o));
      SCOPED_TRACE(args);
      const Result r = tool(args);
      EXPECT_EQ(r.rc, 1);
      EXPECT_TRUE(has(r.err, "may not be the input") || has(r.err, "the output is the input")) << r.err;
      EXPECT_TRUE(read_file(src) == w_bytes);
    }
    std::filesystem::remove(src);
    std::filesystem::remove(w_hard);
    std::filesystem::remove(w_sym);
  }

  // edit and cliplist name their outputs in a script: the movie, the script
  // and the list's sources are refused.
  const std::string script = dir + "/ops.txt";
  for (const std::string& op : {"project " + in, "play 0 3 " + hard, "rec-save " + sym}) {
    SCOPED_TRACE(op);
    ASSERT_TRUE(write_file(script, std::vector<uint8_t>(op.begin(), op.end())));
    tool("edit " + q + " --script " + sh_quote(script));
    EXPECT_TRUE(read_file(in) == bytes);
  }
  for (const std::string& op : {"save " + hard, "project-save " + sym, "rec-save " + script}) {
    SCOPED_TRACE(op);
    const std::string text = "open " + in + "\n" + op + "\n";
    const auto script_bytes = std::vector<uint8_t>(text.begin(), text.end());
    ASSERT_TRUE(write_file(script, script_bytes));
    const Result r = tool("cliplist --script " + sh_quote(script));
    EXPECT_TRUE(has(r.err, "may not be the input")) << r.out << r.err;
    EXPECT_TRUE(read_file(in) == bytes);
    EXPECT_TRUE(read_file(script) == script_bytes);
  }
  std::filesystem::remove(script);

  const std::string out = dir + "/gop.m2v";
  for (int k : {0, 1}) {
    const Result r = tool("readgop " + q + " " + std::to_string(k) + " " + sh_quote(out));
    EXPECT_EQ(r.rc, 0) << r.err;
  }
  EXPECT_GT(read_file(out).size(), 0u);

  // ac3-decode writes under a name of its own: a run that fails leaves an
  // earlier output as it was and nothing beside it; one that succeeds
  // replaces it.
  const std::string ac3 = fixture("ac3_48000_2ch.ac3"), pcm = dir + "/out.pcm";
  ASSERT_TRUE(write_file(pcm, std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(tool("ac3-decode " + q + " " + sh_quote(pcm)).rc, 1);
  EXPECT_TRUE(read_file(pcm) == (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(tool("ac3-decode " + sh_quote(ac3) + " " + sh_quote(ac3)).rc, 1);
  EXPECT_TRUE(read_file(ac3).size() > 1000u);
  EXPECT_EQ(tool("ac3-decode " + sh_quote(ac3) + " " + sh_quote(pcm)).rc, 0);
  EXPECT_GT(read_file(pcm).size(), 1000u);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 5u);  // in, hard, sym, gop, out: no partial file left
}

// edit and cliplist write their script outputs in place (a later line of
// the same script may load them), yet a write that fails part-way (a file
// size limit) leaves the earlier file whole with nothing beside it.
TEST(DevOutput, AScriptOutputThatFailsLeavesTheEarlierFile) {
  const std::string dir = temp_dir(), in = dir + "/in.m2v", script = dir + "/ops.txt";
  ASSERT_TRUE(write_file(in, read_file(fixture("m2c.m2v"))));
  struct Case {
    std::string command, ops, out;
  };
  const Case cases[] = {
      {"cliplist", "open " + in + "\nsave OUT\nload OUT\n", dir + "/list.vls"},
      {"cliplist", "open " + in + "\nproject-save OUT\nproject-load OUT\n", dir + "/list.prj"},
      {"cliplist", "open " + in + "\nrec-save OUT\nrec-load OUT\n", dir + "/list.rec"},
      {"edit " + sh_quote(in), "project OUT\nload OUT\n", dir + "/edit.prj"},
      {"edit " + sh_quote(in), "play 0 3 OUT\n", dir + "/edit.wav"},
  };
  const std::vector<uint8_t> earlier{'k', 'e', 'e', 'p'};
  for (const Case& c : cases) {
    std::string ops = c.ops;
    for (size_t at; (at = ops.find("OUT")) != std::string::npos;) ops.replace(at, 3, c.out);
    SCOPED_TRACE(ops);
    ASSERT_TRUE(write_file(script, std::vector<uint8_t>(ops.begin(), ops.end())));
    ASSERT_TRUE(write_file(c.out, earlier));
    const std::string cmd = sh_quote(dev_tool()) + " " + c.command + " --script " + sh_quote(script);
    run("sh -c " + sh_quote("trap '' XFSZ; ulimit -f 0; exec " + cmd + " 2>/dev/null"));
    EXPECT_TRUE(read_file(c.out) == earlier);
    EXPECT_FALSE(partial_left(c.out));
    // Without the limit the output is replaced and read back by the next line.
    const Result r = tool(c.command + " --script " + sh_quote(script));
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_GT(read_file(c.out).size(), earlier.size());
    EXPECT_FALSE(partial_left(c.out));
  }
}

// Commands whose writes fail part-way (a file size limit) exit 1, say why
// on stderr and leave the earlier output whole with nothing beside it; run
// without the limit they replace it.
TEST(DevOutput, AFailedWriteLeavesTheEarlierOutput) {
  const std::string dir = temp_dir(), in = dir + "/in.m2v", yuv = dir + "/in.yuv";
  ASSERT_TRUE(write_file(in, read_file(fixture("m2c.m2v"))));
  ASSERT_TRUE(write_file(yuv, std::vector<uint8_t>(64 * 64 * 3 / 2 * 4, 0x80)));
  const std::string q = sh_quote(in), demux_dir = dir + "/demux", demo_dir = dir + "/demo";
  ASSERT_EQ(run("mkdir -p " + sh_quote(demux_dir) + " " + sh_quote(demo_dir)), 0);
  struct Case {
    std::string args, out;
    bool replaced;  // checked without the limit too
  };
  const Case cases[] = {
      {"snapshot " + q + " 3 OUT", dir + "/shot.bmp", true},
      {"snapshot " + q + " 3 OUT", dir + "/shot.jpg", true},
      {"still-seq " + sh_quote(yuv) + " 64 64 420 OUT", dir + "/still.m2v", true},
      {"silence mpa 48000 2 192000 2 40 OUT", dir + "/silence.mp2", true},
      {"gop-trim " + q + " 0 12 OUT", dir + "/trim.m2v", true},
      {"fix " + fx("fix_ab.m2v") + " --out OUT", dir + "/fixed.m2v", true},
      {"demux " + fx("ps_dvd.vob") + " " + sh_quote(demux_dir), demux_dir + "/e0.m2v", true},
      {"demo " + sh_quote(demo_dir), demo_dir + "/sample.m2v", false},
  };
  const std::vector<uint8_t> earlier{'k', 'e', 'e', 'p'};
  for (const Case& c : cases) {
    std::string args = c.args;
    if (const size_t at = args.find("OUT"); at != std::string::npos) args.replace(at, 3, sh_quote(c.out));
    SCOPED_TRACE(args);
    ASSERT_TRUE(write_file(c.out, earlier));
    // stderr goes to a pipe: the limit would fail a write to a file.
    std::string said;
    const int rc = run("sh -c " + sh_quote("trap '' XFSZ; ulimit -f 0; exec " + sh_quote(dev_tool()) + " " + args +
                                           " 2>&1 >/dev/null"),
                       &said);
    EXPECT_EQ(rc, 1);
    EXPECT_NE(said, "") << "no cause given";
    EXPECT_TRUE(read_file(c.out) == earlier);
    EXPECT_FALSE(partial_left(c.out));
    if (!c.replaced) continue;
    const Result r = tool(args);
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_GT(read_file(c.out).size(), earlier.size());
    EXPECT_FALSE(partial_left(c.out));
  }
}

// An existing output that is read-only (in a writable folder) is refused
// with its cause, whichever road writes it: the command's own output, an
// engine save, a job's output; nothing is left beside it.
TEST(DevOutput, AReadOnlyOutputIsRefusedWithItsCause) {
  const std::string dir = temp_dir(), in = dir + "/in.m2v", yuv = dir + "/in.yuv";
  ASSERT_TRUE(write_file(in, read_file(fixture("m2c.m2v"))));
  ASSERT_TRUE(write_file(yuv, std::vector<uint8_t>(64 * 64 * 3 / 2, 0x80)));
  const std::string q = sh_quote(in);
  const std::pair<std::string, std::string> cases[] = {
      {"yuv2bmp " + sh_quote(yuv) + " 64 64 420 24 OUT", dir + "/frame.bmp"},
      {"snapshot " + q + " 3 OUT", dir + "/shot.bmp"},
      {"silence mpa 48000 2 192000 2 40 OUT", dir + "/silence.mp2"},
      {"gop-trim " + q + " 0 12 OUT", dir + "/trim.m2v"},
      {"save " + q + " OUT --keep 0:12 --kind es", dir + "/save.m2v"},
      {"fix " + fx("fix_ab.m2v") + " --out OUT", dir + "/fixed.m2v"},
  };
  const std::vector<uint8_t> earlier{'k', 'e', 'e', 'p'};
  for (const auto& [form, out] : cases) {
    std::string args = form;
    args.replace(args.find("OUT"), 3, sh_quote(out));
    SCOPED_TRACE(args);
    ASSERT_TRUE(write_file(out, earlier));
    ASSERT_EQ(chmod(out.c_str(), 0444), 0);
    const Result r = tool(args);
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(has(r.err, "read-only")) << r.err;
    EXPECT_TRUE(read_file(out) == earlier);
    EXPECT_FALSE(partial_left(out));
  }
}

// A cut to the stream's end copies beside the index from where the
// stream's head says GOP FIRST begins: its bytes are those of the cut that
// names the last GOP, whatever the stream's end holds, and a guess the
// index does not confirm is dropped.
TEST(DevCut, ToTheEndGivesTheBytesOfTheCutNamingTheLastGop) {
  const std::string dir = temp_dir();
  const std::vector<uint8_t> whole = read_file(fixture("m2c.m2v"));
  ASSERT_GT(whole.size(), 100000u);
  std::vector<uint8_t> junk = whole;
  for (int i = 0; i < 70000; ++i) junk.push_back(uint8_t(i * 7 + (i >> 8)));
  // Three recordings joined: each part's codes start again.
  std::vector<uint8_t> joined;
  for (int i = 0; i < 3; ++i) joined.insert(joined.end(), whole.begin(), whole.end());
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"whole", whole},
      {"no sequence end code", {whole.begin(), whole.end() - 4}},
      {"last GOP cut short", {whole.begin(), whole.begin() + long(whole.size() * 9 / 10)}},
      {"damage behind the last GOP", junk},
      {"time codes that start again", joined},
  };
  for (const auto& c : cases) {
    const std::string in = dir + "/in.m2v";
    ASSERT_TRUE(write_file(in, c.bytes));
    const auto gops = split_lines(tool("gops " + sh_quote(in)).out);
    ASSERT_GE(gops.size(), 4u) << c.what;
    const int last = int(gops.size()) - 2;  // a line a GOP, then the total
    for (int first : {0, 1, 2}) {
      SCOPED_TRACE(std::string(c.what) + ", first " + std::to_string(first));
      const std::string a = dir + "/a.m2v", b = dir + "/b.m2v", err = dir + "/trace";
      std::string out;
      ASSERT_EQ(run("TAMSEL_TRACE=1 " + sh_quote(dev_tool()) + " cut " + sh_quote(in) + " " + std::to_string(first) +
                        " -1 " + sh_quote(a) + " 2>" + sh_quote(err),
                    &out),
                0);
      const auto t = read_file(err);
      EXPECT_TRUE(has(std::string(t.begin(), t.end()), "holds"));
      ASSERT_EQ(tool("cut " + sh_quote(in) + " " + std::to_string(first) + " " + std::to_string(last) + " " +
                     sh_quote(b))
                    .rc,
                0);
      EXPECT_TRUE(read_file(a) == read_file(b));
    }
  }
}

// A patch killed at any moment (nothing of it can clean up) and run again
// gives the file one whole run gives: no picture's delay added twice.
TEST(DevPatch, ARunAgainAfterAKilledOneAddsOnce) {
  const std::string dir = temp_dir(), src = fixture("cut_i2.m2v"), tool_path = dev_tool();
  const std::string whole = dir + "/whole.m2v";
  ASSERT_TRUE(write_file(whole, read_file(src)));
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(tool("patch " + sh_quote(whole) + " --vbv-delay-add 100").rc, 0);
  const auto took = std::chrono::steady_clock::now() - t0;
  const std::vector<uint8_t> once = read_file(whole);
  ASSERT_TRUE(once != read_file(src));
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    const std::string f = dir + "/killed" + std::to_string(k) + ".m2v";
    ASSERT_TRUE(write_file(f, read_file(src)));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl(tool_path.c_str(), tool_path.c_str(), "patch", f.c_str(), "--vbv-delay-add", "100",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Kills spread over a whole run's time.
    std::this_thread::sleep_for(took * k / 5);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Either untouched or whole: a run killed after its work was done did
    // add the delay once.
    const bool done = read_file(f) == once;
    EXPECT_TRUE(done || read_file(f) == read_file(src));
    if (done) continue;
    const Result r = tool("patch " + sh_quote(f) + " --vbv-delay-add 100");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(read_file(f) == once);
  }
}

// A run stopped mid-write leaves the output written before it as it was:
// killed (SIGKILL: nothing of it can clean up), terminated (SIGTERM) or
// crashed (a fault, an abort as an uncaught exception ends in: what it
// wrote is removed as well). The input is a pipe the test feeds, so the
// run is caught mid-way whatever the machine's speed.
TEST(DevOutput, AStoppedOrCrashedRunLeavesTheEarlierOutputAndNoTemporary) {
  for (int sig : {SIGKILL, SIGTERM, SIGSEGV, SIGABRT, SIGBUS}) {
    SCOPED_TRACE(sig);
    const std::string dir = temp_dir(), fifo = dir + "/in.s16", out = dir + "/out.s16", tool_path = dev_tool();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<uint8_t> earlier{'k', 'e', 'e', 'p'};
    ASSERT_TRUE(write_file(out, earlier));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      execl(tool_path.c_str(), tool_path.c_str(), "mix", "0", "100", "48000", "2", fifo.c_str(), out.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // The pipe opens once the run reads it; a run that ended at once fails.
    int fd = -1, status = 0;
    for (int i = 0; i < 6000 && fd < 0 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
      fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) usleep(10000);
    }
    if (fd < 0) kill(pid, SIGKILL);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fcntl(fd, F_SETFL, 0), 0);
    // mix works in chunks of about 1 MiB: two are written, the third waits.
    const std::vector<uint8_t> sound(5u << 19, 0x11);
    ASSERT_EQ(write(fd, sound.data(), sound.size()), static_cast<ssize_t>(sound.size()));
    const auto partial_bytes = [&] {
      uintmax_t most = 0;
      for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().find(".partial-") != std::string::npos)
          most = std::max(most, std::filesystem::file_size(e.path()));
      return most;
    };
    for (int i = 0; i < 6000 && partial_bytes() < (1u << 20); ++i) usleep(10000);
    EXPECT_GE(partial_bytes(), 1u << 20);
    ASSERT_EQ(kill(pid, sig), 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(fd);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
    EXPECT_TRUE(read_file(out) == earlier);
    if (sig != SIGKILL) EXPECT_EQ(partial_bytes(), 0u);
  }
}

// Commands over elementary streams that have no demultiplexer road yet
// refuse program and transport streams by name instead of misreading them
// (audio listed frames that are not there).
TEST(DevRefusal, ProgramAndTransportStreamsAreRefusedNotMisread) {
  const std::string o = sh_quote(temp_dir() + "/o");
  struct File {
    const char* name;
    const char* what;
  };
  const File files[] = {{"st_vob.vob", "program streams are not supported yet"},
                        {"st_sys.mpg", "program streams are not supported yet"},
                        {"st_ts.ts", "transport streams are not supported yet"}};
  // The index, frame access, spans and stream information read program and
  // transport streams now; these still refuse them.
  const std::vector<std::string> cmds = {"audio F", "ac3 F", "headers F"};
  for (const auto& f : files) {
    for (const auto& cmd : cmds) {
      std::string args = cmd;
      args.replace(args.find('F'), 1, fx(f.name));
      SCOPED_TRACE(args);
      const Result r = tool(args);
      EXPECT_EQ(r.rc, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(has(r.err, f.what)) << r.err;
      EXPECT_TRUE(has(r.err, ": not ")) << r.err;
    }
  }
  // The still and movie readers never will read them: no promise there.
  const Result i = tool("image " + fx("st_vob.vob") + " " + o);
  EXPECT_EQ(i.rc, 1);
  EXPECT_TRUE(has(i.err, "not a still picture or movie: it is an MPEG-2 program stream\n")) << i.err;
  // Elementary streams of the other kind are refused too, saying what they are.
  const Result a = tool("audio " + fx("m2c.m2v"));
  EXPECT_EQ(a.rc, 1);
  EXPECT_EQ(a.out, "");
  EXPECT_TRUE(has(a.err, "not an MPEG audio elementary stream: it is an MPEG-2 video elementary stream")) << a.err;
  const Result d = tool("decode " + fx("st_a48.mp2") + " /dev/null");
  EXPECT_EQ(d.rc, 1);
  EXPECT_TRUE(has(d.err, "not a video elementary, program or transport stream: it is an MPEG audio elementary stream")) << d.err;
  const Result t = tool("tables " + fx("st_m2.m2v"));
  EXPECT_EQ(t.rc, 1);
  EXPECT_TRUE(has(t.err, "not a transport stream: it is an MPEG-2 video elementary stream")) << t.err;
}

// decode reads a program or transport stream through its demultiplexer:
// the pictures are those of its first video stream as ffmpeg copies it out.
TEST(DevDecode, ProgramAndTransportStreamsDecodeTheirFirstVideo) {
  const std::string dir = temp_dir();
  for (const char* name : {"st_vob.vob", "st_sys.mpg", "st_ts.ts"}) {
    SCOPED_TRACE(name);
    const std::string es = dir + "/v.es", ours = dir + "/sys.yuv", theirs = dir + "/es.yuv";
    ASSERT_EQ(run("ffmpeg -nostdin -loglevel error -y -i " + fx(name) + " -map 0:v:0 -c copy -f mpeg2video " +
                  sh_quote(es)),
              0);
    const Result a = tool("decode " + fx(name) + " " + sh_quote(ours));
    ASSERT_EQ(a.rc, 0) << a.err;
    const Result b = tool("decode " + sh_quote(es) + " " + sh_quote(theirs));
    ASSERT_EQ(b.rc, 0) << b.err;
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(field(line(a), "frames"), "75");
    EXPECT_TRUE(read_file(ours) == read_file(theirs));
  }
  // A transport stream without video is refused with its cause.
  const std::string audio_ts = dir + "/a.ts";
  ASSERT_EQ(run("ffmpeg -nostdin -loglevel error -y -i " + fx("st_a48.mp2") + " -c copy -f mpegts " +
                sh_quote(audio_ts)),
            0);
  const Result n = tool("decode " + sh_quote(audio_ts) + " " + sh_quote(dir + "/n.yuv"));
  EXPECT_EQ(n.rc, 1);
  EXPECT_EQ(n.out, "");
  EXPECT_TRUE(has(n.err, "<" + audio_ts + ">: ")) << n.err;
}

long long frames_of(const std::string& file) {
  const Result r = tool("info " + sh_quote(file));
  EXPECT_EQ(r.rc, 0) << r.err;
  return field_int(line(r), "frames");
}

// Pictures whose every macroblock is damaged, a few bytes each: 400 KB of
// them made decode write 12.4 GB of concealed frames. Like pictures without
// slices they show nothing of their own and are not written. A file size
// limit stops the old behaviour early (its write then fails).
TEST(DevDecode, PicturesThatDecodeNothingAreNotWritten) {
  const auto clean = read_file(fixture("m2c.m2v"));
  const auto find = [&](std::initializer_list<uint8_t> code, size_t from) {
    const std::vector<uint8_t> c(code);
    return size_t(std::search(clean.begin() + long(from), clean.end(), c.begin(), c.end()) - clean.begin());
  };
  const size_t seq = find({0, 0, 1, 0xB3}, 0), pic = find({0, 0, 1, 0x00}, seq);
  const size_t slice = find({0, 0, 1, 0x01}, pic);
  ASSERT_LT(slice, clean.size());
  std::vector<uint8_t> bomb(clean.begin() + long(seq), clean.begin() + long(find({0, 0, 1, 0xB8}, seq)));
  const std::vector<uint8_t> junk_slice{0, 0, 1, 0x01, 0x12, 0x34};
  while (bomb.size() < 20000) {
    bomb.insert(bomb.end(), clean.begin() + long(pic), clean.begin() + long(slice));
    bomb.insert(bomb.end(), junk_slice.begin(), junk_slice.end());
  }
  const std::string dir = temp_dir(), in = dir + "/bomb.m2v", out = dir + "/bomb.yuv";
  ASSERT_TRUE(write_file(in, bomb));
  std::string said;
  const int rc = run("sh -c " + sh_quote("ulimit -f 65536; exec " + sh_quote(dev_tool()) + " decode " + sh_quote(in) +
                                         " " + sh_quote(out) + " 2>&1"),
                     &said);
  EXPECT_EQ(rc, 0) << said;
  EXPECT_TRUE(has(said, "frames=0 ")) << said;
  EXPECT_EQ(std::filesystem::file_size(out), 0u);
}

TEST(DevRange, NumbersOutsideTheFileAreErrorsWithTheRange) {
  const std::string dir = temp_dir();
  const long long frames = frames_of(fixture("m2c.m2v"));
  ASSERT_GT(frames, 1);
  const std::string last = std::to_string(frames - 1);
  Result gops = tool("gops " + fx("m2c.m2v"));
  ASSERT_EQ(gops.rc, 0);
  const long long gop_count = field_int(split_lines(gops.out).back(), "gops");
  const std::string o = sh_quote(dir + "/o");
  struct Case {
    std::string args, says;
  };
  const std::vector<Case> cases = {
      {"gop-of " + fx("m2c.m2v") + " 0 5000", "frame 5000 outside 0.." + last},
      {"gop-of " + fx("m2c.m2v") + " -1", "frame -1 outside 0.." + last},
      {"frame " + fx("m2c.m2v") + " " + std::to_string(frames) + " --out " + o,
       "frame " + std::to_string(frames) + " outside 0.." + last},
      {"walk " + fx("m2c.m2v") + " 0 5000 --out " + o, "frame 5000 outside 0.." + last},
      {"frame " + fx("m2c.m2v") + " 0 --clip 2:5000 --out " + o, "clip last frame 5000 outside 0.." + last},
      {"readgop " + fx("m2c.m2v") + " 999 " + o, "GOP 999 outside 0.." + std::to_string(gop_count - 1)},
      {"readgop " + fx("m2c.m2v") + " -1 " + o, "GOP -1 outside 0.."},
      {"sample " + fx("mov_mjpeg.mov") + " 100000 " + o, "sample 100000 outside 0.."},
      {"sample " + fx("avi_bgr24.avi") + " 100000 " + o, "sample 100000 outside 0.."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = tool(c.args);
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(has(r.err, c.says)) << r.err;
  }
  // The last ones inside still work.
  EXPECT_EQ(tool("gop-of " + fx("m2c.m2v") + " " + last).rc, 0);
  EXPECT_EQ(tool("readgop " + fx("m2c.m2v") + " " + std::to_string(gop_count - 1) + " " + o).rc, 0);
}

// A 65535 x 65535 picture asked of a small input was allocated (7 GB)
// before the input was read; now the input's size is checked first.
TEST(DevJpeg, SizeLargerThanTheInputIsRefusedBeforeAllocating) {
  const std::string out = sh_quote(temp_dir() + "/o.jpg");
  const Result r = tool("jpeg " + fx("still_src.yuv") + " 8192 8192 420 85 " + out);
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(has(r.err, "a 8192x8192 420 frame needs 100663296")) << r.err;
  const Result s = tool("scale " + fx("pic_352x288.yuv") + " 720 576 420 352 288 " + out);
  EXPECT_EQ(s.rc, 1);
  EXPECT_TRUE(has(s.err, "a 720x576 420 frame needs 622080")) << s.err;
}

std::string ffprobe_entry(const std::string& file, const std::string& entries) {
  std::string out;
  run("ffprobe -v error -select_streams 0 -show_entries " + entries + " -of csv=p=0 " + sh_quote(file), &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

TEST(DevDescribe, PrintsWhatAppliesToEachKind) {
  struct Case {
    const char* file;
    const char* kind;                 // first word
    std::vector<const char*> keys;    // present
    std::vector<const char*> absent;  // not printed for this kind
  };
  const std::vector<Case> cases = {
      {"st_m2vbr.m2v", "video",
       {"frames", "width", "height", "frame_rate", "chroma", "header_bit_rate", "measured_bit_rate"}, {"channels"}},
      {"m1c.m1v", "video", {"frames", "header_bit_rate", "measured_bit_rate"}, {"rate", "channels"}},
      {"st_a48.mp2", "audio", {"length", "rate", "channels", "header_bit_rate", "measured_bit_rate"},
       {"width", "height", "frames", "frame_rate"}},
      {"st_a.ac3", "audio", {"rate", "channels", "header_bit_rate"}, {"width", "frames"}},
      {"st_vob.vob", "stream", {"bytes", "type"}, {"width", "frames", "bit_rate"}},
      {"st_ts.ts", "stream", {"bytes", "type"}, {"width", "frames"}},
      {"pic_td24.bmp", "still", {"width", "height", "bytes"}, {"frames", "header_bit_rate"}},
      {"cjpeg_q85.jpg", "still", {"width", "height", "bytes"}, {"frames"}},
      {"mov_mjpeg.mov", "movie", {"samples", "frame_rate", "width", "height"}, {"header_bit_rate"}},
      {"avi_bgr24.avi", "movie", {"samples", "frame_rate", "width", "height"}, {"header_bit_rate"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Result r = tool("describe " + fx(c.file));
    ASSERT_EQ(r.rc, 0) << r.err;
    const auto lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0].substr(0, lines[0].find(' ')), c.kind);
    for (const char* k : c.keys) EXPECT_NE(field(lines[0], k), "") << k << " in " << lines[0];
    for (const char* k : c.absent) EXPECT_EQ(field(lines[0], k), "") << k << " in " << lines[0];
    EXPECT_NE(field(lines[0], "name"), "");
  }
  // Sizes and counts against ffprobe.
  const std::string still = fixture("pic_td24.bmp");
  const Result b = tool("describe " + sh_quote(still));
  EXPECT_EQ(field(line(b), "width") + "," + field(line(b), "height"), ffprobe_entry(still, "stream=width,height"));
  for (const char* movie : {"mov_mjpeg.mov", "avi_bgr24.avi"}) {
    const std::string path = fixture(movie);
    const Result m = tool("describe " + sh_quote(path));
    EXPECT_EQ(field(line(m), "samples"), ffprobe_entry(path, "stream=nb_frames")) << movie;
    EXPECT_EQ(field(line(m), "width") + "," + field(line(m), "height"), ffprobe_entry(path, "stream=width,height"));
  }
  const std::string mp2 = fixture("st_a48.mp2");
  const Result a = tool("describe " + sh_quote(mp2));
  EXPECT_EQ(field(line(a), "rate"), ffprobe_entry(mp2, "stream=sample_rate"));
  EXPECT_EQ(field(line(a), "header_bit_rate"), ffprobe_entry(mp2, "stream=bit_rate"));
}

TEST(DevDescribe, MovieOfAnotherCodecIsNamedWithoutSamples) {
  const Result r = tool("describe " + fx("mov_png.mov"));
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(line(r).rfind("movie bytes=", 0), 0u) << r.out;
  EXPECT_EQ(field(line(r), "samples"), "");
  EXPECT_EQ(field(line(r), "name"), "QuickTime");
  EXPECT_TRUE(has(r.err, "samples not readable")) << r.err;
}

TEST(DevDescribe, UnknownOrEmptyFileIsAnError) {
  const std::string dir = temp_dir();
  ASSERT_TRUE(write_file(dir + "/empty.bin", {}));
  for (const std::string& file : {fixture("st_random.bin"), dir + "/empty.bin"}) {
    SCOPED_TRACE(file);
    const Result r = tool("describe " + sh_quote(file));
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "cannot tell what this is")) << r.err;
  }
}

// describe, info and headers printed three different bit rates under one
// name for a VBR stream; now each kind has its own name and they agree.
TEST(DevBitRates, OneNamePerKindAcrossCommands) {
  for (const char* name : {"st_m2vbr.m2v", "st_m2.m2v", "m1c.m1v"}) {
    SCOPED_TRACE(name);
    const std::string file = fixture(name);
    const Result info = tool("info " + sh_quote(file));
    const Result desc = tool("describe " + sh_quote(file));
    const Result hdrs = tool("headers " + sh_quote(file));
    ASSERT_EQ(info.rc, 0);
    ASSERT_EQ(desc.rc, 0);
    ASSERT_EQ(hdrs.rc, 0);
    const std::string seq = split_lines(hdrs.out).front();
    ASSERT_EQ(seq.rfind("seq ", 0), 0u);
    EXPECT_EQ(field(line(info), "bit_rate"), "");
    EXPECT_EQ(field(line(desc), "bit_rate"), "");
    EXPECT_EQ(field(line(info), "header_bit_rate"), field(seq, "header_bit_rate"));
    EXPECT_EQ(field(line(desc), "header_bit_rate"), field(seq, "header_bit_rate"));
    EXPECT_EQ(field(line(info), "measured_bit_rate"), field(line(desc), "measured_bit_rate"));
    // size x 8 / duration.
    const double seconds = std::stod(field(line(info), "length"));
    const double measured = double(read_file(file).size()) * 8 / seconds;
    EXPECT_NEAR(double(field_int(line(info), "measured_bit_rate")), measured, 1.0);
    const std::string rate = field(seq, "header_bit_rate");
    if (rate != "vbr") {
      EXPECT_EQ(rate, std::to_string(field_int(seq, "bit_rate")));
    }
  }
}

TEST(DevChroma, OneNotationInEveryCommand) {
  const std::string file = fixture("422.m2v");
  const Result info = tool("info " + sh_quote(file));
  const Result hdrs = tool("headers " + sh_quote(file));
  const Result dec = tool("decode " + sh_quote(file) + " /dev/null");
  EXPECT_EQ(field(line(info), "chroma"), "422");
  EXPECT_EQ(field(split_lines(hdrs.out).front(), "chroma"), "422");
  EXPECT_EQ(field(line(dec), "chroma"), "422");
  EXPECT_EQ(field(line(tool("info " + fx("m2c.m2v"))), "chroma"), "420");
}

// PMT stream_type beside the engine's code: 0x02 MPEG-2 video, 0x03 MPEG
// audio, 0x81 AC-3; the AC-3 of system B (0x06) is not kept.
TEST(DevTables, PrintThePmtStreamType) {
  struct Case {
    const char* file;
    std::vector<std::string> types;  // "type/stream_type" of each es line
  };
  const std::vector<Case> cases = {
      {"st_ts.ts", {"3/0x02", "1/0x03"}},
      {"st_tsm1.ts", {"3/0x02", "1/0x03"}},  // ffmpeg signals MPEG-1 video as 0x02
      {"st_tsac3.ts", {"3/0x02", "9/0x81"}},
      {"st_tsac3b.ts", {"3/0x02"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Result r = tool("tables " + fx(c.file));
    ASSERT_EQ(r.rc, 0) << r.err;
    std::vector<std::string> got;
    for (const auto& l : split_lines(r.out))
      if (l.rfind("es ", 0) == 0) got.push_back(field(l, "type") + "/" + field(l, "stream_type"));
    EXPECT_EQ(got, c.types);
  }
}

// Streams whose headers claim what their bytes cannot be: every sequence
// header claiming 4095 x 4095 over 720 x 480 pictures, a sequence extension
// claiming gigabits a second. The damaged copies are made here from the
// fixtures; the runs keep their trace for the messages.
Result traced(const std::string& args) {
  setenv("TAMSEL_TRACE", "1", 1);
  Result r = tool(args);
  unsetenv("TAMSEL_TRACE");
  return r;
}

// Applies patch at every start code 00 00 01 `code` of the copy.
template <class Patch>
std::string damaged_copy(const std::string& fixture_name, uint8_t code, Patch patch) {
  std::vector<uint8_t> d = read_file(fixture(fixture_name));
  int patched = 0;
  for (size_t i = 0; i + 12 < d.size(); ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == code) patched += patch(&d[i]) ? 1 : 0;
  EXPECT_GT(patched, 0) << fixture_name;
  const std::string path = test_dir() + "/damaged_" + fixture_name;
  EXPECT_TRUE(write_file(path, d));
  return path;
}

// Sequence header: horizontal_size (12) | vertical_size (12) after the code.
std::string claiming_size(const std::string& name, int w, int h) {
  return damaged_copy(name, 0xB3, [&](uint8_t* p) {
    p[4] = uint8_t(w >> 4);
    p[5] = uint8_t(((w & 15) << 4) | (h >> 8));
    p[6] = uint8_t(h & 255);
    return true;
  });
}

// Sequence extension (id 1), bytes 6 and 7: ... | bit_rate_extension (12)
// split 5 + 7 | marker.
std::string claiming_rate_extension(const std::string& name, int ext) {
  return damaged_copy(name, 0xB5, [&](uint8_t* p) {
    if ((p[4] >> 4) != 1) return false;
    p[6] = uint8_t((p[6] & 0xE0) | (ext >> 7));
    p[7] = uint8_t(((ext & 0x7F) << 1) | 1);
    return true;
  });
}

// A frame-accurate save re-encodes the pictures around the cut: the claim
// is refused with its cause before frames of its size are made.
TEST(DamagedClaims, PictureSizeBeyondThePicturesBytesIsRefusedNotCrashed) {
  TSUPPORT_NEED_FIXTURES("m2v.m2v");
  const std::string in = claiming_size("m2v.m2v", 4095, 4095);
  const std::string out = test_dir() + "/out.m2v";
  const Result r = traced("save " + sh_quote(in) + " " + sh_quote(out) + " --keep 2:9 --kind es");
  EXPECT_EQ(r.rc, 1) << r.err;
  EXPECT_NE(r.err.find("picture size 4095 x 4095 is more than the stream's pictures can code"), std::string::npos)
      << r.err;
  EXPECT_FALSE(partial_left(out));
}

// 3.46 Gbit/s in the extension of a pulldown stream: read as the highest
// rate any level allows, with a message, never an abort on the memory
// a second of it would take.
TEST(DamagedClaims, AbsurdBitRateInTheSequenceExtensionIsBounded) {
  TSUPPORT_NEED_FIXTURES("fields_film.m2v", "aw_48000.mp2");
  const std::string in = claiming_rate_extension("fields_film.m2v", 33);
  const std::string out = test_dir() + "/out.vob";
  const Result r = traced("mux --kind dvd " + sh_quote(out) + " " + sh_quote(in) + " " +
                        sh_quote(fixture("aw_48000.mp2")));
  EXPECT_TRUE(r.rc == 0 || r.rc == 1) << r.rc << r.err;
  EXPECT_NE(r.err.find("beyond every MPEG level; read as 300000000 bit/s"), std::string::npos) << r.err;
  EXPECT_FALSE(partial_left(out));
  // A save that re-encodes spends a budget of the bounded rate.
  const std::string es = test_dir() + "/out.m2v";
  const Result s = traced("save " + sh_quote(in) + " " + sh_quote(es) + " --keep 2:9 --kind es");
  EXPECT_EQ(s.rc, 0) << s.err;
  EXPECT_FALSE(partial_left(es));
}

}  // namespace
