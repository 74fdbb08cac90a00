#include "pkg/transport/websocket.h"

#include <gtest/gtest.h>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <optional>
#include <thread>

#include "pkg/base/log/memory_logger.h"
#include "pkg/transport/http_server.h"
#include "pkg/transport/testing/http_client.h"

namespace pos::transport {
namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A plain WebSocket client of the test.
struct WsClient {
  // `rcvbuf` > 0 keeps the client's receive window small.
  explicit WsClient(uint16_t port, const std::string& path = "/ws", int rcvbuf = 0) : ws(io) {
    auto& s = beast::get_lowest_layer(ws);
    s.open(tcp::v4());
    if (rcvbuf > 0) s.set_option(asio::socket_base::receive_buffer_size(rcvbuf));
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    ws.handshake("127.0.0.1:" + std::to_string(port), path);
  }
  void Send(const std::string& text) {
    ws.text(true);
    ws.write(asio::buffer(text));
  }
  std::string Receive() {
    beast::flat_buffer b;
    ws.read(b);
    return beast::buffers_to_string(b.data());
  }
  // The next message, or none when none came within `d` (the connection is then unusable).
  std::optional<std::string> ReceiveFor(std::chrono::milliseconds d) {
    beast::flat_buffer b;
    std::optional<boost::system::error_code> done;
    ws.async_read(b, [&](const boost::system::error_code& ec, size_t) { done = ec; });
    io.restart();
    io.run_for(d);
    if (!done) {
      beast::get_lowest_layer(ws).cancel();
      io.restart();
      io.run();
      return std::nullopt;
    }
    if (*done) return std::nullopt;
    return beast::buffers_to_string(b.data());
  }
  asio::io_context io;
  websocket::stream<tcp::socket> ws;
};

// Polls `cond` for up to 30 s.
template <class F>
bool Eventually(F cond) {
  for (int i = 0; i < 3000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

class WebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerConfig cfg{"127.0.0.1", 0, false};
    svr_ = *NewServer(cfg, lg_);
    ws_ = std::make_shared<WebSocket>(
        "/ws",
        [this](std::shared_ptr<WebSocketConn> c, std::optional<Error>) {
          while (auto m = c->Read().Recv()) {
            (void)c->WriteMessage(m->MsgType, "echo:" + m->Data);
          }
        },
        &lg_);
    ws_->Timings.queue = 200ms;
    svr_->Upgrade(ws_);
    task_ = std::jthread([this] { (void)svr_->Start(Context::Background()); });
  }
  void TearDown() override {
    (void)svr_->Stop();
    task_.join();
  }
  uint16_t Port() const { return static_cast<uint16_t>(svr_->Port()); }
  // The registered connection other than `known`.
  std::shared_ptr<WebSocketConn> NewConn(const std::vector<std::string>& known) {
    std::shared_ptr<WebSocketConn> found;
    Eventually([&] {
      for (int i = 1; i < 100 && !found; ++i) {
        std::string id = std::to_string(i);
        if (std::find(known.begin(), known.end(), id) == known.end()) found = ws_->GetConn(id);
      }
      return found != nullptr;
    });
    return found;
  }

  log::MemoryLogger lg_;
  std::shared_ptr<HttpServer> svr_;
  std::shared_ptr<WebSocket> ws_;
  std::jthread task_;
};

TEST_F(WebSocketTest, MessagesBothWaysInOrderAndAClosedConnectionLeaves) {
  WsClient client(Port());
  for (int i = 0; i < 200; ++i) client.Send("m" + std::to_string(i));
  for (int i = 0; i < 200; ++i) ASSERT_EQ(client.Receive(), "echo:m" + std::to_string(i));

  auto conn = NewConn({});
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(ws_->SendMsg(conn->ID(), TextMessage, "pushed"));
  EXPECT_EQ(client.Receive(), "pushed");
  EXPECT_TRUE(ws_->SendMsg("no-such-id", TextMessage, "x"));  // sends nothing, no error
  EXPECT_NE(conn->RemoteAddr().find("127.0.0.1:"), std::string::npos);

  // The client goes: the reader ends and the connection leaves the registry.
  beast::get_lowest_layer(client.ws).close();
  EXPECT_TRUE(Eventually([&] { return ws_->GetConn(conn->ID()) == nullptr; }));
  EXPECT_FALSE(conn->WriteMessage(TextMessage, "late"));
}

// The handler and the writers that wait for room sleep between runs of messages; each new run
// wakes them, however short.
TEST_F(WebSocketTest, PausesBetweenMessagesLoseNoWakeUp) {
  ws_->Timings.queue = 60s;
  ws_->lg = nullptr;  // no debug lines of large messages
  WsClient client(Port());
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(20ms);  // the handler sleeps now
    client.Send("m" + std::to_string(i));
    EXPECT_EQ(client.ReceiveFor(30s), "echo:m" + std::to_string(i));
  }

