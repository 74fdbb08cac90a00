// Requests per second and latency of the loopback page server, each beside its peer measured in
// the same run on the same machine:
//   - static front-end files (4 KiB and 200 KiB) at 8 and 64 clients: the page server beside
//     nginx serving the same folder, with two clients: our own HTTP/1.1 load and ApacheBench
//     (`ab -k`, HTTP/1.0 keep-alive) when it is installed;
//   - 200 connections that each send one byte a second beside a normal client: the normal
//     client's latency;
//   - the forwarding route at 64 clients beside the proxy client alone, over one link to a plain
//     echo peer, with a bare TLS echo as the floor.
// By default the page server is the library in this process with a logger that drops
// everything, beside nginx without an access log. With --station it is the page server of a
// running station (the worker's own, on its port, serving `dist`; see station.mjs), which logs
// every request as it ships, beside nginx with its access log (as Debian ships it) or, with
// no-access-log, without; only the static files are measured then.
//
// The static-file cases run in rounds that take turns between the page server and nginx (A B,
// B A, ...), so that a change of the machine's load meets both alike; the figures are the median
// rounds, with the median of the rounds' ratios, and the load averages are printed beside them.
//
//   http_bench [seconds-per-round] [seconds-of-slow-clients] [rounds]
//   http_bench --station <port> <dist folder> [seconds-per-round] [rounds] [no-access-log]
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "bench/common/load.h"
#include "bench/http_server/forward_bench.h"
#include "bench/http_server/static_bench.h"
#include "core/pos/controller/page_server.h"
#include "pkg/base/log/memory_logger.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// 200 connections that each send one byte of a request head a second while a normal client
// fetches the small file; gives the normal client's figures.
bench::LoadResult SlowClients(int port, std::chrono::seconds span) {
  const bench::StaticFile small = bench::StaticFiles()[0];
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> slow;
  for (int i = 0; i < 200; ++i) {
    slow.emplace_back(io);
    slow.back().connect({asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)});
  }
  std::atomic<bool> done{false};
  std::jthread dripping([&] {
    const std::string head = "GET " + small.path + " HTTP/1.1\r\nX-Slow: ";
    size_t at = 0;
    while (!done) {
      for (auto& s : slow) {
        boost::system::error_code ec;
        char b = at < head.size() ? head[at] : 'a';
        asio::write(s, asio::buffer(&b, 1), ec);
      }
      ++at;
      for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  auto r = bench::RunLoad(port, 1, span, bench::GetFile(small.path, small.size));
  done = true;
  return r;
}

// The system's load averages over one and five minutes.
std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string one, five;
  f >> one >> five;
  return one + " " + five;
}

// The station's page server on `port`, serving `dist`, beside nginx on the same folder.
int StationMain(int port, const fs::path& dist, std::chrono::milliseconds per_case, int rounds,
                bool nginx_log) {
  fs::path work = fs::temp_directory_path() / fmt::format("http-bench-{}", std::random_device{}());
  fs::create_directories(work);
  bench::MakeStaticFiles(dist);
  fmt::print(
      "the running station's page server at 127.0.0.1:{}; {} rounds of {} ms per case and "
      "server, the servers in turn; nginx {} its access log; {} hardware threads; load average "
      "{}\n\n",
      port, rounds, per_case.count(), nginx_log ? "with" : "without",
      std::thread::hardware_concurrency(), LoadAverage());
  int status = 0;
  {
    auto nginx = bench::Nginx::Start(work / "nginx", dist, nginx_log);
    if (nginx) {
      auto figures = bench::RunStaticBench("station", port, nginx->Port(), per_case, rounds);
      fmt::print("load average at the end {}\n\n", LoadAverage());
      bench::PrintStaticTable(nginx_log ? "The running station over nginx with its access log"
                                        : "The running station over nginx without an access log",
                              figures);
    } else {
      fmt::print(stderr, "nginx: not available, no figures\n");
      status = 1;
    }
  }
  fs::remove_all(work);
  fs::remove_all(dist / bench::kStaticFolder);
  return status;
}

// The page server library in this process, beside nginx, then alone beside slow clients, then
// its forwarding route.
int LibraryMain(std::chrono::milliseconds per_case, std::chrono::seconds slow_span, int rounds) {
  fs::path work = fs::temp_directory_path() / fmt::format("http-bench-{}", std::random_device{}());
  fs::create_directories(work);
  const fs::path dist = work / "resources/dist";
  bench::MakeStaticFiles(dist);
  fmt::print(
      "{} rounds of {} ms per case and server, the servers in turn; {} hardware threads, page "
      "server on {} I/O threads; load average {}\n\n",
      rounds, per_case.count(), std::thread::hardware_concurrency(),
      pos::transport::ServingThreads(), LoadAverage());

  pos::log::NullLogger lg;
  auto page = pos::core::controller::MakePageServer(
      {(work / "resources").string(), false, bench::EchoSend()}, lg);
  if (!page) {
    fmt::print(stderr, "page server: {}\n", page.error().Text());
    return 1;
  }
  std::jthread serving([&] { (void)(*page)->Start(pos::Context::Background()); });
  const int port = static_cast<int>((*page)->Port());
  if (auto nginx = bench::Nginx::Start(work / "nginx", dist, false)) {
    auto figures = bench::RunStaticBench("page server", port, nginx->Port(), per_case, rounds);
    fmt::print("load average at the end {}\n\n", LoadAverage());
    bench::PrintStaticTable("The page server library over nginx without an access log", figures);
  } else {
    fmt::print("nginx: not available, no peer figures\n");
  }

  auto slow = SlowClients(port, slow_span);
  bench::PrintRow(fmt::format("page server  beside 200 slow clients ({} s)", slow_span.count()),
                  slow);
  fmt::print("\n");
  (void)(*page)->Stop();
  serving.join();

  bench::RunForwardBench(work, 64, per_case);
  fs::remove_all(work);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifndef NDEBUG
  fmt::print("warning: a debug build; measure a Release build\n");
#endif
  auto seconds = [](const char* s) {
    return std::chrono::milliseconds(static_cast<int>(std::atof(s) * 1000));
  };
  if (argc > 1 && std::string_view(argv[1]) == "--station") {
    if (argc < 4) {
      fmt::print(stderr,
                 "usage: http_bench --station <port> <dist folder> [seconds] [rounds] "
                 "[no-access-log]\n");
      return 2;
    }
    return StationMain(std::atoi(argv[2]), argv[3], seconds(argc > 4 ? argv[4] : "1"),
                       argc > 5 ? std::max(1, std::atoi(argv[5])) : 5,
                       !(argc > 6 && std::string_view(argv[6]) == "no-access-log"));
  }
  return LibraryMain(seconds(argc > 1 ? argv[1] : "1"),
                     std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 30),
                     argc > 3 ? std::max(1, std::atoi(argv[3])) : 5);
}
