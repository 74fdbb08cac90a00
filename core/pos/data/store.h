// The station's local store: one record of its own in data/data.db under the program's folder,
// and the client identifier of the last proxy login.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "pkg/base/context.h"
#include "pkg/base/error.h"
#include "pkg/base/log/logger.h"

namespace pos::core::data {

// The station's record; table `init_configs`.
struct InitConfig {
  int64_t Id = 0;            // id: always 1 once saved
  int64_t Bound = 0;         // bound: 1 once the station has been bound
  int64_t PosId = 0;         // pos_id
  std::string PosSn;         // pos_sn
  std::string ProxyAddress;  // proxy_address: host:port of the proxy service
  std::string ConsoleIp;     // console_ip
  std::string CashierId;     // cashier_id
};

// The longest a read of the record takes before it fails with ErrDeadlineExceeded.
inline constexpr std::chrono::milliseconds kReadLimit = std::chrono::seconds(1);

// Callers asked the store after its opening failed, or it was not open by their deadline.
inline const Error ErrStoreNotOpen = Error::Sentinel("store not open");

// How long a caller without a deadline waits for the store to be opened.
inline std::chrono::milliseconds kOpenWait{1000};

// How long an opening waits for a database that another program holds locked before it fails
// ("database is locked").
inline std::chrono::milliseconds kOpenLockWait{10000};

class InitConfigRepo {
 public:
  virtual ~InitConfigRepo() = default;
  // The record, or none when there is none yet. Bounded by kReadLimit or ctx's deadline.
  virtual Result<std::optional<InitConfig>> GetInitConfig(const Context& ctx) = 0;
  // Saves every field; an Id of 0 is stored as 1. Bounded by ctx's deadline.
  virtual Status SaveInitConfig(const Context& ctx, InitConfig rec) = 0;
};

// What the page handlers and the proxy start-up use; the same two operations.
using Repository = InitConfigRepo;

// Opens (creating when missing, readable by its owner only) the database at `db_path`, creates
// or migrates `init_configs`, waiting up to `lock_wait` while another program holds it locked.
Result<std::shared_ptr<InitConfigRepo>> NewInitConfigRepo(
    const std::filesystem::path& db_path,
    std::chrono::milliseconds lock_wait = std::chrono::milliseconds(0));

// Creates <base_dir>/data (mode 0755) when missing, opens data.db there (waiting up to
// kOpenLockWait for a lock to go) and publishes the repository as Repo(). A data.db of zero
// bytes is logged (warn) before it is made a new store. On failure Repo() keeps its previous
// value; with none published, the next caller of the store opens it again (below).
Status OpenStore(const std::filesystem::path& base_dir, log::Logger& lg);

// The published repository, or null before the first successful OpenStore.
std::shared_ptr<Repository> Repo();
// Replaces the published repository. Null unpublishes: the store counts as not yet opened again,
// and no caller opens it again before the next OpenStore (tests).
void SetRepo(std::shared_ptr<Repository> repo);

// Repo()'s operations. Before the first OpenStore has ended they wait for it, until ctx's
// deadline (kOpenWait without one) or its end. After a failed opening, with no store published,
// a caller opens the store again (one at a time, the others waiting for that opening) within
// its deadline. They fail with ErrStoreNotOpen when no store is open by then.
Result<std::optional<InitConfig>> GetInitConfig(const Context& ctx);
Status SaveInitConfig(const Context& ctx, InitConfig rec);

// The client identifier of the last proxy login that gave one; empty before.
std::string ClientID();
void SetClientID(std::string id);

}  // namespace pos::core::data
