// The resume stamp next to a partly downloaded file: "<destination>.rsm", holding the source's
// modification time as the 14 characters "%Y%m%d%H%M%S" in local time, written as UTF-16LE code
// units (28 bytes, no byte-order mark, no terminator).
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <system_error>

namespace brelvo {

// The stamp that never allows a resume: what a source without a known time gets.
inline constexpr const char* kNoResumeStamp = "19700101000000";

// The stamp file's path for a destination.
std::string ResumeStampPath(const std::string& destination);

// The stamp text of a source time; kNoResumeStamp when the time is unknown.
std::string ResumeStampText(std::optional<std::time_t> modified);

// Writes the stamp file of the destination; false when it cannot be written.
bool WriteResumeStampFile(const std::string& destination, const std::string& stamp);

// Removes the stamp file of the destination, when there is one.
void RemoveResumeStampFile(const std::string& destination);

// Removes the stamp file of the destination for good: the removal is flushed to the disk before
// this returns, so that no later start finds the stamp again. Nothing there is no error.
[[nodiscard]] std::error_code DropResumeStampFile(const std::string& destination);

// The stamp file's text; nullopt when it is missing, cannot be read or is not 28 bytes.
std::optional<std::string> ReadResumeStampFile(const std::string& destination);

// True when the destination and its stamp file exist and the stored stamp equals `stamp`, which
// must not be kNoResumeStamp.
bool CanResumeWithStamp(const std::string& destination, const std::string& stamp);

}  // namespace brelvo
