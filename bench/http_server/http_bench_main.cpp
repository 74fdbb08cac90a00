// Requests per second and latency of the loopback page server, each beside its peer measured in
// the same run on the same machine:
//   - static front-end files (4 KiB and 200 KiB) at 8 and 64 clients: the page server beside
//     nginx (worker_processes auto, sendfile) serving the same folder, with two clients: our own
//     HTTP/1.1 load and ApacheBench (`ab -k`, HTTP/1.0 keep-alive) when it is installed;
//   - 200 connections that each send one byte a second beside a normal client: the normal
//     client's latency;
//   - the forwarding route at 64 clients beside the proxy client alone, over one link to a plain
//     echo peer, with a bare TLS echo as the floor.
//
// The static-file cases run in rounds that take turns between the page server and nginx (A B,
// B A, ...), so that a change of the machine's load meets both alike; the figures are the median
// rounds, with the median of the rounds' ratios, and the load averages are printed beside them.
//
//   http_bench [seconds-per-round] [seconds-of-slow-clients] [rounds]
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "bench/common/load.h"
#include "bench/http_server/forward_bench.h"
#include "core/pos/controller/page_server.h"
#include "pkg/log/memory_logger.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void MakeBundle(const fs::path& dist) {
  fs::create_directories(dist / "js");
  std::mt19937 rng(7);
  auto text = [&](size_t n) {
    std::string s;
    while (s.size() < n) s += "function f" + std::to_string(rng() % 1000) + "(){return 1;}\n";
    s.resize(n);
    return s;
  };
  std::ofstream(dist / "index.html")
      << "<!doctype html><html><head><script src=\"js/app.js\"></script></head>" << text(1500)
      << "</html>";
  std::ofstream(dist / "js/app.js") << text(200 * 1024);
  std::ofstream(dist / "js/small.js") << text(4 * 1024);
}

int FreePort() {
  pos::log::NullLogger lg;
  pos::transport::ServerConfig cfg{"127.0.0.1", 0, false};
  auto s = pos::transport::NewServer(cfg, lg);
  if (!s) return -1;
  (void)(*s)->Stop();
  return static_cast<int>(cfg.Port);
}

// nginx serving `dist` under /assets/ on `port` with its default worker count (one per core) and
// its fast file path, or none when it is not installed or did not start.
std::optional<pid_t> StartNginx(const fs::path& work, const fs::path& dist, int port) {
  const char* bin = "/usr/sbin/nginx";
  if (!fs::exists(bin)) return std::nullopt;
  fs::create_directories(work / "logs");
  std::ofstream(work / "nginx.conf")
      << "daemon off;\nworker_processes auto;\npid " << (work / "nginx.pid").string() << ";\n"
      << "error_log " << (work / "logs/error.log").string() << ";\n"
      << "events { worker_connections 4096; }\n"
      << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
      << "  keepalive_requests 1000000;\n"
      << "  types { text/html html; text/javascript js; }\n"
      << "  client_body_temp_path " << (work / "tmp").string() << ";\n"
      << "  server {\n    listen 127.0.0.1:" << port << " backlog=4096;\n"
      << "    location /assets/ { alias " << dist.string() << "/; }\n  }\n}\n";
  platform::SpawnOptions o;
  o.program = bin;
  o.args = {"-p", work.string(), "-c", (work / "nginx.conf").string()};
  o.in = o.out = o.err = platform::Stdio::kNull;
  o.new_group = true;
  auto child = platform::Spawn(o);
  if (!child) return std::nullopt;
  bench::HttpClient c("127.0.0.1", port);
  for (int i = 0; i < 200; ++i) {
    if (auto r = c.Get("/assets/index.html"); r && r->status == 200) return child->pid;
    std::this_thread::sleep_for(10ms);
  }
  platform::KillGroup(child->pid, platform::Signal::kKill);
  (void)platform::Wait(child->pid);
  return std::nullopt;
}

bench::Request GetFile(std::string path, size_t size) {
  return [path = std::move(path), size](bench::HttpClient& c) {
    auto r = c.Get(path);
    return r && r->status == 200 && r->body.size() == size;
  };
}

