// Planted: a test may drive the system and use the test peers.
#include <unistd.h>

#include "tools/proxy-sim/sim.h"
