// Test support: a private CUPS scheduler in a temporary folder, with raw queues that deliver their
// jobs to a loopback socket the fixture reads. Needs root and the cups packages; Available() says
// whether it could start.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace pos::printer::testing {

class Cupsd {
 public:
  Cupsd() {
    namespace fs = std::filesystem;
    if (geteuid() != 0 || !fs::exists("/usr/sbin/cupsd") || !fs::exists("/usr/sbin/lpadmin"))
      return;
    char tmpl[] = "/tmp/cupsd-test-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    chmod(dir_.c_str(), 0755);
    for (const char* sub : {"spool", "tmp", "cache", "state", "ppd"})
      fs::create_directories(dir_ / sub);
    std::ofstream(dir_ / "cupsd.conf")
        << "Listen " << Socket() << "\nLogLevel warn\n"
        << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
        << "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n";
    std::ofstream(dir_ / "cups-files.conf")
        << "ServerRoot " << dir_.string() << "\nRequestRoot " << (dir_ / "spool").string()
        << "\nTempDir " << (dir_ / "tmp").string() << "\nCacheDir " << (dir_ / "cache").string()
        << "\nStateDir " << (dir_ / "state").string() << "\nErrorLog "
        << (dir_ / "error_log").string() << "\nAccessLog " << (dir_ / "access_log").string()
        << "\nPageLog " << (dir_ / "page_log").string() << "\n";
    pid_ = Spawn({"/usr/sbin/cupsd", "-f", "-c", (dir_ / "cupsd.conf").string(), "-s",
                  (dir_ / "cups-files.conf").string()});
    for (int i = 0; i < 100 && pid_ > 0; ++i) {
      if (fs::exists(Socket())) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  ~Cupsd() {
    stop_ = true;
    for (auto& t : readers_) t.join();
    for (int fd : listeners_) close(fd);
    if (pid_ > 0) {
      kill(pid_, SIGCONT);
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  bool Available() const { return pid_ > 0 && std::filesystem::exists(Socket()); }
  // The scheduler's local socket, for CUPS_SERVER or the spooler's server.
  std::string Socket() const { return (dir_ / "cups.sock").string(); }

  // Stops the scheduler (SIGSTOP): its socket still accepts, and nothing answers; Resume lets it
  // go on.
  bool Pause() { return pid_ > 0 && kill(pid_, SIGSTOP) == 0; }
  bool Resume() { return pid_ > 0 && kill(pid_, SIGCONT) == 0; }

  // Adds an enabled raw queue `name` whose jobs arrive on a loopback listener of the fixture.
  bool AddRawQueue(const std::string& name) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      close(fd);
      return false;
    }
    listeners_.push_back(fd);
    readers_.emplace_back([this, fd] { Read(fd); });
    std::string uri = "socket://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    pid_t p =
        Spawn({"/usr/sbin/lpadmin", "-h", Socket(), "-p", name, "-E", "-v", uri, "-m", "raw"});
    int status = 0;
    return p > 0 && waitpid(p, &status, 0) == p && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Waits up to `limit` until at least `n` bytes arrived on the raw queues, and gives them all.
  std::string WaitBytes(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard lk(mu_);
        if (received_.size() >= n) return received_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::lock_guard lk(mu_);
    return received_;
  }

  std::string Received() {
    std::lock_guard lk(mu_);
    return received_;
  }

 private:
  static pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }

  void Read(int listener) {
    while (!stop_) {
      pollfd p{listener, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(listener, nullptr, nullptr);
      if (c < 0) continue;
      char buf[4096];
      while (!stop_) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 50) <= 0) continue;
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard lk(mu_);
        received_.append(buf, static_cast<size_t>(n));
      }
      close(c);
    }
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::atomic<bool> stop_{false};
  std::vector<int> listeners_;
  std::vector<std::thread> readers_;
  std::mutex mu_;
  std::string received_;  // guarded by mu_
};

}  // namespace pos::printer::testing
