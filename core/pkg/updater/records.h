// The records of the release checks: the version service's answer, the answer to the page and the
// bundle status file, with their JSON forms.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/error.h"

namespace pos::updater {

// The version service's answer. Every key is optional; keys match without regard to letter case.
struct Status {
  std::string Name;
  std::string Version;  // "distribution.proxy.pos.bundle"
  std::string URL;
  int64_t Size = 0;
  std::string ReleaseDate;
  std::string SHA256;
  std::string CommandLine;
  std::string ServerFileName;
  std::string Flags;
  std::string RegistryKey;
  std::optional<std::vector<std::string>> Descriptions;  // none when absent or null
  std::string PosPageUrl;
  std::string PosPageSha256;
  std::string MinVersion;
  // Filled from the first four fields of Version, never from JSON.
  std::string Distribution;
  std::string ProxyVersion;
  std::string PosVersion;
  std::string PosPageVersion;
};

// Decodes the version service's body. Fails on malformed JSON or a value of the wrong type.
Result<Status> DecodeStatus(std::string_view body);

// The record printed with its type and field names, for the debug log.
std::string DescribeStatus(const Status& s);

// The answer to the page: level 1 a bundle is ready, level 2 a main release.
struct UpdateResp {
  int level = 0;
  std::string release_date;
  std::optional<std::vector<std::string>> descriptions;  // null in JSON when none
  std::string version;
};

// {"level":..,"release_date":..,"descriptions":..,"version":..}, compact.
std::string EncodeUpdateResp(const UpdateResp& r);

// One front-end bundle; empty fields are left out of JSON.
struct DistStatus {
  std::string version;
  std::string url;
  std::string sha256;
  std::string releaseDate;
  // Files and folders below the bundle's folder as it was unpacked ("entries", after the others;
  // 0: not recorded). Readers that do not know the key pass over it.
  int64_t entries = 0;
  // SHA-256 of the list of those entries with their sizes (bundle_manifest.h; "manifest", after
  // "entries"; empty: not recorded).
  std::string manifest;
  bool operator==(const DistStatus&) const = default;
};

// resources/status.json: the bundle waiting in dist_new, the bundle in use, and the previous one
// kept in dist_back by the last swap.
struct ResourceStatus {
  DistStatus ready;
  DistStatus now;
  DistStatus back;
};

// Compact JSON in the order ready, now, back (left out without a version); inside each version,
// url, sha256, releaseDate, entries, manifest.
std::string EncodeResourceStatus(const ResourceStatus& s);

// Decodes status.json as written, also leniently (letter case of keys, unknown keys).
Result<ResourceStatus> DecodeResourceStatus(std::string_view body);

// True when version text `a` is greater than `b`, comparing byte by byte: a text that begins with
// the other and is longer is the greater. "10" is less than "9".
bool VersionGreater(std::string_view a, std::string_view b);

// The first four dot-separated fields of a release version; none with fewer than four.
std::optional<std::array<std::string, 4>> SplitReleaseVersion(std::string_view version);

}  // namespace pos::updater
