// The pages of the bridge tests, served on 127.0.0.1 by the station's own HTTP server.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pkg/base/log/memory_logger.h"
#include "pkg/transport/http_server.h"

namespace bridge::testing {

class PageServer {
 public:
  // `pages`: path -> HTML. A request for any path in `never` gets no answer while the server
  // lives.
  explicit PageServer(std::map<std::string, std::string> pages,
                      std::vector<std::string> never = {}) {
    pos::transport::ServerConfig cfg{"127.0.0.1", 0, false};
    svr_ = *pos::transport::NewServer(cfg, lg_);
    for (auto& [path, html] : pages) {
      svr_->Get(path, [html](const pos::Context&, pos::transport::Request&,
                             pos::transport::Response& res) { res.SetContent(html, "text/html"); });
    }
    for (auto& path : never) {
      svr_->Get(path, [this](const pos::Context&, pos::transport::Request&,
                             pos::transport::Responder answer) {
        std::lock_guard lk(mu_);
        held_.push_back(std::move(answer));
      });
    }
    serve_ = std::jthread([this] { (void)svr_->Start(pos::Context::Background()); });
  }
  ~PageServer() {
    (void)svr_->Stop();
    serve_.join();
  }
  std::string URL(const std::string& page) const {
    return "http://127.0.0.1:" + std::to_string(svr_->Port()) + "/" + page;
  }
  int Port() const { return static_cast<int>(svr_->Port()); }

 private:
  pos::log::NullLogger lg_;
  std::shared_ptr<pos::transport::HttpServer> svr_;
  std::mutex mu_;
  std::vector<pos::transport::Responder> held_;  // guarded by mu_
  std::jthread serve_;
};

}  // namespace bridge::testing
