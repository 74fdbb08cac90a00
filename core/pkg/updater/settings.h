// Where the bundle and release checks look: the version service, the folders and the build's
// identity. Set once at start-up; tests replace them with their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace pos::updater {

// The version service's address (checkUpdateUrl), a setting of the build (POS_CHECK_UPDATE_URL).
// Its default host is a placeholder under ".invalid", which is refused before any look-up; the
// dev and ci builds point it at loopback.
extern const char* const kCheckUpdateUrl;

// Time limit of the whole version query.
inline constexpr std::chrono::milliseconds kVersionQueryTimeout{1000};
// The largest answer of the version service taken; a larger one is refused unread.
inline constexpr size_t kMaxVersionAnswer = 1 << 20;
// Time limit of the whole bundle download.
inline constexpr std::chrono::milliseconds kBundleDownloadTimeout{20 * 60 * 1000};

struct Settings {
  std::string check_update_url = kCheckUpdateUrl;
  // PEM file of the roots trusted for the version service and the bundle store; empty means the
  // system's trusted roots. Certificates are always verified.
  std::string ca_file;
  std::string resource_dir;  // <baseDir>/resources
  std::string root_dir;      // the installation root, parent of the program's folder
  std::string app_name;
  std::string distribution;
  std::string app_version;
  std::chrono::milliseconds version_query_timeout = kVersionQueryTimeout;
  std::chrono::milliseconds download_timeout = kBundleDownloadTimeout;
};

// The settings in force: the build's folders and identity unless SetSettings replaced them.
// Safe to call from any task; gives a copy.
Settings CurrentSettings();

// Replaces the settings. Meant for start-up and tests, before checks run.
void SetSettings(Settings s);

// The build's own settings (folders from the program's location, distribution, version).
Settings DefaultSettings();

}  // namespace pos::updater
