/*
 * Supplies the values that the logger settings leave out and reads level names. File settings are
 * completed field by field in a copy, while encoder settings are either taken whole from the
 * defaults or left exactly as given.
 */
#include "pkg/base/log/filelog/config.h"

#include <algorithm>
#include <cctype>

#include "pkg/base/quote.h"

namespace pos::log::filelog {

EncoderConfig EncoderConfig::Defaults() {
  EncoderConfig c;
  c.timeKey = "ts";
  c.levelKey = "lv";
  c.nameKey = "Logger";
  c.callerKey = "caller";
  c.messageKey = "msg";
  c.stacktraceKey = "stack";
  c.lineEnding = "\n";
  // LevelText does not compare against this name; it writes lower case for whatever it does not
  // recognise.
  c.levelEncoder = "lowercase";
  c.timeEncoder = "rfc3339";
  c.durationEncoder = "seconds";
  c.callerEncoder = "short";
  c.nameEncoder = "full";
  c.consoleSeparator = "\t";
  return c;
}

FileConfig FileConfig::WithDefaults() const {
  FileConfig c = *this;
  if (c.dir.empty()) c.dir = ".";
  if (c.name.empty()) c.name = "out.log";
  // Zero stands for "not set", so a configured 0 cannot mean "none"; a negative number passes
  // through unchanged.
  if (c.maxSize == 0) c.maxSize = 100;
  if (c.maxBackup == 0) c.maxBackup = 10;
  if (c.maxAge == 0) c.maxAge = 10;
  return c;
}

void LoggerConfig::Check() {
  if (!encoderConfig) encoderConfig = EncoderConfig::Defaults();
}

Result<Level> ParseLevel(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::pair<const char*, Level> kNames[] = {
      {"debug", Level::kDebug}, {"info", Level::kInfo},     {"warn", Level::kWarn},
      {"error", Level::kError}, {"dpanic", Level::kDPanic}, {"panic", Level::kPanic},
      {"fatal", Level::kFatal},
  };
  for (const auto& [n, lv] : kNames) {
    // The whole name must match: "WARN" is found, "warning" or " warn" is not.
    if (lower == n) return lv;
  }
  return Fail(fmt::format("unrecognized level: {}", Quote(name)));
}

}  // namespace pos::log::filelog
