// The WebSocket registry of the page server beside a plain Beast echo server, measured in the
// same run with the same client:
//   - 1,000 text messages each way on one connection (the client sends them all while it reads
//     the echoes), repeated;
//   - a broadcast of one message to 100 connections, until every connection has it, repeated.
// The registry's echo goes through its reader task, the handler's queue and the writer task; the
// plain server writes each message back from its read handler.
//
//   ws_bench [rounds]
#include <fmt/format.h>

#include <algorithm>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "pkg/log/memory_logger.h"
#include "pkg/transport/http_server.h"
#include "pkg/transport/websocket.h"

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// ---- The plain Beast echo server ---------------------------------------------------------------

class PlainSession : public std::enable_shared_from_this<PlainSession> {
 public:
  explicit PlainSession(tcp::socket s) : ws_(std::move(s)) {}
  void Run(std::function<void(std::shared_ptr<PlainSession>)> joined) {
    ws_.async_accept([self = shared_from_this(), joined](const boost::system::error_code& ec) {
      if (ec) return;
      joined(self);
      self->Read();
    });
  }
  // From any thread: queue a message and write it on the session's strand.
  void Send(std::string m) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), m = std::move(m)]() mutable {
      self->out_.push_back(std::move(m));
      if (self->out_.size() == 1) self->Write();
    });
  }

 private:
  void Read() {
    ws_.async_read(buf_, [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
      if (ec) return;
      self->out_.push_back(beast::buffers_to_string(self->buf_.data()));
      self->buf_.consume(self->buf_.size());
      if (self->out_.size() == 1) self->Write();
      self->Read();
    });
  }
  void Write() {
    ws_.text(true);
    ws_.async_write(asio::buffer(out_.front()),
                    [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
                      if (ec) return;
                      self->out_.pop_front();
                      if (!self->out_.empty()) self->Write();
                    });
  }
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buf_;
  std::deque<std::string> out_;
};

