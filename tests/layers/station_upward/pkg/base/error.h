// Planted: the base includes the program folders above the bridge.
#pragma once
#include "pkg/dirs.h"
#include "platform/process.h"
