/*
 * Accepts TLS connections on loopback and answers each request according to settings that can
 * change at any time. One thread runs the acceptor, each connection has a thread that does the
 * handshake and then loops over incoming messages, and each delayed reply gets a thread of its
 * own. Serve passes a message to Handle, which records it and asks Answer for the reply. mu_
 * guards the settings, the records and the connection list, and cv_ wakes waiters when these
 * change or the simulator stops. Stop must end the accept thread before it closes sessions and
 * joins the rest.
 */
#include "tools/proxy-sim/simulator.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "pkg/base/coding/lenient_json.h"
#include "pkg/base/log/memory_logger.h"
#include "pkg/xnet/codec.h"
#include "pkg/xnet/tls_conn.h"

namespace proxysim {

using pos::Error;
using pos::Fail;
using pos::xnet::Message;
using pos::xnet::MessagePtr;
using pos::xnet::ProxySession;

namespace {

// Until the handshake is done a connection has no session that DropAll could close, so this limit
// also bounds how long Stop waits for such a thread.
constexpr Duration kHandshakeLimit = std::chrono::seconds(5);

std::string DefaultVersionReply() {
  return R"({"version_number":"1.0.0.0","version_hash":"","file_down_url":"","xml_down_url":"",)"
         R"("client_id":"sim-client","update_type":0})";
}

}  // namespace

// The session is null before the handshake ends and again after the connection ends, so users take
// a copy under the lock and check it.
struct Simulator::Conn {
  uint64_t id = 0;
  std::shared_ptr<ProxySession> session;  // guarded by Simulator::mu_; set once the link is up
  std::thread thread;
  std::atomic<bool> done{false};
};

pos::Result<std::unique_ptr<Simulator>> Simulator::Start(Options opts) {
  std::unique_ptr<Simulator> sim(new Simulator());
  sim->opts_ = std::move(opts);
  sim->lg_ = sim->opts_.logger ? sim->opts_.logger : std::make_shared<pos::log::NullLogger>();
  auto tls = pos::xnet::NewServerContext(sim->opts_.certs.cert, sim->opts_.certs.key);
  if (!tls) return Fail(tls.error());
  sim->tls_ = *tls;

  auto hp = pos::xnet::SplitHostPort(sim->opts_.listen);
  if (!hp) return Fail(hp.error());
  // One error code runs through the setup: each step is skipped once an earlier one failed, and a
  // single check reports the first failure.
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(hp->first, ec);
  if (ec) return Fail(Error(fmt::format("listen address {}: {}", hp->first, ec.message())));
  if (!addr.is_loopback()) {
    return Fail(Error(fmt::format("listen address {} is not a loopback address", hp->first)));
  }
  uint16_t port = static_cast<uint16_t>(std::stoul(hp->second));
  asio::ip::tcp::endpoint ep(addr, port);
  sim->acceptor_.emplace(sim->io_);
  sim->acceptor_->open(ep.protocol(), ec);
  // Must come before bind to have an effect; it lets a restart take the same port while old
  // connections linger in TIME_WAIT.
  if (!ec) sim->acceptor_->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec && sim->opts_.receive_buffer > 0) {
    // Accepted connections take it over from the listening socket.
    sim->acceptor_->set_option(asio::socket_base::receive_buffer_size(sim->opts_.receive_buffer),
                               ec);
  }
  if (!ec) sim->acceptor_->bind(ep, ec);
  if (!ec) sim->acceptor_->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail(Error(fmt::format("listen {}: {}", sim->opts_.listen, ec.message())));
  // Asked from the socket because `listen` may have said port 0.
  sim->port_ = sim->acceptor_->local_endpoint().port();
  // The first accept must be queued before the thread starts, since run() returns at once when it
  // has no work.
  sim->AcceptNext();
  sim->io_thread_ = std::thread([raw = sim.get()] { raw->io_.run(); });
  sim->lg_->Infof("proxy-sim listening on {}", sim->Address());
  return sim;
}

Simulator::~Simulator() { Stop(); }

std::string Simulator::Address() const { return fmt::format("127.0.0.1:{}", port_); }

