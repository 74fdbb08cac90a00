// Settings of the file-backed logger: the `logger` section of conf.yml.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pkg/base/error.h"
#include "pkg/base/log/logger.h"

namespace pos::log::filelog {

// How entries are encoded. An empty key leaves that part out of every entry.
struct EncoderConfig {
  std::string timeKey, levelKey, nameKey, callerKey, functionKey, messageKey, stacktraceKey;
  std::string lineEnding;
  // "capital", "capitalColor", "color"; anything else lower case.
  std::string levelEncoder;
  // "rfc3339nano"/"RFC3339Nano", "rfc3339"/"RFC3339", "iso8601"/"ISO8601", "millis", "nanos";
  // anything else seconds since 1970 as a floating-point number. A non-empty `timeLayout`
  // (the `layout` of a mapping) wins and is a strftime layout, with "%f" for milliseconds.
  std::string timeEncoder;
  std::string timeLayout;
  // "string", "nanos", "ms"; anything else seconds (no entry of the program carries a duration).
  std::string durationEncoder;
  // "full" for the whole path; anything else the last folder and the file name.
  std::string callerEncoder;
  std::string nameEncoder;
  std::string consoleSeparator;

  // The program's defaults: "ts", "lv", "Logger", "caller", no function, "msg", "stack", a line
  // feed, lower-case levels, rfc3339 local time, seconds, short callers, a tab.
  static EncoderConfig Defaults();
};

// The log file. A zero value takes the default.
struct FileConfig {
  std::string dir;        // "."
  std::string name;       // "out.log"
  int64_t maxSize = 0;    // megabytes of 1,048,576 bytes; 100
  int64_t maxBackup = 0;  // rotated files kept; 10
  int64_t maxAge = 0;     // days after which rotated files are deleted; 10
  bool compress = false;  // rotated files are compressed with gzip

  // This record with its zero values replaced by the defaults.
  FileConfig WithDefaults() const;
};

struct LoggerConfig {
  Level level = Level::kDebug;  // the lowest level written
  bool hideCaller = false;
  std::string encoder;  // read and not used
  FileConfig file;
  bool enableConsole = false;
  std::optional<EncoderConfig> encoderConfig;  // replaces the defaults as a whole when given

  // Fills the encoder defaults when no encoder settings are given.
  void Check();
};

// The level named by `name` in any letter case ("debug", "info", "warn", "error", "dpanic",
// "panic", "fatal"); fails with "unrecognized level: %q".
Result<Level> ParseLevel(std::string_view name);

}  // namespace pos::log::filelog
