// Linked into every test program. Run by hand, without XDG_STATE_HOME (ctest sets one), a test
// program gets a state home of its own below the temporary folder, removed when it ends: the
// updater's temporary folder lies in the state home, and no test may write into the user's own.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {

class OwnStateHome {
 public:
  OwnStateHome() {
    if (getenv("XDG_STATE_HOME") != nullptr) return;
    std::error_code ec;
    dir_ = std::filesystem::temp_directory_path(ec) /
           ("corvane-test-state-" + std::to_string(getpid()));
    setenv("XDG_STATE_HOME", dir_.c_str(), 1);
  }
  ~OwnStateHome() {
    if (dir_.empty() || getpid() != owner_) return;  // a forked child leaves it to its parent
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  OwnStateHome(const OwnStateHome&) = delete;
  OwnStateHome& operator=(const OwnStateHome&) = delete;

 private:
  std::filesystem::path dir_;
  pid_t owner_ = getpid();
};

const OwnStateHome own_state_home;

}  // namespace
