// One run of the installed Brelvo in a folder of its own, for the tests of how it meets failing
// calls, cut sources and lying servers: the application folder, the updater's state home, its
// settings file and the update description (a local path) all lie in the run's folder, and the
// application's name is the run's own, so that runs go side by side.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/installed_folder.h"

namespace corvane::testing {

// What lies below a folder: every file with its bytes and permission bits, every folder with
// its bits (a key ending in "/"); links as "->" and their text.
struct TreeEntry {
  std::string bytes;
  unsigned mode = 0;
  bool operator==(const TreeEntry&) const = default;
};
using Tree = std::map<std::string, TreeEntry>;
Tree ReadModeTree(const std::filesystem::path& dir);
// The first difference of two trees, for a failure message ("" when they are the same).
std::string TreeDifference(const Tree& want, const Tree& got);

void WriteFile(const std::filesystem::path& path, const std::string& bytes, unsigned mode = 0644);

// Copies the tree `from` to `to` (made anew): files with their bytes and permission bits, folders
// with their bits, links as links.
void CopyTree(const std::filesystem::path& from, const std::filesystem::path& to);

// Runs `jobs` calls of `one` (numbered from 1) on as many threads as the machine has cores.
void InParallel(int jobs, const std::function<void(int)>& one);

// Where a folder `name` for many runs goes, anything there before removed that flush their files
// many times: on a memory file system, where one is, those flushes do not wait for the disks that
// the machine's other work keeps busy; else below `otherwise`.
std::filesystem::path ScratchFolder(const std::string& name,
                                    const std::filesystem::path& otherwise);

class ReleaseRun {
 public:
  // Makes <folder> with app/, state/ and config/; `installed` holds the Brelvo to run.
  ReleaseRun(const InstalledFolder& installed, std::filesystem::path folder, std::string name,
             std::string session);

  const std::filesystem::path& Folder() const { return folder_; }
  std::filesystem::path App() const { return folder_ / "app"; }
  std::filesystem::path State() const { return folder_ / "state"; }
  // The updater's temporary folder of the application's version 1.0.
  std::filesystem::path UpdaterTemp() const;
  std::filesystem::path Journal() const { return UpdaterTemp() / "installjournal.txt"; }
  // The journal of a run whose configured version is `version` (a restore from it: "2.0").
  std::filesystem::path JournalOf(const std::string& version) const {
    return UpdaterTemp().parent_path() / version / "installjournal.txt";
  }

  // The settings file where the shipped layout puts it: update/updater.ini of the program folder.
  std::filesystem::path SettingsFile() const { return App() / "update" / "updater.ini"; }
  // What lies below App() but the settings file (and its folder): the installed release.
  Tree AppTree() const;

  // Writes the settings file (hidden mode, version 1.0, the description at Description()).
  void WriteSettings() const;
  // Writes the update description that the next run reads: `files` and `items` go into FILES
  // and after them; `version` is the release offered.
  void Offer(const std::string& version, const std::string& files,
             const std::string& items = "") const;

  // Runs Brelvo to its end (at most `limit`, then it is killed) with the variables added.
  platform::ExitStatus Run(const std::vector<std::pair<std::string, std::string>>& env = {},
                           std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  // Runs `Brelvo -restore` to its end as Run does, its dialog driven by the autopilot
  // (BRELVO_AUTOPILOT: Restore pressed once, Close once the restore has ended), which saves its
  // pictures in Pictures() (emptied first).
  platform::ExitStatus Restore(const std::vector<std::pair<std::string, std::string>>& env = {},
                               std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  // Starts that restore in the background; its process id.
  pid_t StartRestore(const std::vector<std::pair<std::string, std::string>>& env = {}) const;
  std::filesystem::path Pictures() const { return folder_ / "pictures"; }
  // Whether the restore dialog showed the restore done (the autopilot's picture of it).
  bool ShowedRestoreDone() const;
  // Starts Brelvo in the background, with `args` after its settings file; its process id.
  pid_t Start(const std::vector<std::pair<std::string, std::string>>& env = {},
              const std::vector<std::string>& args = {}) const;

  // Whether the settings file says that `version` is installed.
  bool Records(const std::string& version) const;
  // Whether the run's log reports a whole update: the installation done, and no finish work
  // that failed.
  bool ReportsSuccess() const;
  // The run's log as UTF-8.
  std::string Log() const;

 private:
  platform::SpawnOptions Options(const std::vector<std::pair<std::string, std::string>>& env,
                                 const std::vector<std::string>& args) const;

  const InstalledFolder& installed_;
  std::filesystem::path folder_;
  std::string name_;
  std::string session_;
};

}  // namespace corvane::testing
