/*
 * Runs ProxyTcp against a simulated proxy service in the same process and checks its login
 * results, its single start, its retry pauses and its recovery after a drop. The fixture starts a
 * peer, stores a record with the peer's address and builds a link with shortened pauses; tests
 * that need other options build a second link. The store, the worker's logger and the update
 * channel are shared by all tests, so the fixture sets or drains them each time.
 */
#include "core/pos/proxy_link.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/pos/client/conn_state.h"
#include "core/pos/data/store.h"
#include "core/pos/logger.h"
#include "core/pos/state.h"
#include "pkg/base/log/memory_logger.h"
#include "tools/proxy-sim/test_peer.h"

namespace pos::core {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A store with a fixed record (or none).
class FakeRepo : public data::InitConfigRepo {
 public:
  explicit FakeRepo(std::optional<data::InitConfig> rec) : rec_(std::move(rec)) {}
  Result<std::optional<data::InitConfig>> GetInitConfig(const Context&) override { return rec_; }
  // Replaces the record in memory, so a later GetInitConfig gives the saved one.
  Status SaveInitConfig(const Context&, data::InitConfig rec) override {
    rec_ = std::move(rec);
    return {};
  }

 private:
  std::optional<data::InitConfig> rec_;
};

// Keeps the port of `addr` ("127.0.0.1:port") bound without listening on it, so that connections
// to it are refused at once.
class HeldPort {
 public:
  explicit HeldPort(const std::string& addr)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1))));
    // Lets the bind succeed while old connections of the stopped listener still linger on the
    // port.
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Kept as a flag because the constructor does not report failure; the test has to check
    // bound() itself.
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~HeldPort() { ::close(fd_); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

// The worker's logger `l`, set once for the whole test program.
log::MemoryLogger& WorkerLog() {
  // The static initialiser runs once, so SetLogger is called a single time and later calls give
  // the same logger. Ownership goes to SetLogger; only the raw pointer stays here.
  static log::MemoryLogger* lg = [] {
    auto owned = std::make_unique<log::MemoryLogger>();
    auto* raw = owned.get();
    SetLogger(std::move(owned));
    return raw;
  }();
  return *lg;
}

// Polls every 5 ms. The condition is tested before the deadline, so it is tried at least once even
// with a zero limit.
bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 30s) {
  auto until = Clock::now() + limit;
  while (!cond()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Gives each test its own peer, link and logger. The link is built but not logged in, so a test
// chooses when initProxyTcp runs and may replace the link first.
class ProxyLink : public ::testing::Test {
 protected:
  void SetUp() override {
    WorkerLog();
    auto peer = proxysim::TestPeer::Start({"127.0.0.1"});
    ASSERT_TRUE(peer) << peer.error().Text();
    peer_ = std::move(*peer);
    data::InitConfig rec;
    rec.Id = 1;
    rec.Bound = 1;
    rec.ProxyAddress = peer_->sim().Address();
    data::SetRepo(std::make_shared<FakeRepo>(rec));
    opts_.timings.login_limit = 20s;
    opts_.timings.send_limit = 20s;
    // With the growth factor of 4 the pauses run 40 ms, 160 ms, then 40 ms again, so reconnecting
    // tests finish quickly.
    opts_.timings.first_pause = 10ms;
    opts_.timings.long_pause = 40ms;
    const std::string ca = peer_->certs().ca;
    opts_.setup = [ca](client::ProxyClient& c) {
      c.Session.CaFile = ca;
      c.Session.SyncTimeout = 10s;
      c.Timings.first = 50ms;
      c.Timings.after_answer = 50ms;
      for (auto& d : c.Timings.after_failure) d = 20ms;
    };
    // The link keeps its own copy of the options; a later change to opts_ takes effect only in a
    // newly built link.
    link_ = std::make_unique<ProxyTcp>(opts_);
    // Takes out signals left by earlier tests, so that a later TryRecv reports only what this test
    // caused.
    while (hasUpdate.TryRecv()) {
    }
  }
  void TearDown() override {
    // The link goes first, which joins its loop while the peer and lg_ still exist. Member
    // destruction alone would destroy lg_ before the link, and the loop logs to it.
    link_.reset();
    data::SetRepo(nullptr);
    peer_.reset();
  }

  ProxyTcpOptions opts_;
  std::unique_ptr<ProxyTcp> link_;
  std::unique_ptr<proxysim::TestPeer> peer_;
  log::MemoryLogger lg_;
};

TEST_F(ProxyLink, LoginOutcomesAndSendBeforeLogin) {
  auto sent = link_->sendToProxy(0x60001001, "{}");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Text(), "client not found");

  data::SetRepo(std::make_shared<FakeRepo>(std::nullopt));
  auto st = link_->initProxyTcp(lg_, "tok");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "code: 400001, msg: 未初始化");
  // Without a record the call ends before a client is made, so the peer sees no login.
  EXPECT_EQ(peer_->sim().Logins(), 0);

  data::InitConfig rec;
  rec.ProxyAddress = peer_->sim().Address();
  data::SetRepo(std::make_shared<FakeRepo>(rec));
  proxysim::LoginPolicy refuse;
  // The peer now accepts only this token, so "bad" is refused and "good" gets through on the same
  // link, which shows that a failed login can be repeated.
  refuse.expect_token = "good";
  peer_->sim().SetLogin(refuse);
  st = link_->initProxyTcp(lg_, "bad");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "code: 500, msg: 账号或密码错误");
  // The connect error goes to the worker's logger l(), not to the logger passed to initProxyTcp.
  EXPECT_TRUE(WorkerLog().Contains("proxy tcp connect, err: invalid token"));
  EXPECT_EQ(link_->StartedProxyClient(), nullptr);
  // A failed login returns before the update signal is sent.
  EXPECT_FALSE(hasUpdate.TryRecv());

  ASSERT_TRUE(link_->initProxyTcp(lg_, "good"));
  EXPECT_NE(link_->StartedProxyClient(), nullptr);
  EXPECT_EQ(client::DefaultProxyClient.load(), link_->StartedProxyClient());
  EXPECT_TRUE(hasUpdate.TryRecv());
  // A later login does nothing, whatever its token.
  ASSERT_TRUE(link_->initProxyTcp(lg_, "other"));
  // One login after the calls with "bad", "good" and "other": the refused one is not counted and
  // the last never reached the peer.
  EXPECT_EQ(peer_->sim().Logins(), 1);

  ASSERT_TRUE(link_->sendToProxy(0x60001001, R"({"x":1})"));
  auto reqs = peer_->sim().Requests();
  EXPECT_EQ(reqs.back().type, 0x60001001u);
  EXPECT_EQ(reqs.back().payload, R"({"x":1})");
}

