/*
 * Turns the build's macros into the constants that the header declares.
 */
#include "pkg/settings.h"

// The values come from the build (pkg/CMakeLists.txt); these are the fallbacks of a bare compile.
#ifndef POS_APP_NAME
#define POS_APP_NAME "pos"
#endif
#ifndef POS_DISTRIBUTION
#define POS_DISTRIBUTION "5"
#endif
#ifndef POS_APP_VERSION
#define POS_APP_VERSION "1"
#endif
#ifndef POS_DEBUG
#define POS_DEBUG "1"
#endif
#ifndef POS_FILE_VERSION
#define POS_FILE_VERSION ""
#endif
#ifndef POS_LOCK_NOTE_SUFFIX
#define POS_LOCK_NOTE_SUFFIX "zvk5pos.l"
#endif

namespace pos {

// sizeof counts the terminating NUL, hence the minus one; a suffix of another length stops the
// build here.
static_assert(sizeof(POS_LOCK_NOTE_SUFFIX) - 1 == 9, "the lock note suffix has 9 characters");

// A const at namespace scope is local to its file by default; the header's extern declarations
// give these external linkage.
const std::string_view appName = POS_APP_NAME;
const std::string_view distribution = POS_DISTRIBUTION;
const std::string_view appVersion = POS_APP_VERSION;
const std::string_view debug = POS_DEBUG;
const std::string_view appIconDarwinPath = "resources/icon.icns";
const std::string_view appIconDefaultPath = "resources/icon.png";
const std::string_view buildFileVersion = POS_FILE_VERSION;
const std::string_view lockNoteSuffix = POS_LOCK_NOTE_SUFFIX;

}  // namespace pos
