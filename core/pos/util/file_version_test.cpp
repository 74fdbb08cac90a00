/*
 * Builds small PE images in a temporary file to check which version string is chosen from each,
 * then checks the test binary's own version against the build's constant.
 */
#include "core/pos/util/file_version.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "pkg/settings.h"
#include "platform/pe_test_image.h"

namespace pos::core::util {
namespace {

using namespace platform::testing;

TEST(FileVersion, StringTableChoice) {
  struct Case {
    const char* what;
    // Each pair is a resource language and its version block. That language is matched only
    // against 1033 and 0, so a lone 2052 resource gives empty text, although a 2052 table inside a
    // 1033 resource could be picked.
    std::vector<std::pair<uint16_t, Blob>> versions;
    const char* want;
  };
  auto table = [](const char16_t* lang, const char16_t* v) {
    return Table{lang, {{u"FileVersion", v}}};
  };
  std::vector<Case> cases = {
      {"neutral table first",
       {{1033, VersionBlock({table(u"040904b0", u"1.0.0.1"), table(u"000004b0", u"2.0.0.2")})}},
       "2.0.0.2"},
      {"then 1033",
       {{1033, VersionBlock({table(u"080404b0", u"3.0.0.3"), table(u"040904b0", u"1.0.0.1")})}},
       "1.0.0.1"},
      {"else the lowest language",
       {{1033, VersionBlock({table(u"080404b0", u"3.0.0.3"), table(u"040704b0", u"4.0.0.4")})}},
       "4.0.0.4"},
      {"neutral resource when 1033 is missing",
       {{0, VersionBlock({table(u"040904b0", u"5.0.0.5")})}},
       "5.0.0.5"},
      {"other languages only", {{2052, VersionBlock({table(u"080404b0", u"6.0.0.6")})}}, ""},
      {"no FileVersion",
       {{1033, VersionBlock({Table{u"040904b0", {{u"ProductName", u"pos"}}}})}},
       ""},
      {"no version resource", {}, ""},
  };
  // The process id keeps test processes running at the same time from overwriting each other's
  // file.
  std::string path =
      (std::filesystem::temp_directory_path() / ("fv-" + std::to_string(::getpid()) + ".exe"))
          .string();
  for (const auto& c : cases) {
    WriteFile(path, PeImage(c.versions));
    EXPECT_EQ(FileVersionOf(path), c.want) << c.what;
  }
  std::filesystem::remove(path);
  EXPECT_EQ(FileVersionOf("/nonexistent.exe"), "");
}

TEST(FileVersion, OwnVersionComesFromTheBuild) {
  EXPECT_EQ(GetFileVersion(), std::string(buildFileVersion));
  EXPECT_FALSE(GetFileVersion().empty());
}

}  // namespace
}  // namespace pos::core::util
