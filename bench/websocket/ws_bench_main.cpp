// The WebSocket registry of the page server beside a plain Beast echo server, measured in the
// same run with the same client:
//   - 1,000 text messages each way on one connection (the client sends them all while it reads
//     the echoes), repeated;
//   - a broadcast of one message to 100 connections, until every connection has it, repeated.
// The two servers' rounds take turns (A B, B A, ...), so that a change of the machine's load
// meets both alike, and the figures are medians; the load averages are printed beside them.
// The registry's echo goes through its reader task, the handler's queue and the writer task; the
// plain server writes each message back from its read handler.
//
//   ws_bench [rounds] [registry|plain|both] [echo|broadcast]
// One server or one part alone is for profiling.
#include <fmt/format.h>

#include <algorithm>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "pkg/base/log/memory_logger.h"
#include "pkg/transport/http_server.h"
#include "pkg/transport/websocket.h"

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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

// Broadcasts one message and waits until every connection has it; gives the milliseconds taken.
double BroadcastOnce(Listeners& l, const std::function<void(const std::string&)>& b, int r) {
  const uint64_t want = l.received + l.streams.size();
  auto t0 = Clock::now();
  b("broadcast " + std::to_string(r));
  while (l.received < want) std::this_thread::yield();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double P99(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

// The system's load averages, so that a figure says what it was measured beside.
std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string one, five;
  f >> one >> five;
  return one + " " + five;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const std::string only = argc > 2 ? argv[2] : "";
  if (!only.empty() && only != "registry" && only != "plain" && only != "both") {
    fmt::print(stderr, "usage: ws_bench [rounds] [registry|plain|both] [echo|broadcast]\n");
    return 2;
  }
  const std::string part = argc > 3 ? argv[3] : "";
  if (!part.empty() && part != "echo" && part != "broadcast") {
    fmt::print(stderr, "usage: ws_bench [rounds] [registry|plain|both] [echo|broadcast]\n");
    return 2;
  }
  const bool run_ours = only != "plain", run_plain = only != "registry";
  const int echo_rounds = part == "broadcast" ? 0 : rounds;
  const int cast_rounds = part == "echo" ? 0 : rounds * 10;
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

  fmt::print("{} rounds, {} I/O threads each, the two servers' rounds in turn; load average {}\n\n",
             rounds, pos::transport::ServingThreads(), LoadAverage());
  // In turn and in alternating order, so that a change of the machine's load meets both alike.
  auto in_turn = [&](int i, const std::function<void()>& a, const std::function<void()>& b) {
    if (i % 2 == 0) {
      if (run_ours) a();
      if (run_plain) b();
    } else {
      if (run_plain) b();
      if (run_ours) a();
    }
  };
  std::vector<double> a, b;
  for (int i = 0; i < echo_rounds; ++i) {
    in_turn(
        i, [&] { a.push_back(1000 / EchoRound(ours, "/ws", 1000)); },
        [&] { b.push_back(1000 / EchoRound(plain.Port(), "/", 1000)); });
  }
  std::vector<double> la, lb;
  {
    std::optional<Listeners> l_ours, l_plain;
    if (run_ours && cast_rounds > 0) {
      l_ours.emplace(ours, "/ws", 100);
      while (ws->GetConn("100") == nullptr) std::this_thread::sleep_for(5ms);
    }
    if (run_plain && cast_rounds > 0) {
      l_plain.emplace(plain.Port(), "/", 100);
      while (plain.Count() < 100) std::this_thread::sleep_for(5ms);
    }
    for (int r = 0; r < cast_rounds; ++r) {
      in_turn(
          r,
          [&] {
            la.push_back(BroadcastOnce(
                *l_ours,
                [&](const std::string& m) {
                  (void)ws->BroadcastMsg(pos::transport::TextMessage, m);
                },
                r));
          },
          [&] {
            lb.push_back(BroadcastOnce(
                *l_plain, [&](const std::string& m) { plain.Broadcast(m); }, r));
          });
    }
  }
  if (run_ours && run_plain) {
    if (echo_rounds > 0) {
      std::vector<double> pairs;
      for (size_t i = 0; i < a.size(); ++i) pairs.push_back(a[i] / b[i]);
      fmt::print(
          "1,000 messages each way, one connection  registry {:>9.0f} msg/s   plain Beast {:>9.0f} "
          "msg/s   ratio {:.2f} (median of pairs {:.2f})\n",
          Median(a), Median(b), Median(a) / Median(b), Median(pairs));
    }
    if (cast_rounds > 0) {
      fmt::print(
          "broadcast to 100 connections             registry p50 {:.3f} ms p99 {:.3f} ms   plain "
          "Beast p50 {:.3f} ms p99 {:.3f} ms   p50 ratio {:.2f}\n",
          Median(la), P99(la), Median(lb), P99(lb), Median(lb) / Median(la));
    }
  } else {
    const auto& echo = run_ours ? a : b;
    const auto& cast = run_ours ? la : lb;
    if (echo_rounds > 0) fmt::print("{}: echo {:.0f} msg/s\n", only, Median(echo));
    if (cast_rounds > 0) {
      fmt::print("{}: broadcast p50 {:.3f} ms p99 {:.3f} ms\n", only, Median(cast), P99(cast));
    }
  }
  fmt::print("load average at the end {}\n", LoadAverage());
  (void)svr->Stop();
  return 0;
}
