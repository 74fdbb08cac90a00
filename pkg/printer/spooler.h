// The print spooler as the printer sees it: open a printer by name, send it one raw document,
// list the printers. The system's spooler (CUPS here) and a fake for tests implement it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/error.h"

namespace pos::printer {

// One opened printer. Each step mirrors the spooler's document protocol: StartDoc, StartPage,
// Write..., EndPage, EndDoc. Destroying the handle closes the printer; a document that was started
// and not ended is abandoned by the spooler.
class PrinterHandle {
 public:
  virtual ~PrinterHandle() = default;
  // Starts a raw document with the given name; the bytes written reach the printer unchanged.
  virtual Status StartDoc(std::string_view doc_name) = 0;
  virtual Status StartPage() = 0;
  // Writes the bytes in one spooler write.
  virtual Status Write(std::string_view bytes) = 0;
  virtual Status EndPage() = 0;
  // Hands the document to the spooler; fails when the spooler rejects it.
  virtual Status EndDoc() = 0;
};

class Spooler {
 public:
  virtual ~Spooler() = default;
  // Opens the named printer; fails when no such printer exists.
  virtual Result<std::unique_ptr<PrinterHandle>> Open(std::string_view name) = 0;
  // The names of the printers, in the spooler's order. No printers is an empty list, not a failure.
  virtual Result<std::vector<std::string>> List() = 0;
};

}  // namespace pos::printer
