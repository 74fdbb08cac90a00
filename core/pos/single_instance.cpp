/*
 * Takes a named mutex so that one worker runs at a time, and leaves a note for that worker when
 * the name is already taken. singleInstance first calls CreateMutex: success empties or creates
 * the lock file, while EEXIST leads through WriteNote to the end of this process. The mutexes go
 * into a process-wide list, so the closer handed out owns nothing.
 */
#include "core/pos/single_instance.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/pos/lock_note.h"
#include "pkg/utils/exec_dir.h"
#include "platform/errno_code.h"
#include "platform/named_object.h"

namespace pos::core {

namespace {

// The guards taken by this process; never released, so the guard lasts until the process ends.
std::mutex held_mu;
std::vector<std::unique_ptr<platform::NamedMutex>> held;  // guarded by held_mu

// Writes over the start of the existing file without cutting it to the note's length. A missing
// file is an error and not a reason to create one.
Status WriteNote(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r+b");  // neither created nor emptied
  if (f == nullptr) return Fail(Error::FromCode(platform::Errno(), "open " + path));
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  std::string note = MakeLockNote(secs);
  (void)std::fwrite(note.data(), 1, note.size(), f);  // a failed write changes nothing here
  std::fclose(f);
  return {};
}

}  // namespace

Result<std::unique_ptr<closer>> CreateMutex(const std::string& name) {
  auto m = platform::NamedMutex::Create(name);
  if (!m) return Fail(Error::FromCode(m.error()));
  std::lock_guard lk(held_mu);
  held.push_back(std::move(*m));
  return std::make_unique<closer>();
}

Result<std::unique_ptr<closer>> singleInstance(log::Logger& logger) {
  auto guard = CreateMutex(kMutexName);
  if (!guard) {
    logger.Error(guard.error().Text());
    if (guard.error().SysCode() != EEXIST) return Fail(guard.error());
    auto dir = utils::GetExecDir();
    if (!dir) return Fail(dir.error());
    if (auto st = WriteNote(*dir + "/" + kLockFileName); !st) return Fail(st.error());
    // _Exit runs no destructors or exit handlers, so the log has to be synced before it.
    logger.Sync();
    std::_Exit(0);
  }
  // The guard is already held here, so trouble with the folder or the lock file is only logged and
  // the worker still starts.
  auto dir = utils::GetExecDir();
  if (!dir) {
    logger.Error(dir.error().Text());
  } else {
    std::string path = *dir + "/" + kLockFileName;
    std::FILE* f = std::fopen(path.c_str(), "wb");  // created or emptied
    if (f == nullptr) {
      logger.Error(Error::FromCode(platform::Errno(), "open " + path).Text());
    } else {
      std::fclose(f);
    }
  }
  return std::move(*guard);
}

}  // namespace pos::core