void Simulator::AcceptNext() {
  acceptor_->async_accept([this](const boost::system::error_code& ec, asio::ip::tcp::socket sock) {
    // Closing the acceptor in Stop completes the wait with an error; returning without a new
    // accept leaves io_ without work, and its thread ends.
    if (ec || stopping_) return;
    // Finished connections are joined on each accept, so they don't pile up during a long run.
    Reap(false);
    auto c = std::make_shared<Conn>();
    // Read before release(), after which the socket object no longer holds the descriptor.
    asio::ip::tcp protocol = sock.local_endpoint().protocol();
    int fd = sock.release();
    {
      std::lock_guard lk(mu_);
      c->id = ++next_conn_;
      conns_.push_back(c);
    }
    // The Conn is already in conns_, so the new thread can find it. Assigning c->thread without
    // the lock works because Reap runs either on this same thread or after it was joined. The raw
    // pointer stays valid because Reap joins the thread before it lets the Conn go.
    c->thread = std::thread([this, raw = c.get(), protocol, fd] {
      std::shared_ptr<Conn> self;
      {
        std::lock_guard lk(mu_);
        for (auto& x : conns_) {
          if (x.get() == raw) self = x;
        }
      }
      if (self) Serve(self, protocol, fd);
      // Set last, so that Reap(false) joins only threads with almost nothing left to do.
      raw->done = true;
    });
    AcceptNext();
  });
}

void Simulator::Serve(const std::shared_ptr<Conn>& c, asio::ip::tcp protocol, int fd) {
  auto conn = pos::xnet::TlsConn::Accept(tls_, protocol, fd, kHandshakeLimit);
  if (!conn) {
    lg_->Warnf("proxy-sim: handshake failed: {}", conn.error());
    return;
  }
  auto cfg = opts_.session;
  cfg.FillDefaults();
  auto s =
      pos::xnet::NewProxySession(std::move(*conn), std::make_shared<pos::xnet::Code>(), cfg, lg_);
  {
    std::lock_guard lk(mu_);
    // Tested under the same lock that stores the session. Either DropAll finds the session and
    // closes it, or this thread sees stopping_ and leaves; otherwise a session stored after
    // DropAll would stay open and Stop would hang in its join.
    if (stopping_) return;
    c->session = s;
  }
  auto& in = s->Recv();
  while (auto m = in.Recv()) {
    if ((*m)->Reply) continue;  // the station sends no replies the simulator waits for
    Handle(c, *m);
    std::unique_lock lk(mu_);
    // While the stall lasts, this thread takes no further messages from the session. The stall
    // begins after a message was handled, and ends after the delay, at a change of fault or at
    // Stop.
    if (fault_.mode == Fault::Mode::kStall) {
      cv_.wait_for(lk, fault_.delay,
                   [this] { return stopping_.load() || fault_.mode != Fault::Mode::kStall; });
    }
  }
  (void)s->Close();
  std::lock_guard lk(mu_);
  c->session.reset();
  cv_.notify_all();
}

// Records the request before anything else, so Requests and WaitRequests also see those that get
// no answer.
void Simulator::Handle(const std::shared_ptr<Conn>& c, const MessagePtr& req) {
  std::shared_ptr<ProxySession> s;
  std::vector<std::pair<std::shared_ptr<Conn>, MessagePtr>> batch;
  Fault fault;
  {
    std::lock_guard lk(mu_);
    s = c->session;
    received_.push_back({c->id, req->MsgID, req->ReqCrcId, req->ReqData});
    fault = fault_;
    // Logins are answered at once even under this fault.
    if (fault.mode == Fault::Mode::kReverse && req->ReqCrcId != kLoginType) {
      held_.emplace_back(c, req);
      // With count 3, the first two requests are held and the third releases all of them in the
      // order 3, 2, 1. max(1, ...) keeps a zero or negative count from becoming a huge size_t.
      // Held requests may come from different connections.
      if (held_.size() >= static_cast<size_t>(std::max(1, fault.count))) {
        batch.assign(held_.rbegin(), held_.rend());
        held_.clear();
      }
    }
  }
  cv_.notify_all();
  if (!s) return;
  if (fault.mode == Fault::Mode::kReverse && req->ReqCrcId != kLoginType) {
    for (auto& [conn, r] : batch) {
      std::shared_ptr<ProxySession> rs;
      {
        std::lock_guard lk(mu_);
        // Looked up for each request, because its connection may have ended while it was held.
        rs = conn->session;
      }
      if (!rs) continue;
      Duration delay{0};
      if (auto reply = Answer(*rs, *r, delay)) (void)rs->Reply(*reply);
    }
    return;
  }
  Duration delay{0};
  auto reply = Answer(*s, *req, delay);
  if (!reply) return;
  // The wait happens on another thread, so this connection goes on reading and a later request may
  // be answered first.
  if (delay.count() > 0) {
    SendLater(c, *reply, delay);
  } else {
    (void)s->Reply(*reply);
  }
}

