// Planted: a folder of sources that the table does not name.
#include "updater/core/log.h"
