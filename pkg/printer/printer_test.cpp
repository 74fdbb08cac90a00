#include "pkg/printer/printer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "pkg/printer/cups_spooler.h"
#include "pkg/printer/cupsd_fixture.h"
#include "pkg/printer/fake_spooler.h"
#include "pkg/printer/trickling_spooler_fixture.h"
#include "platform/env_test_support.h"

namespace pos::printer {
namespace {

using namespace std::chrono_literals;

template <class F>
bool Eventually(F f, std::chrono::milliseconds limit = 30s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return f();
}

TEST(Printer, LinesAreGb18030WithCrLfOneWriteEach) {
  auto spooler = std::make_shared<FakeSpooler>(std::vector<std::string>{"P"});
  Printer p(spooler);
  ASSERT_TRUE(p.Print("P", {"中文", "abc", ""}));
  ASSERT_TRUE(p.Print("P", {}));
  auto docs = spooler->Documents();
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].printer, "P");
  EXPECT_EQ(docs[0].writes, (std::vector<std::string>{"\xD6\xD0\xCE\xC4\r\n", "abc\r\n", "\r\n"}));
  EXPECT_EQ(docs[0].pages, 1);
  EXPECT_TRUE(docs[0].ended);
  // A job without lines is a document with one empty page.
  EXPECT_TRUE(docs[1].writes.empty());
  EXPECT_EQ(docs[1].pages, 1);
  EXPECT_TRUE(docs[1].ended);
  // Documents are named by distinct random version-4 UUIDs.
  std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(docs[0].name, uuid)) << docs[0].name;
  EXPECT_TRUE(std::regex_match(docs[1].name, uuid)) << docs[1].name;
  EXPECT_NE(docs[0].name, docs[1].name);
  EXPECT_EQ(p.PrinterName, "");
}

TEST(Printer, UnknownPrinterFailsAtOpenAndTheNextJobPrints) {
  auto spooler = std::make_shared<FakeSpooler>(std::vector<std::string>{"P"});
  Printer p(spooler);
  auto st = p.Print("nope", {"x"});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find("no such printer"), std::string::npos);
  EXPECT_TRUE(spooler->Documents().empty());
  ASSERT_TRUE(p.Print("P", {"x"}));
  EXPECT_EQ(spooler->Documents().size(), 1u);
}

TEST(Printer, SpoolerFailuresAreTheJobsResult) {
  struct Case {
    const char* step;
    size_t writes;  // bytes kept in the document
    bool ended;     // the document was ended after the failure
  };
  for (const Case& c :
       {Case{"StartDoc", 0, false}, Case{"StartPage", 0, true}, Case{"Write", 0, true},
        Case{"EndPage", 2, true}, Case{"EndDoc", 2, true}}) {
    auto spooler = std::make_shared<FakeSpooler>(std::vector<std::string>{"P"});
    spooler->FailAt(c.step);
    Printer p(spooler);
    auto st = p.Print("P", {"a", "b"});
    ASSERT_FALSE(st) << c.step;
    EXPECT_NE(st.error().Text().find("refused"), std::string::npos) << c.step;
    auto docs = spooler->Documents();
    if (std::string_view(c.step) == "StartDoc") {
      EXPECT_TRUE(docs.empty());
      continue;
    }
    ASSERT_EQ(docs.size(), 1u) << c.step;
    EXPECT_EQ(docs[0].writes.size(), c.writes) << c.step;
    EXPECT_EQ(docs[0].ended, c.ended) << c.step;
  }
}

TEST(Printer, LineThatGb18030CannotHoldFailsTheJob) {
  auto spooler = std::make_shared<FakeSpooler>(std::vector<std::string>{"P"});
  Printer p(spooler);
  EXPECT_FALSE(p.Print("P", {"ok", std::string("\xff\xfe", 2)}));
  auto docs = spooler->Documents();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].writes.size(), 1u);
  EXPECT_TRUE(docs[0].ended);
}

