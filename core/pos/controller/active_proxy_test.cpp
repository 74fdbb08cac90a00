/*
 * Tests the forwarding route over real HTTP on the loopback address, with a fake in place of the
 * proxy link. A request goes from the test's client through the page server and its handler to
 * FakeLink, whose fixed reply comes back wrapped in the JSON answer. The fixture runs the server
 * on its own thread, and tests set the fake's reply before a request and look at what was sent
 * after its answer. The last two tests need no link: they check the name table and the registry of
 * servers.
 */
#include "core/pos/controller/active_proxy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/pos/controller/page_server.h"
#include "core/pos/controller/path_to_crc.h"
#include "core/pos/controller/response.h"
#include "pkg/base/log/memory_logger.h"
#include "pkg/transport/testing/http_client.h"

namespace pos::core::controller {
namespace {

namespace fs = std::filesystem;
using transport::testing::Headers;
using transport::testing::HttpClient;
using transport::testing::HttpResult;

// A proxy link stand-in that records what it was sent and answers with a fixed reply.
struct FakeLink {
  // Held while a request is recorded and the reply copied, as the server may call from its own
  // threads.
  std::mutex mu;
  std::vector<std::pair<uint32_t, std::string>> sent;
  Result<std::string> reply = std::string("{\"a\":1}");

  // The returned function keeps a pointer to this object, so the FakeLink must outlive the server
  // that uses it.
  SendFunc Func() {
    return [this](const Context&, uint32_t type, std::string payload,
                  std::function<void(Result<std::string>)> done) {
      Result<std::string> r;
      {
        std::lock_guard lk(mu);
        sent.emplace_back(type, std::move(payload));
        // A copy, so the same reply serves later requests until a test sets another.
        r = reply;
      }
      // Called after the lock is released, so the handler's answering code does not run under
      // `mu`.
      done(std::move(r));
    };
  }
};

// The log and the link are declared before the server and the thread that use them, so they are
// destroyed after both.
class ActiveProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes a server for this test alone, without the registry that NewPageHttpServerWith uses, so
    // tests do not share one.
    auto s = MakePageServer(PageServerOptions{"/nonexistent", false, link_.Func()}, lg_);
    ASSERT_TRUE(s) << s.error().Text();
    svr_ = *s;
    task_ = std::jthread([this] { (void)svr_->Start(Context::Background()); });
  }
  void TearDown() override {
    (void)svr_->Stop();
    // Waits for Start to return, which is why Stop has to come first.
    task_.join();
  }
  std::optional<HttpResult> Post(const std::string& path, const std::string& body,
                                 const Headers& h = {}) {
    // A new client for each call, so no connection state carries over between requests.
    HttpClient c("127.0.0.1", static_cast<int>(svr_->Port()));
    return c.Post(path, body, "application/json", h);
  }

  log::MemoryLogger lg_;
  FakeLink link_;
  std::shared_ptr<transport::HttpServer> svr_;
  std::jthread task_;
};

TEST_F(ActiveProxy, ForwardsBodyUnchangedAndEmbedsReply) {
  // The odd spacing, the number above the signed 64-bit range and the non-ASCII name would
  // probably change if the body were parsed and written again on its way.
  const std::string body = "{ \"memberId\" : 12345678901234567890, \"Name\":\"张三\" }";
  auto res = Post("/active/v1/pos/GetMemberInfo", body);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"code":200,"msg":"OK","data":{"a":1}})");
  EXPECT_EQ(res->Header("Content-Type"), "application/json; charset=utf-8");
  ASSERT_EQ(link_.sent.size(), 1u);
  EXPECT_EQ(link_.sent[0].first, 0x60001001u);
  EXPECT_EQ(link_.sent[0].second, body);

  // Only the last piece counts; an empty body is sent too.
  res = Post("/active/v1/pos/extra/ActiveMember", "");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  ASSERT_EQ(link_.sent.size(), 2u);
  EXPECT_EQ(link_.sent[1].first, 0x60001017u);
  EXPECT_EQ(link_.sent[1].second, "");
}

TEST_F(ActiveProxy, ReplyIsCompactedWithKeysAndNumbersKept) {
  link_.reply = std::string(
      "{ \"Zeta\" : 1.50, \"big\": 12345678901234567890,\n \"s\": \"<a href='x'>&\\\" y\" }");
  auto res = Post("/active/v1/pos/GetRate", "{}");
  ASSERT_TRUE(res);
  EXPECT_EQ(
      res->body,
      R"({"code":200,"msg":"OK","data":{"Zeta":1.50,"big":12345678901234567890,"s":"\u003ca href='x'\u003e\u0026\" y"}})");
}

