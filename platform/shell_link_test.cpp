/*
 * Saves one link with awkward values and compares the written file byte for byte, then its mode
 * and the path rules.
 */
#include "platform/shell_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/file_test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(ShellLink, DesktopEntryWithQuotedArgumentsAndNoInjectedLines) {
  const fs::path dir = fs::temp_directory_path() / ("shell_link_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  // The description holds a real line break, which must come out as a backslash and "n" rather
  // than start a second Exec line.
  ShellLink link{"/opt/Shop/shop", "-a \"two words\" 100% $HOME", "Shop\nExec=/bin/evil",
                 "/opt/Shop", "/opt/Shop/shop.png"};
  // A false error_code means success; the "menu" folder does not exist yet, so saving has to
  // create it.
  ASSERT_FALSE(SaveShellLink((dir / "menu" / "Shop.LNK").string(), link));
  const fs::path file = dir / "menu" / "Shop.desktop";
  EXPECT_EQ(FileBytes(file),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Shop\\nExec=/bin/evil\n"
            "Comment=Shop\\nExec=/bin/evil\n"
            "Exec=\"/opt/Shop/shop\" \"-a\" \"two words\" \"100%%\" \"\\\\$HOME\"\n"
            "Path=/opt/Shop\nIcon=/opt/Shop/shop.png\nTerminal=false\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(DesktopEntryPath("a/b.desktop"), "a/b.desktop");
  EXPECT_EQ(DesktopEntryPath("a/b"), "a/b.desktop");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace platform
