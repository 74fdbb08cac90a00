#include "pkg/transport/access_log.h"

#include <fmt/format.h>

#include "pkg/log/clip.h"
#include "pkg/log/mask.h"

namespace pos::transport {

namespace {

std::string Fraction(uint64_t frac, int digits) {
  if (frac == 0) return "";
  std::string s = fmt::format("{:0{}}", frac, digits);
  while (!s.empty() && s.back() == '0') s.pop_back();
  return "." + s;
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
    if (u < 1000) return fmt::format("{}{}ns", sign, u);
    if (u < 1'000'000) return fmt::format("{}{}{}µs", sign, u / 1000, Fraction(u % 1000, 3));
    return fmt::format("{}{}{}ms", sign, u / 1'000'000, Fraction(u % 1'000'000, 6));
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
    logger.Debugf("access  {}, map[cost:{} errors:{} ip:{} method:{} query:{} status:{}]",
                  ForLog(req.path), FormatDuration(cost), ForLog(errors), req.remote_addr,
                  ForLog(req.Method()), QueryForLog(req.query), status);
  };
}

}  // namespace pos::transport
