// The machine's network interfaces and the parsing of IP address texts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// One network interface as the system lists it.
struct NetInterface {
  std::string name;
  bool up = false;
  bool loopback = false;
  // The hardware address; empty when the interface has none (an all-zero address, as the
  // loopback interface reports, counts as none).
  std::vector<uint8_t> hardware_addr;
  // The interface's IP addresses as "address/prefix" texts ("192.168.1.20/24", "fe80::1/64").
  std::vector<std::string> addrs;
};

// Every interface, in the system's order (by interface index).
std::expected<std::vector<NetInterface>, std::error_code> ListInterfaces();

// The bytes of an IPv4 (4 bytes) or IPv6 (16 bytes) address text; none when it does not parse.
// An IPv4 address written in IPv6 form ("::ffff:10.0.0.1") gives its 4 IPv4 bytes.
std::optional<std::vector<uint8_t>> ParseIp(std::string_view text);

}  // namespace platform
