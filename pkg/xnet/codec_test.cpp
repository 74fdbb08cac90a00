/*
 * Checks the frame codec in both directions without a connection: Packet's output is compared byte
 * for byte or fed back to UnPack, and hand-built frames probe the length limits and the reply
 * kinds. A frame is a 4-byte little-endian length L, then L bytes of header and payload; the
 * header takes 13 bytes in a request and 14 in a reply, so empty frames are 17 and 18 bytes long.
 * MemIO plays the session's part, and its read position shows how far the decoder went before it
 * accepted or refused a frame.
 */
#include "pkg/xnet/codec.h"

#include <gtest/gtest.h>

#include <cstring>

#include "pkg/base/log/memory_logger.h"
#include "pkg/xnet/config.h"
#include "pkg/xnet/errors.h"

namespace pos::xnet {
namespace {

// Frames from memory; counts what was read.
class MemIO : public FrameIO {
 public:
  explicit MemIO(std::string data, uint32_t max = kDefaultMaxMsgSize)
      : data_(std::move(data)), max_(max) {}
  Status read(std::span<uint8_t> buf) override {
    // A short read fails whole and leaves pos_ where it was, so consumed() counts only reads that
    // succeeded. pos_ never passes the size, so the subtraction cannot wrap.
    if (data_.size() - pos_ < buf.size()) return Fail(ErrEOF);
    std::memcpy(buf.data(), data_.data() + pos_, buf.size());
    pos_ += buf.size();
    return {};
  }
  uint32_t maxMsgSize() const override { return max_; }
  log::Logger& logger() override { return log_; }
  size_t consumed() const { return pos_; }
  log::MemoryLogger log_;

