/*
 * Starts real servers on loopback and talks to them through a blocking client or raw sockets, to
 * pin down shutdown, routing, stalled connections, access lines and static files. Handlers are
 * added before the server starts, since the routes are read-only afterwards. Where a test waits
 * for another thread's progress, it polls in 10 ms steps up to 3000 times, so a slow machine gets
 * about 30 s. Shard choice, duration text and content types are plain functions, checked from
 * tables without a server.
 */
#include "pkg/transport/http_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "pkg/base/log/memory_logger.h"
#include "pkg/transport/access_log.h"
#include "pkg/transport/server_core.h"
#include "pkg/transport/static_files.h"
#include "pkg/transport/testing/http_client.h"
#include "pkg/transport/testing/running_server.h"

namespace pos::transport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HttpClient;
using testing::Running;

// Port 0 lets the system pick a free port, and NewServer writes the chosen one back into cfg. The
// socket is already bound at that point, so the second server fails in NewServer, before either
// was started.
TEST(HttpServer, PortKnownBeforeStartAndStopEndsStart) {
  log::MemoryLogger lg;
  ServerConfig cfg{"127.0.0.1", 0, false};
  auto s = NewServer(cfg, lg);
  ASSERT_TRUE(s);
  EXPECT_NE(cfg.Port, 0u);
  EXPECT_EQ((*s)->Info().Schema, "http");
  EXPECT_EQ((*s)->Info().Address, fmt::format("127.0.0.1:{}", cfg.Port));

  // The port is taken: a second server on it fails with the listener's error.
  ServerConfig same{"127.0.0.1", cfg.Port, false};
  auto dup = NewServer(same, lg);
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().Text().find("listen tcp 127.0.0.1:"), std::string::npos)
      << dup.error().Text();

  // Begins as a failure, so the last check passes only if Start really returned success. The
  // thread writes it and the test reads it after the join, so it needs no lock.
  Status result = Fail("not ended");
  std::jthread t([&] { result = (*s)->Start(Context::Background()); });
  HttpClient c("127.0.0.1", static_cast<int>(cfg.Port));
  // An answer of any status will do, here a 404. Without this wait Stop could come before Start,
  // which is the case of the next test.
  for (int i = 0; i < 3000 && !c.Get("/"); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE((*s)->Stop());
  t.join();
  EXPECT_TRUE(result) << result.error().Text();
}

// The second Stop shows that repeating it is no error. Start runs on the test's own thread here,
// so it has to return by itself for the test to go on.
TEST(HttpServer, StopBeforeStartMakesStartReturnAtOnce) {
  log::NullLogger lg;
  ServerConfig cfg{"127.0.0.1", 0, false};
  auto s = NewServer(cfg, lg);
  ASSERT_TRUE(s);
  ASSERT_TRUE((*s)->Stop());
  ASSERT_TRUE((*s)->Stop());
  EXPECT_TRUE((*s)->Start(Context::Background()));
  HttpClient c("127.0.0.1", static_cast<int>(cfg.Port));
  EXPECT_FALSE(c.Get("/"));  // the listener is closed
}

// The handler waits on its context for up to 60 s. Only a Stop that ends the context lets it
// return inside the 30 s checked below, with WaitFor giving true.
TEST(HttpServer, StopEndsRequestContexts) {
  log::NullLogger lg;
  Running r(lg);
  std::atomic<bool> ended{false};
  std::atomic<bool> entered{false};
  r.svr->Get("/wait", [&](const Context& ctx, Request&, Response& res) {
    entered = true;
    ended = ctx.WaitFor(60s);
    res.SetContent("late", "text/plain");
  });
  r.Start();
  // Get blocks until the answer or the end of the connection, so it needs its own thread. Its
  // result is ignored, because Stop may cut the connection before "late" is sent.
  std::jthread client([&] { r.Client()->Get("/wait"); });
  // Stop has to find the handler already waiting, otherwise there would be no request context to
  // end.
  for (int i = 0; i < 3000 && !entered; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(entered);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(r.svr->Stop());
  r.task.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);  // not the handler's own wait
  EXPECT_TRUE(ended);
}