// 200 connections that each send one byte of a request head a second while a normal client
// fetches the small file; gives the normal client's figures.
bench::LoadResult SlowClients(int port, std::chrono::seconds span) {
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> slow;
  for (int i = 0; i < 200; ++i) {
    slow.emplace_back(io);
    slow.back().connect({asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)});
  }
  std::atomic<bool> done{false};
  std::jthread dripping([&] {
    const std::string head = "GET /assets/js/small.js HTTP/1.1\r\nX-Slow: ";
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
  auto r = bench::RunLoad(port, 1, span, GetFile("/assets/js/small.js", 4 * 1024));
  done = true;
  return r;
}

// `ab -k` at `clients` for `span` against 127.0.0.1:`port`: requests and failures from its
// report (no latency percentiles); none when ab is not installed or gave no report.
std::optional<bench::LoadResult> AbLoad(int port, const std::string& path, int clients,
                                        std::chrono::milliseconds span) {
  const char* bin = "/usr/bin/ab";
  if (!fs::exists(bin)) return std::nullopt;
  platform::SpawnOptions o;
  o.program = bin;
  // -n after -t: -t alone stops at 50,000 requests.
  o.args = {"-k",
            "-q",
            "-c",
            std::to_string(clients),
            "-t",
            std::to_string(std::max<long>(1, static_cast<long>(span.count() / 1000))),
            "-n",
            "100000000",
            "-s",
            "10",
            fmt::format("http://127.0.0.1:{}{}", port, path)};
  o.in = o.err = platform::Stdio::kNull;
  o.out = platform::Stdio::kPipe;
  auto child = platform::Spawn(o);
  if (!child) return std::nullopt;
  asio::io_context io;
  asio::posix::stream_descriptor pipe(io, child->stdout_fd);
  child->stdout_fd = -1;
  std::string out;
  boost::system::error_code ec;
  asio::read(pipe, asio::dynamic_buffer(out), ec);
  (void)platform::Wait(child->pid);
  auto number = [&](const std::string& label) -> std::optional<double> {
    size_t at = out.find(label);
    if (at == std::string::npos) return std::nullopt;
    return std::atof(out.c_str() + at + label.size());
  };
  auto done = number("Complete requests:");
  auto failed = number("Failed requests:");
  auto secs = number("Time taken for tests:");
  auto non2xx = number("Non-2xx responses:");
  if (!done || !secs) return std::nullopt;
  bench::LoadResult r;
  r.requests = static_cast<size_t>(*done);
  r.failures = static_cast<size_t>(failed.value_or(0) + non2xx.value_or(0));
  r.seconds = *secs;
  return r;
}

void Row(const std::string& name, const bench::LoadResult& r) {
  fmt::print("{:<46} {:>9.0f} req/s  p50 {:>7.3f} ms  p99 {:>7.3f} ms  ({} requests, {} failed)\n",
             name, r.PerSecond(), r.p50_ms, r.p99_ms, r.requests, r.failures);
}

// ab reports no percentiles.
void AbRow(const std::string& name, const bench::LoadResult& r) {
  fmt::print("{:<46} {:>9.0f} req/s  ({} requests, {} failed)\n", name, r.PerSecond(), r.requests,
             r.failures);
}

// Runs the two loads `rounds` times in turn, in alternating order (A B, B A, ...), so that a
// change of the machine's load meets both alike.
std::pair<std::vector<bench::LoadResult>, std::vector<bench::LoadResult>> InTurn(
    int rounds, const std::function<bench::LoadResult()>& a,
    const std::function<bench::LoadResult()>& b) {
  std::vector<bench::LoadResult> ra, rb;
  for (int i = 0; i < rounds; ++i) {
    if (i % 2 == 0) {
      ra.push_back(a());
      rb.push_back(b());
    } else {
      rb.push_back(b());
      ra.push_back(a());
    }
  }
  return {ra, rb};
}

// The round with the median throughput.
bench::LoadResult Median(std::vector<bench::LoadResult> v) {
  std::sort(v.begin(), v.end(),
            [](const auto& x, const auto& y) { return x.PerSecond() < y.PerSecond(); });
  return v[v.size() / 2];
}

// The median of the rounds' throughput ratios a/b.
double PairRatio(const std::vector<bench::LoadResult>& a, const std::vector<bench::LoadResult>& b) {
  std::vector<double> r;
  for (size_t i = 0; i < a.size(); ++i) {
    if (b[i].PerSecond() > 0) r.push_back(a[i].PerSecond() / b[i].PerSecond());
  }
  if (r.empty()) return 0;
  std::sort(r.begin(), r.end());
  return r[r.size() / 2];
}

// The system's load averages over one and five minutes.
std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string one, five;
  f >> one >> five;
  return one + " " + five;
}

}  // namespace

