// Every text the program passes through tr has a Persian row, except the few named as shown
// untranslated. The texts are found in the sources: each string literal handed to tr, tr_text,
// tr_lines, tr_clipped or tr_name, or to a helper that passes its text to tr (hint_line,
// weak_note), adjacent literals joined as the compiler joins them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "i18n/translation_table.h"
#include "i18n/tr.h"
#include "util/utf8.h"

namespace ostrel {
namespace {

struct Found {
    std::string text;
    std::string where;  // file:line
};

// The C++ escapes the sources use in texts: \" \\ \n \t and \uXXXX.
std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out.push_back(s[i]);
            continue;
        }
        const char e = s[++i];
        if (e == 'n') {
            out.push_back('\n');
        } else if (e == 't') {
            out.push_back('\t');
        } else if (e == 'u' && i + 4 < s.size()) {
            append_utf8(out, static_cast<char32_t>(std::stoul(std::string(s.substr(i + 1, 4)), nullptr, 16)));
            i += 4;
        } else {
            out.push_back(e);
        }
    }
    return out;
}

std::vector<Found> texts_passed_to_tr(const std::filesystem::path& root) {
    // A call's name, then one or more adjacent literals, up to the first thing that is not one.
    static const std::regex call(
        R"re(\b(?:tr|tr_text|tr_lines|tr_clipped|tr_name|hint_line|weak_note)\(\s*((?:"(?:[^"\\]|\\.)*"\s*)+))re");
    static const std::regex literal(R"re("((?:[^"\\]|\\.)*)")re");
    std::vector<Found> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream buf;
        buf << in.rdbuf();
        const std::string source = buf.str();
        for (std::sregex_iterator it(source.begin(), source.end(), call), end; it != end; ++it) {
            const std::string literals = (*it)[1].str();
            std::string text;
            for (std::sregex_iterator l(literals.begin(), literals.end(), literal), lend; l != lend; ++l)
                text += unescape((*l)[1].str());
            const auto line = 1 + std::count(source.begin(), source.begin() + it->position(), '\n');
            found.push_back(
                {text, std::filesystem::relative(entry.path(), root).string() + ":" + std::to_string(line)});
        }
    }
    return found;
}

TEST(TranslationCoverage, EveryTextPassedToTrHasAPersianRowOrIsNamedUntranslated) {
    const auto found = texts_passed_to_tr(std::filesystem::path(OSTREL_SOURCE_DIR) / "src");
    // The scan sees the program's texts: a broken pattern would find none and pass.
    ASSERT_GT(found.size(), 150u);
    const auto untranslated = untranslated_texts();
    const std::set<std::string_view> named(untranslated.begin(), untranslated.end());
    std::set<std::string> seen;
    for (const Found& f : found) {
        seen.insert(f.text);
        if (named.contains(f.text)) continue;
        EXPECT_NE(find_translation(f.text), nullptr) << "no Persian row for \"" << f.text << "\" (" << f.where << ")";
    }
    // The named list holds only texts that are passed to tr and have no row.
    for (const std::string_view text : untranslated) {
        EXPECT_EQ(find_translation(text), nullptr) << "\"" << text << "\" has a Persian row";
        EXPECT_TRUE(seen.contains(std::string(text))) << "\"" << text << "\" is passed to tr nowhere";
    }
}

// The failure texts of the after-all action and of Run at log-in, which the sources hand to
// tr_text one by one.
TEST(TranslationCoverage, TheFailureTextsHavePersianRows) {
    for (const char* text : {"Shut down could not be started", "Restart could not be started",
                             "Sleep could not be started", "Hibernate could not be started",
                             "Disconnect from the internet could not be started", "Run at log-in could not be changed"})
        EXPECT_NE(find_translation(text), nullptr) << text;
}

// Messages a download is given by the engine and shown through tr in the progress window.
TEST(TranslationCoverage, TheEnginesDownloadMessagesHavePersianRows) {
    for (const char* text :
         {"Connecting...", "Receiving data...", "The server did not say which part of the file it sent"})
        EXPECT_NE(find_translation(text), nullptr) << text;
}

}  // namespace
}  // namespace ostrel
