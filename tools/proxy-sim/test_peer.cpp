/*
 * Builds a peer in order (folder, certificates, simulator), since each step needs the one before;
 * the first failure is returned, and the half-built peer's destructor clears up.
 */
#include "tools/proxy-sim/test_peer.h"

#include <fmt/format.h>

#include <random>

namespace proxysim {

pos::Result<std::filesystem::path> MakeTempDir(const std::string& prefix) {
  namespace fs = std::filesystem;
  std::random_device rd;
  for (int i = 0; i < 16; ++i) {
    fs::path d = fs::temp_directory_path() / fmt::format("{}-{:08x}{:08x}", prefix, rd(), rd());
    std::error_code ec;
    // False also when the name exists already; the next round then draws another one.
    if (fs::create_directory(d, ec)) {
      fs::permissions(d, fs::perms::owner_all, fs::perm_options::replace, ec);
      return d;
    }
  }
  return pos::Fail(pos::Error("cannot make a temporary folder"));
}

pos::Result<std::unique_ptr<TestPeer>> TestPeer::Start(std::vector<std::string> hosts) {
  std::unique_ptr<TestPeer> p(new TestPeer());
  auto dir = MakeTempDir("proxy-sim");
  if (!dir) return pos::Fail(dir.error());
  p->dir_ = *dir;
  auto certs = MakeTestCerts(p->dir_, hosts);
  if (!certs) return pos::Fail(certs.error());
  p->certs_ = *certs;
  Options o;
  o.certs = p->certs_;
  auto sim = Simulator::Start(o);
  if (!sim) return pos::Fail(sim.error());
  p->sim_ = std::move(*sim);
  return p;
}

TestPeer::~TestPeer() {
  // The simulator goes before its folder. The error code keeps a failed removal from throwing in
  // the destructor.
  sim_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace proxysim
