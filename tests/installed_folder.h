// A program folder laid out by `cmake --install` in a temporary folder, and the running of the
// programs in it, for whole-program tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_test_support.h"
#include "platform/process.h"

namespace corvane::testing {

// Everything that can still be read from the descriptor (a child's pipe), up to its end.
std::string ReadFd(int fd);

// The bytes of a file ("" when missing): the tests' one file reader under the name these tests
// know it by.
inline std::string Bytes(const std::filesystem::path& path) { return platform::FileBytes(path); }

// Brelvo's UTF-16 log as UTF-8 text, without its byte-order mark ("" when missing).
std::string LogText(const std::filesystem::path& path);

// Every regular file below the folder (relative path) with its bytes.
std::map<std::string, std::string> ReadTree(const std::filesystem::path& dir);

// The version lines of a block of Brelvo's log header ("UPDATER INFO", "APPLICATION INFO") for
// a program of ours.
std::string LogVersionLines(const std::string& title, const std::string& product,
                            const std::string& version);

// What a finished program gave.
struct Ran {
  std::string out, err;
  platform::ExitStatus status;
};

class InstalledFolder {
 public:
  // Installs the build into a new temporary folder; `tag` goes into its name.
  explicit InstalledFolder(const std::string& tag);
  // Ends the programs it started that still run and removes the folder.
  ~InstalledFolder();
  InstalledFolder(const InstalledFolder&) = delete;
  InstalledFolder& operator=(const InstalledFolder&) = delete;

  const std::filesystem::path& Dir() const { return dir_; }
  std::string Program(const std::string& name = "pos") const { return (dir_ / name).string(); }

  // Variables given to every program started (such as a login session of its own); a later value
  // of a name replaces the earlier one.
  void SetEnv(std::string name, std::string value);
  // Gives every program started the login session `session` and state, configuration and data
  // folders of their own: state/, config/ and data/ of the folder.
  void UseOwnSessionAndFolders(const std::string& session);

  // Runs a program of the folder to its end (at most `limit`, then it is killed), in the folder.
  Ran Run(const std::vector<std::string>& args,
          std::chrono::milliseconds limit = std::chrono::seconds(20),
          const std::string& name = "pos");

  // Starts a program of the folder in the background with null standard streams.
  pid_t Start(const std::vector<std::string>& args, const std::string& name = "pos");

  // Waits at most `limit` for a program started by Start; none when it still runs.
  std::optional<platform::ExitStatus> WaitEnd(pid_t pid, std::chrono::milliseconds limit);

  // The content of a file of the folder ("" when missing).
  std::string Read(const std::string& rel) const;

  // Waits at most `limit` until the file `rel` contains `part`.
  bool WaitForText(const std::string& rel, const std::string& part,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  std::filesystem::path dir_;
  std::vector<std::pair<std::string, std::string>> env_;
  std::vector<pid_t> started_;
};

}  // namespace corvane::testing
