/*
 * Keeps the upgraded connections of one route in a map by id and passes outgoing messages to them.
 * Upgrade checks the origin, hands the socket to a new connection and, once the handshake
 * succeeds, gives it an id, starts its reader, registers it and runs the handler on its own task.
 * mu_ guards the map alone: senders copy the shared_ptr out and write after releasing it.
 * Connections refer to the registry weakly and call DelConn as they close.
 */
#include "pkg/transport/websocket.h"

#include <boost/beast/http/write.hpp>

#include "pkg/transport/websocket_conn.h"

namespace pos::transport {

namespace {

// The host of an Origin value ("http://host:port" gives "host:port"), lower-cased.
std::string OriginHost(std::string_view origin) {
  size_t scheme = origin.find("://");
  std::string_view rest = scheme == std::string_view::npos ? origin : origin.substr(scheme + 3);
  rest = rest.substr(0, rest.find('/'));
  std::string out(rest);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool SameOrigin(const Request& req) {
  if (!req.HasHeader("Origin")) return true;
  std::string host = req.Header("Host");
  for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return OriginHost(req.Header("Origin")) == host;
}

// Answers a refused upgrade and closes.
void Refuse(asio::ip::tcp::socket sock, int status, std::string text) {
  // The write outlives this call, so its callback shares ownership of the socket and the message.
  auto s = std::make_shared<asio::ip::tcp::socket>(std::move(sock));
  auto m = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status),
                                                               11, std::move(text));
  m->set(http::field::content_type, "text/plain; charset=utf-8");
  m->set(http::field::sec_websocket_version, "13");
  m->keep_alive(false);
  m->prepare_payload();
  http::async_write(*s, *m, [s, m](const boost::system::error_code&, size_t) {
    boost::system::error_code ignored;
    s->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    s->close(ignored);
  });
}

}  // namespace

WebSocket::WebSocket(std::string pattern, WebSocketFunc handler, log::Logger* lg)
    : Pattern(std::move(pattern)), Handler(std::move(handler)), lg(lg) {}

WebSocket::~WebSocket() {
  std::map<std::string, std::shared_ptr<WebSocketConn>> open;
  {
    std::unique_lock lk(mu_);
    open.swap(clients_);
  }
  for (auto& [id, c] : open) (void)c->Close();
  // Joined after the closes, which end the read queues: a handler waiting for its next message
  // leaves its loop instead of holding up the join.
  handlers_.Join();
}

std::string WebSocket::NewID() {
  if (nextID) return nextID();
  return std::to_string(++counter_);
}

void WebSocket::Upgrade(Shard& shard, asio::ip::tcp::socket sock, boost::beast::flat_buffer,
                        Request& req) {
  bool allowed = upgrader.CheckOrigin ? upgrader.CheckOrigin(req) : SameOrigin(req);
  if (!allowed) {
    const char* why = "websocket: request origin not allowed by Upgrader.CheckOrigin";
    if (lg) lg->Error(why);
    return Refuse(std::move(sock), 403, why);
  }
  std::weak_ptr<WebSocket> weak = weak_from_this();
  auto c = std::make_shared<websocketConn>(shard, std::move(sock), weak, Timings, lg);
  c->Accept(req, Header, upgrader, [weak, c](bool ok) {
    auto self = weak.lock();
    if (!ok || !self) return c->CloseNow();
    // Run sets the id that AddConn uses as the key, so it comes first.
    c->Run(self->NewID());
    self->AddConn(c);
    if (!self->Handler) return;
    // The registry joins its handler tasks before it goes.
    self->handlers_.Go([ws = self.get(), c] {
      try {
        ws->Handler(c, std::nullopt);
      } catch (const std::exception& e) {
        if (ws->lg) ws->lg->Errorf("websocket handler failed: {}", e.what());
      }
      (void)c->Close();
    });
  });
}

void WebSocket::AddConn(const std::shared_ptr<WebSocketConn>& c) {
  std::unique_lock lk(mu_);
  clients_[c->ID()] = c;
}

void WebSocket::DelConn(const WebSocketConn& c) {
  std::unique_lock lk(mu_);
  auto it = clients_.find(c.ID());
  // nextID may repeat an id, and AddConn then replaces the older entry; comparing addresses keeps
  // the older connection's close from removing the newer one.
  if (it != clients_.end() && it->second.get() == &c) clients_.erase(it);
}

std::shared_ptr<WebSocketConn> WebSocket::GetConn(const std::string& id) const {
  std::shared_lock lk(mu_);
  auto it = clients_.find(id);
  return it == clients_.end() ? nullptr : it->second;
}

Status WebSocket::SendMsg(const std::string& id, int type, std::string data) const {
  auto c = GetConn(id);
  if (!c) return {};
  return c->WriteMessage(type, std::move(data));
}

Status WebSocket::BroadcastMsg(int type, const std::string& data) const {
  // The walk is over a copy: a write that waits for room holds no lock that a closing
  // connection needs.
  std::vector<std::shared_ptr<WebSocketConn>> all;
  {
    std::shared_lock lk(mu_);
    all.reserve(clients_.size());
    for (const auto& [id, c] : clients_) all.push_back(c);
  }
  Status last;
  // One after another, so waits add up: three full queues at 2 s each take about 6 s.
  for (const auto& c : all) {
    if (auto st = c->WriteMessage(type, data); !st) last = st;
  }
  return last;
}

}  // namespace pos::transport
