// The key that protects saved site passwords: 32 random bytes in a file only the user can read.
//
// The key lives in $XDG_DATA_HOME/OstrelDownloadManager/pass.key (else
// ~/.local/share/OstrelDownloadManager/pass.key), file mode 0600, folder 0700. It is created once,
// complete or not at all (written to a temporary file, then linked into place, so two programs
// starting together agree on one key). A key file of the wrong size or type is refused, never
// replaced: passwords protected with it stay unreadable rather than silently lost.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace ostrel {

using SecretKey = std::array<std::uint8_t, 32>;

// The key file's path; none when neither XDG_DATA_HOME nor HOME is set.
std::optional<std::filesystem::path> secret_key_path();

// Reads the key at `path`; with `create`, makes a new one when the file does not exist.
// Errors: "Cannot read the key file: {reason}", "Cannot create the key file: {reason}".
std::expected<SecretKey, std::string> load_secret_key(const std::filesystem::path& path, bool create);

// The user's key (secret_key_path), cached for the process; created on first need when `create`.
std::expected<SecretKey, std::string> user_secret_key(bool create);

}  // namespace ostrel
