// A spooler in memory, for tests: it keeps every document it was given and can be told to fail
// a step or to hold documents until released.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pkg/printer/spooler.h"

namespace pos::printer {

class FakeSpooler : public Spooler {
 public:
  struct Document {
    std::string printer;
    std::string name;
    std::vector<std::string> writes;  // one entry per Write call
    int pages = 0;
    bool ended = false;  // EndDoc was called
  };

  // Printers that Open finds; the rest fail with "no such printer".
  explicit FakeSpooler(std::vector<std::string> printers) : printers_(std::move(printers)) {}

  // Makes the named step ("StartDoc", "StartPage", "Write", "EndPage", "EndDoc", "List") fail.
  void FailAt(std::string step) {
    std::lock_guard lk(mu_);
    fail_.insert(std::move(step));
  }

  // While held, StartDoc waits; Release lets the documents go on.
  void Hold() {
    std::lock_guard lk(mu_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lk(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }
  // The number of documents waiting in StartDoc because of Hold.
  int Waiting() const {
    std::lock_guard lk(mu_);
    return waiting_;
  }

  std::vector<Document> Documents() const {
    std::lock_guard lk(mu_);
    return docs_;
  }

  Result<std::unique_ptr<PrinterHandle>> Open(std::string_view name) override {
    std::lock_guard lk(mu_);
    for (const auto& p : printers_) {
      if (p == name) return std::unique_ptr<PrinterHandle>(new Handle(this, std::string(name)));
    }
    return Fail("open printer \"" + std::string(name) + "\": no such printer");
  }

  Result<std::vector<std::string>> List() override {
    std::lock_guard lk(mu_);
    if (fail_.count("List")) return Fail("list printers: spooler failed");
    return printers_;
  }

 private:
  class Handle : public PrinterHandle {
   public:
    Handle(FakeSpooler* s, std::string printer) : s_(s), printer_(std::move(printer)) {}
    Status StartDoc(std::string_view doc_name) override {
      std::unique_lock lk(s_->mu_);
      ++s_->waiting_;
      s_->cv_.wait(lk, [&] { return !s_->held_; });
      --s_->waiting_;
      if (s_->fail_.count("StartDoc")) return Fail("start document: refused");
      s_->docs_.push_back({printer_, std::string(doc_name), {}, 0, false});
      doc_ = s_->docs_.size() - 1;
      return {};
    }
    Status StartPage() override {
      return Step("StartPage", [](Document& d) { ++d.pages; });
    }
    Status Write(std::string_view bytes) override {
      return Step("Write", [&](Document& d) { d.writes.emplace_back(bytes); });
    }
    Status EndPage() override {
      return Step("EndPage", [](Document&) {});
    }
    // The document counts as ended even when the spooler refuses it.
    Status EndDoc() override {
      {
        std::lock_guard lk(s_->mu_);
        if (doc_ != SIZE_MAX) s_->docs_[doc_].ended = true;
      }
      return Step("EndDoc", [](Document&) {});
    }

   private:
    template <class F>
    Status Step(const char* step, F f) {
      std::lock_guard lk(s_->mu_);
      if (doc_ == SIZE_MAX) return Fail(std::string(step) + ": no document");
      if (s_->fail_.count(step)) return Fail(std::string(step) + ": refused");
      f(s_->docs_[doc_]);
      return {};
    }
    FakeSpooler* s_;
    std::string printer_;
    size_t doc_ = SIZE_MAX;
  };

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> printers_;  // guarded by mu_
  std::set<std::string> fail_;         // guarded by mu_
  std::vector<Document> docs_;         // guarded by mu_
  bool held_ = false;                  // guarded by mu_
  int waiting_ = 0;                    // guarded by mu_
};

}  // namespace pos::printer
