// Quillet, the updater's self-update copier: Quillet "<new updater>" "<running updater>".
//
// Started by the ending updater, it waits until no process runs the second file any more, then
// replaces that file with a copy of the first. The copy is written beside the target and renamed
// over it (platform/replace_file.h), so the target is either the old or the whole new program,
// never a part; what a copier cut off while it wrote left beside the target is removed before
// anything is written. The target keeps its permission bits. It starts no program. Exit status 0
// when the target was replaced, 1 when the copy failed, 2 for a wrong command line.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "platform/named_object.h"
#include "platform/process_table.h"
#include "platform/replace_file.h"
#include "updater/copier/copier_lock.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long the copier waits for the updater to end (and for another copier of the same target),
// and how often it looks.
constexpr auto kWaitForEnd = 60s;
constexpr auto kPoll = 100ms;
// How often a failed copy is tried again, and the pause between tries.
constexpr int kCopyTries = 10;
constexpr auto kRetryPause = 500ms;

// Whether `name` is the name under which copiers of earlier builds wrote their copy of
// `target_name`: "." + target_name + "." + six letters or digits.
bool IsEarlierCopiersTemp(const std::string& name, const std::string& target_name) {
  const std::string prefix = "." + target_name + ".";
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

// Removes the half-written copies that copiers cut off while they wrote left beside `target`.
void RemoveLeftovers(const fs::path& target) {
  std::error_code ec;
  fs::remove(platform::ReplacementTempPath(target.string()), ec);
  const std::string name = target.filename().string();
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code kind_ec;
    if (IsEarlierCopiersTemp(it->path().filename().string(), name) &&
        it->is_regular_file(kind_ec)) {
      std::error_code remove_ec;
      fs::remove(it->path(), remove_ec);
    }
  }
}

std::optional<std::string> ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad() || bytes.bad()) return std::nullopt;
  return std::move(bytes).str();
}

// Writes the source's bytes in place of `target`, flushed with the folder's new entry.
std::error_code ReplaceFile(const fs::path& source, const fs::path& target) {
  const std::optional<std::string> bytes = ReadWhole(source);
  if (!bytes) return std::make_error_code(std::errc::io_error);
  if (std::error_code err = platform::ReplaceFileContents(target.string(), *bytes, 0755, true)) {
    return err;
  }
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
  if (!fs::is_regular_file(source, ec)) {
    std::fprintf(stderr, "Quillet: %s is no file\n", argv[1]);
    return 1;
  }
  if (fs::equivalent(source, target, ec)) return 0;

  const auto deadline = std::chrono::steady_clock::now() + kWaitForEnd;
  WaitUntil(deadline, [&] { return !platform::IsProcessRunningAt(target.string()); });
  // One copier at a time writes beside a target.
  const std::string lock_name = brelvo::CopierLockName(target.string());
  std::unique_ptr<platform::NamedMutex> lock;
  WaitUntil(deadline, [&] {
    auto taken = platform::NamedMutex::Create(lock_name);
    if (taken) lock = std::move(*taken);
    return lock != nullptr;
  });
  if (!lock) {
    std::fprintf(stderr, "Quillet: another copier still replaces %s\n", argv[2]);
    return 1;
  }
  RemoveLeftovers(target);
  std::error_code err;
  for (int attempt = 0; attempt < kCopyTries; ++attempt) {
    err = ReplaceFile(source, target);
    if (!err) return 0;
    std::this_thread::sleep_for(kRetryPause);
  }
  std::fprintf(stderr, "Quillet: cannot replace %s: %s\n", argv[2], err.message().c_str());
  return 1;
}
