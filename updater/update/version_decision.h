// The version check's decision: which FILE records need an update, and whether the description
// offers a new version at all.
#pragma once

#include <functional>
#include <string>

namespace brelvo {

class CFileData;

// The server's date ("%04d-%02d-%02d") or, with `with_time`, date-time
// ("%04d-%02d-%02d/%02d:%02d:%02d") of a download location; the start value
// ("1970-01-01" or "1970-01-01/00:00:00") when it can't tell.
using RemoteDateQuery = std::function<std::string(const std::string& location, bool with_time)>;

// The remote date (or date-time) of a FILE: its first download action with a location whose
// server tells one.
std::string RemoteFileDate(const CFileData& file, bool with_time, const RemoteDateQuery& remote);

// Checks the FILE by its check type against its local location and sets its needs-update flag:
// "version" (the FILE's version higher than the local file's), "date" and "datetime" (the
// FILE's date, or the remote one, later than the local file's, compared as text), "hash" (the
// local MD5 digest differs from the FILE's, compared exactly); any other type is always updated.
bool CheckFileNeedsUpdate(CFileData& file, const RemoteDateQuery& remote);

// The decision. With GENERAL CHECKSEPARATELY: every FILE is checked, and there is a new version
// when one needs an update. Otherwise there is one when a section's VERSION is higher than its
// installed version, or GENERAL VERSION is higher than [APPLICATION] VERSION; the FILE flags
// keep their values.
bool DecideNewVersion(const RemoteDateQuery& remote);

}  // namespace brelvo
