// State of core/pos that the start-up sets up before the worker's tasks run.
#pragma once

#include <variant>

#include "pkg/base/channel.h"

namespace pos::core {

// One slot: the proxy link's start puts a value in when a release check is due, the release
// checker takes it.
inline Channel<std::monostate> hasUpdate{1};

}  // namespace pos::core
