/*
 * Binds the release check's three needs, a folder, a way to send a message and an updater start,
 * to the process-wide helpers.
 */
#include "cmd/pos/worker_services.h"

#include "core/pos/client/proxy_client.h"
#include "pkg/utils/exec_dir.h"
#include "pkg/utils/run_updater.h"

namespace pos::cmd {

core::Services WorkerServices() {
  core::Services s;
  s.release_check = core::task::CheckDeps{
      [] { return utils::GetExecDir(); },
      [](const Context& ctx, uint32_t type, std::string_view payload) -> Result<std::string> {
        // Loaded on every call, so a check uses the client current at that moment.
        auto pc = core::client::DefaultProxyClient.load();
        if (!pc) return Fail(core::client::ErrClientNotFound);
        return pc->SendMsg(ctx, type, std::string(payload));
      },
      [](const std::string& exec_dir) { return utils::RunUpdaterIn(exec_dir); },
  };
  return s;
}

}  // namespace pos::cmd