// Picks the reply in a fixed order: silent fault, login, error fault, the type's own rule, the
// built-in ping and version answers, then the default rule. nullopt means that nothing is sent.
// `delay` is only filled in; the caller does the waiting.
std::optional<MessagePtr> Simulator::Answer(ProxySession& s, const Message& req, Duration& delay) {
  auto reply = std::make_shared<Message>();
  reply->Reply = true;
  reply->MsgID = req.MsgID;
  reply->ResCrcId = req.ReqCrcId;
  bool logged_in = false;
  std::string client_id;
  {
    std::lock_guard lk(mu_);
    const Fault& f = fault_;
    if (f.mode == Fault::Mode::kSilent) return std::nullopt;
    if (f.mode == Fault::Mode::kSlow) delay = f.delay;

    if (req.ReqCrcId == kLoginType) {
      std::string token;
      if (auto j = pos::coding::ParseJson(req.ReqData)) {
        (void)pos::coding::GetField(*j, "Token", token);
      }
      // An empty expect_token accepts any token. With a token expected, a request that is not JSON
      // or lacks the field leaves `token` empty and is refused.
      bool ok = login_.accept && (login_.expect_token.empty() || token == login_.expect_token);
      if (!ok) {
        reply->Err = Error(login_.refuse_msg);
        reply->ErrCode = login_.refuse_code;
      } else {
        reply->ResData = login_.reply;
        ++logins_;
        logged_in = true;
        if (auto j = pos::coding::ParseJson(login_.reply)) {
          (void)pos::coding::GetField(*j, "clientID", client_id);
        }
      }
    } else if (f.mode == Fault::Mode::kError) {
      reply->Err = Error(f.err_msg);
      reply->ErrCode = f.err_code;
    } else {
      auto it = rules_.find(req.ReqCrcId);
      // A copy, because the entry may be erased on the next line but one. With times 2, the first
      // request lowers it to 1, the second erases the rule, and the third falls through to the
      // answers below.
      std::optional<ReplyRule> own;
      if (it != rules_.end()) {
        own = it->second;
        if (it->second.times > 0 && --it->second.times == 0) rules_.erase(it);
      }
      const ReplyRule* rule = own ? &*own : nullptr;
      if (rule == nullptr && req.ReqCrcId == kPingType) {
        reply->ResData = fmt::format(R"({{"wx_connected":{}}})", wx_connected_);
      } else if (rule == nullptr && req.ReqCrcId == kVersionType) {
        reply->ResData = DefaultVersionReply();
      } else {
        if (rule == nullptr) rule = &default_rule_;
        // Adds to the delay of a slow fault: 200 from the fault and 50 from the rule make 250.
        // Built-in answers get the fault's delay alone.
        delay += rule->delay;
        switch (rule->kind) {
          case ReplyRule::Kind::kSilent:
            return std::nullopt;
          case ReplyRule::Kind::kEcho:
            reply->ResData = req.ReqData;
            break;
          case ReplyRule::Kind::kFixed:
            reply->ResData = rule->payload;
            break;
          case ReplyRule::Kind::kError:
            reply->Err = Error(rule->err_msg);
            reply->ErrCode = rule->err_code;
            break;
        }
      }
    }
  }
  // Done after mu_ is released, so the session is not called with the lock held, and before the
  // caller sends the reply.
  if (logged_in) {
    s.SetLogged(client_id);
    cv_.notify_all();
  }
  return reply;
}

void Simulator::SendLater(const std::shared_ptr<Conn>& c, MessagePtr reply, Duration delay) {
  std::shared_ptr<ProxySession> s;
  // The stop check and the append share one lock, so no thread joins the list after Reap(true) has
  // emptied it. The new thread needs mu_ too and starts waiting once this function returns.
  std::lock_guard lk(mu_);
  s = c->session;
  if (!s || stopping_) return;
  repliers_.emplace_back([this, s, reply, delay] {
    std::unique_lock lk(mu_);
    // cv_ is also notified for other reasons; the predicate makes the wait go on until the delay
    // is over or the simulator stops.
    cv_.wait_for(lk, delay, [this] { return stopping_.load(); });
    bool stop = stopping_;
    lk.unlock();
    if (!stop) (void)s->Reply(reply);
  });
}

// Moves the entries out under the lock and joins them after releasing it, because those threads
// need mu_ to finish; joining with the lock held would deadlock.
void Simulator::Reap(bool all) {
  std::list<std::shared_ptr<Conn>> finished;
  std::list<std::thread> repliers;
  {
    std::lock_guard lk(mu_);
    for (auto it = conns_.begin(); it != conns_.end();) {
      if (all || (*it)->done) {
        // it++ steps on before splice moves the node to the other list.
        finished.splice(finished.end(), conns_, it++);
      } else {
        ++it;
      }
    }
    if (all) repliers.swap(repliers_);
  }
  for (auto& t : repliers) t.join();
  for (auto& c : finished) {
    if (c->thread.joinable()) c->thread.join();
  }
}

