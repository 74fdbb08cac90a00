// The version service check: a newer POS program is a main release (handed to the installer's
// updater), a newer front-end bundle is downloaded, verified and unpacked into dist_new.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/pkg/updater/bundle_manifest.h"
#include "core/pkg/updater/records.h"
#include "core/pkg/updater/resource_status.h"
#include "pkg/base/log/logger.h"

namespace pos::updater {

// The page event that carries a check's answer to the main window.
inline constexpr const char* kFindUpdateEvent = "event.page.findUpdate";

// Asks the version service with `client_id` (may be empty) and prepares what it names. Gives the
// answer for the page, or none when nothing is new or the preparation failed (logged). Runs on
// the caller's task; checks are serialised, so a second caller waits for a running download.
std::optional<UpdateResp> CheckUpdate(log::Logger& l, const std::string& client_id);

// Sends a page event with a text payload to the main window; does nothing without one.
using MainPageSender = std::function<void(std::string_view event, const std::string& payload)>;

// One check of the release checker: CheckUpdate, and a non-empty answer, written as JSON, to the
// main page as "event.page.findUpdate".
void CheckAndNotify(log::Logger& l, const std::string& client_id, const MainPageSender& send);

enum class Release { kNone, kMain, kBundle };

// The version service's answer for `client_id`; fails on a transfer or decoding error.
Result<Status> getLastVersion(log::Logger& l, const std::string& client_id);

// Compares the service's release with the build and the ready bundle.
std::pair<Release, Status> checkUpdate(log::Logger& l, const std::string& client_id);

// Downloads (or reuses), verifies and unpacks the bundle of `s` into dist_new and names it as
// ready in status.json, with the number of entries unpacked. Gives true on success; failures are
// logged.
bool updateResource(log::Logger& l, const Status& s);

// <resourceDir>/download/<last element of the URL's path>.
Result<std::string> getFullName(const std::string& url);

// Reuses `local` when its SHA-256 equals `sha256`, else downloads `url` into it and verifies it;
// then unpacks it into dist_new (a bundle waiting there is first marked as no longer ready, then
// removed), makes it durable, and gives the record of what was unpacked. A bundle without digest
// is refused before anything is done, an archive that holds nothing after unpacking.
Result<BundleManifest> checkAndDownloadFile(const std::string& url, const std::string& local,
                                            const std::string& sha256);

// Lower-case hexadecimal SHA-256 of the file's content.
Result<std::string> FileSha256(const std::string& path);

}  // namespace pos::updater
