/*
 * Builds a logger on spdlog that writes JSON lines to a rotating file and, if asked, console lines
 * to stdout and stderr. Write hands a message to the spdlog logger, each sink filters it by its
 * own level, and the sink turns it into an Entry for the encoder. WriteFatal can go straight to
 * the file sink when the level would stop it. WriteEntry needs no logger: it encodes one entry and
 * writes it through a file writer of its own.
 */
#include "pkg/log/filelog/file_logger.h"

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <mutex>

#include "pkg/log/filelog/encoder.h"
#include "pkg/log/filelog/line_writer.h"
#include "pkg/log/filelog/rotating_file.h"

namespace pos::log::filelog {

namespace {

// kDPanic, kPanic and kFatal all become critical, which FromSpd turns back into kDPanic, so the
// sinks print each of them as "dpanic".
spdlog::level::level_enum ToSpd(Level lv) {
  switch (lv) {
    case Level::kDebug:
      return spdlog::level::debug;
    case Level::kInfo:
      return spdlog::level::info;
    case Level::kWarn:
      return spdlog::level::warn;
    case Level::kError:
      return spdlog::level::err;
    default:
      return spdlog::level::critical;
  }
}

Level FromSpd(spdlog::level::level_enum lv) {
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

Entry ToEntry(const spdlog::details::log_msg& m, bool with_caller) {
  Entry e;
  e.level = FromSpd(m.level);
  e.time = m.time;
  // Without a source location the file stays empty, and the encoders then leave out both caller
  // and function.
  if (with_caller && m.source.filename != nullptr) {
    e.file = m.source.filename;
    e.line = m.source.line;
    e.function = m.source.funcname != nullptr ? m.source.funcname : "";
  }
  e.message = std::string_view(m.payload.data(), m.payload.size());
  return e;
}

// Entries as JSON lines into the rotating file: each caller encodes its own entry, and callers
// that log at the same time never wait for each other's writes (LineWriter).
class FileSink : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  FileSink(EncoderConfig enc, std::unique_ptr<RotatingFile> file)
      : enc_(std::move(enc)), lines_(std::move(file), [](const Error& e) {
          // Goes to stderr, as logging it would send the error back to the same file.
          std::fprintf(stderr, "log write error: %s\n", e.Text().c_str());
        }) {}

  // Writes the entry whatever the sink's level.
  void ForceLog(const spdlog::details::log_msg& m) { sink_it_(m); }

 protected:
  void sink_it_(const spdlog::details::log_msg& m) override {
    lines_.Write(EncodeJson(enc_, ToEntry(m, m.source.filename != nullptr)));
  }
  void flush_() override { lines_.Flush(); }
  // The encoder alone decides the layout, so patterns and formatters set through spdlog have no
  // effect.
  void set_pattern_(const std::string&) override {}
  void set_formatter_(std::unique_ptr<spdlog::formatter>) override {}

 private:
  // Read by several threads at once, as the null mutex locks nothing; it must stay unchanged after
  // construction.
  const EncoderConfig enc_;
  LineWriter lines_;
};

// Entries in the console layout into a standard stream, for levels in [sink level, below).
class ConsoleSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  ConsoleSink(EncoderConfig enc, std::FILE* out, spdlog::level::level_enum below)
      : enc_(std::move(enc)), out_(out), below_(below) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& m) override {
    // The upper bound keeps errors out of stdout when a second sink shows them on stderr.
    if (m.level >= below_) return;
    std::string line = EncodeConsole(enc_, ToEntry(m, m.source.filename != nullptr));
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
  }
  void flush_() override { std::fflush(out_); }
  void set_pattern_(const std::string&) override {}
  void set_formatter_(std::unique_ptr<spdlog::formatter>) override {}

 private:
  EncoderConfig enc_;
  std::FILE* out_;
  spdlog::level::level_enum below_;
};

// A text of white space only gives an empty view. For "  ready\n" the first kept index is 2 and
// the last 6, so 6 - 2 + 1 = 5 characters remain.
std::string_view Trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

struct FileLogger::Impl {
  std::shared_ptr<spdlog::logger> logger;
  // The same sink that `logger` holds, kept by its own type so that WriteFatal can call ForceLog.
  std::shared_ptr<FileSink> file;
  Level min = Level::kDebug;
  bool caller = true;
};

