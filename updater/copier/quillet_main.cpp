// Quillet, the updater's self-update copier: Quillet "<new updater>" "<running updater>".
//
// Started by the ending updater, it takes the copiers' lock of the second file (one copier at a
// time per target, in every login session), waits until no process runs that file any more, then
// replaces it with a copy of the first. The copy is written beside the target under a temporary
// name of this copier's own and renamed over it (platform/replace_file.h), so the target is either
// the old or the whole new program, never a part; what copiers cut off while they wrote left
// beside the target is removed under the lock before anything is written. The target keeps its
// permission bits. It starts no program. Its messages go to the standard error and are added to
// "Quillet.log" beside the target, where the updater keeps its own log. Exit status 0
// when the target was replaced, 1 when it was not (the updater still ran, another copier kept the
// lock, or the copy failed), 2 for a wrong command line.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/env_duration.h"
#include "platform/file_system.h"
#include "platform/process_table.h"
#include "platform/replace_file.h"
#include "updater/copier/copier_lock.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long the copier waits for the updater to end (and for another copier of the same target),
// and how often it looks. QUILLET_WAIT_MS shortens the wait for tests.
constexpr auto kWaitForEnd = 60s;
constexpr auto kPoll = 100ms;
// How often a failed copy is tried again, and the pause between tries.
constexpr int kCopyTries = 10;
constexpr auto kRetryPause = 500ms;

std::chrono::milliseconds WaitForEnd() {
  return platform::ShortenedByEnv("QUILLET_WAIT_MS", kWaitForEnd, std::chrono::milliseconds(0));
}

// The log that the copier's messages are added to; empty until the target is known.
std::string log_path;

// Adds `line` at the end of the log, which is made when it is missing.
std::error_code AddToLog(const std::string& line) {
  auto file = platform::File::Open(log_path, platform::OpenMode::kAppend);
  if (!file && file.error() == std::errc::no_such_file_or_directory) {
    file = platform::File::Open(log_path, platform::OpenMode::kCreateNew, 0644);
    // Another copier made it meanwhile: add to that one.
    if (!file && file.error() == std::errc::file_exists) {
      file = platform::File::Open(log_path, platform::OpenMode::kAppend);
    }
  }
  if (!file) return file.error();
  if (std::error_code err = file->Write(line)) return err;
  return file->Close();
}

// Writes one message to the standard error and, with a time stamp, to the log.
__attribute__((format(printf, 1, 2))) void Say(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fprintf(stderr, "Quillet: %s\n", text);
  if (log_path.empty()) return;
  const std::time_t now = std::time(nullptr);
  char stamp[32] = "";
  std::tm local{};
  if (localtime_r(&now, &local) != nullptr) {
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  }
  const std::string line = std::string(stamp) + " " + text + "\n";
  // A message that the log can't take is no failure of the copier: it was said on the standard
  // error, and so is why the log did not get it.
  if (std::error_code err = AddToLog(line)) {
    std::fprintf(stderr, "Quillet: cannot add to %s: %s\n", log_path.c_str(),
                 err.message().c_str());
  }
}

// Writes the source's bytes in place of `target` under a temporary name of this copier's own,
// flushed with the folder's new entry. The new file keeps the target's permission bits.
std::error_code ReplaceFile(const fs::path& source, const fs::path& target) {
  const auto bytes = platform::ReadFileBytes(source.string());
  if (!bytes) return bytes.error();
  platform::FileReplacement out;
  std::error_code err = out.BeginUnique(target.string(), brelvo::kCopierTempTag);
  if (!err) err = out.Output().Write(*bytes);
  if (!err) err = out.Commit(out.Replaced() ? out.Replaced()->mode : 0755, true);
  if (err) return err;  // the temporary file goes with `out`
  return platform::SyncFolder(target.parent_path().string());
}

// Waits, within `deadline`, until `ready` holds; whether it does.
bool WaitUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& ready) {
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || argv[1][0] == '\0' || argv[2][0] == '\0') {
    std::fprintf(stderr, "usage: Quillet \"<new updater>\" \"<updater to replace>\"\n");
    return 2;
  }
  std::error_code ec;
  const fs::path source = fs::absolute(argv[1], ec);
  const fs::path target = fs::absolute(argv[2], ec);
  log_path = (target.parent_path() / "Quillet.log").string();
  const platform::FileInfo source_info = platform::InfoOf(source.string());
  if (!source_info.IsRegular()) {
    Say("%s is no file; %s is not replaced", argv[1], argv[2]);
    return 1;
  }
  if (source_info.SameFile(platform::InfoOf(target.string()))) return 0;

  const auto deadline = std::chrono::steady_clock::now() + WaitForEnd();
  // One copier at a time per target, whatever its login session.
  std::unique_ptr<platform::FileLock> lock;
  std::error_code lock_err;
  bool told = false;
  WaitUntil(deadline, [&] {
    auto taken = brelvo::TryTakeCopierLock(target.string());
    if (taken) {
      lock = std::move(*taken);
      return true;
    }
    lock_err = taken.error();
    if (lock_err != std::errc::resource_unavailable_try_again) return true;  // it will not come
    if (!told) Say("waiting for another copier of %s", argv[2]);
    told = true;
    return false;
  });
  if (!lock) {
    Say("cannot take the lock %s: %s; %s is not replaced",
        brelvo::CopierLockPath(target.string()).c_str(),
        lock_err == std::errc::resource_unavailable_try_again ? "another copier still holds it"
                                                              : lock_err.message().c_str(),
        argv[2]);
    return 1;
  }
  if (!WaitUntil(deadline, [&] { return !platform::IsProcessRunningAt(target.string()); })) {
    Say("%s still runs; it is not replaced", argv[2]);
    return 1;
  }
  (void)brelvo::RemoveCopierLeftovers(target.string(), *lock);
  std::error_code err;
  for (int attempt = 0; attempt < kCopyTries; ++attempt) {
    err = ReplaceFile(source, target);
    if (!err) return 0;
    std::this_thread::sleep_for(kRetryPause);
  }
  Say("cannot replace %s: %s", argv[2], err.message().c_str());
  return 1;
}
