// The access-log step that wraps every request of an HttpServer.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>

#include "pkg/log/logger.h"

namespace pos::transport {

// A duration as "1.503ms", "850.2µs", "12ns", "2.5s", "1m30s", "0s": the shortest exact form in
// the largest unit below one second, else hours, minutes and seconds.
std::string FormatDuration(std::chrono::nanoseconds d);

// Records an error text on the request being handled on this task; the access-log line shows it
// in its `errors` field.
void NoteRequestError(std::string text);

// Installs the access log as the first step of every request (routes, files and unmatched
// paths): after the answer, one debug line "access  <path>, map[cost:... errors:... ip:...
// method:... query:... status:...]". A failure raised by a handler is caught: the request
// completes with the status set so far (200 when none was) and the failure's text in `errors`.
void loggerMiddleware(httplib::Server& router, log::Logger& logger);

}  // namespace pos::transport
