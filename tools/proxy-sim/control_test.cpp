/*
 * Runs a real TLS client against the simulator and steers the simulator only through its HTTP
 * control port. The single test goes through pushes, a fixed reply, an error fault, the request
 * list and a drop, in that order. Later checks rely on earlier steps: the push total and the
 * length of the request list both add up over the test.
 */
#include "tools/proxy-sim/control.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "pkg/base/log/memory_logger.h"
#include "pkg/transport/testing/http_client.h"
#include "pkg/xnet/client.h"
#include "tools/proxy-sim/test_peer.h"

namespace proxysim {
namespace {

using namespace std::chrono_literals;

TEST(Control, DrivesTheSimulator) {
  auto peer = TestPeer::Start();
  ASSERT_TRUE(peer) << peer.error().Text();
  Simulator* sim = &(*peer)->sim();
  const CertFiles* certs = &(*peer)->certs();
  auto ctl = Control::Start(*sim, "127.0.0.1:0");
  ASSERT_TRUE(ctl) << ctl.error().Text();
  // Any address outside loopback must be refused, even with a free port.
  EXPECT_FALSE(Control::Start(*sim, "0.0.0.0:0"));

  // Declared before the client, whose callback holds references to both, so they are destroyed
  // after it.
  std::promise<pos::xnet::MessagePtr> pushed;
  std::atomic<int> pushes{0};
  pos::xnet::ClientCfg cfg;
  cfg.Address = sim->Address();
  cfg.Session.CaFile = certs->ca;
  auto lg = std::make_shared<pos::log::MemoryLogger>();
  auto client = pos::xnet::NewClient(
      cfg, lg, [&](pos::log::Logger&, const pos::xnet::MessagePtr& m, pos::xnet::ProxySession&) {
        // A promise takes one value only; a second set_value would throw, so later pushes are just
        // counted.
        if (pushes++ == 0) pushed.set_value(m);
        return pos::Status{};
      });
  ASSERT_TRUE(client);

  pos::transport::testing::HttpClient http("127.0.0.1", (*ctl)->Port());
  auto post = [&](const char* path, const std::string& body) {
    auto r = http.Post(path, body, "application/json");
    EXPECT_TRUE(r) << path;
    return r ? nlohmann::json::parse(r->body) : nlohmann::json();
  };
  // Wait until the link is registered on the simulator's side.
  auto until = std::chrono::steady_clock::now() + 5s;
  // Push reaches only sessions already registered, so pushing too early would report 0 sent.
  while (sim->OpenSessions() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(post("/push", R"({"type":"0xa0000002","payload":{"a":1}})")["sent"], 1);
  auto fut = pushed.get_future();
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  auto m = fut.get();
  EXPECT_EQ(m->ReqCrcId, 0xa0000002u);
  EXPECT_EQ(m->ReqData, R"({"a":1})");
  // A flood: the answer comes once every push went out.
  EXPECT_EQ(post("/push", R"({"type":"0xa0000002","count":50,"within_ms":20})")["sent"], 50);
  // "sent" tells what left the simulator, not what the client has handled, so the test waits
  // again. The total is 51: the first push plus the 50 of the flood.
  until = std::chrono::steady_clock::now() + 5s;
  while (pushes < 51 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(pushes.load(), 51);
  EXPECT_EQ(post("/push", R"({"type":"0xa0000002","count":0})").value("error", ""),
            "\"count\" must be at least 1");

  post("/reply", R"({"type":"0x60001001","mode":"fixed","payload":{"b":2}})");
  auto req = std::make_shared<pos::xnet::Message>();
  req->ReqCrcId = 0x60001001;
  auto r = (*client)->Request(pos::Context::Background(), req);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->ResData, R"({"b":2})");

  // The fixed rule for this type is still set; the error fault takes precedence over it.
  post("/fault", R"({"mode":"error","err_code":503,"err_msg":"down"})");
  r = (*client)->Request(pos::Context::Background(), req);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->ErrCode, 503u);
  EXPECT_EQ((*r)->Err->Text(), "down");

  auto reqs = http.Get("/requests");
  ASSERT_TRUE(reqs);
  auto list = nlohmann::json::parse(reqs->body);
  // Both requests are listed, including the one answered with an error, because a request is
  // recorded before its answer is chosen.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["type"], "0x60001001");
  EXPECT_EQ(post("/fault", R"({"mode":"bogus"})").value("error", ""), "unknown fault mode bogus");
  EXPECT_EQ(post("/drop", "")["dropped"], 1);

  // The client goes first, while the servers and the variables its callback uses still exist.
  client->reset();
  (*ctl)->Stop();
}

}  // namespace
}  // namespace proxysim
