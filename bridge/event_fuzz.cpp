// Received runtime lines: decoding never crashes, and what decodes encodes again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bridge/event.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto e = bridge::UnmarshalEvent(line);
  if (e) (void)bridge::MarshalEvent(*e);
  (void)bridge::TopLevelJsonSpans(line);
  return 0;
}
