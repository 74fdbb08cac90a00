// What a test needs to run the installed runtime stand-in: the program folder, a private folder
// with the control socket that is also the runtime's temporary folder, headless mode and a mark
// in the environment by which every process the runtime started can be found again.
#pragma once

#include <sys/un.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "bridge/tovarine.h"

namespace bridge::testing {

class RuntimeEnv {
 public:
  RuntimeEnv() {
    std::random_device rd;
    mark_ = std::to_string(rd()) + std::to_string(rd());
    // The runtime and its browser keep their temporary files, sockets among them, in this
    // folder. A socket's path must fit its address (107 bytes): a deep temporary folder (such
    // as a whole run's own, in the build folder) gives way to the system's.
    std::filesystem::path base = std::filesystem::temp_directory_path();
    if ((base / ("bridge-" + mark_)).string().size() + kLongestSocket.size() >=
        sizeof(sockaddr_un{}.sun_path)) {
      base = "/tmp";
    }
    dir_ = base / ("bridge-" + mark_);
    std::filesystem::create_directories(dir_);
    const char* prefix = std::getenv("CORVANE_PREFIX");
    prefix_ = prefix ? prefix : "";
    if (const char* tmp = std::getenv("TMPDIR")) saved_tmpdir_ = tmp;
    ::setenv("TMPDIR", dir_.c_str(), 1);
    ::setenv("TOVARINE_HEADLESS", "1", 1);
    ::setenv("TOVARINE_CONTROL", ControlPath().c_str(), 1);
    ::setenv("CORVANE_BRIDGE_MARK", mark_.c_str(), 1);
  }
  ~RuntimeEnv() {
    if (saved_tmpdir_) {
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const std::filesystem::path& Dir() const { return dir_; }
  const std::string& Prefix() const { return prefix_; }
  std::string ControlPath() const { return (dir_ / "control.sock").string(); }

  // Engine options for the installed program folder.
  Options EngineOptions() const {
    Options o;
    o.AppName = "pos";
    o.BaseDirectoryPath = prefix_;
    o.DataDirectoryPath = prefix_;
    o.AcceptTCPTimeout = std::chrono::seconds(30);
    return o;
  }

  // True when, within `limit`, no process carries this test's mark any more.
  bool NothingLeft(std::chrono::milliseconds limit) const {
    auto until = std::chrono::steady_clock::now() + limit;
    std::string self = std::filesystem::read_symlink("/proc/self").string();
    std::string needle = "CORVANE_BRIDGE_MARK=" + mark_;
    while (true) {
      bool found = false;
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        std::string pid = e.path().filename().string();
        if (pid == self || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "environ", std::ios::binary);
        std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (env.find(needle) != std::string::npos) {
          std::ifstream st(e.path() / "stat");
          std::string stat;
          std::getline(st, stat);
          if (stat.find(") Z") == std::string::npos) found = true;  // zombies are gone already
        }
      }
      if (!found) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

 private:
  // Chromium's singleton socket: the longest socket path below the temporary folder.
  static constexpr std::string_view kLongestSocket =
      "/org.chromium.Chromium.XXXXXX/SingletonSocket";
  std::string mark_;
  std::optional<std::string> saved_tmpdir_;
  std::filesystem::path dir_;
  std::string prefix_;
};

}  // namespace bridge::testing
