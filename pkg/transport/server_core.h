// The inside of an HttpServer: its routes and its shards. A shard is one I/O thread with its own
// context; every connection lives on one shard from accept to close, so a connection's handlers
// never run at the same time and need no lock.
#pragma once

#include <atomic>
#include <boost/beast/core/flat_buffer.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <unordered_set>
#include <variant>
#include <vector>

#include "pkg/base/asio/asio.h"
#include "pkg/base/context.h"
#include "pkg/base/log/logger.h"
#include "pkg/transport/access_log.h"
#include "pkg/transport/http_message.h"

namespace pos::transport {

class Responder;

// A connection of a shard that Stop closes at once.
class ServerConn {
 public:
  virtual ~ServerConn() = default;
  // On the shard's thread.
  virtual void CloseNow() = 0;
};

// Stop closes every connection of a shard and lets its loop run out of work, so that every
// pending handler has run and let go of its connection before Start returns.
struct Shard : std::enable_shared_from_this<Shard> {
  // Connections open on this shard; touched on its thread only.
  std::unordered_set<ServerConn*> conns;
  // HTTP connections given to this shard and not yet ended: counted by the acceptor, which
  // chooses the shard, and by the connection's end on the shard.
  std::atomic<size_t> open{0};
  // Keeps the loop running while idle; from Start to Stop.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> busy;
  // Last, so that it goes first: connections still held by its handlers end while `conns` lives.
  asio::io_context io{1};
};

using SyncHandler = std::function<void(const Context&, Request&, Response&)>;
using AsyncHandler = std::function<void(const Context&, Request&, Responder)>;
// Takes the connection over: the socket, the bytes read after the request, the request.
using UpgradeHandler =
    std::function<void(Shard&, asio::ip::tcp::socket, boost::beast::flat_buffer, Request&)>;

// How a route's pattern is matched: by its regular expression, or, for the two shapes that the
// routes take, by its literal beginning and a look at the rest (no line break, which "." does
// not match), with the group the expression would give.
enum class PatternShape {
  kRegex,
  kRest,          // literal "(.*)": the rest is the group
  kOptionalRest,  // literal "(/.*)?": nothing more, or "/" and more, is the group
};

struct Route {
  http::verb method;  // GET routes also answer HEAD
  std::string pattern;
  std::regex re;
  std::string literal;  // the pattern's plain beginning, for a quick refusal
  PatternShape shape = PatternShape::kRegex;
  size_t max_body = 0;
  BodyErrors body_errors = BodyErrors::kServer;
  std::variant<SyncHandler, AsyncHandler, UpgradeHandler> handler;
};

struct ServerCore {
  explicit ServerCore(log::Logger& lg) : logger(lg) {}

  // The route for a request, or none.
  const Route* Find(http::verb method, const std::string& path, std::vector<std::string>& groups);
  // The shard for an accepted connection (counted as open there; see PickShard).
  Shard& NextShard();

  log::Logger& logger;
  AccessLogStep access_log;
  // Connections may outlive a server's routes (WebSocket connections hold their shard), never
  // the shards: the shards go after the routes.
  std::vector<std::shared_ptr<Shard>> shards;
  std::vector<std::unique_ptr<Route>> routes;  // added before Start, read-only afterwards
  Context serve_ctx = Context::Background();   // set by Start before any request
  std::atomic<bool> stopped{false};
  std::optional<asio::ip::tcp::acceptor> acceptor;  // on shards[0]
};

// A few connections need no more than a few threads: one thread serves them with less waiting
// than many threads that each wake for one. So connections fill the first shards up to this
// many each, and only more of them spread over the others.
inline constexpr size_t kShardFill = 4;

// The index of the shard for a new connection, given each shard's open connections: the first
// with fewer than kShardFill, else the one with the fewest (the first of them).
size_t PickShard(const std::vector<size_t>& open);

// Starts serving one accepted socket on `shard` (on the shard's thread).
void ServeConnection(ServerCore& core, Shard& shard, asio::ip::tcp::socket sock);

}  // namespace pos::transport
