#include "core/pos/start_steps.h"

#include "core/pkg/updater/local_resource.h"
#include "core/pos/placeholder_shell.h"

namespace pos::core {

void installReleaseCheckHook() {}

Result<AppParts> buildAppParts(log::Logger& logger) {
  // Swaps in a prepared front-end bundle or restores the previous one; the answer chooses
  // between the main shell and the error shell.
  bool has_bundle = updater::CheckLocalResource(logger);
  (void)has_bundle;
  // Until the desktop shell exists the worker runs the placeholder, which shows nothing.
  AppParts parts;
  parts.shell = std::make_shared<PlaceholderShell>();
  return parts;
}

std::string currentVersion(log::Logger& logger) { return updater::GetCurVersion(logger); }

}  // namespace pos::core
