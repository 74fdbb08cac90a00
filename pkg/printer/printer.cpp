#include "pkg/printer/printer.h"

#include <fmt/format.h>
#include <uuid/uuid.h>

#include "pkg/printer/cups_spooler.h"
#include "platform/encoding.h"

namespace pos::printer {

Printer::Printer(std::shared_ptr<Spooler> spooler)
    : spooler_(std::move(spooler)), worker_([this] { Work(); }) {}

Printer::~Printer() {
  jobs_.Close();
  if (worker_.joinable()) worker_.join();
}

Status Printer::Print(std::string_view name, std::vector<std::string> lines) {
  Job job{std::string(name), std::move(lines), {}};
  std::future<Status> done = job.result.get_future();
  if (!jobs_.Send(std::move(job))) return Fail(ErrPrinterStopped);
  return done.get();
}

Result<std::vector<std::string>> Printer::ListPrinter() const { return spooler_->List(); }

void Printer::Work() {
  while (auto job = jobs_.Recv()) {
    job->result.set_value(PrintJob(job->name, job->cmds));
  }
}

Status Printer::PrintJob(const std::string& name, const std::vector<std::string>& lines) {
  auto opened = spooler_->Open(name);
  if (!opened) return Fail(opened.error());
  PrinterHandle& printer = **opened;
  if (auto st = printer.StartDoc(NewDocName()); !st) return st;
  if (auto st = printer.StartPage(); !st) {
    (void)printer.EndDoc();
    return st;
  }
  for (const std::string& line : lines) {
    auto encoded = platform::FromUtf8(line, "GB18030");
    if (!encoded) {
      (void)printer.EndDoc();
      return Fail(fmt::format("encode line {:?}: {}", line, encoded.error().message()));
    }
    encoded->append("\r\n");
    if (auto st = printer.Write(*encoded); !st) {
      (void)printer.EndDoc();
      return st;
    }
  }
  // A document the spooler refuses at its end is a failed job: report the first failure.
  Status page = printer.EndPage();
  Status doc = printer.EndDoc();
  if (!page) return page;
  return doc;
}

std::unique_ptr<Printer> NewPrinter() { return std::make_unique<Printer>(NewCupsSpooler()); }

Result<std::vector<std::string>> ListPrinter() { return NewCupsSpooler()->List(); }

std::string NewDocName() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

}  // namespace pos::printer
