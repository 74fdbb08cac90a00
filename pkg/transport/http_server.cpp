#include "pkg/transport/http_server.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "pkg/transport/access_log.h"

namespace pos::transport {

// The router: the HTTP library's server, with a way to close its listener also before serving.
class HttpServer::Router : public httplib::Server {
 public:
  // Closes the listening socket; the serving loop then ends (or never starts).
  void CloseListener() {
    socket_t s = svr_sock_.exchange(INVALID_SOCKET);
    if (s != INVALID_SOCKET) {
      ::shutdown(s, SHUT_RDWR);
      httplib::detail::close_socket(s);
    }
  }
};

HttpServer::HttpServer(std::string host, uint64_t port, std::unique_ptr<Router> router, bool debug,
                       log::Logger& logger)
    : host_(std::move(host)),
      port_(port),
      router_(std::move(router)),
      debug_(debug),
      logger_(logger) {}

HttpServer::~HttpServer() { (void)Stop(); }

transport::Info HttpServer::Info() const {
  return transport::Info{"http", fmt::format("{}:{}", host_, port_)};
}

Status HttpServer::Start(const Context& ctx) {
  {
    std::lock_guard lk(mu_);
    if (stopped_) return {};
    if (started_) return Fail("http server already started");
    started_ = true;
    auto [c, cancel] = WithCancel(ctx);
    serve_ctx_ = c;
    cancel_ = cancel;
  }
  bool ok = router_->listen_after_bind();
  std::lock_guard lk(mu_);
  if (stopped_) return {};
  return ok ? Status{} : Fail(fmt::format("http: serve on {}:{} failed", host_, port_));
}

Status HttpServer::Stop() {
  Context::CancelFunc cancel;
  {
    std::lock_guard lk(mu_);
    if (stopped_) return {};
    stopped_ = true;
    cancel = cancel_;
  }
  router_->CloseListener();
  if (cancel) cancel();
  return {};
}

Context HttpServer::RequestContext() const {
  std::lock_guard lk(mu_);
  return serve_ctx_;
}

void HttpServer::Diagnose(std::string_view method, const std::string& pattern) {
  if (debug_) logger_.Debugf("[router-debug] {:<6} {}", method, pattern);
}

namespace {

// Runs `fn` with a context of its own below `parent`, ended when `fn` returns.
template <class F>
void WithRequestContext(const Context& parent, F&& fn) {
  auto [ctx, cancel] = WithCancel(parent);
  struct Guard {
    Context::CancelFunc& c;
    ~Guard() { c(); }
  } guard{cancel};
  fn(ctx);
}

}  // namespace

void HttpServer::Get(const std::string& pattern, Handler h) {
  Diagnose("GET", pattern);
  router_->Get(
      pattern, [this, h = std::move(h)](const httplib::Request& req, httplib::Response& res) {
        WithRequestContext(RequestContext(), [&](const Context& ctx) { h(ctx, req, res); });
      });
}

void HttpServer::Post(const std::string& pattern, Handler h) {
  Diagnose("POST", pattern);
  router_->Post(
      pattern, [this, h = std::move(h)](const httplib::Request& req, httplib::Response& res) {
        WithRequestContext(RequestContext(), [&](const Context& ctx) { h(ctx, req, res); });
      });
}

void HttpServer::Post(const std::string& pattern, ReaderHandler h) {
  Diagnose("POST", pattern);
  router_->Post(
      pattern, [this, h = std::move(h)](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& reader) {
        WithRequestContext(RequestContext(), [&](const Context& ctx) { h(ctx, req, res, reader); });
      });
}

Result<std::shared_ptr<HttpServer>> NewServer(ServerConfig& cfg, log::Logger& logger) {
  auto router = std::make_unique<HttpServer::Router>();
  // No read or write limits of the server's own beyond what keeps a stuck peer from holding a
  // serving task for ever.
  router->set_read_timeout(std::chrono::hours(1));
  router->set_write_timeout(std::chrono::hours(1));
  router->set_keep_alive_timeout(kKeepAliveIdle.count());
  router->set_keep_alive_max_count(kKeepAliveRequests);
  // No address or port sharing: a second listener on the same port must fail.
  router->set_socket_options([](socket_t) {});
  router->set_tcp_nodelay(true);
  router->new_task_queue = [] { return new httplib::ThreadPool(kServingTasks); };
  errno = 0;
  int port = -1;
  if (cfg.Port == 0) {
    port = router->bind_to_any_port(cfg.Host);
  } else if (cfg.Port <= 65535 && router->bind_to_port(cfg.Host, static_cast<int>(cfg.Port))) {
    port = static_cast<int>(cfg.Port);
  }
  if (port <= 0) {
    int code = errno != 0 ? errno : EADDRNOTAVAIL;
    return Fail(Error::FromErrno(code, fmt::format("listen tcp {}:{}", cfg.Host, cfg.Port)));
  }
  cfg.Port = static_cast<uint64_t>(port);
  loggerMiddleware(*router, logger);
  return std::shared_ptr<HttpServer>(
      new HttpServer(cfg.Host, cfg.Port, std::move(router), cfg.Debug, logger));
}

}  // namespace pos::transport
