// The window of a run mode ("full", "silent", "verysilent", "hidden"): the user interface that the
// update process creates on its own thread, posts the run's messages to, and destroys. The hidden
// mode lives in the core; the program's entry point registers the others from the interface
// library, so the core links nothing above it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "updater/core/message_queue.h"

namespace brelvo {

// What a run mode's window is made from.
struct RunModeContext {
  TargetId process = 0;  // the update process's thread: every request is posted there
  int task = 0;          // the current task when the window is made
  std::string mode;      // the run-mode name it was made for
};

// One run mode's window. It lives on the update process's thread (made, handled and destroyed
// there) and receives the run's messages through MessageWindow::OnWindowMessage.
class RunModeWindow : public MessageWindow {
 public:
  // Opens the window modeless; false when it could not be opened.
  virtual bool Open() = 0;
};

using RunModeWindowFactory = std::function<std::unique_ptr<RunModeWindow>(const RunModeContext&)>;

// Registers the maker of a run mode's window (exact mode name). A later registration replaces
// the earlier one. Register before the update process starts.
void RegisterRunModeWindow(const std::string& mode, RunModeWindowFactory factory);

// Whether a maker is registered for the mode (exact name).
bool HasRunModeWindow(const std::string& mode);

// Makes the window of `context.mode` on the calling thread; null when no maker is registered
// for that name or the maker gave none.
std::unique_ptr<RunModeWindow> MakeRunModeWindow(const RunModeContext& context);

}  // namespace brelvo
