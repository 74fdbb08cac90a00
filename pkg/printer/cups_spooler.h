// The CUPS spooler: printers are CUPS destinations, documents are raw jobs.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "pkg/base/error.h"
#include "pkg/printer/spooler.h"

namespace pos::printer {

// The longest one spooler call (connecting, finding a printer, one step of a document, the list)
// lasts. A call that has not ended by then fails with ErrSpoolerTimeout, whatever the scheduler
// sends meanwhile: its connection is broken when the limit passes.
inline constexpr std::chrono::milliseconds kCallLimit = std::chrono::seconds(10);

inline const Error ErrSpoolerTimeout = Error::Sentinel("print spooler did not answer in time");

// Talks to the CUPS scheduler at `server` (a host name or a local socket path); an empty text
// means the client default, which honours CUPS_SERVER. Every call is bounded by `call_limit`.
// Every printer opened and every list has its own connection, so the spooler may be used from
// any thread.
std::shared_ptr<Spooler> NewCupsSpooler(std::string server = "",
                                        std::chrono::milliseconds call_limit = kCallLimit);

}  // namespace pos::printer
