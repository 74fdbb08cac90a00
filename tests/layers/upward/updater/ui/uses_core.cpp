#include <updater/core/paths.h>
