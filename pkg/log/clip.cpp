#include "pkg/log/clip.h"

#include <fmt/format.h>

namespace pos::log {

std::string Clip(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  const size_t total = text.size();
  size_t cut = limit;
  // Back to the start of a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += fmt::format("...({} bytes)", total);
  return text;
}

}  // namespace pos::log
