// A client of the runtime stand-in's control channel (tools/shell-runtime/README.md): acts as
// the user on the runtime's windows, menus, tray and displays.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "pkg/base/asio/asio.h"

namespace bridge::testing {

class ControlClient {
 public:
  explicit ControlClient(const std::string& socketPath) : s_(io_) {
    s_.connect(asio::local::stream_protocol::endpoint(socketPath));
  }
  // Sends one request and gives the reply ({"ok": true, ...} or {"ok": false, "error": ...}).
  nlohmann::json Call(const nlohmann::json& req) {
    std::string line = req.dump() + "\n";
    asio::write(s_, asio::buffer(line));
    asio::read_until(s_, buf_, '\n');
    std::istream in(&buf_);
    std::string reply;
    std::getline(in, reply);
    return nlohmann::json::parse(reply);
  }

 private:
  asio::io_context io_;
  asio::local::stream_protocol::socket s_;
  asio::streambuf buf_;
};

}  // namespace bridge::testing
