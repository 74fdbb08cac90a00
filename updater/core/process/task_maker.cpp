#include "updater/core/process/task_maker.h"

namespace brelvo {

std::unique_ptr<MessageThread> MakeUpdateTask(int /*task*/) { return nullptr; }

}  // namespace brelvo
