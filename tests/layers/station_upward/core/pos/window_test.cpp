// Planted: a test of core reaches the bridge too.
#include "bridge/window.h"
