/*
 * Bridges a message thread to Qt: its wake hook queues a drain on the application object, and the
 * drain dispatches whatever is pending, sharing its state with the hook through a shared_ptr.
 */
#include "updater/ui/qt_pump.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <atomic>
#include <memory>

namespace brelvo {

bool PumpOnQtEventLoop(MessageThread& thread, std::function<void()> on_quit) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  struct State {
    std::atomic<bool> scheduled{false};
    bool ended = false;
    std::function<void()> on_quit;
  };
  auto state = std::make_shared<State>();
  state->on_quit = std::move(on_quit);
  QPointer<QCoreApplication> target(app);
  MessageThread* pumped = &thread;
  auto drain = [state, pumped] {
    // Cleared before dispatching, so a post that arrives meanwhile schedules another drain instead
    // of being missed.
    state->scheduled = false;
    if (state->ended) return;
    if (!pumped->DispatchPending()) {
      state->ended = true;
      if (state->on_quit) state->on_quit();
    }
  };
  // One scheduled drain at a time is enough: it takes everything queued when it runs.
  thread.SetWakeHook([state, target, drain] {
    if (state->scheduled.exchange(true)) return;
    if (target) QMetaObject::invokeMethod(target, drain, Qt::QueuedConnection);
  });
  if (!thread.BeginPumped()) return false;
  // A first drain is queued even if no post has called the hook yet.
  QMetaObject::invokeMethod(app, drain, Qt::QueuedConnection);
  return true;
}

}  // namespace brelvo
