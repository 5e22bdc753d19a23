// AES-256-GCM protection of saved passwords, lower-case hex on disk.
#include "secret/password.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <vector>

#include "model/text_checks.h"

namespace ostrel {
namespace {

// Fed to GCM as authenticated data, so a changed version byte fails the tag check.
constexpr std::uint8_t kVersion = 1;
// Drawn fresh for every seal.
constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

// The bytes 0x0f, 0xa0 give "0fa0".
std::string to_lower_hex(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// ('F', 'f') gives 255; any non-hex character, such as 'g', gives none.
std::optional<std::uint8_t> hex_pair_to_byte(char high, char low) {
    auto v = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    int h = v(high), l = v(low);
    if (h < 0 || l < 0) return std::nullopt;
    return static_cast<std::uint8_t>(h << 4 | l);
}

std::string protect_password_with_key(std::string_view password, const SecretKey& key) {
    if (password.empty()) return "";
    // GCM adds no padding, so a 5-byte password needs 1 + 12 + 5 + 16 = 34 bytes, 68 hex
    // characters.
    std::vector<std::uint8_t> out(1 + kNonce + password.size() + kTag);
    out[0] = kVersion;
    // When random bytes cannot be drawn nothing is sealed.
    if (RAND_bytes(out.data() + 1, static_cast<int>(kNonce)) != 1) return "";
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    // The cipher is chosen first, the nonce length set, then key and nonce given in a second init;
    // any failing step gives "". The final call writes nothing for GCM, so the offset from the
    // update is where it would.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonce), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), out.data() + 1) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, out.data(), 1) != 1 ||  // the version byte is authenticated
        EVP_EncryptUpdate(ctx.get(), out.data() + 1 + kNonce, &len,
                          reinterpret_cast<const unsigned char*>(password.data()),
                          static_cast<int>(password.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + 1 + kNonce + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTag),
                            out.data() + 1 + kNonce + password.size()) != 1)
        return "";
    return to_lower_hex(out);
}

std::string unprotect_password_with_key(std::string_view pass_enc, const SecretKey& key) {
    // Empty or odd-length text cannot be hex pairs and gives "".
    if (pass_enc.empty() || pass_enc.size() % 2 != 0) return "";
    std::vector<std::uint8_t> bytes(pass_enc.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto b = hex_pair_to_byte(pass_enc[2 * i], pass_enc[2 * i + 1]);
        if (!b) return "";
        bytes[i] = *b;
    }
    // Fewer than 29 bytes (58 hex characters) cannot hold version, nonce and tag; a different
    // version byte is refused before any decryption.
    if (bytes.size() < 1 + kNonce + kTag || bytes[0] != kVersion) return "";
    const std::size_t text_len = bytes.size() - 1 - kNonce - kTag;
    std::string plain(text_len, '\0');
    // The tag must be handed over before DecryptFinal, which checks it.
    std::vector<std::uint8_t> tag(bytes.end() - kTag, bytes.end());
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonce), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes.data() + 1) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes.data(), 1) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, bytes.data() + 1 + kNonce,
                          static_cast<int>(text_len)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTag), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) != 1)
        return "";
    return repair_utf8(plain);
}

std::string protect_password(std::string_view password) {
    if (password.empty()) return "";
    auto key = user_secret_key(true);
    // Without a key the result is "", so a save of a credential with a password then writes an
    // empty pass_enc.
    if (!key) return "";
    return protect_password_with_key(password, *key);
}

std::string unprotect_password(std::string_view pass_enc) {
    if (pass_enc.empty()) return "";
    auto key = user_secret_key(false);
    if (!key) return "";
    return unprotect_password_with_key(pass_enc, *key);
}

void restore_passwords(Settings& settings) {
    for (Credential& c : settings.credentials) {
        c.password = unprotect_password(c.pass_enc);
        // A pass_enc sealed under another user's key yields "" and is marked; an empty pass_enc
        // yields an empty password and is not.
        c.pass_enc_undecryptable = !c.pass_enc.empty() && c.password.empty();
    }
}

Settings clone_for_save(const Settings& settings) {
    Settings copy = settings;
    for (Credential& c : copy.credentials) {
        // The old pass_enc is kept only while the password stays empty; every other credential is
        // sealed again with a new nonce, so its pass_enc changes on each save even when the
        // password did not.
        if (c.pass_enc_undecryptable && c.password.empty()) continue;
        c.pass_enc = protect_password(c.password);
    }
    return copy;
}

}  // namespace ostrel
