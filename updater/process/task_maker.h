// How the update process and the check-only process get the thread of a task. A task thread is a
// MessageThread that the process starts itself; what the process relies on in it:
//  - its first message is WMU_SET_OWNER with the process's thread id in wParam, its second
//    WMU_THREAD_ACTION THREAD_START, which begins the work;
//  - it posts WMU_TASK_COMPLETE (wParam: its task number) to the owner when its work is done and
//    WMU_ERROR (wParam: an error code, data: the text) for a failure, and passes questions and
//    register warnings on to the owner;
//  - on WMU_THREAD_ACTION THREAD_CANCEL it stops its work and its loop ends (PostQuit to itself);
//    on WM_QUIT its loop ends;
//  - it receives WMU_QUESTION_ANSWER and WMU_REGISTER_WARNING_ANSWER from the owner.
#pragma once

#include <functional>
#include <memory>

#include "platform/registry_store.h"
#include "updater/core/message_thread.h"

namespace brelvo {

// Makes the (not yet started) thread of TASK_CHECKVERSION, TASK_DOWNLOAD, TASK_INSTALL or
// TASK_ROLLBACK; null when the task has no thread or it can't be made (the run then ends).
using TaskThreadMaker = std::function<std::unique_ptr<MessageThread>(int task)>;

// The tasks of updater/update: CCheckVersion, CDownload, CInstall, CRollback; the last two
// change the registry values in `registry` (not owned, outlives the maker).
TaskThreadMaker UpdateTasks(platform::RegistryStore& registry);

}  // namespace brelvo
