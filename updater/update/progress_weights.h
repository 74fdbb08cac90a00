// Weights of the work items of the update steps: the progress bars count weights, not bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brelvo {

// 0 for 0 bytes or less, 10 up to 1 MiB, 20 up to 2.5 MiB, 30 up to 5 MiB, 40 up to 10 MiB, 50
// above; each bound belongs to the lower step.
int SizeToProgressWeight(std::int64_t size);

// 0 when nothing exists at the path; the weight of a file's size, or of a folder's total size
// with its sub-folders. An unreadable file weighs 0.
int PathProgressWeight(const std::string& path);

// An install action by its type name (compared exactly): 1 for "run", "register",
// "setfileattr", "delete", "registry" and "ini"; the source's weight for "copy"; the archive's
// entry count for "unzip" (0 when it doesn't open); 0 for any other type. `args` are the
// action's arguments, the source or archive first.
int ActionProgressWeight(std::string_view type, const std::vector<std::string>& args);

// A restore item or rollback journal entry by its kind (0 copy, 1 delete, 2 registry,
// 3 unregister): the weight of its first path for a copy, 1 for the other three, 0 otherwise.
int RestoreItemProgressWeight(int kind, const std::string& first_path);
int RollbackItemProgressWeight(int kind, const std::string& first_path);

}  // namespace brelvo
