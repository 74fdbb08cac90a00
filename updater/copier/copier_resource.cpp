#include "updater/copier/copier_resource.h"

#include <cstddef>

extern const unsigned char kQuilletProgram[];
extern const std::size_t kQuilletProgram_size;

namespace brelvo {

std::span<const std::uint8_t> CopierProgram() {
  return {reinterpret_cast<const std::uint8_t*>(kQuilletProgram), kQuilletProgram_size};
}

}  // namespace brelvo
