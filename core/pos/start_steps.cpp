#include "core/pos/start_steps.h"

#include "core/pkg/updater/local_resource.h"
#include "core/pos/controller/page_server.h"
#include "core/pos/placeholder_shell.h"

namespace pos::core {

void installReleaseCheckHook() {}

Result<AppParts> buildAppParts(log::Logger& logger) {
  // Swaps in a prepared front-end bundle or restores the previous one; the answer chooses
  // between the main shell and the error shell.
  bool has_bundle = updater::CheckLocalResource(logger);
  AppParts parts;
  if (has_bundle) {
    auto svr = controller::NewPageHttpServer(logger);
    if (!svr) logger.Fatal("init http server: " + svr.error().Text());
    parts.servers["http"] = *svr;
  }
  // Until the desktop shell exists the worker runs the placeholder, which shows nothing.
  parts.shell = std::make_shared<PlaceholderShell>();
  return parts;
}

std::string currentVersion(log::Logger& logger) { return updater::GetCurVersion(logger); }

}  // namespace pos::core
