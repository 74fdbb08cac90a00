/*
 * Compares the static file serving of two servers, the one under test and an nginx started here on
 * the same folder. For each file and client count, the two take turns under the same load, first
 * from the in-process client and then from ab if it is present. Each round yields a pair of
 * results, and the ratios of these pairs, not single runs, feed the final table. A ratio of 0
 * stands for "no figure" throughout. The files must exist in the folder before nginx starts,
 * because its readiness probe fetches one of them.
 */
#include "bench/http_server/static_bench.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "pkg/base/log/memory_logger.h"
#include "pkg/transport/http_server.h"

namespace bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// `ab -k` at `clients` for `span` against 127.0.0.1:`port`: requests and failures from its
// report (no latency percentiles); none when ab is not installed or gave no report.
std::optional<LoadResult> AbLoad(int port, const std::string& path, int clients,
                                 std::chrono::milliseconds span) {
  const char* bin = "/usr/bin/ab";
  if (!fs::exists(bin)) return std::nullopt;
  // ab takes whole seconds, so the span is cut down and raised to at least 1: 2500 ms runs for 2
  // s, 400 ms for 1 s.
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
  // The stream descriptor now owns the pipe end and closes it, so the child record must give it
  // up.
  child->stdout_fd = -1;
  std::string out;
  boost::system::error_code ec;
  // Reads to the end of the output before waiting for the child: a child blocked on a full pipe
  // would never exit. End of file arrives as an error code, which is expected here.
  asio::read(pipe, asio::dynamic_buffer(out), ec);
  (void)platform::Wait(child->pid);
  // Finds a label in the report and reads the number after it; atof skips the padding between
  // them. An absent label gives none, not 0.
  auto number = [&](const std::string& label) -> std::optional<double> {
    size_t at = out.find(label);
    if (at == std::string::npos) return std::nullopt;
    return std::atof(out.c_str() + at + label.size());
  };
  auto done = number("Complete requests:");
  auto failed = number("Failed requests:");
  auto secs = number("Time taken for tests:");
  // ab prints this line only when there were such responses, so its absence counts as 0 below.
  auto non2xx = number("Non-2xx responses:");
  // Without a count and a time there is no throughput to compute.
  if (!done || !secs) return std::nullopt;
  LoadResult r;
  r.requests = static_cast<size_t>(*done);
  r.failures = static_cast<size_t>(failed.value_or(0) + non2xx.value_or(0));
  r.seconds = *secs;
  return r;
}

// ab reports no percentiles.
void AbRow(const std::string& name, const LoadResult& r) {
  fmt::print("{:<46} {:>9.0f} req/s  ({} requests, {} failed)\n", name, r.PerSecond(), r.requests,
             r.failures);
}

// Runs the two loads `rounds` times in turn, in alternating order (A B, B A, ...).
std::pair<std::vector<LoadResult>, std::vector<LoadResult>> InTurn(
    int rounds, const std::function<LoadResult()>& a, const std::function<LoadResult()>& b) {
  // Index i holds the same round in both lists whichever load ran first; PairRatio depends on
  // this.
  std::vector<LoadResult> ra, rb;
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
LoadResult Median(std::vector<LoadResult> v) {
  // Returns a whole round, so its latencies belong to the throughput shown. Needs at least one
  // round; with an even count it takes the upper middle, index 2 of 4.
  std::sort(v.begin(), v.end(),
            [](const auto& x, const auto& y) { return x.PerSecond() < y.PerSecond(); });
  return v[v.size() / 2];
}

// The median of the rounds' throughput ratios a/b.
double PairRatio(const std::vector<LoadResult>& a, const std::vector<LoadResult>& b) {
  std::vector<double> r;
  for (size_t i = 0; i < a.size(); ++i) {
    // A round in which b served nothing has no ratio and is left out.
    if (b[i].PerSecond() > 0) r.push_back(a[i].PerSecond() / b[i].PerSecond());
  }
  // No usable pair gives 0, which the table leaves out of its minimum.
  if (r.empty()) return 0;
  std::sort(r.begin(), r.end());
  return r[r.size() / 2];
}

constexpr const char* kSetsid = "/usr/bin/setsid";

std::string SizeName(size_t size) { return fmt::format("{} KiB", size / 1024); }

}  // namespace

