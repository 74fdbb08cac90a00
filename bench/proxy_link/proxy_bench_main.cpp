// Throughput of the proxy link against a plain TLS echo peer (not the link's own session code),
// each figure beside a bare TLS echo of the same frame measured in the same run:
//   - frames packed and unpacked per second by the codec, in memory;
//   - SyncSend round trips per second with one request in flight, and with 8 and 64 callers
//     (the two by turns, so that both see the same load of the machine);
//   - the bare TLS echo: one frame written and its reply read on the caller's thread, measured by
//     turns with the single SyncSend so that both see the same load of the machine.
//
//   proxy_bench [milliseconds-per-case [payload-size,... [callers]]]
//
// With `callers` given, only the round trips of that many callers are measured (for profiling).
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/common/echo_peer.h"
#include "pkg/base/log/memory_logger.h"
#include "pkg/xnet/client.h"
#include "tools/proxy-sim/certs.h"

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
  if (n == 0) return std::string();
  std::string s = "{\"d\":\"";
  while (s.size() + 2 < n) s += static_cast<char>('a' + s.size() % 26);
  s += "\"}";
  s.resize(n);
  return s;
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

// Runs `a` and `b` by turns in slices of 50 ms for `span` each in all, so that both meet the
// same load of the machine; gives their operations per second.
template <class A, class B>
std::pair<double, double> Interleaved(std::chrono::milliseconds span, A a, B b) {
  uint64_t na = 0, nb = 0;
  Clock::duration ta{}, tb{};
  for (auto done = Clock::duration::zero(); done < span; done += std::chrono::milliseconds(50)) {
    auto t0 = Clock::now();
    for (auto end = t0 + std::chrono::milliseconds(50); Clock::now() < end; ++na) a();
    auto t1 = Clock::now();
    for (auto end = t1 + std::chrono::milliseconds(50); Clock::now() < end; ++nb) b();
    ta += t1 - t0;
    tb += Clock::now() - t1;
  }
  return {na / std::chrono::duration<double>(ta).count(),
          nb / std::chrono::duration<double>(tb).count()};
}

// Caller threads made once and kept for every round: a round sets the first `n` of them to run
// `op` until its time is up, the others sleep. Threads made afresh for each round would charge
// their start (stacks, allocator arenas, first touch of their buffers) to the figure of the
// round with more callers.
class Callers {
 public:
  explicit Callers(int max) {
    for (int i = 0; i < max; ++i) threads_.emplace_back([this, i] { Loop(i); });
  }
  ~Callers() {
    {
      std::lock_guard lk(mu_);
      quit_ = true;
      ++round_;
    }
    start_.notify_all();
  }

  // Runs `op` on `n` callers for `span`; gives the operations done and the time taken.
  std::pair<uint64_t, Clock::duration> Run(int n, std::chrono::milliseconds span,
                                           std::function<void()> op) {
    std::unique_lock lk(mu_);
    op_ = std::move(op);
    active_ = n;
    running_ = n;
    done_ = 0;
    stop_ = false;
    ++round_;
    auto t0 = Clock::now();
    start_.notify_all();
    lk.unlock();
    std::this_thread::sleep_for(span);
    stop_ = true;
    lk.lock();
    idle_.wait(lk, [&] { return running_ == 0; });
    return {done_, Clock::now() - t0};
  }

  // Runs `op` on `n` callers for `span`; gives operations per second.
  double Rate(int n, std::chrono::milliseconds span, std::function<void()> op) {
    auto [done, t] = Run(n, span, std::move(op));
    return done / std::chrono::duration<double>(t).count();
  }

  // Runs `op` on `a` and on `b` callers by turns, in four rounds of span / 4 each, so that both
  // meet the same load of the machine; gives their operations per second. A first round of
  // `b` callers, not counted, brings the threads' allocator arenas and the connection's socket
  // buffers to the sizes that this payload needs, for both.
  std::pair<double, double> Interleaved(int a, int b, std::chrono::milliseconds span,
                                        const std::function<void()>& op) {
    (void)Run(std::max(a, b), span / 4, op);
    uint64_t na = 0, nb = 0;
    Clock::duration ta{}, tb{};
    for (int round = 0; round < 4; ++round) {
      auto [n1, t1] = Run(a, span / 4, op);
      auto [n2, t2] = Run(b, span / 4, op);
      na += n1;
      ta += t1;
      nb += n2;
      tb += t2;
    }
    return {na / std::chrono::duration<double>(ta).count(),
            nb / std::chrono::duration<double>(tb).count()};
  }

