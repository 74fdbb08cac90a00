#include "pkg/error.h"
