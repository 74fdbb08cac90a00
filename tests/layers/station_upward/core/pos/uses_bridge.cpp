// Planted: core reaches past the shell to the bridge.
#include "bridge/window.h"
