/*
 * Runs an HTTP listener whose connections are spread over shards, each an event loop on one
 * thread. NewServer binds the port, routes are added next, and Start then blocks, running shard 0
 * on the calling thread and the others on threads of its own. Shard 0 also owns the listener and
 * posts a new socket to the shard chosen for it. Stop sets the stopped flag and posts the closing
 * work to the loops, which end when they run out of work. Routes have no lock, so they must be
 * complete before Start.
 */
#include "pkg/transport/http_server.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "pkg/transport/access_log.h"
#include "pkg/transport/server_core.h"
#include "pkg/transport/websocket.h"

namespace pos::transport {

namespace {

using tcp = asio::ip::tcp;

// Pause after a failed accept (too many open files and the like) before the next one.
constexpr std::chrono::milliseconds kAcceptRetry{100};

// The characters before the first one with a meaning in a regular expression.
std::string LiteralPrefix(const std::string& pattern) {
  // Without a special character `n` is npos and the whole pattern is literal. "/ping(/.*)?" gives
  // "/ping".
  size_t n = pattern.find_first_of("\\^$.|?*+()[]{}");
  std::string lit = pattern.substr(0, n);
  // A quantifier after the last plain character makes it optional.
  if (n != std::string::npos && !lit.empty() &&
      std::string_view("?*{").find(pattern[n]) != std::string_view::npos) {
    // For "/ab?c" the text before "?" is "/ab", and dropping the "b" leaves "/a", so that "/ac"
    // still gets past the prefix check in Find. "+" needs no such step, as it asks for at least
    // one occurrence.
    lit.pop_back();
  }
  return lit;
}

// Recognizes the two pattern endings that Find can decide by comparing strings, without running
// the regular expression. The whole remainder must be equal: "/files/(.*)" is kRest,
// "/files/(.*)x" is kRegex.
PatternShape ShapeOf(const std::string& pattern, const std::string& literal) {
  if (!pattern.starts_with(literal)) return PatternShape::kRegex;
  std::string_view rest = std::string_view(pattern).substr(literal.size());
  if (rest == "(.*)") return PatternShape::kRest;
  if (rest == "(/.*)?") return PatternShape::kOptionalRest;
  return PatternShape::kRegex;
}

// Whether "." matches every character of `s`.
bool AnyChars(std::string_view s) { return s.find_first_of("\n\r") == std::string_view::npos; }

// The expression is compiled once, at registration, so a malformed pattern throws std::regex_error
// here and not during a request. `shape` is worked out before `literal` is moved into the route.
std::unique_ptr<Route> MakeRoute(http::verb method, const std::string& pattern, size_t max_body,
                                 BodyErrors body_errors,
                                 std::variant<SyncHandler, AsyncHandler, UpgradeHandler> h) {
  std::string literal = LiteralPrefix(pattern);
  PatternShape shape = ShapeOf(pattern, literal);
  return std::make_unique<Route>(Route{method, pattern, std::regex(pattern), std::move(literal),
                                       shape, max_body, body_errors, std::move(h)});
}

// Keeps one accept pending at a time: the completion handler starts the next one, at once after a
// success and after kAcceptRetry following a failure. It runs on the loop of the acceptor, which
// is shard 0.
void AcceptNext(ServerCore& core) {
  // Chosen, and counted, before the connection comes: its socket belongs to the shard's loop.
  Shard& target = core.NextShard();
  core.acceptor->async_accept(
      target.io, [&core, &target](const boost::system::error_code& ec, tcp::socket sock) {
        // Takes back the count made by NextShard, since no connection will be served for it.
        if (core.stopped || ec) --target.open;
        if (core.stopped) return;
        if (ec == asio::error::operation_aborted) return;
        if (ec) {
          core.logger.Errorf("http: accept failed: {}", ec.message());
          // The handler holds the timer's shared_ptr; without it the timer would be destroyed on
          // return and its wait cancelled.
          auto timer = std::make_shared<asio::steady_timer>(core.shards[0]->io, kAcceptRetry);
          timer->async_wait([&core, timer](const boost::system::error_code& e) {
            if (!e && !core.stopped) AcceptNext(core);
          });
          return;
        }
        // The connection is set up on its shard's own thread, the same thread on which CloseShard
        // walks through `conns`.
        asio::post(target.io, [&core, &target, s = std::move(sock)]() mutable {
          ServeConnection(core, target, std::move(s));
        });
        AcceptNext(core);
      });
}

// On a shard's thread: closes every connection of the shard; its loop ends once the handlers of
// what was open have run.
void CloseShard(ServerCore& core, Shard& shard, bool first) {
  // The acceptor belongs to shard 0's loop, so it is closed there, and by that shard alone.
  if (first && core.acceptor) {
    boost::system::error_code ignored;
    core.acceptor->close(ignored);
  }
  // Close removes the connection from the set.
  std::vector<ServerConn*> open(shard.conns.begin(), shard.conns.end());
  // The loop goes over a copy because CloseNow changes `conns`, which would invalidate an iterator
  // into the set itself.
  for (auto* c : open) c->CloseNow();
  // Drops the work guard set in Start; until then run() does not return even when the shard has no
  // connections.
  shard.busy.reset();
}

// Runs a shard's loop until it runs out of work. A failure that escapes a handler ends only the
// connection that the handler held, never the loop.
void RunShard(ServerCore& core, Shard& shard) {
  // An exception thrown by a handler comes out of run(), and Asio allows calling run() again
  // without a restart. A normal return means that no work is left.
  for (;;) {
    try {
      shard.io.run();
      return;
    } catch (const std::exception& e) {
      core.logger.Errorf("http: a connection ended by a failure: {}", e.what());
    } catch (...) {
      core.logger.Error("http: a connection ended by an unknown failure");
    }
  }
}

}  // namespace

struct Responder::State {
  std::function<void(Response)> send;
  ~State() {
    // `send` is empty once the request was answered. If it is still set when the last copy goes,
    // the request gets a 500 here.
    if (!send) return;
    Response r;
    r.status = 500;
    r.SetContent("500 internal server error", "text/plain; charset=utf-8");
    r.errors.push_back("the handler gave no answer");
    send(std::move(r));
  }
};

Responder::Responder(std::function<void(Response)> send) : state_(std::make_shared<State>()) {
  state_->send = std::move(send);
}

void Responder::operator()(Response res) const {
  // Takes the function out before calling it, so a second call finds nothing to do and the
  // destructor of State sends no 500.
  if (auto send = std::exchange(state_->send, nullptr)) send(std::move(res));
}

// Tries the routes in the order of registration and returns the first that fits, with its
// pattern's groups in `groups`. On nullptr `groups` keeps its old content. A path that exists
// under another method counts as not found.
const Route* ServerCore::Find(http::verb method, const std::string& path,
                              std::vector<std::string>& groups) {
  if (method == http::verb::head) method = http::verb::get;
  for (const auto& r : routes) {
    // The prefix check rejects most unrelated paths before the costlier match.
    if (r->method != method || !path.starts_with(r->literal)) continue;
    std::string_view rest = std::string_view(path).substr(r->literal.size());
    if (r->shape == PatternShape::kRest || r->shape == PatternShape::kOptionalRest) {
      if (!AnyChars(rest)) continue;
      if (r->shape == PatternShape::kOptionalRest && !rest.empty() && rest[0] != '/') continue;
      // Gives the same single group as the expression would: for "(/.*)?" the path "/ping/a"
      // yields "/a", and "/ping" yields an empty string.
      groups.assign(1, std::string(rest));
      return r.get();
    }
    std::smatch m;
    if (!std::regex_match(path, m, r->re)) continue;
    groups.clear();
    // Starts at 1 because m[0] is the whole match.
    for (size_t i = 1; i < m.size(); ++i) groups.push_back(m[i].str());
    return r.get();
  }
  return nullptr;
}

// Fills shards in order: the first with fewer than kShardFill connections wins, and once none has
// room, the one with the fewest, the lower index on a tie. With F for kShardFill, {F, F - 1, 0}
// picks 1 and {F + 2, F, F + 1} also picks 1. `open` must not be empty, as the result is used as
// an index.
size_t PickShard(const std::vector<size_t>& open) {
  size_t fewest = 0;
  for (size_t i = 0; i < open.size(); ++i) {
    if (open[i] < kShardFill) return i;
    if (open[i] < open[fewest]) fewest = i;
  }
  return fewest;
}

Shard& ServerCore::NextShard() {
  std::vector<size_t> open(shards.size());
  for (size_t i = 0; i < shards.size(); ++i) open[i] = shards[i]->open.load();
  Shard& s = *shards[PickShard(open)];
  // Counted right away, so that the next choice already sees this connection; the caller has to
  // undo it if none comes.
  ++s.open;
  return s;
}

// hardware_concurrency may return 0 when the number is unknown, which becomes 2; 4 stays 4 and 64
// becomes 16.
size_t ServingThreads() { return std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 16); }

