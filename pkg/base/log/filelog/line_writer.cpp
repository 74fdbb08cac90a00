#include "pkg/base/log/filelog/line_writer.h"

#include <algorithm>

namespace pos::log::filelog {

LineWriter::LineWriter(std::unique_ptr<RotatingFile> file,
                       std::function<void(const Error&)> on_error)
    : file_(std::move(file)), on_error_(std::move(on_error)) {}

LineWriter::~LineWriter() {
  Flush();
  std::thread t;
  {
    std::lock_guard lk(mu_);
    stop_ = true;
    t = std::move(thread_);
  }
  turn_.notify_one();
  if (t.joinable()) t.join();
}

void LineWriter::Write(std::string_view line) {
  std::unique_lock lk(mu_);
  changed_.wait(lk, [&] {
    return writer_ == Writer::kNone || pending_.empty() ||
           pending_.size() + line.size() <= kMaxPending;
  });
  pending_.append(line);
  ends_.push_back(pending_.size());
  ++added_;
  if (writer_ != Writer::kNone) return;
  writer_ = Writer::kCaller;
  WriteBatch(lk);
  if (pending_.empty()) {
    writer_ = Writer::kNone;
    return;
  }
  // More came meanwhile: the thread writes it, and the caller goes back to its own work.
  writer_ = Writer::kThread;
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  turn_.notify_one();
}

void LineWriter::Flush() {
  std::unique_lock lk(mu_);
  const uint64_t target = added_;
  changed_.wait(lk, [&] { return written_ >= target; });
}

void LineWriter::WriteBatch(std::unique_lock<std::mutex>& lk) {
  batch_.swap(pending_);
  batch_ends_.swap(ends_);
  const uint64_t lines = batch_ends_.size();
  lk.unlock();
  changed_.notify_all();  // room again for callers held back by kMaxPending
  WriteChunks();
  batch_.clear();
  batch_ends_.clear();
  lk.lock();
  written_ += lines;
  changed_.notify_all();
}

void LineWriter::WriteChunks() {
  // Never more than the file may hold, so that a chunk never fails where its lines would not.
  const size_t limit =
      static_cast<size_t>(std::clamp<int64_t>(file_->MaxBytes(), 1, static_cast<int64_t>(kChunk)));
  size_t begin = 0;
  size_t i = 0;
  while (i < batch_ends_.size()) {
    // Whole lines up to kChunk bytes, at least one.
    size_t end = batch_ends_[i++];
    while (i < batch_ends_.size() && batch_ends_[i] - begin <= limit) end = batch_ends_[i++];
    if (auto st = file_->Write(std::string_view(batch_).substr(begin, end - begin)); !st) {
      if (on_error_) on_error_(st.error());
    }
    begin = end;
  }
}

void LineWriter::Run() {
  std::unique_lock lk(mu_);
  for (;;) {
    turn_.wait(lk, [&] { return stop_ || writer_ == Writer::kThread; });
    if (writer_ != Writer::kThread) return;
    // Lines that come while the thread writes or lingers join the next batch without waking it.
    do {
      while (!pending_.empty()) WriteBatch(lk);
      turn_.wait_for(lk, kLinger, [&] { return stop_; });
    } while (!pending_.empty());
    writer_ = Writer::kNone;
  }
}

}  // namespace pos::log::filelog