void Simulator::Stop() {
  // The destructor calls Stop as well, and call_once makes the second call do nothing.
  std::call_once(stop_once_, [this] {
    {
      // Set under the lock so that a waiter can't miss it between testing its predicate and going
      // to sleep.
      std::lock_guard lk(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    // Closed on the thread that uses the acceptor, since asio objects may not be used from two
    // threads at once. After the join no new connection can appear, so DropAll and Reap see them
    // all.
    asio::post(io_, [this] {
      boost::system::error_code ignored;
      acceptor_->close(ignored);
    });
    if (io_thread_.joinable()) io_thread_.join();
    DropAll();
    Reap(true);
  });
}

void Simulator::SetLogin(LoginPolicy p) {
  std::lock_guard lk(mu_);
  login_ = std::move(p);
}

void Simulator::SetWxConnected(int32_t n) {
  std::lock_guard lk(mu_);
  wx_connected_ = n;
}

void Simulator::SetRule(uint32_t type, ReplyRule r) {
  std::lock_guard lk(mu_);
  // Replaces an earlier rule together with what was left of its `times`.
  rules_[type] = std::move(r);
}

void Simulator::ClearRule(uint32_t type) {
  std::lock_guard lk(mu_);
  rules_.erase(type);
}

void Simulator::SetDefaultRule(ReplyRule r) {
  std::lock_guard lk(mu_);
  default_rule_ = std::move(r);
}

void Simulator::SetFault(Fault f) {
  std::lock_guard lk(mu_);
  fault_ = std::move(f);
  // Requests held for reversal are discarded and get no reply.
  held_.clear();
  cv_.notify_all();  // a stalled read ends with its fault
}

// Restores the settings only: recorded requests, the login count and open sessions stay.
void Simulator::Reset() {
  std::lock_guard lk(mu_);
  login_ = LoginPolicy{};
  wx_connected_ = 2;
  rules_.clear();
  default_rule_ = ReplyRule{};
  fault_ = Fault{};
  held_.clear();
}

// Sends to the sessions open at the start; one that connects during the run gets nothing. The list
// is copied so that mu_ is free during sleeps and sends.
int Simulator::Push(uint32_t type, const std::string& payload, int count, Duration within) {
  std::vector<std::shared_ptr<ProxySession>> open;
  {
    std::lock_guard lk(mu_);
    for (auto& c : conns_) {
      if (c->session && !c->session->IsClosed()) open.push_back(c->session);
    }
  }
  int sent = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    // The i-th push is due at i/count of `within`; pushes less than a millisecond early go at
    // once, so that a fast run costs few sleeps.
    auto due = start + within * i / count;
    if (due - std::chrono::steady_clock::now() > std::chrono::milliseconds(1)) {
      std::this_thread::sleep_until(due);
    }
    for (auto& s : open) {
      // Each session gets its own message, because the id comes from that session.
      auto m = std::make_shared<Message>();
      m->ReqCrcId = type;
      m->ReqData = payload;
      m->MsgID = s->GenMsgId();
      if (s->Push(m)) ++sent;
    }
  }
  return sent;
}

// Closes outside the lock and counts the closes that succeed. The entries stay in conns_; each
// connection's own thread then leaves its loop and clears its session.
int Simulator::DropAll() {
  std::vector<std::shared_ptr<ProxySession>> open;
  {
    std::lock_guard lk(mu_);
    for (auto& c : conns_) {
      if (c->session) open.push_back(c->session);
    }
  }
  int n = 0;
  for (auto& s : open) {
    if (s->Close()) ++n;
  }
  return n;
}

std::vector<Received> Simulator::Requests() const {
  std::lock_guard lk(mu_);
  return received_;
}

// Type 0 matches every request. Counting covers everything since the start, so requests that
// arrived before the call count too; the result is false when the limit passes first.
bool Simulator::WaitRequests(uint32_t type, size_t n, Duration limit) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, limit, [&] {
    size_t k = 0;
    for (const auto& r : received_) k += (type == 0 || r.type == type) ? 1 : 0;
    return k >= n;
  });
}

int Simulator::OpenSessions() const {
  std::lock_guard lk(mu_);
  int n = 0;
  // A closed session may still be stored until its thread clears it, hence the second test.
  for (auto& c : conns_) n += (c->session && !c->session->IsClosed()) ? 1 : 0;
  return n;
}

int Simulator::Logins() const {
  std::lock_guard lk(mu_);
  return logins_;
}

bool Simulator::WaitLogins(int n, Duration limit) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, limit, [&] { return logins_ >= n; });
}

}  // namespace proxysim
