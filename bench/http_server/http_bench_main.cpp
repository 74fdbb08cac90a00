// Requests per second and latency of the loopback page server, each beside a baseline measured
// in the same run on the same machine:
//   - static front-end files: the page server beside nginx serving the same folder (when nginx
//     is installed);
//   - the forwarding route: POST /active/v1/pos/GetMemberInfo through the page server to the
//     proxy-service simulator beside the bare TLS round trip to the simulator.
//
//   http_bench [clients] [seconds-per-case]
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "bench/http_server/forward_bench.h"
#include "bench/http_server/load.h"
#include "core/pos/controller/page_server.h"
#include "pkg/log/memory_logger.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void Print(const std::string& name, const bench::LoadResult& r) {
  fmt::print("{:<44} {:>9.0f} req/s  p50 {:>7.3f} ms  p99 {:>7.3f} ms  ({} requests, {} failed)\n",
             name, r.PerSecond(), r.p50_ms, r.p99_ms, r.requests, r.failures);
}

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

// nginx serving `dist` under /assets/ on `port`, or none when it is not installed or did not start.
std::optional<pid_t> StartNginx(const fs::path& work, const fs::path& dist, int port) {
  const char* bin = "/usr/sbin/nginx";
  if (!fs::exists(bin)) return std::nullopt;
  fs::create_directories(work / "logs");
  std::ofstream(work / "nginx.conf")
      << "daemon off;\nworker_processes 2;\npid " << (work / "nginx.pid").string() << ";\n"
      << "error_log " << (work / "logs/error.log").string() << ";\n"
      << "events { worker_connections 1024; }\n"
      << "http {\n  access_log off;\n  sendfile on;\n  keepalive_requests 100000;\n"
      << "  types { text/html html; text/javascript js; }\n"
      << "  client_body_temp_path " << (work / "tmp").string() << ";\n"
      << "  server {\n    listen 127.0.0.1:" << port << ";\n"
      << "    location /assets/ { alias " << dist.string() << "/; }\n  }\n}\n";
  platform::SpawnOptions o;
  o.program = bin;
  o.args = {"-p", work.string(), "-c", (work / "nginx.conf").string()};
  o.in = o.out = o.err = platform::Stdio::kNull;
  o.new_group = true;
  auto child = platform::Spawn(o);
  if (!child) return std::nullopt;
  httplib::Client c("127.0.0.1", port);
  for (int i = 0; i < 200; ++i) {
    if (auto r = c.Get("/assets/index.html"); r && r->status == 200) return child->pid;
    std::this_thread::sleep_for(10ms);
  }
  platform::KillGroup(child->pid, platform::Signal::kKill);
  (void)platform::Wait(child->pid);
  return std::nullopt;
}

bench::Request GetFile(std::string path, size_t size) {
  return [path = std::move(path), size](httplib::Client& c) {
    auto r = c.Get(path);
    return r && r->status == 200 && r->body.size() == size;
  };
}

}  // namespace

int main(int argc, char** argv) {
  int clients = argc > 1 ? std::atoi(argv[1]) : 8;
  auto per_case =
      std::chrono::milliseconds(static_cast<int>((argc > 2 ? std::atof(argv[2]) : 3.0) * 1000));
  fs::path work = fs::temp_directory_path() / fmt::format("http-bench-{}", std::random_device{}());
  fs::create_directories(work);
  const fs::path dist = work / "resources/dist";
  MakeBundle(dist);
  fmt::print("clients: {}, {} ms per case, {} hardware threads\n\n", clients, per_case.count(),
             std::thread::hardware_concurrency());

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

  struct File {
    const char* path;
    size_t size;
  } files[] = {{"/assets/js/small.js", 4 * 1024}, {"/assets/js/app.js", 200 * 1024}};
  for (const auto& f : files) {
    Print(fmt::format("page server  GET {}", f.path),
          bench::RunLoad(port, clients, per_case, GetFile(f.path, f.size)));
    if (nginx) {
      Print(fmt::format("nginx        GET {}", f.path),
            bench::RunLoad(nginx_port, clients, per_case, GetFile(f.path, f.size)));
    } else {
      fmt::print("nginx        GET {}: not available\n", f.path);
    }
  }
  if (nginx) {
    platform::KillGroup(*nginx, platform::Signal::kTerminate);
    (void)platform::Wait(*nginx);
  }
  fmt::print("\n");
  (void)(*page)->Stop();
  serving.join();

  bench::RunForwardBench(work, clients, per_case);
  fs::remove_all(work);
  return 0;
}
