// The folders that the program derives from its own location, computed once on first use
// (before main in practice: the start-up reads them first) and only read afterwards.
#pragma once

#include <string>

namespace pos {

// The folder of the running executable; empty when its path cannot be found.
const std::string& baseDir();
// The parent folder of baseDir (the installation root); "." when baseDir is empty.
const std::string& rootDir();
// Where the program's data lie: baseDir in this build.
const std::string& dataDir();
// dataDir joined with "resources".
const std::string& assetsRoot();

}  // namespace pos