TEST(HttpServer, StalledConnectionsHoldUpNobody) {
  log::NullLogger lg;
  Running r(lg);
  r.svr->Get("/ping", [](const Context&, Request& req, Response& res) {
    res.SetContent("pong " + req.query, "text/plain");
  });
  r.Start();
  // Far more half-sent requests than the server has threads.
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> stalled;
  for (int i = 0; i < 200; ++i) {
    stalled.emplace_back(io);
    stalled.back().connect(
        {asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(r.svr->Port())});
    // The request line stops inside the query, with no line end, so the head scanner keeps asking
    // for more and the connection stays open without a running handler.
    asio::write(stalled.back(), asio::buffer(std::string("GET /ping?") + std::to_string(i)));
  }
  auto c = r.Client();
  auto res = c->Get("/ping?other");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "pong other");
  // The stalled ones are still served once they go on.
  for (int i : {0, 199}) {
    // Completes the first and the last of the stalled requests. "Connection: close" makes the
    // server end the connection after the answer, so reading up to end of file collects the whole
    // response.
    asio::write(stalled[static_cast<size_t>(i)],
                asio::buffer(std::string(" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
    std::string answer;
    boost::system::error_code ec;
    asio::read(stalled[static_cast<size_t>(i)], asio::dynamic_buffer(answer), ec);
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    // The number was sent in the first piece and the version in the second: "GET /ping?199" and "
    // HTTP/1.1" must have been joined for "pong 199" to come back.
    EXPECT_TRUE(answer.ends_with("pong " + std::to_string(i))) << answer;
  }
}

// Patterns match the whole decoded path as regular expressions do, also where the server
// matches the common shapes without one ("." does not match a line break).
TEST(HttpServer, RoutesMatchTheWholePathWithTheirGroups) {
  log::NullLogger lg;
  Running r(lg);
  // Echoes the first group in brackets, so "[]" means a group that matched nothing and "[none]"
  // means no groups at all. matches[0] is the first group, not the whole match.
  auto group = [](const Context&, Request& req, Response& res) {
    res.status = 200;
    res.body = "[" + (req.matches.empty() ? std::string("none") : req.matches[0]) + "]";
  };
  // The first two patterns have the shapes that are matched without a regular expression, kRest
  // and kOptionalRest; the third fits neither and needs one.
  r.svr->Get("/api/(.*)", group);
  r.svr->Get("/files(/.*)?", group);
  r.svr->Get("/re/([0-9]+)", group);
  r.Start();
  auto c = r.Client();
  // "%0A" and "%0d" decode to line breaks, which "." refuses, hence 404. "/filesx" fails because
  // after "/files" only nothing or a "/" may follow, and "/x/api/y" because a match inside the
  // path is not enough.
  struct Case {
    const char* path;
    const char* body;  // none: 404
  } cases[] = {
      {"/api/x/y", "[x/y]"},    {"/api/", "[]"},         {"/api", nullptr},
      {"/api/a%0Ab", nullptr},  {"/api/a%0db", nullptr}, {"/files", "[]"},
      {"/files/a/b", "[/a/b]"}, {"/filesx", nullptr},    {"/files/%0A", nullptr},
      {"/re/12", "[12]"},       {"/re/1a", nullptr},     {"/x/api/y", nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    auto res = c->Get(k.path);
    ASSERT_TRUE(res);
    if (k.body == nullptr) {
      EXPECT_EQ(res->status, 404);
    } else {
      EXPECT_EQ(res->status, 200);
      EXPECT_EQ(res->body, k.body);
    }
  }
}

// With {3, 0, 0} the first shard still has room and is taken although the others are idle. Once
// all hold 4 or more the fewest wins, so {6, 5, 7} gives 1, and a tie such as {5, 9, 5} goes to
// the first.
TEST(HttpServer, ConnectionsFillTheFirstShardsThenSpread) {
  // The table's numbers are built around a fill of 4; another value stops the build until they are
  // worked out again.
  static_assert(kShardFill == 4);
  struct Case {
    std::vector<size_t> open;
    size_t want;
  } cases[] = {
      {{0, 0, 0}, 0}, {{3, 0, 0}, 0}, {{4, 0, 0}, 1}, {{4, 4, 1}, 2},
      {{4, 4, 4}, 0}, {{6, 5, 7}, 1}, {{5, 9, 5}, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PickShard(c.open), c.want) << ::testing::PrintToString(c.open);
}

// An exception leaves the status as the handler had it: 202 stays 202, and a handler that set none
// answers 200. The error text shows up in the access line only.
TEST(AccessLog, OneLinePerRequestAlsoForUnmatchedAndFailedHandlers) {
  log::MemoryLogger lg;
  Running r(lg);
  r.svr->Get("/boom", [](const Context&, Request&, Response& res) {
    res.status = 202;
    throw std::runtime_error("handler broke");
  });
  r.svr->Get("/plain",
             [](const Context&, Request&, Response&) { throw std::runtime_error("no status"); });
  r.Start();
  auto c = r.Client();
  auto miss = c->Get("/nowhere?a=1&b=2");
  ASSERT_TRUE(miss);
  EXPECT_EQ(miss->status, 404);
  auto boom = c->Get("/boom");
  ASSERT_TRUE(boom);
  EXPECT_EQ(boom->status, 202);
  auto plain = c->Get("/plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
  // The line is written once the answer has gone out.
  for (int i = 0; i < 3000 && lg.Entries().size() < 3; ++i) std::this_thread::sleep_for(10ms);
  auto lines = lg.Entries();
  // Ends the test on a wrong count, since the lines are indexed below.
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& e : lines) EXPECT_EQ(e.level, log::Level::kDebug);
  // Each request came on a connection of its own, so the lines may come in any order.
  std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.msg < b.msg; });
  std::swap(lines[0], lines[1]);  // /boom, /nowhere, /plain -> /nowhere, /boom, /plain
  EXPECT_TRUE(lines[0].msg.starts_with("access  /nowhere, map[cost:")) << lines[0].msg;
  // The keys stand in alphabetical order and "errors:" is written even when empty. The cost
  // differs from run to run, so only the text before and after it is compared.
  EXPECT_TRUE(lines[0].msg.ends_with(" errors: ip:127.0.0.1 method:GET query:a=1&b=2 status:404]"))
      << lines[0].msg;
  EXPECT_NE(lines[1].msg.find(" errors:handler broke ip:"), std::string::npos) << lines[1].msg;
  EXPECT_TRUE(lines[1].msg.ends_with("status:202]")) << lines[1].msg;
  EXPECT_TRUE(lines[2].msg.ends_with("status:200]")) << lines[2].msg;
}

// Below a second the unit is the largest that gives at least 1, and zeros at the end of a fraction
// are dropped: 1503000 ns is "1.503ms". From an hour on the minutes are written even when 0, as in
// "1h0m0.001s".
TEST(AccessLog, DurationText) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},
      {12ns, "12ns"},
      {850200ns, "850.2µs"},
      {1503000ns, "1.503ms"},
      {1503241ns, "1.503241ms"},
      {2500ms, "2.5s"},
      {90s, "1m30s"},
      {3600s + 1ms, "1h0m0.001s"},
      {-1500ns, "-1.5µs"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

// Case is ignored, a dot in a folder name does not count, and neither does one that starts the
// name, as in ".js". "x.tar.gz" is looked up as ".gz", which has no entry.
TEST(StaticFileTypes, ByTheExtensionOfTheLastPart) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"js/app.JS", "text/javascript; charset=utf-8"},
      {"a.b.woff2", "font/woff2"},
      {"index.html", "text/html; charset=utf-8"},
      {"x.tar.gz", "application/octet-stream"},
      {".js", "application/octet-stream"},
      {"dir.js/file", "application/octet-stream"},
      {"file.", "application/octet-stream"},
      {"noext", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(ContentTypeFor(c.name), c.type) << c.name;
}

// Builds a served folder "dist" with a file next to it that must stay out of reach. The tree is
// made anew for each test.
class StaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / "static-files-test";
    // The folder's name is fixed, so leftovers of an aborted run are removed first.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "dist/sub");
    fs::create_directories(dir_ / "dist/empty");
    // The temporary stream closes at the end of the statement, so the content is on file before a
    // server reads it.
    std::ofstream(dir_ / "dist/index.html") << "<html>root</html>";
    std::ofstream(dir_ / "dist/app.js") << "console.log(1)";
    std::ofstream(dir_ / "dist/sub/index.html") << "sub";
    std::ofstream(dir_ / "secret.txt") << "outside";
    // Larger than what is sent from memory: it goes from the page cache.
    for (size_t i = 0; i < 300 * 1024; ++i) big_.push_back(static_cast<char>(i * 7 % 251));
    std::ofstream(dir_ / "dist/sub/big.bin", std::ios::binary) << big_;
    fs::create_symlink(dir_ / "secret.txt", dir_ / "dist/link.txt");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  std::string big_;
};