Request GetFile(std::string path, size_t size) {
  // The path is moved into the lambda because the request outlives this call.
  return [path = std::move(path), size](HttpClient& c) {
    // Only the status and the length are checked, which keeps the client's own work per request
    // small.
    auto r = c.Get(path);
    return r && r->status == 200 && r->body.size() == size;
  };
}

void PrintRow(const std::string& name, const LoadResult& r) {
  fmt::print("{:<46} {:>9.0f} req/s  p50 {:>7.3f} ms  p99 {:>7.3f} ms  ({} requests, {} failed)\n",
             name, r.PerSecond(), r.p50_ms, r.p99_ms, r.requests, r.failures);
}

std::vector<StaticFile> StaticFiles() {
  // The small file must stay first: the readiness probe in Nginx::Start and the slow-client case
  // take element 0.
  return {{fmt::format("/assets/{}/small.js", kStaticFolder), 4 * 1024},
          {fmt::format("/assets/{}/app.js", kStaticFolder), 200 * 1024}};
}

void MakeStaticFiles(const fs::path& dist) {
  fs::create_directories(dist / kStaticFolder);
  // The fixed seed gives the same file contents in every run.
  std::mt19937 rng(7);
  for (const auto& f : StaticFiles()) {
    std::string s;
    while (s.size() < f.size) s += "function f" + std::to_string(rng() % 1000) + "(){return 1;}\n";
    // The loop above stops at or past the wanted size; this cuts off the excess, since GetFile
    // expects the exact length.
    s.resize(f.size);
    // The temporary stream closes at the end of the statement, so the file is fully written before
    // anything fetches it.
    std::ofstream(dist / kStaticFolder / fs::path(f.path).filename()) << s;
  }
}

int FreePort() {
  pos::log::NullLogger lg;
  // Port 0 lets the system choose; the chosen port is read back from cfg after the server is made
  // and stopped, which frees it for nginx.
  pos::transport::ServerConfig cfg{"127.0.0.1", 0, false};
  auto s = pos::transport::NewServer(cfg, lg);
  if (!s) return -1;
  (void)(*s)->Stop();
  return static_cast<int>(cfg.Port);
}

