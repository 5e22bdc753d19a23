// Segment decryption on OpenSSL's EVP interface (see segment_cipher.h).
#include "hls/segment_cipher.h"

#include <memory>
#include <openssl/evp.h>

namespace ostrel {

AesIv iv_from_sequence(std::uint64_t sequence) {
    AesIv iv{};
    for (int i = 0; i < 8; ++i) iv[15 - i] = static_cast<std::uint8_t>(sequence >> (8 * i));
    return iv;
}

std::expected<std::string, std::string> decrypt_segment(std::string_view data, const AesKey& key,
                                                        const AesIv& iv) {
    if (data.empty() || data.size() % 16 != 0)
        return std::unexpected(std::string("Encrypted segment has an invalid size"));
    const std::string damaged = "Wrong key or damaged segment";
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1)
        return std::unexpected(damaged);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    std::string out(data.size(), '\0');
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    const auto* src = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t done = 0;
    // EVP takes int lengths: feed big segments in slices.
    constexpr std::size_t kSlice = 1u << 30;
    while (done < data.size()) {
        std::size_t n = std::min(kSlice, data.size() - done);
        int len = 0;
        if (EVP_DecryptUpdate(ctx.get(), dst + done, &len, src + done, static_cast<int>(n)) != 1 ||
            static_cast<std::size_t>(len) != n)
            return std::unexpected(damaged);
        done += n;
    }
    int tail = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), dst + done, &tail) != 1 || tail != 0) return std::unexpected(damaged);
    const auto p = static_cast<unsigned char>(out.back());
    if (p < 1 || p > 16 || p > out.size()) return std::unexpected(damaged);
    out.resize(out.size() - p);
    return out;
}

}  // namespace ostrel
