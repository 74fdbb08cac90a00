// proxy-sim: the proxy-service simulator as a program. See README.md in this folder.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pkg/base/asio/asio.h"
#include "tools/proxy-sim/certs.h"
#include "tools/proxy-sim/control.h"
#include "tools/proxy-sim/simulator.h"

namespace {

// The simulator logs from several threads, so the mutex keeps each line in one piece.
class StderrLogger : public pos::log::Logger {
 public:
  explicit StderrLogger(bool debug) : debug_(debug) {}
  void Write(pos::log::Level level, std::string_view msg, const std::source_location&) override {
    if (level == pos::log::Level::kDebug && !debug_) return;
    // Indexed by the numeric value of the level, so the order must match the Level enum, starting
    // at kDebug.
    static const char* kNames[] = {"DEBUG", "INFO", "WARN", "ERROR", "DPANIC", "PANIC", "FATAL"};
    std::lock_guard lk(mu_);
    std::cerr << kNames[static_cast<int>(level)] << " " << msg << "\n";
  }

 private:
  bool debug_;
  std::mutex mu_;
};

// Wrong arguments exit with 2, failures at run time with 1.
int Usage() {
  std::cerr << "usage: proxy-sim [--listen HOST:PORT] [--control HOST:PORT]\n"
               "                 (--certs DIR [--host NAME]... | --cert FILE --key FILE)\n"
               "                 [--token TOKEN] [--wx-connected N] [--ready-file FILE] [-v]\n"
               "       proxy-sim gen-certs --dir DIR [--host NAME]...\n";
  return 2;
}

// Writes to a temporary file beside the target and then renames it, so a process polling for
// `path` finds either no new file or a complete one.
bool WriteReadyFile(const std::string& path, const nlohmann::json& j) {
  std::string tmp = path + ".tmp";
  {
    // The inner scope closes the stream, and so flushes it, before the rename.
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return false;
    out << j.dump() << "\n";
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string listen = "127.0.0.1:0", control = "127.0.0.1:0", certs_dir, cert, key, ready;
  std::string token, gen_dir;
  std::vector<std::string> hosts;
  int wx = 2;
  bool verbose = false, gen = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the option's value and moves `i` past it. At the end of the list
    // it returns false, which leads to the usage text.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    bool ok = true;
    // The word is a subcommand only in first place; anywhere else it is an unknown argument.
    if (a == "gen-certs" && i == 0)
      gen = true;
    else if (a == "--listen")
      ok = value(listen);
    else if (a == "--control")
      ok = value(control);
    else if (a == "--certs" || a == "--dir")
      ok = value(certs_dir);
    else if (a == "--host")
      ok = value(v), hosts.push_back(v);
    else if (a == "--cert")
      ok = value(cert);
    else if (a == "--key")
      ok = value(key);
    else if (a == "--token")
      ok = value(token);
    else if (a == "--ready-file")
      ok = value(ready);
    else if (a == "--wx-connected")
      ok = value(v), wx = std::atoi(v.c_str());
    else if (a == "-v" || a == "--verbose")
      verbose = true;
    else
      return Usage();
    if (!ok) return Usage();
  }
  // Filled in after the loop, so a single --host replaces both defaults instead of adding to them.
  if (hosts.empty()) hosts = {"127.0.0.1", "localhost"};

  proxysim::CertFiles files;
  // When --cert is given it wins over --certs, unless certificates are being generated.
  if (gen || (cert.empty() && !certs_dir.empty())) {
    if (certs_dir.empty()) return Usage();
    // The paths are printed for other processes, which may have another working directory.
    std::filesystem::path d = std::filesystem::absolute(certs_dir);
    // Existing certificates are used again, so clients that trust the earlier CA keep working;
    // `hosts` has no effect then. gen-certs makes new ones each time.
    if (!gen && std::filesystem::exists(d / "cert.pem") && std::filesystem::exists(d / "key.pem")) {
      files = {(d / "ca.pem").string(), (d / "cert.pem").string(), (d / "key.pem").string()};
    } else {
      auto made = proxysim::MakeTestCerts(d, hosts);
      if (!made) {
        std::cerr << "proxy-sim: " << made.error().Text() << "\n";
        return 1;
      }
      files = *made;
    }
    if (gen) {
      std::cout << fmt::format("ca={} cert={} key={}\n", files.ca, files.cert, files.key);
      return 0;
    }
  } else if (!cert.empty() && !key.empty()) {
    // files.ca stays empty here, and the ready line and ready file then show an empty "ca".
    files.cert = cert;
    files.key = key;
  } else {
    return Usage();
  }

  proxysim::Options opts;
  opts.listen = listen;
  opts.certs = files;
  opts.logger = std::make_shared<StderrLogger>(verbose);
  auto sim = proxysim::Simulator::Start(opts);
  if (!sim) {
    std::cerr << "proxy-sim: " << sim.error().Text() << "\n";
    return 1;
  }
  (*sim)->SetWxConnected(wx);
  // Without a token the initial login policy stays in force.
  if (!token.empty()) {
    proxysim::LoginPolicy p;
    p.expect_token = token;
    (*sim)->SetLogin(p);
  }
  auto ctl = proxysim::Control::Start(**sim, control);
  if (!ctl) {
    std::cerr << "proxy-sim: " << ctl.error().Text() << "\n";
    return 1;
  }
  nlohmann::json info = {{"address", (*sim)->Address()},
                         {"control", fmt::format("127.0.0.1:{}", (*ctl)->Port())},
                         {"ca", files.ca}};
  // Output to a pipe is buffered, so without the flush a parent process waiting for this line
  // could wait forever.
  std::cout << fmt::format("proxy-sim ready address={} control=127.0.0.1:{} ca={}\n",
                           (*sim)->Address(), (*ctl)->Port(), files.ca)
            << std::flush;
  // Comes after both servers are listening, so once the file appears both addresses can be used.
  if (!ready.empty() && !WriteReadyFile(ready, info)) {
    std::cerr << "proxy-sim: cannot write " << ready << "\n";
    return 1;
  }

  asio::io_context io;
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([](const boost::system::error_code&, int) {});
  // Blocks until SIGINT or SIGTERM; the signal wait is the only work, so run returns after it
  // completes. Control stops before the simulator because its handlers call into it.
  io.run();
  (*ctl)->Stop();
  (*sim)->Stop();
  return 0;
}
