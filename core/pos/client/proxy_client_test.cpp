/*
 * Runs ProxyClient against a simulated proxy service on loopback, and ConnStateSignal on its own.
 * The fixture starts a fresh peer for each test and shortens the client's timings to milliseconds,
 * so that timeouts and whole keep-alive runs fit into a test. The simulator's login policy, faults
 * and reply rules decide what the client meets. Where Keepalive is tested it runs on a second
 * thread, and the test follows its progress by counting the requests that reached the simulator.
 */
#include "core/pos/client/proxy_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "api/proxy/messages.h"
#include "core/pos/data/store.h"
#include "pkg/base/log/memory_logger.h"
#include "tools/proxy-sim/test_peer.h"

namespace pos::core::client {
namespace {

using namespace std::chrono_literals;
using proxysim::Fault;
using proxysim::LoginPolicy;
using proxysim::ReplyRule;

class ProxyClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto peer = proxysim::TestPeer::Start({"127.0.0.1"});
    ASSERT_TRUE(peer) << peer.error().Text();
    peer_ = std::move(*peer);
    sim_ = &peer_->sim();
    // The link state and the stored client ID belong to the process, so values left by an earlier
    // test would show up here.
    ProxyConnState = 0;
    data::SetClientID("");
  }
  void TearDown() override {
    // The client goes first, so its links are closed while the peer still exists.
    client_.reset();
    peer_.reset();
  }

  std::unique_ptr<ProxyClient> NewProxyClient(std::string token = "tok-1") {
    auto c = std::make_unique<ProxyClient>(sim_->Address(), std::move(token), log_);
    c->Session.CaFile = peer_->certs().ca;
    // Bounds the wait for a reply, so a silent peer costs a test a fraction of a second per
    // request.
    c->Session.SyncTimeout = 300ms;
    c->Timings.first = 150ms;
    c->Timings.after_answer = 50ms;
    for (auto& d : c->Timings.after_failure) d = 30ms;
    return c;
  }

  std::unique_ptr<proxysim::TestPeer> peer_;
  proxysim::Simulator* sim_ = nullptr;
  std::shared_ptr<log::MemoryLogger> log_ = std::make_shared<log::MemoryLogger>();
  std::unique_ptr<ProxyClient> client_;
};

// Each case sets up the simulator, connects with a new client and checks the code, the error text,
// the link state and whether a request gets through afterwards.
TEST_F(ProxyClientTest, LoginOutcomes) {
  struct Case {
    const char* name;
    LoginPolicy login;
    Fault fault;
    uint32_t code;
    const char* err;  // null: success
  };
  LoginPolicy refuse401;
  // Differs from the default "tok-1" of NewProxyClient, so the login is refused with 401.
  refuse401.expect_token = "other";
  LoginPolicy refuse403;
  refuse403.accept = false;
  refuse403.refuse_code = 403;
  refuse403.refuse_msg = "forbidden";
  for (const Case& c : {
           Case{"accepted", LoginPolicy{}, Fault::None(), 200, nullptr},
           Case{"wrong token", refuse401, Fault::None(), 401, "invalid token"},
           Case{"refused", refuse403, Fault::None(), 403, "forbidden"},
           Case{"no reply", LoginPolicy{}, Fault::Silent(), 500, "[session] request timeout"},
       }) {
    sim_->SetLogin(c.login);
    sim_->SetFault(c.fault);
    // The accepted case leaves 1 behind and a failed Connect doesn't write the state, so the check
    // for 0 below needs this reset.
    ProxyConnState = 0;
    auto pc = NewProxyClient();
    auto r = pc->Connect(Context::Background());
    EXPECT_EQ(r.code, c.code) << c.name;
    if (c.err == nullptr) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.err->Text();
      EXPECT_EQ(ProxyConnState.load(), 1) << c.name;
      EXPECT_TRUE(pc->SendMsg(Context::Background(), 0x60001001, "{}")) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.err->Text(), c.err) << c.name;
      EXPECT_EQ(ProxyConnState.load(), 0) << c.name;
      // A failed Connect leaves no working link.
      EXPECT_TRUE(Is(pc->SendMsg(Context::Background(), 1, "{}").error(), ErrClientNotFound));
    }
  }
  // Nobody listening.
  auto pc = NewProxyClient();
  // Stops the simulator only after the client was built from its address, so Connect dials a port
  // that was just in use.
  sim_->Stop();
  auto r = pc->Connect(Context::Background());
  EXPECT_EQ(r.code, 500u);
  EXPECT_FALSE(r.ok());
}

