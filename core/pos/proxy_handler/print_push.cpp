/*
 * Turns a push body into a printer name and lines, then hands them to the process-wide printer; a
 * decoding error ends the handling before the printer is touched.
 */
#include "core/pos/proxy_handler/print_push.h"

#include "core/pos/printer/printer.h"
#include "pkg/base/coding/lenient_json.h"

namespace pos::core::proxy_handler {

Result<PrintJob> DecodePrintJob(std::string_view body) {
  auto j = coding::ParseJson(body);
  if (!j) return Fail(j.error());
  if (auto st = coding::RequireObject(*j); !st) return Fail(st.error());
  PrintJob job;
  if (auto st = coding::GetField(*j, "name", job.name); !st) return Fail(st.error());
  const nlohmann::json* cmd = coding::FindKey(*j, "cmd");
  // A missing or null `cmd` is a job without lines, not an error: {"name":"P"} gives the name P
  // and an empty list.
  if (!cmd || cmd->is_null()) return job;
  if (!cmd->is_array()) return Fail("cmd: not a list of texts");
  for (const auto& line : *cmd) {
    if (!line.is_string()) return Fail("cmd: not a list of texts");
    job.cmd.push_back(line.get<std::string>());
  }
  return job;
}

void HandlePrintPush(log::Logger& lg, std::string_view body) {
  lg.Debugf("print cmd: {}", body);
  auto job = DecodePrintJob(body);
  if (!job) {
    lg.Errorf("print cmd format error: {}", job.error().Text());
    return;
  }
  // The temporary pointer from Default keeps this printer alive until Print returns, even if Init
  // swaps it meanwhile.
  if (auto st = printer::Default()->Print(job->name, std::move(job->cmd)); !st) {
    lg.Errorf("fault to print, err: {}", st.error().Text());
  }
}

}  // namespace pos::core::proxy_handler
