// Segment decryption: IV rule, sizes and the padding check, against OpenSSL's own encryption.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "hls/segment_cipher.h"

namespace ostrel {
namespace {

// Encrypts with AES-128-CBC and no automatic padding: the caller chooses the last bytes.
std::string encrypt_raw(const std::string& plain, const AesKey& key, const AesIv& iv) {
    // With padding turned off and a plain text whose length is a multiple of 16, EVP_EncryptUpdate
    // writes exactly plain.size() bytes, so out is sized to match and no final call is needed;
    // every case below passes whole blocks only.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
    // Without this OpenSSL would add its own padding block, and the tests could not place bad last
    // bytes such as 0 or 17 in the cipher text.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::string out(plain.size(), '\0');
    int len = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// p is always 1 to 16: "hello segment" has 13 bytes, so p = 3 and three bytes of value 3 follow; a
// 32-byte text gets a whole extra block of sixteen bytes of value 16.
std::string pkcs7(std::string s) {
    std::size_t p = 16 - s.size() % 16;
    return s + std::string(p, static_cast<char>(p));
}

const AesKey kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The sequence number goes big-endian into the last eight bytes with the first eight zero: 5 sets
// only byte 15, and 0x0102030405060708 puts 1 to 8 into bytes 8 to 15.
TEST(SegmentCipher, SequenceIv) {
    AesIv five{};
    five[15] = 5;
    EXPECT_EQ(iv_from_sequence(5), five);
    AesIv big = iv_from_sequence(0x0102030405060708ull);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(big[i], 0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(big[8 + i], i + 1);
}

TEST(SegmentCipher, DecryptsAndChecksPadding) {
    const AesIv iv = iv_from_sequence(5);
    struct Case {
        const char* what;
        std::string plain;
        std::string expected;
        const char* error;
    };
    // A last byte of 0 or 17 lies outside 1 to 16 and is rejected; in the last case the final byte
    // 2 strips two bytes even though the byte before it is 7, leaving the 14 'a's.
    const Case cases[] = {
        {"padded text", pkcs7("hello segment"), "hello segment", nullptr},
        {"full padding block", pkcs7(std::string(32, 'x')), std::string(32, 'x'), nullptr},
        {"last byte 0", std::string(15, 'a') + '\0', "", "Wrong key or damaged segment"},
        {"last byte 17", std::string(15, 'a') + '\x11', "", "Wrong key or damaged segment"},
        {"only the last byte is checked", std::string(14, 'a') + "\x07\x02", std::string(14, 'a'), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Encrypting and decrypting with the same key and IV means any failure can only come from
        // the last bytes each case chooses.
        std::string data = encrypt_raw(c.plain, kKey, iv);
        auto r = decrypt_segment_in_place(data, kKey, iv);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        } else {
            ASSERT_TRUE(r) << r.error();
            // On success the buffer is shortened in place to the plain text, so the padding bytes
            // are gone from data itself.
            EXPECT_EQ(data, c.expected);
        }
    }
}

TEST(SegmentCipher, InvalidSizes) {
    // 0 is empty, and 1000 (62 × 16 + 8), 15 and 17 are not whole blocks; each must fail with the
    // size error.
    for (std::size_t n : {0u, 1000u, 15u, 17u}) {
        std::string data(n, 'x');
        auto r = decrypt_segment_in_place(data, kKey, AesIv{});
        ASSERT_FALSE(r) << n;
        EXPECT_EQ(r.error(), "Encrypted segment has an invalid size");
    }
}

}  // namespace
}  // namespace ostrel