TEST_F(StaticFiles, IndexRulesRedirectsAndFolderStaysClosed) {
  log::NullLogger lg;
  Running r(lg);
  ServeStatic(*r.svr, "/assets", (dir_ / "dist").string());
  r.Start();
  auto c = r.Client();

  auto redir = c->Get("/assets/index.html?x");
  ASSERT_TRUE(redir);
  EXPECT_EQ(redir->status, 301);
  EXPECT_EQ(redir->Header("Location"), "/assets/?x");
  // From here the client goes on to the Location itself, so the final page is seen; it is switched
  // off again before the table, which expects the bare 301 answers.
  c->set_follow_location(true);
  auto root = c->Get("/assets/index.html?x");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 200);
  EXPECT_EQ(root->body, "<html>root</html>");
  EXPECT_EQ(root->Header("Content-Type"), "text/html; charset=utf-8");
  c->set_follow_location(false);

  // The last member is the body for 200, the Location for 301 and unused for 404. For the ".."
  // paths, Clean drops a ".." at the top: "/sub/../../secret.txt" becomes "secret.txt" below dist,
  // where there is no such file.
  struct Case {
    const char* path;
    int status;
    const char* body_or_location;
  } cases[] = {
      {"/assets/app.js", 200, "console.log(1)"},
      {"/assets/sub/", 200, "sub"},
      {"/assets/sub", 301, "/assets/sub/"},
      {"/assets/app.js/", 301, "/assets/app.js"},
      {"/assets", 301, "/assets/"},
      {"/assets/empty/", 404, nullptr},  // no listing
      {"/assets/missing.js", 404, nullptr},
      {"/assets/../secret.txt", 404, nullptr},
      {"/assets/%2e%2e/secret.txt", 404, nullptr},
      {"/assets/sub/../../secret.txt", 404, nullptr},
      {"/assets/link.txt", 404, nullptr},  // a link that leads out of the folder
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    auto res = c->Get(k.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status);
    if (k.status == 200) {
      EXPECT_EQ(res->body, k.body_or_location);
    } else if (k.status == 301) {
      EXPECT_EQ(res->Header("Location"), k.body_or_location);
    } else {
      EXPECT_EQ(res->body.find("outside"), std::string::npos);
    }
  }
  auto head = c->Head("/assets/app.js");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // "console.log(1)" has 14 characters; HEAD announces the length that GET would send.
  EXPECT_EQ(head->Header("Content-Length"), "14");
  // Repeating the request shows that each answer ends exactly where its length says, since surplus
  // or lacking bytes would spoil the next one.
  for (int i = 0; i < 3; ++i) {  // on the same kept-alive connection
    auto big = c->Get("/assets/sub/big.bin");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 200);
    EXPECT_EQ(big->body, big_);
    EXPECT_EQ(big->Header("Content-Type"), "application/octet-stream");
  }
  head = c->Head("/assets/sub/big.bin");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->Header("Content-Length"), std::to_string(big_.size()));
}

}  // namespace
}  // namespace pos::transport
