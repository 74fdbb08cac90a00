// The loopback HTTP server: one asynchronous listener, opened at creation (so the port is known
// before serving), with a router, the access log and WebSocket upgrades, served by a few I/O
// threads that each carry many connections. Idle or slow connections cost no thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "pkg/base/context.h"
#include "pkg/base/error.h"
#include "pkg/base/log/logger.h"
#include "pkg/transport/http_message.h"
#include "pkg/transport/server.h"

namespace pos::transport {

class WebSocket;
struct ServerCore;

// The settings of NewServer. NewServer writes the address actually bound back into Host and Port.
struct ServerConfig {
  std::string Host;
  uint64_t Port = 0;  // 0 lets the system choose
  bool Debug = false;
};

// The largest body a POST route reads unless it says otherwise.
inline constexpr size_t kDefaultMaxBody = 1024 * 1024;

// The answer of an asynchronous handler: call it once, from any thread (copies share it). When
// the last copy goes unanswered, the request is answered 500.
class Responder {
 public:
  explicit Responder(std::function<void(Response)> send);
  void operator()(Response res) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class HttpServer : public Server {
 public:
  // A route handler, run on an I/O thread: it must not block for long. `ctx` ends when the
  // server stops.
  using Handler = std::function<void(const Context& ctx, Request&, Response&)>;
  // A route handler that answers later through the Responder.
  using AsyncHandler = std::function<void(const Context& ctx, Request&, Responder)>;

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  // Stops the server and waits until Start has returned.
  ~HttpServer() override;

  // Schema "http", Address "host:port".
  transport::Info Info() const override;
  // Serves on the listener until Stop; no error when ended through Stop.
  Status Start(const Context& ctx) override;
  // Closes the listener and every open connection at once, without waiting for requests in
  // progress, and ends every request context. Safe before Start (a later Start then returns at
  // once) and twice.
  Status Stop() override;

  const std::string& Host() const { return host_; }
  uint64_t Port() const { return port_; }

  // Routes GET (and HEAD) and POST requests whose whole decoded path matches the regular
  // expression; the first route that matches serves. Add routes before Start. A POST body
  // longer than `max_body` is not read (see BodyErrors).
  void Get(const std::string& pattern, Handler h);
  void Get(const std::string& pattern, AsyncHandler h);
  void Post(const std::string& pattern, Handler h, size_t max_body = kDefaultMaxBody,
            BodyErrors body_errors = BodyErrors::kServer);
  void Post(const std::string& pattern, AsyncHandler h, size_t max_body = kDefaultMaxBody,
            BodyErrors body_errors = BodyErrors::kServer);
  // Registers a GET route at ws->Pattern whose requests are upgraded to connections of `ws`.
  void Upgrade(std::shared_ptr<WebSocket> ws);

 private:
  friend Result<std::shared_ptr<HttpServer>> NewServer(ServerConfig& cfg, log::Logger& logger);
  HttpServer(std::string host, uint64_t port, std::unique_ptr<ServerCore> core, bool debug,
             log::Logger& logger);
  void Diagnose(std::string_view method, const std::string& pattern);

  std::string host_;
  uint64_t port_ = 0;
  bool debug_ = false;
  log::Logger& logger_;
  std::unique_ptr<ServerCore> core_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;        // guarded by mu_
  bool stopped_ = false;        // guarded by mu_
  bool running_ = false;        // guarded by mu_; Start serves
  Context::CancelFunc cancel_;  // guarded by mu_
};

// Opens the listener at cfg.Host:cfg.Port and makes the server; the error is the listener's.
// Every request, unmatched paths included, leaves one access-log line at debug level.
Result<std::shared_ptr<HttpServer>> NewServer(ServerConfig& cfg, log::Logger& logger);

// How many I/O threads a server runs.
size_t ServingThreads();

}  // namespace pos::transport
