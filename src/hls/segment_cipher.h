// AES-128-CBC decryption of HLS segments.
//
// A segment encrypted with METHOD=AES-128 is deciphered with its 16-byte key and an IV that is
// either given by the playlist or the segment's media sequence number as a 16-byte big-endian
// number. The padding is checked the simple way: the last plaintext byte p must be 1 to 16
// (and fit the plaintext), and the last p bytes are dropped.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ostrel {

using AesKey = std::array<std::uint8_t, 16>;
using AesIv = std::array<std::uint8_t, 16>;

// 8 zero bytes, then the sequence number, most significant byte first.
AesIv iv_from_sequence(std::uint64_t sequence);

// The plaintext of an encrypted segment. Errors: "Encrypted segment has an invalid size",
// "Wrong key or damaged segment".
std::expected<std::string, std::string> decrypt_segment(std::string_view data, const AesKey& key,
                                                        const AesIv& iv);

}  // namespace ostrel
