// AES-128-CBC decryption of HLS segments.
//
// A segment encrypted with METHOD=AES-128 is deciphered with its 16-byte key and an IV that is
// either given by the playlist or the segment's media sequence number as a 16-byte big-endian
// number. The padding is checked the simple way: the last plaintext byte p must be 1 to 16
// (and fit the plaintext), and the last p bytes are dropped. Segments are deciphered in place,
// in memory or in their temporary file piece by piece, so no second copy is ever made.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

namespace ostrel {

using AesKey = std::array<std::uint8_t, 16>;
using AesIv = std::array<std::uint8_t, 16>;

// 8 zero bytes, then the sequence number, most significant byte first.
AesIv iv_from_sequence(std::uint64_t sequence);

// Turns an encrypted segment held in memory into its plaintext. Errors: "Encrypted segment has an
// invalid size", "Wrong key or damaged segment".
std::expected<void, std::string> decrypt_segment_in_place(std::string& data, const AesKey& key, const AesIv& iv);
// The same for a segment held in the open file fd, size bytes: the file is rewritten with the
// plaintext and cut to its length, which is returned. A read or write failure gives the
// system's text.
std::expected<std::uint64_t, std::string> decrypt_segment_file(int fd, std::uint64_t size, const AesKey& key,
                                                               const AesIv& iv);

}  // namespace ostrel
