// What the application object needs of the desktop shell: start it, stop it, wait for its worker
// and receive the process's signals through it.
#pragma once

#include <functional>

#include "pkg/base/error.h"

namespace pos::app {

class Shell {
 public:
  virtual ~Shell() = default;

  // Starts the shell and its bridge engine; gives the error when it could not start.
  virtual Status Start() = 0;
  // Stops the engine's worker; safe to call more than once and from any task.
  virtual void Stop() = 0;
  // Blocks until the engine's worker has ended (stopped, and all its counted tasks ended).
  virtual void Wait() = 0;
  // Registers a handler that the engine's signal task calls for each signal of the process
  // (after it stopped the worker itself for a termination signal).
  virtual void HandleSignals(std::function<void(int signal)> handler) = 0;
};

}  // namespace pos::app
