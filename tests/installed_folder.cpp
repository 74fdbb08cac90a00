/*
 * Installs the build into a private temporary folder, runs programs from there and reads back what
 * they leave. The constructor does the whole install, and the destructor kills programs still
 * running before it deletes the folder. Run serves programs that end by themselves and collects
 * their output, while Start leaves one running for WaitEnd or the destructor. Both pass the stored
 * environment at launch, so SetEnv and UseOwnSessionAndFolders affect only programs started
 * afterwards.
 */
#include "tests/installed_folder.h"

#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "platform/encoding.h"

namespace corvane::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifndef CORVANE_BUILD_DIR
// A relative path, so this default depends on the folder the test is run from.
#define CORVANE_BUILD_DIR "build/dev"
#endif

// Reads until end of file, which comes once no process holds the write end any more; a read error
// also ends it and keeps what was read so far.
std::string ReadFd(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Decodes little-endian UTF-16 after skipping the first two bytes, the place of a byte order mark,
// unchecked. Bytes 41 00 become 0x0041, "A". An odd last byte is dropped, and text that cannot be
// converted gives "".
std::string LogText(const fs::path& path) {
  std::string bytes = Bytes(path);
  if (bytes.size() < 2) return "";
  std::u16string units;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return platform::Utf16ToUtf8(units).value_or("");
}

InstalledFolder::InstalledFolder(const std::string& tag) {
  // Tells apart folders with the same tag within one process; the process ID does so between
  // processes. The remove_all below clears what an earlier process with the same ID may have left.
  static int counter = 0;
  dir_ = fs::temp_directory_path() /
         ("corvane-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(dir_);
  platform::SpawnOptions o;
  o.program = "cmake";
  o.args = {"--install", CORVANE_BUILD_DIR, "--prefix", dir_.string()};
  o.out = platform::Stdio::kNull;
  o.err = platform::Stdio::kPipe;
  auto child = platform::Spawn(o);
  if (!child) throw std::runtime_error("cannot run cmake --install: " + child.error().message());
  // Read before waiting: a child that fills the pipe would otherwise block and never end.
  std::string err = ReadFd(child->stderr_fd);
  child->ClosePipes();
  auto st = platform::Wait(child->pid);
  if (!st || !st->Exited(0)) throw std::runtime_error("cmake --install failed: " + err);
}

InstalledFolder::~InstalledFolder() {
  for (pid_t pid : started_) {
    // A result with no status inside means the program still runs. One that has ended is skipped,
    // and so is a pid that cannot be queried.
    if (auto r = platform::TryWait(pid); r && !r->has_value()) {
      platform::Kill(pid, platform::Signal::kKill);
      (void)platform::Wait(pid);
    }
  }
  // The error code form keeps the destructor from throwing.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void InstalledFolder::SetEnv(std::string name, std::string value) {
  // Replaces an existing value, so a name appears only once in the environment.
  for (auto& [n, v] : env_) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  env_.emplace_back(std::move(name), std::move(value));
}

// The folders lie inside the installed one, so they are deleted with it.
void InstalledFolder::UseOwnSessionAndFolders(const std::string& session) {
  SetEnv("XDG_SESSION_ID", session);
  const std::pair<const char*, const char*> homes[] = {
      {"XDG_STATE_HOME", "state"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"}};
  for (const auto& [variable, sub] : homes) {
    fs::create_directories(dir_ / sub);
    SetEnv(variable, (dir_ / sub).string());
  }
}

std::string LogVersionLines(const std::string& title, const std::string& product,
                            const std::string& version) {
  const std::string rule(61, '=');
  return title + "\r\n" + rule + "\r\n  product name:    " + product +
         "\r\n  current version: " + version +
         "\r\n  developer:       Corvane\r\n  internal name:   " + product +
         "\r\n  copyright:       Copyright (C) Corvane\r\n" + rule + "\r\n";
}

Ran InstalledFolder::Run(const std::vector<std::string>& args, std::chrono::milliseconds limit,
                         const std::string& name) {
  platform::SpawnOptions o;
  o.program = Program(name);
  o.args = args;
  o.dir = dir_.string();
  o.env = env_;
  o.in = platform::Stdio::kNull;
  o.out = platform::Stdio::kPipe;
  o.err = platform::Stdio::kPipe;
  auto child = platform::Spawn(o);
  if (!child)
    throw std::runtime_error("cannot start " + o.program + ": " + child.error().message());
  pid_t pid = child->pid;
  // A watchdog ends a program that overstays its limit, so that the reads below end.
  std::jthread watchdog([pid, limit](std::stop_token st) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!st.stop_requested() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
    if (!st.stop_requested()) platform::Kill(pid, platform::Signal::kKill);
  });
  Ran r;
  // Both pipes are drained at the same time, since a program blocked on a full stderr would never
  // close stdout.
  std::jthread err_reader([&] { r.err = ReadFd(child->stderr_fd); });
  r.out = ReadFd(child->stdout_fd);
  err_reader.join();
  r.status = platform::Wait(pid).value_or(platform::ExitStatus{true, 0, 9});
  watchdog.request_stop();
  child->ClosePipes();
  return r;
}

pid_t InstalledFolder::Start(const std::vector<std::string>& args, const std::string& name) {
  platform::SpawnOptions o;
  o.program = Program(name);
  o.args = args;
  o.dir = dir_.string();
  o.env = env_;
  // Nobody reads from a program left running, so pipes could fill and stall it.
  o.in = o.out = o.err = platform::Stdio::kNull;
  auto child = platform::Spawn(o);
  if (!child)
    throw std::runtime_error("cannot start " + o.program + ": " + child.error().message());
  // Remembered so that the destructor can end it.
  started_.push_back(child->pid);
  return child->pid;
}

std::optional<platform::ExitStatus> InstalledFolder::WaitEnd(pid_t pid,
                                                             std::chrono::milliseconds limit) {
  auto r = platform::WaitFor(pid, limit);
  if (!r) return std::nullopt;
  return *r;
}

std::map<std::string, std::string> ReadTree(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // Keys are relative paths, so trees in different places can be compared. Empty folders leave
    // no entry.
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = Bytes(e.path());
  }
  return files;
}

std::string InstalledFolder::Read(const std::string& rel) const { return Bytes(dir_ / rel); }

bool InstalledFolder::WaitForText(const std::string& rel, const std::string& part,
                                  std::chrono::milliseconds limit) const {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    // The file is read anew each time and compared as raw bytes, without LogText's decoding. A
    // limit of zero returns false without a look.
    if (Read(rel).find(part) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

}  // namespace corvane::testing
