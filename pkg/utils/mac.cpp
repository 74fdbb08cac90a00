/*
 * Picks one network interface out of a list and prints its hardware address. ExtractMac fetches
 * the machine's list and hands it to ExtractMacFrom, which lines up the addresses of the
 * interfaces that are up and tests them in turn with isPrivateIP. That test compares parsed bytes
 * with a table of blocks built on first use.
 */
#include "pkg/utils/mac.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>

namespace pos::utils {

namespace {

struct Block {
  std::vector<uint8_t> net;
  int bits = 0;
};

// The private ranges, parsed once; a text that does not parse is left out.
const std::vector<Block>& PrivateBlocks() {
  static const std::vector<Block> blocks = [] {
    constexpr std::array<std::string_view, 5> kTexts = {
        "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "100.64.0.0/10", "fd00::/8"};
    std::vector<Block> out;
    for (std::string_view t : kTexts) {
      size_t slash = t.find('/');
      auto net = platform::ParseIp(t.substr(0, slash));
      if (!net) continue;
      out.push_back({*net, std::stoi(std::string(t.substr(slash + 1)))});
    }
    return out;
  }();
  return blocks;
}

bool Contains(const Block& b, const std::vector<uint8_t>& ip) {
  // Prefix bits line up only between addresses of the same byte length, so IPv4 and IPv6 never
  // match each other.
  if (ip.size() != b.net.size()) return false;
  int bits = b.bits;
  for (size_t i = 0; i < ip.size() && bits > 0; ++i, bits -= 8) {
    uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
    if ((ip[i] & mask) != (b.net[i] & mask)) return false;
  }
  return true;
}

std::string MacText(const std::vector<uint8_t>& hw) {
  std::string out;
  for (size_t i = 0; i < hw.size(); ++i) {
    if (i > 0) out += ':';
    out += fmt::format("{:02x}", hw[i]);
  }
  return out;
}

}  // namespace

bool isPrivateIP(std::string_view addr) {
  auto ip = platform::ParseIp(addr);
  if (!ip) return false;
  for (const auto& b : PrivateBlocks()) {
    if (Contains(b, *ip)) return true;
  }
  return false;
}

Result<std::string> ExtractMacFrom(const std::vector<platform::NetInterface>& interfaces) {
  struct Seen {
    std::string ip;
    // Points into `interfaces`, which outlives both lists.
    const platform::NetInterface* owner;
  };
  std::vector<Seen> main_list;
  std::vector<Seen> loopback_list;
  for (const auto& ifc : interfaces) {
    if (!ifc.up) continue;
    for (const auto& a : ifc.addrs) {
      std::string ip = a.substr(0, a.find('/'));
      (ifc.loopback ? loopback_list : main_list).push_back({ip, &ifc});
    }
  }
  main_list.insert(main_list.end(), loopback_list.begin(), loopback_list.end());
  const platform::NetInterface* chosen = nullptr;
  const platform::NetInterface* fallback = nullptr;
  for (const auto& s : main_list) {
    if (!platform::ParseIp(s.ip)) continue;  // only IP addresses count
    if (isPrivateIP(s.ip)) {
      chosen = s.owner;
      break;
    }
    // No break here: a later address overwrites an earlier one.
    fallback = s.owner;
  }
  if (chosen == nullptr) chosen = fallback;
  if (chosen == nullptr) return Fail("No IP address found, and explicit mac not provided");
  return MacText(chosen->hardware_addr);
}

Result<std::string> ExtractMac() {
  auto list = platform::ListInterfaces();
  if (!list) return Fail(fmt::format("Failed to get interfaces! Err: {}", list.error().message()));
  return ExtractMacFrom(*list);
}

}  // namespace pos::utils
