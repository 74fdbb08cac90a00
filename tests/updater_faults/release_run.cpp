#include "tests/updater_faults/release_run.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/process.h"

namespace corvane::testing {

namespace fs = std::filesystem;

Tree ReadModeTree(const fs::path& dir) {
  Tree tree;
  if (!fs::exists(dir)) return tree;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    const unsigned mode = static_cast<unsigned>(e.symlink_status().permissions());
    if (e.is_symlink()) {
      tree[rel] = {"->" + fs::read_symlink(e.path()).string(), mode};
    } else if (e.is_directory()) {
      tree[rel + "/"] = {"", mode};
    } else {
      tree[rel] = {Bytes(e.path()), mode};
    }
  }
  return tree;
}

std::string TreeDifference(const Tree& want, const Tree& got) {
  for (const auto& [name, entry] : want) {
    auto it = got.find(name);
    if (it == got.end()) return name + " is missing";
    if (it->second.bytes != entry.bytes) return name + " has other bytes";
    if (it->second.mode != entry.mode) {
      return name + " has mode " + std::to_string(it->second.mode) + ", not " +
             std::to_string(entry.mode);
    }
  }
  for (const auto& [name, entry] : got) {
    if (!want.contains(name)) return name + " is left over";
  }
  return "";
}

void WriteFile(const fs::path& path, const std::string& bytes, unsigned mode) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  fs::permissions(path, static_cast<fs::perms>(mode));
}

void CopyTree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::permissions(to, fs::status(from).permissions());
  for (const auto& e : fs::recursive_directory_iterator(from)) {
    const fs::path made = to / fs::relative(e.path(), from);
    if (e.is_symlink()) {
      fs::copy_symlink(e.path(), made);
    } else if (e.is_directory()) {
      fs::create_directory(made);
      fs::permissions(made, e.status().permissions());
    } else {
      fs::copy_file(e.path(), made);  // with its permission bits
    }
  }
}

void InParallel(int jobs, const std::function<void(int)>& one) {
  std::atomic<int> next{1};
  std::vector<std::thread> threads;
  const unsigned count = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < count; ++t) {
    threads.emplace_back([&] {
      for (int n = next++; n <= jobs; n = next++) one(n);
    });
  }
  for (auto& t : threads) t.join();
}

fs::path ScratchFolder(const std::string& name, const fs::path& otherwise) {
  fs::path root = fs::path("/dev/shm") / name;
  std::error_code ec;
  fs::remove_all(root, ec);
  if (!fs::create_directories(root, ec)) root = otherwise / name;
  fs::remove_all(root);
  return root;
}

ReleaseRun::ReleaseRun(const InstalledFolder& installed, fs::path folder, std::string name,
                       std::string session)
    : installed_(installed),
      folder_(std::move(folder)),
      name_(std::move(name)),
      session_(std::move(session)) {
  fs::remove_all(folder_);
  for (const char* sub : {"app", "state", "config"}) fs::create_directories(folder_ / sub);
}

fs::path ReleaseRun::UpdaterTemp() const {
  return State() / "corvane/temp" / ("updater_temp_" + name_) / "1.0";
}

Tree ReleaseRun::AppTree() const {
  Tree tree = ReadModeTree(App());
  tree.erase("update/updater.ini");
  tree.erase("update/");
  return tree;
}

void ReleaseRun::WriteSettings() const {
  WriteFile(SettingsFile(),
            "[UPDATER]\r\nRUNMODE=hidden\r\nSELFUPDATE=" + (folder_ / "none.xml").string() +
                "\r\n[UPDATEINFO]\r\nURL=" + (folder_ / "updatefile.xml").string() +
                "\r\n[APPLICATION]\r\nNAME=" + name_ +
                "\r\nVERSION=1.0\r\nLOCATION=" + (App() / "shop").string() + "\r\n");
}

