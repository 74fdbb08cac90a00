// The CUPS spooler: printers are CUPS destinations, documents are raw jobs.
#pragma once

#include <memory>
#include <string>

#include "pkg/printer/spooler.h"

namespace pos::printer {

// Talks to the CUPS scheduler at `server` (a host name or a local socket path); an empty text
// means the client default, which honours CUPS_SERVER. Every call opens its own connection, so
// the spooler may be used from any thread.
std::shared_ptr<Spooler> NewCupsSpooler(std::string server = "");

}  // namespace pos::printer
