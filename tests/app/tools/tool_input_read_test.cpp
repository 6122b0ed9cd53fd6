// The stream tools read the input a window chooses off the window thread:
// the window gets control back at once, its lists change only when the
// read's result has come through the window's post, a bad file is told
// once then, and a tool gone meanwhile drops the read.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/background_queue.h"
#include "app/tools/demultiplexer.h"
#include "app/tools/gop_fixer.h"
#include "app/tools/mbs_scan.h"
#include "app/tools/stream_convertor.h"
#include "platform/fakes.h"
#include "support.h"
#include "tests/app/tools/background_reads.h"

namespace {

using namespace tsupport;

// One tool as the test drives it: its load, whether it reads, the input
// it holds and what it shows of that input (empty before one is taken).
struct ReadingTool {
  std::function<bool(const std::string&, std::function<void(bool)>)> load;
  std::function<bool()> reading;
  std::function<std::string()> input_name;
  std::function<std::string()> shown;
};

struct ReadCase {
  const char* name;
  const char* input;    // a fixture
  const char* refusal;  // after "<file>"; null: refused without a word
  std::string shown;    // once the input is taken
  // Makes the tool (kept alive by the holder) and its driver.
  std::function<ReadingTool(std::shared_ptr<void>* holder)> make;
};

template <class Tool>
std::function<ReadingTool(std::shared_ptr<void>*)> maker(
    std::function<bool(Tool&, const std::string&, std::function<void(bool)>)> load,
    std::function<std::string(const Tool&)> input_name, std::function<std::string(const Tool&)> shown) {
  return [=](std::shared_ptr<void>* holder) {
    auto t = std::make_shared<Tool>();
    *holder = t;
    Tool* p = t.get();
    return ReadingTool{[p, load](const std::string& name, std::function<void(bool)> done) {
                         return load(*p, name, std::move(done));
                       },
                       [p] { return p->reading(); }, [p, input_name] { return input_name(*p); },
                       [p, shown] { return shown(*p); }};
  };
}

TEST(ToolInputRead, InputIsReadOffTheWindowThread) {
  TSUPPORT_NEED_FIXTURES("cv_dvd.vob", "fix_ab.m2v");
  const ReadCase cases[] = {
      {"Convertor", "cv_dvd.vob", ">: is NOT an MPEG Systems file", "2 streams",
       maker<StreamConvertor>([](StreamConvertor& c, const std::string& n, auto done) { return c.load(n, done); },
                              [](const StreamConvertor& c) { return c.input_name(); },
                              [](const StreamConvertor& c) {
                                return c.input_rows().empty() ? "" : std::to_string(c.input_rows().size()) + " streams";
                              })},
      {"DeMultiplexer", "cv_dvd.vob", ">: is NOT an MPEG system file", "2 streams",
       maker<Demultiplexer>([](Demultiplexer& d, const std::string& n, auto done) { return d.load(n, done); },
                            [](const Demultiplexer& d) { return d.input_name(); },
                            [](const Demultiplexer& d) {
                              const size_t n = d.video().size() + d.audio().size();
                              return n == 0 ? "" : std::to_string(n) + " streams";
                            })},
      {"GOP Fixer", "fix_ab.m2v", ">: cannot open to read", "<" + fixture("fix_ab.m2v") + ">",
       maker<GopFixerTool>([](GopFixerTool& g, const std::string& n, auto done) { return g.open_input(n, done); },
                           [](const GopFixerTool& g) { return g.input(); },
                           [](const GopFixerTool& g) { return g.status().substr(0, g.status().find(':')); })},
      {"MBS Scan", "cv_dvd.vob", nullptr, "kind 1 " + fixture("cv_dvd.vob"),
       maker<MbsScan>([](MbsScan& m, const std::string& n, auto done) { return m.set_input(n, done); },
                      [](const MbsScan& m) { return m.input(); },
                      [](const MbsScan& m) {
                        return m.input().empty() ? "" : "kind " + std::to_string(m.kind()) + " " + m.input();
                      })},
  };
  // Tools made meanwhile read in the background, whatever ends the test.
  BackgroundReads background;
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    const auto settle = [&fake](const ReadingTool& t) { settle_reads(fake.post, t.reading); };
    std::shared_ptr<void> holder;
    const ReadingTool t = c.make(&holder);
    std::vector<bool> told;
    const auto tell = [&told](bool ok) { told.push_back(ok); };
    const std::string input = fixture(c.input);
    ASSERT_TRUE(t.load(input, tell));
    EXPECT_TRUE(t.reading());
    EXPECT_TRUE(t.input_name().empty());
    EXPECT_EQ(t.shown(), "");
    EXPECT_FALSE(t.load(input, tell));  // one read at a time
    settle(t);
    EXPECT_EQ(told, std::vector<bool>{true});
    EXPECT_EQ(t.input_name(), input);
    EXPECT_EQ(t.shown(), c.shown);

    const std::string missing = temp_dir() + "/no_such.vob";
    ASSERT_TRUE(t.load(missing, tell));
    EXPECT_TRUE(fake.prompter.shown.empty());
    settle(t);
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    EXPECT_EQ(fake.prompter.texts(), c.refusal ? std::vector<std::string>{"<" + missing + c.refusal}
                                               : std::vector<std::string>{});
    EXPECT_EQ(t.input_name(), input);

    // A tool closed during a read: nothing of it comes back.
    std::shared_ptr<void> gone_holder;
    const ReadingTool gone = c.make(&gone_holder);
    ASSERT_TRUE(gone.load(missing, tell));
    gone_holder.reset();
    BackgroundQueue::join_retired();
    for (int i = 0; i < 100; ++i) fake.post.drain();
    EXPECT_EQ(told.size(), 2u);
    EXPECT_EQ(fake.prompter.shown.size(), c.refusal ? 1u : 0u);
    holder.reset();
    BackgroundQueue::join_retired();
  }
}

}  // namespace
