// The static-file half of the HTTP benchmark: a page server beside nginx on the same files, in
// rounds that take turns (A B, B A, ...), so that a change of the machine's load meets both alike.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/common/load.h"
#include "platform/process.h"

namespace bench {

// Where the benchmark's files lie below the served folder, and their paths under /assets.
inline constexpr const char* kStaticFolder = "bench";
struct StaticFile {
  std::string path;  // "/assets/bench/small.js"
  size_t size;
};
// The 4 KiB and the 200 KiB file.
std::vector<StaticFile> StaticFiles();

// Writes the files of StaticFiles() into `dist`/kStaticFolder.
void MakeStaticFiles(const std::filesystem::path& dist);

// nginx serving `dist` under /assets/ on a free loopback port, configured as Debian ships it
// where that matters for speed (one worker per core, sendfile, tcp_nopush, keep-alive), with its
// access log (one line a request, as Debian ships it) or without; none when it is not installed
// or did not start. Stopped by its end.
class Nginx {
 public:
  static std::optional<Nginx> Start(const std::filesystem::path& work,
                                    const std::filesystem::path& dist, bool access_log);
  Nginx(Nginx&& o) noexcept : pid_(o.pid_), port_(o.port_) { o.pid_ = -1; }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;
  ~Nginx();
  int Port() const { return port_; }

 private:
  Nginx(pid_t pid, int port) : pid_(pid), port_(port) {}
  pid_t pid_;
  int port_;
};

// A GET of `path` that expects 200 and `size` bytes.
Request GetFile(std::string path, size_t size);

// One line of figures: requests per second, latency percentiles, counts.
void PrintRow(const std::string& name, const LoadResult& r);

// A loopback port that was free a moment ago.
int FreePort();

// One figure of the table: the page server's requests per second over nginx's, the median of
// the rounds' ratios.
struct StaticFigure {
  std::string file;    // "4 KiB"
  int clients;         // 8 or 64
  std::string client;  // "own client" or "ab -k"
  double ratio;        // 0 when not measured
};

// Every file of StaticFiles() at 8 and 64 clients, with the project's own HTTP/1.1 client and
// with `ab -k` (when installed), against the page server on `port` and nginx on `nginx_port`
// in turn; prints each case's median rounds and ratios and gives the figures.
std::vector<StaticFigure> RunStaticBench(const std::string& name, int port, int nginx_port,
                                         std::chrono::milliseconds per_case, int rounds);

// The figures as one table under `title`, with the least of them.
void PrintStaticTable(const std::string& title, const std::vector<StaticFigure>& figures);

}  // namespace bench
