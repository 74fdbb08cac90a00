// Throughput of the proxy link, each figure beside a bare TLS echo of the same payload size
// measured in the same run (one connection, one frame in flight, the same length prefix):
//   - frames packed and unpacked per second by the codec, in memory;
//   - SyncSend round trips per second over loopback TLS against the proxy-service simulator,
//     with one request in flight and with eight.
//
//   proxy_bench [milliseconds-per-case]
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "pkg/log/memory_logger.h"
#include "pkg/xnet/client.h"
#include "tools/proxy-sim/test_peer.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Frames from and to memory.
class MemIO : public pos::xnet::FrameIO {
 public:
  void Reset(const std::string& data) {
    data_ = &data;
    pos_ = 0;
  }
  pos::Status read(std::span<uint8_t> buf) override {
    if (data_->size() - pos_ < buf.size()) return pos::Fail(pos::xnet::ErrEOF);
    std::memcpy(buf.data(), data_->data() + pos_, buf.size());
    pos_ += buf.size();
    return {};
  }
  uint32_t maxMsgSize() const override { return pos::xnet::kDefaultMaxMsgSize; }
  pos::log::Logger& logger() override { return lg_; }

 private:
  const std::string* data_ = nullptr;
  size_t pos_ = 0;
  pos::log::NullLogger lg_;
};

std::string Payload(size_t n) {
  std::string s = "{\"d\":\"";
  while (s.size() + 2 < n) s += static_cast<char>('a' + s.size() % 26);
  s += "\"}";
  s.resize(std::max<size_t>(n, 0));
  return n == 0 ? std::string() : s;
}

// Runs `op` repeatedly for `span`; gives operations per second.
template <class Op>
double Rate(std::chrono::milliseconds span, Op op) {
  auto end = Clock::now() + span;
  uint64_t n = 0;
  auto t0 = Clock::now();
  while (Clock::now() < end) {
    for (int i = 0; i < 16; ++i) op();
    n += 16;
  }
  return n / std::chrono::duration<double>(Clock::now() - t0).count();
}

// A bare TLS echo: the server reads a 4-byte length and that many bytes and writes them back.
class BareEcho {
 public:
  explicit BareEcho(const proxysim::CertFiles& certs)
      : server_ctx_(asio::ssl::context::tls_server),
        client_ctx_(asio::ssl::context::tls_client),
        acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    server_ctx_.use_certificate_chain_file(certs.cert);
    server_ctx_.use_private_key_file(certs.key, asio::ssl::context::pem);
    client_ctx_.load_verify_file(certs.ca);
    client_ctx_.set_verify_mode(asio::ssl::verify_peer);
    server_ = std::thread([this] { Serve(); });
    client_.emplace(io_, client_ctx_);
    client_->lowest_layer().connect(acceptor_.local_endpoint());
    client_->lowest_layer().set_option(asio::ip::tcp::no_delay(true));
    client_->handshake(asio::ssl::stream_base::client);
  }
  ~BareEcho() {
    asio::error_code ec;
    client_->lowest_layer().shutdown(asio::socket_base::shutdown_both, ec);
    client_->lowest_layer().close(ec);
    server_.join();
  }
  void RoundTrip(const std::string& frame, std::string& back) {
    asio::write(*client_, asio::buffer(frame));
    back.resize(frame.size());
    asio::read(*client_, asio::buffer(back));
  }

 private:
  void Serve() {
    asio::ssl::stream<asio::ip::tcp::socket> s(io_, server_ctx_);
    acceptor_.accept(s.lowest_layer());
    s.lowest_layer().set_option(asio::ip::tcp::no_delay(true));
    asio::error_code ec;
    s.handshake(asio::ssl::stream_base::server, ec);
    std::string buf;
    while (!ec) {
      uint8_t len[4];
      asio::read(s, asio::buffer(len), ec);
      if (ec) break;
      uint32_t n = len[0] | len[1] << 8 | len[2] << 16 | static_cast<uint32_t>(len[3]) << 24;
      buf.resize(4 + n);
      std::memcpy(buf.data(), len, 4);
      asio::read(s, asio::buffer(buf.data() + 4, n), ec);
      if (!ec) asio::write(s, asio::buffer(buf), ec);
    }
  }

  asio::io_context io_;
  asio::ssl::context server_ctx_, client_ctx_;
  asio::ip::tcp::acceptor acceptor_;
  std::optional<asio::ssl::stream<asio::ip::tcp::socket>> client_;
  std::thread server_;
};

}  // namespace

int main(int argc, char** argv) {
  auto span = std::chrono::milliseconds(argc > 1 ? std::atoi(argv[1]) : 1000);
  auto peer = proxysim::TestPeer::Start({"127.0.0.1"});
  if (!peer) {
    fmt::print(stderr, "proxy_bench: {}\n", peer.error().Text());
    return 1;
  }
  auto& sim = (*peer)->sim();
  pos::xnet::ClientCfg cfg;
  cfg.Address = sim.Address();
  cfg.Session.CaFile = (*peer)->certs().ca;
  auto lg = std::make_shared<pos::log::NullLogger>();
  auto client = pos::xnet::NewClient(cfg, lg, nullptr);
  if (!client) {
    fmt::print(stderr, "proxy_bench: {}\n", client.error().Text());
    return 1;
  }
  BareEcho bare((*peer)->certs());

  fmt::print("{:<10} {:>14} {:>14} {:>14} {:>14} {:>14}\n", "payload", "pack/s", "unpack/s",
             "SyncSend/s", "SyncSend x8/s", "bare echo/s");
  for (size_t size : {0, 64, 1024, 16 * 1024, 200 * 1024 - 14}) {
    std::string payload = Payload(size);
    pos::xnet::Message m;
    m.ReqCrcId = 0x60001001;
    m.MsgID = 1;
    m.ReqData = payload;
    pos::xnet::Code code;
    MemIO io;
    std::string frame = *code.Packet(m, io);
    double pack = Rate(span, [&] {
      auto f = code.Packet(m, io);
      if (!f) std::abort();
    });
    double unpack = Rate(span, [&] {
      io.Reset(frame);
      auto got = code.UnPack(io);
      if (!got) std::abort();
    });

    auto send_one = [&] {
      auto req = std::make_shared<pos::xnet::Message>();
      req->ReqCrcId = 0x60001001;
      req->ReqData = payload;
      auto r = (*client)->Request(pos::Context::Background(), req);
      if (!r || (*r)->ResData.size() != payload.size()) {
        fmt::print(stderr, "request failed: {}\n", r ? "short reply" : r.error().Text());

        std::abort();
      }
    };
    double sync = Rate(span, send_one);

    std::atomic<uint64_t> done{0};
    std::atomic<bool> stop{false};
    auto t0 = Clock::now();
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i) {
      workers.emplace_back([&] {
        while (!stop) {
          send_one();
          ++done;
        }
      });
    }
    std::this_thread::sleep_for(span);
    stop = true;
    for (auto& w : workers) w.join();
    double sync8 = done / std::chrono::duration<double>(Clock::now() - t0).count();

    std::string back;
    double echo = Rate(span, [&] { bare.RoundTrip(frame, back); });
    fmt::print("{:<10} {:>14.0f} {:>14.0f} {:>14.0f} {:>14.0f} {:>14.0f}\n", size, pack, unpack,
               sync, sync8, echo);
  }
  client->reset();
  return 0;
}
