#include "updater/update/file_actions.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/command_line_args.h"
#include "platform/dynamic_library.h"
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
std::vector<pid_t> started;  // guarded by started_mu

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
  return function() >= 0;
}

}  // namespace

RunResult RunFileAction(const std::string& location, const std::string& parameters, bool wait) {
  const CFunctions& functions = CFunctions::GetInstance();
  std::string native = ToNativePath(location);
  bool address = functions.IsUrl(location);
  std::error_code ec;
  if (!address && !std::filesystem::exists(native, ec)) return RunResult::kNotFound;
  std::string folder = address ? "" : ToNativePath(CPaths::GetLeftOfLast(location, "\\"));
  if (folder == native) folder.clear();
  auto pid = platform::ShellExecute(native, platform::SplitCommandLine(parameters), folder);
  if (!pid) return RunResult::kFailed;
  if (wait) {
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

bool SetFileAttributeBits(const std::string& path, std::uint32_t attributes) {
  constexpr std::uint32_t kReadOnly = 0x1;
  std::string native = ToNativePath(path);
  struct stat st;
  if (stat(native.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  if (attributes & kReadOnly) {
    mode &= ~mode_t{S_IWUSR | S_IWGRP | S_IWOTH};
  } else {
    mode |= S_IWUSR;
  }
  return chmod(native.c_str(), mode) == 0;
}

void DeleteLocation(const std::string& path) {
  const CFunctions& functions = CFunctions::GetInstance();
  if (functions.IsFolder(path)) {
    functions.DeleteFolder(path, true);
  } else {
    std::error_code ec;
    std::filesystem::remove(ToNativePath(path), ec);
  }
}

}  // namespace brelvo
