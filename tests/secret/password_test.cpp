// Saved password protection: round trips, what must give "", the key file, and the saving copy
// that keeps an undecryptable pass_enc until the user types a new password.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "model/model.h"
#include "secret/password.h"
#include "support/temp_dir.h"

namespace ostrel {
namespace {

// Each test gets a fresh temporary folder as XDG_DATA_HOME, so the key file starts absent and
// secret_key_path() resolves under dir_/data; the checks that no data folder appears depend on
// that fresh start.
class Protection : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1); }
    // Keeps only the permission bits (mask 07777), so a key file compares equal to 0600 whatever
    // its file-type bits; a failed stat is recorded as a failure and yields 0.
    static mode_t mode_of(const std::filesystem::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }
    test::TempDir tmp_;
    // dir_ is built from tmp_.path(), so it must stay declared after tmp_: members are initialised
    // in declaration order.
    std::filesystem::path dir_ = tmp_.path();
};

TEST_F(Protection, RoundTripAndKeyFile) {
    // The cases cover a plain word, a text with non-ASCII bytes, a single character, and quote,
    // backslash and newline.
    for (const char* pw : {"secret", "p\xC3\xA4ss w\xD9\x81rd \xF0\x9F\x94\x91", "a", "\"\\\n"}) {
        const std::string enc = protect_password(pw);
        ASSERT_FALSE(enc.empty());
        EXPECT_EQ(enc.find_first_not_of("0123456789abcdef"), std::string::npos) << "lower-case hex only";
        const std::string_view text(pw);
        // Texts under four bytes skip this check, because a hex run that short could turn up in
        // random sealed output by chance.
        if (text.size() >= 4) {
            const std::string plain_hex =
                to_lower_hex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
            EXPECT_EQ(enc.find(plain_hex), std::string::npos) << "the bytes are sealed, not just encoded";
        }
        EXPECT_EQ(unprotect_password(enc), pw);
        // The reader must accept upper-case digits too, even though the writer emits lower case
        // only.
        std::string upper = enc;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(unprotect_password(upper), pw) << "upper-case digits read alike";
    }
    EXPECT_NE(protect_password("same"), protect_password("same")) << "a fresh nonce each time";
    // The first protect_password call above created the key: 32 bytes, readable by the owner
    // alone, in a folder that only the owner may enter.
    const auto key = dir_ / "data" / "OstrelDownloadManager" / "pass.key";
    ASSERT_EQ(secret_key_path(), key);
    EXPECT_EQ(std::filesystem::file_size(key), 32u);
    EXPECT_EQ(mode_of(key), 0600u);
    EXPECT_EQ(mode_of(key.parent_path()), 0700u);
}

TEST_F(Protection, EmptyAndUnreadableTextsGiveEmpty) {
    EXPECT_EQ(protect_password(""), "");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "data")) << "an empty password needs no key";
    const std::string enc = protect_password("secret");
    std::string tampered = enc;
    // Swaps one middle digit between '0' and '1', so the text keeps its length and stays valid
    // hex; only the sealed bytes can reject it.
    tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == '0' ? '1' : '0';
    const std::string cases[] = {
        "",                             // empty
        enc.substr(1),                  // odd length
        "zz" + enc.substr(2),           // not hex
        "\xC3\xA4" + enc.substr(2),     // non-ASCII
        tampered,                       // damaged bytes
        enc.substr(0, enc.size() - 2),  // cut short
        "01020304",                     // too short to be sealed
        "02" + enc.substr(2),           // unknown version
    };
    for (const auto& c : cases) EXPECT_EQ(unprotect_password(c), "") << c;
    // Sealed under another key (another user or machine).
    SecretKey other{};
    // other is a key unlike the one in the key file; text sealed with it opens only when unprotect
    // is handed that same key.
    other.fill(7);
    EXPECT_EQ(unprotect_password(protect_password_with_key("secret", other)), "");
    EXPECT_EQ(unprotect_password_with_key(protect_password_with_key("secret", other), other), "secret");
}