// Follows one client through several logins, because what a reply brings must show in the login
// after it.
TEST_F(ProxyClientTest, LoginReplyCarriesTokenAndClientID) {
  std::vector<std::string> changes;
  client_ = NewProxyClient("page-token");
  client_->AccountChange = [&](std::string_view payload) {
    changes.emplace_back(payload);
    return Status{};
  };

  // An empty reply: logged in, nothing else changes.
  sim_->SetLogin(LoginPolicy::Accept(""));
  ASSERT_TRUE(client_->Connect(Context::Background()).ok());
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(data::ClientID(), "");
  EXPECT_EQ(ProxyConnState.load(), 1);

  // A reply with a token: every window hears of it, and the next login uses it.
  const std::string reply = R"({"token":"new-token","clientID":"c-9"})";
  sim_->SetLogin(LoginPolicy::Accept(reply));
  ASSERT_TRUE(client_->Connect(Context::Background()).ok());
  EXPECT_EQ(changes, std::vector<std::string>{reply});
  EXPECT_EQ(client_->Token(), "new-token");
  EXPECT_EQ(client_->ClientID(), "c-9");
  EXPECT_EQ(data::ClientID(), "c-9");
  ASSERT_TRUE(client_->Connect(Context::Background()).ok());
  EXPECT_EQ(changes.size(), 2u);  // the same token again still announces it

  std::vector<std::string> tokens;
  for (const auto& r : sim_->Requests()) {
    if (r.type == api::proxy::kLoginReq) tokens.push_back(r.payload);
  }
  // The second login still sends the page's token, since the first reply was empty; the new token
  // came with the second reply and so appears in the third request.
  EXPECT_EQ(tokens,
            (std::vector<std::string>{R"({"Token":"page-token"})", R"({"Token":"page-token"})",
                                      R"({"Token":"new-token"})"}));
  // The token never reaches the log.
  EXPECT_FALSE(log_->Contains("page-token"));
  EXPECT_FALSE(log_->Contains("new-token"));

  // A login reply that is no JSON fails with 500 and leaves no link.
  sim_->SetLogin(LoginPolicy::Accept("not json"));
  auto r = client_->Connect(Context::Background());
  EXPECT_EQ(r.code, 500u);
  EXPECT_TRUE(Is(client_->SendMsg(Context::Background(), 1, "{}").error(), ErrClientNotFound));
}

// Covers the three outcomes of a request: no link yet, a payload in return, and an error reply
// whose message becomes the error text.
TEST_F(ProxyClientTest, SendMsg) {
  client_ = NewProxyClient();
  EXPECT_EQ(client_->SendMsg(Context::Background(), 1, "{}").error().Text(), "client not found");
  ASSERT_TRUE(client_->Connect(Context::Background()).ok());
  // No rule is set for this type, and the simulator answers with the payload it was sent.
  auto echo = client_->SendMsg(Context::Background(), 0x60001001, R"({"member":"m1"})");
  ASSERT_TRUE(echo);
  EXPECT_EQ(*echo, R"({"member":"m1"})");
  sim_->SetRule(0x60001013, ReplyRule::Err(500, "busy"));
  auto busy = client_->SendMsg(Context::Background(), 0x60001013, "{}");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().Text(), "busy");
}

