#include "pkg/transport/access_log.h"

#include <fmt/format.h>

#include <exception>

namespace pos::transport {

namespace {

// The state of the request on this serving task; a request runs on one task from its first step
// to its log line.
struct RequestNote {
  bool active = false;
  std::chrono::steady_clock::time_point start;
  std::string errors;
};
thread_local RequestNote tl_note;

std::string Fraction(uint64_t frac, int digits) {
  if (frac == 0) return "";
  std::string s = fmt::format("{:0{}}", frac, digits);
  while (!s.empty() && s.back() == '0') s.pop_back();
  return "." + s;
}

std::string RawQuery(const httplib::Request& req) {
  auto q = req.target.find('?');
  return q == std::string::npos ? "" : req.target.substr(q + 1);
}

}  // namespace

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

void NoteRequestError(std::string text) {
  if (!tl_note.errors.empty()) tl_note.errors += "; ";
  tl_note.errors += text;
}

void loggerMiddleware(httplib::Server& router, log::Logger& logger) {
  router.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    tl_note = RequestNote{true, std::chrono::steady_clock::now(), ""};
    return httplib::Server::HandlerResponse::Unhandled;
  });
  router.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string text = "unknown failure";
        try {
          if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          text = e.what();
        } catch (...) {
        }
        NoteRequestError(std::move(text));
        if (res.status == -1) res.status = 200;
      });
  router.set_logger([&logger](const httplib::Request& req, const httplib::Response& res) {
    auto cost = tl_note.active ? std::chrono::steady_clock::now() - tl_note.start
                               : std::chrono::steady_clock::duration::zero();
    logger.Debugf("access  {}, map[cost:{} errors:{} ip:{} method:{} query:{} status:{}]", req.path,
                  FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(cost)),
                  tl_note.errors, req.remote_addr, req.method, RawQuery(req), res.status);
    tl_note = RequestNote{};
  });
}

}  // namespace pos::transport
