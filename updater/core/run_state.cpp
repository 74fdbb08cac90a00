/*
 * Holds the run's single record as a function-local static, whose first construction is
 * thread-safe.
 */
#include "updater/core/run_state.h"

namespace brelvo {

CRunState& CRunState::GetInstance() {
  static CRunState state;
  return state;
}

}  // namespace brelvo
