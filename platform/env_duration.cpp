/*
 * Reads a shorter duration from the environment, falling back to the fixed one.
 */
#include "platform/env_duration.h"

#include <cstdlib>

namespace platform {

std::chrono::milliseconds ShortenedByEnv(const char* name, std::chrono::milliseconds fixed,
                                         std::chrono::milliseconds least) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fixed;
  char* end = nullptr;
  const long long ms = std::strtoll(text, &end, 10);
  // Text without digits leaves end at its start, and strtoll clamps overflow to its limits, so
  // both give `fixed`.
  if (*end != '\0' || ms < least.count() || ms >= fixed.count()) return fixed;
  return std::chrono::milliseconds(ms);
}

}  // namespace platform