std::optional<Nginx> Nginx::Start(const fs::path& work, const fs::path& dist, bool access_log) {
  const char* bin = "/usr/sbin/nginx";
  if (!fs::exists(bin)) return std::nullopt;
  const int port = FreePort();
  fs::create_directories(work / "logs");
  // "daemon off" keeps nginx as the spawned process, so its pid stays valid for the later kill and
  // wait. The high keepalive_requests stops nginx from closing the load's connections after its
  // much lower default.
  std::ofstream(work / "nginx.conf")
      << "daemon off;\nworker_processes auto;\npid " << (work / "nginx.pid").string() << ";\n"
      << "error_log " << (work / "logs/error.log").string() << ";\n"
      << "events { worker_connections 4096; }\n"
      << "http {\n  access_log "
      << (access_log ? (work / "logs/access.log").string() : std::string("off")) << ";\n"
      << "  sendfile on;\n  tcp_nopush on;\n"
      << "  keepalive_requests 1000000;\n"
      << "  types { text/html html; text/javascript js; }\n"
      << "  client_body_temp_path " << (work / "tmp").string() << ";\n"
      << "  server {\n    listen 127.0.0.1:" << port << " backlog=4096;\n"
      << "    location /assets/ { alias " << dist.string() << "/; }\n  }\n}\n";
  platform::SpawnOptions o;
  o.in = o.out = o.err = platform::Stdio::kNull;
  o.program = bin;
  o.args = {"-p", work.string(), "-c", (work / "nginx.conf").string()};
  // A session of its own, as the station's page server has: where the scheduler shares the CPU
  // between sessions (autogroups), both servers then get the same share beside the clients.
  if (fs::exists(kSetsid)) {
    // The program path moves to the front of the arguments before it is replaced, giving "setsid
    // nginx -p ...". No new group is asked for here: setsid forks when it already leads a group,
    // and the pid would then not be nginx's.
    o.args.insert(o.args.begin(), o.program);
    o.program = kSetsid;
  } else {
    // Without setsid a group of its own is still needed, because the destructor signals the whole
    // group.
    o.new_group = true;
  }
  auto child = platform::Spawn(o);
  if (!child) return std::nullopt;
  // From here the object owns the process, so the failure return below also stops nginx.
  Nginx n(child->pid, port);
  const StaticFile probe = StaticFiles()[0];
  HttpClient c("127.0.0.1", port);
  // Polls until nginx serves the small file: up to 200 tries with 10 ms pauses, about 2 s plus the
  // time of the requests.
  for (int i = 0; i < 200; ++i) {
    if (auto r = c.Get(probe.path); r && r->status == 200) return n;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

Nginx::~Nginx() {
  // A negative pid means that this object has no process to stop.
  if (pid_ < 0) return;
  // The signal goes to the group so that it reaches the workers too; the wait then reaps the
  // master.
  platform::KillGroup(pid_, platform::Signal::kTerminate);
  (void)platform::Wait(pid_);
}

std::vector<StaticFigure> RunStaticBench(const std::string& name, int port, int nginx_port,
                                         std::chrono::milliseconds per_case, int rounds) {
  std::vector<StaticFigure> figures;
  const bool have_ab = fs::exists("/usr/bin/ab");
  for (const auto& f : StaticFiles()) {
    for (int clients : {8, 64}) {
      // Takes the port as its argument, so both servers get exactly the same load.
      auto load = [&](int p) { return RunLoad(p, clients, per_case, GetFile(f.path, f.size)); };
      auto [ours, peer] = InTurn(
          rounds, [&] { return load(port); }, [&] { return load(nginx_port); });
      PrintRow(fmt::format("{:<12} GET {} x{}", name, f.path, clients), Median(ours));
      PrintRow(fmt::format("{:<12} GET {} x{}", "nginx", f.path, clients), Median(peer));
      figures.push_back({SizeName(f.size), clients, "own client", PairRatio(ours, peer)});
      // The two throughput figures can differ. With rounds of 100, 200, 300 against 100, 400, 300,
      // the medians give 200/300 = 0.67, while the pair ratios 1, 0.5, 1 have the median 1.
      fmt::print(
          "{:<46} throughput {:.2f} of nginx (median of pairs {:.2f}), p99 {:.2f} times nginx's\n",
          "  ratio", Median(ours).PerSecond() / Median(peer).PerSecond(), figures.back().ratio,
          Median(ours).p99_ms / Median(peer).p99_ms);
      if (!have_ab) {
        fmt::print("ab -k: not installed, no figures\n\n");
        // The row stays in the table with ratio 0, so a missing tool is visible there.
        figures.push_back({SizeName(f.size), clients, "ab -k", 0});
        continue;
      }
      // A run without a report becomes an empty result with throughput 0; on the nginx side,
      // PairRatio then drops that pair.
      auto ab = [&](int p) { return AbLoad(p, f.path, clients, per_case).value_or(LoadResult{}); };
      auto [ours_ab, peer_ab] = InTurn(
          rounds, [&] { return ab(port); }, [&] { return ab(nginx_port); });
      AbRow(fmt::format("{:<12} ab -k {} x{}", name, f.path, clients), Median(ours_ab));
      AbRow(fmt::format("{:<12} ab -k {} x{}", "nginx", f.path, clients), Median(peer_ab));
      figures.push_back({SizeName(f.size), clients, "ab -k", PairRatio(ours_ab, peer_ab)});
      fmt::print("{:<46} throughput {:.2f} of nginx (median of pairs {:.2f})\n\n",
                 "  ratio (ab -k)", Median(ours_ab).PerSecond() / Median(peer_ab).PerSecond(),
                 figures.back().ratio);
    }
  }
  return figures;
}

void PrintStaticTable(const std::string& title, const std::vector<StaticFigure>& figures) {
  fmt::print("{}: requests per second, median of the rounds' ratios:\n", title);
  fmt::print("  {:<8} {:>8} {:>12} {:>8}\n", "file", "clients", "client", "ratio");
  double least = 0;
  bool first = true;
  for (const auto& f : figures) {
    fmt::print("  {:<8} {:>8} {:>12} {:>8.2f}\n", f.file, f.clients, f.client, f.ratio);
    // Ratios of 0 are skipped, and the first real one replaces the starting 0, which would
    // otherwise win: 0.90, 0, 0.70 gives 0.70. With no real ratio at all, 0.00 is printed.
    if (f.ratio > 0 && (first || f.ratio < least)) least = f.ratio;
    if (f.ratio > 0) first = false;
  }
  fmt::print("  least {:.2f}\n\n", least);
}

}  // namespace bench
