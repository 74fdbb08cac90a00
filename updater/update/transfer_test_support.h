// Test support of the transfer tests: a fresh CInternet whose workers report to a collector,
// files to serve, and the messages of one transfer.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "updater/core/thread_messages.h"
#include "updater/update/internet.h"
#include "updater/update/task_test_support.h"
#include "updater/update/update_test_support.h"

namespace brelvo::testing {

// Bytes that differ from position to position, so that a shifted or doubled block shows.
inline std::string PatternBytes(size_t size, unsigned seed = 7) {
  std::string s(size, '\0');
  unsigned x = seed;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

inline void SetModTime(const fs::path& path, std::time_t t) {
  EXPECT_FALSE(platform::SetTimes(path.string(), {t, 0}, {t, 0}));
}

inline std::time_t ModTime(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtime;
}

class TransferTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    owner_ = std::make_unique<MessageCollector>();
    internet().SetOwner(owner_->ThreadId());
    internet().SetTimeout(3000);
    served_ = dir_ / "served";
    fs::create_directories(served_);
  }
  void TearDown() override {
    internet().Stop();
    owner_.reset();
    UpdateTest::TearDown();
  }

  static CInternet& internet() { return CInternet::GetInstance(); }

  // Waits for the end of the transfer that was started (its completion, or an error without
  // one) and gives its messages in arrival order; the collector then starts afresh.
  std::vector<Received> Finish(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    owner_->WaitUntil(
        [](const std::vector<Received>& got) {
          for (const Received& r : got) {
            if (r.message == WMU_WORKER_COMPLETE) return true;
          }
          return false;
        },
        limit);
    // An error that no completion follows has arrived by now too: give stragglers a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto got = owner_->All();
    NewOwner();
    return got;
  }

  // Messages that arrived within a short while (for transfers that end with an error only).
  std::vector<Received> Settle() {
    owner_->WaitFor(WMU_ERROR, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto got = owner_->All();
    NewOwner();
    return got;
  }

  void NewOwner() {
    owner_ = std::make_unique<MessageCollector>();
    internet().SetOwner(owner_->ThreadId());
  }

  static std::vector<std::uint32_t> Numbers(const std::vector<Received>& got) {
    std::vector<std::uint32_t> out;
    for (const Received& r : got) {
      if (r.message != WMU_WORKER_PROGRESS) out.push_back(r.message);
    }
    return out;
  }
  static std::vector<std::int64_t> Codes(const std::vector<Received>& got) {
    std::vector<std::int64_t> out;
    for (const Received& r : got) {
      if (r.message == WMU_ERROR) out.push_back(r.wparam);
    }
    return out;
  }

  std::unique_ptr<MessageCollector> owner_;
  fs::path served_;
};

}  // namespace brelvo::testing
