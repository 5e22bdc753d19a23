// Segment decryption on OpenSSL's EVP interface (see segment_cipher.h).
#include "hls/segment_cipher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <openssl/evp.h>

#include "files/disk.h"

namespace ostrel {

namespace {

constexpr char kInvalidSize[] = "Encrypted segment has an invalid size";
constexpr char kDamaged[] = "Wrong key or damaged segment";
// Size of each read-decrypt-write piece in decrypt_segment_file, and the most its buffer holds.
constexpr std::size_t kFilePiece = 1u << 20;

// CBC decryption without padding handling, fed in pieces of whole blocks, in place.
class CbcDecryptor {
public:
    // Padding is turned off so EVP returns every block, and unpadded_length checks and drops the
    // padding instead. A failed setup leaves ok_ false, so update and finish both fail.
    CbcDecryptor(const AesKey& key, const AesIv& iv) : ctx_(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free) {
        ok_ = ctx_ && EVP_DecryptInit_ex(ctx_.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) == 1;
        if (ok_) EVP_CIPHER_CTX_set_padding(ctx_.get(), 0);
    }
    bool update(char* data, std::size_t n) {
        // EVP takes int lengths: feed big pieces in slices.
        constexpr std::size_t kSlice = 1u << 30;
        auto* p = reinterpret_cast<unsigned char*>(data);
        for (std::size_t done = 0; ok_ && done < n;) {
            std::size_t k = std::min(kSlice, n - done);
            int len = 0;
            // Input and output are the same buffer. With padding off and whole blocks fed in, EVP
            // gives exactly k bytes back, which is checked. Slices of 1 GiB keep k within int and
            // a multiple of 16.
            ok_ = EVP_DecryptUpdate(ctx_.get(), p + done, &len, p + done, static_cast<int>(k)) == 1 &&
                  static_cast<std::size_t>(len) == k;
            done += k;
        }
        return ok_;
    }
    bool finish() {
        unsigned char tail[32];
        int n = 0;
        // With whole blocks fed and padding off nothing remains, so the final call must write 0
        // bytes.
        return ok_ && EVP_DecryptFinal_ex(ctx_.get(), tail, &n) == 1 && n == 0;
    }

private:
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx_;
    bool ok_ = false;
};

// The plaintext length once its last byte is known, or the padding error.
std::expected<std::uint64_t, std::string> unpadded_length(std::uint64_t size, unsigned char last) {
    // For example, 32 bytes ending in 5 give 27, while a last byte of 0 or above 16 is refused.
    if (last < 1 || last > 16 || last > size) return std::unexpected(kDamaged);
    return size - last;
}

}  // namespace

AesIv iv_from_sequence(std::uint64_t sequence) {
    AesIv iv{};
    // Sequence 258 gives iv[14] = 1 and iv[15] = 2, and bytes 0 to 7 stay 0.
    for (int i = 0; i < 8; ++i) iv[15 - i] = static_cast<std::uint8_t>(sequence >> (8 * i));
    return iv;
}

std::expected<void, std::string> decrypt_segment_in_place(std::string& data, const AesKey& key, const AesIv& iv) {
    // CBC needs whole 16-byte blocks, and an empty segment is refused as well.
    if (data.empty() || data.size() % 16 != 0) return std::unexpected(kInvalidSize);
    CbcDecryptor cbc(key, iv);
    if (!cbc.update(data.data(), data.size()) || !cbc.finish()) return std::unexpected(kDamaged);
    auto len = unpadded_length(data.size(), static_cast<unsigned char>(data.back()));
    if (!len) return std::unexpected(len.error());
    data.resize(static_cast<std::size_t>(*len));
    return {};
}

std::expected<std::uint64_t, std::string> decrypt_segment_file(int fd, std::uint64_t size, const AesKey& key,
                                                               const AesIv& iv) {
    if (size == 0 || size % 16 != 0) return std::unexpected(kInvalidSize);
    CbcDecryptor cbc(key, iv);
    // One buffer of at most 1 MiB is reused for every piece.
    std::string piece(static_cast<std::size_t>(std::min<std::uint64_t>(size, kFilePiece)), '\0');
    unsigned char last = 0;
    std::expected<std::uint64_t, std::string> result = size;
    for (std::uint64_t at = 0; at < size && result;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, piece.size()));
        ssize_t r = ::pread(fd, piece.data(), n, static_cast<off_t>(at));
        // An interrupted read is retried at the same offset, and a short read counts as EIO.
        if (r < 0 && errno == EINTR) continue;
        if (r != static_cast<ssize_t>(n)) {
            result = std::unexpected(system_error_text(r < 0 ? errno : EIO));
            break;
        }
        if (!cbc.update(piece.data(), n)) {
            result = std::unexpected(kDamaged);
            break;
        }
        if (::pwrite(fd, piece.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) {
            result = std::unexpected(system_error_text(errno));
            break;
        }
        // After the last piece this is the final plaintext byte, which carries the padding length.
        last = static_cast<unsigned char>(piece[n - 1]);
        at += n;
    }
    if (result && !cbc.finish()) result = std::unexpected(kDamaged);
    if (result) result = unpadded_length(size, last);
    // Cuts the padding off, so the file holds only the plaintext.
    if (result && ::ftruncate(fd, static_cast<off_t>(*result)) != 0) result = std::unexpected(system_error_text(errno));
    return result;
}

}  // namespace ostrel
