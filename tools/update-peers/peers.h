// Update-server peers for tests and benchmarks, each a real program on 127.0.0.1 started in a
// private temporary folder and stopped by its process id when the object goes (or, should the
// process die first, when the thread that made the object ends: make and drop a peer on one thread
// that outlives it, such as the test's own):
//   NginxPeer      nginx (nginx-light) serving a folder over HTTP or HTTPS;
//   TinyproxyPeer  tinyproxy that answers 407 until BasicAuth credentials come;
//   FtpPeer        pyftpdlib (Debian's /usr/bin/python3) with one user.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace updatepeers {

// A new private folder under the system's temporary folder, removed with its contents.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix);
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A free TCP port on 127.0.0.1 at the time of the call.
int FreePort();

// Waits up to `limit_ms` until a TCP connection to 127.0.0.1:port succeeds.
bool WaitForPort(int port, int limit_ms = 5000);

// A TCP listener on 127.0.0.1 at a free port that takes every connection, calls `on_connect`
// (on its own thread) and closes it.
class ClosingListener {
 public:
  explicit ClosingListener(std::function<void()> on_connect);
  ~ClosingListener();
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A port on 127.0.0.1 whose accept queue is full: a connection to it waits until its time-out.
class FullPort {
 public:
  FullPort();
  ~FullPort();
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  int fillers_[3] = {-1, -1, -1};
};

class NginxPeer {
 public:
  struct Options {
    std::string root;             // folder served at "/" and, at a limited rate, at "/slow/"
    bool tls = false;             // HTTPS with a certificate of a fresh test CA naming 127.0.0.1
    long slow_rate = 256 * 1024;  // bytes a second under "/slow/"
    int keepalive_ms = 75000;     // how long an idle client connection is kept open
  };
  // Starts nginx; throws std::runtime_error when it does not come up.
  explicit NginxPeer(const Options& options);
  ~NginxPeer();

  // "http://127.0.0.1:<port>" or "https://...".
  std::string Base() const;
  int Port() const { return port_; }
  // The requests answered so far, one line each: "GET /path 206 [bytes=100-] [no-cache]"
  // (method, path, status, the Range and Cache-Control headers; "-" for a missing one).
  std::vector<std::string> Requests() const;
  // The client connections that the requests so far came over.
  int Connections() const;
  // The test CA's certificate (PEM) that HTTPS clients must trust; empty without TLS.
  std::string CaFile() const { return ca_file_; }

 private:
  TempFolder dir_{"nginx-peer"};
  pid_t pid_ = -1;
  int port_ = 0;
  bool tls_ = false;
  std::string ca_file_;
};

class TinyproxyPeer {
 public:
  // Starts tinyproxy asking for `user`:`password`; throws when it does not come up.
  TinyproxyPeer(const std::string& user, const std::string& password);
  ~TinyproxyPeer();

  // "127.0.0.1:<port>"
  std::string Address() const;
  // Requests it has received so far (each send of a client is one), answered or refused.
  int Requests() const;

 private:
  TempFolder dir_{"tinyproxy-peer"};
  pid_t pid_ = -1;
  int port_ = 0;
};

// How an FtpPeer answers a REST.
enum class FtpRest {
  kHonoured,  // the data start at the position given
  kRefused,   // 502: the command is not implemented
  kIgnored,   // 350 as if it were taken, but the data start at the file's first byte
};

class FtpPeer {
 public:
  // Starts an FTP server for the folder with one user (read and list rights); throws when it does
  // not come up. With `understated`, its SIZE answers name that many bytes fewer than the files
  // hold (a listing that lies); the data it sends are the whole files.
  FtpPeer(const std::string& root, const std::string& user, const std::string& password,
          int understated = 0, FtpRest rest = FtpRest::kHonoured);
  ~FtpPeer();

  // "ftp://127.0.0.1:<port>"
  std::string Base() const;
  int Port() const { return port_; }

 private:
  TempFolder dir_{"ftp-peer"};
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace updatepeers
