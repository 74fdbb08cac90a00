// Where a download is received and how it takes its destination's place: the part file and its
// resume stamp live in the updater's temporary folder, never beside the destination, and the
// whole file replaces the destination without truncating it in place.
#pragma once

#include <string>

namespace brelvo {

// The folder of the part files and their resume stamps: "downloads/" in the updater's temporary
// folder, where the parts of files that did not come whole wait for their resume (part_files.h).
std::string PartFolder();

// The part file of a destination: in PartFolder, named after the destination's file name and a
// digest of its whole path, so that the same destination gets the same part file in every run (a
// run that was cut off is resumed) and two destinations never share one.
std::string PartFilePath(const std::string& destination);

// Puts the whole part file in the destination's place, keeping the mode of a destination that
// exists and the part's modification time: a rename when both lie on one file system (the part
// synced first when the destination lies outside the updater's temporary folder), else a copy
// written beside the destination under a temporary name, synced and renamed over it. The
// destination's folder is made when missing. A program that has the old file open keeps it. False
// with the reason in `*error` when the file could not be placed; the destination is then as it
// was.
bool PlaceDownloadedFile(const std::string& part, const std::string& destination,
                         std::string* error);

// Removes PartFolder with every part file and stamp in it.
void RemovePartFiles();

}  // namespace brelvo
