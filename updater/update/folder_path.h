// Making a folder with all its missing parents, for the copy and transfer workers.
#pragma once

#include <string>

namespace brelvo {

// Makes the folder and every missing parent ("\" and "/" are separators). True when the path
// exists already (whatever it is), when it has no separator (nothing is made), or when every
// missing folder could be made; false when one could not.
bool CreateFolderPath(const std::string& path);

}  // namespace brelvo
