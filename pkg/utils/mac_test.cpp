/*
 * Exercises the private-range test and the choice of interface. Most cases use lists built by hand
 * with Ifc, so their outcome does not depend on the machine's network. The last test runs
 * ExtractMac on the real interfaces and can therefore check only the shape of the text.
 */
#include "pkg/utils/mac.h"

#include <gtest/gtest.h>

namespace pos::utils {
namespace {

using platform::NetInterface;

TEST(IsPrivateIP, Ranges) {
  struct Case {
    const char* addr;
    bool want;
  } cases[] = {
      {"10.1.2.3", true},        {"172.16.0.1", true},   {"172.31.255.255", true},
      {"172.32.0.1", false},     {"192.168.1.20", true}, {"100.64.0.1", true},
      {"100.128.0.1", false},    {"fd12::1", true},      {"fe80::1", false},
      {"127.0.0.1", false},      {"8.8.8.8", false},     {"not-an-ip", false},
      {"::ffff:10.0.0.1", true},
  };
  for (const auto& c : cases) EXPECT_EQ(isPrivateIP(c.addr), c.want) << c.addr;
}

NetInterface Ifc(std::string name, bool up, bool loopback, std::vector<uint8_t> hw,
                 std::vector<std::string> addrs) {
  // The values are positional, so they must follow the field order of NetInterface.
  return NetInterface{std::move(name), up, loopback, std::move(hw), std::move(addrs)};
}

TEST(ExtractMac, PrivateAddressWinsOverEarlierPublicOne) {
  std::vector<NetInterface> list = {
      Ifc("lo", true, true, {}, {"127.0.0.1/8", "::1/128"}),
      Ifc("wan", true, false, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, {"203.0.113.5/24"}),
      Ifc("lan", true, false, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, {"192.168.1.20/24"}),
  };
  auto mac = ExtractMacFrom(list);
  ASSERT_TRUE(mac) << mac.error().Text();
  EXPECT_EQ(*mac, "00:1a:2b:3c:4d:5e");
}

TEST(ExtractMac, FallbackIsLastNonPrivateAddressLoopbackLast) {
  // Without any private address the loopback addresses come last, so the fallback is a loopback
  // address, which has no hardware address.
  std::vector<NetInterface> only_public = {
      Ifc("lo", true, true, {}, {"127.0.0.1/8"}),
      Ifc("wan", true, false, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}, {"203.0.113.5/24"}),
  };
  auto mac = ExtractMacFrom(only_public);
  ASSERT_TRUE(mac);
  EXPECT_EQ(*mac, "");

  // A down interface is not looked at, even when its address is private.
  std::vector<NetInterface> down_private = {
      Ifc("lan", false, false, {1, 2, 3, 4, 5, 6}, {"10.0.0.2/8"}),
      Ifc("wan", true, false, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}, {"203.0.113.5/24"}),
  };
  mac = ExtractMacFrom(down_private);
  ASSERT_TRUE(mac);
  EXPECT_EQ(*mac, "aa:bb:cc:dd:ee:ff");
}

TEST(ExtractMac, NoAddressAtAllFails) {
  // Covers two ways to contribute no address: eth0 is up but has none, and lo has one but is down.
  std::vector<NetInterface> list = {Ifc("eth0", true, false, {1, 2, 3, 4, 5, 6}, {}),
                                    Ifc("lo", false, true, {}, {"127.0.0.1/8"})};
  auto mac = ExtractMacFrom(list);
  ASSERT_FALSE(mac);
  EXPECT_EQ(mac.error().Text(), "No IP address found, and explicit mac not provided");
}

TEST(ExtractMac, MachineListGivesWellFormedText) {
  auto mac = ExtractMac();
  ASSERT_TRUE(mac) << mac.error().Text();  // the loopback interface is always up here
  // Six bytes of two digits each and five colons make 17 characters; the text is empty when the
  // chosen interface has no hardware address.
  EXPECT_TRUE(mac->empty() || mac->size() == 17) << *mac;
  for (char c : *mac) EXPECT_TRUE(c == ':' || (std::isxdigit(c) && !std::isupper(c))) << *mac;
}

}  // namespace
}  // namespace pos::utils
