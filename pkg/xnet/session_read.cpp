// The reading half of a session: frames are decoded on the I/O thread as soon as they are whole.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pkg/xnet/session.h"

namespace pos::xnet {

using Clock = Context::Clock;

namespace {

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

// ---- Reading -----------------------------------------------------------------------------------

RecvQueue& ProxySession::Recv() {
  {
    std::lock_guard lk(mu_);
    if (!recvq_) {
      recvq_ = std::make_unique<RecvQueue>(static_cast<size_t>(std::max(cfg_.RecvChSize, 1)));
      if (IsClosed()) recvq_->Close();
      conn_->Post([this] { StartReading(); });
    }
  }
  return *recvq_;
}

void ProxySession::Start(std::function<void(MessagePtr)> sink) {
  conn_->Post([this, sink = std::move(sink)]() mutable {
    sink_ = std::move(sink);
    StartReading();
  });
}

void ProxySession::StartReading() {
  if (reading_) return;
  reading_ = true;
  frame_start_ = Clock::now();
  ReadMore();
}

Status ProxySession::read(std::span<uint8_t> buf) {
  if (rlen_ - rpos_ < buf.size()) return Fail(ErrEOF);
  if (!buf.empty()) std::memcpy(buf.data(), rbuf_.data() + rpos_, buf.size());
  rpos_ += buf.size();
  return {};
}

void ProxySession::ReadMore() {
  if (IsClosed()) return;
  if (rpos_ > 0) {
    std::memmove(rbuf_.data(), rbuf_.data() + rpos_, rlen_ - rpos_);
    rlen_ -= rpos_;
    rpos_ = 0;
  }
  if (cfg_.ReadDeadLine.count() > 0) read_deadline_->Set(frame_start_ + cfg_.ReadDeadLine);
  read_timed_out_ = false;
  conn_->AsyncRead(rbuf_.data() + rlen_, rbuf_.size() - rlen_,
                   [this](const boost::system::error_code& ec, size_t n) { OnRead(ec, n); });
}

void ProxySession::OnRead(const boost::system::error_code& ec, size_t n) {
  read_deadline_->Clear();
  rlen_ += n;
  if (ec) {
    if (IsClosed()) return;  // closed by its owner
    Error err = read_timed_out_ ? Wrap("read", ErrIOTimeout) : IoError(ec, "read");
    logger_->Errorf("Session read, err: {}", err);
    if (length_done_) {
      logger_->Debugf("[xnet] receive msg length: {}", Le32(rbuf_.data() + rpos_));
      logger_->Debugf("[xnet] receive msg err: {}", err);
    }
    return ReadFailed(err);
  }
  if (DecodeFrames()) ReadMore();
}

bool ProxySession::DecodeFrames() {
  try {
    for (;;) {
      size_t avail = rlen_ - rpos_;
      if (avail < 4) return true;
      uint32_t len = Le32(rbuf_.data() + rpos_);
      if (!length_done_) {
        length_done_ = true;
        frame_start_ = Clock::now();  // the body's own read begins
      }
      if (len <= cfg_.MaxMsgSize && avail - 4 < len) {
        // The body buffer grows only for a length within the maximum.
        if (rbuf_.size() < size_t{len} + 4) {
          std::memmove(rbuf_.data(), rbuf_.data() + rpos_, avail);
          rlen_ = avail;
          rpos_ = 0;
          rbuf_.resize(size_t{len} + 4);
        }
        return true;
      }
      // A whole frame, or a length the codec refuses.
      auto msg = codec_->UnPack(*this);
      length_done_ = false;
      frame_start_ = Clock::now();
      if (!msg) {
        ReadFailed(msg.error());
        return false;
      }
      if (sink_) {
        sink_(std::move(*msg));
      } else if (recvq_ && !recvq_->SendOrPark(std::move(*msg), [this] {
                   conn_->Post([this] {
                     if (DecodeFrames()) ReadMore();
                   });
                 })) {
        return false;  // the queue is full: go on once there is room
      }
    }
  } catch (const std::exception& e) {
    logger_->Errorf("Recv, err: {}", e.what());
    ReadFailed(Error(e.what()));
    return false;
  }
}

void ProxySession::ReadFailed(const Error& err) {
  // A peer that resets the connection is an ordinary end, not worth an error line.
  if (!IsClosed() && err.SysCode() != ECONNRESET) logger_->Errorf("session unpack err: {}", err);
  (void)Close();
}

}  // namespace pos::xnet
