/*
 * Checks one coded error in its three forms: the text, the JSON payload and the text of the
 * station error made from it.
 */
#include "pkg/base/errors/errors.h"

#include <gtest/gtest.h>

namespace pos::errors {
namespace {

TEST(CodedError, TextAndPayload) {
  struct Case {
    uint32_t code;
    const char* msg;
    const char* text;
    const char* json;
  };
  // The rows cover UTF-8 text kept as it is, an empty message, the largest uint32_t code, and a
  // quote that is escaped in the JSON only.
  for (const Case& c : {
           Case{400001, "未初始化", "code: 400001, msg: 未初始化",
                R"({"errCode":400001,"errMsg":"未初始化"})"},
           Case{500, "连接代理失败", "code: 500, msg: 连接代理失败",
                R"({"errCode":500,"errMsg":"连接代理失败"})"},
           Case{500, "", "code: 500, msg: ", R"({"errCode":500,"errMsg":""})"},
           Case{4294967295u, "a\"b", "code: 4294967295, msg: a\"b",
                R"({"errCode":4294967295,"errMsg":"a\"b"})"},
       }) {
    Error e(c.code, c.msg);
    EXPECT_EQ(e.Text(), c.text);
    EXPECT_EQ(e.Payload(), c.json);
    EXPECT_EQ(e.AsError().Text(), c.text);
  }
}

}  // namespace
}  // namespace pos::errors
