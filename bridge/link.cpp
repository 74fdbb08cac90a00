/*
 * Carries events over a shared TCP connection as lines of JSON. Sending encodes an event, adds the
 * newline and writes it under the connection's write lock. Receiving collects bytes until a
 * newline, then trims, decodes and dispatches that line before looking for the next. A line that
 * cannot be decoded is logged and skipped, so it does not end the loop.
 */
#include "bridge/link.h"

#include <algorithm>
#include <cctype>

namespace bridge {

boost::system::error_code Conn::WriteAll(std::string_view data) {
  std::lock_guard lk(wmu_);
  boost::system::error_code ec;
  // One write may take several sends, so the lock must be held for the whole call.
  asio::write(s_, asio::buffer(data.data(), data.size()), ec);
  return ec;
}

boost::system::error_code Conn::ReadSome(std::string& buf) {
  char tmp[4096];
  boost::system::error_code ec;
  size_t n = s_.read_some(asio::buffer(tmp), ec);
  buf.append(tmp, n);
  return ec;
}

void Conn::ShutdownRead() {
  boost::system::error_code ec;
  s_.shutdown(asio::ip::tcp::socket::shutdown_receive, ec);
}

void Conn::Close() {
  // The overloads taking an error code do not throw, so a socket that is already disconnected
  // raises nothing here.
  boost::system::error_code ec;
  s_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  s_.close(ec);
}

pos::Status Writer::write(const Event& e) {
  auto text = MarshalEvent(e);
  if (!text) return pos::Fail(text.error());
  // Logged before the connection check, so an event that could not be sent still shows up.
  l_->Debugf("Sending to Tovarine: {}", pos::log::Masked{*text});
  if (!c_) return pos::Fail(ErrNotConnected);
  std::string line = *text + "\n";
  if (auto ec = c_->WriteAll(line)) {
    return pos::Fail(
        fmt::format("writing {} failed: {}", pos::log::MaskSecrets(*text), ec.message()));
  }
  return {};
}

bool Reader::isEOFErr(const boost::system::error_code& ec) {
  if (ec == asio::error::eof || ec == asio::error::connection_reset) return true;
  std::string m = ec.message();
  std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::tolower(c); });
  // The text was lower-cased above, so these patterns must be lower case.
  return m.find("wsarecv:") != std::string::npos ||
         m.find("connection reset by peer") != std::string::npos;
}

void Reader::read() {
  // The context does not interrupt a blocked read; ShutdownRead does.
  while (!ctx_.Done()) {
    size_t nl;
    boost::system::error_code ec;
    // The buffer is searched before reading, so lines already received need no new data.
    while ((nl = buf_.find('\n')) == std::string::npos) {
      if ((ec = c_->ReadSome(buf_))) break;
    }
    if (nl == std::string::npos) {
      if (isEOFErr(ec)) return;
      buf_.clear();  // bytes read together with a failure are dropped
      l_->Errorf("{} while reading", ec.message());
      ctx_.WaitFor(kReadErrorPause);
      continue;
    }
    std::string line = buf_.substr(0, nl + 1);
    buf_.erase(0, nl + 1);
    auto b = line.find_first_not_of(" \t\r\n\v\f");
    auto e = line.find_last_not_of(" \t\r\n\v\f");
    // For " {} \n", b is 1 and e is 2, giving "{}"; a blank line becomes empty and fails to
    // decode.
    line = b == std::string::npos ? std::string() : line.substr(b, e - b + 1);
    l_->Debugf("Tovarine says: {}", pos::log::Masked{line});
    auto ev = UnmarshalEvent(line);
    if (!ev) {
      l_->Errorf("{} while unmarshaling {}", ev.error().Text(), pos::log::Masked{line});
      continue;
    }
    d_->dispatch(*ev);
  }
}

}  // namespace bridge
