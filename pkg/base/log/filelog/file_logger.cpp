#include "pkg/base/log/filelog/file_logger.h"

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include "pkg/base/log/filelog/encoder.h"
#include "pkg/base/log/filelog/line_writer.h"
#include "pkg/base/log/filelog/rotating_file.h"

namespace pos::log::filelog {

namespace {

// One output of the logger: it takes the entries from its lowest level up to, not including,
// `below` (none: all above).
class Output {
 public:
  Output(Level min, std::optional<Level> below) : min_(min), below_(below) {}
  virtual ~Output() = default;
  bool Takes(Level lv) const { return lv >= min_ && (!below_ || lv < *below_); }
  // Writes the entry whatever its level.
  virtual void Put(const Entry& e) = 0;
  virtual void Flush() = 0;

 private:
  const Level min_;
  const std::optional<Level> below_;
};

void ReportWriteError(std::string_view what) {
  std::fprintf(stderr, "log write error: %.*s\n", static_cast<int>(what.size()), what.data());
}

// Entries as JSON lines into the rotating file: each caller encodes its own entry, and callers
// that log at the same time never wait for each other's writes (LineWriter).
class FileOutput : public Output {
 public:
  FileOutput(Level min, EncoderConfig enc, std::unique_ptr<RotatingFile> file)
      : Output(min, std::nullopt),
        enc_(std::move(enc)),
        lines_(std::move(file), [](const Error& e) { ReportWriteError(e.Text()); }) {}

  void Put(const Entry& e) override { lines_.Write(EncodeJson(enc_, e)); }
  void Flush() override { lines_.Flush(); }

 private:
  const EncoderConfig enc_;
  LineWriter lines_;
};

// Entries in the console layout into a standard stream.
class ConsoleOutput : public Output {
 public:
  ConsoleOutput(Level min, std::optional<Level> below, EncoderConfig enc, std::FILE* out)
      : Output(min, below), enc_(std::move(enc)), out_(out) {}

  void Put(const Entry& e) override {
    std::string line = EncodeConsole(enc_, e);
    std::lock_guard lk(mu_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
  }
  void Flush() override {
    std::lock_guard lk(mu_);
    std::fflush(out_);
  }

 private:
  const EncoderConfig enc_;
  std::FILE* out_;
  std::mutex mu_;  // one line at a time
};

using Outputs = std::vector<std::shared_ptr<Output>>;

void PutAll(const Outputs& outputs, const Entry& e) {
  for (const auto& o : outputs) {
    if (!o->Takes(e.level)) continue;
    try {
      o->Put(e);
    } catch (const std::exception& ex) {
      ReportWriteError(ex.what());
    }
  }
}

// The logging facility's process-wide default writes into the same outputs, for code that logs
// through the facility itself.
class FacilitySink : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  explicit FacilitySink(Outputs outputs) : outputs_(std::move(outputs)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& m) override {
    Entry e;
    e.level = FromFacility(m.level);
    e.time = m.time;
    if (m.source.filename != nullptr) {
      e.file = m.source.filename;
      e.line = m.source.line;
      e.function = m.source.funcname != nullptr ? m.source.funcname : "";
    }
    e.message = std::string_view(m.payload.data(), m.payload.size());
    PutAll(outputs_, e);
  }
  void flush_() override {
    for (const auto& o : outputs_) o->Flush();
  }
  void set_pattern_(const std::string&) override {}
  void set_formatter_(std::unique_ptr<spdlog::formatter>) override {}

 private:
  static Level FromFacility(spdlog::level::level_enum lv) {
    switch (lv) {
      case spdlog::level::trace:
      case spdlog::level::debug:
        return Level::kDebug;
      case spdlog::level::info:
        return Level::kInfo;
      case spdlog::level::warn:
        return Level::kWarn;
      case spdlog::level::err:
        return Level::kError;
      default:
        return Level::kDPanic;
    }
  }

  const Outputs outputs_;
};

std::string_view Trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

struct FileLogger::Impl {
  Outputs outputs;  // the file first
  std::shared_ptr<Output> file;
  Level min = Level::kDebug;
  bool caller = true;

  Entry MakeEntry(Level level, std::string_view msg, const std::source_location& loc) const {
    Entry e;
    e.level = level;
    e.time = std::chrono::system_clock::now();
    if (caller) {
      e.file = loc.file_name();
      e.line = static_cast<int>(loc.line());
      e.function = loc.function_name();
    }
    e.message = msg;
    return e;
  }
};

FileLogger::FileLogger(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The facility's registry keeps its own reference to the default logger, and it may be gone
// already when a logger of static lifetime ends: nothing here touches it.
FileLogger::~FileLogger() = default;

void FileLogger::Write(Level level, std::string_view msg, const std::source_location& loc) {
  PutAll(impl_->outputs, impl_->MakeEntry(level, msg, loc));
}

void FileLogger::Sync() {
  for (const auto& o : impl_->outputs) o->Flush();
}

// The console outputs write no level below the file's.
bool FileLogger::Enabled(Level level) const { return level >= impl_->min; }

void FileLogger::PrintLine(std::string_view text, const std::source_location& loc) {
  Write(Level::kInfo, Trim(text), loc);
}

void FileLogger::WriteFatal(std::string_view msg, const std::source_location& loc) {
  if (impl_->min <= Level::kInfo) {
    Write(Level::kInfo, msg, loc);
    return;
  }
  try {
    impl_->file->Put(impl_->MakeEntry(Level::kInfo, msg, loc));
  } catch (const std::exception& e) {
    ReportWriteError(e.what());
  }
}

Result<std::unique_ptr<FileLogger>> NewLogger(LoggerConfig cfg) {
  cfg.Check();
  const Level level = cfg.level;
  const EncoderConfig& enc = *cfg.encoderConfig;

  auto impl = std::make_unique<FileLogger::Impl>();
  impl->min = level;
  impl->caller = !cfg.hideCaller;
  impl->file = std::make_shared<FileOutput>(level, enc, newFileSyncer(cfg.file));
  impl->outputs.push_back(impl->file);
  if (cfg.enableConsole) {
    impl->outputs.push_back(std::make_shared<ConsoleOutput>(level, Level::kError, enc, stdout));
    if (level <= Level::kError) {
      impl->outputs.push_back(
          std::make_shared<ConsoleOutput>(Level::kError, std::nullopt, enc, stderr));
    }
  }
  auto facility =
      std::make_shared<spdlog::logger>("", std::make_shared<FacilitySink>(impl->outputs));
  facility->set_level(spdlog::level::trace);
  facility->set_error_handler([](const std::string& msg) { ReportWriteError(msg); });
  spdlog::set_default_logger(std::move(facility));
  return std::unique_ptr<FileLogger>(new FileLogger(std::move(impl)));
}

Status WriteEntry(LoggerConfig cfg, Level level, std::string_view msg) {
  cfg.Check();
  Entry e;
  e.level = level;
  e.time = std::chrono::system_clock::now();
  e.message = msg;
  auto file = newFileSyncer(cfg.file);
  return file->Write(EncodeJson(*cfg.encoderConfig, e));
}

}  // namespace pos::log::filelog