// Runs through the ways a request can fail, and tells the HTTP status apart from the code in the
// body: a failed link call is status 400 with code 500.
TEST_F(ActiveProxy, FailuresAndUnknownNames) {
  struct Case {
    const char* path;
    int status;
    // The route takes what follows the last slash as the name: a trailing slash leaves an empty
    // name, and the lookup minds upper and lower case, so neither is found.
    const char* body;
  } cases[] = {
      {"/active/v1/pos/GetMemberInfo/", 404, R"({"code":404,"msg":"not found resource"})"},
      {"/active/v1/pos/getmemberinfo", 404, R"({"code":404,"msg":"not found resource"})"},
      {"/active/v1/pos/", 404, R"({"code":404,"msg":"not found resource"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = Post(c.path, "{}");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
  }
  // An unknown name is answered before `send` is called.
  EXPECT_TRUE(link_.sent.empty());

  link_.reply = Fail("client not found");
  auto res = Post("/active/v1/pos/GetMemberInfo", "{}");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, R"({"code":500,"msg":"client not found"})");

  link_.reply = std::string("");  // an empty reply: 200 without data
  res = Post("/active/v1/pos/GetMemberInfo", "{}");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"code":200,"msg":"OK"})");

  link_.reply = std::string("not json <x>");  // an error answer, not 200 with an empty body
  res = Post("/active/v1/pos/GetMemberInfo", "{}");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, R"({"code":500,"msg":"invalid JSON in reply payload"})");
  // The log line may come after the client has its answer, so this waits for it, up to 200 times
  // 10 ms, or about 2 seconds.
  for (int i = 0; i < 200 && !lg_.Contains("errors:invalid JSON in reply payload"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(lg_.Contains("errors:invalid JSON in reply payload"));

  // Other methods get the router's 404, not a Response.
  HttpClient c("127.0.0.1", static_cast<int>(svr_->Port()));
  auto get = c.Get("/active/v1/pos/GetMemberInfo");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 404);
  EXPECT_EQ(get->body.find("\"code\""), std::string::npos);
}

TEST_F(ActiveProxy, OtherSitesAndOversizedBodiesAreRefused) {
  // The address as the handler compares it, character by character: "localhost" with the right
  // port is refused although it reaches the same server. Browsers send the Origin "null" for pages
  // without a usable origin, and that is refused too.
  const std::string own = svr_->Info().Address;
  struct Case {
    Headers headers;
    int status;
  } cases[] = {
      {{{"Origin", "http://" + own}}, 200},
      {{{"Origin", "http://evil.example"}}, 403},
      {{{"Origin", "null"}}, 403},
      {{{"Host", "evil.example:" + std::to_string(svr_->Port())}}, 403},
      {{{"Host", "localhost:" + std::to_string(svr_->Port())}}, 403},
  };
  for (const auto& c : cases) {
    auto res = Post("/active/v1/pos/AddMemBalance", "{\"amount\":100}", c.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status)
        << (c.headers.begin()->first + ": " + c.headers.begin()->second);
  }
  EXPECT_EQ(link_.sent.size(), 1u);  // only the same-origin request went out

  // A body that cannot fit in one frame of the link: refused, whether its length is announced
  // or not, and the connection's next request is answered.
  const std::string too_large =
      R"({"code":400,"msg":"request body too large: at most 204787 bytes fit in one frame"})";
  // One byte over the bound: 204788 bytes against 204787.
  auto res = Post("/active/v1/pos/AddMemBalance", std::string(kMaxBodyBytes + 1, 'x'));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, too_large);
  HttpClient chunked("127.0.0.1", static_cast<int>(svr_->Port()));
  // A chunked body carries no length up front, so its size shows only as it is read.
  res = chunked.Post("/active/v1/pos/AddMemBalance", std::string(kMaxBodyBytes + 1, 'x'),
                     "application/json", {{"Transfer-Encoding", "chunked"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, too_large);
  // Sent with the same client as the refused body, whose remaining bytes must not be taken for the
  // start of this request.
  res = chunked.Post("/active/v1/pos/AddMemBalance", "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // One from the loop and one from the last request; neither oversized body reached the link.
  EXPECT_EQ(link_.sent.size(), 2u);
}

TEST(PathToCrc, TableIsCompleteAndDistinct) {
  const auto& t = pathToCrc();
  EXPECT_EQ(t.size(), 38u);
  // A set drops duplicates, so two names sharing one id would leave fewer than 38 entries.
  std::set<uint32_t> ids;
  for (const auto& [name, id] : t) ids.insert(id);
  EXPECT_EQ(ids.size(), 38u);
  EXPECT_EQ(LookupCrc("GetImses"), 0xa0002005u);
  EXPECT_EQ(LookupCrc("ChangeTmpComputer"), 0x6000102fu);
  EXPECT_EQ(LookupCrc("GetBookStatus"), 0x60001057u);
  // Differs from GetMemberInfo just in the case of one letter.
  EXPECT_FALSE(LookupCrc("GetMemberinfo"));
}

// Eight threads ask for the page server at once and must all get the same object, which GetSvr
// then finds by name. The registry is process-wide, so it is emptied before and after.
TEST(PageServer, MadeOnceAndRegistered) {
  log::NullLogger lg;
  ResetServersForTests();
  EXPECT_EQ(GetSvr(kPageServerName), nullptr);
  PageServerOptions opts{"/nonexistent", true, nullptr};
  std::vector<std::shared_ptr<transport::HttpServer>> got(8);
  {
    std::vector<std::jthread> ts;
    for (size_t i = 0; i < got.size(); ++i) {
      // Each thread writes its own element, so no lock is needed; `i` is captured by value because
      // the loop goes on changing it. A failure becomes a null pointer and is caught by the checks
      // below.
      ts.emplace_back([&, i] { got[i] = NewPageHttpServerWith(opts, lg).value_or(nullptr); });
    }
  }
  // The threads were joined when the block above closed, so the results are complete here.
  ASSERT_NE(got[0], nullptr);
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(GetSvr(kPageServerName), got[0]);
  // Start was not called: the port is already known once the server is made.
  EXPECT_NE(got[0]->Port(), 0u);
  EXPECT_EQ(got[0]->Host(), "127.0.0.1");
  ResetServersForTests();
}

}  // namespace
}  // namespace pos::core::controller
