// Planted: pkg includes api by a relative path.
#include "../../api/proxy/response.h"
#include "pkg/base/error.h"
