/*
 * Joins two parallel arrays by position into one hash map on first use, and answers lookups from
 * it. Initialization of the function-local static is thread-safe and the map is const afterwards,
 * so readers need no lock.
 */
#include "core/pos/controller/path_to_crc.h"

#include <array>

namespace pos::core::controller {

namespace {

// Sizes both arrays. An entry too many fails to compile, but one too few compiles and leaves an
// empty name or a zero type at the end.
constexpr size_t kRoutes = 38;

constexpr std::array<std::string_view, kRoutes> kPaths = {
    "GetMemberInfo",
    "GetActiveList",
    "GetOnlineUser",
    "GetRate",
    "GetRewardInfo",
    "GetConsumeInfo",
    "GetDownInfo",
    "ListCashier",
    "ListUserFlow",
    "GetVersion",
    "GetBarId",
    "GetShiftData",
    "AddMember",
    "UpdMember",
    "DelMember",
    "AddMemBalance",
    "CancelActiveMem",
    "ChangeMemComputer",
    "ChangeMemConsumeMode",
    "MemberDown",
    "AddMemReward",
    "SubMemBalance",
    "UpdateMemberInfo",
    "ActiveTmp",
    "CancelActiveTmp",
    "TmpDown",
    "ChangeTmpComputer",
    "ChangeTmpConsumeMode",
    "AddTmpDeposit",
    "SubTmpDeposit",
    "CreBookCmptOrder",
    "CxlBookOrder",
    "CxlBookCmpt",
    "GetBookOrder",
    "ListBookingOrder",
    "GetBookStatus",
    "GetImses",
    "ActiveMember",
};

// Order must follow kPaths, not the numbers: index 20 is AddMemReward with 0x60001021, between
// 0x6000101c and 0x6000101d. Inserting a name in the middle needs its type at the same index, or
// the later routes shift to wrong types.
constexpr std::array<uint32_t, kRoutes> kCrcs = {
    0x60001001, 0x60001033, 0x60001034, 0x60001007, 0x60001008, 0x60001009, 0x6000100a, 0x6000100c,
    0x6000100e, 0x6000100f, 0x60001010, 0x60001012, 0x60001013, 0x60001014, 0x60001015, 0x60001016,
    0x60001018, 0x6000101a, 0x6000101b, 0x6000101c, 0x60001021, 0x6000101d, 0x6000101e, 0x60001023,
    0x60001024, 0x60001026, 0x6000102f, 0x60001027, 0x60001028, 0x60001029, 0x60001052, 0x60001053,
    0x60001054, 0x60001055, 0x60001056, 0x60001057, 0xa0002005, 0x60001017,
};

}  // namespace

const std::unordered_map<std::string, uint32_t>& pathToCrc() {
  static const std::unordered_map<std::string, uint32_t> table = [] {
    std::unordered_map<std::string, uint32_t> m;
    m.reserve(kRoutes);
    // emplace keeps the first entry, so a repeated name would silently lose its second type.
    for (size_t i = 0; i < kRoutes; ++i) m.emplace(std::string(kPaths[i]), kCrcs[i]);
    return m;
  }();
  return table;
}

std::optional<uint32_t> LookupCrc(std::string_view name) {
  const auto& t = pathToCrc();
  // The map hashes std::string keys only, hence the temporary copy of the view.
  auto it = t.find(std::string(name));
  if (it == t.end()) return std::nullopt;
  return it->second;
}

}  // namespace pos::core::controller
