/*
 * Runs HandlePrintPush against a fake spooler installed through Init, and judges it by the
 * documents that spooler recorded and by the log text.
 */
#include "core/pos/proxy_handler/print_push.h"

#include <gtest/gtest.h>

#include "core/pos/printer/printer.h"
#include "pkg/base/log/memory_logger.h"
#include "pkg/printer/fake_spooler.h"

namespace pos::core::proxy_handler {
namespace {

TEST(PrintPush, PrintsDecodedJobsAndLogsFailures) {
  auto spooler = std::make_shared<pos::printer::FakeSpooler>(std::vector<std::string>{"P"});
  printer::Init(spooler);
  log::MemoryLogger lg;

  HandlePrintPush(lg, R"({"NAME":"P","Cmd":["中文","abc"],"extra":1})");
  auto docs = spooler->Documents();
  ASSERT_EQ(docs.size(), 1u);
  // The UTF-8 text arrives as GBK bytes, 中 as D6 D0 and 文 as CE C4, and each line gains CR LF.
  EXPECT_EQ(docs[0].writes, (std::vector<std::string>{"\xD6\xD0\xCE\xC4\r\n", "abc\r\n"}));
  EXPECT_TRUE(lg.Contains(R"(print cmd: {"NAME":"P")"));

  // One body for each way to fail: unparsable text, `cmd` as a string, a number among the lines, a
  // top-level array.
  for (const char* bad :
       {"not json", R"({"name":"P","cmd":"abc"})", R"({"name":"P","cmd":[1]})", "[]"}) {
    HandlePrintPush(lg, bad);
  }
  EXPECT_EQ(spooler->Documents().size(), 1u);
  EXPECT_TRUE(lg.Contains("print cmd format error: "));

  HandlePrintPush(lg, R"({"name":"missing","cmd":["x"]})");
  EXPECT_TRUE(lg.Contains("fault to print, err: open printer \"missing\": no such printer"));
  EXPECT_EQ(spooler->Documents().size(), 1u);
}

}  // namespace
}  // namespace pos::core::proxy_handler