FileLogger::FileLogger(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The facility's registry keeps its own reference to the default logger, and it may be gone
// already when a logger of static lifetime ends: nothing here touches it.
FileLogger::~FileLogger() = default;

void FileLogger::Write(Level level, std::string_view msg, const std::source_location& loc) {
  spdlog::source_loc src;
  // With the caller hidden, `src` stays empty, and that is how the sinks learn to omit it.
  if (impl_->caller) src = {loc.file_name(), static_cast<int>(loc.line()), loc.function_name()};
  impl_->logger->log(src, ToSpd(level), std::string_view(msg));
}

void FileLogger::Sync() { impl_->logger->flush(); }

// The console sinks write no level below the file's.
bool FileLogger::Enabled(Level level) const { return level >= impl_->min; }

void FileLogger::PrintLine(std::string_view text, const std::source_location& loc) {
  Write(Level::kInfo, Trim(text), loc);
}

// Writes at info level, yet reaches the file even when the minimum is higher. With a minimum of
// kError, for example, Write would be filtered out, so the message goes to the file sink directly
// and does not show on the console.
void FileLogger::WriteFatal(std::string_view msg, const std::source_location& loc) {
  if (impl_->min <= Level::kInfo) {
    Write(Level::kInfo, msg, loc);
    return;
  }
  spdlog::source_loc src;
  if (impl_->caller) src = {loc.file_name(), static_cast<int>(loc.line()), loc.function_name()};
  spdlog::details::log_msg m(src, impl_->logger->name(), spdlog::level::info, msg);
  // This path bypasses the spdlog logger and so its error handler; exceptions from encoding or
  // writing have to be caught here.
  try {
    impl_->file->ForceLog(m);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "log write error: %s\n", e.what());
  }
}

Result<std::unique_ptr<FileLogger>> NewLogger(LoggerConfig cfg) {
  cfg.Check();
  // Parsed before the file writer is made, so a bad level returns its error without one.
  auto level = ParseLevel(cfg.level);
  if (!level) return Fail(level.error());
  const EncoderConfig& enc = *cfg.encoderConfig;

  auto impl = std::make_unique<FileLogger::Impl>();
  impl->min = *level;
  impl->caller = !cfg.hideCaller;
  impl->file = std::make_shared<FileSink>(enc, newFileSyncer(cfg.file));
  impl->file->set_level(ToSpd(*level));
  std::vector<spdlog::sink_ptr> sinks{impl->file};
  if (cfg.enableConsole) {
    auto out = std::make_shared<ConsoleSink>(enc, stdout, spdlog::level::err);
    out->set_level(ToSpd(*level));
    sinks.push_back(out);
    // The stderr sink starts at err; with a higher minimum it would let through errors that the
    // file leaves out.
    if (*level <= Level::kError) {
      // `off` lies above critical, so this sink has no upper bound in practice.
      auto err = std::make_shared<ConsoleSink>(enc, stderr, spdlog::level::off);
      err->set_level(spdlog::level::err);
      sinks.push_back(err);
    }
  }
  impl->logger = std::make_shared<spdlog::logger>("", sinks.begin(), sinks.end());
  // Lets everything through to the sinks, which do the filtering; spdlog's default of info would
  // drop debug entries before they got there.
  impl->logger->set_level(spdlog::level::trace);
  // spdlog calls this when a sink throws while logging, so a failed write does not reach the
  // caller of Write as an exception.
  impl->logger->set_error_handler(
      [](const std::string& msg) { std::fprintf(stderr, "log write error: %s\n", msg.c_str()); });
  // Calls to spdlog's free functions now land in the same sinks. The registry shares ownership, so
  // they live on after the FileLogger until another default replaces this one.
  spdlog::set_default_logger(impl->logger);
  return std::unique_ptr<FileLogger>(new FileLogger(std::move(impl)));
}

// Does not compare `level` with the configured minimum, and returns the result of the write to the
// caller. The entry has no file set, so no caller or function appears.
Status WriteEntry(LoggerConfig cfg, Level level, std::string_view msg) {
  cfg.Check();
  Entry e;
  e.level = level;
  e.time = std::chrono::system_clock::now();
  // Clipped here because the text does not pass through a Logger call.
  const std::string clipped = Clip(std::string(msg), kLineLimit);
  e.message = clipped;
  auto file = newFileSyncer(cfg.file);
  return file->Write(EncodeJson(*cfg.encoderConfig, e));
}

}  // namespace pos::log::filelog
