#include "bridge/line_logger.h"

#include <asio.hpp>
#include <chrono>
#include <thread>

#include "pkg/log/mask.h"

namespace bridge {

void LineLogger::Write(std::string_view data) {
  std::lock_guard lk(mu_);
  buf_.append(data);
  size_t nl;
  while ((nl = buf_.find('\n')) != std::string::npos) {
    l_->Debugf("{} says: {}", label_, pos::log::Masked{std::string_view(buf_).substr(0, nl)});
    buf_.erase(0, nl + 1);
  }
}

void LineLogger::Close() {
  std::lock_guard lk(mu_);
  if (!buf_.empty()) l_->Debugf("{} says: {}", label_, pos::log::Masked{buf_});
  buf_.clear();
}

void LineLogger::Pump(int fd, const std::atomic<bool>& stop) {
  asio::io_context io;
  asio::posix::stream_descriptor d(io, fd);
  asio::error_code ec;
  d.non_blocking(true, ec);
  char buf[4096];
  while (true) {
    size_t n = d.read_some(asio::buffer(buf), ec);
    if (n > 0) Write(std::string_view(buf, n));
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      if (stop.load()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (ec) break;
  }
  d.close(ec);
}

}  // namespace bridge
