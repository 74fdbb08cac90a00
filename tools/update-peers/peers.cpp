#include "tools/update-peers/peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/process.h"
#include "tools/proxy-sim/certs.h"

namespace updatepeers {

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Starts the program so that it ends with the thread that starts it, also when this process dies
// without stopping it (util-linux's setpriv sets the parent-death signal before the program runs).
pid_t StartProgram(const std::string& program, std::vector<std::string> args,
                   platform::Stdio out = platform::Stdio::kNull, int* stdout_fd = nullptr) {
  platform::SpawnOptions o;
  o.program = program;
  o.args = std::move(args);
  // The command becomes "setpriv --pdeathsig TERM -- program args". setpriv then replaces itself
  // with the program, so the pid returned is the program's. Where setpriv is missing, the program
  // starts directly and without the signal.
  if (::access("/usr/bin/setpriv", X_OK) == 0) {
    o.args.insert(o.args.begin(), {"--pdeathsig", "TERM", "--", program});
    o.program = "/usr/bin/setpriv";
  }
  o.in = platform::Stdio::kNull;
  o.out = out;
  o.err = platform::Stdio::kNull;
  // StopProgram signals a whole group by this pid, so the program must not share the caller's
  // group.
  o.new_group = true;
  auto child = platform::Spawn(o);
  if (!child) throw std::runtime_error(program + ": " + child.error().message());
  if (stdout_fd) *stdout_fd = child->stdout_fd;
  return child->pid;
}

void StopProgram(pid_t pid) {
  if (pid <= 0) return;
  platform::KillGroup(pid, platform::Signal::kTerminate);
  // SIGTERM gets five seconds. A program that is still there, or whose state cannot be read, is
  // killed and then waited for.
  auto ended = platform::WaitFor(pid, std::chrono::seconds(5));
  if (!ended || !*ended) {
    platform::KillGroup(pid, platform::Signal::kKill);
    platform::Wait(pid);
  }
}

bool Running(pid_t pid) {
  auto ended = platform::TryWait(pid);
  // An empty result means that the program has not ended; a failed query counts as not running,
  // which ends the start loops.
  return ended && !*ended;
}

}  // namespace

TempFolder::TempFolder(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp writes the chosen name over the X's in place, so the string must be modifiable and is
  // the folder's path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  // Port 0 lets the kernel choose, and getsockname tells what it chose. The socket is closed
  // again, so the port is not reserved for the caller. The result is 0 when either call fails.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

bool WaitForPort(int port, int limit_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each try needs a new socket, as one whose connect failed cannot portably be used again.
    // Loopback refuses at once when nothing listens, hence the pause between tries.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

namespace {

// A TCP listener on 127.0.0.1 at a free port; its port in `*port`, its address in `*address`.
int ListenOnLoopback(int backlog, int* port, sockaddr_in* address) {
  // SOCK_CLOEXEC keeps programs started by other peers from inheriting the listener and holding
  // its port open.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  *port = ntohs(a.sin_port);
  if (address) *address = a;
  return fd;
}

}  // namespace

ClosingListener::ClosingListener(std::function<void()> on_connect) {
  fd_ = ListenOnLoopback(4, &port_, nullptr);
  // Clients are taken one at a time: each stays open until on_connect returns, and the next waits
  // for that. The callback must not throw, as an exception leaving the thread ends the process.
  thread_ = std::thread([this, on_connect = std::move(on_connect)] {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0 || stop_) {
        if (c >= 0) ::close(c);
        break;
      }
      on_connect();
      ::close(c);
    }
  });
}

ClosingListener::~ClosingListener() {
  // Set before the shutdown that wakes accept; a client that still gets through is then closed
  // without a callback.
  stop_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  // Also waits for a callback in progress. The descriptor is closed only afterwards, so its number
  // cannot be reused while the thread may still accept on it.
  thread_.join();
  ::close(fd_);
}