TEST_F(ProxyLink, UnreachableProxyFailsWithConnectText) {
  data::InitConfig rec;
  // Nothing is expected to listen on this port, so the failure is not a 401 or 403 and gets the
  // general text.
  rec.ProxyAddress = "127.0.0.1:1";
  data::SetRepo(std::make_shared<FakeRepo>(rec));
  auto st = link_->initProxyTcp(lg_, "tok");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "code: 500, msg: 连接代理失败");
}

TEST_F(ProxyLink, ConcurrentLoginsStartOneLink) {
  std::vector<std::future<Status>> results;
  for (int i = 0; i < 4; ++i) {
    // The async policy gives each call its own thread, so they compete for the login mutex. The
    // first one in logs in; the other three then find the client set and return without error.
    results.push_back(
        std::async(std::launch::async, [this] { return link_->initProxyTcp(lg_, "tok"); }));
  }
  for (auto& r : results) EXPECT_TRUE(r.get());
  EXPECT_EQ(peer_->sim().Logins(), 1);
  EXPECT_TRUE(hasUpdate.TryRecv());
  EXPECT_FALSE(hasUpdate.TryRecv());
}

TEST_F(ProxyLink, ReconnectsWithItsPausesAndSignalsTheState) {
  // The link's own pauses, recorded as asked for; the fourth ends the loop.
  std::mutex mu;
  std::vector<std::chrono::milliseconds> pauses;  // guarded by mu
  // Back to the default durations, because the expected pauses below are the defaults.
  opts_.timings = ProxyLinkTimings{};
  // Records the pause without sleeping, so the 28 seconds of pauses cost no time. The fourth call
  // finds the size at 4 and gives false, which makes keepProxyAlive return.
  opts_.timings.pause = [&](std::stop_token, std::chrono::milliseconds d) {
    std::lock_guard lk(mu);
    pauses.push_back(d);
    return pauses.size() < 4;
  };
  link_ = std::make_unique<ProxyTcp>(opts_);
  ASSERT_TRUE(link_->initProxyTcp(lg_, "tok"));
  ASSERT_TRUE(Eventually([] { return client::ProxyConnState.load() >= 2; }));
  // Read while the link is up, so a higher count later proves a signal sent after this point.
  const uint64_t seen = client::ConnStateCh.Changes();

  // The proxy service goes away for good: reconnection attempts keep failing. Its port stays
  // bound (not listening) so that attempts are refused at once, not held up by a listener of
  // another test that got the port.
  const std::string addr = peer_->sim().Address();
  peer_->sim().Stop();
  const HeldPort held(addr);
  ASSERT_TRUE(held.bound()) << addr;
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lk(mu);
    return pauses.size() >= 4;
  }));
  EXPECT_EQ(client::ProxyConnState.load(), 0);
  EXPECT_GT(client::ConnStateCh.Changes(), seen);  // signalled when Keepalive returned
  // Pauses after consecutive failures: long, growth*long, then long again; one per failure.
  std::lock_guard lk(mu);
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{4s, 16s, 4s, 4s}));
  size_t faults = 0;
  for (const auto& e : lg_.Entries()) {
    // The comparison adds 1 for a matching entry and 0 otherwise.
    faults += e.msg.starts_with("proxy client connect fault, err: ");
  }
  EXPECT_EQ(faults, 4u);
}

