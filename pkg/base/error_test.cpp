/*
 * Checks how an error behaves once it is wrapped and returned. Wrapping puts a context before the
 * text, while the sentinel identity and the error code of the cause stay reachable from the
 * outermost error. Codes are tried in the generic, the system and a private category, and the last
 * test passes values and errors through a result.
 */
#include "pkg/base/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace pos {
namespace {

const Error ErrSample = Error::Sentinel("sample failure");

TEST(Error, WrapReadsContextThenCauseAndKeepsIdentity) {
  Error e = Wrap("failed to write updater.ini", Wrap("open", ErrSample));
  EXPECT_EQ(e.Text(), "failed to write updater.ini: open: sample failure");
  EXPECT_TRUE(Is(e, ErrSample));
  EXPECT_FALSE(Is(Error("sample failure"), ErrSample));  // same text, no identity
  // A plain error used as the sentinel has no identity, so it matches nothing, not even a chain
  // that ends in the same text.
  EXPECT_FALSE(Is(e, Error("sample failure")));
  ASSERT_NE(e.Cause(), nullptr);
  EXPECT_EQ(e.Cause()->Text(), "open: sample failure");
}

TEST(Error, SystemCodeSurvivesWrapping) {
  Error e = Wrap("read", Error::FromCode(std::error_code(ECONNRESET, std::generic_category())));
  EXPECT_EQ(e.SysCode(), ECONNRESET);
  EXPECT_EQ(Error("x").SysCode(), 0);
}

// A code of a category of its own, as a library reports it.
class SampleCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "sample"; }
  std::string message(int value) const override {
    return "sample failure " + std::to_string(value);
  }
};

TEST(Error, CodeKeepsItsCategoryAndText) {
  const std::error_code refused(ECONNREFUSED, std::system_category());
  Error e = Error::FromCode(refused, "connect");
  EXPECT_EQ(e.Text(), "connect: " + refused.message());
  EXPECT_EQ(e.Code(), refused);
  EXPECT_EQ(e.Code(), std::errc::connection_refused);
  // The outer error is given no code of its own, so Code() has to find the one of its cause.
  EXPECT_EQ(Wrap("dial", e).Code(), refused);
  EXPECT_EQ(e.SysCode(), ECONNREFUSED);

  // An error_code refers to its category by address, so the category must outlive every code made
  // from it.
  static const SampleCategory sample;
  // The number is the same as in the system error above, so that only the category can tell the
  // two apart.
  Error own = Wrap("load", Error::FromCode(std::error_code(ECONNREFUSED, sample)));
  EXPECT_EQ(own.Text(), "load: sample failure " + std::to_string(ECONNREFUSED));
  EXPECT_EQ(&own.Code().category(), &sample);
  EXPECT_EQ(own.SysCode(), 0);  // not an errno, whatever its number
  EXPECT_FALSE(Error("x").Code());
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
