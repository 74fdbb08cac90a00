// Planted: product code includes a test peer.
#include "tools/proxy-sim/sim.h"
