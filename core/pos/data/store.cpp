#include "core/pos/data/store.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/pos/data/mapping.h"
#include "platform/owner_file.h"

namespace pos::core::data {

namespace {

const RecordDesc<InitConfig>& InitConfigDesc() {
  static const RecordDesc<InitConfig> d{"init_configs",
                                        {
                                            {"id", &InitConfig::Id, true},
                                            {"bound", &InitConfig::Bound},
                                            {"pos_id", &InitConfig::PosId},
                                            {"pos_sn", &InitConfig::PosSn},
                                            {"proxy_address", &InitConfig::ProxyAddress},
                                            {"console_ip", &InitConfig::ConsoleIp},
                                            {"cashier_id", &InitConfig::CashierId},
                                        }};
  return d;
}

// Aborts a running statement once the deadline passed or the context ended.
struct Interrupt {
  Context::Clock::time_point deadline;
  const Context* ctx;
  bool fired = false;
};

int Progress(void* p) {
  auto* in = static_cast<Interrupt*>(p);
  if (Context::Clock::now() >= in->deadline || in->ctx->Done()) {
    in->fired = true;
    return 1;
  }
  return 0;
}

class initConfigRepo : public InitConfigRepo {
 public:
  explicit initConfigRepo(std::unique_ptr<SQLite::Database> db) : db_(std::move(db)) {}

  Result<std::optional<InitConfig>> GetInitConfig(const Context& ctx) override {
    auto deadline = Context::Clock::now() + kReadLimit;
    if (auto d = ctx.Deadline(); d && *d < deadline) deadline = *d;
    return Run(ctx, deadline, [&] { return First(*db_, InitConfigDesc()); });
  }

  Status SaveInitConfig(const Context& ctx, InitConfig rec) override {
    if (rec.Id == 0) rec.Id = 1;
    auto deadline = ctx.Deadline().value_or(Context::Clock::time_point::max());
    auto r = Run(ctx, deadline, [&]() -> Result<bool> {
      auto st = Save(*db_, InitConfigDesc(), rec);
      if (!st) return Fail(st.error());
      return true;
    });
    if (!r) return Fail(r.error());
    return {};
  }

 private:
  // Runs `op` on the connection under the lock, bounded by `deadline` and by `ctx`.
  template <class Op>
  auto Run(const Context& ctx, Context::Clock::time_point deadline, Op op) -> decltype(op()) {
    auto ended = [&]() -> Error {
      if (auto e = ctx.Err()) return *e;
      return ErrDeadlineExceeded;
    };
    if (ctx.Done() || Context::Clock::now() >= deadline) return Fail(ended());
    std::unique_lock lk(mu_, std::defer_lock);
    if (!lk.try_lock_until(deadline)) return Fail(ErrDeadlineExceeded);
    Interrupt in{deadline, &ctx};
    sqlite3* h = db_->getHandle();
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Context::Clock::now());
    sqlite3_busy_timeout(h, static_cast<int>(std::clamp<int64_t>(left.count(), 1, 60000)));
    sqlite3_progress_handler(h, 64, Progress, &in);
    auto r = op();
    sqlite3_progress_handler(h, 0, nullptr, nullptr);
    if (!r && (in.fired || Context::Clock::now() >= deadline)) return Fail(ended());
    return r;
  }

  std::timed_mutex mu_;
  std::unique_ptr<SQLite::Database> db_;  // used under mu_
};

// The published repository and the outcome of the openings: callers that come before the first
// opening has ended wait on `opened`; after a failed one, a caller opens the store again.
struct StoreSlot {
  std::atomic<std::shared_ptr<Repository>> repo;
  std::mutex mu;
  std::condition_variable opened;
  bool failed = false;   // guarded by mu: the last opening failed and none is published
  bool opening = false;  // guarded by mu: a caller is opening the store again
  std::optional<std::filesystem::path> base_dir;  // guarded by mu: of the last OpenStore
  log::Logger* lg = nullptr;                      // guarded by mu: of the last OpenStore
};

StoreSlot& Slot() {
  static auto* slot = new StoreSlot;  // lives as long as the process
  return *slot;
}

// Called with s.mu held.
void PublishLocked(StoreSlot& s, std::shared_ptr<Repository> repo, bool failed) {
  if (repo || !failed) s.repo.store(std::move(repo));
  s.failed = failed && !s.repo.load();
}

void Publish(std::shared_ptr<Repository> repo, bool failed) {
  StoreSlot& s = Slot();
  {
    std::lock_guard lk(s.mu);
    PublishLocked(s, std::move(repo), failed);
  }
  s.opened.notify_all();
}

Result<std::shared_ptr<Repository>> openStore(const std::filesystem::path& base_dir,
                                              log::Logger& lg, std::chrono::milliseconds lock_wait);

// Opens the store again after a failed opening, waiting for a lock until `until` at most.
// Called with `lk` (on s.mu) held; lets it go while opening.
void Reopen(StoreSlot& s, std::unique_lock<std::mutex>& lk, Context::Clock::time_point until) {
  if (!s.base_dir || !s.lg) return;
  s.opening = true;
  std::filesystem::path base = *s.base_dir;
  log::Logger& lg = *s.lg;
  lk.unlock();
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Context::Clock::now());
  auto st = openStore(base, lg, std::clamp(left, std::chrono::milliseconds(0), kOpenLockWait));
  if (!st) lg.Warnf("store still not open: {}", st.error().Text());
  lk.lock();
  s.opening = false;
  PublishLocked(s, st ? *st : nullptr, !st);
  s.opened.notify_all();
}

