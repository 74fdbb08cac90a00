// Frames of the proxy link: a length prefix, a small fixed header and a JSON payload.
//
//   request or push: L(4) 0(1)            type(4) number(8) payload   L = payload + 13
//   reply:           L(4) 1(1) errflag(1) type(4) number(8) payload   L = payload + 14
//
// All integers little-endian; L counts the bytes after itself. An error reply's payload is the
// JSON of LinkError.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pkg/base/coding/errors.h"
#include "pkg/base/log/logger.h"
#include "pkg/xnet/message.h"

namespace pos::xnet {

using coding::DataLenErr;
using coding::ErrMessageTooShort;

inline constexpr size_t kRequestHeaderLen = 13;  // flag, type, number
inline constexpr size_t kReplyHeaderLen = 14;    // flag, error flag, type, number

// What the codec needs of a session: a full read with the read deadline, the largest accepted
// frame length and the logger.
class FrameIO {
 public:
  virtual ~FrameIO() = default;
  virtual Status read(std::span<uint8_t> buf) = 0;
  virtual uint32_t maxMsgSize() const = 0;
  virtual log::Logger& logger() = 0;
};

class Codec {
 public:
  virtual ~Codec() = default;
  // The whole frame of `msg`, ready for one write.
  virtual Result<std::string> Packet(const Message& msg, FrameIO& io) = 0;
  // Packet, appended to `out` (several frames then go out in one write).
  virtual Status PacketInto(const Message& msg, FrameIO& io, std::string& out) {
    auto f = Packet(msg, io);
    if (!f) return Fail(f.error());
    out += *f;
    return {};
  }
  // PacketInto without copying a large payload: appends the frame's length and header to `out`
  // and sets `payload` to the bytes that must follow them (they stay in `msg`); the frame is
  // `out`'s new bytes and then `payload`. By default the whole frame is appended.
  virtual Status PacketHeadInto(const Message& msg, FrameIO& io, std::string& out,
                                std::string_view& payload) {
    payload = {};
    return PacketInto(msg, io, out);
  }
  // Reads exactly one frame. Fails with DataLenErr, before any byte of the body is read (and
  // before the body buffer is allocated), when L exceeds io.maxMsgSize(); with
  // ErrMessageTooShort when L cannot hold the header; read errors are returned unchanged.
  virtual Result<MessagePtr> UnPack(FrameIO& io) = 0;
};

// The codec of the proxy link. Stateless.
class Code : public Codec {
 public:
  Result<std::string> Packet(const Message& msg, FrameIO& io) override;
  Status PacketInto(const Message& msg, FrameIO& io, std::string& out) override;
  Status PacketHeadInto(const Message& msg, FrameIO& io, std::string& out,
                        std::string_view& payload) override;
  Result<MessagePtr> UnPack(FrameIO& io) override;
};

// Lower-case hexadecimal of `bytes`, two digits per byte.
std::string Hex(std::string_view bytes);

}  // namespace pos::xnet
