#include "pkg/xnet/codec.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/hex.h"

namespace pos::xnet {

namespace {

void PutLE(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint64_t GetLE(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Appends the frame's length and header to `out` and gives its payload: the message's own
// bytes, or an error reply's LinkError text, made into `error_payload`.
Status AppendHead(const Message& msg, FrameIO& io, std::string& out, std::string_view& payload,
                  std::string& error_payload) {
  if (msg.Reply && msg.Err) {
    error_payload = LinkError{msg.ErrCode, msg.Err->Text()}.ToJson();
    payload = error_payload;
  } else {
    payload = msg.Reply ? msg.ResData : msg.ReqData;
  }
  size_t header = msg.Reply ? kReplyHeaderLen : kRequestHeaderLen;
  uint64_t len = payload.size() + header;
  if (len > UINT32_MAX) return Fail(Error("frame payload too large"));
  io.logger().Debugf("msg: {}", len);

  PutLE(out, len, 4);
  if (msg.Reply) {
    out.push_back(1);
    out.push_back(msg.Err ? 1 : 0);
    PutLE(out, msg.ResCrcId, 4);
  } else {
    out.push_back(0);
    PutLE(out, msg.ReqCrcId, 4);
  }
  PutLE(out, msg.MsgID, 8);
  return {};
}

}  // namespace

std::string Hex(std::string_view bytes) { return platform::HexLower(bytes); }

Result<std::string> Code::Packet(const Message& msg, FrameIO& io) {
  std::string frame;
  if (auto st = PacketInto(msg, io, frame); !st) return Fail(st.error());
  return frame;
}

Status Code::PacketInto(const Message& msg, FrameIO& io, std::string& out) {
  if (out.empty()) {
    out.reserve(4 + kReplyHeaderLen + (msg.Reply ? msg.ResData.size() : msg.ReqData.size()));
  }
  std::string error_payload;
  std::string_view payload;
  if (auto st = AppendHead(msg, io, out, payload, error_payload); !st) return st;
  out.append(payload);
  return {};
}

Status Code::PacketHeadInto(const Message& msg, FrameIO& io, std::string& out,
                            std::string_view& payload) {
  std::string error_payload;
  if (auto st = AppendHead(msg, io, out, payload, error_payload); !st) return st;
  if (!error_payload.empty()) {
    // The text goes with this call: it is written here.
    out.append(payload);
    payload = {};
  }
  return {};
}

Result<MessagePtr> Code::UnPack(FrameIO& io) {
  uint8_t len_bytes[4];
  if (auto st = io.read(len_bytes); !st) return Fail(st.error());
  uint32_t len = static_cast<uint32_t>(GetLE(len_bytes, 4));
  if (len > io.maxMsgSize()) return Fail(DataLenErr);
  io.logger().Debugf("[xnet] receive msg length: {}", len);

  // The header is read apart and the payload straight into its own buffer, which is allocated
  // only now that L is known to be within the maximum.
  auto read = [&io](uint8_t* dst, size_t n) -> Status {
    if (n == 0) return {};
    auto st = io.read(std::span<uint8_t>(dst, n));
    if (!st) io.logger().Debugf("[xnet] receive msg err: {}", st.error());
    return st;
  };
  uint8_t p[kReplyHeaderLen] = {};
  const size_t first = std::min<size_t>(len, sizeof p);
  if (auto st = read(p, first); !st) return Fail(st.error());
  if (len < 1) return Fail(ErrMessageTooShort);
  bool reply = p[0] == 1;
  size_t header = reply ? kReplyHeaderLen : kRequestHeaderLen;
  if (len < header) return Fail(ErrMessageTooShort);
  std::optional<Error> body_err;
  std::string payload;
  const size_t size = len - header;
  // The second argument can be the whole capacity (libstdc++ 12): only `size` bytes are filled.
  payload.resize_and_overwrite(size, [&](char* dst, size_t) {
    size_t have = first - header;  // payload bytes that came with the header
    std::memcpy(dst, p + header, have);
    if (auto st = read(reinterpret_cast<uint8_t*>(dst) + have, size - have); !st) {
      body_err = st.error();
    }
    return size;
  });
  if (body_err) return Fail(*body_err);
  // Payloads are not logged: a login frame carries the token.
  if (io.logger().Enabled(log::Level::kDebug)) {
    io.logger().Debugf("[xnet] receive msg: {} (+{} payload bytes)",
                       Hex(std::string_view(reinterpret_cast<const char*>(p), header)),
                       len - header);
  }

  auto msg = std::make_shared<Message>();
  msg->Reply = reply;
  size_t off = 1;
  bool is_error = false;
  if (reply) {
    is_error = p[off] == 1;
    off += 1;
  }
  uint32_t type = static_cast<uint32_t>(GetLE(p + off, 4));
  off += 4;
  msg->MsgID = GetLE(p + off, 8);

  if (reply && is_error) {
    LinkError le;
    if (auto st = LinkError::FromJson(payload, le); !st) {
      io.logger().Errorf("{}", st.error());
    }
    msg->Err = Error(le.err_msg);
    msg->ErrCode = le.err_code;
    msg->ResCrcId = type;
    io.logger().Debugf("[xnet] receive msg, msg_id: {}, err_code: {}, err: {}", msg->MsgID,
                       msg->ErrCode, msg->Err->Text());
    return msg;
  }
  if (reply) {
    msg->ResCrcId = type;
    msg->ResData = std::move(payload);
  } else {
    msg->ReqCrcId = type;
    msg->ReqData = std::move(payload);
  }
  io.logger().Debugf("[xnet] receive msg, msg_id: {}, req_crc: {:x}, reply: {}", msg->MsgID,
                     msg->ReqCrcId, msg->Reply);
  return msg;
}

}  // namespace pos::xnet
