// Data protection for the current user (the stand-in for the Windows data-protection service):
// AES-256-GCM with a per-user key of 32 random bytes kept in a key file of mode 0600.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// The current user's key file: $XDG_CONFIG_HOME/corvane/protect.key, or ~/.config/corvane/... when
// XDG_CONFIG_HOME is unset or not absolute. Fails with ENOENT when neither variable gives a folder.
std::expected<std::string, std::error_code> DefaultProtectionKeyFile();

// Seals `plain` with the key in `key_file`, creating the key file (and its folder, mode 0700) when
// it does not exist. `purpose` is bound to the result: unsealing needs the same purpose. The
// result is binary: a 12-byte nonce, the ciphertext and a 16-byte tag. Fails when the key file
// is not a regular file of the current user with mode 0600 (or stricter) and 32 bytes.
std::expected<std::string, std::error_code> ProtectData(std::string_view plain,
                                                        std::string_view purpose,
                                                        const std::string& key_file);

// Opens what ProtectData sealed. Fails with EBADMSG when the data was changed, was sealed with
// another key or purpose, or is too short; with ENOENT when the key file is missing (it is never
// created here); and as ProtectData for a key file of the wrong kind.
std::expected<std::string, std::error_code> UnprotectData(std::string_view sealed,
                                                          std::string_view purpose,
                                                          const std::string& key_file);

}  // namespace platform
