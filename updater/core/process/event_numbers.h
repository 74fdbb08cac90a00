// Event numbers of the update description's event lists.
#pragma once

namespace brelvo {

inline constexpr int EVENT_ONNEWVERSION = 0;
inline constexpr int EVENT_ONNONEWVERSION = 1;
// From here on a BEFORE number is even and its AFTER number is the next one: 10 and 11 for the
// download.
inline constexpr int EVENT_BEFOREHTMLMESSAGE = 2;
inline constexpr int EVENT_AFTERHTMLMESSAGE = 3;
inline constexpr int EVENT_BEFORELICENSE = 4;
inline constexpr int EVENT_AFTERLICENSE = 5;
// No constant here has the number 6 or 7, so the values can't be counted off from their position.
inline constexpr int EVENT_BEFORESELECTUPDATE = 8;
inline constexpr int EVENT_AFTERSELECTUPDATE = 9;
inline constexpr int EVENT_BEFOREDOWNLOAD = 10;
inline constexpr int EVENT_AFTERDOWNLOAD = 11;
inline constexpr int EVENT_BEFOREINSTALL = 12;
inline constexpr int EVENT_AFTERINSTALL = 13;
inline constexpr int EVENT_BEFOREROLLBACK = 14;
inline constexpr int EVENT_AFTERROLLBACK = 15;
inline constexpr int EVENT_ONCLOSE = 16;

}  // namespace brelvo