 private:
  void Loop(int index) {
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock lk(mu_);
        start_.wait(lk, [&] { return round_ != seen; });
        seen = round_;
        if (quit_) return;
        if (index >= active_) continue;
      }
      uint64_t n = 0;
      while (!stop_.load(std::memory_order_relaxed)) {
        op_();
        ++n;
      }
      std::lock_guard lk(mu_);
      done_ += n;
      if (--running_ == 0) idle_.notify_one();
    }
  }

  std::mutex mu_;
  std::condition_variable start_, idle_;
  uint64_t round_ = 0;        // guarded by mu_; counts the rounds begun
  bool quit_ = false;         // guarded by mu_
  int active_ = 0;            // guarded by mu_; callers of the current round
  int running_ = 0;           // guarded by mu_; of those, the ones not yet done
  uint64_t done_ = 0;         // guarded by mu_
  std::function<void()> op_;  // set while no caller runs
  std::atomic<bool> stop_{false};
  std::vector<std::jthread> threads_;  // last: they end before the rest goes
};

}  // namespace

int main(int argc, char** argv) {
  auto span = std::chrono::milliseconds(argc > 1 ? std::atoi(argv[1]) : 1000);
  std::vector<size_t> sizes = {0, 64, 1024, 16 * 1024, 200 * 1024 - 14};
  if (argc > 2) {
    sizes.clear();
    std::istringstream list(argv[2]);
    for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::stoul(item));
  }
  const int only_callers = argc > 3 ? std::atoi(argv[3]) : 0;
#ifndef NDEBUG
  fmt::print("warning: a debug build; measure a Release build\n");
#endif
  auto dir = std::filesystem::temp_directory_path() /
             fmt::format("proxy-bench-{}", std::random_device{}());
  auto certs = proxysim::MakeTestCerts(dir, {"127.0.0.1"});
  if (!certs) {
    fmt::print(stderr, "proxy_bench: {}\n", certs.error().Text());
    return 1;
  }
  bench::EchoPeer peer(*certs);
  const std::string addr = peer.Address();
  const auto port = static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
  pos::xnet::ClientCfg cfg;
  cfg.Address = addr;
  cfg.Session.CaFile = certs->ca;
  auto lg = std::make_shared<pos::log::NullLogger>();
  auto client = pos::xnet::NewClient(cfg, lg, nullptr);
  if (!client) {
    fmt::print(stderr, "proxy_bench: {}\n", client.error().Text());
    return 1;
  }
  bench::BareTlsClient bare(certs->ca, port);
  Callers callers(only_callers > 0 ? only_callers : 64);

  fmt::print("{:<8} {:>11} {:>11} {:>11} {:>11} {:>11} {:>11} {:>9} {:>9}\n", "payload", "pack/s",
             "unpack/s", "bare/s", "Sync x1/s", "Sync x8/s", "Sync x64/s", "x1/bare", "x64/x8");
  int size_case = 0;
  for (size_t size : sizes) {
    std::string payload = Payload(size);
    pos::xnet::Message m;
    m.ReqCrcId = 0x60001001;
    m.MsgID = 1;
    m.ReqData = payload;
    pos::xnet::Code code;
    MemIO io;
    std::string frame = *code.Packet(m, io);
    // Each caller has its request ready and sends it again and again: a payload copied afresh
    // for every request would add the allocator's costs, which grow with the number of callers
    // (64 arenas that give memory back and fault it in again), to what the link does.
    ++size_case;
    auto send_one = [&] {
      thread_local std::shared_ptr<pos::xnet::Message> req;
      thread_local int made_for = -1;
      if (made_for != size_case) {
        req = std::make_shared<pos::xnet::Message>();
        req->ReqCrcId = 0x60001001;
        req->ReqData = payload;
        made_for = size_case;
      }
      auto r = (*client)->Request(pos::Context::Background(), req);
      if (!r || (*r)->ResData.size() != payload.size()) {
        fmt::print(stderr, "request failed: {}\n", r ? "short reply" : r.error().Text());
        std::abort();
      }
    };
    if (only_callers > 0) {
      fmt::print("{:<8} x{}: {:.0f}/s\n", size, only_callers,
                 callers.Rate(only_callers, span, send_one));
      continue;
    }
    double pack = Rate(span, [&] {
      auto f = code.Packet(m, io);
      if (!f) std::abort();
    });
    double unpack = Rate(span, [&] {
      io.Reset(frame);
      auto got = code.UnPack(io);
      if (!got) std::abort();
    });

    std::string back;
    auto [echo, sync] = Interleaved(
        span, [&] { bare.RoundTrip(frame, back); }, send_one);
    auto [sync8, sync64] = callers.Interleaved(8, 64, span, send_one);
    fmt::print(
        "{:<8} {:>11.0f} {:>11.0f} {:>11.0f} {:>11.0f} {:>11.0f} {:>11.0f} {:>9.2f} {:>9.2f}\n",
        size, pack, unpack, echo, sync, sync8, sync64, sync / echo, sync64 / sync8);
  }
  client->reset();
  std::filesystem::remove_all(dir);
  return 0;
}
