/*
 * Keeps the record in a function-local static, which C++ constructs once even when threads race.
 */
#include "updater/core/paths.h"

namespace brelvo {

CPaths& CPaths::GetInstance() {
  static CPaths paths;
  return paths;
}

}  // namespace brelvo
