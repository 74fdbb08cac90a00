/*
 * Connects the release check, the proxy link and the desktop shell for the worker's start. The
 * closures made here share ownership of the release check, so it lives as long as anything that
 * can still call it. buildAppParts chooses the shell by the outcome of the bundle check and hands
 * the link to the main shell alone.
 */
#include "core/pos/start_steps.h"

#include "core/pkg/updater/local_resource.h"
#include "core/pos/config/config.h"
#include "core/pos/controller/page_server.h"
#include "core/pos/printer/printer.h"
#include "core/pos/proxy_handler/proxy_handler.h"
#include "core/pos/proxy_link.h"
#include "core/pos/shell.h"

namespace pos::core {

void installReleaseCheckHook(std::shared_ptr<task::ReleaseCheck> releases) {
  proxy_handler::SetCheckVersionUpdateFn(
      [releases](log::Logger& lg) { releases->CheckVersionUpdate(lg); });
}

ProxyTcpOptions proxyLinkOptions(std::shared_ptr<task::ReleaseCheck> releases) {
  ProxyTcpOptions o;
  // Both settings are read once, when the options are built; each client set up later gets these
  // same values.
  o.setup = [verify = config::conf().verifyCert,
             ca = config::conf().proxyCaFile](client::ProxyClient& c) {
    c.Session.VerifyCert = verify;
    c.Session.CaFile = ca;
    c.QuickPushHandler = proxy_handler::ReceiveQuickPush;
    c.AccountChange = proxy_handler::AccountChange;
  };
  // Only the first call starts a task, so a repeated call adds no second delayed check.
  o.linked = [releases](log::Logger& lg) { releases->StartVersionTask(lg); };
  return o;
}

Result<AppParts> buildAppParts(log::Logger& logger, std::shared_ptr<ProxyTcp> link) {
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
  // Without a bundle the first branch is not evaluated, so the server map stays empty and the link
  // is not moved.
  auto shell = has_bundle ? newTovarine(parts.servers["http"], logger, std::move(link))
                          : newErrTovarine(logger);
  if (!shell) return Fail(shell.error());
  parts.shell = *shell;
  return parts;
}

std::string currentVersion(log::Logger& logger) { return updater::GetCurVersion(logger); }

}  // namespace pos::core
