// Planted: the top includes what it likes below it.
#include "core/pos/run.h"
#include "pkg/dirs.h"
