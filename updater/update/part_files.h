// What becomes of the part files of downloads that did not end (a failed or cancelled run, a kill):
// those that a later run can resume stay in their folder (download_placement.h) until their file
// is whole, another release is installed (RemovePartFiles) or they have waited too long.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace brelvo {

// How long a part file waits for its resume: one that neither it nor its stamp was written to
// for longer goes at the next tidying.
inline constexpr std::chrono::hours kPartFileLifetime{24 * 7};

// Removes from `folder` (the part folder) what no later run can resume: a part ("*.part")
// without its resume stamp or with the stamp of a source whose time is unknown, a stamp without
// its part, and a part whose newest write, or its stamp's, lies more than `lifetime` before
// `now`; then the folder itself when it is empty. Other files are left alone; failures are passed
// over.
void TidyPartFiles(
    const std::string& folder,
    std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now(),
    std::chrono::seconds lifetime = kPartFileLifetime);

}  // namespace brelvo
