/*
 * Carries a question from another thread to the GUI thread and its answer back. Both prompts wrap
 * a dialog in RunOnGuiThread, which queues the work on the application's event loop and blocks the
 * caller on a shared Pending until the answer is there or the interface ends.
 */
#include "updater/ui/gui_prompts.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "updater/ui/authentication_dlg.h"
#include "updater/ui/close_application_dlg.h"
#include "updater/ui/dialog_results.h"

namespace brelvo {

namespace {

// Owned jointly by the waiter and the queued call, so it is still there when the waiter gave up
// before the work ran.
struct Pending {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;    // guarded by mu
  bool result = false;  // guarded by mu
};

// Set once the application's main loop is about to end: later waits give up.
std::atomic<bool> g_gui_ending{false};

void WatchApplicationEnd(QCoreApplication* app) {
  static std::once_flag once;
  std::call_once(once, [app] {
    QObject::connect(app, &QCoreApplication::aboutToQuit, [] { g_gui_ending = true; });
  });
}

}  // namespace

bool RunOnGuiThread(const std::function<bool()>& work, bool fallback) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return fallback;
  if (QThread::currentThread() == app->thread()) return work();
  WatchApplicationEnd(app);
  if (g_gui_ending) return fallback;
  auto pending = std::make_shared<Pending>();
  bool queued = QMetaObject::invokeMethod(
      app,
      [pending, work] {
        // Runs without the lock: a dialog can stay open for long, and the waiter needs the mutex
        // to wake and look for the end.
        bool r = work();
        std::lock_guard lock(pending->mu);
        pending->result = r;
        pending->done = true;
        pending->cv.notify_all();
      },
      Qt::QueuedConnection);
  if (!queued) return fallback;
  std::unique_lock lock(pending->mu);
  while (!pending->done) {
    // Wakes every 100 ms, because quitting sets g_gui_ending without notifying cv.
    if (pending->cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return pending->done; })) {
      break;
    }
    if (g_gui_ending || QCoreApplication::instance() == nullptr) return fallback;
  }
  return pending->result;
}

bool QtCloseApplicationPrompt::Run(const std::string& app_name, const std::string& app_path) {
  return RunOnGuiThread(
      [app_name, app_path] {
        // Built inside the work, since widgets may only be created on the GUI thread.
        CCloseApplicationDlg dlg(app_name, app_path);
        return dlg.DoModal() != IDCANCEL;
      },
      false);
}

bool AskProxyCredentials() {
  return RunOnGuiThread(
      [] {
        CAuthenticationDlg dlg;
        return dlg.DoModal() == IDOK;
      },
      false);
}

}  // namespace brelvo