HttpServer::HttpServer(std::string host, uint64_t port, std::unique_ptr<ServerCore> core,
                       bool debug, log::Logger& logger)
    : host_(std::move(host)), port_(port), debug_(debug), logger_(logger), core_(std::move(core)) {}

// Waits for Start to finish because its threads still use core_. For that reason the server must
// not be destroyed on a thread that is inside Start, such as in a route handler: the wait would
// never end.
HttpServer::~HttpServer() {
  (void)Stop();
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return !running_; });
}

transport::Info HttpServer::Info() const {
  return transport::Info{"http", fmt::format("{}:{}", host_, port_)};
}

Status HttpServer::Start(const Context& ctx) {
  {
    std::lock_guard lk(mu_);
    if (stopped_) return {};
    if (started_) return Fail("http server already started");
    started_ = true;
    running_ = true;
    auto [c, cancel] = WithCancel(ctx);
    core_->serve_ctx = c;
    cancel_ = cancel;
    // The guards must be in place before the loops run, or a shard without connections would
    // return from run() at once.
    for (auto& sh : core_->shards) sh->busy.emplace(sh->io.get_executor());
    AcceptNext(*core_);
  }
  std::vector<std::thread> threads;
  for (size_t i = 1; i < core_->shards.size(); ++i) {
    threads.emplace_back([core = core_.get(), s = core_->shards[i]] { RunShard(*core, *s); });
  }
  RunShard(*core_, *core_->shards[0]);
  for (auto& t : threads) t.join();
  std::lock_guard lk(mu_);
  running_ = false;
  // Notified with mu_ held, so the waiting destructor cannot go on to destroy cv_ during the call.
  cv_.notify_all();
  return {};
}

