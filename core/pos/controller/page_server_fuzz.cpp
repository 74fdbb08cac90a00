// Fuzz target of one connection to the page server: the input goes over loopback, as one write,
// to a running page server with its static files and its forwarding route (every "@HOST@" in it
// becomes the server's own address, so that the forwarding route's Host check can pass). Any
// input is answered and the connection closed within a few seconds, never a crash; whatever
// comes back is answers, each beginning "HTTP/1.1 ".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "core/pos/controller/page_server.h"
#include "pkg/base/asio/asio.h"
#include "pkg/base/log/memory_logger.h"

namespace {

namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

// How long one connection may take before it counts as hung.
constexpr std::chrono::seconds kHung{5};

struct Served {
  Served() {
    dir =
        fs::temp_directory_path() / ("page-server-fuzz-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir / "dist/sub");
    std::ofstream(dir / "dist/index.html") << "<html>index</html>";
    std::ofstream(dir / "dist/sub/app.js") << std::string(100 * 1024, 'j');
    pos::core::controller::PageServerOptions opts;
    opts.assets_root = dir.string();
    opts.send = [](const pos::Context&, uint32_t, std::string payload,
                   std::function<void(pos::Result<std::string>)> done) {
      if (payload.empty()) return done(pos::Fail("link down"));
      done(payload.front() == '{' ? std::string(R"({"a":1})") : std::string("not json"));
    };
    auto s = pos::core::controller::MakePageServer(opts, lg);
    if (!s) std::abort();
    svr = *s;
    host = svr->Info().Address;
    task = std::thread([this] { (void)svr->Start(pos::Context::Background()); });
  }
  ~Served() {
    (void)svr->Stop();
    task.join();
    fs::remove_all(dir);
  }
  fs::path dir;
  pos::log::NullLogger lg;
  std::shared_ptr<pos::transport::HttpServer> svr;
  std::string host;
  std::thread task;
};

std::string WithHost(std::string in, const std::string& host) {
  const std::string mark = "@HOST@";
  for (size_t at = 0; (at = in.find(mark, at)) != std::string::npos; at += host.size()) {
    in.replace(at, mark.size(), host);
  }
  return in;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Served served;
  const std::string in =
      WithHost(std::string(reinterpret_cast<const char*>(data), size), served.host);
  asio::io_context io;
  tcp::socket sock(io);
  boost::system::error_code ec;
  sock.connect({asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(served.svr->Port())},
               ec);
  if (ec) std::abort();  // the server is gone
  std::string answer;
  bool ended = false;
  asio::async_write(sock, asio::buffer(in), [&](const boost::system::error_code& e, size_t) {
    boost::system::error_code ignored;
    if (!e) sock.shutdown(tcp::socket::shutdown_send, ignored);
  });
  asio::async_read(sock, asio::dynamic_buffer(answer),
                   [&](const boost::system::error_code&, size_t) { ended = true; });
  io.run_for(kHung);
  if (!ended) std::abort();  // neither answered nor closed
  if (!answer.empty() && !answer.starts_with("HTTP/1.1 ")) std::abort();
  return 0;
}
