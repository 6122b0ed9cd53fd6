// The one output path every writer goes through: an output naming an input
// is refused before a byte is written, a regular file is written beside its
// name and renamed over it only when whole, devices and pipes are written
// directly or refused as the caller asks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "foundation/output_path.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using tsupport::partial_left;
using tsupport::read_file;
using tsupport::write_file;

const std::vector<uint8_t> kOld = {'o', 'l', 'd'};

bool write_text(const std::string& path, const std::string& text) {
  return write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string path_text_of(const std::string& path) {
  const auto b = read_file(path);
  return std::string(b.begin(), b.end());
}

TEST(OutputPath, BeginRefusesInputsAndTellsDevicesApart) {
  struct Case {
    const char* what;
    // Makes the files in dir; returns the output's name, fills the inputs.
    std::function<std::string(const std::string& dir, std::vector<std::string>* inputs)> make;
    OutputPath::Special special;
    bool ok, direct;
    const char* failure;  // part of failure() when refused
  };
  const auto null_device = [](const std::string&, std::vector<std::string>*) { return std::string("/dev/null"); };
  const OutputPath::Special kDirect = OutputPath::Special::write_directly, kRefuse = OutputPath::Special::refuse;
  const Case cases[] = {
      {"the same path",
       [](const std::string& d, std::vector<std::string>* in) {
         in->push_back(d + "/in.mpg");
         return d + "/in.mpg";
       },
       kDirect, false, false, "the output is the input <"},
      {"another spelling",
       [](const std::string& d, std::vector<std::string>* in) {
         in->push_back(d + "/in.mpg");
         return d + "/./in.mpg";
       },
       kDirect, false, false, "the output is the input <"},
      {"a symbolic link to the input",
       [](const std::string& d, std::vector<std::string>* in) {
         in->push_back(d + "/in.mpg");
         EXPECT_EQ(::symlink((d + "/in.mpg").c_str(), (d + "/sym.mpg").c_str()), 0);
         return d + "/sym.mpg";
       },
       kDirect, false, false, "the output is the input <"},
      {"a hard link to the input",
       [](const std::string& d, std::vector<std::string>* in) {
         in->push_back(d + "/in.mpg");
         EXPECT_EQ(::link((d + "/in.mpg").c_str(), (d + "/hard.mpg").c_str()), 0);
         return d + "/hard.mpg";
       },
       kDirect, false, false, "the output is the input <"},
      {"an input among others",
       [](const std::string& d, std::vector<std::string>* in) {
         EXPECT_TRUE(write_text(d + "/other.mp2", "x"));
         *in = {d + "/other.mp2", d + "/missing.m2v", d + "/in.mpg"};
         return d + "/in.mpg";
       },
       kDirect, false, false, "the output is the input <"},
      {"a new file beside inputs",
       [](const std::string& d, std::vector<std::string>* in) {
         in->push_back(d + "/in.mpg");
         return d + "/new.mpg";
       },
       kDirect, true, false, ""},
      {"a device written directly", null_device, kDirect, true, true, ""},
      {"a device refused", null_device, kRefuse, false, false, "not a regular file"},
      {"a pipe refused",
       [](const std::string& d, std::vector<std::string>*) {
         EXPECT_EQ(::mkfifo((d + "/fifo").c_str(), 0600), 0);
         return d + "/fifo";
       },
       kRefuse, false, false, "not a regular file"},
      {"a missing folder",
       [](const std::string& d, std::vector<std::string>*) { return d + "/none/out.mpg"; }, kDirect, false, false,
       "cannot create a temporary file"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = tsupport::temp_dir() + "/case" + std::to_string(n++);
    ASSERT_TRUE(fs::create_directory(dir));
    ASSERT_TRUE(write_file(dir + "/in.mpg", kOld));
    std::vector<std::string> inputs;
    const std::string out = c.make(dir, &inputs);
    OutputPath p;
    EXPECT_EQ(p.begin(out.c_str(), inputs, c.special), c.ok ? 0 : 1);
    EXPECT_EQ(p.direct(), c.direct);
    if (!c.ok) {
      EXPECT_NE(p.failure().find(c.failure), std::string::npos) << p.failure();
      EXPECT_FALSE(partial_left(out));
    } else if (c.direct) {
      EXPECT_EQ(p.write_name(), out);
    } else {
      EXPECT_TRUE(partial_left(out));
      EXPECT_NE(p.write_name(), out);
    }
    p.discard();
    EXPECT_FALSE(partial_left(dir + "/new.mpg"));
    EXPECT_EQ(read_file(dir + "/in.mpg"), kOld);
  }
  // The refusal names the input that was met.
  const std::string d = tsupport::temp_dir();
  ASSERT_TRUE(write_file(d + "/a.m2v", kOld));
  OutputPath p;
  EXPECT_EQ(p.begin((d + "/a.m2v").c_str(), {d + "/b.mp2", d + "/a.m2v"}), 1);
  EXPECT_EQ(p.input(), d + "/a.m2v");
  EXPECT_EQ(p.error(), 0);
}

// The temporary sits in the output's folder with the extension last, and
// the old file stays whole until the rename.
TEST(OutputPath, CommitReplacesTheOldFileOnlyWhenWhole) {
  const std::string dir = tsupport::temp_dir(), out = dir + "/movie.mpg";
  ASSERT_TRUE(write_file(out, kOld));
  OutputPath p;
  ASSERT_EQ(p.begin(out.c_str()), 0);
  const fs::path temp(p.write_name());
  EXPECT_EQ(temp.parent_path(), fs::path(dir));
  EXPECT_EQ(temp.filename().string().rfind("movie.partial-", 0), 0u) << temp;
  EXPECT_EQ(temp.extension(), ".mpg");
  ASSERT_TRUE(write_text(p.write_name(), "new"));
  EXPECT_EQ(read_file(out), kOld);
  EXPECT_EQ(p.commit(), 0);
  EXPECT_EQ(path_text_of(out), "new");
  EXPECT_FALSE(partial_left(out));

  // A failed or stopped write (discard, or an owner that goes away) removes
  // its temporary and leaves the earlier file.
  for (bool by_destructor : {false, true}) {
    {
      OutputPath q;
      ASSERT_EQ(q.begin(out.c_str()), 0);
      ASSERT_TRUE(write_text(q.write_name(), "cut sho"));
      if (!by_destructor) q.discard();
    }
    EXPECT_EQ(path_text_of(out), "new");
    EXPECT_FALSE(partial_left(out));
  }

  // A rename that fails (a folder took the name meanwhile) says why and
  // removes the temporary.
  const std::string taken = dir + "/taken.mpg";
  OutputPath r;
  ASSERT_EQ(r.begin(taken.c_str()), 0);
  ASSERT_TRUE(fs::create_directory(taken));
  ASSERT_TRUE(write_text(taken + "/keep", "x"));
  EXPECT_EQ(r.commit(), 1);
  EXPECT_EQ(r.failure(), "cannot rename");
  EXPECT_NE(r.error(), 0);
  EXPECT_FALSE(partial_left(taken));
}

// A symbolic link named as the output keeps pointing where it did; its
// file gets the new bytes.
TEST(OutputPath, ALinkedOutputReplacesTheFileItPointsTo) {
  const std::string dir = tsupport::temp_dir();
  ASSERT_TRUE(fs::create_directory(dir + "/real"));
  const std::string real = dir + "/real/out.m2v", link = dir + "/out.m2v";
  ASSERT_TRUE(write_file(real, kOld));
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  OutputPath p;
  ASSERT_EQ(p.begin(link.c_str()), 0);
  EXPECT_EQ(fs::path(p.write_name()).parent_path(), fs::path(dir + "/real"));
  ASSERT_TRUE(write_text(p.write_name(), "new"));
  ASSERT_EQ(p.commit(), 0);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(path_text_of(real), "new");
}

// Two output names write one file when they name one existing file or one
// name in one folder, however spelt; files that do not exist yet included.
TEST(OutputPath, SamePlaceByAnySpelling) {
  const std::string dir = tsupport::temp_dir();
  ASSERT_TRUE(fs::create_directory(dir + "/sub"));
  ASSERT_EQ(::symlink((dir + "/sub").c_str(), (dir + "/alias").c_str()), 0);
  ASSERT_TRUE(write_file(dir + "/old.m2v", kOld));
  ASSERT_EQ(::symlink((dir + "/old.m2v").c_str(), (dir + "/old_link.m2v").c_str()), 0);
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {dir + "/new.m2v", dir + "/./new.m2v", true},
      {dir + "/new.m2v", dir + "/sub/../new.m2v", true},
      {dir + "/sub/new.m2v", dir + "/alias/new.m2v", true},
      {dir + "/old.m2v", dir + "/old_link.m2v", true},
      {dir + "/new.m2v", dir + "/new.mp2", false},
      {dir + "/new.m2v", dir + "/sub/new.m2v", false},
      {dir + "/no/such/new.m2v", dir + "/no/such/new.m2v", false},  // no folder: begin refuses it
  };
  for (const Case& c : cases) EXPECT_EQ(output_same_place(c.a, c.b), c.same) << c.a << " " << c.b;
}

// Two writers into one output at once: each has its own temporary, both
// succeed, and the output is one of them whole.
TEST(OutputPath, TwoWritersIntoOneOutputBothSucceed) {
  const std::string out = tsupport::temp_dir() + "/same.mpg";
  const std::string a(100000, 'a'), b(100000, 'b');
  int ra = -1, rb = -1;
  auto writer = [&out](const std::string& text, int* rc) {
    OutputPath p;
    if (p.begin(out.c_str()) || !write_text(p.write_name(), text)) return;
    *rc = p.commit();
  };
  std::thread ta(writer, a, &ra), tb(writer, b, &rb);
  ta.join();
  tb.join();
  EXPECT_EQ(ra, 0);
  EXPECT_EQ(rb, 0);
  const std::string got = path_text_of(out);
  EXPECT_TRUE(got == a || got == b);
  EXPECT_FALSE(partial_left(out));
  // Many at once never draw one temporary name.
  std::vector<OutputPath> many(200);
  std::set<std::string> names;
  for (OutputPath& p : many) {
    ASSERT_EQ(p.begin(out.c_str()), 0);
    names.insert(p.write_name());
  }
  EXPECT_EQ(names.size(), many.size());
}

// A read-only file in a writable folder is refused, not replaced by the
// rename (which the folder's permission alone would allow), whether it is
// named or reached through a link; a writable one beside it is replaced.
TEST(OutputPath, AReadOnlyOutputIsRefusedNotReplaced) {
  const std::string d = tsupport::temp_dir(), ro = d + "/ro.mpg", link = d + "/link.mpg", rw = d + "/rw.mpg";
  ASSERT_TRUE(write_text(ro, "keep"));
  ASSERT_TRUE(write_text(rw, "old"));
  ASSERT_EQ(::chmod(ro.c_str(), 0444), 0);
  ASSERT_EQ(::symlink(ro.c_str(), link.c_str()), 0);
  for (const std::string& name : {ro, link}) {
    SCOPED_TRACE(name);
    OutputPath out;
    EXPECT_NE(out.begin(name.c_str()), 0);
    EXPECT_EQ(out.reason(), "the file is read-only");
    std::string why;
    EXPECT_NE(output_write_file(name, "new", &why), 0);
    EXPECT_NE(why.find("read-only"), std::string::npos) << why;
    EXPECT_EQ(path_text_of(ro), "keep");
    EXPECT_FALSE(partial_left(ro));
  }
  EXPECT_EQ(output_write_file(rw, "new"), 0);
  EXPECT_EQ(path_text_of(rw), "new");
}

// What a stop signal's handler calls: the temporaries of writes under way
// go, earlier outputs and one already committed stay, and a later commit
// fails instead of putting nothing in place.
TEST(OutputPath, RemovingTemporariesLeavesEarlierAndCommittedOutputs) {
  const std::string d = tsupport::temp_dir(), a = d + "/a.mpg", b = d + "/b.m2v", c = d + "/c.mpg";
  ASSERT_TRUE(write_text(a, "old a"));
  ASSERT_TRUE(write_text(b, "old b"));
  OutputPath pa, pb, pc;
  for (auto [p, name] : {std::pair{&pa, a}, std::pair{&pb, b}, std::pair{&pc, c}}) {
    ASSERT_EQ(p->begin(name.c_str()), 0);
    ASSERT_TRUE(write_text(p->write_name(), "new"));
  }
  ASSERT_EQ(pc.commit(), 0);
  output_path_remove_temporaries();
  EXPECT_FALSE(partial_left(a));
  EXPECT_FALSE(partial_left(b));
  EXPECT_NE(pa.commit(), 0);
  EXPECT_EQ(path_text_of(a), "old a");
  EXPECT_EQ(path_text_of(b), "old b");
  EXPECT_EQ(path_text_of(c), "new");
}

}  // namespace
