/*
 * Gives each head to two scanners, one in a single call and one in growing prefixes, and compares
 * their answers with each other and with a table.
 */
#include "pkg/transport/request_head.h"

#include <gtest/gtest.h>

#include <string>

namespace pos::transport {
namespace {

// The scanner's answer for `head` given whole and given a byte at a time, which must agree.
struct Outcome {
  HeadScanner::State state;
  size_t size;
  int status;
};

Outcome ScanWholeAndDripped(const std::string& head) {
  HeadScanner whole;
  Outcome a{whole.Scan(head), whole.Size(), whole.Status()};
  HeadScanner drip;
  HeadScanner::State s = HeadScanner::State::kMore;
  // Each step passes the whole prefix, not just the new byte, because Scan goes on from its own
  // offset within it.
  for (size_t n = 1; n <= head.size() && s == HeadScanner::State::kMore; ++n) {
    s = drip.Scan(std::string_view(head).substr(0, n));
  }
  EXPECT_EQ(s, a.state);
  EXPECT_EQ(drip.Status(), a.status);
  // After a refusal the offsets may differ: for an overlong request line the whole scan stops at
  // 0, the dripped one at 8192.
  if (s == HeadScanner::State::kDone) {
    EXPECT_EQ(drip.Size(), a.size);
  }
  return a;
}

TEST(HeadScanner, LimitsHoldWhetherTheHeadComesWholeOrByteByByte) {
  using S = HeadScanner::State;
  const std::string ok = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    std::string head;
    S state;
    int status;
    std::string rest = "";  // what follows the head
  } cases[] = {
      {ok + "GET /next", S::kDone, 0, "GET /next"},
      {"GET / HTTP/1.1\nHost: x\n\n", S::kDone, 0},
      {"GET / HTTP/1.1\r\nHost: x\r\n", S::kMore, 0},
      {"GET /" + std::string(kRequestLineLimit, 'a') + " HTTP/1.1\r\n\r\n", S::kRefused, 414},
      {"GET /" + std::string(kRequestLineLimit, 'a'), S::kRefused, 414},
      {"GET / HTTP/1.1\r\nX: " + std::string(kFieldLineLimit, 'v'), S::kRefused, 431},
      {"GET / HTTP/1.1\r\n" +
           [] {
             std::string f;
             // One more than allowed: i runs from 0 to 100, which makes 101 field lines.
             for (size_t i = 0; i <= kMaxFields; ++i) f += "X: v\r\n";
             return f;
           }() +
           "\r\n",
       S::kRefused, 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head.substr(0, 40));
    auto got = ScanWholeAndDripped(c.head);
    EXPECT_EQ(got.state, c.state);
    EXPECT_EQ(got.status, c.status);
    if (c.state == S::kDone) {
      // Size() must point just past the blank line, so that a following request, here "GET /next",
      // stays untouched.
      EXPECT_EQ(c.head.substr(got.size), c.rest);
    }
  }
}

}  // namespace
}  // namespace pos::transport
