// The start-up steps of Run that depend on the parts of the worker built elsewhere: the release
// check hook, the proxy link, the shell with its servers, and the front-end version.
#pragma once

#include <memory>
#include <string>

#include "core/pos/proxy_link.h"
#include "core/pos/task/version_task.h"
#include "pkg/app/application.h"
#include "pkg/base/error.h"
#include "pkg/base/log/logger.h"

namespace pos::core {

// What the application is made of.
struct AppParts {
  std::shared_ptr<app::Shell> shell;
  app::Servers servers;
};

// Points the proxy pushes' release-check hook at `releases`.
void installReleaseCheckHook(std::shared_ptr<task::ReleaseCheck> releases);

// The worker's proxy link: clients with the configuration's certificate settings and the proxy
// pushes' handlers, and the release check started after the first login.
ProxyTcpOptions proxyLinkOptions(std::shared_ptr<task::ReleaseCheck> releases);

// Checks the local front-end bundle and builds the shell with its servers: with a usable bundle
// the loopback HTTP server ("http") and the desktop shell, else the error-window shell and no
// servers. The main shell's page handlers log in and send over `link`. A failure to create the
// HTTP server ends the process through the logger's Fatal.
Result<AppParts> buildAppParts(log::Logger& logger, std::shared_ptr<ProxyTcp> link);

// The version text logged at start.
std::string currentVersion(log::Logger& logger);

}  // namespace pos::core
