// The worker's desktop shell: the main shell (main window, tray, debug menu, background tasks)
// or the error shell (error window and tray), and the reactions to their windows and tray.
#pragma once

#include <memory>

#include "core/pos/proxy_link.h"
#include "pkg/base/error.h"
#include "pkg/base/log/logger.h"
#include "pkg/tovarine/operation.h"
#include "pkg/tovarine/shell.h"
#include "pkg/transport/server.h"

namespace pos::core {

// The main shell over the loopback HTTP server `server`, whose page handlers log in and send over
// `link`; `lg` must outlive it.
Result<std::shared_ptr<tovarine::TovarineShell>> newTovarine(
    std::shared_ptr<transport::Server> server, log::Logger& lg, std::shared_ptr<ProxyTcp> link);

// The error shell, for a worker without a usable front-end bundle.
Result<std::shared_ptr<tovarine::TovarineShell>> newErrTovarine(log::Logger& lg);

// The page's first view: opens the store and sends the main window to the error, login or
// initialisation view. Send failures are ignored.
void initServer(tovarine::Operation& main);

// The tray's double click: brings the secondary window (when there is one) and the main window
// back and focuses the main window.
void onTrayDoubleClicked();

}  // namespace pos::core
