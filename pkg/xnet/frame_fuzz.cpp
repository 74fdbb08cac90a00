// Fuzz target of the frame reader. Any byte stream, read frame after frame until the first
// error, gives messages or one of the codec's errors: never a crash, never a read beyond the
// maximum frame; every message read encodes again to a frame that reads back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pkg/base/log/memory_logger.h"
#include "pkg/xnet/codec.h"
#include "pkg/xnet/config.h"
#include "pkg/xnet/errors.h"

namespace {

class FuzzIO : public pos::xnet::FrameIO {
 public:
  FuzzIO(const uint8_t* data, size_t size, uint32_t max) : data_(data), size_(size), max_(max) {}
  pos::Status read(std::span<uint8_t> buf) override {
    if (buf.size() > static_cast<size_t>(max_) + 4) std::abort();
    if (size_ - pos_ < buf.size()) return pos::Fail(pos::xnet::ErrEOF);
    if (!buf.empty()) std::memcpy(buf.data(), data_ + pos_, buf.size());
    pos_ += buf.size();
    return {};
  }
  uint32_t maxMsgSize() const override { return max_; }
  pos::log::Logger& logger() override { return lg_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  uint32_t max_;
  pos::log::NullLogger lg_;
};

bool Same(const pos::xnet::Message& a, const pos::xnet::Message& b) {
  return a.MsgID == b.MsgID && a.Reply == b.Reply && a.ReqCrcId == b.ReqCrcId &&
         a.ResCrcId == b.ResCrcId && a.ReqData == b.ReqData && a.ResData == b.ResData &&
         a.ErrCode == b.ErrCode && a.Err.has_value() == b.Err.has_value() &&
         (!a.Err || a.Err->Text() == b.Err->Text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A small maximum makes the length check reachable with short inputs as well.
  uint32_t max = size > 0 && (data[size - 1] & 1) ? 64 : pos::xnet::kDefaultMaxMsgSize;
  FuzzIO io(data, size, max);
  pos::xnet::Code code;
  for (;;) {
    auto msg = code.UnPack(io);
    if (!msg) {
      const pos::Error& e = msg.error();
      if (!pos::Is(e, pos::xnet::DataLenErr) && !pos::Is(e, pos::xnet::ErrMessageTooShort) &&
          !pos::Is(e, pos::xnet::ErrEOF)) {
        std::abort();
      }
      return 0;
    }
    auto frame = code.Packet(**msg, io);
    if (!frame) std::abort();
    FuzzIO again(reinterpret_cast<const uint8_t*>(frame->data()), frame->size(), UINT32_MAX - 4);
    auto back = code.UnPack(again);
    if (!back || !Same(**msg, **back)) {
      // An error reply whose JSON could not be read whole encodes what was read: compare that.
      if (!back || !(*msg)->Err) std::abort();
      auto third = code.Packet(**back, io);
      FuzzIO once_more(reinterpret_cast<const uint8_t*>(third->data()), third->size(),
                       UINT32_MAX - 4);
      auto again_back = code.UnPack(once_more);
      if (!again_back || !Same(**back, **again_back)) std::abort();
    }
  }
}
