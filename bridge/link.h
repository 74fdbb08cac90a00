// The two ends of a bound runtime connection: the writer that sends one event per line and the
// reader task that hands received events to the dispatcher.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/dispatcher.h"
#include "bridge/event.h"
#include "pkg/base/asio/asio.h"
#include "pkg/base/context.h"
#include "pkg/base/log/logger.h"
#include "pkg/base/log/mask.h"

namespace bridge {

// Returned by writes when no runtime connection is bound.
inline const pos::Error ErrNotConnected = pos::Error::Sentinel("no runtime connection is bound");

// Pause after a read error that is not the end of the connection, so a repeating error does not
// make the read loop spin.
inline std::chrono::milliseconds kReadErrorPause{200};

// One TCP connection of the link; shared by its writer and reader.
class Conn {
 public:
  explicit Conn(asio::ip::tcp::socket s) : s_(std::move(s)) {}
  // Writes all of `data` in one piece; lines of concurrent callers never interleave.
  boost::system::error_code WriteAll(std::string_view data);
  // Reads what is there (at most 4096 bytes) into `buf`; blocks until something arrives.
  boost::system::error_code ReadSome(std::string& buf);
  // Ends the read side only: a blocked read returns end of stream, writes still work.
  void ShutdownRead();
  void Close();
  asio::ip::tcp::socket& Socket() { return s_; }

 private:
  asio::ip::tcp::socket s_;
  std::mutex wmu_;
};

class Writer {
 public:
  Writer(pos::log::Logger* l, std::shared_ptr<Conn> c) : l_(l), c_(std::move(c)) {}
  // Encodes `e`, logs it (secrets masked) and sends it with a "\n" in one write.
  pos::Status write(const Event& e);
  const std::shared_ptr<Conn>& conn() const { return c_; }

 private:
  pos::log::Logger* l_;
  std::shared_ptr<Conn> c_;
};

class Reader {
 public:
  // `pending` holds bytes that arrived together with the greeting; they are read first.
  Reader(pos::Context ctx, Dispatcher* d, pos::log::Logger* l, std::shared_ptr<Conn> c,
         std::string pending)
      : ctx_(std::move(ctx)), d_(d), l_(l), c_(std::move(c)), buf_(std::move(pending)) {}
  // The receive loop: until the context ends or the connection ends.
  void read();
  static bool isEOFErr(const boost::system::error_code& ec);
  const std::shared_ptr<Conn>& conn() const { return c_; }

 private:
  pos::Context ctx_;
  Dispatcher* d_;
  pos::log::Logger* l_;
  std::shared_ptr<Conn> c_;
  std::string buf_;
};

}  // namespace bridge
