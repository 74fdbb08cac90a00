/*
 * Carries pushes from Put to one task through a bounded channel and batches the log lines for
 * refusals. Put counts a refusal by a full queue and tries to log it at once; the task later logs
 * what came too soon after the last line. Both share the counters under `refused_mu_`, while Stop
 * gives the task its deadline through `stop_by_`.
 */
#include "core/pos/proxy_handler/push_queue.h"

namespace pos::core::proxy_handler {

PushQueue::PushQueue(Handle handle, PushQueueTexts texts, PushQueueOptions options)
    : handle_(std::move(handle)),
      texts_(std::move(texts)),
      options_(options),
      items_(options.capacity) {
  task_.Go([this] { Work(); });
}

PushQueue::~PushQueue() {
  Stop();
  task_.Join();
}

void PushQueue::Stop() {
  if (items_.Closed()) return;
  // The deadline must be in place before Close lets the task see the end.
  stop_by_ = Clock::now() + options_.stop_grace;
  items_.Close();
}

bool PushQueue::Put(log::Logger& lg, xnet::MessagePtr msg) {
  const uint64_t id = msg->MsgID;
  if (items_.TrySend(Item{&lg, std::move(msg)})) return true;
  if (items_.Closed()) {
    lg.Errorf("{}, push {} refused", texts_.stopped, id);
    return false;
  }
  {
    std::lock_guard lk(refused_mu_);
    refused_lg_ = &lg;
    ++refused_;
    ++refused_all_;
  }
  (void)LogRefusals(false);
  return false;
}

std::optional<PushQueue::Clock::time_point> PushQueue::LogRefusals(bool now_anyway) {
  // The line is written under the lock, so that the lines' totals never appear out of order.
  std::lock_guard lk(refused_mu_);
  if (refused_ == 0) return std::nullopt;
  const auto now = Clock::now();
  // The first refusal is logged at once as 1 (1 in all); with a 1 s interval, five more within
  // that second wait and come out together as 5 (6 in all).
  if (!now_anyway && last_line_ && now - *last_line_ < options_.refusal_interval) {
    return *last_line_ + options_.refusal_interval;
  }
  refused_lg_->Errorf("{}, refused pushes: {} ({} in all)", texts_.full, refused_, refused_all_);
  refused_ = 0;
  last_line_ = now;
  return std::nullopt;
}

void PushQueue::Work() {
  for (;;) {
    // While refusals wait for their line, the task wakes for it even when no push comes.
    std::optional<Item> item;
    if (auto due = LogRefusals(false)) {
      item = items_.RecvFor(*due - Clock::now());
    } else {
      item = items_.Recv();
    }
    if (!item) {
      // No item means a timeout or the end; after a timeout the loop goes round again, and
      // LogRefusals writes the line that is due.
      if (items_.Closed() && items_.Size() == 0) break;
      continue;
    }
    if (Clock::now() >= stop_by_.load()) {
      item->lg->Errorf("{}, push {} dropped", texts_.stopped, item->msg->MsgID);
      continue;
    }
    handle_(*item->lg, *item->msg);
  }
  (void)LogRefusals(true);
}

}  // namespace pos::core::proxy_handler
