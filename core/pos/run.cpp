/*
 * Takes the worker through its start-up steps, blocks in the application until it ends, and then
 * releases what it took. The logger comes first because later steps report through l().
 */
#include "core/pos/run.h"

#include <cstdlib>
#include <thread>

#include "core/pos/common/restart.h"
#include "core/pos/logger.h"
#include "core/pos/single_instance.h"
#include "core/pos/start_steps.h"
#include "core/pos/stop_event.h"
#include "pkg/app/application.h"
#include "platform/exit_status.h"

namespace pos::core {

Status Run(Services services) {
  auto logger = newLogger();
  if (!logger) return Fail(logger.error());
  SetLogger(std::move(*logger));

  auto releaser = singleInstance(l());
  if (!releaser) {
    l().Error(releaser.error().Text());
    return Fail(releaser.error());
  }

  auto releases = std::make_shared<task::ReleaseCheck>(std::move(services.release_check));
  installReleaseCheckHook(releases);
  auto link = std::make_shared<ProxyTcp>(proxyLinkOptions(releases));

  std::unique_ptr<StopEvent> event;
  if (auto ev = CreateStopEvent(); !ev) {
    // Not fatal: the worker then runs without a waiter for the stop event.
    l().Errorf("创建停止事件失败: {}", ev.error());
  } else {
    event = std::move(*ev);
  }

  auto parts = buildAppParts(l(), std::move(link));
  if (!parts) {
    l().Error(parts.error().Text());
    return Fail(parts.error());
  }

  l().Debugf("version {}", currentVersion(l()));

  app::Application application(parts->shell, parts->servers, l());

  // Declared after the application and the event, which its thread uses by reference, so it is
  // also joined before either is destroyed.
  std::jthread waiter;
  if (event) {
    waiter = std::jthread(
        [&](std::stop_token st) { listenStopEvent(application, *event, std::move(st)); });
  }

  auto st = application.Run();
  if (!st) {
    l().Error(st.error().Text());
    waiter = {};  // ends and joins the waiter before the event goes
    event.reset();
    (void)(*releaser)->Close();
    return Fail(st.error());
  }

  if (common::RestartFlag.load()) {
    l().Sync();
    // _Exit runs no destructors or exit handlers, hence the explicit log sync before it.
    std::_Exit(platform::kRestartExitStatus);
  }

  waiter = {};
  event.reset();
  (void)(*releaser)->Close();
  return {};
}

}  // namespace pos::core