TEST_F(ProxyLink, ReconnectsAfterDropAndSurvivesAFailure) {
  std::atomic<int> calls{0};
  const std::string ca = peer_->certs().ca;
  opts_.setup = [&, ca](client::ProxyClient& c) {
    c.Session.CaFile = ca;
    c.Session.SyncTimeout = 10s;
    c.Timings.first = 50ms;
    c.Timings.after_answer = 50ms;
    for (auto& d : c.Timings.after_failure) d = 20ms;
    c.AccountChange = [&](std::string_view) -> Status {
      // The throw comes on the second call, during the first reconnection, where the loop catches
      // it. initProxyTcp has no catch of its own, so a throw in the first login would leave it.
      if (++calls == 2) throw std::runtime_error("account change broke");
      return {};
    };
  };
  link_ = std::make_unique<ProxyTcp>(opts_);
  peer_->sim().SetLogin(proxysim::LoginPolicy::Accept(R"({"token":"t2","clientID":"c"})"));
  ASSERT_TRUE(link_->initProxyTcp(lg_, "tok"));
  ASSERT_TRUE(Eventually([] { return client::ProxyConnState.load() >= 2; }));
  peer_->sim().DropAll();
  // The first reconnection raises a failure inside the loop; it is logged and the loop goes on.
  ASSERT_TRUE(peer_->sim().WaitLogins(3, std::chrono::milliseconds(30000)));
  ASSERT_TRUE(Eventually([] { return client::ProxyConnState.load() >= 1; }));
  EXPECT_TRUE(lg_.Contains("proxy client keepalive, err: account change broke"));
  // Works without another initProxyTcp call because the loop reconnects the same client object
  // that proxyClient_ holds.
  ASSERT_TRUE(link_->sendToProxy(0x60001033, "{}"));
}

}  // namespace
}  // namespace pos::core
