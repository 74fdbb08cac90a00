// Planted: a tool reaches the system and the station.
#include <unistd.h>

#include "core/pos/run.h"
