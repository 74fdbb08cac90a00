#include "pkg/transport/access_log.h"

#include <fmt/format.h>

#include <charconv>
#include <source_location>

#include "pkg/base/log/clip.h"
#include "pkg/base/log/mask.h"

namespace pos::transport {

namespace {

// Appends "." and the `digits` digits of `frac` without their trailing zeros; nothing for 0.
void AppendFraction(std::string& out, uint64_t frac, int digits) {
  if (frac == 0) return;
  char d[20];
  for (int k = digits - 1; k >= 0; --k, frac /= 10) d[k] = static_cast<char>('0' + frac % 10);
  int n = digits;
  while (n > 0 && d[n - 1] == '0') --n;
  out += '.';
  out.append(d, static_cast<size_t>(n));
}

std::string Fraction(uint64_t frac, int digits) {
  std::string s;
  AppendFraction(s, frac, digits);
  return s;
}

void AppendNumber(std::string& out, uint64_t n) {
  char d[20];
  auto r = std::to_chars(d, d + sizeof d, n);
  out.append(d, r.ptr);
}

// The raw query masked as the parameters of an address are.
std::string QueryForLog(std::string_view query) {
  if (query.empty()) return {};
  std::string q = "?";
  q += query;
  return ForLog(q).substr(1);
}

}  // namespace

std::string ForLog(std::string_view text) {
  return log::Clip(log::MaskSecrets(text), kLogTextLimit);
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  std::string sign = n < 0 ? "-" : "";
  uint64_t u = n < 0 ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
  if (u < 1'000'000'000ULL) {
    // Below a second, as nearly every request takes: no formatting library.
    std::string out = sign;
    if (u < 1000) {
      AppendNumber(out, u);
      out += "ns";
    } else if (u < 1'000'000) {
      AppendNumber(out, u / 1000);
      AppendFraction(out, u % 1000, 3);
      out += "µs";
    } else {
      AppendNumber(out, u / 1'000'000);
      AppendFraction(out, u % 1'000'000, 6);
      out += "ms";
    }
    return out;
  }
  std::string secs =
      fmt::format("{}{}s", (u / 1'000'000'000ULL) % 60, Fraction(u % 1'000'000'000ULL, 9));
  uint64_t mins = u / 60'000'000'000ULL;
  if (mins == 0) return sign + secs;
  if (mins < 60) return fmt::format("{}{}m{}", sign, mins, secs);
  return fmt::format("{}{}h{}m{}", sign, mins / 60, mins % 60, secs);
}

AccessLogStep loggerMiddleware(log::Logger& logger) {
  return [&logger](const Request& req, const Response& res, int status,
                   std::chrono::nanoseconds cost) {
    if (!logger.Enabled(log::Level::kDebug)) return;
    std::string errors;
    for (const auto& e : res.errors) {
      if (!errors.empty()) errors += "; ";
      errors += e;
    }
    // Built by appending, once for every request: "access  %s, map[cost:... status:...]".
    std::string line;
    line.reserve(160 + req.path.size() + req.query.size() + errors.size());
    line += "access  ";
    line += ForLog(req.path);
    line += ", map[cost:";
    line += FormatDuration(cost);
    line += " errors:";
    if (!errors.empty()) line += ForLog(errors);
    line += " ip:";
    line += req.remote_addr;
    line += " method:";
    // A method the parser knows is one of its own names; another is the client's text.
    if (req.msg.method() != http::verb::unknown) {
      line += req.Method();
    } else {
      line += ForLog(req.Method());
    }
    line += " query:";
    line += QueryForLog(req.query);
    line += " status:";
    line += std::to_string(status);
    line += ']';
    logger.Write(log::Level::kDebug, line, std::source_location::current());
  };
}

}  // namespace pos::transport
