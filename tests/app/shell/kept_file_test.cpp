// Every list and settings file the windows keep goes through one writer: a
// full disk or a folder that refuses writing says why once and leaves the
// old file whole, with no temporary file beside it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "app/shell/kept_file.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

std::string big_text() { return std::string(200000, 'x') + "\n"; }

void expect_old_file_alone(const std::string& dir, const std::string& path, const std::string& old) {
  std::string now;
  ASSERT_TRUE(read_kept_file(path, &now));
  EXPECT_EQ(now, old);
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1) << "a temporary file was left beside " << path;
}

TEST(KeptFile, AFullDiskKeepsTheOldFileAndSaysWhy) {
  const std::string dir = tsupport::temp_dir(), path = dir + "/Sorvane.cfg";
  ASSERT_TRUE(write_kept_file(path, "old\r\n"));
  std::string error;
  {
    tsupport::FileSizeLimit full(4096);
    ASSERT_TRUE(full.active());
    EXPECT_FALSE(write_kept_file(path, big_text(), &error));
  }
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  expect_old_file_alone(dir, path, "old\r\n");
}

TEST(KeptFile, AFolderThatRefusesWritingKeepsTheOldFileAndSaysWhy) {
  TSUPPORT_RUN_AS_NOBODY();
  const std::string dir = tsupport::temp_dir() + "/ro", path = dir + "/VidList.cfg";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  ASSERT_TRUE(write_kept_file(path, "old\n"));
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  std::string error;
  EXPECT_FALSE(write_kept_file(path, "new\n", &error));
  ::chmod(dir.c_str(), 0755);
  EXPECT_NE(error.find(path), std::string::npos) << error;
  expect_old_file_alone(dir, path, "old\n");
  // A missing folder too.
  EXPECT_FALSE(write_kept_file(dir + "/none/x.vls", "x", &error));
  EXPECT_NE(error.find("none/x.vls"), std::string::npos) << error;
}

// A kept file's name that holds a pipe, a device or a file larger than any
// the program keeps is not read: the program starts with its defaults
// instead of waiting for a writer or reading without end.
TEST(KeptFile, OnlyARegularFileOfABoundedSizeIsRead) {
  const std::string dir = tsupport::temp_dir(), fifo = dir + "/MPEG-Tamsel.cfg", null = dir + "/VidList.cfg",
                    huge = dir + "/Recent.cfg", small = dir + "/small.cfg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/null", null.c_str()), 0);
  ASSERT_TRUE(write_kept_file(huge, "x"));
  ASSERT_EQ(::truncate(huge.c_str(), off_t(kKeptFileLimit) + 1), 0);
  ASSERT_TRUE(write_kept_file(small, "kept\n"));
  for (const std::string& path : {fifo, null, huge}) {
    SCOPED_TRACE(path);
    // Read on a thread: a reader that waits for the pipe's writer is
    // released by one after a while, and fails the test.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    std::thread([path, done] {
      std::string text;
      done->set_value(read_kept_file(path, &text));
    }).detach();
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the read waited for a writer";
      ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
    }
    EXPECT_FALSE(result.get());
  }
  std::string text;
  ASSERT_TRUE(read_kept_file(small, &text));
  EXPECT_EQ(text, "kept\n");
}

}  // namespace
