/*
 * Put passes pushes through a bounded channel to Work, which runs the handler on the queue's own
 * task; after Stop, Work drains what is left, handling or dropping each push by the deadline.
 */
#include "core/pos/proxy_handler/print_queue.h"

namespace pos::core::proxy_handler {

PrintQueue::PrintQueue(Handle handle, size_t capacity, std::chrono::milliseconds stop_grace)
    : handle_(std::move(handle)), capacity_(capacity), stop_grace_(stop_grace), items_(capacity) {
  task_.Go([this] { Work(); });
}

PrintQueue::~PrintQueue() {
  Stop();
  task_.Join();
}

void PrintQueue::Stop() {
  if (items_.Closed()) return;
  // Set before Close, so that pushes received after the close are measured against this deadline
  // and not the initial max().
  stop_by_ = std::chrono::steady_clock::now() + stop_grace_;
  items_.Close();
}

bool PrintQueue::Put(log::Logger& lg, xnet::MessagePtr msg) {
  const uint64_t id = msg->MsgID;
  if (items_.TrySend(Item{&lg, std::move(msg)})) return true;
  if (items_.Closed()) {
    lg.Errorf("fault to print, err: printer stopped, push {} refused", id);
  } else {
    lg.Errorf("fault to print, err: print queue full ({} jobs wait), push {} refused", capacity_,
              id);
  }
  return false;
}

void PrintQueue::Work() {
  while (auto item = items_.Recv()) {
    // Checked before a push starts: a handler already running is not cut short, so the
    // destructor's join can outlast the grace.
    if (std::chrono::steady_clock::now() >= stop_by_.load()) {
      item->lg->Errorf("fault to print, err: printer stopped, push {} dropped", item->msg->MsgID);
      continue;
    }
    handle_(*item->lg, *item->msg);
  }
}

}  // namespace pos::core::proxy_handler