Status HttpServer::Stop() {
  Context::CancelFunc cancel;
  bool serving;
  {
    std::lock_guard lk(mu_);
    if (stopped_) return {};
    stopped_ = true;
    cancel = cancel_;
    serving = started_;
    core_->stopped = true;
    // No loop runs before Start, so the acceptor can be closed directly; that frees the port.
    if (!serving && core_->acceptor) {
      boost::system::error_code ignored;
      core_->acceptor->close(ignored);
    }
  }
  if (serving) {
    for (size_t i = 0; i < core_->shards.size(); ++i) {
      auto& s = *core_->shards[i];
      // Posted, not called, because the connections belong to the shard's thread. Stop does not
      // wait for this work; the destructor does.
      asio::post(s.io, [core = core_.get(), &s, first = i == 0] { CloseShard(*core, s, first); });
    }
  }
  // Called after mu_ is released, so nothing that the cancellation sets off runs under the lock.
  // It is empty if Start never ran.
  if (cancel) cancel();
  return {};
}

void HttpServer::Diagnose(std::string_view method, const std::string& pattern) {
  if (debug_) logger_.Debugf("[router-debug] {:<6} {}", method, pattern);
}

void HttpServer::Get(const std::string& pattern, Handler h) {
  Diagnose("GET", pattern);
  core_->routes.push_back(
      MakeRoute(http::verb::get, pattern, 0, BodyErrors::kServer, SyncHandler(std::move(h))));
}

