/*
 * Carries out single file actions: starting a program or opening an address, calling a library's
 * registration exports, setting the read-only state and deleting. Each function converts the
 * location to a native path and tells the outcome by its return value. Programs started without
 * waiting are the only shared state: their ids are kept in a list until a later start or
 * ReapStartedPrograms collects them.
 */
#include "updater/update/file_actions.h"

#include <mutex>
#include <vector>

#include "platform/command_line_args.h"
#include "platform/dynamic_library.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/shell_execute.h"
#include "updater/core/functions.h"
#include "updater/core/log.h"
#include "updater/core/native_path.h"
#include "updater/core/paths.h"

namespace brelvo {

namespace {

// The programs started without wait, reaped once they end.
std::mutex started_mu;
// An ended child stays a zombie until it is waited for, so its id must be kept until then.
std::vector<pid_t> started;  // guarded by started_mu

// The caller holds started_mu. An id is dropped when its program has ended or can't be waited for;
// one still running gives an empty status and stays.
void ReapLocked() {
  std::erase_if(started, [](pid_t pid) {
    auto status = platform::TryWait(pid);
    return !status || status->has_value();
  });
}

bool CallExport(const std::string& path, const char* name) {
  auto library = platform::DynamicLibrary::Open(ToNativePath(path));
  if (!library) {
    CLog::GetInstance().WriteFormat("Cannot load {}: {}", path, library.error());
    return false;
  }
  auto function = library->Function<int (*)()>(name);
  if (function == nullptr) return false;
  // Zero and positive results count as success, as with an HRESULT; only negative ones fail.
  return function() >= 0;
}

}  // namespace

RunResult RunFileAction(const std::string& location, const std::string& parameters, bool wait) {
  const CFunctions& functions = CFunctions::GetInstance();
  std::string native = ToNativePath(location);
  bool address = functions.IsUrl(location);
  if (!address && !platform::InfoOf(native).Exists()) return RunResult::kNotFound;
  std::string folder = address ? "" : ToNativePath(CPaths::GetLeftOfLast(location, "\\"));
  // When the cut leaves the whole location, there is no folder part, and the program's own path
  // must not serve as its working folder.
  if (folder == native) folder.clear();
  auto pid = platform::ShellExecute(native, platform::SplitCommandLine(parameters), folder);
  if (!pid) return RunResult::kFailed;
  if (wait) {
    // The exit status is not looked at: a program that ran and failed still gives kDone.
    platform::Wait(*pid);
  } else {
    std::lock_guard lock(started_mu);
    ReapLocked();
    started.push_back(*pid);
  }
  return RunResult::kDone;
}

void ReapStartedPrograms() {
  std::lock_guard lock(started_mu);
  ReapLocked();
}

bool RegisterLibrary(const std::string& path) { return CallExport(path, "DllRegisterServer"); }

bool UnregisterLibrary(const std::string& path) { return CallExport(path, "DllUnregisterServer"); }

// Only the read-only bit has an effect. Setting it takes the write permission from everyone (0755
// becomes 0555); clearing it gives write back to the owner alone (0444 becomes 0644).
bool SetFileAttributeBits(const std::string& path, std::uint32_t attributes) {
  constexpr std::uint32_t kReadOnly = 0x1;
  constexpr mode_t kWriteBits = 0222;
  constexpr mode_t kOwnerWrite = 0200;
  std::string native = ToNativePath(path);
  auto info = platform::LookAt(native);
  if (!info || !info->Exists()) return false;
  mode_t mode = info->mode;
  if (attributes & kReadOnly) {
    mode &= ~kWriteBits;
  } else {
    mode |= kOwnerWrite;
  }
  if (mode == info->mode) return true;
  return !platform::SetMode(native, mode);
}

bool DeleteLocation(const std::string& path) {
  std::string native = ToNativePath(path);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  if (native.empty()) return true;
  // A link is removed itself, never what it leads to; a folder with everything below it.
  return !platform::RemoveTree(native) && !platform::InfoOf(native, false).Exists();
}

}  // namespace brelvo
