/*
 * Lists the machine's network interfaces through getifaddrs and turns IP address texts into bytes
 * through inet_pton. The system hands out a separate item for each address, so the listing folds
 * items with the same name into one record, keeps the interface indexes in a parallel vector and
 * sorts by them at the end. Parsing shares no state with the listing.
 */
#include "platform/net_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

int PrefixLength(const sockaddr* mask) {
  if (mask == nullptr) return 0;
  const uint8_t* b = nullptr;
  size_t n = 0;
  if (mask->sa_family == AF_INET) {
    b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    n = 4;
  } else if (mask->sa_family == AF_INET6) {
    b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    n = 16;
  }
  int bits = 0;
  for (size_t i = 0; i < n; ++i) bits += __builtin_popcount(b[i]);
  return bits;
}

// Finds the record by name or appends one. Both vectors grow together, so index[i] belongs to
// list[i]. The reference holds only until the next append, which may move the elements.
NetInterface& Entry(std::vector<NetInterface>& list, std::vector<unsigned>& index,
                    const ifaddrs* ifa) {
  for (auto& e : list) {
    if (e.name == ifa->ifa_name) return e;
  }
  NetInterface e;
  e.name = ifa->ifa_name;
  e.up = (ifa->ifa_flags & IFF_UP) != 0;
  e.loopback = (ifa->ifa_flags & IFF_LOOPBACK) != 0;
  list.push_back(std::move(e));
  index.push_back(if_nametoindex(ifa->ifa_name));
  return list.back();
}

}  // namespace

std::expected<std::vector<NetInterface>, std::error_code> ListInterfaces() {
  ifaddrs* head = nullptr;
  if (getifaddrs(&head) != 0)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  std::vector<NetInterface> list;
  std::vector<unsigned> index;
  for (const ifaddrs* ifa = head; ifa != nullptr; ifa = ifa->ifa_next) {
    NetInterface& e = Entry(list, index, ifa);
    const sockaddr* sa = ifa->ifa_addr;
    // The record already exists here, so an interface without an address is still listed.
    if (sa == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(sa);
      // sll_addr has room for 8 bytes, so a longer stated length is cut to that.
      std::vector<uint8_t> hw(ll->sll_addr, ll->sll_addr + std::min<size_t>(ll->sll_halen, 8));
      bool nonzero = std::any_of(hw.begin(), hw.end(), [](uint8_t b) { return b != 0; });
      if (nonzero) e.hardware_addr = std::move(hw);
    } else if (sa->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
      e.addrs.push_back(std::string(text) + "/" + std::to_string(PrefixLength(ifa->ifa_netmask)));
    } else if (sa->sa_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
      e.addrs.push_back(std::string(text) + "/" + std::to_string(PrefixLength(ifa->ifa_netmask)));
    }
  }
  freeifaddrs(head);
  // The system's order is the interface index.
  std::vector<size_t> order(list.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorting positions instead of records keeps index and list matched: indexes {3, 1} give the
  // order {1, 0}.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return index[a] < index[b]; });
  std::vector<NetInterface> sorted;
  sorted.reserve(list.size());
  for (size_t i : order) sorted.push_back(std::move(list[i]));
  return sorted;
}

std::optional<std::vector<uint8_t>> ParseIp(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string s(text);
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    const auto* b = reinterpret_cast<const uint8_t*>(&v4);
    return std::vector<uint8_t>(b, b + 4);
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    const auto* b = reinterpret_cast<const uint8_t*>(&v6);
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(b, kMapped, 12) == 0) return std::vector<uint8_t>(b + 12, b + 16);
    return std::vector<uint8_t>(b, b + 16);
  }
  return std::nullopt;
}

}  // namespace platform
