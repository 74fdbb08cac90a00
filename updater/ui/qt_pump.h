// Runs a message thread's loop on the Qt event loop of the calling (GUI) thread, so that the
// update process and the windows it makes share one thread as the run modes require.
#pragma once

#include <functional>

#include "updater/core/message_thread.h"

namespace brelvo {

// Starts pumping `thread` on the calling thread, which must own the QApplication: InitInstance
// runs now, and every post to the thread or its windows schedules DispatchPending on this event
// loop. When the thread takes WM_QUIT (ExitInstance has then run), `on_quit` is called on this
// thread. False, with ExitInstance run, when InitInstance failed. The thread must outlive the
// event loop's handling of its posts.
bool PumpOnQtEventLoop(MessageThread& thread, std::function<void()> on_quit);

}  // namespace brelvo