TEST(Printer, SeventhCallerWaitsForRoomAndJobsPrintInQueueOrder) {
  auto spooler = std::make_shared<FakeSpooler>(std::vector<std::string>{"P"});
  spooler->Hold();
  Printer p(spooler);
  std::vector<std::jthread> callers;
  std::atomic<int> done{0};
  auto call = [&](int i) {
    callers.emplace_back([&, i] {
      EXPECT_TRUE(p.Print("P", {std::to_string(i)}));
      ++done;
    });
  };
  call(0);
  ASSERT_TRUE(Eventually([&] { return spooler->Waiting() == 1; }));
  for (int i = 1; i <= 5; ++i) {
    call(i);
    ASSERT_TRUE(Eventually([&] { return p.Queued() == static_cast<size_t>(i); }));
  }
  call(6);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(p.Queued(), kQueueCapacity);
  EXPECT_EQ(done.load(), 0);
  spooler->Release();
  ASSERT_TRUE(Eventually([&] { return done.load() == 7; }));
  auto docs = spooler->Documents();
  ASSERT_EQ(docs.size(), 7u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(docs[i].writes[0], std::to_string(i) + "\r\n");
}

TEST(Printer, ListGivesTheSpoolersOrderAndFailures) {
  auto none = std::make_shared<FakeSpooler>(std::vector<std::string>{});
  auto list = Printer(none).ListPrinter();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  auto two = std::make_shared<FakeSpooler>(std::vector<std::string>{"b", "a"});
  EXPECT_EQ(*Printer(two).ListPrinter(), (std::vector<std::string>{"b", "a"}));
  two->FailAt("List");
  EXPECT_FALSE(Printer(two).ListPrinter());
}

// The real spooler: a private cupsd with a raw queue that delivers to a socket of the test.
TEST(CupsSpooler, RawJobReachesTheQueueByteForByte) {
  testing::Cupsd cupsd;
  if (!cupsd.Available()) GTEST_SKIP() << "no private cupsd (needs root and cups)";
  auto spooler = NewCupsSpooler(cupsd.Socket());
  auto empty = spooler->List();
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_TRUE(empty->empty());
  ASSERT_TRUE(cupsd.AddRawQueue("counter"));
  auto list = spooler->List();
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_EQ(*list, std::vector<std::string>{"counter"});

  Printer p(spooler);
  EXPECT_FALSE(p.Print("missing", {"x"}));
  // A name that no queue can have never reaches a request.
  auto odd = p.Print("counter/../x", {"x"});
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().Text(), "open printer \"counter/../x\": no such printer");
  auto blank = p.Print("counter", {});
  EXPECT_TRUE(blank) << blank.error().Text();
  auto st = p.Print("counter", {"中文", "abc"});
  ASSERT_TRUE(st) << st.error().Text();
  const std::string want = "\xD6\xD0\xCE\xC4\r\nabc\r\n";
  EXPECT_EQ(cupsd.WaitBytes(want.size()), want);
}

// A scheduler that accepts and never answers (stopped): every call fails once its limit has
// passed, and the next job prints when the scheduler is back. The scheduler is the client's
// default (CUPS_SERVER), as for the station, which the library's own look-ups would also ask.
TEST(CupsSpooler, CallsToASpoolerThatNeverAnswersFailWithinTheirLimit) {
  testing::Cupsd cupsd;
  if (!cupsd.Available()) GTEST_SKIP() << "no private cupsd (needs root and cups)";
  ASSERT_TRUE(cupsd.AddRawQueue("counter"));
  platform::EnvGuard env;
  env.Set("CUPS_SERVER", cupsd.Socket());
  // Far above what a call to a scheduler that answers takes, the next job's too.
  auto spooler = NewCupsSpooler("", 5s);
  Printer p(spooler);
  ASSERT_TRUE(cupsd.Pause());
  // The client library keeps its default scheduler per thread from the thread's first call: a
  // new thread sees CUPS_SERVER (the printer's worker is one too).
  auto list = std::async(std::launch::async, [&] { return spooler->List(); }).get();
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().Is(ErrSpoolerTimeout)) << list.error().Text();
  auto st = p.Print("counter", {"lost"});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrSpoolerTimeout)) << st.error().Text();
  EXPECT_EQ(st.error().Text(), "open printer \"counter\": print spooler did not answer in time");

  ASSERT_TRUE(cupsd.Resume());
  auto next = p.Print("counter", {"abc"});
  ASSERT_TRUE(next) << next.error().Text();
  EXPECT_EQ(cupsd.WaitBytes(5), "abc\r\n");
}

// A scheduler that answers every request with a header that never ends, one byte every 50 ms:
// its data never stops for long, and still each call fails once its limit has passed, a job
// with it, and the next job prints when the scheduler answers again.
TEST(CupsSpooler, CallsToASpoolerThatTricklesFailWithinTheirLimit) {
  testing::Cupsd cupsd;
  if (!cupsd.Available()) GTEST_SKIP() << "no private cupsd (needs root and cups)";
  ASSERT_TRUE(cupsd.AddRawQueue("counter"));
  testing::TricklingSpooler slow(cupsd.Socket(), 50ms);
  ASSERT_TRUE(slow.Available());
  constexpr auto kLimit = 5s;  // far above what a call takes once the scheduler answers
  constexpr auto kBound = kLimit + 1s;
  auto spooler = NewCupsSpooler(slow.Socket(), kLimit);
  Printer p(spooler);

  auto started = std::chrono::steady_clock::now();
  auto list = spooler->List();
  auto list_took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().Is(ErrSpoolerTimeout)) << list.error().Text();
  EXPECT_LT(list_took, kBound);

  started = std::chrono::steady_clock::now();
  auto st = p.Print("counter", {"lost"});
  auto job_took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "open printer \"counter\": print spooler did not answer in time");
  EXPECT_LT(job_took, kBound);
  // The scheduler was sending all along: more than one byte for each step of the limit.
  EXPECT_GT(slow.Trickled(), 10);

  slow.Trickle(false);
  auto next = p.Print("counter", {"abc"});
  ASSERT_TRUE(next) << next.error().Text();
  EXPECT_EQ(cupsd.WaitBytes(5), "abc\r\n");
}

}  // namespace
}  // namespace pos::printer
