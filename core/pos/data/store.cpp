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
// opening has ended wait on `opened`.
struct StoreSlot {
  std::atomic<std::shared_ptr<Repository>> repo;
  std::mutex mu;
  std::condition_variable opened;
  bool failed = false;  // guarded by mu: the last opening failed and none is published
};

StoreSlot& Slot() {
  static auto* slot = new StoreSlot;  // lives as long as the process
  return *slot;
}

void Publish(std::shared_ptr<Repository> repo, bool failed) {
  StoreSlot& s = Slot();
  {
    std::lock_guard lk(s.mu);
    if (repo || !failed) s.repo.store(std::move(repo));
    s.failed = failed && !s.repo.load();
  }
  s.opened.notify_all();
}

// The repository, once published; waits while no opening has ended yet.
Result<std::shared_ptr<Repository>> AwaitRepo(const Context& ctx) {
  StoreSlot& s = Slot();
  if (auto r = s.repo.load()) return r;
  auto until = ctx.Deadline().value_or(Context::Clock::now() + kOpenWait);
  auto wake = ctx.OnDone([&s] {
    std::lock_guard lk(s.mu);
    s.opened.notify_all();
  });
  std::unique_lock lk(s.mu);
  s.opened.wait_until(lk, until, [&] { return s.repo.load() || s.failed || ctx.Done(); });
  auto r = s.repo.load();
  lk.unlock();
  ctx.RemoveOnDone(wake);
  if (!r) return Fail(ErrStoreNotOpen);
  return r;
}

std::mutex client_id_mu;
std::string client_id;  // guarded by client_id_mu

}  // namespace

Result<std::shared_ptr<InitConfigRepo>> NewInitConfigRepo(const std::filesystem::path& db_path) {
  if (auto ec = platform::CreateOwnerOnly(db_path.string())) {
    return Fail(Error(fmt::format("open {}: {}", db_path.string(), ec.message())));
  }
  std::unique_ptr<SQLite::Database> db;
  try {
    db = std::make_unique<SQLite::Database>(db_path.string(),
                                            SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  } catch (const std::exception& e) {
    return Fail(Error(fmt::format("open {}: {}", db_path.string(), e.what())));
  }
  if (auto st = AutoMigrate(*db, InitConfigDesc()); !st) return Fail(st.error());
  return std::shared_ptr<InitConfigRepo>(std::make_shared<initConfigRepo>(std::move(db)));
}

namespace {

Result<std::shared_ptr<Repository>> openStore(const std::filesystem::path& base_dir,
                                              log::Logger& lg) {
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
  auto repo = NewInitConfigRepo(db);
  if (!repo) return Fail(repo.error());
  return std::shared_ptr<Repository>(*repo);
}

}  // namespace

Status OpenStore(const std::filesystem::path& base_dir, log::Logger& lg) {
  auto st = openStore(base_dir, lg);
  Publish(st ? *st : nullptr, !st);
  if (!st) return Fail(st.error());
  return {};
}

std::shared_ptr<Repository> Repo() { return Slot().repo.load(); }

void SetRepo(std::shared_ptr<Repository> repo) { Publish(std::move(repo), false); }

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
