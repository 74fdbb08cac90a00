/*
 * Turns a log entry into one line of text, either a JSON object or plain values joined by a
 * separator. Both forms share the helpers for level, time and caller, and an empty key in the
 * config leaves its field out. A time is first split into local calendar parts, UTC offset and
 * nanoseconds, from which the chosen encoder or layout builds the text. No state is kept between
 * calls, but times follow the process's time zone.
 */
#include "pkg/log/filelog/encoder.h"

#include <ctime>
#include <nlohmann/json.hpp>

namespace pos::log::filelog {

namespace {

using std::chrono::system_clock;

const char* LowerName(Level lv) {
  switch (lv) {
    case Level::kDebug:
      return "debug";
    case Level::kInfo:
      return "info";
    case Level::kWarn:
      return "warn";
    case Level::kError:
      return "error";
    case Level::kDPanic:
      return "dpanic";
    case Level::kPanic:
      return "panic";
    case Level::kFatal:
      return "fatal";
  }
  // Reached only by a value outside the listed levels.
  return "info";
}

int Color(Level lv) {
  switch (lv) {
    case Level::kDebug:
      return 35;  // magenta
    case Level::kInfo:
      return 34;  // blue
    case Level::kWarn:
      return 33;  // yellow
    default:
      return 31;  // red
  }
}

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// With the `replace` handler, bytes that are not UTF-8 become U+FFFD; the library's default
// handler would throw, and the entry would be lost.
std::string JsonString(std::string_view s) {
  return nlohmann::json(std::string(s))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct LocalParts {
  std::tm tm{};
  long offset = 0;  // seconds east of UTC
  int64_t nanos = 0;
};

LocalParts Local(system_clock::time_point t) {
  LocalParts p;
  auto since = t.time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  // The cast rounds toward zero, which for times before 1970 is upward. At -0.25 s it gives 0, so
  // one second is taken off: secs is -1 and nanos 750000000, never negative.
  if (secs > since) secs -= std::chrono::seconds(1);
  p.nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  std::time_t tt = static_cast<std::time_t>(secs.count());
  localtime_r(&tt, &p.tm);
  p.offset = p.tm.tm_gmtoff;
  return p;
}

// "Z" for UTC, else "+08:00" (colon) or "+0800".
std::string Zone(long offset, bool colon) {
  if (offset == 0) return "Z";
  char sign = offset < 0 ? '-' : '+';
  // The sign is split off so that the divisions work on a positive number: -12600 gives 3 hours
  // and 210 % 60 = 30 minutes, "-03:30".
  long a = offset < 0 ? -offset : offset;
  return colon ? fmt::format("{}{:02}:{:02}", sign, a / 3600, a / 60 % 60)
               : fmt::format("{}{:02}{:02}", sign, a / 3600, a / 60 % 60);
}

std::string DateTime(const std::tm& tm) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string Layout(const std::string& layout, const LocalParts& p) {
  // %f is ours (milliseconds); the rest goes to strftime.
  std::string fmt_text;
  // "%%" is copied as a pair so that its second '%' cannot start a "%f": "%%f" reaches strftime
  // unchanged and prints "%f", not milliseconds.
  for (size_t i = 0; i < layout.size(); ++i) {
    if (layout[i] == '%' && i + 1 < layout.size() && layout[i + 1] == 'f') {
      fmt_text += fmt::format("{:03}", p.nanos / 1000000);
      ++i;
    } else if (layout[i] == '%' && i + 1 < layout.size() && layout[i + 1] == '%') {
      fmt_text += "%%";
      ++i;
    } else {
      fmt_text += layout[i];
    }
  }
  char buf[256];
  // strftime returns 0 when the result does not fit into the buffer, and the text is then empty.
  size_t n = std::strftime(buf, sizeof buf, fmt_text.c_str(), &p.tm);
  return std::string(buf, n);
}

}  // namespace

std::string LevelText(const EncoderConfig& cfg, Level lv) {
  std::string name = LowerName(lv);
  if (cfg.levelEncoder == "capital") return Upper(name);
  if (cfg.levelEncoder == "capitalColor") {
    return fmt::format("\x1b[{}m{}\x1b[0m", Color(lv), Upper(name));
  }
  if (cfg.levelEncoder == "color") return fmt::format("\x1b[{}m{}\x1b[0m", Color(lv), name);
  return name;
}

// `quoted` tells the JSON encoder whether the result is text or a bare number. A layout wins over
// timeEncoder, and an encoder name that matches nothing here gives seconds since the epoch as a
// number.
std::string TimeText(const EncoderConfig& cfg, system_clock::time_point t, bool* quoted) {
  *quoted = true;
  LocalParts p = Local(t);
  if (!cfg.timeLayout.empty()) return Layout(cfg.timeLayout, p);
  const std::string& enc = cfg.timeEncoder;
  if (enc == "rfc3339" || enc == "RFC3339") return DateTime(p.tm) + Zone(p.offset, true);
  if (enc == "rfc3339nano" || enc == "RFC3339Nano") {
    std::string frac;
    // Trailing zeros are dropped: 120000000 ns becomes ".12". The loop stops before the dot
    // because a non-zero count has a non-zero digit; a whole second gets no fraction at all.
    if (p.nanos != 0) {
      frac = fmt::format(".{:09}", p.nanos);
      while (frac.back() == '0') frac.pop_back();
    }
    return DateTime(p.tm) + frac + Zone(p.offset, true);
  }
  if (enc == "iso8601" || enc == "ISO8601") {
    return DateTime(p.tm) + fmt::format(".{:03}", p.nanos / 1000000) + Zone(p.offset, false);
  }
  *quoted = false;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  if (enc == "nanos") return fmt::format("{}", ns);
  // A double cannot hold all digits of a present-day nanosecond count, so this form and the one in
  // seconds lose the last ones; "nanos" prints the integer.
  if (enc == "millis") return fmt::format("{}", static_cast<double>(ns) / 1e6);
  return fmt::format("{}", static_cast<double>(ns) / 1e9);
}

std::string CallerText(const EncoderConfig& cfg, std::string_view file, int line) {
  std::string_view shown = file;
  if (cfg.callerEncoder != "full") {
    auto last = file.find_last_of('/');
    // Keeps the last folder and the file name: "../../core/pos/run.cpp" becomes "pos/run.cpp".
    // With fewer than two slashes the path stays whole, and `last > 0` keeps `last - 1` from
    // wrapping around.
    if (last != std::string_view::npos && last > 0) {
      auto before = file.find_last_of('/', last - 1);
      if (before != std::string_view::npos) shown = file.substr(before + 1);
    }
  }
  return fmt::format("{}:{}", shown, line);
}

std::string EncodeJson(const EncoderConfig& cfg, const Entry& e) {
  std::string out = "{";
  auto add = [&](const std::string& key, const std::string& json_value) {
    // Longer than the opening brace means that a field is already there.
    if (out.size() > 1) out += ',';
    out += JsonString(key);
    out += ':';
    out += json_value;
  };
  if (!cfg.levelKey.empty()) add(cfg.levelKey, JsonString(LevelText(cfg, e.level)));
  if (!cfg.timeKey.empty()) {
    bool quoted = true;
    std::string t = TimeText(cfg, e.time, &quoted);
    add(cfg.timeKey, quoted ? JsonString(t) : t);
  }
  if (!cfg.callerKey.empty() && !e.file.empty()) {
    add(cfg.callerKey, JsonString(CallerText(cfg, e.file, e.line)));
  }
  // The function depends on the file too: an entry without a source location shows neither.
  if (!cfg.functionKey.empty() && !e.file.empty()) add(cfg.functionKey, JsonString(e.function));
  if (!cfg.messageKey.empty()) add(cfg.messageKey, JsonString(e.message));
  out += '}';
  out += cfg.lineEnding;
  return out;
}

// Puts the time before the level, unlike the JSON form, and writes values unescaped, so a line
// break in the message stays one.
std::string EncodeConsole(const EncoderConfig& cfg, const Entry& e) {
  std::string out;
  // A flag rather than a test for empty `out`, since the first value may itself be empty.
  bool first = true;
  auto add = [&](std::string_view v) {
    if (!first) out += cfg.consoleSeparator;
    out += v;
    first = false;
  };
  if (!cfg.timeKey.empty()) {
    bool quoted = true;
    add(TimeText(cfg, e.time, &quoted));
  }
  if (!cfg.levelKey.empty()) add(LevelText(cfg, e.level));
  if (!cfg.callerKey.empty() && !e.file.empty()) add(CallerText(cfg, e.file, e.line));
  if (!cfg.functionKey.empty() && !e.file.empty()) add(e.function);
  if (!cfg.messageKey.empty()) add(e.message);
  out += cfg.lineEnding;
  return out;
}

}  // namespace pos::log::filelog
