// For tests: a running simulator with fresh certificates in a temporary folder of its own,
// removed again with the peer.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/proxy-sim/simulator.h"

namespace proxysim {

class TestPeer {
 public:
  // Makes a CA and a certificate naming `hosts`, and starts a simulator on 127.0.0.1.
  static pos::Result<std::unique_ptr<TestPeer>> Start(std::vector<std::string> hosts = {
                                                          "127.0.0.1", "localhost"});
  ~TestPeer();

  Simulator& sim() { return *sim_; }
  const CertFiles& certs() const { return certs_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  TestPeer() = default;
  std::filesystem::path dir_;
  CertFiles certs_;
  std::unique_ptr<Simulator> sim_;
};

// A new empty private folder under the system's temporary folder.
pos::Result<std::filesystem::path> MakeTempDir(const std::string& prefix);

}  // namespace proxysim
