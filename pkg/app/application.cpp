#include "pkg/app/application.h"

#include "pkg/base/errgroup/group.h"
#include "platform/signals.h"

namespace pos::app {

Application::Application(std::shared_ptr<Shell> shell, Servers servers, log::Logger& logger)
    : svr_(std::move(servers)), ast_(std::move(shell)), logger_(logger) {}

Application::~Application() {
  // Servers still serve when only the shell was stopped; they end with the object.
  if (!stopped_.load() && !server_tasks_.empty()) {
    for (auto& [name, s] : svr_) (void)s->Stop();
  }
  for (auto& t : server_tasks_) {
    if (t.joinable()) t.join();
  }
}

void Application::waitSignals() {
  ast_->HandleSignals([this](int sig) {
    logger_.Debugf("receive signal: {}", platform::SignalName(sig));
    if (auto st = Stop(); !st) logger_.Error("fault to stop err: ", st.error().Text());
  });
}

Status Application::Run() {
  Status result;
  run_once_.Do([&] {
    waitSignals();
    for (auto& [name, server] : svr_) {
      server_tasks_.emplace_back([this, server = server] {
        if (auto st = server->Start(Context::Background()); !st) {
          logger_.Fatalf("{}", st.error().Text());
        }
      });
    }
    if (auto st = ast_->Start(); !st) {
      // A stop asked for while the shell was starting ends its start; that is no failure. A
      // termination signal stops the shell's worker before its handler stops the application:
      // the shell's tasks, the signal task among them, have ended before that is decided.
      ast_->Stop();
      ast_->Wait();
      if (!stopping_.load()) {
        result = st;
        return;
      }
      logger_.Debug("shell start ended by stop: ", st.error().Text());
      return;
    }
    ast_->Wait();
  });
  return result;
}

Status Application::Stop() {
  Status result;
  stop_once_.Do([&] {
    stopping_.store(true);
    logger_.Info("app stopping...");
    errgroup::Group g(Context::Background());
    for (auto& [name, server] : svr_) {
      g.Go([server = server](const Context&) { return server->Stop(); });
    }
    g.Go([this](const Context&) -> Status {
      ast_->Stop();
      return {};
    });
    result = g.Wait();
    stopped_.store(true);
    logger_.Info("app stopped");
  });
  return result;
}

}  // namespace pos::app