// With no key file yet, text sealed under k cannot open, and reading must not create the key
// either.
TEST_F(Protection, NoKeyFileMeansNothingDecrypts) {
    SecretKey k{};
    k.fill(1);
    const std::string enc = protect_password_with_key("secret", k);
    EXPECT_EQ(unprotect_password(enc), "");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "data")) << "reading never creates a key";
    // A key file of the wrong size is refused, not replaced.
    const auto key = dir_ / "data" / "OstrelDownloadManager" / "pass.key";
    // A 5-byte key file makes protect_password give "" and is left as it is; load_secret_key
    // refuses it as well.
    std::filesystem::create_directories(key.parent_path());
    std::ofstream(key) << "short";
    EXPECT_EQ(protect_password("secret"), "");
    EXPECT_EQ(std::filesystem::file_size(key), 5u);
    EXPECT_FALSE(load_secret_key(key, true).has_value());
}

TEST_F(Protection, SavingCopyKeepsUndecryptablePassEnc) {
    Settings s;
    SecretKey other{};
    other.fill(9);
    const std::string foreign = protect_password_with_key("theirs", other);
    const std::string mine = protect_password("mine");
    s.credentials = {
        {"a.test", "u1", "", mine, false}, {"b.test", "u2", "", foreign, false}, {"c.test", "u3", "", "", false}};
    // restore_passwords fills password from pass_enc; a non-empty pass_enc that will not open
    // gives "" and sets the flag, while an empty pass_enc gives "" without the flag.
    restore_passwords(s);
    EXPECT_EQ(s.credentials[0].password, "mine");
    EXPECT_FALSE(s.credentials[0].pass_enc_undecryptable);
    EXPECT_EQ(s.credentials[1].password, "");
    EXPECT_TRUE(s.credentials[1].pass_enc_undecryptable);
    EXPECT_EQ(s.credentials[2].password, "");
    EXPECT_FALSE(s.credentials[2].pass_enc_undecryptable);

    // clone_for_save seals each password into pass_enc of a copy; a flagged entry whose password
    // is still empty keeps its old pass_enc.
    Settings saved = clone_for_save(s);
    EXPECT_EQ(unprotect_password(saved.credentials[0].pass_enc), "mine");
    EXPECT_EQ(saved.credentials[1].pass_enc, foreign) << "kept until the user edits it";
    EXPECT_EQ(saved.credentials[2].pass_enc, "");
    EXPECT_EQ(s.credentials[1].pass_enc, foreign) << "the live settings are not changed";

    // The user types a new password: it replaces the old pass_enc.
    s.credentials[1].password = "new";
    saved = clone_for_save(s);
    EXPECT_EQ(unprotect_password(saved.credentials[1].pass_enc), "new");

    // Only pass_enc reaches the state file.
    SavedState state;
    state.settings = saved;
    const std::string text = *serialize_saved_state(state);
    EXPECT_EQ(text.find("\"mine\""), std::string::npos);
    EXPECT_EQ(text.find("\"new\""), std::string::npos);
    auto back = deserialize_saved_state(text);
    ASSERT_TRUE(back.has_value());
    restore_passwords(back->settings);
    EXPECT_EQ(back->settings.credentials[0].password, "mine");
    EXPECT_EQ(back->settings.credentials[1].password, "new");
}

TEST(Hex, Helpers) {
    // Two digits per byte, zero-padded; hex_pair_to_byte accepts either case and gives nullopt for
    // any non-hex digit.
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(to_lower_hex(bytes), "000fa0ff");
    EXPECT_EQ(to_lower_hex({}), "");
    EXPECT_EQ(hex_pair_to_byte('A', 'f'), 0xaf);
    EXPECT_EQ(hex_pair_to_byte('g', '0'), std::nullopt);
}

}  // namespace
}  // namespace ostrel
