// A bounded load generator for loopback HTTP servers: N clients on kept-alive connections, each
// sending requests one after the other for a fixed time, with the latency of every request.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pkg/transport/testing/http_client.h"

namespace bench {

struct LoadResult {
  size_t requests = 0;
  size_t failures = 0;
  double seconds = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  double PerSecond() const { return seconds > 0 ? static_cast<double>(requests) / seconds : 0; }
};

using pos::transport::testing::HttpClient;

// One request on the client's connection; true when it got the expected answer.
using Request = std::function<bool(HttpClient&)>;

// Runs `one` (given the client's index) on `clients` tasks for `duration`, timing each call.
inline LoadResult RunLoop(int clients, std::chrono::milliseconds duration,
                          const std::function<bool(int)>& one) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::vector<double>> lat(static_cast<size_t>(clients));
  std::vector<size_t> failures(static_cast<size_t>(clients), 0);
  auto start = Clock::now();
  auto until = start + duration;
  {
    std::vector<std::jthread> ts;
    for (int i = 0; i < clients; ++i) {
      ts.emplace_back([&, i] {
        while (Clock::now() < until) {
          auto t0 = Clock::now();
          bool ok = one(i);
          auto t1 = Clock::now();
          if (!ok) ++failures[static_cast<size_t>(i)];
          lat[static_cast<size_t>(i)].push_back(
              std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
      });
    }
  }
  LoadResult r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (size_t i = 0; i < lat.size(); ++i) {
    all.insert(all.end(), lat[i].begin(), lat[i].end());
    r.failures += failures[i];
  }
  r.requests = all.size();
  if (!all.empty()) {
    std::sort(all.begin(), all.end());
    r.p50_ms = all[all.size() / 2];
    r.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return r;
}

// RunLoop with one kept-alive HTTP connection per client to 127.0.0.1:`port`.
inline LoadResult RunLoad(int port, int clients, std::chrono::milliseconds duration,
                          const Request& req) {
  std::vector<std::unique_ptr<HttpClient>> conns;
  for (int i = 0; i < clients; ++i)
    conns.push_back(std::make_unique<HttpClient>("127.0.0.1", port));
  return RunLoop(clients, duration, [&](int i) { return req(*conns[static_cast<size_t>(i)]); });
}

}  // namespace bench