class PlainServer {
 public:
  explicit PlainServer(size_t threads) : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    Accept();
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~PlainServer() {
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  size_t Count() {
    std::lock_guard lk(mu_);
    return sessions_.size();
  }
  void Broadcast(const std::string& m) {
    std::vector<std::shared_ptr<PlainSession>> all;
    {
      std::lock_guard lk(mu_);
      all = sessions_;
    }
    for (auto& s : all) s->Send(m);
  }

 private:
  void Accept() {
    acceptor_.async_accept(asio::make_strand(io_), [this](const boost::system::error_code& ec,
                                                          tcp::socket s) {
      if (ec) return;
      s.set_option(tcp::no_delay(true));
      std::make_shared<PlainSession>(std::move(s))->Run([this](std::shared_ptr<PlainSession> p) {
        std::lock_guard lk(mu_);
        sessions_.push_back(std::move(p));
      });
      Accept();
    });
  }
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::mutex mu_;
  std::vector<std::shared_ptr<PlainSession>> sessions_;
  std::vector<std::thread> threads_;
};

// ---- The client --------------------------------------------------------------------------------

using Stream = websocket::stream<tcp::socket>;

std::unique_ptr<Stream> Connect(asio::io_context& io, uint16_t port, const std::string& path) {
  auto ws = std::make_unique<Stream>(io);
  beast::get_lowest_layer(*ws).connect({asio::ip::make_address("127.0.0.1"), port});
  beast::get_lowest_layer(*ws).set_option(tcp::no_delay(true));
  ws->handshake("127.0.0.1:" + std::to_string(port), path);
  return ws;
}

// Sends `n` messages on one connection while reading the `n` echoes; gives the seconds taken.
double EchoRound(uint16_t port, const std::string& path, int n) {
  asio::io_context io;
  auto ws = Connect(io, port, path);
  const std::string msg(64, 'm');
  int sent = 0, got = 0;
  beast::flat_buffer buf;
  std::function<void()> write = [&] {
    ws->text(true);
    ws->async_write(asio::buffer(msg), [&](const boost::system::error_code& ec, size_t) {
      if (!ec && ++sent < n) write();
    });
  };
  std::function<void()> read = [&] {
    ws->async_read(buf, [&](const boost::system::error_code& ec, size_t) {
      buf.consume(buf.size());
      if (!ec && ++got < n) read();
    });
  };
  auto t0 = Clock::now();
  write();
  read();
  io.run();
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (got != n) fmt::print(stderr, "echo: {} of {} came back\n", got, n);
  return s;
}

// 100 connections that each count what arrives.
struct Listeners {
  Listeners(uint16_t port, const std::string& path, int count) {
    for (int i = 0; i < count; ++i) streams.push_back(Connect(io, port, path));
    bufs.resize(streams.size());
    for (size_t i = 0; i < streams.size(); ++i) Read(i);
    thread = std::thread([this] { io.run(); });
  }
  ~Listeners() {
    for (auto& s : streams) {
      asio::post(io, [&s] {
        boost::system::error_code ignored;
        beast::get_lowest_layer(*s).close(ignored);
      });
    }
    thread.join();
  }
  void Read(size_t i) {
    streams[i]->async_read(bufs[i], [this, i](const boost::system::error_code& ec, size_t) {
      if (ec) return;
      bufs[i].consume(bufs[i].size());
      ++received;
      Read(i);
    });
  }
  asio::io_context io;
  std::vector<std::unique_ptr<Stream>> streams;
  std::vector<beast::flat_buffer> bufs;
  std::atomic<uint64_t> received{0};
  std::thread thread;
};

// Broadcasts `rounds` messages, each once every connection has the one before; gives the
// latency of each broadcast in milliseconds.
std::vector<double> BroadcastRounds(Listeners& l, const std::function<void(const std::string&)>& b,
                                    int rounds) {
  std::vector<double> ms;
  const uint64_t n = l.streams.size();
  for (int r = 0; r < rounds; ++r) {
    uint64_t want = l.received + n;
    auto t0 = Clock::now();
    b("broadcast " + std::to_string(r));
    while (l.received < want) std::this_thread::yield();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
#ifndef NDEBUG
  fmt::print("warning: a debug build; measure a Release build\n");
#endif
  pos::log::NullLogger lg;
  pos::transport::ServerConfig cfg{"127.0.0.1", 0, false};
  auto svr = *pos::transport::NewServer(cfg, lg);
  auto ws = std::make_shared<pos::transport::WebSocket>(
      "/ws",
      [](std::shared_ptr<pos::transport::WebSocketConn> c, std::optional<pos::Error>) {
        while (auto m = c->Read().Recv()) (void)c->WriteMessage(m->MsgType, std::move(m->Data));
      },
      &lg);
  svr->Upgrade(ws);
  std::jthread serving([&] { (void)svr->Start(pos::Context::Background()); });
  const auto ours = static_cast<uint16_t>(svr->Port());
  PlainServer plain(pos::transport::ServingThreads());

  fmt::print("{} rounds, {} I/O threads each\n\n", rounds, pos::transport::ServingThreads());
  std::vector<double> a, b;
  for (int i = 0; i < rounds; ++i) {
    a.push_back(EchoRound(ours, "/ws", 1000));
    b.push_back(EchoRound(plain.Port(), "/", 1000));
  }
  double ra = 1000 / Median(a), rb = 1000 / Median(b);
  fmt::print(
      "1,000 messages each way, one connection  registry {:>9.0f} msg/s   plain Beast {:>9.0f} "
      "msg/s   ratio {:.2f}\n",
      ra, rb, ra / rb);

  std::vector<double> la, lb;
  {
    Listeners l(ours, "/ws", 100);
    while (ws->GetConn("100") == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    la = BroadcastRounds(
        l, [&](const std::string& m) { (void)ws->BroadcastMsg(pos::transport::TextMessage, m); },
        rounds * 10);
  }
  {
    Listeners l(plain.Port(), "/", 100);
    while (plain.Count() < 100) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    lb = BroadcastRounds(
        l, [&](const std::string& m) { plain.Broadcast(m); }, rounds * 10);
  }
  auto p99 = [](const std::vector<double>& v) {
    return v[std::min(v.size() - 1, v.size() * 99 / 100)];
  };
  fmt::print(
      "broadcast to 100 connections             registry p50 {:.3f} ms p99 {:.3f} ms   plain "
      "Beast p50 {:.3f} ms p99 {:.3f} ms   p50 ratio {:.2f}\n",
      Median(la), p99(la), Median(lb), p99(lb), Median(lb) / Median(la));
  (void)svr->Stop();
  return 0;
}
