#include "pkg/printer/cups_spooler.h"

#include <cups/cups.h>
#include <fmt/format.h>

#include <utility>

namespace pos::printer {
namespace {

constexpr int kConnectTimeoutMs = 10000;

Error LastCupsError(std::string_view what) {
  const char* text = cupsLastErrorString();
  return Error(fmt::format("{}: {}", what, text && *text ? text : ippErrorString(cupsLastError())));
}

struct HttpCloser {
  void operator()(http_t* h) const { httpClose(h); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;

Result<Http> Connect(const std::string& server) {
  const char* host = server.empty() ? cupsServer() : server.c_str();
  http_t* h = httpConnect2(host, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                           kConnectTimeoutMs, nullptr);
  if (!h) return Fail(fmt::format("connect to print spooler {}: {}", host, cupsLastErrorString()));
  return Http(h);
}

class CupsHandle : public PrinterHandle {
 public:
  CupsHandle(Http http, std::string name) : http_(std::move(http)), name_(std::move(name)) {}

  ~CupsHandle() override {
    if (job_ > 0 && !finished_) cupsCancelJob2(http_.get(), name_.c_str(), job_, 0);
  }

  Status StartDoc(std::string_view doc_name) override {
    std::string title(doc_name);
    job_ = cupsCreateJob(http_.get(), name_.c_str(), title.c_str(), 0, nullptr);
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
      if (cupsStartDocument(http_.get(), name_.c_str(), job_, title_.c_str(), CUPS_FORMAT_RAW, 1) !=
          HTTP_STATUS_CONTINUE) {
        return Fail(LastCupsError("write printer"));
      }
      sending_ = true;
    }
    if (cupsWriteRequestData(http_.get(), bytes.data(), bytes.size()) != HTTP_STATUS_CONTINUE) {
      return Fail(LastCupsError("write printer"));
    }
    return {};
  }

  Status EndPage() override {
    if (job_ <= 0) return Fail("end page: no document");
    return {};
  }

  Status EndDoc() override {
    if (job_ <= 0 || finished_) return Fail("end document: no document");
    finished_ = true;
    // CUPS refuses a document without bytes; an empty raw document prints nothing, so the job
    // that would carry it is withdrawn instead.
    if (!sending_) {
      if (cupsCancelJob2(http_.get(), name_.c_str(), job_, 0) > IPP_STATUS_OK_EVENTS_COMPLETE) {
        return Fail(LastCupsError("end document"));
      }
      return {};
    }
    if (cupsFinishDocument(http_.get(), name_.c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
      return Fail(LastCupsError("end document"));
    }
    return {};
  }

 private:
  Http http_;
  std::string name_;
  std::string title_;
  int job_ = 0;
  bool sending_ = false;   // the document's bytes are being sent
  bool finished_ = false;  // EndDoc was called
};

class CupsSpooler : public Spooler {
 public:
  explicit CupsSpooler(std::string server) : server_(std::move(server)) {}

  Result<std::unique_ptr<PrinterHandle>> Open(std::string_view name) override {
    auto http = Connect(server_);
    if (!http) return Fail(Wrap(fmt::format("open printer {:?}", name), http.error()));
    std::string n(name);
    cups_dest_t* dest = cupsGetNamedDest(http->get(), n.c_str(), nullptr);
    if (!dest) return Fail(fmt::format("open printer {:?}: no such printer", name));
    cupsFreeDests(1, dest);
    return std::unique_ptr<PrinterHandle>(new CupsHandle(std::move(*http), std::move(n)));
  }

  Result<std::vector<std::string>> List() override {
    auto http = Connect(server_);
    if (!http) return Fail(Wrap("list printers", http.error()));
    cups_dest_t* dests = nullptr;
    int n = cupsGetDests2(http->get(), &dests);
    if (n == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE &&
        cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
      return Fail(LastCupsError("list printers"));
    }
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
      if (!dests[i].instance) names.emplace_back(dests[i].name);
    }
    cupsFreeDests(n, dests);
    return names;
  }

 private:
  std::string server_;
};

}  // namespace

std::shared_ptr<Spooler> NewCupsSpooler(std::string server) {
  return std::make_shared<CupsSpooler>(std::move(server));
}

}  // namespace pos::printer
