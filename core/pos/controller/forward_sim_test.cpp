// The page server's forwarding route over a real proxy link to the proxy-service simulator.
#include <gtest/gtest.h>

#include <thread>

#include "core/pos/client/proxy_client.h"
#include "core/pos/controller/page_server.h"
#include "pkg/base/log/memory_logger.h"
#include "pkg/transport/testing/http_client.h"
#include "tools/proxy-sim/test_peer.h"

namespace pos::core::controller {
namespace {

using namespace std::chrono_literals;

TEST(ForwardToProxy, BodyReachesTheProxyUnchangedAndTheReplyComesBack) {
  auto peer = proxysim::TestPeer::Start({"127.0.0.1"});
  ASSERT_TRUE(peer) << peer.error().Text();
  auto& sim = (*peer)->sim();
  sim.SetRule(0x60001001, proxysim::ReplyRule::Fixed(R"({"a":1})"));

  log::MemoryLogger lg;
  ResetServersForTests();
  auto svr = NewPageHttpServer(lg);
  ASSERT_TRUE(svr) << svr.error().Text();
  std::jthread serving([&] { (void)(*svr)->Start(Context::Background()); });
  transport::testing::HttpClient http("127.0.0.1", static_cast<int>((*svr)->Port()));
  const std::string body = R"({"member_id" : "m-1", "amount":100.50})";

  // Before the first login there is no proxy client.
  auto res = http.Post("/active/v1/pos/GetMemberInfo", body, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, R"({"code":500,"msg":"client not found"})");

  auto pc = std::make_shared<client::ProxyClient>(sim.Address(), "tok",
                                                  std::make_shared<log::NullLogger>());
  pc->Session.CaFile = (*peer)->certs().ca;
  client::DefaultProxyClient.store(pc);
  ASSERT_TRUE(pc->Connect(Context::Background()).ok());

  res = http.Post("/active/v1/pos/GetMemberInfo", body, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"code":200,"msg":"OK","data":{"a":1}})");
  auto reqs = sim.Requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.back().type, 0x60001001u);
  EXPECT_EQ(reqs.back().payload, body);

  // An error reply of the proxy service: HTTP 400 with code 500 and the reply's text.
  sim.SetRule(0x60001016, proxysim::ReplyRule::Err(500, "busy"));
  res = http.Post("/active/v1/pos/AddMemBalance", "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, R"({"code":500,"msg":"busy"})");

  // A page of another site is refused before anything reaches the proxy service.
  const size_t before = sim.Requests().size();
  res = http.Post("/active/v1/pos/AddMemBalance", "{}", "application/json",
                  {{"Origin", "http://evil.example"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(sim.Requests().size(), before);

  // A body one byte over what a frame holds is refused before anything is sent; the link stays
  // up and the next request (with a body that exactly fills a frame) is answered.
  std::string fits = "\"" + std::string(kMaxBodyBytes - 2, 'a') + "\"";
  res = http.Post("/active/v1/pos/GetMemberInfo", fits + " ", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(
      res->body,
      R"({"code":400,"msg":"request body too large: at most 204787 bytes fit in one frame"})");
  EXPECT_EQ(sim.Requests().size(), before);
  res = http.Post("/active/v1/pos/GetMemberInfo", fits, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"code":200,"msg":"OK","data":{"a":1}})");
  ASSERT_EQ(sim.Requests().size(), before + 1);
  EXPECT_EQ(sim.Requests().back().payload, fits);
  EXPECT_EQ(sim.OpenSessions(), 1);

  (void)(*svr)->Stop();
  serving.join();
  client::DefaultProxyClient.store(nullptr);
  pc->Close();
  ResetServersForTests();
}

}  // namespace
}  // namespace pos::core::controller
