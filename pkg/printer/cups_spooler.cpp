#include "pkg/printer/cups_spooler.h"

#include <cups/cups.h>
#include <fmt/format.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include "platform/socket_breaker.h"

namespace pos::printer {
namespace {

using Clock = std::chrono::steady_clock;

Error LastCupsError(std::string_view what) {
  const char* text = cupsLastErrorString();
  return Error(fmt::format("{}: {}", what, text && *text ? text : ippErrorString(cupsLastError())));
}

// One connection to the scheduler. Every call on it runs between Begin and End, and has the
// limit from its Begin to end: a watchdog breaks the connection's socket when the limit passes,
// which ends the library's reads and writes on it however the scheduler trickles its bytes.
// A connection that ran out of time, or whose socket the library closed, takes no more calls:
// the library would open a new socket inside the next call, out of the watchdog's reach.
class Conn {
 public:
  static Result<std::unique_ptr<Conn>> Dial(const std::string& server,
                                            std::chrono::milliseconds limit) {
    const char* host = server.empty() ? cupsServer() : server.c_str();
    std::unique_ptr<Conn> c(new Conn(limit));
    c->http_ = httpConnect2(host, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                            static_cast<int>(limit.count()), nullptr);
    if (!c->http_) {
      return Fail(fmt::format("connect to print spooler {}: {}", host, cupsLastErrorString()));
    }
    return c;
  }
  ~Conn() {
    watchdog_.request_stop();
    watchdog_.join();
    httpClose(http_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  http_t* get() const { return http_; }

  // Starts a call, which may last until the limit from now.
  Status Begin(std::string_view what) {
    std::lock_guard lk(mu_);
    if (expired_) return Fail(Wrap(what, ErrSpoolerTimeout));
    if (httpGetFd(http_) < 0)
      return Fail(fmt::format("{}: print spooler closed the connection", what));
    socket_ = platform::SocketBreaker(httpGetFd(http_));
    deadline_ = Clock::now() + limit_;
    armed_ = true;
    ++calls_;
    cv_.notify_all();
    return {};
  }
  // Ends the call: its failure when it ran out of time, or none.
  Status End(std::string_view what) {
    std::lock_guard lk(mu_);
    armed_ = false;
    cv_.notify_all();
    if (expired_) return Fail(Wrap(what, ErrSpoolerTimeout));
    return {};
  }

 private:
  explicit Conn(std::chrono::milliseconds limit)
      : limit_(limit), watchdog_([this](std::stop_token stop) { Watch(stop); }) {}

  void Watch(std::stop_token stop) {
    std::unique_lock lk(mu_);
    while (!stop.stop_requested()) {
      if (!armed_) {
        cv_.wait(lk, stop, [&] { return armed_; });
        continue;
      }
      const uint64_t call = calls_;
      if (cv_.wait_until(lk, stop, deadline_, [&] { return !armed_ || calls_ != call; })) continue;
      if (stop.stop_requested()) return;
      expired_ = true;
      armed_ = false;
      socket_.Break();
    }
  }

  const std::chrono::milliseconds limit_;
  http_t* http_ = nullptr;
  std::mutex mu_;
  std::condition_variable_any cv_;
  platform::SocketBreaker socket_;  // guarded by mu_: the socket of the call under way
  Clock::time_point deadline_;      // guarded by mu_
  bool armed_ = false;              // guarded by mu_: a call is under way
  uint64_t calls_ = 0;              // guarded by mu_
  bool expired_ = false;            // guarded by mu_: a call ran out of time
  std::jthread watchdog_;           // last: it starts when everything it uses is made
};

// No CUPS queue can have this name (the scheduler refuses such names): it is never put into a
// request.
bool ImpossibleName(std::string_view name) {
  if (name.empty()) return true;
  for (unsigned char ch : name) {
    if (ch <= ' ' || ch == 127 || ch == '/' || ch == '\\' || ch == '?' || ch == '\'' || ch == '"' ||
        ch == '#') {
      return true;
    }
  }
  return false;
}

// One IPP request on the connection. The library's own look-ups (cupsGetNamedDest,
// cupsGetDests2) are not used: they also ask the default scheduler on connections of their
// own, which no limit bounds.
struct IppDeleter {
  void operator()(ipp_t* p) const { ippDelete(p); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

Result<Ipp> Ask(Conn& conn, ipp_t* request, std::string_view what) {
  if (auto st = conn.Begin(what); !st) {
    ippDelete(request);
    return Fail(st.error());
  }
  Ipp answer(cupsDoRequest(conn.get(), request, "/"));
  if (auto st = conn.End(what); !st) return Fail(st.error());
  return answer;
}

class CupsHandle : public PrinterHandle {
 public:
  CupsHandle(std::unique_ptr<Conn> conn, std::string name)
      : conn_(std::move(conn)), name_(std::move(name)) {}

  ~CupsHandle() override {
    if (job_ > 0 && !finished_ && conn_->Begin("cancel document")) {
      cupsCancelJob2(conn_->get(), name_.c_str(), job_, 0);
      (void)conn_->End("cancel document");
    }
  }

  Status StartDoc(std::string_view doc_name) override {
    std::string title(doc_name);
    if (auto st = conn_->Begin("start document"); !st) return st;
    job_ = cupsCreateJob(conn_->get(), name_.c_str(), title.c_str(), 0, nullptr);
    if (auto st = conn_->End("start document"); !st) return st;
    if (job_ <= 0) return Fail(LastCupsError("start document"));
    title_ = std::move(title);
    return {};
  }

  // The job is created at StartDoc; its one raw document starts with the first write.
  // CUPS has no pages in a raw document; the page steps only check the order of calls.
  Status StartPage() override {
    if (job_ <= 0) return Fail("start page: no document");
    return {};
  }

  Status Write(std::string_view bytes) override {
    if (job_ <= 0 || finished_) return Fail("write printer: no document");
    if (!sending_) {
      if (auto st = conn_->Begin("write printer"); !st) return st;
      http_status_t started =
          cupsStartDocument(conn_->get(), name_.c_str(), job_, title_.c_str(), CUPS_FORMAT_RAW, 1);
      if (auto st = conn_->End("write printer"); !st) return st;
      if (started != HTTP_STATUS_CONTINUE) return Fail(LastCupsError("write printer"));
      sending_ = true;
    }
    if (auto st = conn_->Begin("write printer"); !st) return st;
    http_status_t wrote = cupsWriteRequestData(conn_->get(), bytes.data(), bytes.size());
    if (auto st = conn_->End("write printer"); !st) return st;
    if (wrote != HTTP_STATUS_CONTINUE) return Fail(LastCupsError("write printer"));
    return {};
  }

  Status EndPage() override {
    if (job_ <= 0) return Fail("end page: no document");
    return {};
  }

  Status EndDoc() override {
    if (job_ <= 0 || finished_) return Fail("end document: no document");
    finished_ = true;
    if (auto st = conn_->Begin("end document"); !st) return st;
    // CUPS refuses a document without bytes; an empty raw document prints nothing, so the job
    // that would carry it is withdrawn instead.
    ipp_status_t ended = sending_ ? cupsFinishDocument(conn_->get(), name_.c_str())
                                  : cupsCancelJob2(conn_->get(), name_.c_str(), job_, 0);
    if (auto st = conn_->End("end document"); !st) return st;
    if (ended > IPP_STATUS_OK_EVENTS_COMPLETE) return Fail(LastCupsError("end document"));
    return {};
  }

 private:
  std::unique_ptr<Conn> conn_;
  std::string name_;
  std::string title_;
  int job_ = 0;
  bool sending_ = false;   // the document's bytes are being sent
  bool finished_ = false;  // EndDoc was called
};

class CupsSpooler : public Spooler {
 public:
  CupsSpooler(std::string server, std::chrono::milliseconds limit)
      : server_(std::move(server)), limit_(limit) {}

  Result<std::unique_ptr<PrinterHandle>> Open(std::string_view name) override {
    const std::string what = fmt::format("open printer {:?}", name);
    if (ImpossibleName(name)) return Fail(what + ": no such printer");
    auto conn = Conn::Dial(server_, limit_);
    if (!conn) return Fail(Wrap(what, conn.error()));
    std::string n(name);
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", n.c_str());
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-name");
    auto answer = Ask(**conn, request, what);
    if (!answer) return Fail(answer.error());
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return Fail(what + ": no such printer");
    if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) return Fail(LastCupsError(what));
    return std::unique_ptr<PrinterHandle>(new CupsHandle(std::move(*conn), std::move(n)));
  }

  // The scheduler's queues (printers and classes), in its order.
  Result<std::vector<std::string>> List() override {
    auto conn = Conn::Dial(server_, limit_);
    if (!conn) return Fail(Wrap("list printers", conn.error()));
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-name");
    auto answer = Ask(**conn, request, "list printers");
    if (!answer) return Fail(answer.error());
    std::vector<std::string> names;
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return names;
    if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE)
      return Fail(LastCupsError("list printers"));
    for (ipp_attribute_t* a = ippFindAttribute(answer->get(), "printer-name", IPP_TAG_NAME); a;
         a = ippFindNextAttribute(answer->get(), "printer-name", IPP_TAG_NAME)) {
      names.emplace_back(ippGetString(a, 0, nullptr));
    }
    return names;
  }

 private:
  std::string server_;
  std::chrono::milliseconds limit_;
};

}  // namespace

std::shared_ptr<Spooler> NewCupsSpooler(std::string server, std::chrono::milliseconds call_limit) {
  return std::make_shared<CupsSpooler>(std::move(server), call_limit);
}

}  // namespace pos::printer
