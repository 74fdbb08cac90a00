/*
 * Asks the proxy service for the current release, writes the updater's settings and starts the
 * updater when the local digest differs. A whole check runs under run_mu_, while info_mu_ is held
 * only to merge and test a reply against the shared record. Merging works on copies, so a refused
 * reply leaves the last accepted release in place. The delayed first check and the updater starts
 * share one task set, which the destructor joins.
 */
#include "core/pos/task/version_task.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "pkg/utils/version_digest.h"
#include "platform/env_duration.h"
#include "platform/stacktrace.h"

namespace pos::core::task {

#ifndef POS_SELF_UPDATE_URL
#define POS_SELF_UPDATE_URL \
  "https://update.corvane.invalid/soft_update/updater_self_update_config.xml"
#endif
const std::string_view selfUpdateUrl = POS_SELF_UPDATE_URL;

namespace {

constexpr size_t kMaxStack = 64 * 1024;

// The sizes are compared first because this form of std::equal reads as many characters of `want`
// as `key` has. The casts are needed since tolower is undefined for negative char values.
bool KeyIs(const std::string& key, std::string_view want) {
  return key.size() == want.size() &&
         std::equal(key.begin(), key.end(), want.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

ReleaseCheck::ReleaseCheck(CheckDeps deps) : deps_(std::move(deps)) {}

// The stop request must come before the join: it wakes a first check that is still in its delay,
// which Join would otherwise wait out. A check already past its delay runs to its end.
ReleaseCheck::~ReleaseCheck() {
  stop_.request_stop();
  tasks_.Join();
}

void ReleaseCheck::Body(log::Logger& lg) {
  lg.Debugf("kick off checkVersionUpdate task");
  if (!deps_.exec_dir || !deps_.send || !deps_.run_updater)
    throw std::logic_error("release check is not wired");
  auto dir = deps_.exec_dir();
  if (!dir) return lg.Errorf("checkVersionUpdate: failed to get exec dir: {}", dir.error());
  auto reply = deps_.send(Context::Background(), kVersionRequestType, "");
  if (!reply)
    return lg.Errorf("checkVersionUpdate: failed to send check version info req: {}",
                     reply.error());
  InfoVersion v;
  utils::UpdaterConfig cfg;
  {
    std::lock_guard lk(info_mu_);
    v = info_;
    auto st = DecodeInfoVersion(*reply, v);
    if (!st)
      return lg.Errorf("checkVersionUpdate: failed to unmarshal version map: {}", st.error());
    cfg = MakeUpdaterConfig(v, *dir);
    // A refused release is not kept: later replies that lack its keys do not inherit them.
    if (auto ok = CheckUpdaterValues(cfg); !ok) {
      return lg.Errorf("checkVersionUpdate: failed to create updater config: {}", ok.error());
    }
    info_ = v;
  }
  // The file is written before the digests are compared, so it follows the accepted reply even
  // when no update is due. A failed write ends the check here, and no updater starts on old
  // settings.
  if (auto st = utils::WriteUpdaterConfig(*dir, cfg); !st) {
    return lg.Errorf("checkVersionUpdate: failed to create updater config: {}", st.error());
  }
  lg.Debugf("checkVersionUpdate: updater.ini created successfully, version: {}, hash: {}",
            v.VersionNumber, v.VersionHash);
  std::string local = utils::GetVersion(*dir);
  // The comparison is exact, letter case included.
  if (local == v.VersionHash) return;
  lg.Debugf("checkVersionUpdate: new version available, current: {}, new: {}, starting updater",
            local, v.VersionNumber);
  // The function and the folder are copied into the task, which outlasts this call; its result is
  // dropped.
  tasks_.Go([run = deps_.run_updater, exec_dir = *dir] { (void)run(exec_dir); });
}

Status DecodeInfoVersion(std::string_view json, InfoVersion& into) {
  // The last argument turns parse exceptions off, so malformed text comes back as a discarded
  // value.
  nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
  if (j.is_discarded()) return Fail("invalid JSON in version reply");
  if (j.is_null()) return Fail("empty version reply");
  if (!j.is_object())
    return Fail(fmt::format("cannot decode JSON {} into the version record", j.type_name()));
  // Changes go to a copy that replaces `into` only at the end, so a wrong type in a late key
  // undoes the earlier ones too.
  InfoVersion out = into;
  struct Text {
    std::string_view key;
    std::string InfoVersion::*field;
  };
  static constexpr Text kTexts[] = {
      {"version_number", &InfoVersion::VersionNumber}, {"version_hash", &InfoVersion::VersionHash},
      {"file_down_url", &InfoVersion::FileDownUrl},    {"xml_down_url", &InfoVersion::XmlDownUrl},
      {"client_id", &InfoVersion::ClientID},
  };
  for (const auto& [key, value] : j.items()) {
    if (value.is_null()) continue;  // null leaves the field as it was
    if (KeyIs(key, "update_type")) {
      // 1 is accepted, while "1" and 1.0 are refused.
      if (!value.is_number_integer())
        return Fail(fmt::format("cannot decode {} into update_type", value.type_name()));
      out.UpdateType = value.get<int64_t>();
      continue;
    }
    // A key that matches no entry falls through and is ignored. Objects are iterated in sorted key
    // order, so version_hash comes after VERSION_HASH and wins when a reply has both.
    for (const auto& t : kTexts) {
      if (!KeyIs(key, t.key)) continue;
      if (!value.is_string())
        return Fail(fmt::format("cannot decode {} into {}", value.type_name(), t.key));
      out.*t.field = value.get<std::string>();
    }
  }
  into = std::move(out);
  return {};
}

utils::UpdaterConfig MakeUpdaterConfig(const InfoVersion& v, const std::string& exec_dir) {
  utils::UpdaterConfig c;
  c.Language = "Chinese_Simplified";
  // Every value other than 1 gives the hidden mode, the default 0 included.
  c.RunMode = v.UpdateType == 1 ? "full" : "hidden";
  c.SelfUpdate = std::string(selfUpdateUrl);
  c.URL = v.XmlDownUrl;
  c.ServerTimeout = kServerTimeout;
  c.Name = kApplicationName;
  c.Version = v.VersionNumber;
  c.Location = exec_dir + "/" + kProgramName;
  // The folder's slashes are turned as well: /opt/pos gives \opt\pos\pos.
  std::replace(c.Location.begin(), c.Location.end(), '/', '\\');
  c.CheckConnection = false;
  c.ProxyType = "autodetect";
  return c;
}

Status CheckUpdaterValues(const utils::UpdaterConfig& c) {
  const std::pair<const char*, const std::string*> texts[] = {
      {"language", &c.Language}, {"runmode", &c.RunMode}, {"selfupdate", &c.SelfUpdate},
      {"url", &c.URL},           {"name", &c.Name},       {"version", &c.Version},
      {"location", &c.Location}, {"type", &c.ProxyType},
  };
  for (const auto& [key, value] : texts) {
    if (value->find_first_of("\r\n") != std::string::npos) {
      return Fail(fmt::format("the value of {} holds a line break: refused", key));
    }
  }
  // The text is built only to learn whether the writer refuses a value, and is then discarded.
  // Line breaks are caught by the loop above, which names the key.
  if (auto text = utils::UpdaterIniText(c); !text) return Fail(text.error());
  return {};
}

// The lock is held through the request, so a slow reply delays waiting checks. Exceptions derived
// from std::exception, such as the one for missing dependencies, end in the log and do not leave
// the task.
void ReleaseCheck::CheckVersionUpdate(log::Logger& lg) {
  std::lock_guard run(run_mu_);
  try {
    Body(lg);
  } catch (const std::exception& e) {
    lg.Errorf("checkVersionUpdate: panic recovered: {}\n{}", e.what(),
              "stack\n" + platform::CurrentStack(kMaxStack));
  }
}

InfoVersion ReleaseCheck::VersionInfo() {
  std::lock_guard lk(info_mu_);
  return info_;
}

std::chrono::milliseconds FirstCheckDelay() {
  return platform::ShortenedByEnv("POS_FIRST_CHECK_DELAY_MS", kFirstCheckDelay,
                                  std::chrono::milliseconds(0));
}

void ReleaseCheck::StartVersionTask(log::Logger& lg) {
  StartVersionTaskAfter(lg, FirstCheckDelay());
}

void ReleaseCheck::StartVersionTaskAfter(log::Logger& lg, std::chrono::milliseconds delay) {
  first_.Do([this, &lg, delay] {
    tasks_.Go([this, &lg, delay] {
      std::stop_token st = stop_.get_token();
      std::mutex mu;
      std::condition_variable_any cv;
      {
        std::unique_lock lk(mu);
        // Nothing notifies this local variable: the wait ends by the delay or by the stop token.
        // The predicate is constantly false so that a spurious wake-up cannot cut the delay short.
        cv.wait_for(lk, st, delay, [] { return false; });
      }
      // The wait gives false in both cases, so the token has to tell a stop from an elapsed delay.
      if (st.stop_requested()) return;  // the worker is ending
      CheckVersionUpdate(lg);
    });
  });
}

}  // namespace pos::core::task