// Takes one keep-alive run through answers, error replies and silence; each stage starts from the
// state and failure count the stage before it left.
TEST_F(ProxyClientTest, KeepaliveStatesAndSchedule) {
  client_ = NewProxyClient();
  ASSERT_TRUE(client_->Connect(Context::Background()).ok());
  // The signal is shared by the whole process, so the checks below compare with this count and not
  // with zero.
  uint64_t before = ConnStateCh.Changes();
  sim_->SetWxConnected(2);
  auto start = std::chrono::steady_clock::now();
  auto ka = std::async(std::launch::async, [&] { return client_->Keepalive(); });

  ASSERT_TRUE(sim_->WaitRequests(api::proxy::kPingReq, 1, 5s));
  // The first ping is due after 150 ms; the bound leaves 10 ms for timer differences.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 140ms);  // the first ping waits
  // Keepalive sends a ping only after it has dealt with the previous one, so a third ping proves
  // that two answers were already taken in.
  ASSERT_TRUE(sim_->WaitRequests(api::proxy::kPingReq, 3, 5s));
  EXPECT_EQ(ProxyConnState.load(), 3);
  EXPECT_EQ(ConnStateCh.Changes(), before + 1);  // 3, 3, 3: one change

  sim_->SetWxConnected(1);
  // Waiting for several more pings leaves room for one that was still answered with the old value.
  ASSERT_TRUE(sim_->WaitRequests(api::proxy::kPingReq, 6, 5s));
  EXPECT_EQ(ProxyConnState.load(), 2);
  EXPECT_EQ(ConnStateCh.Changes(), before + 2);

  // An error reply counts as answered.
  sim_->SetRule(api::proxy::kPingReq, ReplyRule::Err(500, "no"));
  // Counts from the requests seen so far; the second new one shows that the run went on after an
  // error reply.
  size_t n = sim_->Requests().size();
  ASSERT_TRUE(sim_->WaitRequests(0, n + 2, 5s));
  EXPECT_EQ(ka.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(ProxyConnState.load(), 2);

  // Three failures, an answer, three failures, an answer: the answers start the count again.
  n = sim_->Requests().size();
  sim_->SetRule(api::proxy::kPingReq, ReplyRule::Silent(3));
  ASSERT_TRUE(sim_->WaitRequests(0, n + 5, 5s));  // the answered one and the ping after it
  sim_->SetRule(api::proxy::kPingReq, ReplyRule::Silent(3));
  ASSERT_TRUE(sim_->WaitRequests(0, n + 10, 5s));
  // Six pings have gone unanswered by now, so a count that the answers didn't reset would have
  // passed the limit of 4 and ended the run.
  EXPECT_EQ(ka.wait_for(0ms), std::future_status::timeout);
  // Without a number the rule silences every further ping.
  sim_->SetRule(api::proxy::kPingReq, ReplyRule::Silent());

  // The fourth failure in a row ends the run with state 0.
  ASSERT_EQ(ka.wait_for(5s), std::future_status::ready);
  auto st = ka.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "[session] request timeout");
  EXPECT_EQ(ProxyConnState.load(), 0);
  EXPECT_TRUE(log_->Contains("[session] request timeout"));
}

// Ends two runs of the same client in different ways: the first by losing its link, the second by
// Close.
TEST_F(ProxyClientTest, KeepaliveEndsWhenTheLinkDropsAndCloseStopsIt) {
  client_ = NewProxyClient();
  ASSERT_TRUE(client_->Connect(Context::Background()).ok());
  auto ka = std::async(std::launch::async, [&] { return client_->Keepalive(); });
  ASSERT_TRUE(sim_->WaitRequests(api::proxy::kPingReq, 1, 5s));
  sim_->DropAll();
  ASSERT_EQ(ka.wait_for(5s), std::future_status::ready);
  // Dropping the link doesn't end the run by itself; the pings on it fail until the fourth
  // failure, whose error is returned.
  EXPECT_TRUE(Is(ka.get().error(), xnet::SessionClosedErr));

  // Reconnect, then Close ends the next run at once.
  ASSERT_TRUE(client_->Connect(Context::Background()).ok());
  // With a first wait of 10 s, finishing within 2 s proves that Close cut the wait short. It
  // doesn't matter whether Close comes before or after the wait begins, as the closed state lasts.
  client_->Timings.first = 10s;
  auto ka2 = std::async(std::launch::async, [&] { return client_->Keepalive(); });
  client_->Close();
  ASSERT_EQ(ka2.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(Is(ka2.get().error(), ErrClientClosed));
}

TEST(ConnStateSignalTest, NoChangeIsLost) {
  ConnStateSignal sig;
  uint64_t seen = sig.Changes();
  std::stop_source stop;
  // Signalled before anyone waits: the waiter still sees it.
  sig.Broadcast();
  int runs = 0;
  EXPECT_TRUE(sig.WaitChange(seen, stop.get_token(), [&] { ++runs; }));
  EXPECT_EQ(runs, 1);

  // Two signals while the waiter is busy count as one pending change.
  sig.Broadcast();
  sig.Broadcast();
  // The count goes from 1 to 3 and seen jumps straight to 3, so the callback runs once for both
  // signals.
  EXPECT_TRUE(sig.WaitChange(seen, stop.get_token(), [&] { ++runs; }));
  EXPECT_EQ(runs, 2);

  auto waiter = std::async(std::launch::async,
                           [&] { return sig.WaitChange(seen, stop.get_token(), [&] { ++runs; }); });
  // Nothing is pending now, so the waiter has to block; still waiting after 50 ms shows that it
  // does, and only the stop request then releases it, with false.
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  stop.request_stop();
  EXPECT_FALSE(waiter.get());
}

}  // namespace
}  // namespace pos::core::client
