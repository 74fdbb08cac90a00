// The leveled logging interface that every part of the station and the bridge writes to.
#pragma once

#include <fmt/format.h>

#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "pkg/base/error.h"
#include "pkg/base/log/clip.h"

namespace pos::log {

enum class Level { kDebug, kInfo, kWarn, kError, kDPanic, kPanic, kFatal };

// One value of a plain (non-template) log call, with the call site of the first one.
struct Arg {
  template <class T>
  Arg(const T& v, std::source_location loc = std::source_location::current())  // NOLINT
      : loc(loc) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      text = std::string(std::string_view(v));
      is_text = true;
    } else if constexpr (std::is_same_v<T, bool>) {
      text = v ? "true" : "false";
    } else {
      text = fmt::format("{}", v);
    }
  }
  std::string text;
  bool is_text = false;
  std::source_location loc;
};

// A template of a formatted log call ("{}" placeholders), with its call site.
struct Fmt {
  template <class S>
  requires std::is_convertible_v<const S&, std::string_view> Fmt(
      const S& s, std::source_location loc = std::source_location::current())  // NOLINT
      : text(s), loc(loc) {}
  std::string_view text;
  std::source_location loc;
};

class Logger {
 public:
  virtual ~Logger() = default;

  // Writes one entry. Implementations serialise concurrent writes and bound the lines they
  // write (the file logger: kLineLimit bytes a line, as written).
  virtual void Write(Level level, std::string_view msg, const std::source_location& loc) = 0;
  // Flushes every output.
  virtual void Sync() {}
  // Whether an entry of `level` would reach some output; the calls below build no text when not.
  virtual bool Enabled(Level /*level*/) const { return true; }

  template <class... A>
  void Debug(Arg first, const A&... rest) {
    Plain(Level::kDebug, first, rest...);
  }
  template <class... A>
  void Debugf(Fmt f, const A&... a) {
    Formatted(Level::kDebug, f, a...);
  }
  template <class... A>
  void Error(Arg first, const A&... rest) {
    Plain(Level::kError, first, rest...);
  }
  template <class... A>
  void Errorf(Fmt f, const A&... a) {
    Formatted(Level::kError, f, a...);
  }
  // Writes an info-level entry (through WriteFatal), flushes and ends the process with status 1.
  template <class... A>
  [[noreturn]] void Fatal(Arg first, const A&... rest) {
    WriteFatal(Join(first, rest...), first.loc);
    Die();
  }
  template <class... A>
  [[noreturn]] void Fatalf(Fmt f, const A&... a) {
    WriteFatal(Format(f, a...), f.loc);
    Die();
  }
  template <class... A>
  void Info(Arg first, const A&... rest) {
    Plain(Level::kInfo, first, rest...);
  }
  template <class... A>
  void Infof(Fmt f, const A&... a) {
    Formatted(Level::kInfo, f, a...);
  }
  template <class... A>
  void Warn(Arg first, const A&... rest) {
    Plain(Level::kWarn, first, rest...);
  }
  template <class... A>
  void Warnf(Fmt f, const A&... a) {
    Formatted(Level::kWarn, f, a...);
  }

 protected:
  // Writes the entry of Fatal and Fatalf; the default writes an info-level entry.
  virtual void WriteFatal(std::string_view msg, const std::source_location& loc) {
    Write(Level::kInfo, msg, loc);
  }
  // Ends the process after a fatal entry; the default flushes and exits with status 1.
  [[noreturn]] virtual void Exit();

  // The message of a plain call: the values' texts, a blank only between two non-texts.
  template <class... A>
  static std::string Join(const Arg& first, const A&... rest) {
    std::string msg = first.text;
    [[maybe_unused]] bool prev_text = first.is_text;
    (Append(msg, prev_text, Arg(rest)), ...);
    return msg;
  }
  // The message of a formatted call; a bad template is written with the reason.
  template <class... A>
  static std::string Format(const Fmt& f, const A&... a) {
    std::string msg;
    try {
      msg = fmt::vformat(f.text, fmt::make_format_args(a...));
    } catch (const fmt::format_error& e) {
      msg = fmt::format("{} (bad log template: {})", f.text, e.what());
    }
    return msg;
  }

 private:
  // Calls Exit, and ends the process with status 1 should an override of Exit return.
  [[noreturn]] void Die();

  template <class... A>
  void Plain(Level lv, const Arg& first, const A&... rest) {
    if (Enabled(lv)) Write(lv, Join(first, rest...), first.loc);
  }
  static void Append(std::string& msg, bool& prev_text, const Arg& a) {
    if (!prev_text && !a.is_text) msg += ' ';
    msg += a.text;
    prev_text = a.is_text;
  }
  template <class... A>
  void Formatted(Level lv, const Fmt& f, const A&... a) {
    if (Enabled(lv)) Write(lv, Format(f, a...), f.loc);
  }
};

}  // namespace pos::log