void HttpServer::Get(const std::string& pattern, AsyncHandler h) {
  Diagnose("GET", pattern);
  core_->routes.push_back(MakeRoute(http::verb::get, pattern, 0, BodyErrors::kServer,
                                    transport::AsyncHandler(std::move(h))));
}

void HttpServer::Post(const std::string& pattern, Handler h, size_t max_body,
                      BodyErrors body_errors) {
  Diagnose("POST", pattern);
  core_->routes.push_back(
      MakeRoute(http::verb::post, pattern, max_body, body_errors, SyncHandler(std::move(h))));
}

void HttpServer::Post(const std::string& pattern, AsyncHandler h, size_t max_body,
                      BodyErrors body_errors) {
  Diagnose("POST", pattern);
  core_->routes.push_back(MakeRoute(http::verb::post, pattern, max_body, body_errors,
                                    transport::AsyncHandler(std::move(h))));
}

void HttpServer::Upgrade(std::shared_ptr<WebSocket> ws) {
  Diagnose("GET", ws->Pattern);
  // The handler's copy of `ws` keeps the WebSocket alive as long as the route.
  core_->routes.push_back(
      MakeRoute(http::verb::get, ws->Pattern, 0, BodyErrors::kServer,
                UpgradeHandler([ws](Shard& shard, tcp::socket sock, boost::beast::flat_buffer buf,
                                    Request& req) {
                  ws->Upgrade(shard, std::move(sock), std::move(buf), req);
                })));
}

Result<std::shared_ptr<HttpServer>> NewServer(ServerConfig& cfg, log::Logger& logger) {
  auto core = std::make_unique<ServerCore>(logger);
  core->access_log = loggerMiddleware(logger);
  for (size_t i = 0; i < ServingThreads(); ++i) core->shards.push_back(std::make_shared<Shard>());
  boost::system::error_code ec;
  // Accepts numeric addresses and does no name lookup, so a host such as "localhost" fails here.
  auto addr = asio::ip::make_address(cfg.Host, ec);
  auto fail = [&](boost::system::error_code e) -> Result<std::shared_ptr<HttpServer>> {
    return Fail(Error::FromCode(e.category() == boost::system::system_category()
                                    ? std::error_code(e)
                                    : std::make_error_code(std::errc::address_not_available),
                                fmt::format("listen tcp {}:{}", cfg.Host, cfg.Port)));
  };
  // The range is checked before the cast below: 65536 would become 0 and let the system choose a
  // port.
  if (ec || cfg.Port > 65535) return fail(ec ? ec : asio::error::invalid_argument);
  tcp::endpoint ep(addr, static_cast<uint16_t>(cfg.Port));
  core->acceptor.emplace(core->shards[0]->io);
  // No address or port sharing: a second listener on the same port must fail.
  core->acceptor->open(ep.protocol(), ec);
  // Each step runs only if the one before succeeded, so `ec` keeps the first error.
  if (!ec) core->acceptor->bind(ep, ec);
  if (!ec) core->acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec);
  // Turns a requested port of 0 into the one bound. Clients can connect from here on, but they
  // wait in the listen queue until Start accepts them.
  cfg.Port = core->acceptor->local_endpoint().port();
  return std::shared_ptr<HttpServer>(
      new HttpServer(cfg.Host, cfg.Port, std::move(core), cfg.Debug, logger));
}

std::string Request::Header(std::string_view name) const {
  auto it = msg.find(name);
  return it == msg.end() ? std::string() : std::string(it->value());
}

std::string Response::Header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : std::string(it->value());
}

// `out` is cleared first, so `in` must not view it. After a false return it holds the part decoded
// so far.
bool DecodePath(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    // Both digits must be there: "%4" at the end fails, while in "a%41" the last digit is at index
    // 3 of 4.
    if (i + 2 >= in.size()) return false;
    int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    // "%41" gives 4 * 16 + 1 = 65, "A".
    char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return false;
    out.push_back(c);
    // Skips the digits, so the text is decoded once: "%2541" becomes "%41", not "A".
    i += 2;
  }
  return true;
}

}  // namespace pos::transport
