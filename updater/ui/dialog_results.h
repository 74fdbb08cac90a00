// What a modal dialog of the updater returns (the Windows dialog results).
#pragma once

namespace brelvo {

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

}  // namespace brelvo
