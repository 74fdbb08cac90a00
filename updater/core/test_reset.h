// One hook that puts the updater's process-wide objects back to their first state, so that every
// test binary also passes when all its tests run in one process. A singleton registers its reset
// once, when it is first made; production code never calls ResetSingletonsForTests.
#pragma once

#include <functional>

namespace brelvo {

// Adds a reset to the list; resets run in the reverse order of their registration.
void RegisterResetForTests(std::function<void()> reset);

// Runs every registered reset. Call it only while no other updater thread runs.
void ResetSingletonsForTests();

}  // namespace brelvo
