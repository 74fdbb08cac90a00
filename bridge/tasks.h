// The bridge's tasks are a set of joined threads.
#pragma once

#include "pkg/base/task_set.h"

namespace bridge {

using TaskSet = pos::TaskSet;

}  // namespace bridge
