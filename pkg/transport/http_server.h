// The loopback HTTP server: a listener opened at creation (so the port is known before serving),
// a router, the access log and request contexts derived from the context given to Start.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "pkg/context.h"
#include "pkg/error.h"
#include "pkg/log/logger.h"
#include "pkg/transport/server.h"

namespace pos::transport {

// The settings of NewServer. NewServer writes the address actually bound back into Host and Port.
struct ServerConfig {
  std::string Host;
  uint64_t Port = 0;  // 0 lets the system choose
  bool Debug = false;
};

// How long an idle kept-alive connection stays open. The router serves each connection on one
// task of a fixed pool, so idle connections must not hold their task for ever.
inline constexpr std::chrono::seconds kKeepAliveIdle{5};
// How many requests one kept-alive connection may carry before the server closes it.
inline constexpr size_t kKeepAliveRequests = 10000;
// How many connections are served at once.
inline constexpr size_t kServingTasks = 64;

class HttpServer : public Server {
 public:
  // A route handler. `ctx` derives from the context given to Start and ends when the server stops.
  using Handler =
      std::function<void(const Context& ctx, const httplib::Request&, httplib::Response&)>;
  // A route handler that reads the body itself, as it arrives.
  using ReaderHandler = std::function<void(const Context& ctx, const httplib::Request&,
                                           httplib::Response&, const httplib::ContentReader&)>;

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer() override;

  // Schema "http", Address "host:port".
  transport::Info Info() const override;
  // Serves on the listener until Stop; no error when ended through Stop.
  Status Start(const Context& ctx) override;
  // Closes the listener and ends every request context at once; connections still open end
  // after their current answer. Safe before Start (a later Start then returns at once) and twice.
  Status Stop() override;

  const std::string& Host() const { return host_; }
  uint64_t Port() const { return port_; }

  // Routes GET (and HEAD) / POST requests whose whole path matches the regular expression.
  void Get(const std::string& pattern, Handler h);
  void Post(const std::string& pattern, Handler h);
  void Post(const std::string& pattern, ReaderHandler h);

 private:
  friend Result<std::shared_ptr<HttpServer>> NewServer(ServerConfig& cfg, log::Logger& logger);
  class Router;
  HttpServer(std::string host, uint64_t port, std::unique_ptr<Router> router, bool debug,
             log::Logger& logger);
  Context RequestContext() const;
  void Diagnose(std::string_view method, const std::string& pattern);

  std::string host_;
  uint64_t port_ = 0;
  std::unique_ptr<Router> router_;
  bool debug_ = false;
  log::Logger& logger_;

  mutable std::mutex mu_;
  bool started_ = false;                       // guarded by mu_
  bool stopped_ = false;                       // guarded by mu_
  Context serve_ctx_ = Context::Background();  // guarded by mu_
  Context::CancelFunc cancel_;                 // guarded by mu_
};

// Opens the listener at cfg.Host:cfg.Port and makes the server; the error is the listener's.
// Every request, unmatched paths included, leaves one access-log line at debug level.
Result<std::shared_ptr<HttpServer>> NewServer(ServerConfig& cfg, log::Logger& logger);

}  // namespace pos::transport
