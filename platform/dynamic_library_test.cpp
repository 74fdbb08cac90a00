#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/command_line_args.h"

namespace platform {
namespace {

TEST(DynamicLibrary, FindsExportsAndRefusesWhatIsNoLibrary) {
  auto lib = DynamicLibrary::Open(ANSWER_PLUGIN_PATH);
  ASSERT_TRUE(lib.has_value()) << lib.error();
  auto answer = lib->Function<int (*)()>("PluginAnswer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(lib->Symbol("DllRegisterServer"), nullptr);

  DynamicLibrary moved = std::move(*lib);
  EXPECT_NE(moved.Symbol("PluginAnswer"), nullptr);

  auto dir = std::filesystem::temp_directory_path() / ("dynlib_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "fake.so") << "not an ELF file";
  EXPECT_FALSE(DynamicLibrary::Open((dir / "fake.so").string()).has_value());
  EXPECT_FALSE(DynamicLibrary::Open((dir / "missing.so").string()).has_value());
  EXPECT_FALSE(DynamicLibrary::Open("").has_value());
  // A bare name is never looked up in the system's library folders.
  EXPECT_FALSE(DynamicLibrary::Open("libc.so.6").has_value());
  std::filesystem::remove_all(dir);
}

TEST(SplitCommandLine, WindowsQuotingRules) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {}},
      {"  a  b\tc ", {"a", "b", "c"}},
      {R"("C:\Program Files\app.exe" -x)", {R"(C:\Program Files\app.exe)", "-x"}},
      {R"("/tmp/new updater" "/opt/brelvo/Brelvo")", {"/tmp/new updater", "/opt/brelvo/Brelvo"}},
      {R"(a""b "")", {"ab", ""}},
      {R"("say ""hi""")", {R"(say "hi")"}},
      {R"(a\\\"b c\\"d e" f\\)", {R"(a\"b)", R"(c\d e)", R"(f\\)"}},
      {"; rm -rf / && echo $(id)", {";", "rm", "-rf", "/", "&&", "echo", "$(id)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace platform
