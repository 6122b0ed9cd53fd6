// The stream tools read the input a window chooses off the window thread:
// the window gets control back at once, its lists change only when the
// read's result has come through the window's post, a bad file is told
// once then, and a tool gone meanwhile drops the read.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/background_queue.h"
#include "app/tools/demultiplexer.h"
#include "app/tools/stream_convertor.h"
#include "platform/fakes.h"
#include "support.h"

namespace {

using namespace tsupport;

// One tool as the test drives it.
struct ReadingTool {
  std::function<bool(const std::string&, std::function<void(bool)>)> load;
  std::function<bool()> reading;
  std::function<std::string()> input_name;
  std::function<size_t()> streams;
};

template <class Tool>
ReadingTool drive(Tool& t, std::function<size_t(const Tool&)> streams) {
  return {[&t](const std::string& name, std::function<void(bool)> loaded) { return t.load(name, std::move(loaded)); },
          [&t] { return t.reading(); }, [&t] { return t.input_name(); }, [&t, streams] { return streams(t); }};
}

struct Case {
  const char* name;
  const char* refusal;  // after "<file>"
  // Makes the tool (kept alive by the holder) and its driver.
  std::function<ReadingTool(std::shared_ptr<void>* holder)> make;
};

template <class Tool>
Case tool_case(const char* name, const char* refusal, std::function<size_t(const Tool&)> streams) {
  return {name, refusal, [streams](std::shared_ptr<void>* holder) {
            auto t = std::make_shared<Tool>();
            *holder = t;
            return drive<Tool>(*t, streams);
          }};
}

TEST(ToolInputRead, InputIsReadOffTheWindowThread) {
  TSUPPORT_NEED_FIXTURES("cv_dvd.vob");
  const Case cases[] = {
      tool_case<StreamConvertor>("Convertor", ">: is NOT an MPEG Systems file",
                                 [](const StreamConvertor& c) { return c.input_rows().size(); }),
      tool_case<Demultiplexer>("DeMultiplexer", ">: is NOT an MPEG system file",
                               [](const Demultiplexer& d) { return d.video().size() + d.audio().size(); }),
  };
  // Tools made meanwhile read in the background, whatever ends the test.
  struct Background {
    Background() { BackgroundQueue::set_background_default(true); }
    ~Background() {
      BackgroundQueue::set_background_default(false);
      BackgroundQueue::join_retired();
    }
  } background;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    const auto settle = [&fake](const ReadingTool& t) {
      for (int i = 0; i < 200000 && t.reading(); ++i)
        if (fake.post.drain() == 0) std::this_thread::yield();
      ASSERT_FALSE(t.reading());
    };
    std::shared_ptr<void> holder;
    const ReadingTool t = c.make(&holder);
    std::vector<bool> told;
    const auto tell = [&told](bool ok) { told.push_back(ok); };
    ASSERT_TRUE(t.load(fixture("cv_dvd.vob"), tell));
    EXPECT_TRUE(t.reading());
    EXPECT_TRUE(t.input_name().empty());
    EXPECT_EQ(t.streams(), 0u);
    EXPECT_FALSE(t.load(fixture("cv_dvd.vob"), tell));  // one read at a time
    settle(t);
    EXPECT_EQ(told, std::vector<bool>{true});
    EXPECT_EQ(t.input_name(), fixture("cv_dvd.vob"));
    EXPECT_EQ(t.streams(), 2u);

    const std::string missing = temp_dir() + "/no_such.vob";
    ASSERT_TRUE(t.load(missing, tell));
    EXPECT_TRUE(fake.prompter.shown.empty());
    settle(t);
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    EXPECT_EQ(fake.prompter.texts(), std::vector<std::string>{"<" + missing + c.refusal});
    EXPECT_EQ(t.input_name(), fixture("cv_dvd.vob"));

    // A tool closed during a read: nothing of it comes back.
    std::shared_ptr<void> gone_holder;
    const ReadingTool gone = c.make(&gone_holder);
    ASSERT_TRUE(gone.load(missing, tell));
    gone_holder.reset();
    BackgroundQueue::join_retired();
    for (int i = 0; i < 100; ++i) fake.post.drain();
    EXPECT_EQ(told.size(), 2u);
    EXPECT_EQ(fake.prompter.shown.size(), 1u);
    holder.reset();
    BackgroundQueue::join_retired();
  }
}

}  // namespace
