// A file known again by its bytes: a digest of a few blocks of the bytes it held when the digest
// was taken, read again over the same ranges. Device and inode numbers play no part: FAT, exFAT,
// sshfs and many FUSE mounts give a file new ones at a mount, and a stick in another port gets
// another device number.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace ostrel {

// A byte range [first, second) of a file.
using ByteSpan = std::pair<std::uint64_t, std::uint64_t>;

// The first `length` bytes of a file, as ranges (none when `length` is 0).
std::vector<ByteSpan> whole_file(std::uint64_t length);

// A digest of a few blocks of `spans` (non-empty ranges in file order, touching ones joined) in
// the file open at `fd`, with FileIdentity::kSealedByContent set: the first and the last blocks
// of those bytes taken end to end and two between them, each cut at the end of its range, so the
// same ranges find the same blocks. No bytes at all give the digest of nothing; none when a block
// cannot be read whole. Saved lists hold these digests: the blocks and the sum never change.
std::optional<std::uint64_t> sampled_digest_of(int fd, const std::vector<ByteSpan>& spans);

// The digest of the first `length` bytes of the file open at `fd` (sampled_digest_of over
// whole_file(length)).
std::optional<std::uint64_t> sampled_digest(int fd, std::uint64_t length);

enum class DigestMatch {
    Same,        // at least as long as asked, and the same blocks give the same digest
    Other,       // shorter, or other bytes
    Unreadable,  // its length or a block cannot be read: nothing can be told yet
};

// Whether the file open at `fd` holds the bytes `digest` was taken of (sampled_digest_of over
// `spans`): it is at least `least_length` bytes long and the same blocks give the same digest,
// whatever its device and inode numbers say. Each caller adds its own further conditions.
DigestMatch match_sampled_digest(int fd, const std::vector<ByteSpan>& spans, std::uint64_t least_length,
                                 std::uint64_t digest);

}  // namespace ostrel
