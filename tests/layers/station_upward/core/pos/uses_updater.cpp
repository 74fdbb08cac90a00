// Planted: the station includes the updater.
#include "updater/core/paths.h"
