// The proxy-driven release check: the proxy service names the current release, the worker writes
// the updater's settings file from it and starts the updater when the installed release differs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "pkg/base/context.h"
#include "pkg/base/error.h"
#include "pkg/base/log/logger.h"
#include "pkg/base/once.h"
#include "pkg/base/task_set.h"
#include "pkg/utils/updater_config.h"

namespace pos::core::task {

// The message type of the version request on the proxy link.
inline constexpr uint32_t kVersionRequestType = 0xa0002010;
// The pause between the first successful login and the first check.
inline constexpr std::chrono::seconds kFirstCheckDelay{10};
// [UPDATEINFO] servertimeout of the settings file, in milliseconds.
inline constexpr int64_t kServerTimeout = 10000;
// [APPLICATION] name of the settings file.
inline constexpr const char* kApplicationName = "Corvanepos端";
// The program's own file name: pos with the platform's executable suffix (none here).
inline constexpr const char* kProgramName = "pos";

// The URL of the updater's self-update description (a build-time setting).
extern const std::string_view selfUpdateUrl;

// The proxy service's answer to the version request.
struct InfoVersion {
  std::string VersionNumber;  // "version_number"
  std::string VersionHash;    // "version_hash"
  std::string FileDownUrl;    // "file_down_url"
  std::string XmlDownUrl;     // "xml_down_url"
  std::string ClientID;       // "client_id"
  int64_t UpdateType = 0;     // "update_type": 1 selects the full run mode
};

// Decodes a JSON object into `into` leniently: keys match without regard to letter case, keys
// the record lacks are ignored, missing keys leave the field as it was. Fails on text that is not
// a JSON object or on a value of the wrong type; `into` is unchanged then.
Status DecodeInfoVersion(std::string_view json, InfoVersion& into);

// The settings file's content for a release, with the program at <exec_dir>/pos.
utils::UpdaterConfig MakeUpdaterConfig(const InfoVersion& v, const std::string& exec_dir);

// Fails when a text value holds a CR or an LF (a release value has no use for one), or when the
// settings file's writer refuses a value because the updater would not read it back as it is.
Status CheckUpdaterValues(const utils::UpdaterConfig& c);

// What a check uses of the rest of the worker; the worker's entry point builds the real ones.
struct CheckDeps {
  std::function<Result<std::string>()> exec_dir;  // the program's folder
  std::function<Result<std::string>(const Context&, uint32_t, std::string_view)>
      send;                                                        // proxy link
  std::function<Status(const std::string& exec_dir)> run_updater;  // ends and starts the updater
};

// kFirstCheckDelay, or the shorter one that POS_FIRST_CHECK_DELAY_MS gives (tests of the whole
// program shorten it so; a longer or malformed one is ignored).
std::chrono::milliseconds FirstCheckDelay();

// The release check of one worker, over the dependencies it is given. The worker makes one, so
// its record of the last release is the one that all the checks of the process share.
class ReleaseCheck {
 public:
  explicit ReleaseCheck(CheckDeps deps);
  // Stops the delayed first check when it has not run yet and joins the check's tasks.
  ~ReleaseCheck();
  ReleaseCheck(const ReleaseCheck&) = delete;
  ReleaseCheck& operator=(const ReleaseCheck&) = delete;

  // One check: asks the proxy service for the current release, rewrites update/updater.ini and,
  // when the release's digest differs from the MD5 of the file `version`, starts the updater on a
  // task of its own without waiting. Every failure is logged and ends the check; a release whose
  // values hold a line break is refused before the file is written and is not kept. Checks never
  // overlap: a second one waits for the first.
  void CheckVersionUpdate(log::Logger& lg);

  // The last decoded release (shared by all checks).
  InfoVersion VersionInfo();

  // The first call starts a task that waits FirstCheckDelay() (or `delay` when given) and then
  // runs CheckVersionUpdate; later calls do nothing. `lg` must outlive this check.
  void StartVersionTask(log::Logger& lg);
  void StartVersionTaskAfter(log::Logger& lg, std::chrono::milliseconds delay);

 private:
  void Body(log::Logger& lg);

  const CheckDeps deps_;
  std::mutex run_mu_;  // one check at a time
  std::mutex info_mu_;
  InfoVersion info_;  // guarded by info_mu_
  Once first_;        // the delayed first check
  std::stop_source stop_;
  // The delayed first check and the updater starts; joined by the destructor.
  TaskSet tasks_;
};

}  // namespace pos::core::task