FullPort::FullPort() {
  sockaddr_in a{};
  // Even with a backlog of 0 Linux queues a connection. Nothing accepts here, so the fillers must
  // take that place and stay open as long as the object lives.
  fd_ = ListenOnLoopback(0, &port_, &a);
  for (int& c : fillers_) {
    // Non-blocking, because a connect that finds the queue full would wait here.
    c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    (void)::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

FullPort::~FullPort() {
  for (int c : fillers_) ::close(c);
  ::close(fd_);
}

NginxPeer::NginxPeer(const Options& options) : tls_(options.tls) {
  const fs::path d = dir_.path();
  std::string tls_lines;
  if (tls_) {
    auto certs = proxysim::MakeTestCerts(d / "certs", {"127.0.0.1"});
    if (!certs) throw std::runtime_error("test certificates: " + certs.error().Text());
    ca_file_ = certs->ca;
    tls_lines =
        "    ssl_certificate " + certs->cert + ";\n    ssl_certificate_key " + certs->key + ";\n";
  }
  fs::create_directories(d / "tmp");
  // Another process can take the port between FreePort and nginx's bind. nginx then exits, and the
  // next attempt rewrites the file with a new port.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = FreePort();
    std::string p = d.string();
    // Without daemon and master process the started pid is nginx itself, which Running and
    // StopProgram rely on. Both access_log lines apply to a request: one records the request, the
    // other its connection's serial number. At the default slow_rate of 262144 bytes a second, 1
    // MiB under /slow/ takes about 4 seconds.
    Write(d / "nginx.conf", "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + p +
                                "/nginx.pid;\n"
                                "error_log " +
                                p +
                                "/error.log warn;\n"
                                "events { worker_connections 256; }\n"
                                "http {\n"
                                "  log_format peer '$request_method $uri $status [$http_range] "
                                "[$http_cache_control]';\n"
                                "  access_log " +
                                p +
                                "/access.log peer;\n"
                                "  log_format connection '$connection';\n"
                                "  access_log " +
                                p +
                                "/connections.log connection;\n"
                                "  keepalive_timeout " +
                                std::to_string(options.keepalive_ms) +
                                "ms;\n"
                                "  default_type application/octet-stream;\n"
                                "  sendfile on;\n"
                                "  client_body_temp_path " +
                                p + "/tmp;\n  proxy_temp_path " + p +
                                "/tmp;\n"
                                "  fastcgi_temp_path " +
                                p + "/tmp;\n  uwsgi_temp_path " + p +
                                "/tmp;\n"
                                "  scgi_temp_path " +
                                p +
                                "/tmp;\n"
                                "  server {\n"
                                "    listen 127.0.0.1:" +
                                std::to_string(port_) + (tls_ ? " ssl" : "") + ";\n" + tls_lines +
                                "    root " + options.root +
                                ";\n"
                                "    location /slow/ { alias " +
                                options.root + "/; limit_rate " +
                                std::to_string(options.slow_rate) +
                                "; }\n"
                                "  }\n"
                                "}\n");
    pid_ = StartProgram(
        "nginx", {"-c", (d / "nginx.conf").string(), "-p", p, "-e", (d / "error.log").string()});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Running(pid_) && std::chrono::steady_clock::now() < deadline) {
      if (WaitForPort(port_, 20)) return;
    }
    // A constructor that throws gets no destructor call for its object, so the program must be
    // stopped here.
    StopProgram(pid_);
    pid_ = -1;
  }
  throw std::runtime_error("nginx did not start");
}

NginxPeer::~NginxPeer() { StopProgram(pid_); }

