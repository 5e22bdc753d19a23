// Sampled digests of a file's bytes (see file_digest.h).
#include "files/file_digest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "model/download.h"

namespace ostrel {

namespace {

// The blocks read back: the first and the last of the bytes and two between them.
constexpr std::uint64_t kSampleBlock = 4096;
// Four sample blocks per digest: the first, the last and two evenly spaced between them.
constexpr std::uint64_t kSamples = 4;
constexpr std::uint64_t kDigestBasis = 0xcbf29ce484222325ull;  // FNV-1a

}  // namespace

std::vector<ByteSpan> whole_file(std::uint64_t length) {
    if (length == 0) return {};
    return {ByteSpan{0, length}};
}

std::optional<std::uint64_t> sampled_digest_of(int fd, const std::vector<ByteSpan>& spans) {
    std::uint64_t total = 0;
    for (const ByteSpan& s : spans) total += s.second - s.first;
    // With no bytes nothing is read: the digest of nothing is the sealed basis itself, so every
    // empty span list gives one same value.
    if (total == 0) return kDigestBasis | FileIdentity::kSealedByContent;
    std::uint64_t hash = kDigestBasis;
    auto mix = [&hash](const unsigned char* p, std::size_t n) {
        // Each byte is xored in and then multiplied, wrapping modulo 2^64.
        for (std::size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 0x100000001b3ull;
    };
    char block[kSampleBlock];
    for (std::uint64_t k = 0; k < kSamples; ++k) {
        // Positions count bytes across all spans end to end, dividing before multiplying. With
        // total 10000: 0, 3333, 6666 and 10000-4096=5904. With total 100: 0, 33, 66 and 0, so
        // blocks may overlap.
        std::uint64_t at = k + 1 == kSamples ? total - std::min(total, kSampleBlock) : total / (kSamples - 1) * k;
        std::uint64_t offset = 0, length = 0;
        // Maps that position to a file offset. A block is cut at its span's end: spans
        // [0,100),[200,300) at 133 give offset 233, length 67.
        for (const ByteSpan& s : spans) {
            if (at < s.second - s.first) {
                offset = s.first + at;
                length = std::min(kSampleBlock, s.second - offset);
                break;
            }
            at -= s.second - s.first;
        }
        for (std::uint64_t done = 0; done < length;) {
            const ssize_t n =
                ::pread(fd, block + done, static_cast<std::size_t>(length - done), static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            // End of file or a read error means the block cannot be read whole, so there is no
            // digest.
            if (n <= 0) return std::nullopt;
            done += static_cast<std::uint64_t>(n);
        }
        // Offset and length are mixed in, in host byte order, so the same bytes at another place
        // give another digest.
        const std::uint64_t where[2] = {offset, length};
        mix(reinterpret_cast<const unsigned char*>(where), sizeof where);
        mix(reinterpret_cast<const unsigned char*>(block), static_cast<std::size_t>(length));
    }
    return hash | FileIdentity::kSealedByContent;
}

std::optional<std::uint64_t> sampled_digest(int fd, std::uint64_t length) {
    return sampled_digest_of(fd, whole_file(length));
}

DigestMatch match_sampled_digest(int fd, const std::vector<ByteSpan>& spans, std::uint64_t least_length,
                                 std::uint64_t digest) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < 0) return DigestMatch::Unreadable;
    // Too short is decided from fstat alone, without reading any block.
    if (static_cast<std::uint64_t>(st.st_size) < least_length) return DigestMatch::Other;
    const std::optional<std::uint64_t> read = sampled_digest_of(fd, spans);
    if (!read) return DigestMatch::Unreadable;
    return *read == digest ? DigestMatch::Same : DigestMatch::Other;
}

}  // namespace ostrel
