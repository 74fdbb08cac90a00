/*
 * Gives the release check the worker's real folder lookup, proxy link and updater start. The
 * default proxy client is loaded anew for each request, so a check uses the client present at that
 * moment and fails with ErrClientNotFound when there is none.
 */
#include "core/pos/client/proxy_client.h"
#include "core/pos/task/version_task.h"
#include "pkg/utils/exec_dir.h"
#include "pkg/utils/run_updater.h"

namespace pos::core::task {

CheckDeps ProductionCheckDeps() {
  return CheckDeps{
      [] { return utils::GetExecDir(); },
      [](const Context& ctx, uint32_t type, std::string_view payload) -> Result<std::string> {
        auto pc = client::DefaultProxyClient.load();
        if (!pc) return Fail(client::ErrClientNotFound);
        return pc->SendMsg(ctx, type, std::string(payload));
      },
      [](const std::string& exec_dir) { return utils::RunUpdaterIn(exec_dir); },
  };
}

}  // namespace pos::core::task
