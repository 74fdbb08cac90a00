// Test support of the tasks' prompts in the interface: the window's side, a message thread
// pumped on the GUI thread that shows the dialog of every prompt posted to it.
#pragma once

#include <QCoreApplication>

#include "updater/core/message_thread.h"
#include "updater/ui/prompt_dialogs.h"
#include "updater/ui/qt_pump.h"

namespace brelvo::testing {

class PromptWindowThread : public MessageThread {
 public:
  // Pumps the thread on the calling (GUI) thread's event loop.
  bool Pump() {
    return PumpOnQtEventLoop(*this, [this] { ended_ = true; });
  }
  ~PromptWindowThread() override {
    PostQuit();
    for (int i = 0; i < 100 && !ended_; ++i) QCoreApplication::processEvents();
  }

 protected:
  void OnMessage(const ThreadMessage& m) override { AnswerPrompt(m); }

 private:
  bool ended_ = false;
};

}  // namespace brelvo::testing
