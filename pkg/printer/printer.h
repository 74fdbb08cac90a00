// Text print jobs: a queue of at most five jobs printed one at a time, each line sent to the
// named printer as GB18030 bytes followed by CR LF, in a raw document named by a random UUID.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pkg/base/channel.h"
#include "pkg/base/error.h"
#include "pkg/printer/spooler.h"

namespace pos::printer {

// Jobs that fit in the queue before Print waits for room (the job being printed not counted).
inline constexpr size_t kQueueCapacity = 5;

// Print after the printer was stopped.
inline const Error ErrPrinterStopped = Error::Sentinel("printer stopped");

class Printer {
 public:
  // Starts the worker, which prints through `spooler` until the printer is destroyed.
  explicit Printer(std::shared_ptr<Spooler> spooler);
  // Stops taking jobs, lets the worker finish the queued ones and joins it.
  ~Printer();
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  // Queues a job for printer `name` (waiting for room while five jobs wait) and waits until it is
  // printed. The result is the job's own: the open, start, write or end failure of the spooler.
  Status Print(std::string_view name, std::vector<std::string> lines);

  // The printers of this printer's spooler, in the spooler's order.
  Result<std::vector<std::string>> ListPrinter() const;

  // The number of jobs waiting in the queue (not counting the one being printed).
  size_t Queued() const { return jobs_.Size(); }

  // The chosen printer: nothing chooses one, so it stays empty.
  const std::string PrinterName;

 private:
  struct Job {
    std::string name;
    std::vector<std::string> cmds;
    std::promise<Status> result;
  };

  void Work();
  // Prints one job as one raw document.
  Status PrintJob(const std::string& name, const std::vector<std::string>& lines);

  std::shared_ptr<Spooler> spooler_;
  Channel<Job> jobs_{kQueueCapacity};
  std::jthread worker_;  // the only user of the encoder and the spooler's documents
};

// A new printer over the system's spooler.
std::unique_ptr<Printer> NewPrinter();

// The system spooler's printers, in its order; none is an empty list.
Result<std::vector<std::string>> ListPrinter();

// A random (version 4) UUID in its 36-character lower-case text form.
std::string NewDocName();

}  // namespace pos::printer
