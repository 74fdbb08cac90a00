// The start-up steps of Run that depend on the parts of the worker built elsewhere: the release
// check hook, the shell with its servers, and the front-end version. Each part that takes over a
// step fills it in here.
#pragma once

#include <memory>
#include <string>

#include "pkg/app/application.h"
#include "pkg/error.h"
#include "pkg/log/logger.h"

namespace pos::core {

// What the application is made of.
struct AppParts {
  std::shared_ptr<app::Shell> shell;
  app::Servers servers;
};

// Points the proxy pushes' release-check hook at the release check.
void installReleaseCheckHook();

// Checks the local front-end bundle and builds the shell with its servers: with a usable bundle
// the loopback HTTP server ("http") and the desktop shell, else the error-window shell and no
// servers. A failure to create the HTTP server ends the process through the logger's Fatal.
Result<AppParts> buildAppParts(log::Logger& logger);

// The version text logged at start.
std::string currentVersion(log::Logger& logger);

}  // namespace pos::core
