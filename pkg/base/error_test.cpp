#include "pkg/base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace pos {
namespace {

const Error ErrSample = Error::Sentinel("sample failure");

TEST(Error, WrapReadsContextThenCauseAndKeepsIdentity) {
  Error e = Wrap("failed to write updater.ini", Wrap("open", ErrSample));
  EXPECT_EQ(e.Text(), "failed to write updater.ini: open: sample failure");
  EXPECT_TRUE(Is(e, ErrSample));
  EXPECT_FALSE(Is(Error("sample failure"), ErrSample));  // same text, no identity
  EXPECT_FALSE(Is(e, Error("sample failure")));
  ASSERT_NE(e.Cause(), nullptr);
  EXPECT_EQ(e.Cause()->Text(), "open: sample failure");
}

TEST(Error, SystemCodeSurvivesWrapping) {
  Error e = Wrap("read", Error::FromErrno(ECONNRESET));
  EXPECT_EQ(e.SysCode(), ECONNRESET);
  EXPECT_EQ(Error("x").SysCode(), 0);
}

TEST(Error, ResultsCarryValueOrError) {
  auto half = [](int v) -> Result<int> {
    if (v % 2) return Fail("odd");
    return v / 2;
  };
  EXPECT_EQ(*half(4), 2);
  EXPECT_EQ(half(3).error().Text(), "odd");
  EXPECT_EQ(fmt::format("{}", Error("shown")), "shown");
}

}  // namespace
}  // namespace pos
