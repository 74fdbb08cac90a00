/*
 * Ties the watch on lock.pid to the window registry, and blocks its thread in WatchNote until a
 * stop request or a watcher failure.
 */
#include "core/pos/listen_file.h"

#include "pkg/tovarine/win_manager.h"
#include "pkg/utils/exec_dir.h"

namespace pos::core {

void listenFile(log::Logger& lg, std::stop_token stop) {
  auto watcher = platform::FileWatcher::Create();
  if (!watcher) {
    lg.Error(watcher.error().message());
    return;
  }
  auto dir = utils::GetExecDir();
  if (!dir) {
    lg.Error(dir.error().Text());
    return;
  }
  std::string note = *dir + "/lock.pid";
  // A failed Add is logged but does not end the function; the watch still starts.
  if (auto added = (*watcher)->Add(note); !added) lg.Error(added.error().message());
  WatchNote(
      lg, **watcher, note,
      [] {
        // Without a registry the accepted note shows nothing, and it is not tried again later.
        if (auto* wm = tovarine::Manager()) {
          for (auto& w : wm->GetAllWinds()) (void)w->Show();
        }
      },
      stop);
}

}  // namespace pos::core
