#include "core/pos/start_steps.h"

#include "core/pkg/updater/local_resource.h"
#include "core/pos/controller/page_server.h"
#include "core/pos/printer/printer.h"
#include "core/pos/proxy_handler/proxy_handler.h"
#include "core/pos/proxy_link.h"
#include "core/pos/shell.h"
#include "core/pos/task/version_task.h"

namespace pos::core {

void installReleaseCheckHook() {
  proxy_handler::SetCheckVersionUpdateFn(task::CheckVersionUpdate);
  SetProxyClientSetup([](client::ProxyClient& c) {
    c.PushHandler = proxy_handler::ReceiveProxyHandle;
    c.QuickPushHandler = proxy_handler::ReceiveQuickPush;
    c.AccountChange = proxy_handler::AccountChange;
  });
}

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
  (void)printer::Default();  // the print queue's worker runs from the start
  auto shell = has_bundle ? newTovarine(parts.servers["http"], logger) : newErrTovarine(logger);
  if (!shell) return Fail(shell.error());
  parts.shell = *shell;
  return parts;
}

std::string currentVersion(log::Logger& logger) { return updater::GetCurVersion(logger); }

}  // namespace pos::core
