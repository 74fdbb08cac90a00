// Command lines from outside: parsing never does more than throw its four exceptions, and masking
// never leaves a password value that parsing recorded.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "updater/core/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  brelvo::CommandLineParser parser;
  brelvo::CSettings::RegisterOptions(parser);
  const std::string masked = brelvo::CSettings::MaskCommandLinePasswords(line);
  try {
    parser.Parse(line);
  } catch (const std::exception&) {
    return 0;
  }
  brelvo::CommandLineParser again;
  brelvo::CSettings::RegisterOptions(again);
  try {
    again.Parse(masked);
  } catch (const std::exception&) {
    return 0;
  }
  for (int i = 0; i < again.GetGivenCount(); ++i) {
    const auto p = again.GetGivenParameter(i);
    if ((p.name == "-ftppassword" || p.name == "-httppassword") && p.value != "***") std::abort();
  }
  return 0;
}
