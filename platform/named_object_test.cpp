#include "platform/named_object.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;

// Names unique to this test process, so that parallel runs do not meet.
std::string Unique(const char* what) {
  return std::string(what) + "-" + std::to_string(::getpid());
}

TEST(NamedMutex, OneHolderPerNameUntilReleased) {
  std::string name = Unique("mutex");
  auto first = NamedMutex::Create(name);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto second = NamedMutex::Create(name);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), std::errc::file_exists);
  EXPECT_TRUE(NamedMutex::Create(Unique("other-mutex")).has_value());

  // Another process of the session sees it taken, too.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(NamedMutex::Create(name).has_value() ? 1 : 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  first->reset();
  EXPECT_TRUE(NamedMutex::Create(name).has_value());
}

TEST(NamedEvent, SetFromOutsideStaysSet) {
  std::string name = Unique("event");
  auto none = NamedEvent::Set(name);
  EXPECT_EQ(none, std::errc::connection_refused);

  auto ev = NamedEvent::Create(name);
  ASSERT_TRUE(ev.has_value()) << ev.error().message();
  EXPECT_EQ(NamedEvent::Create(name).error(), std::errc::address_in_use);
  auto w = (*ev)->Wait(20ms);
  ASSERT_TRUE(w.has_value());
  EXPECT_FALSE(*w);

  std::thread setter([&] {
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(NamedEvent::Set(name));
  });
  auto t0 = std::chrono::steady_clock::now();
  auto set = (*ev)->Wait(60s);
  setter.join();
  ASSERT_TRUE(set.has_value());
  EXPECT_TRUE(*set);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);  // set, not timed out
  EXPECT_TRUE(*(*ev)->Wait(0ms));                         // manual reset: stays set

  // A connection that writes nothing does not set a new event.
  auto other = NamedEvent::Create(Unique("event2"));
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(*(*other)->Wait(0ms));
}

TEST(NamedObjects, SessionScopedNames) {
  std::string a = SessionObjectName("pos_name");
  EXPECT_NE(a.find("pos_name"), std::string::npos);
  EXPECT_NE(a.find("/" + std::to_string(::getuid()) + "/"), std::string::npos);
  // The session of the test run is put back afterwards: later cases of this program find their
  // own processes by it.
  const char* outer = std::getenv("XDG_SESSION_ID");
  const std::optional<std::string> saved = outer ? std::optional<std::string>(outer) : std::nullopt;
  ::setenv("XDG_SESSION_ID", "test-session-7", 1);
  EXPECT_TRUE(SessionObjectName("pos_name").ends_with("/test-session-7"));
  if (saved) {
    ::setenv("XDG_SESSION_ID", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_SESSION_ID");
  }
}

}  // namespace
}  // namespace platform
