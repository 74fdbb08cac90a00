// What keeps the copiers of one target (the updater they replace) apart, in every login session
// and for every user: a lock file beside the target, and temporary names of each copier's own.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file_lock.h"

namespace brelvo {

// The tag of the copiers' temporary names beside their target
// (platform::FileReplacement::BeginUnique).
inline constexpr std::string_view kCopierTempTag = "quillet";

// The copiers' lock file of `target`, in its folder (links resolved): ".quillet-<name>.lock".
std::string CopierLockPath(const std::string& target);

// Takes the copiers' lock of `target` without waiting. A copier holds it from before it looks at
// the target until it has replaced it; an updater that starts holds it while it removes what a
// cut-off copier left. Fails as platform::FileLock::TryTake does
// (std::errc::resource_unavailable_try_again: another holder has it).
std::expected<std::unique_ptr<platform::FileLock>, std::error_code> TryTakeCopierLock(
    const std::string& target);

// Removes the copiers' temporary files beside `target`; `held` is the copiers' lock of
// `target`. A copier writes such a file only while it holds that lock, so each one found then
// is the holder's own or was left by a copier that was cut off. The number removed.
int RemoveCopierLeftovers(const std::string& target, const platform::FileLock& held);

}  // namespace brelvo
