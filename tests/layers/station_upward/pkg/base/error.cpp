#include "pkg/base/error.h"
