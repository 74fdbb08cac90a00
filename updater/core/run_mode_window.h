// The window of a run mode ("full", "silent", "verysilent", "hidden"): the user interface that the
// update process creates on its own thread, posts the run's messages to, and destroys. The hidden
// mode lives in the process library, the others in the interface library; the program's entry
// point gives the process the makers that its run can use, so the core links nothing above it.
#pragma once

#include <functional>
#include <map>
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

// The makers of the windows that one run can show, by exact mode name.
class RunModeWindows {
 public:
  // Adds the maker of a mode; it replaces an earlier one of that name. A null maker removes it.
  void Add(const std::string& mode, RunModeWindowFactory factory);
  // Adds every maker of `other`, each replacing one of the same name.
  void AddAll(const RunModeWindows& other);

  // Whether there is a maker for the mode.
  bool Has(const std::string& mode) const { return by_mode_.contains(mode); }

  // Makes the window of `context.mode` on the calling thread; null when there is no maker for
  // that name or the maker gave none.
  std::unique_ptr<RunModeWindow> Make(const RunModeContext& context) const;

 private:
  std::map<std::string, RunModeWindowFactory> by_mode_;
};

}  // namespace brelvo
