// src/secret: the protection of saved site passwords.
// May include platform and model.
//
// Saved site passwords: plain text in memory, only the protected form in the state file.
//
// `protect_password` seals a password with AES-256-GCM under the user's key (platform/secret_key.h)
// and gives lower-case hex of: version byte 1, 12-byte random nonce, ciphertext, 16-byte tag.
// `unprotect_password` reverses it; any failure (empty or odd-length text, a non-hex pair,
// damaged or foreign bytes, no key) gives "". At start-up `restore_passwords` fills every
// credential's password and marks the ones whose `pass_enc` could not be read, and
// `clone_for_save` keeps such a `pass_enc` unchanged until the user types a new password, so a
// login copied from another machine or user is never silently replaced by an empty one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/settings.h"
#include "platform/secret_key.h"

namespace ostrel {

std::string protect_password(std::string_view password);
std::string unprotect_password(std::string_view pass_enc);

// The same with an explicit key (tests, tools).
std::string protect_password_with_key(std::string_view password, const SecretKey& key);
std::string unprotect_password_with_key(std::string_view pass_enc, const SecretKey& key);

std::string to_lower_hex(std::span<const std::uint8_t> bytes);
// One byte from two hex digits (either case), or none.
std::optional<std::uint8_t> hex_pair_to_byte(char high, char low);

// Start-up: password := unprotect_password(pass_enc) for every credential; a non-empty pass_enc
// that gives nothing sets `pass_enc_undecryptable`.
void restore_passwords(Settings& settings);
// The copy that a save writes: every credential's pass_enc freshly protected from its password,
// except a login whose pass_enc could not be read and whose password is still empty, which keeps
// its pass_enc. The settings themselves are not changed.
Settings clone_for_save(const Settings& settings);

}  // namespace ostrel
