/*
 * Turns a log entry into one line, either a JSON object for the file or separated values for the
 * console. Both encoders take the level, time and caller texts from the same helpers, so the two
 * layouts differ only in order, quoting and escaping. The message comes last because its room is
 * whatever the parts before it leave of the line limit. The broken-down time and the JSON forms of
 * the time and the caller are kept per thread, which avoids repeated work without a lock.
 */
#include "pkg/base/log/filelog/encoder.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>

#include "pkg/base/log/clip.h"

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

struct LocalParts {
  std::tm tm{};
  long offset = 0;  // seconds east of UTC
  int64_t nanos = 0;
};

LocalParts Local(system_clock::time_point t) {
  LocalParts p;
  auto since = t.time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  // The cast rounds toward zero, so a time before 1970 with a fraction needs one second less to
  // keep nanos from being negative: -1.5 s becomes -2 s and 500,000,000 ns.
  if (secs > since) secs -= std::chrono::seconds(1);
  p.nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  // The local time of the last second this thread converted: lines come many a second, and the
  // conversion takes the C library's process-wide time-zone lock. A change of the zone shows
  // from the next second on.
  thread_local std::time_t last = -1;
  thread_local std::tm last_tm{};
  std::time_t tt = static_cast<std::time_t>(secs.count());
  // Only the calendar fields are reused; nanos is computed on each call, so two entries of the
  // same second keep their own fractions.
  if (tt != last) {
    localtime_r(&tt, &last_tm);
    last = tt;
  }
  p.tm = last_tm;
  p.offset = p.tm.tm_gmtoff;
  return p;
}

// "Z" for UTC, else "+08:00" (colon) or "+0800".
std::string Zone(long offset, bool colon) {
  if (offset == 0) return "Z";
  char sign = offset < 0 ? '-' : '+';
  // The sign is split off first so that the divisions work on a positive number: -12600 gives 3
  // hours and 30 minutes, written "-03:30".
  long a = offset < 0 ? -offset : offset;
  return colon ? fmt::format("{}{:02}:{:02}", sign, a / 3600, a / 60 % 60)
               : fmt::format("{}{:02}{:02}", sign, a / 3600, a / 60 % 60);
}

std::string DateTime(const std::tm& tm) {
  const int year = tm.tm_year + 1900;
  // The digit-by-digit form below has room for exactly four digits of the year.
  if (year < 0 || year > 9999) {
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
  }
  // Written digit by digit: once for every line.
  std::string out = "0000-00-00T00:00:00";
  // Fills the field from its last digit backwards, which gives the leading zeros: 7 with width 2
  // writes '7', then '0'. The separators of the template stay untouched.
  auto put = [&](size_t at, int value, int width) {
    for (int k = width - 1; k >= 0; --k, value /= 10) {
      out[at + static_cast<size_t>(k)] = static_cast<char>('0' + value % 10);
    }
  };
  put(0, year, 4);
  put(5, tm.tm_mon + 1, 2);
  put(8, tm.tm_mday, 2);
  put(11, tm.tm_hour, 2);
  put(14, tm.tm_min, 2);
  put(17, tm.tm_sec, 2);
  return out;
}

std::string Layout(const std::string& layout, const LocalParts& p) {
  // %f is ours (milliseconds); the rest goes to strftime.
  std::string fmt_text;
  // A "%%" is copied as a pair, so that in "%%f" the second percent sign is not taken for the
  // start of "%f"; strftime then writes a plain "%f".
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
  // strftime returns 0 when the result does not fit in the buffer, and the time then comes out as
  // an empty text.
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

std::string TimeText(const EncoderConfig& cfg, system_clock::time_point t, bool* quoted) {
  *quoted = true;
  LocalParts p = Local(t);
  // The layout is tested before the encoder names, so with a layout the time is a quoted text even
  // when the encoder is "millis" or "nanos".
  if (!cfg.timeLayout.empty()) return Layout(cfg.timeLayout, p);
  const std::string& enc = cfg.timeEncoder;
  if (enc == "rfc3339" || enc == "RFC3339") return DateTime(p.tm) + Zone(p.offset, true);
  if (enc == "rfc3339nano" || enc == "RFC3339Nano") {
    std::string frac;
    // Trailing zeros are dropped: 120000000 ns becomes ".12". The test for zero also guarantees a
    // digit at which the loop stops.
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
  if (enc == "millis") return fmt::format("{}", static_cast<double>(ns) / 1e6);
  // A double holds about 16 significant digits, so the last digits of the nanoseconds are lost:
  // 1784166200.123456789 is written as 1784166200.1234567.
  return fmt::format("{}", static_cast<double>(ns) / 1e9);
}

std::string CallerText(const EncoderConfig& cfg, std::string_view file, int line) {
  std::string_view shown = file;
  // Keeps what follows the second-last slash: "../../core/pos/run.cpp" becomes "pos/run.cpp". A
  // path with fewer than two slashes is shown whole. The test for last > 0 keeps last - 1 from
  // wrapping around to npos, which would search the whole path.
  if (cfg.callerEncoder != "full") {
    auto last = file.find_last_of('/');
    if (last != std::string_view::npos && last > 0) {
      auto before = file.find_last_of('/', last - 1);
      if (before != std::string_view::npos) shown = file.substr(before + 1);
    }
  }
  std::string out(shown);
  out += ':';
  char digits[16];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, line).ptr);
  return out;
}

