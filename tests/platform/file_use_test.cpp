// The file-use registry compares files, not spellings: an input named by a
// link or another spelling is the same file, a different file with the same
// bytes is not.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/file_use.h"
#include "support.h"

namespace {

TEST(FileUse, OneFileByAnyNameAndOnlyIt) {
  const std::string d = tsupport::temp_dir();
  const std::string in = d + "/in.mpg";
  ASSERT_TRUE(tsupport::write_file(in, {1, 2, 3}));
  ASSERT_TRUE(tsupport::write_file(d + "/copy.mpg", {1, 2, 3}));
  ASSERT_EQ(::symlink(in.c_str(), (d + "/sym.mpg").c_str()), 0);
  ASSERT_EQ(::link(in.c_str(), (d + "/hard.mpg").c_str()), 0);
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {in, in, true},
      {in, d + "/./in.mpg", true},
      {in, d + "/sym.mpg", true},
      {in, d + "/hard.mpg", true},
      {in, d + "/copy.mpg", false},
      {in, d + "/new.mpg", false},
      // Outputs not made yet: one file when spelt alike.
      {d + "/new.mpg", d + "/./new.mpg", true},
      {d + "/new.mpg", d + "/other.mpg", false},
  };
  SystemFileUse use;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(same_file(c.a, c.b), c.same);
    const int token = use.add_inputs([&c] { return std::vector<std::string>{c.a}; });
    EXPECT_EQ(use.in_use(c.b), c.same);
    use.release(token);
    EXPECT_FALSE(use.in_use(c.b));
  }
}

}  // namespace
