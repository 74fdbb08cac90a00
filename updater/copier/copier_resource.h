// The self-update copier program (Quillet), built with the updater and held inside it.
#pragma once

#include <cstdint>
#include <span>

namespace brelvo {

// The bytes of the copier's executable.
std::span<const std::uint8_t> CopierProgram();

}  // namespace brelvo
