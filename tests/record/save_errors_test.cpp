// A save that cannot write its output says why: a missing folder, a
// read-only folder, a full disk, the output being an input. Nothing is
// left beside the output either way.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "support/support.h"

namespace {

using tsupport::fixture;
using tsupport::run;
using tsupport::sh_quote;

// The save's last words (standard output and error together).
std::string save_says(const std::string& in, const std::string& out, int* rc) {
  std::string text;
  *rc = run(sh_quote(tsupport::dev_tool()) + " save " + sh_quote(in) + " " + sh_quote(out) + " --keep 0:60 2>&1", &text);
  return text;
}

TEST(SaveErrors, MissingOrReadOnlyFolderIsNamed) {
  TSUPPORT_RUN_AS_NOBODY();
  TSUPPORT_NEED_FIXTURES("cv_dvd.vob");
  const std::string dir = tsupport::test_dir();
  const std::string locked = dir + "/locked";
  ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
  const struct {
    std::string out;
    std::string cause;
  } cases[] = {
      {dir + "/no/such/out.mpg", "the folder \"" + dir + "/no/such\" does not exist"},
      {locked + "/out.mpg", "the folder \"" + locked + "\" is read-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    int rc = 0;
    const std::string said = save_says(fixture("cv_dvd.vob"), c.out, &rc);
    EXPECT_NE(rc, 0);
    EXPECT_NE(said.find(c.cause), std::string::npos) << said;
    EXPECT_EQ(said.find("in use"), std::string::npos) << said;
  }
}

// A disk that fills during the save: a small memory file system where one
// can be mounted (else skipped).
TEST(SaveErrors, FullDiskIsNamed) {
  TSUPPORT_NEED_FIXTURES("cv_dvd.vob");
  const std::string disk = tsupport::test_dir() + "/small";
  ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
  if (run("mount -t tmpfs -o size=64k tmpfs " + sh_quote(disk) + " 2>/dev/null") != 0)
    GTEST_SKIP() << "no file system can be mounted here";
  struct Unmount {
    std::string at;
    ~Unmount() { run("umount " + sh_quote(at)); }
  } unmount{disk};
  int rc = 0;
  const std::string said = save_says(fixture("cv_dvd.vob"), disk + "/out.mpg", &rc);
  EXPECT_NE(rc, 0);
  EXPECT_NE(said.find("the disk is full"), std::string::npos) << said;
  EXPECT_EQ(said.find("refused the audio"), std::string::npos) << said;
  EXPECT_FALSE(tsupport::partial_left(disk + "/out.mpg"));
}

}  // namespace
