// The access-log step that follows every request of an HttpServer.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "pkg/base/log/logger.h"
#include "pkg/transport/http_message.h"

namespace pos::transport {

// The most bytes of one request's text (target, query, a field, a message) that a log line holds.
inline constexpr size_t kLogTextLimit = 2 * 1024;

// `text` for a log line: secrets masked, then clipped to kLogTextLimit bytes (log::Clip).
std::string ForLog(std::string_view text);

// A duration as "1.503ms", "850.2µs", "12ns", "2.5s", "1m30s", "0s": the shortest exact form in
// the largest unit below one second, else hours, minutes and seconds.
std::string FormatDuration(std::chrono::nanoseconds d);

// Called once the answer of a request has gone out (routes, files and unmatched paths alike),
// with the status sent and the time since the request was read.
using AccessLogStep =
    std::function<void(const Request&, const Response&, int status, std::chrono::nanoseconds)>;

// The access log: one debug line "access  <path>, map[cost:... errors:... ip:... method:...
// query:... status:...]" per request; nothing is built when the logger skips debug lines.
AccessLogStep loggerMiddleware(log::Logger& logger);

}  // namespace pos::transport
