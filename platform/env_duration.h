// Durations that tests of the whole program shorten through the environment.
#pragma once

#include <chrono>

namespace platform {

// `fixed`, or the whole milliseconds that the variable `name` holds when they are shorter than
// `fixed` and at least `least`; anything else (unset, empty, not a number, out of that range) is
// `fixed`. A variable can only shorten the duration, never lengthen it.
std::chrono::milliseconds ShortenedByEnv(const char* name, std::chrono::milliseconds fixed,
                                         std::chrono::milliseconds least);

}  // namespace platform
