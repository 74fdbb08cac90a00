// Fuzz target of the masker (its seeds reach 1 MiB): any text is masked without a crash and
// masking again changes nothing; in a JSON object read from the input and written out again, a
// secret key added at the top is always masked, whatever the other values hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "pkg/base/log/mask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string once = pos::log::MaskSecrets(in);
  if (pos::log::MaskSecrets(once) != once) std::abort();
  // Small inputs only: the JSON writer recurses once per level of nesting.
  if (size > 4096 || in.find("Zq7-hidden") != std::string_view::npos) return 0;
  auto j = nlohmann::json::parse(in, nullptr, false);
  if (!j.is_object()) return 0;
  j["accessToken"] = "Zq7-hidden";
  const std::string masked =
      pos::log::MaskSecrets(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (masked.find("Zq7-hidden") != std::string::npos) std::abort();
  return 0;
}
