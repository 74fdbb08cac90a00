// Print pushes of the proxy service: {"name": printer, "cmd": [lines]} printed on the worker's
// printer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/error.h"
#include "pkg/base/log/logger.h"

namespace pos::core::proxy_handler {

struct PrintJob {
  std::string name;              // the printer to print on
  std::vector<std::string> cmd;  // the lines, in order
};

// Decodes a print push leniently (keys in any letter case, unknown keys ignored, missing keys
// empty); fails on text that is not a JSON object or on values of the wrong type.
Result<PrintJob> DecodePrintJob(std::string_view body);

// Logs the push, decodes it and prints it, waiting for the job's result; failures are logged
// ("print cmd format error: ...", "fault to print, err: ...") and nothing else happens.
void HandlePrintPush(log::Logger& lg, std::string_view body);

}  // namespace pos::core::proxy_handler
