// Making a folder with all its missing parents, for the copy and transfer workers.
#pragma once

#include <string>
#include <system_error>

namespace brelvo {

// Makes the folder and every missing parent ("\" and "/" are separators). No error when the path
// exists already (whatever it is), when it has no separator (nothing is made), or when every
// missing folder could be made; else the error of the first folder that could not be made.
[[nodiscard]] std::error_code CreateFolderPath(const std::string& path);

}  // namespace brelvo
