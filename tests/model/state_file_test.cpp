// The state file on disk: where it lives, atomic replacement with private modes, and an
// unreadable file that is kept and moved aside instead of being overwritten.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "model/model.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace ostrel {
namespace {

class StateFileDisk : public ::testing::Test {
protected:
    static mode_t mode_of(const std::filesystem::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }
    static std::string slurp(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    test::TempDir tmp_;
    std::filesystem::path dir_ = tmp_.path();
};

TEST_F(StateFileDisk, Locate) {
    test::ScopedEnv env;
    env.unset("APPDATA");
    env.set("HOME", "/home/u");
    EXPECT_EQ(locate_state_file(), std::filesystem::path("/home/u/OstrelDownloadManager/downloads.json"));
    env.set("APPDATA", "/data");
    EXPECT_EQ(locate_state_file(), std::filesystem::path("/data/OstrelDownloadManager/downloads.json"));
    env.unset("APPDATA");
    env.unset("HOME");
    EXPECT_EQ(locate_state_file(), std::nullopt);
    env.unset("QVR_SHOT_DATA");
    EXPECT_EQ(locate_state_file(true), std::nullopt);
    env.set("QVR_SHOT_DATA", "shot/state.json");
    EXPECT_EQ(locate_state_file(true), std::filesystem::path("shot/state.json"));
    EXPECT_EQ(state_temp_path("/x/downloads.json"), std::filesystem::path("/x/downloads.json.tmp"));
    EXPECT_EQ(state_temp_path("/x/state"), std::filesystem::path("/x/state.json.tmp"));
}

TEST_F(StateFileDisk, SaveCreatesPrivateFolderAndFileAtomically) {
    const auto path = dir_ / "a" / "OstrelDownloadManager" / "downloads.json";
    SavedState s;
    s.settings.base_dir = "/b";
    s.next_id = 3;
    ASSERT_TRUE(save_state_file(path, s).has_value());
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);
    EXPECT_FALSE(std::filesystem::exists(state_temp_path(path))) << "no temporary file is left";
    auto loaded = load_state_file(path);
    EXPECT_EQ(loaded.outcome, StateLoad::Loaded);
    EXPECT_EQ(loaded.state, s);

    // A stale temporary file with open permissions is replaced and the result stays private.
    std::ofstream(state_temp_path(path)) << "junk";
    ::chmod(state_temp_path(path).c_str(), 0644);
    s.next_id = 4;
    ASSERT_TRUE(save_state_file(path, s).has_value());
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(load_state_file(path).state.next_id, 4u);
    EXPECT_FALSE(std::filesystem::exists(state_temp_path(path)));
}

TEST_F(StateFileDisk, FailedSaveKeepsTheOldFile) {
    const auto path = dir_ / "downloads.json";
    SavedState s;
    s.settings.base_dir = "/b";
    ASSERT_TRUE(save_state_file(path, s).has_value());
    const std::string before = slurp(path);
    // The temporary name is taken by a folder: the write fails and nothing changes.
    std::filesystem::create_directory(state_temp_path(path));
    s.next_id = 99;
    auto r = save_state_file(path, s);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("Cannot create file: ")) << r.error();
    EXPECT_EQ(slurp(path), before);
    // A text that cannot be made whole (its maker gives up half-way) never replaces the file either.
    auto half = write_file_atomic(
        path, [](const std::function<bool(std::string_view)>& put) { return put("{\"settings\": {") && false; }, 0600,
        0700, dir_ / "other.tmp");
    ASSERT_FALSE(half.has_value());
    EXPECT_TRUE(half.error().starts_with("Cannot write file: ")) << half.error();
    EXPECT_EQ(slurp(path), before);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "other.tmp"));
    // A folder that cannot be created is reported the same way.
    std::ofstream(dir_ / "plain") << "x";
    EXPECT_FALSE(save_state_file(dir_ / "plain" / "sub" / "downloads.json", s).has_value());
}

TEST_F(StateFileDisk, UnreadableFileIsMovedAsideNotOverwritten) {
    const auto path = dir_ / "downloads.json";
    EXPECT_EQ(load_state_file(path).outcome, StateLoad::Missing);
    std::ofstream(path) << "{ not json";
    auto bad = load_state_file(path);
    EXPECT_EQ(bad.outcome, StateLoad::Unreadable);
    EXPECT_EQ(bad.error, "key must be a string at line 1 column 3");
    EXPECT_EQ(bad.state.next_id, 0u);
    EXPECT_EQ(bad.state.settings, Settings::defaults());

    auto moved = move_aside_bad_state_file(path);
    ASSERT_TRUE(moved.has_value()) << moved.error();
    EXPECT_TRUE(moved->filename().native().starts_with("downloads.json.bad-")) << *moved;
    EXPECT_EQ(slurp(*moved), "{ not json");
    EXPECT_FALSE(std::filesystem::exists(path));
    // A second bad file in the same second gets its own name.
    std::ofstream(path) << "[";
    auto second = move_aside_bad_state_file(path);
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*second, *moved);
    EXPECT_EQ(slurp(*moved), "{ not json");

    // A file that is not UTF-8 is still read: its text is repaired.
    SavedState s;
    s.settings.base_dir = "/b";
    std::string text = *serialize_saved_state(s);
    text.replace(text.find("\"user_agent\": \"\""), 16, "\"user_agent\": \"\xFF\"");
    std::ofstream(path, std::ios::binary) << text;
    auto repaired = load_state_file(path);
    ASSERT_EQ(repaired.outcome, StateLoad::Loaded) << repaired.error;
    EXPECT_EQ(repaired.state.settings.user_agent, "\xEF\xBF\xBD");
    // ...and says so, so that the original bytes are kept aside before the first save.
    EXPECT_TRUE(repaired.repaired);
    std::ofstream(path, std::ios::binary) << *serialize_saved_state(s);
    EXPECT_FALSE(load_state_file(path).repaired);
}

TEST_F(StateFileDisk, ExportFile) {
    const auto path = dir_ / "downloads-export.json";
    Download d;
    d.id = 1;
    d.file_name = "a.zip";
    ASSERT_TRUE(write_export_file(path, {d}).has_value());
    EXPECT_EQ(slurp(path), *serialize_export({d}));
    auto back = deserialize_export(slurp(path));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->downloads.size(), 1u);
    for (const auto& e : std::filesystem::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename(), "downloads-export.json") << "no temporary file is left";
}

}  // namespace
}  // namespace ostrel