 private:
  std::string data_;
  size_t pos_ = 0;
  uint32_t max_;
};

std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

TEST(Codec, PingRequestIsTheSeventeenBytes) {
  Message ping;
  ping.ReqCrcId = 0x6000001;
  ping.MsgID = 1;
  MemIO io("");
  auto frame = Code().Packet(ping, io);
  ASSERT_TRUE(frame);
  // L is 0x0D, the 13 header bytes alone. Then come the flag 0 of a request, 0x6000001 as 01 00 00
  // 06, and MsgID 1 in eight bytes, lowest first.
  const unsigned char want[] = {0x0D, 0, 0, 0, 0x00, 0x01, 0, 0, 0x06, 1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(*frame, std::string(reinterpret_cast<const char*>(want), sizeof want));

  Message reply;
  reply.Reply = true;
  MemIO io2("");
  // A reply has one byte more than a request, the error flag after the reply flag: 4 + 14 = 18,
  // and L leaves out its own four bytes.
  EXPECT_EQ(Code().Packet(reply, io2)->size(), 18u);
  EXPECT_EQ(Code().Packet(reply, io2)->substr(0, 4), Le32(14));
}

TEST(Codec, RoundTrips) {
  Message req;
  req.ReqCrcId = 0x60001001;
  req.MsgID = 0x0102030405060708ull;
  req.ReqData = R"({"a":1})";
  Message ok;
  ok.Reply = true;
  ok.ResCrcId = 0x77;
  ok.MsgID = 9;
  ok.ResData = "{\"x\":\"中\"}";
  Message bad;
  bad.Reply = true;
  bad.ResCrcId = 5;
  bad.MsgID = 3;
  bad.ResData = "ignored";
  bad.Err = Error("busy");
  bad.ErrCode = 500;
  for (const Message* m : {&req, &ok, &bad}) {
    MemIO enc("");
    auto frame = Code().Packet(*m, enc);
    ASSERT_TRUE(frame);
    MemIO dec(*frame);
    auto got = Code().UnPack(dec);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ((*got)->Reply, m->Reply);
    EXPECT_EQ((*got)->MsgID, m->MsgID);
    // The header has room for one type identifier, so the decoder fills the field of the message's
    // kind and the other stays 0.
    EXPECT_EQ((*got)->ReqCrcId, m->Reply ? 0u : m->ReqCrcId);
    EXPECT_EQ((*got)->ResCrcId, m->Reply ? m->ResCrcId : 0u);
    EXPECT_EQ((*got)->ReqData, m->ReqData);
    EXPECT_EQ((*got)->ResData, m->Err ? "" : m->ResData);
    EXPECT_EQ((*got)->Err.has_value(), m->Err.has_value());
    // Reading past the frame's end would eat into the next frame of a stream, so the count must
    // match exactly.
    EXPECT_EQ(dec.consumed(), frame->size());
  }
  // An error reply carries flag 1 and the LinkError JSON, whatever ResData holds.
  MemIO enc("");
  auto frame = Code().Packet(bad, enc);
  EXPECT_EQ((*frame)[5], 1);
  // The payload starts at 18, after 4 length bytes and the 14-byte reply header.
  EXPECT_EQ(frame->substr(18), R"({"err_code":500,"err_msg":"busy"})");
}

TEST(Codec, LengthLimitsAndShortFrames) {
  std::string header13 = std::string(1, '\0') + Le32(0x6000001) + std::string(8, '\0');
  struct Case {
    const char* name;
    std::string frame;
    const Error* want;  // null: accepted
    size_t consumed;    // bytes read before the outcome
  };
  // L covers the header too, so the largest request payload is 204800 - 13 = 204787 bytes.
  std::string max_body = header13 + std::string(204800 - 13, 'x');
  // The consumed counts pin the order of the checks. A length over the maximum, or 0, is refused
  // after its 4 bytes; L=12 is found too short only once the body is in, at 4 + 12 = 16. L=13
  // would do for a request, but the first byte 1 makes it a reply, which needs 14.
  std::vector<Case> cases = {
      {"L=204800 accepted", Le32(204800) + max_body, nullptr, 4 + 204800},
      {"L=204801 refused before the body", Le32(204801) + max_body + "x", &DataLenErr, 4},
      {"L=0 too short", Le32(0), &ErrMessageTooShort, 4},
      {"request L=12 too short", Le32(12) + header13.substr(0, 12), &ErrMessageTooShort, 16},
      {"reply L=13 too short", Le32(13) + std::string(1, '\1') + std::string(12, '\0'),
       &ErrMessageTooShort, 17},
  };
  for (const auto& c : cases) {
    MemIO io(c.frame);
    auto got = Code().UnPack(io);
    if (c.want == nullptr) {
      EXPECT_TRUE(got) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(Is(got.error(), *c.want)) << c.name << ": " << got.error().Text();
    }
    EXPECT_EQ(io.consumed(), c.consumed) << c.name;
  }
  EXPECT_EQ(DataLenErr.Text(), "receive data length error");
  EXPECT_EQ(ErrMessageTooShort.Text(), "message too short");

  // A smaller session maximum bounds L the same way.
  MemIO small(Le32(101) + std::string(101, '\0'), 100);
  EXPECT_TRUE(Is(Code().UnPack(small).error(), DataLenErr));
}

TEST(Codec, ReplyKinds) {
  auto reply = [](char err_flag, const std::string& payload) {
    // The explicit size 8 keeps the zero bytes of MsgID 7; without it the string would end at the
    // first of them.
    return Le32(static_cast<uint32_t>(14 + payload.size())) + std::string(1, '\1') +
           std::string(1, err_flag) + Le32(0x42) + std::string("\7\0\0\0\0\0\0\0", 8) + payload;
  };
  {
    MemIO io(reply(1, R"({"err_code":401,"err_msg":"x"})"));
    auto m = Code().UnPack(io);
    ASSERT_TRUE(m);
    EXPECT_TRUE((*m)->Reply);
    ASSERT_TRUE((*m)->Err);
    EXPECT_EQ((*m)->Err->Text(), "x");
    EXPECT_EQ((*m)->ErrCode, 401u);
    EXPECT_EQ((*m)->ResData, "");
    EXPECT_EQ((*m)->ResCrcId, 0x42u);
    EXPECT_EQ((*m)->MsgID, 7u);
  }
  {
    // Empty error payload: an error with empty text and code 0; the decoder's complaint is logged.
    MemIO io(reply(1, ""));
    auto m = Code().UnPack(io);
    ASSERT_TRUE(m);
    ASSERT_TRUE((*m)->Err);
    EXPECT_EQ((*m)->Err->Text(), "");
    EXPECT_EQ((*m)->ErrCode, 0u);
  }
  {
    // Bad JSON keeps what could be read.
    MemIO io(reply(1, R"({"err_code":403,"err_msg":7})"));
    auto m = Code().UnPack(io);
    ASSERT_TRUE(m) << m.error().Text();
    EXPECT_EQ((*m)->ErrCode, 403u);
  }
  {
    MemIO io(reply(0, ""));
    auto m = Code().UnPack(io);
    ASSERT_TRUE(m);
    EXPECT_FALSE((*m)->Err);
    EXPECT_EQ((*m)->ResData, "");
  }
  {
    // Reply flag 2 reads as a request with the 13-byte header.
    std::string f = Le32(13 + 2) + std::string(1, '\2') + Le32(0xa0000001) +
                    std::string("\5\0\0\0\0\0\0\0", 8) + "{}";
    MemIO io(f);
    auto m = Code().UnPack(io);
    ASSERT_TRUE(m);
    EXPECT_FALSE((*m)->Reply);
    EXPECT_EQ((*m)->ReqCrcId, 0xa0000001u);
    EXPECT_EQ((*m)->ReqData, "{}");
  }
}

TEST(Codec, LogsNoPayload) {
  Message login;
  login.ReqCrcId = 0x6000003;
  login.MsgID = 1;
  login.ReqData = R"({"Token":"secret-token"})";
  MemIO enc("");
  auto frame = Code().Packet(login, enc);
  MemIO dec(*frame);
  ASSERT_TRUE(Code().UnPack(dec));
  // Both directions are checked, and the hex form too, since a dump of the raw frame would give
  // the token away just as well.
  for (const auto* lg : {&enc.log_, &dec.log_}) {
    EXPECT_FALSE(lg->Contains("secret-token"));
    EXPECT_FALSE(lg->Contains(Hex("secret-token")));
  }
  // The length is still logged: 13 header bytes and 24 of JSON make 37.
  EXPECT_TRUE(dec.log_.Contains("[xnet] receive msg length: 37"));
}

}  // namespace
}  // namespace pos::xnet
