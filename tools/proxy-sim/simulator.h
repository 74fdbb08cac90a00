// A stand-in for the proxy service: accepts the station's TLS link on loopback, speaks its frame
// protocol, answers the login, pings and every forwarded request, sends pushes on command and
// can misbehave on purpose (silence, slow replies, error replies, dropped links, replies out of
// order). Every setter may be called at any time from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pkg/base/asio/asio.h"
#include "pkg/base/log/logger.h"
#include "pkg/xnet/session.h"
#include "tools/proxy-sim/certs.h"

namespace proxysim {

using Duration = std::chrono::milliseconds;

// How one request type is answered.
struct ReplyRule {
  enum class Kind { kEcho, kFixed, kError, kSilent };
  Kind kind = Kind::kEcho;
  std::string payload;      // kFixed: the reply payload
  uint32_t err_code = 500;  // kError: the error reply's code and text
  std::string err_msg = "simulated error";
  Duration delay{0};  // wait this long before answering
  int times = 0;      // 0: every request of the type; N: the next N, then it is gone

  static ReplyRule Echo(Duration delay = Duration(0)) { return {Kind::kEcho, "", 0, "", delay, 0}; }
  static ReplyRule Fixed(std::string payload, Duration delay = Duration(0)) {
    return {Kind::kFixed, std::move(payload), 0, "", delay, 0};
  }
  static ReplyRule Err(uint32_t code, std::string msg) {
    return {Kind::kError, "", code, std::move(msg), Duration(0), 0};
  }
  static ReplyRule Silent(int times = 0) { return {Kind::kSilent, "", 0, "", Duration(0), times}; }
};

// Misbehaviour of the whole simulator; kNone answers normally.
struct Fault {
  enum class Mode { kNone, kSilent, kSlow, kError, kReverse, kStall };
  Mode mode = Mode::kNone;
  // kSlow: every reply waits this long; kStall: so does the next read, or until SetFault.
  Duration delay{0};
  uint32_t err_code = 500;  // kError: every reply except the login's is an error reply
  std::string err_msg = "simulated error";
  int count = 2;  // kReverse: hold this many requests, then answer them last first

  static Fault None() { return {}; }
  static Fault Silent() { return {Mode::kSilent, Duration(0), 500, "", 0}; }
  static Fault Slow(Duration d) { return {Mode::kSlow, d, 500, "", 0}; }
  static Fault Errors(uint32_t code, std::string msg) {
    return {Mode::kError, Duration(0), code, std::move(msg), 0};
  }
  static Fault Reverse(int n) { return {Mode::kReverse, Duration(0), 500, "", n}; }
  // Answers at once but reads the next request only after `d`: the station's frames back up.
  static Fault Stall(Duration d) { return {Mode::kStall, d, 500, "", 0}; }
};

struct LoginPolicy {
  bool accept = true;          // false refuses every login
  std::string expect_token;    // when set, other tokens are refused
  uint32_t refuse_code = 401;  // code of a refusal (401 or 403 mean wrong credentials)
  std::string refuse_msg = "invalid token";
  std::string reply = R"({"clientID":"sim-client"})";  // payload of an accepted login

  // Accepts every login, answering with `reply`.
  static LoginPolicy Accept(std::string reply) {
    LoginPolicy p;
    p.reply = std::move(reply);
    return p;
  }
};

// One request frame as the simulator received it.
struct Received {
  uint64_t session = 0;
  uint64_t msg_id = 0;
  uint32_t type = 0;
  std::string payload;
};

struct Options {
  std::string listen = "127.0.0.1:0";        // loopback only
  CertFiles certs;                           // server certificate and key (ca is informational)
  std::shared_ptr<pos::log::Logger> logger;  // null: a logger that drops everything
  pos::xnet::SessionCfg session;             // zero values take the link's defaults
  int receive_buffer = 0;                    // bytes a connection's socket takes (0: the system's)
};

inline constexpr uint32_t kLoginType = 0x6000003;
inline constexpr uint32_t kPingType = 0x6000001;
inline constexpr uint32_t kVersionType = 0xa0002010;

class Simulator {
 public:
  // Listens at once (so Port() is known); serves until Stop or destruction.
  static pos::Result<std::unique_ptr<Simulator>> Start(Options opts);
  ~Simulator();

  // Stops accepting, closes every link and joins every task. Idempotent.
  void Stop();

  uint16_t Port() const { return port_; }
  std::string Address() const;  // "127.0.0.1:<port>"

  void SetLogin(LoginPolicy p);
  void SetWxConnected(int32_t n);
  // The rule of one request type (login excluded); it overrides the built-in answers of the
  // ping and the release request.
  void SetRule(uint32_t type, ReplyRule r);
  void ClearRule(uint32_t type);
  // The rule for types without one of their own (echo by default).
  void SetDefaultRule(ReplyRule r);
  void SetFault(Fault f);
  // Restores every setting to its default; keeps the links and the record of requests.
  void Reset();

  // Sends a push (a request frame that expects no reply) on every open link, `count` times
  // spread evenly over `within` (all at once without it); gives how many frames went out.
  int Push(uint32_t type, const std::string& payload, int count = 1, Duration within = {});
  // Closes every open link now.
  int DropAll();

  // Requests received so far (login payloads included), in arrival order.
  std::vector<Received> Requests() const;
  // Waits until `n` requests of `type` arrived (type 0: of any type); false on timeout.
  bool WaitRequests(uint32_t type, size_t n, Duration limit) const;
  int OpenSessions() const;
  int Logins() const;
  // Waits until `n` logins were accepted in total; false on timeout.
  bool WaitLogins(int n, Duration limit) const;

 private:
  struct Conn;
  Simulator() = default;
  void AcceptNext();
  void Serve(const std::shared_ptr<Conn>& c, asio::ip::tcp protocol, int fd);
  void Handle(const std::shared_ptr<Conn>& c, const pos::xnet::MessagePtr& req);
  // The answer to `req`, or none for silence.
  std::optional<pos::xnet::MessagePtr> Answer(pos::xnet::ProxySession& s,
                                              const pos::xnet::Message& req, Duration& delay);
  void SendLater(const std::shared_ptr<Conn>& c, pos::xnet::MessagePtr reply, Duration delay);
  void Reap(bool all);

  Options opts_;
  std::shared_ptr<pos::log::Logger> lg_;
  std::shared_ptr<asio::ssl::context> tls_;
  asio::io_context io_;
  std::optional<asio::ip::tcp::acceptor> acceptor_;
  std::thread io_thread_;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::once_flag stop_once_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;   // signalled on new requests, logins and stop
  LoginPolicy login_;                    // guarded by mu_
  int32_t wx_connected_ = 2;             // guarded by mu_
  std::map<uint32_t, ReplyRule> rules_;  // guarded by mu_
  ReplyRule default_rule_;               // guarded by mu_
  Fault fault_;                          // guarded by mu_
  std::vector<std::pair<std::shared_ptr<Conn>, pos::xnet::MessagePtr>> held_;  // guarded by mu_
  std::vector<Received> received_;                                             // guarded by mu_
  int logins_ = 0;                                                             // guarded by mu_
  std::list<std::shared_ptr<Conn>> conns_;                                     // guarded by mu_
  std::list<std::thread> repliers_;  // guarded by mu_; delayed replies
  uint64_t next_conn_ = 0;           // guarded by mu_
};

}  // namespace proxysim
