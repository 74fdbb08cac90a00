#include "pkg/printer/cups_spooler.h"

#include <cups/cups.h>
#include <fmt/format.h>

#include <utility>

namespace pos::printer {
namespace {

using Clock = std::chrono::steady_clock;

// How often the client library asks whether a call may go on waiting.
constexpr double kWaitStepSeconds = 0.1;

Error LastCupsError(std::string_view what) {
  const char* text = cupsLastErrorString();
  return Error(fmt::format("{}: {}", what, text && *text ? text : ippErrorString(cupsLastError())));
}

// One connection to the scheduler. Every call on it starts with Begin; the library's waits for
// the scheduler give up once that call's limit has passed, and Expired then tells the caller.
class Conn {
 public:
  static Result<std::unique_ptr<Conn>> Dial(const std::string& server,
                                            std::chrono::milliseconds limit) {
    const char* host = server.empty() ? cupsServer() : server.c_str();
    std::unique_ptr<Conn> c(new Conn(limit));
    c->Begin();
    c->http_ = httpConnect2(host, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                            static_cast<int>(limit.count()), nullptr);
    if (!c->http_) {
      return Fail(fmt::format("connect to print spooler {}: {}", host, cupsLastErrorString()));
    }
    httpSetTimeout(c->http_, kWaitStepSeconds, &Conn::MayWait, c.get());
    return c;
  }
  ~Conn() { httpClose(http_); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  http_t* get() const { return http_; }

  // Starts a call: it may wait until the limit from now.
  void Begin() {
    deadline_ = Clock::now() + limit_;
    expired_ = false;
  }
  // The failure of a call whose waits gave up, or none.
  Status Check(std::string_view what) const {
    if (expired_) return Fail(Wrap(what, ErrSpoolerTimeout));
    return {};
  }

 private:
  explicit Conn(std::chrono::milliseconds limit) : limit_(limit) {}

  // The library's question after each wait without an answer: 1 waits on, 0 gives up.
  static int MayWait(http_t*, void* self) {
    auto* c = static_cast<Conn*>(self);
    if (Clock::now() < c->deadline_) return 1;
    c->expired_ = true;
    return 0;
  }

  const std::chrono::milliseconds limit_;
  http_t* http_ = nullptr;
  Clock::time_point deadline_;
  bool expired_ = false;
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
  conn.Begin();
  Ipp answer(cupsDoRequest(conn.get(), request, "/"));
  if (auto st = conn.Check(what); !st) return Fail(st.error());
  return answer;
}

class CupsHandle : public PrinterHandle {
 public:
  CupsHandle(std::unique_ptr<Conn> conn, std::string name)
      : conn_(std::move(conn)), name_(std::move(name)) {}

  ~CupsHandle() override {
    if (job_ > 0 && !finished_) {
      conn_->Begin();
      cupsCancelJob2(conn_->get(), name_.c_str(), job_, 0);
    }
  }

  Status StartDoc(std::string_view doc_name) override {
    std::string title(doc_name);
    conn_->Begin();
    job_ = cupsCreateJob(conn_->get(), name_.c_str(), title.c_str(), 0, nullptr);
    if (auto st = conn_->Check("start document"); !st) return st;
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
    conn_->Begin();
    if (!sending_) {
      http_status_t started =
          cupsStartDocument(conn_->get(), name_.c_str(), job_, title_.c_str(), CUPS_FORMAT_RAW, 1);
      if (auto st = conn_->Check("write printer"); !st) return st;
      if (started != HTTP_STATUS_CONTINUE) return Fail(LastCupsError("write printer"));
      sending_ = true;
    }
    http_status_t wrote = cupsWriteRequestData(conn_->get(), bytes.data(), bytes.size());
    if (auto st = conn_->Check("write printer"); !st) return st;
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
    conn_->Begin();
    // CUPS refuses a document without bytes; an empty raw document prints nothing, so the job
    // that would carry it is withdrawn instead.
    ipp_status_t ended = sending_ ? cupsFinishDocument(conn_->get(), name_.c_str())
                                  : cupsCancelJob2(conn_->get(), name_.c_str(), job_, 0);
    if (auto st = conn_->Check("end document"); !st) return st;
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
