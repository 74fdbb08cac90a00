/*
 * Holds one shared printer behind a mutex: Default builds it on demand, Init swaps in another, and
 * ListPrinter goes through Default, so listing can itself create the printer.
 */
#include "core/pos/printer/printer.h"

#include <mutex>

#include "pkg/printer/cups_spooler.h"
#include "platform/env_duration.h"

namespace pos::core::printer {
namespace {

std::mutex mu;
std::shared_ptr<pos::printer::Printer> current;  // guarded by mu

}  // namespace

std::shared_ptr<pos::printer::Printer> Default() {
  std::lock_guard lk(mu);
  if (!current) {
    current = std::make_shared<pos::printer::Printer>(
        pos::printer::NewCupsSpooler("", SpoolerCallLimit()));
  }
  return current;
}

void Init(std::shared_ptr<pos::printer::Spooler> spooler) {
  auto next = std::make_shared<pos::printer::Printer>(std::move(spooler));
  // Declared outside the locked block, so that a previous printer whose last reference this is
  // gets destroyed after `mu` is released, without holding up Default.
  std::shared_ptr<pos::printer::Printer> old;
  {
    std::lock_guard lk(mu);
    old = std::exchange(current, std::move(next));
  }
}

Result<std::vector<std::string>> ListPrinter() { return Default()->ListPrinter(); }

std::chrono::milliseconds SpoolerCallLimit() {
  return platform::ShortenedByEnv("POS_SPOOLER_CALL_LIMIT_MS", pos::printer::kCallLimit,
                                  std::chrono::milliseconds(1));
}

}  // namespace pos::core::printer
