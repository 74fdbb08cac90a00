#include "pkg/base/log/logger.h"

#include <cstdlib>

namespace pos::log {

void Logger::Exit() {
  Sync();
  std::_Exit(1);
}

void Logger::Die() {
  Exit();
  std::_Exit(1);
}

}  // namespace pos::log