std::vector<std::string> NginxPeer::Requests() const {
  std::ifstream in(dir_.path() / "access.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int NginxPeer::Connections() const {
  std::ifstream in(dir_.path() / "connections.log");
  // The log has a line for each request, so three requests over one kept-alive connection repeat
  // the same number and count as 1.
  std::set<std::string> seen;
  for (std::string line; std::getline(in, line);) seen.insert(line);
  return static_cast<int>(seen.size());
}

std::string NginxPeer::Base() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

TinyproxyPeer::TinyproxyPeer(const std::string& user, const std::string& password) {
  const fs::path d = dir_.path();
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = FreePort();
    // Requests counts lines that tinyproxy writes from log level Connect on, so a quieter level
    // would leave it at 0. User and password stand unquoted and must not contain spaces.
    Write(d / "tp.conf",
          "Port " + std::to_string(port_) + "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" +
              (d / "tp.log").string() + "\"\nLogLevel Connect\nPidFile \"" +
              (d / "tp.pid").string() + "\"\nMaxClients 20\nAllow 127.0.0.1\nBasicAuth " + user +
              " " + password + "\n");
    pid_ = StartProgram("tinyproxy", {"-d", "-c", (d / "tp.conf").string()});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Running(pid_) && std::chrono::steady_clock::now() < deadline) {
      if (WaitForPort(port_, 20)) return;
    }
    StopProgram(pid_);
    pid_ = -1;
  }
  throw std::runtime_error("tinyproxy did not start");
}

TinyproxyPeer::~TinyproxyPeer() { StopProgram(pid_); }

std::string TinyproxyPeer::Address() const { return "127.0.0.1:" + std::to_string(port_); }

int TinyproxyPeer::Requests() const {
  std::ifstream in(dir_.path() / "tp.log");
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("Request (file descriptor") != std::string::npos) ++count;
  }
  return count;
}

FtpPeer::FtpPeer(const std::string& root, const std::string& user, const std::string& password,
                 int understated, FtpRest rest) {
  const fs::path script = dir_.path() / "ftpd.py";
  // With understated at 100, a file of 1000 bytes is reported as 900 and one of 50 as 0; folders
  // get the normal answer. An ignored REST is acknowledged without storing the position, so the
  // transfer starts at byte 0. The port line is flushed because Python buffers output to a pipe.
  Write(script,
        "import os, sys, logging\n"
        "from pyftpdlib.authorizers import DummyAuthorizer\n"
        "from pyftpdlib.handlers import FTPHandler\n"
        "from pyftpdlib.servers import FTPServer\n"
        "logging.basicConfig(level=logging.ERROR)\n"
        "auth = DummyAuthorizer()\n"
        "auth.add_user(sys.argv[2], sys.argv[3], sys.argv[1], perm='elr')\n"
        "understated = int(sys.argv[4])\n"
        "rest = sys.argv[5]\n"
        "class Handler(FTPHandler):\n"
        "    def ftp_SIZE(self, path):\n"
        "        if not understated or not os.path.isfile(path):\n"
        "            return FTPHandler.ftp_SIZE(self, path)\n"
        "        self.respond('213 %d' % max(0, os.path.getsize(path) - understated))\n"
        "    def ftp_REST(self, line):\n"
        "        if rest == 'refused':\n"
        "            return self.respond('502 Command not implemented.')\n"
        "        if rest == 'ignored':\n"
        "            return self.respond('350 Restarting at position %s.' % line)\n"
        "        return FTPHandler.ftp_REST(self, line)\n"
        "handler = Handler\n"
        "handler.authorizer = auth\n"
        "handler.auth_failed_timeout = 0.05\n"
        "server = FTPServer(('127.0.0.1', 0), handler)\n"
        "print(server.socket.getsockname()[1], flush=True)\n"
        "server.serve_forever()\n");
  int out = -1;
  pid_ = StartProgram("/usr/bin/python3",
                      {script.string(), root, user, password, std::to_string(understated),
                       rest == FtpRest::kRefused   ? "refused"
                       : rest == FtpRest::kIgnored ? "ignored"
                                                   : "honoured"},
                      platform::Stdio::kPipe, &out);
  // Blocks until the script has printed its port or ended. If it ended early, for instance because
  // pyftpdlib is not installed, the line is empty, atoi gives 0 and the constructor throws.
  std::string line;
  char c;
  while (::read(out, &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out);
  port_ = std::atoi(line.c_str());
  if (port_ <= 0 || !WaitForPort(port_)) {
    StopProgram(pid_);
    pid_ = -1;
    throw std::runtime_error("pyftpdlib did not start");
  }
}

FtpPeer::~FtpPeer() { StopProgram(pid_); }

std::string FtpPeer::Base() const { return "ftp://127.0.0.1:" + std::to_string(port_); }

}  // namespace updatepeers