int main(int argc, char** argv) {
  auto per_case =
      std::chrono::milliseconds(static_cast<int>((argc > 1 ? std::atof(argv[1]) : 1.0) * 1000));
  auto slow_span = std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 30);
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
#ifndef NDEBUG
  fmt::print("warning: a debug build; measure a Release build\n");
#endif
  fs::path work = fs::temp_directory_path() / fmt::format("http-bench-{}", std::random_device{}());
  fs::create_directories(work);
  const fs::path dist = work / "resources/dist";
  MakeBundle(dist);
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

  const int nginx_port = FreePort();
  auto nginx = StartNginx(work / "nginx", dist, nginx_port);
  if (!nginx) fmt::print("nginx: not available, no peer figures\n");

  struct File {
    const char* path;
    size_t size;
  } files[] = {{"/assets/js/small.js", 4 * 1024}, {"/assets/js/app.js", 200 * 1024}};
  for (const auto& f : files) {
    for (int clients : {8, 64}) {
      if (!nginx) {
        Row(fmt::format("page server  GET {} x{}", f.path, clients),
            bench::RunLoad(port, clients, per_case, GetFile(f.path, f.size)));
        continue;
      }
      auto load = [&](int p) {
        return bench::RunLoad(p, clients, per_case, GetFile(f.path, f.size));
      };
      auto [ours, peer] = InTurn(
          rounds, [&] { return load(port); }, [&] { return load(nginx_port); });
      Row(fmt::format("page server  GET {} x{}", f.path, clients), Median(ours));
      Row(fmt::format("nginx        GET {} x{}", f.path, clients), Median(peer));
      fmt::print(
          "{:<46} throughput {:.2f} of nginx (median of pairs {:.2f}), p99 {:.2f} times nginx's\n",
          "  ratio", Median(ours).PerSecond() / Median(peer).PerSecond(), PairRatio(ours, peer),
          Median(ours).p99_ms / Median(peer).p99_ms);
      if (!fs::exists("/usr/bin/ab")) {
        fmt::print("ab -k: not available or no report, no figures\n\n");
        continue;
      }
      auto ab = [&](int p) {
        return AbLoad(p, f.path, clients, per_case).value_or(bench::LoadResult{});
      };
      auto [ours_ab, peer_ab] = InTurn(
          rounds, [&] { return ab(port); }, [&] { return ab(nginx_port); });
      AbRow(fmt::format("page server  ab -k {} x{}", f.path, clients), Median(ours_ab));
      AbRow(fmt::format("nginx        ab -k {} x{}", f.path, clients), Median(peer_ab));
      fmt::print("{:<46} throughput {:.2f} of nginx (median of pairs {:.2f})\n\n",
                 "  ratio (ab -k)", Median(ours_ab).PerSecond() / Median(peer_ab).PerSecond(),
                 PairRatio(ours_ab, peer_ab));
    }
  }
  fmt::print("load average at the end {}\n\n", LoadAverage());
  if (nginx) {
    platform::KillGroup(*nginx, platform::Signal::kTerminate);
    (void)platform::Wait(*nginx);
  }

  auto slow = SlowClients(port, slow_span);
  Row(fmt::format("page server  beside 200 slow clients ({} s)", slow_span.count()), slow);
  fmt::print("\n");
  (void)(*page)->Stop();
  serving.join();

  bench::RunForwardBench(work, 64, per_case);
  fs::remove_all(work);
  return 0;
}
