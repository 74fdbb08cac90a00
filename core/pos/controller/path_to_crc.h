// The forwarding table of the loopback HTTP route: route name -> message type of the proxy link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pos::core::controller {

// The 38 route names with their message types; built once, never changed. Names match exactly,
// letter case included.
const std::unordered_map<std::string, uint32_t>& pathToCrc();

// The message type of a route name, or none.
std::optional<uint32_t> LookupCrc(std::string_view name);

}  // namespace pos::core::controller