namespace {

// The time as JSON: for the encoder of whole seconds the text of the second this thread wrote
// last, as most lines of a thread come within the same second.
void AppendJsonTime(std::string& out, const EncoderConfig& cfg, system_clock::time_point t) {
  // The cache below is not keyed by the settings. That works because both spellings accepted here
  // produce the same text; another encoder added to this condition would need its name in the key.
  const bool seconds =
      cfg.timeLayout.empty() && (cfg.timeEncoder == "rfc3339" || cfg.timeEncoder == "RFC3339");
  bool quoted = true;
  if (!seconds) {
    std::string text = TimeText(cfg, t, &quoted);
    return quoted ? AppendJsonString(out, text) : void(out += text);
  }
  thread_local int64_t last = -1;
  thread_local std::string text;
  // Rounds down as Local does, so the cached second is the one that TimeText shows, also before
  // 1970.
  const int64_t second = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  // The empty text marks the first call of a thread, which matters when the second is -1, the
  // initial value of last.
  if (second != last || text.empty()) {
    text.clear();
    AppendJsonString(text, TimeText(cfg, t, &quoted));
    last = second;
  }
  out += text;
}

// The caller as JSON: the text of the call site this thread wrote last, as lines of a thread
// come from few call sites.
void AppendJsonCaller(std::string& out, const EncoderConfig& cfg, const Entry& e) {
  thread_local const char* file = nullptr;
  thread_local size_t size = 0;
  thread_local int line = 0;
  thread_local std::string encoder;
  thread_local std::string text;
  // The path is compared by address and size, not by content, so the bytes at that address must
  // not change between entries. Equal paths at different addresses are merely encoded again.
  if (e.file.data() != file || e.file.size() != size || e.line != line ||
      cfg.callerEncoder != encoder) {
    text.clear();
    AppendJsonString(text, CallerText(cfg, e.file, e.line));
    file = e.file.data();
    size = e.file.size();
    line = e.line;
    encoder = cfg.callerEncoder;
  }
  out += text;
}

}  // namespace

std::string EncodeJson(const EncoderConfig& cfg, const Entry& e) {
  std::string out;
  out.reserve(160 + e.message.size());
  out += '{';
  auto key = [&](const std::string& k) {
    // The opening brace is the first byte, so a longer text means that a member has already been
    // written.
    if (out.size() > 1) out += ',';
    AppendJsonString(out, k);
    out += ':';
  };
  if (!cfg.levelKey.empty()) {
    key(cfg.levelKey);
    AppendJsonString(out, LevelText(cfg, e.level));
  }
  if (!cfg.timeKey.empty()) {
    key(cfg.timeKey);
    AppendJsonTime(out, cfg, e.time);
  }
  if (!cfg.callerKey.empty() && !e.file.empty()) {
    key(cfg.callerKey);
    AppendJsonCaller(out, cfg, e);
  }
  // The function depends on the file too: an entry without a recorded caller leaves out both,
  // while one with a file and an empty function gets an empty string.
  if (!cfg.functionKey.empty() && !e.file.empty()) {
    key(cfg.functionKey);
    AppendJsonString(out, e.function);
  }
  if (!cfg.messageKey.empty()) {
    key(cfg.messageKey);
    // The message is last: it has what the line leaves after the closing brace and the ending.
    const size_t after = out.size() + 1 + cfg.lineEnding.size();
    // The limit includes the quotes. With the message as the only key and a line feed as the
    // ending, 9 bytes are taken, which leaves 16375 for the quoted message.
    AppendJsonString(out, e.message, after < kLineLimit ? kLineLimit - after : 0);
  }
  out += '}';
  out += cfg.lineEnding;
  return out;
}

std::string EncodeConsole(const EncoderConfig& cfg, const Entry& e) {
  std::string out;
  // A flag rather than a test for empty output: a first value that is itself empty still gets a
  // separator after it.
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
  if (!cfg.messageKey.empty()) {
    // The message as it is, cut to what the line leaves after the separator and the ending.
    const size_t after =
        out.size() + (first ? 0 : cfg.consoleSeparator.size()) + cfg.lineEnding.size();
    const size_t room = after < kLineLimit ? kLineLimit - after : 0;
    // The raw size decides here, as the console gets the message unescaped; a message that fits is
    // added without a copy.
    if (e.message.size() <= room) {
      add(e.message);
    } else {
      // Clip measures the escaped form, where a control byte can count as 6. A message of such
      // bytes that is longer than the room is therefore cut to about a sixth of the room, although
      // it is written raw.
      add(Clip(std::string(e.message), room));
    }
  }
  out += cfg.lineEnding;
  return out;
}

}  // namespace pos::log::filelog
