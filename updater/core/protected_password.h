// The protected text form of passwords in the settings file. The updater never writes a password
// in clear text: it stores "protected:" and the base64 of the password sealed for the current user
// (platform/protected_data.h). Any other value is clear text, as older files and the command line
// give them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brelvo {

// The prefix that marks a protected value.
inline constexpr std::string_view kProtectedPasswordPrefix = "protected:";

// The protected form of the password; nullopt when the user's key cannot be read or created.
std::optional<std::string> ProtectPassword(std::string_view password);

// The password that a settings value stands for: a protected value is opened (the empty text when
// it cannot be, such as one sealed by another user); any other value is returned unchanged.
std::string ReadPasswordValue(std::string_view value);

}  // namespace brelvo
