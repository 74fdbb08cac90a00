// Test support: a print scheduler on a local socket of its own, in front of a real one. It either
// passes every connection through to the real scheduler, or trickles: it answers every request
// with one byte of a header every `step`, a header that never ends (for `trickle_for` at most,
// then it closes the connection).
#pragma once

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pos::printer::testing {

class TricklingSpooler {
 public:
  TricklingSpooler(std::string upstream, std::chrono::milliseconds step,
                   std::chrono::milliseconds trickle_for = std::chrono::seconds(15))
      : upstream_(std::move(upstream)), step_(step), trickle_for_(trickle_for) {
    char tmpl[] = "/tmp/trickle-test-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    listener_ = Listen(Socket());
    if (listener_ >= 0) acceptor_ = std::thread([this] { Accept(); });
  }

  ~TricklingSpooler() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : conns_) t.join();
    if (listener_ >= 0) close(listener_);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  bool Available() const { return listener_ >= 0; }
  std::string Socket() const { return (dir_ / "slow.sock").string(); }
  void Trickle(bool on) { trickle_ = on; }
  // Bytes of a trickled header sent so far, on every connection.
  int Trickled() const { return trickled_; }

 private:
  static int Listen(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  static int Dial(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  void Accept() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      const bool trickle = trickle_;
      conns_.emplace_back([this, c, trickle] {
        if (trickle) {
          Slow(c);
        } else {
          Relay(c);
        }
        close(c);
      });
    }
  }

  // Reads whatever the client sends and answers with a header, one byte every step.
  void Slow(int c) {
    static constexpr std::string_view kHead = "HTTP/1.1 200 OK\r\n";
    static constexpr std::string_view kLine = "X-Slow: 1\r\n";
    const auto until = std::chrono::steady_clock::now() + trickle_for_;
    size_t sent = 0;
    char buf[4096];
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) && read(c, buf, sizeof buf) <= 0) return;
      char ch = sent < kHead.size() ? kHead[sent] : kLine[(sent - kHead.size()) % kLine.size()];
      if (send(c, &ch, 1, MSG_NOSIGNAL) != 1) return;
      ++sent;
      ++trickled_;
      std::this_thread::sleep_for(step_);
    }
  }

  // Passes the bytes both ways between the client and the real scheduler.
  void Relay(int c) {
    int u = Dial(upstream_);
    if (u < 0) return;
    char buf[16384];
    while (!stop_) {
      pollfd p[2] = {{c, POLLIN, 0}, {u, POLLIN, 0}};
      if (poll(p, 2, 20) <= 0) continue;
      bool done = false;
      for (int i = 0; i < 2 && !done; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = read(p[i].fd, buf, sizeof buf);
        done = n <= 0 || send(p[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n;
      }
      if (done) break;
    }
    close(u);
  }

  std::string upstream_;
  std::chrono::milliseconds step_;
  std::chrono::milliseconds trickle_for_;
  std::filesystem::path dir_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> trickle_{true};
  std::atomic<int> trickled_{0};
  std::thread acceptor_;
  std::vector<std::thread> conns_;  // the acceptor's alone until it is joined
};

}  // namespace pos::printer::testing
