// The file-backed Logger: JSON lines into a size-rotated file, optionally the console too.
#pragma once

#include <memory>
#include <string>

#include "pkg/base/error.h"
#include "pkg/base/log/filelog/config.h"
#include "pkg/base/log/logger.h"

namespace pos::log::filelog {

class FileLogger : public Logger {
 public:
  ~FileLogger() override;

  void Write(Level level, std::string_view msg, const std::source_location& loc) override;
  void Sync() override;
  bool Enabled(Level level) const override;

  // The standard-log view: each call writes one info-level entry, its text trimmed of
  // surrounding white space.
  template <class... A>
  void Print(Arg first, const A&... rest) {
    PrintLine(Join(first, rest...), first.loc);
  }
  template <class... A>
  void Printf(Fmt f, const A&... a) {
    PrintLine(Format(f, a...), f.loc);
  }

 protected:
  // The entry of Fatal and Fatalf: an info-level entry that always reaches the file, whatever
  // the configured level.
  void WriteFatal(std::string_view msg, const std::source_location& loc) override;

 private:
  friend Result<std::unique_ptr<FileLogger>> NewLogger(LoggerConfig cfg);

 public:
  struct Impl;

 private:
  explicit FileLogger(std::unique_ptr<Impl> impl);
  void PrintLine(std::string_view text, const std::source_location& loc);

  std::unique_ptr<Impl> impl_;
};

// Builds the logger from the settings (defaults filled in first). The logger also becomes the
// logging facility's process-wide default, which shares its outputs and stays until the next
// NewLogger replaces it.
Result<std::unique_ptr<FileLogger>> NewLogger(LoggerConfig cfg);

// Appends one entry, without caller, to the log file of `cfg` (rotated and encoded as the logger
// would), whatever the configured level and without any console output: for a process that
// shares the file with the logger of another process but does not log otherwise.
Status WriteEntry(LoggerConfig cfg, Level level, std::string_view msg);

}  // namespace pos::log::filelog
