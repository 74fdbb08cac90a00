// Passes: platform/ includes the operating system.
#include "platform/file_system.h"

#include <sys/stat.h>
