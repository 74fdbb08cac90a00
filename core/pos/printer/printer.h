// The worker's one printer: the print queue that proxy pushes feed and the printer list of pages.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "pkg/base/error.h"
#include "pkg/printer/printer.h"
#include "pkg/printer/spooler.h"

namespace pos::core::printer {

// The process-wide printer, made over the system's spooler at the first call unless Init made
// one before. Callers keep it alive for as long as they hold the pointer.
std::shared_ptr<pos::printer::Printer> Default();

// Makes the process-wide printer over `spooler` (the worker's start-up; tests give a fake).
// Jobs already queued on a previous printer still finish on it.
void Init(std::shared_ptr<pos::printer::Spooler> spooler);

// The printers of the process-wide printer's spooler, in the spooler's order.
Result<std::vector<std::string>> ListPrinter();

// The limit of each call to the system's spooler: kCallLimit, or the shorter one that
// POS_SPOOLER_CALL_LIMIT_MS gives (tests of the whole program).
std::chrono::milliseconds SpoolerCallLimit();

}  // namespace pos::core::printer
