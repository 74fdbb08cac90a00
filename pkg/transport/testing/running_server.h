// For tests of the HTTP server: a started server on 127.0.0.1 with a system-chosen port, stopped
// and joined at the end, and a raw exchange of bytes with it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "pkg/transport/http_server.h"
#include "pkg/transport/testing/http_client.h"

namespace pos::transport::testing {

struct Running {
  explicit Running(log::Logger& lg) {
    ServerConfig cfg{"127.0.0.1", 0, false};
    auto s = NewServer(cfg, lg);
    EXPECT_TRUE(s) << s.error().Text();
    svr = *s;
  }
  void Start() {
    task = std::jthread([this] { result = svr->Start(Context::Background()); });
  }
  ~Running() {
    (void)svr->Stop();
    if (task.joinable()) task.join();
  }
  std::unique_ptr<HttpClient> Client() const {
    return std::make_unique<HttpClient>("127.0.0.1", static_cast<int>(svr->Port()));
  }
  std::shared_ptr<HttpServer> svr;
  Status result;
  std::jthread task;
};

// What came back on one connection: every byte until the server closed it (or 10 s passed).
struct Exchanged {
  std::string answer;
  boost::system::error_code sent;  // the end of writing the request: none when all went out
  boost::system::error_code end;   // eof when the server closed cleanly
};

// A connection that sends `bytes` at once (while the answer may already come) and then reads
// until the end.
inline Exchanged Exchange(uint16_t port, const std::string& bytes) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), port});
  Exchanged out;
  bool read_done = false;
  asio::async_write(s, asio::buffer(bytes),
                    [&](const boost::system::error_code& ec, size_t) { out.sent = ec; });
  asio::async_read(s, asio::dynamic_buffer(out.answer),
                   [&](const boost::system::error_code& ec, size_t) {
                     read_done = true;
                     out.end = ec;
                   });
  io.run_for(std::chrono::seconds(10));
  if (!read_done) out.end = asio::error::timed_out;
  return out;
}

}  // namespace pos::transport::testing
