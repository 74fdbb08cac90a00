// Encodes one log entry as a JSON line (the file) or in the console layout.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "pkg/base/log/filelog/config.h"
#include "pkg/base/log/logger.h"

namespace pos::log::filelog {

struct Entry {
  Level level = Level::kInfo;
  std::chrono::system_clock::time_point time;
  std::string_view file;  // empty when the caller is not recorded
  int line = 0;
  std::string_view function;
  std::string_view message;
};

// One compact JSON object with the keys in the order level, time, name (never set), caller,
// function, message, followed by the line ending: at most kLineLimit bytes in all, the message
// cut to fit (log::AppendJsonString) when the line would be longer.
std::string EncodeJson(const EncoderConfig& cfg, const Entry& e);

// The present values of time, level, caller, function and message joined by the console
// separator, followed by the line ending: at most kLineLimit bytes in all, the message cut to
// fit (log::Clip) when the line would be longer.
std::string EncodeConsole(const EncoderConfig& cfg, const Entry& e);

// The level's name as the level encoder writes it.
std::string LevelText(const EncoderConfig& cfg, Level lv);

// The time as the time encoder writes it; `quoted` tells whether the JSON form needs quotes.
std::string TimeText(const EncoderConfig& cfg, std::chrono::system_clock::time_point t,
                     bool* quoted);

// The caller as the caller encoder writes it: "folder/file.cpp:12" or the full path.
std::string CallerText(const EncoderConfig& cfg, std::string_view file, int line);

}  // namespace pos::log::filelog
