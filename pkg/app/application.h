// The worker's application object: owns the servers and the desktop shell, runs them and stops
// them together, once.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pkg/app/shell.h"
#include "pkg/base/error.h"
#include "pkg/base/log/logger.h"
#include "pkg/base/once.h"
#include "pkg/transport/server.h"

namespace pos::app {

using Servers = std::map<std::string, std::shared_ptr<transport::Server>>;

class Application {
 public:
  // `servers` may be empty (the error-window start). The logger must outlive the object.
  Application(std::shared_ptr<Shell> shell, Servers servers, log::Logger& logger);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  // Stops the servers whose Start is still running and joins their tasks.
  ~Application();

  // Hands the signal handler to the shell, starts every server on a task of its own (a server
  // whose Start fails ends the process with status 1 through the logger's Fatalf), starts the
  // shell and blocks until the shell's worker has ended. Gives the shell's start error, after
  // stopping the shell and waiting for its worker; none when a stop (Stop, or a termination
  // signal through the shell) ended the start. Only the first call does this; later calls give no
  // error at once.
  Status Run();

  // Stops every server and the shell in parallel and gives the first server error. Only the first
  // call does this (concurrent calls wait for it); later calls give no error.
  Status Stop();

 private:
  void waitSignals();

  Once run_once_;
  Once stop_once_;
  Servers svr_;
  std::shared_ptr<Shell> ast_;
  log::Logger& logger_;
  std::atomic<bool> stopping_{false};       // set when Stop's work begins
  std::atomic<bool> stopped_{false};        // set once Stop's work is done
  std::vector<std::jthread> server_tasks_;  // written by the first Run only
};

}  // namespace pos::app
