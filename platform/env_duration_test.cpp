/*
 * Runs the duration lookup over unset, empty, accepted, boundary and malformed values of one
 * variable.
 */
#include "platform/env_duration.h"

#include <gtest/gtest.h>

#include "platform/env_test_support.h"

namespace platform {
namespace {

TEST(ShortenedByEnv, OnlyShortensWithinItsRange) {
  using std::chrono::milliseconds;
  const milliseconds fixed(10000), least(1);
  struct Case {
    const char* value;  // null: not set
    milliseconds want;
  };
  for (const Case& c : {Case{nullptr, fixed}, Case{"", fixed}, Case{"500", milliseconds(500)},
                        Case{"1", milliseconds(1)}, Case{"0", fixed}, Case{"-1", fixed},
                        Case{"10000", fixed}, Case{"60000", fixed}, Case{"5s", fixed}}) {
    // A new guard for each case restores the variable before the next one starts. With `fixed` at
    // 10000, the value "10000" is no shortening and "5s" fails on its trailing letter.
    platform::EnvGuard env;
    if (c.value != nullptr) {
      env.Set("POS_TEST_SHORTENED_MS", c.value);
    } else {
      env.Unset("POS_TEST_SHORTENED_MS");
    }
    EXPECT_EQ(ShortenedByEnv("POS_TEST_SHORTENED_MS", fixed, least), c.want)
        << (c.value ? c.value : "(not set)");
  }
}

}  // namespace
}  // namespace platform