  // Writes that outrun the socket wait for room again and again; none waits out the queue time
  // (a lost wake-up would: that write fails).
  auto conn = NewConn({});
  ASSERT_NE(conn, nullptr);
  const std::string big(256 * 1024, 'b');
  int received = 0;
  std::jthread reader([&] {
    try {
      while (received < 100 && client.Receive() == big) ++received;
    } catch (const std::exception&) {  // the connection closed
    }
  });
  int sent = 0;
  while (sent < 100 && conn->WriteMessage(BinaryMessage, big)) ++sent;
  EXPECT_EQ(sent, 100);
  if (sent < 100) (void)conn->Close();
  reader.join();
  EXPECT_EQ(received, sent);
}

TEST_F(WebSocketTest, FullQueueTimesOutAndBroadcastGivesTheLastFailure) {
  ws_->lg = nullptr;  // no debug lines of megabyte messages
  WsClient a(Port());
  auto ca = NewConn({});
  WsClient b(Port(), "/ws", 4096);  // never reads: its writer gets stuck
  auto cb = NewConn({ca->ID()});
  WsClient c(Port());
  auto cc = NewConn({ca->ID(), cb->ID()});
  ASSERT_TRUE(ca && cb && cc);
  ASSERT_LT(ca->ID(), cb->ID());
  ASSERT_LT(cb->ID(), cc->ID());

  // Large messages fill b's socket buffers, then its queue of ten.
  const std::string big(1 << 20, 'x');
  Status st;
  auto t0 = std::chrono::steady_clock::now();
  int sent = 0;
  for (; sent < 200 && st; ++sent) st = cb->WriteMessage(BinaryMessage, big);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrSendMsgTimeOut));
  EXPECT_EQ(st.error().Text(), "send msg time out");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s) << sent << " messages queued";

  // b fails, c after it succeeds: the broadcast gives b's error.
  auto all = ws_->BroadcastMsg(TextMessage, "to all");
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().Text(), "send msg time out");
  EXPECT_EQ(a.Receive(), "to all");
  EXPECT_EQ(c.Receive(), "to all");
}

TEST_F(WebSocketTest, OnlyRegisteredPatternsUpgrade) {
  // An upgrade elsewhere is the router's plain 404.
  testing::HttpClient http("127.0.0.1", Port());
  testing::Headers upgrade = {{"Connection", "Upgrade"},
                              {"Upgrade", "websocket"},
                              {"Sec-WebSocket-Version", "13"},
                              {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  auto r = http.Get("/other", upgrade);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "404 page not found");
  // The pattern without an upgrade, and an upgrade from another site, are refused.
  r = http.Get("/ws");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  auto foreign = upgrade;
  foreign.emplace_back("Origin", "http://evil.example");
  r = http.Get("/ws", foreign);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(ws_->GetConn("1"), nullptr);
}

}  // namespace
}  // namespace pos::transport
