// Planted: the bridge includes the core.
#include "core/pos/run.h"
#include "pkg/base/error.h"
