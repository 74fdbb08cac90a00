// How one connection reads requests: limits and malformed input, lingering close, keep-alive in
// HTTP/1.0 and 1.1, pipelining.
#include <gtest/gtest.h>

#include <thread>

#include "pkg/base/log/clip.h"
#include "pkg/base/log/memory_logger.h"
#include "pkg/transport/access_log.h"
#include "pkg/transport/http_server.h"
#include "pkg/transport/request_head.h"
#include "pkg/transport/testing/running_server.h"

namespace pos::transport {
namespace {

using namespace std::chrono_literals;
using testing::Exchange;
using testing::Running;

// Reserves the full length up front, so the long inputs grow without reallocating. With `n` = 0
// the result is empty.
std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A server with a GET route that answers "pong" and the query and a POST route that echoes its
// body's size.
struct EchoServer {
  // Both routes go in before r.Start(), as HttpServer requires. The server keeps a reference to
  // `lg`, so a test has to declare its logger before the EchoServer.
  explicit EchoServer(log::Logger& lg) : r(lg) {
    // The raw query in the answer lets a test tell answers apart: "/ping?1" gives "pong1".
    r.svr->Get("/ping(/.*)?", [](const Context&, Request& req, Response& res) {
      res.SetContent("pong" + req.query, "text/plain");
    });
    // The limit of 1024 bytes replaces the default of 1 MiB, so bodies of a few kilobytes are
    // already too large here.
    r.svr->Post(
        "/echo",
        [](const Context&, Request& req, Response& res) {
          res.SetContent(std::to_string(req.Body().size()), "text/plain");
        },
        1024);
    r.Start();
  }
  uint16_t Port() const { return static_cast<uint16_t>(r.svr->Port()); }
  Running r;
};

// The status of the first answer, 0 without one.
int FirstStatus(const std::string& answer) {
  // "HTTP/1.1 " takes 9 characters and the status 3 more, so 12 is the shortest text from which
  // substr(9, 3) reads a whole status: "HTTP/1.1 404 Not Found" gives 404.
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

// One server takes the whole table, so harm done by one case would show in a later case or in the
// plain request after the loop.
TEST(HttpConn, HostileRequestsAreAnsweredAndClosedWhileTheServerGoesOn) {
  log::MemoryLogger lg;
  EchoServer s(lg);
  const std::string host = "Host: x\r\n";
  // `bytes` is sent as it stands, so it can break the protocol on purpose. The line just under the
  // limit is the 3 bytes of "X: " plus kFieldLineLimit - 4, one below the limit without its line
  // end. The 90 repeated fields take 1,007 bytes each, 90,630 together. The eight chunks of 256
  // bytes make 2,048 against the route's 1,024.
  struct Case {
    const char* name;
    std::string bytes;
    // The garbage case states its length, 17, because a string built from the bare literal would
    // end at the first NUL. The chunk size of a 1 and sixteen zeros is hexadecimal for 2^64, one
    // more than 64 bits can hold. The case without a route sends its head and no body, so the 413
    // has to come from the declared length.
    int status;
  } cases[] = {
      {"header line of 100,000 bytes",
       "GET /ping HTTP/1.1\r\n" + host + "X-Long: " + std::string(100000, 'a') + "\r\n\r\n", 431},
      {"header line of 2 MB",
       "GET /ping HTTP/1.1\r\n" + host + "X-Long: " + std::string(2 << 20, 'a') + "\r\n\r\n", 431},
      {"header line just under the limit",
       "GET /ping HTTP/1.1\r\n" + host + "X: " + std::string(kFieldLineLimit - 4, 'a') +
           "\r\nConnection: close\r\n\r\n",
       200},
      {"request line of 100,000 bytes",
       "GET /ping?" + std::string(100000, 'q') + " HTTP/1.1\r\n" + host + "\r\n", 414},
      {"request line with no end", "GET /ping?" + std::string(300000, 'q'), 414},
      {"10,000 header fields",
       "GET /ping HTTP/1.1\r\n" + host + Repeat("X-F: v\r\n", 10000) + "\r\n", 431},
      {"head over its limit in fields under theirs",
       "GET /ping HTTP/1.1\r\n" + host + Repeat("X-F: " + std::string(1000, 'v') + "\r\n", 90) +
           "\r\n",
       431},
      {"method of 100,000 letters",
       std::string(100000, 'M') + " /ping HTTP/1.1\r\n" + host + "\r\n", 414},
      {"malformed length", "POST /echo HTTP/1.1\r\n" + host + "Content-Length: 1x\r\n\r\n1", 400},
      {"negative length", "POST /echo HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n", 400},
      {"two different lengths",
       "POST /echo HTTP/1.1\r\n" + host + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
      {"length beside chunked",
       "POST /echo HTTP/1.1\r\n" + host +
           "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n",
       400},
      {"chunk size over 64 bits",
       "POST /echo HTTP/1.1\r\n" + host +
           "Transfer-Encoding: chunked\r\n\r\n10000000000000000\r\na\r\n0\r\n\r\n",
       400},
      {"chunk extension of 100 KB",
       "POST /echo HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n1;x=" +
           std::string(100000, 'e') + "\r\na\r\n0\r\n\r\n",
       400},
      {"body over the route's limit",
       "POST /echo HTTP/1.1\r\n" + host + "Content-Length: 5000\r\n\r\n" + std::string(5000, 'b'),
       413},
      {"chunked body over the route's limit",
       "POST /echo HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n" +
           Repeat("100\r\n" + std::string(256, 'b') + "\r\n", 8) + "0\r\n\r\n",
       413},
      {"body over the server's limit, no route",
       "POST /nowhere HTTP/1.1\r\n" + host + "Content-Length: 5242880\r\n\r\n", 413},
      {"binary garbage",
       std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\0\xff\r\n\r\n", 17), 400},
      {"absolute-form target", "GET http://evil.example/ping HTTP/1.1\r\n" + host + "\r\n", 400},
      {"no Host", "GET /ping HTTP/1.1\r\n\r\n", 400},
      {"two Hosts", "GET /ping HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"bare line feeds", "GET /ping HTTP/1.1\nHost: x\n\n", 400},
      {"long path through a route's pattern",
       "GET /ping/" + std::string(8100, 'p') + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
       200},
      {"long path that no route takes",
       "GET /pong" + std::string(8100, 'p') + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
       404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Exchange(s.Port(), c.bytes);
    EXPECT_EQ(FirstStatus(got.answer), c.status) << got.answer.substr(0, 200);
    // The refused requests do not ask for a close, so the field there is the server's own
    // decision. The cases answered 200 or 404 do ask, since HTTP/1.1 would otherwise keep the
    // connection open.
    EXPECT_NE(got.answer.find("Connection: close\r\n"), std::string::npos);
    // End of file means an orderly shutdown; a reset could discard the answer before the client
    // has read it.
    EXPECT_EQ(got.end, asio::error::eof) << got.end.message();
  }
  // A normal request afterwards.
  auto ok = s.r.Client()->Get("/ping?after");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body, "pongafter");
  // RunShard logs this text when an exception escapes a handler, so the refusals above must not
  // come about that way.
  EXPECT_FALSE(lg.Contains("ended by a failure"));
}

// The client sends 5 MiB that the server will not accept: "/echo" takes 1,024 bytes and "/nowhere"
// has no route. Closing a socket with unread bytes makes TCP send a reset, which can cost the
// client the 413 it has not read yet.
TEST(HttpConn, BodyWrittenBeforeReadingGetsTheAnswerNotAReset) {
  log::NullLogger lg;
  EchoServer s(lg);
  const std::string body(5 << 20, 'b');
  for (const char* path : {"/echo", "/nowhere"}) {
    SCOPED_TRACE(path);
    auto got = Exchange(s.Port(), fmt::format("POST {} HTTP/1.1\r\nHost: x\r\nContent-Length: "
                                              "{}\r\n\r\n{}",
                                              path, body.size(), body));
    // `sent` is the error of the write; none means that the whole body could be handed over
    // although the request is refused.
    EXPECT_FALSE(got.sent) << got.sent.message();
    EXPECT_EQ(FirstStatus(got.answer), 413) << got.answer.substr(0, 200);
    EXPECT_EQ(got.end, asio::error::eof) << got.end.message();
  }
}

// Several requests arrive in one write, so bytes read beyond the end of one request must be kept
// for the next.
TEST(HttpConn, KeepAliveByVersionAndPipelinedAnswersInOrder) {
  log::NullLogger lg;
  EchoServer s(lg);
  // HTTP/1.0 keeps the connection only when asked, and then says so; the last request closes.
  auto ten = Exchange(s.Port(),
                      "GET /ping?1 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
                      "GET /ping?2 HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"
                      "GET /ping?3 HTTP/1.0\r\n\r\n"
                      "GET /ping?never HTTP/1.0\r\n\r\n");
  EXPECT_EQ(ten.end, asio::error::eof);
  auto first = ten.answer.find("pong1");
  auto second = ten.answer.find("pong2");
  auto third = ten.answer.find("pong3");
  // Checking `third` is enough here: an earlier answer that is missing gives npos, the largest
  // size_t, which fails the comparisons below.
  ASSERT_NE(third, std::string::npos) << ten.answer;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  // The third request does not ask to keep the connection, so the fourth must go unanswered
  // although its bytes were already sent.
  EXPECT_EQ(ten.answer.find("never"), std::string::npos);
  // The cut is at the second body, so this view holds the first answer and the head of the second.
  std::string_view before_third = std::string_view(ten.answer).substr(0, second);
  EXPECT_NE(before_third.find("Connection: keep-alive\r\n"), std::string::npos) << ten.answer;
  EXPECT_NE(ten.answer.find("Connection: close\r\n", second), std::string::npos) << ten.answer;

  // HTTP/1.1: requests sent in one write, the POST's body included, answered in their order.
  auto eleven = Exchange(s.Port(),
                         "GET /ping?a HTTP/1.1\r\nHost: x\r\n\r\n"
                         "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nxyz"
                         "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                         "2\r\nab\r\n0\r\n\r\n"
                         "GET /ping?b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(eleven.end, asio::error::eof);
  std::vector<std::string> bodies;
  // A body runs from the blank line after a head to the next status line, or to the end of the
  // text for the last one. This holds because no body here contains a blank line or "HTTP/1.1 ".
  for (size_t at = 0; (at = eleven.answer.find("\r\n\r\n", at)) != std::string::npos;) {
    at += 4;
    size_t next = eleven.answer.find("HTTP/1.1 ", at);
    bodies.push_back(eleven.answer.substr(at, next == std::string::npos ? next : next - at));
  }
  // "3" is the size of "xyz"; "2" is the size of "ab" with the chunk framing removed.
  EXPECT_EQ(bodies, (std::vector<std::string>{"ponga", "3", "2", "pongb"})) << eleven.answer;
}

TEST(AccessLog, LinesHoldABoundedMaskedPrefix) {
  log::MemoryLogger lg;
  EchoServer s(lg);
  // The path has 5,005 bytes and no "/" after "/ping", so Find passes over the route and the
  // answer is 404.
  const std::string path = "/ping" + std::string(5000, 'p');
  auto got = Exchange(s.Port(), "GET " + path + "?token=hush" + std::string(2500, 'q') +
                                    "&a=b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(FirstStatus(got.answer), 404);
  // The long query makes the request line exceed its limit, which gives the second log line, that
  // of a refused request.
  Exchange(s.Port(), "GET /ping?" + std::string(20000, 'q') + " HTTP/1.1\r\n\r\n");
  // A line may be logged after the client has its answer, so the test polls, for about 30 seconds
  // at most (3000 times 10 ms).
  for (int i = 0; i < 3000 && lg.Entries().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  auto lines = lg.Entries();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) {
    EXPECT_LT(l.msg.size(), 3 * kLogTextLimit);
    EXPECT_EQ(l.msg.find("hush"), std::string::npos);
  }
  // The two lines are accepted in either order, and the status tells which is which.
  const bool first404 = lines[0].msg.find("status:404") != std::string::npos;
  const std::string& line = lines[first404 ? 0 : 1].msg;
  const std::string& refused = lines[first404 ? 1 : 0].msg;
  // A request refused before it was parsed is logged with what is known of it.
  EXPECT_TRUE(refused.ends_with(" errors: ip:127.0.0.1 method: query: status:414]")) << refused;
  // A cut text ends with its full size, here "...(5005 bytes)".
  EXPECT_NE(line.find(fmt::format("...({} bytes)", path.size())), std::string::npos) << line;
  EXPECT_NE(line.find("query:token=***"), std::string::npos) << line;
}

// Paths are percent-decoded: control bytes, broken UTF-8 and quotes take more room as written
// than as read. Each piece of a line is bounded as written, so the whole line fits its bound and
// nothing of it (the status last) is lost.
TEST(AccessLog, LinesAsWrittenFitTheLineBound) {
  log::MemoryLogger lg;
  EchoServer s(lg);
  // In order: a control byte, a byte that UTF-8 never uses, the first two bytes of a three-byte
  // character, that character whole, a quote with a backslash, and a four-byte character.
  const std::string pieces[] = {"%01", "%ff", "%e4%b8", "%e4%b8%ad", "%22%5c", "%f0%9f%98%80"};
  // The encoded part stays near 6,600 bytes whatever the piece: "%01" is repeated 2,200 times, the
  // nine-character piece 733 times. The "/" after "/ping" makes the route match, hence the status
  // 200 below.
  for (const std::string& piece : pieces) {
    // A path near the longest request line, more than kLogTextLimit bytes as written.
    Exchange(s.Port(), "GET /ping/" + Repeat(piece, 6600 / piece.size()) +
                           "?q=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }
  const size_t n = std::size(pieces);
  for (int i = 0; i < 3000 && lg.Entries().size() < n; ++i) std::this_thread::sleep_for(10ms);
  auto lines = lg.Entries();
  ASSERT_EQ(lines.size(), n);
  for (const auto& l : lines) {
    std::string written;
    // The size that counts is the one after JSON escaping, which can be well above l.msg.size().
    log::AppendJsonString(written, l.msg);
    // Room is left for the level, the time and the caller of the entry.
    EXPECT_LT(written.size(), log::kLineLimit - 1024) << l.msg.substr(0, 40);
    EXPECT_TRUE(l.msg.ends_with(" status:200]")) << l.msg.substr(l.msg.size() - 40);
    // The path, cut: at most kLogTextLimit bytes as written (without the quotes).
    const size_t end = l.msg.find(", map[cost:");
    ASSERT_NE(end, std::string::npos) << l.msg.substr(0, 40);
    // The path follows the first eight characters of the message and ends where the map of details
    // begins.
    const std::string path = l.msg.substr(8, end - 8);
    EXPECT_TRUE(path.ends_with(" bytes)")) << path.substr(0, 40);
    std::string path_written;
    log::AppendJsonString(path_written, path);
    EXPECT_LE(path_written.size() - 2, kLogTextLimit) << path.substr(0, 40);
  }
}

TEST(AccessLog, ForLogMasksThenCutsOnACharacterBoundary) {
  EXPECT_EQ(ForLog("/a?token=s3cret&x=1"), "/a?token=***&x=1");
  // With the leading "?" and the token masked, 11 bytes come before the x's, which add
  // kLogTextLimit - 12. The three-byte character then starts at offset kLogTextLimit - 1, so a
  // plain cut at the limit would keep one byte of it.
  std::string long_text =
      "token=abc&" + std::string(kLogTextLimit - 12, 'x') + "\xe4\xb8\xad" + "tail";
  std::string out = ForLog("?" + long_text);
  EXPECT_TRUE(out.starts_with("?token=***&xx")) << out.substr(0, 20);
  // The three-byte character would straddle the cut: it goes whole.
  EXPECT_EQ(out.find('\xe4'), std::string::npos);
  // The size reported is that of the text before the cut: 1 + 10 + (kLogTextLimit - 12) + 3 + 4 =
  // kLogTextLimit + 6.
  EXPECT_TRUE(out.ends_with(fmt::format("...({} bytes)", kLogTextLimit + 6))) << out;
}

}  // namespace
}  // namespace pos::transport
