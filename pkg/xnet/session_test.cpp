/*
 * Drives client sessions over real TLS links to a simulated far end and checks what callers,
 * callbacks, handlers and the log get to see. The fixture starts a peer for each test, and a test
 * dials it, sets a reply rule or a fault, sends, and compares the outcome. Where timing matters, a
 * test first waits until the far end has counted a request, so that the next step meets a known
 * state. Tests that need a slow link use a second simulator, and those that need the bare server
 * side of a connection use a hand-driven server. In either case the client has to go before the
 * far end it is connected to.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pkg/base/log/memory_logger.h"
#include "pkg/xnet/client.h"
#include "pkg/xnet/manager.h"
#include "tools/proxy-sim/test_peer.h"

namespace pos::xnet {
namespace {

using namespace std::chrono_literals;
using proxysim::Fault;
using proxysim::ReplyRule;

// Leaves MsgID unset, because the session stores a fresh number in the message when it sends it.
MessagePtr Req(uint32_t type, std::string payload) {
  auto m = std::make_shared<Message>();
  m->ReqCrcId = type;
  m->ReqData = std::move(payload);
  return m;
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto peer = proxysim::TestPeer::Start();
    ASSERT_TRUE(peer) << peer.error().Text();
    peer_ = std::move(*peer);
    sim_ = &peer_->sim();
    certs_ = peer_->certs();
    dir_ = peer_->dir();
  }
  // The client goes first, so its session and I/O thread end while the far end still exists.
  void TearDown() override {
    client_.reset();
    peer_.reset();
  }

  // Trusts the issuer of the fixture's peer and leaves the other settings at their defaults.
  // Callers change their copy before they dial.
  ClientCfg Cfg() {
    ClientCfg c;
    c.Address = sim_->Address();
    c.Session.CaFile = certs_.ca;
    return c;
  }

  // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
  // the test as well. On a second call the old client is destroyed only after the new one has
  // connected.
  void Dial(ClientCfg cfg, Handler h = nullptr) {
    auto c = NewClient(cfg, log_, std::move(h));
    ASSERT_TRUE(c) << c.error().Text();
    client_ = std::move(*c);
  }

  // Dials a far end with a small socket buffer that echoes type 7 and waits `stall` after
  // each frame it reads.
  void DialSlowPeer(Duration stall, std::unique_ptr<proxysim::Simulator>& slow) {
    // The simulator ends up in a local of the test, which dies before TearDown runs. A test that
    // dials this way therefore resets client_ itself at its end.
    proxysim::Options opts;
    opts.certs = certs_;
    opts.receive_buffer = 64 * 1024;
    auto started = proxysim::Simulator::Start(opts);
    ASSERT_TRUE(started) << started.error().Text();
    slow = std::move(*started);
    slow->SetRule(7, ReplyRule::Echo());
    // Set before the dial, so the stall holds from the first frame on.
    slow->SetFault(Fault::Stall(stall));
    auto cfg = Cfg();
    cfg.Address = slow->Address();
    ASSERT_NO_FATAL_FAILURE(Dial(cfg));
  }

  std::unique_ptr<proxysim::TestPeer> peer_;
  // Borrowed from peer_, and valid only as long as that lives.
  proxysim::Simulator* sim_ = nullptr;
  proxysim::CertFiles certs_;
  std::filesystem::path dir_;
  // Shared by the clients a test dials through Dial, so a search in it also finds lines of an
  // earlier client.
  std::shared_ptr<log::MemoryLogger> log_ = std::make_shared<log::MemoryLogger>();
  std::unique_ptr<Client> client_;
};

// Both requests have the same type, so only the message number can tell their replies apart. A
// session that matched by type or by arrival would swap the payloads.
TEST_F(SessionTest, RepliesInReverseOrderReachTheirOwnRequests) {
  ASSERT_NO_FATAL_FAILURE(Dial(Cfg()));
  sim_->SetFault(Fault::Reverse(2));
  auto a = Req(0x60001001, R"({"n":"a"})");
  auto b = Req(0x60001001, R"({"n":"b"})");
  auto fa =
      std::async(std::launch::async, [&] { return client_->Request(Context::Background(), a); });
  // Makes sure that a has been numbered and sent before b starts; without this the two threads
  // could take numbers 1 and 2 in either order.
  ASSERT_TRUE(sim_->WaitRequests(0x60001001, 1, 5s));
  auto fb =
      std::async(std::launch::async, [&] { return client_->Request(Context::Background(), b); });
  auto ra = fa.get();
  auto rb = fb.get();
  ASSERT_TRUE(ra) << ra.error().Text();
  ASSERT_TRUE(rb) << rb.error().Text();
  EXPECT_EQ((*ra)->ResData, R"({"n":"a"})");
  EXPECT_EQ((*rb)->ResData, R"({"n":"b"})");
  EXPECT_EQ(a->MsgID, 1u);  // numbering starts at 1 on every link
  EXPECT_EQ(b->MsgID, 2u);
  auto got = sim_->Requests();
  ASSERT_EQ(got.size(), 2u);
}

TEST_F(SessionTest, TimeLimits) {
  auto cfg = Cfg();
  cfg.Session.SyncTimeout = 1s;
  ASSERT_NO_FATAL_FAILURE(Dial(cfg));

  sim_->SetFault(Fault::Silent());
  auto t0 = std::chrono::steady_clock::now();
  auto r = client_->Request(Context::Background(), Req(1, "{}"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "[session] request timeout");
  // The clock starts before the request does, and 990 ms leaves 10 ms of slack below the 1 s
  // limit.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 990ms);

  // The caller's earlier deadline wins over the session's limit: on a session whose limit is
  // longer than the reply takes, the reply would otherwise be read.
  sim_->SetFault(Fault::None());
  cfg.Session.SyncTimeout = 60s;
  // Dials again because the limit is part of the configuration that a client is created with.
  ASSERT_NO_FATAL_FAILURE(Dial(cfg));
  // The reply is due after 20 s, between the caller's 100 ms and the session's 60 s. If the
  // caller's deadline were ignored, the request would succeed and the check below would fail.
  sim_->SetRule(2, ReplyRule::Echo(20s));
  auto [ctx, cancel] = WithTimeout(Context::Background(), 100ms);
  r = client_->Request(ctx, Req(2, R"("late")"));
  cancel();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), RequestTimeoutErr));

  // That late reply is dropped; the next request gets its own.
  sim_->ClearRule(2);
  r = client_->Request(Context::Background(), Req(2, R"("next")"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ((*r)->ResData, R"("next")");
}

TEST_F(SessionTest, CallbackRequestsGetTheirRepliesTimeOutAndFailOnClose) {
  auto cfg = Cfg();
  cfg.Session.SyncTimeout = 1s;
  ASSERT_NO_FATAL_FAILURE(Dial(cfg));
  // The callback can run after this lambda has returned, so it shares ownership of the promise.
  // The shared pointer also keeps the callback copyable, which a promise held by value would not.
  auto send = [&](uint32_t type, std::string payload) {
    auto done = std::make_shared<std::promise<Result<MessagePtr>>>();
    auto fut = done->get_future();
    client_->AsyncRequest(Context::Background(), Req(type, std::move(payload)),
                          [done](Result<MessagePtr> r) { done->set_value(std::move(r)); });
    return fut;
  };
  auto a = send(1, R"("a")");
  auto b = send(1, R"("b")");
  ASSERT_EQ(a.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(5s), std::future_status::ready);
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra) << ra.error().Text();
  ASSERT_TRUE(rb) << rb.error().Text();
  EXPECT_EQ((*ra)->ResData, R"("a")");
  EXPECT_EQ((*rb)->ResData, R"("b")");

  // From here on requests of type 2 get no reply, so they can end only by a time limit or by the
  // close.
  sim_->SetRule(2, ReplyRule::Silent());
  auto silent = send(2, "{}");
  ASSERT_EQ(silent.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(Is(silent.get().error(), RequestTimeoutErr));

  // A request with a short deadline times out behind one that waits longer (the session's
  // limit): it ends first, whatever the machine's pace.
  std::mutex order_mu;
  std::vector<std::string> order;  // guarded by order_mu
  // Records the name before it fulfils the promise, so whoever sees the future ready also finds
  // the entry in order.
  auto ended = [&](std::string name, std::shared_ptr<std::promise<Result<MessagePtr>>> done) {
    return [&order_mu, &order, name, done](Result<MessagePtr> r) {
      {
        std::lock_guard lk(order_mu);
        order.push_back(name);
      }
      done->set_value(std::move(r));
    };
  };
  auto [ctx, cancel] = WithTimeout(Context::Background(), 50ms);
  auto longer_done = std::make_shared<std::promise<Result<MessagePtr>>>();
  auto longer = longer_done->get_future();
  client_->AsyncRequest(Context::Background(), Req(2, "{}"), ended("longer", longer_done));
  auto done = std::make_shared<std::promise<Result<MessagePtr>>>();
  auto shorter = done->get_future();
  // Sent second but due first: about 50 ms against 1 s. The session has to bring its timer forward
  // from the due time of the request already waiting.
  client_->AsyncRequest(ctx, Req(2, "{}"), ended("shorter", done));
  ASSERT_EQ(shorter.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(Is(shorter.get().error(), RequestTimeoutErr));
  cancel();
  ASSERT_EQ(longer.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(Is(longer.get().error(), RequestTimeoutErr));
  // Needs no lock: both futures have been waited for, and each entry was written before its future
  // became ready.
  EXPECT_EQ(order, (std::vector<std::string>{"shorter", "longer"}));

  auto waiting = send(2, "{}");
  // The count covers the whole test: the silent, longer and shorter requests came before, so this
  // one is the fourth of type 2. The close then meets a request that is already with the far end.
  ASSERT_TRUE(sim_->WaitRequests(2, 4, 5s));
  EXPECT_TRUE(client_->Session->Close());
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(Is(waiting.get().error(), SessionClosedErr));
  // A request on a closed session still gets its callback, with the error; get() would hang here
  // if it were dropped.
  EXPECT_TRUE(Is(send(1, "{}").get().error(), SessionClosedErr));
}

TEST_F(SessionTest, AFrameAboveTheMaximumIsNeverSent) {
  ASSERT_NO_FATAL_FAILURE(Dial(Cfg()));
  // A fixed short reply, since a reply's header is longer than a request's: echoing the largest
  // request payload would itself exceed the maximum.
  sim_->SetRule(5, ReplyRule::Fixed(R"({"ok":1})"));
  const size_t max = MaxRequestPayload(kDefaultMaxMsgSize);
  auto r = client_->Request(Context::Background(), Req(5, std::string(max + 1, 'x')));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), FrameTooLargeErr));
  std::promise<Result<MessagePtr>> async;
  client_->AsyncRequest(Context::Background(), Req(5, std::string(max + 1, 'x')),
                        [&](Result<MessagePtr> a) { async.set_value(std::move(a)); });
  EXPECT_TRUE(Is(async.get_future().get().error(), FrameTooLargeErr));
  // A frame of exactly the maximum goes out, the peer takes it and the link stays up.
  r = client_->Request(Context::Background(), Req(5, std::string(max, 'x')));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ((*r)->ResData, R"({"ok":1})");
  auto got = sim_->Requests();
  // Only the last request arrived, so the two that were one byte too large were refused before
  // anything was written.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload.size(), max);
  EXPECT_FALSE(client_->Session->IsClosed());
}

// More than the sockets hold while the peer reads slowly: frames that wait for room go out whole
// and in order, and every request gets its own reply, also while callers with short deadlines
// give up on theirs.
TEST_F(SessionTest, ManyLargeRequestsAtOnceAllGetTheirOwnReplies) {
  std::unique_ptr<proxysim::Simulator> slow;
  ASSERT_NO_FATAL_FAILURE(DialSlowPeer(5ms, slow));
  // As large as an echo reply can be (a reply's header is the longer one).
  const size_t size = kDefaultMaxMsgSize - kReplyHeaderLen;
  // Every third one small, so that small frames and large ones meet in one write.
  auto payload = [size](int i) {
    // Number 0 becomes a quote, the digit and the filler 'a' up to 99 bytes, and the closing quote
    // makes 100. Number 1 is filled with 'b' to the full size. The leading number makes each
    // payload unique, so a reply that went to the wrong caller shows. Of the 60 callback requests,
    // 20 are small and 40 are full size.
    std::string p = fmt::format("\"{}", i);
    p.resize((i % 3 == 0 ? 100 : size) - 1, static_cast<char>('a' + i % 26));
    return p + '"';
  };
  // Callback requests, 8 MB at once (more than both sockets hold), callers that wait, and
  // callers that leave soon.
  constexpr int kAsync = 60, kCallers = 8, kLeaving = 8;
  // Sized once and never resized, because the callbacks refer to its elements until their replies
  // arrive.
  std::vector<std::promise<Result<MessagePtr>>> async(kAsync);
  for (int i = 0; i < kAsync; ++i) {
    client_->AsyncRequest(Context::Background(), Req(7, payload(i)),
                          [&async, i](Result<MessagePtr> r) { async[i].set_value(std::move(r)); });
  }
  std::vector<std::string> errors(kAsync + kCallers);
  {
    // The threads are joined at the end of this block, so the checks below read errors when no
    // caller can still write to it.
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] {
        auto r = client_->Request(Context::Background(), Req(7, payload(kAsync + i)));
        if (!r) {
          errors[kAsync + i] = r.error().Text();
        } else if ((*r)->ResData != payload(kAsync + i)) {
          errors[kAsync + i] = "another reply";
        }
      });
    }
    for (int i = 0; i < kLeaving; ++i) {
      callers.emplace_back([&, i] {
        // Within 30 ms such a request may be answered, time out in wait of its reply, or still be
        // waiting for room. Each of these is accepted; only a reply with another payload counts as
        // an error.
        auto [ctx, cancel] = WithTimeout(Context::Background(), 30ms);
        auto r = client_->Request(ctx, Req(7, payload(kAsync + kCallers + i)));
        cancel();
        if (r && (*r)->ResData != payload(kAsync + kCallers + i)) {
          errors[kAsync + i] = "another reply";
        }
      });
    }
  }
  for (int i = 0; i < kAsync; ++i) {
    auto f = async[i].get_future();
    // The limit turns a lost reply into a failure that names its request, instead of a hang.
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready) << i;
    auto r = f.get();
    if (!r) {
      errors[i] = r.error().Text();
    } else if ((*r)->ResData != payload(i)) {
      errors[i] = "another reply";
    }
  }
  for (size_t i = 0; i < errors.size(); ++i) EXPECT_EQ(errors[i], "") << "request " << i;
  EXPECT_FALSE(client_->Session->IsClosed());
  client_.reset();  // before its far end
}

// A request that finds the send queue full waits for room only until its time limit or its
// caller's cancellation, and then fails as blocked; what was queued before still goes out.
TEST_F(SessionTest, AFullSendQueueBlocksOnlyUntilTheTimeLimit) {
  std::unique_ptr<proxysim::Simulator> slow;
  // The peer holds its reads until its fault is lifted, far longer than the waits below.
  ASSERT_NO_FATAL_FAILURE(DialSlowPeer(60s, slow));
  const std::string big(kDefaultMaxMsgSize - kReplyHeaderLen, 'b');
  constexpr int kQueued = 60;  // 12 MB: more than both sockets and the send queue hold
  std::vector<std::promise<Result<MessagePtr>>> queued(kQueued);
  for (auto& q : queued) {
    // Returns at once even when the queue is full: the message then waits in line for room. The
    // requests below therefore queue behind those that found none.
    client_->AsyncRequest(Context::Background(), Req(7, big),
                          [&q](Result<MessagePtr> r) { q.set_value(std::move(r)); });
  }

  auto t0 = std::chrono::steady_clock::now();  // before the deadline is set: never past it
  auto [ctx, cancel] = WithTimeout(Context::Background(), 150ms);
  // Small as it is, this request may not overtake the large ones, because waiting senders are
  // admitted in order. It never enters the send queue, and so the error is the blocked one and not
  // a request timeout.
  auto r = client_->Request(ctx, Req(7, "{}"));
  cancel();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "[Session] Session Blocked");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 140ms);
  // Well below the session's own limit of 20 s, so it was the caller's deadline that ended the
  // wait.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);

  auto [canceled, cancel_now] = WithCancel(Context::Background());
  // Cancels from a second thread, since the request below blocks this one. The context has no
  // deadline, so an early end can come only from the cancellation.
  std::jthread canceler([&cancel_now] {
    std::this_thread::sleep_for(50ms);
    cancel_now();
  });
  r = client_->Request(canceled, Req(7, "{}"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), SessionBlockedErr));

  slow->SetFault(Fault::None());
  // All 60 must still be answered in full, although two requests behind them gave up while they
  // waited.
  for (int i = 0; i < kQueued; ++i) {
    auto f = queued[i].get_future();
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready) << i;
    auto got = f.get();
    ASSERT_TRUE(got) << i << ": " << got.error().Text();
    EXPECT_EQ((*got)->ResData.size(), big.size());
  }
  r = client_->Request(Context::Background(), Req(7, "{}"));
  ASSERT_TRUE(r) << r.error().Text();
  client_.reset();  // before its far end
}

TEST_F(SessionTest, CertificateChecks) {
  // Issued for a name that none of the addresses dialled below uses.
  auto other = proxysim::MakeTestCerts(dir_ / "other", {"other.example"});
  ASSERT_TRUE(other);
  proxysim::Options o;
  o.certs = *other;
  auto wrong_host = proxysim::Simulator::Start(o);
  ASSERT_TRUE(wrong_host);

  struct Case {
    const char* name;
    std::string addr;
    std::string ca;
    bool verify;
    bool ok;
  };
  // The first case trusts the issuer, so only the host name can make it fail. The fourth reaches
  // the fixture's peer by name instead of by address, and the last pairs the wrong host with
  // checks off, where the dial must succeed.
  for (const Case& c : {
           Case{"certificate for another host", (*wrong_host)->Address(), other->ca, true, false},
           Case{"issuer not trusted", sim_->Address(), "", true, false},
           Case{"trusted and for this host", sim_->Address(), certs_.ca, true, true},
           Case{"by name", "localhost:" + std::to_string(sim_->Port()), certs_.ca, true, true},
           Case{"checks off", (*wrong_host)->Address(), "", false, true},
       }) {
    ClientCfg cfg;
    cfg.Address = c.addr;
    cfg.Session.CaFile = c.ca;
    cfg.Session.VerifyCert = c.verify;
    // A fresh log for each case, so that the line about checks being off can't come from an
    // earlier one.
    auto lg = std::make_shared<log::MemoryLogger>();
    auto cl = NewClient(cfg, lg, nullptr);
    EXPECT_EQ(cl.has_value(), c.ok) << c.name << ": " << (cl ? "" : cl.error().Text());
    // The text is examined only for a dial that failed as expected; a result that holds a client
    // has no error to read.
    if (!c.ok && !cl) {
      EXPECT_NE(cl.error().Text().find("certificate verify failed"), std::string::npos) << c.name;
    }
    EXPECT_EQ(lg->Contains("certificate checks are off"), !c.verify) << c.name;
  }

  // Nobody listening: the dial fails at once.
  ClientCfg gone;
  // Takes the address of a simulator that was just listening and is stopped before the dial, so
  // the port is one that nobody serves any more.
  gone.Address = (*wrong_host)->Address();
  (*wrong_host)->Stop();
  EXPECT_FALSE(NewClient(gone, log_, nullptr));
}

TEST_F(SessionTest, CloseFailsWaitersAndHappensOnce) {
  ASSERT_NO_FATAL_FAILURE(Dial(Cfg()));
  sim_->SetFault(Fault::Silent());
  auto f = std::async(std::launch::async,
                      [&] { return client_->Request(Context::Background(), Req(1, "{}")); });
  // Without this wait the close could come before the request was sent, and the test would then
  // not cover a caller that is already waiting for its reply.
  ASSERT_TRUE(sim_->WaitRequests(1, 1, 5s));
  EXPECT_TRUE(client_->Session->Close());
  auto r = f.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "[Session] Session Closed");
  // Close takes effect once: the first call reports success, and a repeated one reports that the
  // session is closed.
  auto again = client_->Session->Close();
  ASSERT_FALSE(again);
  EXPECT_TRUE(Is(again.error(), SessionClosedErr));
  EXPECT_TRUE(Is(client_->Request(Context::Background(), Req(1, "{}")).error(), SessionClosedErr));
}

TEST_F(SessionTest, PeerDropClosesTheSession) {
  ASSERT_NO_FATAL_FAILURE(Dial(Cfg()));
  sim_->SetFault(Fault::Silent());
  auto f = std::async(std::launch::async,
                      [&] { return client_->Request(Context::Background(), Req(1, "{}")); });
  ASSERT_TRUE(sim_->WaitRequests(1, 1, 5s));
  EXPECT_EQ(sim_->DropAll(), 1);
  // Nobody calls Close here. The reader's failed read closes the session, and that close ends the
  // waiting request, so the caller need not wait for its time limit.
  EXPECT_TRUE(Is(f.get().error(), SessionClosedErr));
  EXPECT_TRUE(client_->Session->IsClosed());
}

TEST_F(SessionTest, PushGoesToTheHandlerWhileRequestsWait) {
  std::promise<MessagePtr> pushed;
  ASSERT_NO_FATAL_FAILURE(Dial(Cfg(), [&](log::Logger&, const MessagePtr& m, ProxySession&) {
    pushed.set_value(m);
    return Status{};
  }));
  // The delay of 300 ms keeps the request open while the push arrives, so the push must pass a
  // waiting caller without being taken for its reply.
  sim_->SetRule(7, ReplyRule::Fixed(R"({"ok":1})", 300ms));
  auto f = std::async(std::launch::async,
                      [&] { return client_->Request(Context::Background(), Req(7, "{}")); });
  ASSERT_TRUE(sim_->WaitRequests(7, 1, 5s));
  EXPECT_EQ(sim_->Push(0xa0000002, R"({"a":1})"), 1);
  auto fut = pushed.get_future();
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  auto m = fut.get();
  // A push has the form of a request: it isn't marked as a reply, and its payload is in ReqData
  // and not in ResData.
  EXPECT_FALSE(m->Reply);
  EXPECT_EQ(m->ReqCrcId, 0xa0000002u);
  EXPECT_EQ(m->ReqData, R"({"a":1})");
  auto r = f.get();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->ResData, R"({"ok":1})");
}

TEST_F(SessionTest, TheQuickHandlerTakesItsPushesAndLeavesTheRestToTheHandler) {
  std::promise<MessagePtr> handled;
  int quick = 0;  // only the dispatching thread changes it, before it hands type 2 on
  // Calls NewClient directly because Dial has no parameter for the quick handler.
  auto c = NewClient(
      Cfg(), log_,
      [&](log::Logger&, const MessagePtr& m, ProxySession&) {
        handled.set_value(m);
        return Status{};
      },
      [&](log::Logger&, const MessagePtr& m) {
        // The return value decides who gets the push: false passes it on to the handler, true ends
        // its way here.
        if (m->ReqCrcId != 1) return false;
        ++quick;
        return true;
      });
  ASSERT_TRUE(c) << c.error().Text();
  client_ = std::move(*c);
  auto until = std::chrono::steady_clock::now() + 5s;
  // The client's dial can return before the far end counts the session as open, and a push sent
  // too early would reach nobody.
  while (sim_->OpenSessions() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(sim_->Push(1, "{}", 3), 3);
  EXPECT_EQ(sim_->Push(2, "{}"), 1);
  auto fut = handled.get_future();
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  // The three pushes of type 1 were sent first. Had one of them got past the quick handler, the
  // handler's first message would be of type 1.
  EXPECT_EQ(fut.get()->ReqCrcId, 2u);
  EXPECT_EQ(quick, 3);
}

TEST_F(SessionTest, SilentPeerEndsTheSessionAtTheReadDeadline) {
  auto cfg = Cfg();
  // Runs from the moment reading starts. The peer sends nothing on its own, so the first frame
  // never begins and the deadline expires.
  cfg.Session.ReadDeadLine = 200ms;
  ASSERT_NO_FATAL_FAILURE(Dial(cfg));
  auto until = std::chrono::steady_clock::now() + 5s;
  while (!client_->Session->IsClosed() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(client_->Session->IsClosed());
  // The reader logs this line before it closes the session, so it is there once IsClosed gives
  // true.
  EXPECT_TRUE(log_->Contains("session unpack err: read: i/o timeout"));
}

// A raw TLS server the tests drive by hand.
class RawServer {
 public:
  // Port 0 lets the system choose a free port, which Port() then reads back from the acceptor. The
  // certificate and key must load, as the context is taken from the result unchecked.
  explicit RawServer(const proxysim::CertFiles& c)
      : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    tls_ = *NewServerContext(c.cert, c.key);
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(Port()); }
  // Blocks until a client connects, then allows 5 s for the handshake and gives null if that
  // fails. release() hands the descriptor over, so the local socket no longer closes it on return.
  std::unique_ptr<TlsConn> AcceptTls() {
    asio::ip::tcp::socket s(io_);
    acceptor_.accept(s);
    auto c = TlsConn::Accept(tls_, asio::ip::tcp::v4(), s.release(), 5s);
    return c ? std::move(*c) : nullptr;
  }
  // Declared before the acceptor, which is built on it and must be destroyed first. It is never
  // run, since the sockets made on it are used with blocking calls only.
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<asio::ssl::context> tls_;
};

TEST_F(SessionTest, ConnectionResetIsNoErrorLine) {
  RawServer srv(certs_);
  // Accepts on another thread, because the dial below returns only after a handshake that needs
  // both sides to take part.
  auto accepted = std::async(std::launch::async, [&] {
    asio::ip::tcp::socket s(srv.io_);
    srv.acceptor_.accept(s);
    // The stream only refers to the socket, so the socket can be moved out and outlive it. No TLS
    // shutdown is sent, and the link stays up for the reset below.
    asio::ssl::stream<asio::ip::tcp::socket&> tls(s, *srv.tls_);
    tls.handshake(asio::ssl::stream_base::server);
    return std::make_unique<asio::ip::tcp::socket>(std::move(s));
  });
  auto cfg = Cfg();
  cfg.Address = srv.Address();
  ASSERT_NO_FATAL_FAILURE(Dial(cfg));
  auto sock = accepted.get();
  // Lingering with a time of zero makes close() drop the connection with a reset instead of the
  // usual orderly end.
  sock->set_option(asio::socket_base::linger(true, 0));
  sock->close();  // sends a reset
  auto until = std::chrono::steady_clock::now() + 5s;
  while (!client_->Session->IsClosed() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(client_->Session->IsClosed());
  EXPECT_TRUE(log_->Contains("Session read, err: read: Connection reset by peer"));
  // The read itself is logged as failed, but the reader leaves out its second line when the system
  // error is ECONNRESET.
  EXPECT_FALSE(log_->Contains("session unpack err"));
}

TEST_F(SessionTest, ManagerKeepsOneSessionPerHost) {
  RawServer srv(certs_);
  Manager mgr;
  ClientCfg cfg = Cfg();
  cfg.Address = srv.Address();
  // Declared after the manager and so destroyed before it: a session keeps its manager as a plain
  // pointer.
  std::vector<std::shared_ptr<ProxySession>> keep;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 2; ++i) {
    // The dial runs on its own thread while this one accepts, as each side's handshake waits for
    // the other.
    auto dial = std::async(std::launch::async, [&] { return NewClient(cfg, log_, nullptr); });
    auto conn = srv.AcceptTls();
    ASSERT_TRUE(conn);
    auto c = dial.get();
    ASSERT_TRUE(c);
    clients.push_back(std::move(*c));
    // Registers the server's side of the link. The second connection comes from another port but
    // the same address, and is refused because the registry goes by address alone.
    auto s = mgr.NewSession(std::move(conn), std::make_shared<Code>(), SessionCfg{}, log_);
    if (i == 0) {
      ASSERT_TRUE(s);
      EXPECT_EQ((*s)->ID, 1u);
      keep.push_back(*s);
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().Text(), "ip existed, ip: 127.0.0.1");
    }
  }
  EXPECT_EQ(mgr.GetSessionByIp("127.0.0.1"), keep[0]);
  EXPECT_EQ(mgr.Count(), 1);

  // The registered session answers; the registry empties on Dispose.
  keep[0]->Recv();
  mgr.Dispose();
  EXPECT_EQ(mgr.Count(), 0);
  // The session can still be asked after the registry has let it go, because keep shares its
  // ownership.
  EXPECT_TRUE(keep[0]->IsClosed());
}

}  // namespace
}  // namespace pos::xnet