// The repository, once published; waits while no opening has ended yet, and opens the store
// again after a failed opening.
Result<std::shared_ptr<Repository>> AwaitRepo(const Context& ctx) {
  StoreSlot& s = Slot();
  if (auto r = s.repo.load()) return r;
  auto until = ctx.Deadline().value_or(Context::Clock::now() + kOpenWait);
  auto wake = ctx.OnDone([&s] {
    std::lock_guard lk(s.mu);
    s.opened.notify_all();
  });
  std::unique_lock lk(s.mu);
  auto ready = [&] { return s.repo.load() || ctx.Done(); };
  s.opened.wait_until(lk, until, [&] { return ready() || (s.failed && !s.opening); });
  if (!ready() && s.failed && !s.opening && Context::Clock::now() < until) Reopen(s, lk, until);
  // Another caller's opening may still run: its outcome is this caller's too.
  s.opened.wait_until(lk, until, [&] { return ready() || !s.opening; });
  auto r = s.repo.load();
  lk.unlock();
  ctx.RemoveOnDone(wake);
  if (!r) return Fail(ErrStoreNotOpen);
  return r;
}

std::mutex client_id_mu;
std::string client_id;  // guarded by client_id_mu

}  // namespace

Result<std::shared_ptr<InitConfigRepo>> NewInitConfigRepo(const std::filesystem::path& db_path,
                                                          std::chrono::milliseconds lock_wait) {
  if (auto ec = platform::CreateOwnerOnly(db_path.string())) {
    return Fail(Error(fmt::format("open {}: {}", db_path.string(), ec.message())));
  }
  std::unique_ptr<SQLite::Database> db;
  try {
    db = std::make_unique<SQLite::Database>(db_path.string(),
                                            SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                            static_cast<int>(lock_wait.count()));
  } catch (const std::exception& e) {
    return Fail(Error(fmt::format("open {}: {}", db_path.string(), e.what())));
  }
  if (auto st = AutoMigrate(*db, InitConfigDesc()); !st) return Fail(st.error());
  return std::shared_ptr<InitConfigRepo>(std::make_shared<initConfigRepo>(std::move(db)));
}

namespace {

Result<std::shared_ptr<Repository>> openStore(const std::filesystem::path& base_dir,
                                              log::Logger& lg,
                                              std::chrono::milliseconds lock_wait) {
  namespace fs = std::filesystem;
  fs::path dir = base_dir / "data";
  std::error_code ec;
  fs::file_status st = fs::status(dir, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return Fail(Error(fmt::format("stat {}: {}", dir.string(), ec.message())));
  }
  if (!fs::exists(st)) {
    fs::create_directories(dir, ec);
    if (ec) return Fail(Error(fmt::format("mkdir {}: {}", dir.string(), ec.message())));
    fs::permissions(dir, fs::perms(0755), fs::perm_options::replace, ec);
  }
  fs::path db = dir / "data.db";
  if (auto size = fs::file_size(db, ec); !ec && size == 0) {
    lg.Warnf("{} is empty (0 bytes): it is made a new store", db.string());
  }
  auto repo = NewInitConfigRepo(db, lock_wait);
  if (!repo) return Fail(repo.error());
  return std::shared_ptr<Repository>(*repo);
}

}  // namespace

Status OpenStore(const std::filesystem::path& base_dir, log::Logger& lg) {
  {
    StoreSlot& s = Slot();
    std::lock_guard lk(s.mu);
    s.base_dir = base_dir;
    s.lg = &lg;
  }
  auto st = openStore(base_dir, lg, kOpenLockWait);
  Publish(st ? *st : nullptr, !st);
  if (!st) return Fail(st.error());
  return {};
}

std::shared_ptr<Repository> Repo() { return Slot().repo.load(); }

void SetRepo(std::shared_ptr<Repository> repo) {
  StoreSlot& s = Slot();
  {
    std::lock_guard lk(s.mu);
    s.base_dir.reset();
    s.lg = nullptr;
  }
  Publish(std::move(repo), false);
}

Result<std::optional<InitConfig>> GetInitConfig(const Context& ctx) {
  auto r = AwaitRepo(ctx);
  if (!r) return Fail(r.error());
  return (*r)->GetInitConfig(ctx);
}

Status SaveInitConfig(const Context& ctx, InitConfig rec) {
  auto r = AwaitRepo(ctx);
  if (!r) return Fail(r.error());
  return (*r)->SaveInitConfig(ctx, std::move(rec));
}

std::string ClientID() {
  std::lock_guard lk(client_id_mu);
  return client_id;
}

void SetClientID(std::string id) {
  std::lock_guard lk(client_id_mu);
  client_id = std::move(id);
}

}  // namespace pos::core::data