void ReleaseRun::Offer(const std::string& version, const std::string& files,
                       const std::string& items) const {
  WriteFile(folder_ / "updatefile.xml",
            "<UPDATEINFO><GENERAL><VERSION>" + version +
                "</VERSION><ENABLEROLLBACK>true</ENABLEROLLBACK><SELFUPDATE>false</SELFUPDATE>"
                "<CLOSEAPPLICATION>false</CLOSEAPPLICATION></GENERAL><FILES>" +
                files + "</FILES>" + items + "</UPDATEINFO>");
}

platform::SpawnOptions ReleaseRun::Options(
    const std::vector<std::pair<std::string, std::string>>& env,
    const std::vector<std::string>& args) const {
  platform::SpawnOptions o;
  o.program = installed_.Program("update/Brelvo");
  o.args = {"-settingsfile", SettingsFile().string()};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.dir = folder_.string();
  o.env = {{"XDG_SESSION_ID", session_},
           {"XDG_STATE_HOME", State().string()},
           {"XDG_CONFIG_HOME", (folder_ / "config").string()},
           {"XDG_DATA_HOME", (folder_ / "config").string()},
           {"TMPDIR", folder_.string()},
           {"QT_QPA_PLATFORM", "offscreen"},
           {"BRELVO_HIDDEN_WAIT_MS", "0"}};
  for (const auto& [name, value] : env) {
    auto same =
        std::find_if(o.env.begin(), o.env.end(), [&](const auto& e) { return e.first == name; });
    if (same != o.env.end()) {
      same->second = value;
    } else {
      o.env.emplace_back(name, value);
    }
  }
  o.in = o.out = o.err = platform::Stdio::kNull;
  return o;
}

platform::ExitStatus ReleaseRun::Run(const std::vector<std::pair<std::string, std::string>>& env,
                                     std::chrono::milliseconds limit) const {
  auto child = platform::Spawn(Options(env, {}));
  if (!child) throw std::runtime_error("cannot start Brelvo: " + child.error().message());
  auto status = platform::WaitFor(child->pid, limit);
  if (status && *status) return **status;
  (void)platform::Kill(child->pid, platform::Signal::kKill);
  return platform::Wait(child->pid).value_or(platform::ExitStatus{true, 0, 9});
}

platform::ExitStatus ReleaseRun::Restore(
    const std::vector<std::pair<std::string, std::string>>& env,
    std::chrono::milliseconds limit) const {
  const pid_t pid = StartRestore(env);
  auto status = platform::WaitFor(pid, limit);
  if (status && *status) return **status;
  (void)platform::Kill(pid, platform::Signal::kKill);
  return platform::Wait(pid).value_or(platform::ExitStatus{true, 0, 9});
}

pid_t ReleaseRun::StartRestore(const std::vector<std::pair<std::string, std::string>>& env) const {
  fs::remove_all(Pictures());
  fs::create_directories(Pictures());
  auto with = env;
  with.emplace_back("BRELVO_AUTOPILOT", Pictures().string());
  return Start(with, {"-restore"});
}

bool ReleaseRun::ShowedRestoreDone() const {
  if (!fs::exists(Pictures())) return false;
  for (const auto& e : fs::directory_iterator(Pictures())) {
    if (e.path().filename().string().ends_with("-restore-done.png")) return true;
  }
  return false;
}

pid_t ReleaseRun::Start(const std::vector<std::pair<std::string, std::string>>& env,
                        const std::vector<std::string>& args) const {
  auto child = platform::Spawn(Options(env, args));
  if (!child) throw std::runtime_error("cannot start Brelvo: " + child.error().message());
  return child->pid;
}

bool ReleaseRun::Records(const std::string& version) const {
  std::string ini = Bytes(SettingsFile());
  for (char& c : ini) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ini.find("version=" + version + "\r\n") != std::string::npos;
}

bool ReleaseRun::ReportsSuccess() const {
  const std::string log = Log();
  return log.find("CUpdateProcess::OnTaskComplete: TASK_INSTALL DONE") != std::string::npos &&
         log.find("THE UPDATE ENDED FAILED") == std::string::npos;
}

std::string ReleaseRun::Log() const {
  return LogText(installed_.Dir() / "update" / (name_ + "_Updater.log"));
}

}  // namespace corvane::testing
