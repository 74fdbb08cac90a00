#include "updater/update/connection_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "tools/update-peers/peers.h"
#include "updater/core/settings.h"
#include "updater/core/test_reset.h"

namespace brelvo {
namespace {

using platform::RegistryHive;

// A loopback listener that notes the autodial switch whenever a check connects to it.
class Site {
 public:
  explicit Site(platform::RegistryStore* store)
      : store_(store), listener_([this] {
          auto value =
              store_->GetValue(RegistryHive::kCurrentUser, kInternetSettingsKey, kAutodialValue);
          {
            std::lock_guard lock(mu_);
            seen_ = value ? std::optional<platform::RegistryValue>(*value) : std::nullopt;
          }
          ++connections_;
        }) {}
  std::string Address() const { return "127.0.0.1:" + std::to_string(listener_.Port()); }
  int Connections() const { return connections_; }
  // The switch's value at the last connection.
  std::optional<platform::RegistryValue> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  platform::RegistryStore* store_;
  std::atomic<int> connections_{0};
  std::mutex mu_;
  std::optional<platform::RegistryValue> seen_;  // guarded by mu_
  updatepeers::ClosingListener listener_;        // last: it calls back into the above
};

// A loopback port whose accept queue is full: a connection to it waits until its time-out.
class StuckSite {
 public:
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_.Port()); }

 private:
  updatepeers::FullPort port_;
};

class ConnectionCheckTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetSingletonsForTests(); }
  updatepeers::TempFolder dir_{"connection-check"};
  platform::RegistryStore store_{dir_ / "registry"};
};

TEST_F(ConnectionCheckTest, EitherSiteIsEnoughAndBothAreTried) {
  Site site(&store_);
  const std::string closed = "127.0.0.1:" + std::to_string(updatepeers::FreePort());
  struct Case {
    std::string first, second;
    bool ok;
    int connections;
  };
  for (const Case& c :
       {Case{site.Address(), closed, true, 1}, Case{closed, site.Address(), true, 1},
        Case{site.Address(), site.Address(), true, 2},
        Case{closed, "updates.corvane.invalid", false, 0}}) {
    SetConnectionTestSites({c.first, c.second});
    int before = site.Connections();
    EXPECT_EQ(CheckInternetConnection(store_), c.ok) << c.first << " " << c.second;
    // The listener counts on its own thread.
    for (int i = 0; i < 6000 && site.Connections() - before < c.connections; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(site.Connections() - before, c.connections) << c.first << " " << c.second;
  }
  EXPECT_EQ(GetConnectionTestSites().second, "updates.corvane.invalid");
}

TEST_F(ConnectionCheckTest, AutodialIsOffDuringTheCheckAndPutBackAfter) {
  const char* key = kInternetSettingsKey;
  Site site(&store_);
  // The second site keeps the check running while the first one notes the switch, for a time-out
  // that leaves the first one's thread time enough on a loaded machine.
  StuckSite stuck;
  SetConnectionTestSites({site.Address(), stuck.Address()});
  const int timeout = CSettings::GetInstance().GetServerTimeout();
  CSettings::GetInstance().ParseCommandLine("-timeout 1000");
  using platform::RegistryType;
  struct Case {
    const char* what;
    platform::RegistryValue value;
    std::optional<platform::RegistryValue> during;  // none: the same as before
  };
  auto dword = [](std::uint32_t v) {
    return platform::RegistryValue{RegistryType::kDword, "", v, {}};
  };
  auto binary = [](std::vector<std::uint8_t> b) {
    return platform::RegistryValue{RegistryType::kBinary, "", 0, std::move(b)};
  };
  std::vector<Case> cases = {
      {"dword on", dword(1), dword(0)},
      {"dword off", dword(0), std::nullopt},
      {"binary on keeps its other bytes", binary({7, 0, 0, 0}), binary({0, 0, 0, 0})},
      {"binary of another size", binary({1, 0}), std::nullopt},
      {"string", platform::RegistryValue{RegistryType::kString, "1", 0, {}}, std::nullopt},
  };
  auto same = [](const platform::RegistryValue& a, const platform::RegistryValue& b) {
    return a.type == b.type && a.text == b.text && a.dword == b.dword && a.bytes == b.bytes;
  };
  for (const Case& c : cases) {
    if (c.value.type == RegistryType::kDword) {
      store_.SetDword(RegistryHive::kCurrentUser, key, kAutodialValue, c.value.dword);
    } else if (c.value.type == RegistryType::kBinary) {
      store_.SetBinary(RegistryHive::kCurrentUser, key, kAutodialValue, c.value.bytes);
    } else {
      store_.SetString(RegistryHive::kCurrentUser, key, kAutodialValue, c.value.text);
    }
    int before = site.Connections();
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(CheckInternetConnection(store_)) << c.what;
    // The site that never answers is given up after the server time-out, long before the
    // system's own connection time-out (two minutes).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.what;
    for (int i = 0; i < 6000 && site.Connections() == before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto seen = site.Seen();
    ASSERT_TRUE(seen) << c.what;
    EXPECT_TRUE(same(*seen, c.during.value_or(c.value))) << c.what << ": during the check";
    auto after = store_.GetValue(RegistryHive::kCurrentUser, key, kAutodialValue);
    ASSERT_TRUE(after) << c.what;
    EXPECT_TRUE(same(*after, c.value)) << c.what << ": put back";
  }
  store_.DeleteValue(RegistryHive::kCurrentUser, key, kAutodialValue);
  EXPECT_EQ(GetAutodialSetting(store_), -1);
  EXPECT_FALSE(SetAutodialSetting(store_, true)) << "a missing value is not made";
  // Put back on the failing path too.
  store_.SetDword(RegistryHive::kCurrentUser, key, kAutodialValue, 1);
  SetConnectionTestSites({"a.invalid", "b.invalid"});
  EXPECT_FALSE(CheckInternetConnection(store_));
  EXPECT_EQ(GetAutodialSetting(store_), 1);
  CSettings::GetInstance().ParseCommandLine("-timeout " + std::to_string(timeout));
}

}  // namespace
}  // namespace brelvo
