// Event sounds against stub players: paplay for files, canberra-gtk-play for the beep.
#include "platform/shell.h"

#include "platform/stub_programs.h"
#include "support/waits.h"
#include "support/temp_dir.h"
#include "support/test_hooks.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

using namespace ostrel::platform;
using ostrel::test::kAwkwardName;
using ostrel::test::StubPrograms;

namespace {

// The players' ends as the watcher handled them, in order: whether it beeped for each.
std::mutex g_ends_mutex;
std::condition_variable g_ends_changed;
std::vector<bool> g_ends;

void note_player_end(bool beeped) {
    {
        std::lock_guard lock(g_ends_mutex);
        g_ends.push_back(beeped);
    }
    g_ends_changed.notify_all();
}

// Waits until `count` players' ends have been handled (the limit only keeps a broken build from
// hanging); what was handled by then.
std::vector<bool> player_ends(std::size_t count) {
    std::unique_lock lock(g_ends_mutex);
    g_ends_changed.wait_for(lock, std::chrono::seconds(60), [&] { return g_ends.size() >= count; });
    return g_ends;
}

class SoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        stubs_.add("canberra-gtk-play");
        {
            std::lock_guard lock(g_ends_mutex);
            g_ends.clear();
        }
        hooks_.player_end(note_player_end);
    }
    void TearDown() override { hooks_.reset(); }

    std::string make_file(const std::string& name) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path) << "RIFF";
        return path;
    }

    StubPrograms stubs_;
    ostrel::TestHooks hooks_;
    ostrel::test::TempDir tmp_;
    std::string dir_ = tmp_.str();
};

const std::vector<std::string> kBeep = {"-i", "dialog-information"};

}  // namespace

TEST_F(SoundTest, BlankMissingOrFolderPathsBeep) {
    stubs_.add("paplay");
    const std::string cases[] = {"", "   \t ", dir_ + "/missing.wav", dir_, "  " + dir_ + "  "};
    size_t n = 0;
    for (const auto& path : cases) {
        play_event_sound(path);
        auto calls = stubs_.wait_calls("canberra-gtk-play", ++n);
        ASSERT_EQ(calls.size(), n) << "path: '" << path << "'";
        EXPECT_EQ(calls.back(), kBeep);
    }
    EXPECT_TRUE(stubs_.calls("paplay").empty());
}

TEST_F(SoundTest, FileReachesThePlayerUnchangedAfterTrimming) {
    stubs_.add("paplay");
    const std::string file = make_file(kAwkwardName);
    play_event_sound("  " + file + "\t");
    auto calls = stubs_.wait_calls("paplay");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::vector<std::string>{file});
    // A file the player played to its end is no failure: once the watcher has handled that end,
    // no beep was sounded.
    EXPECT_EQ(player_ends(1), std::vector<bool>{false});
    EXPECT_TRUE(stubs_.calls("canberra-gtk-play").empty());
}

TEST_F(SoundTest, NewSoundCutsOffThePreviousOne) {
    // The stub player notes its process id (after its call is logged) and then plays for longer
    // than any wait of the test.
    stubs_.add("paplay", "echo $$ >> '" + stubs_.dir() + "/pids'; exec sleep 600");
    const auto players = [&](std::size_t count) {
        std::vector<pid_t> pids;
        ostrel::test::wait_in_folder(stubs_.dir(), [&] {
            pids.clear();
            std::ifstream in(stubs_.dir() + "/pids");
            for (pid_t p = 0; in >> p;) pids.push_back(p);
            return pids.size() >= count;
        });
        return pids;
    };
    const std::string a = make_file("a.wav");
    const std::string b = make_file("b.wav");
    play_event_sound(a);
    ASSERT_EQ(players(1).size(), 1u) << "the first sound does not play";
    play_event_sound(b);
    auto calls = stubs_.wait_calls("paplay", 2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], std::vector<std::string>{b});

    const auto pids = players(2);
    ASSERT_EQ(pids.size(), 2u);
    const pid_t first = pids[0], second = pids[1];
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    const bool cut = ostrel::test::wait_process_end(first);
    EXPECT_TRUE(cut) << "the first sound still plays";
    if (!cut) kill(first, SIGKILL);
    EXPECT_EQ(kill(second, 0), 0);  // the new sound still plays
    // A sound cut off on purpose is no failure: no beep for its end.
    EXPECT_EQ(player_ends(1), std::vector<bool>{false});
    kill(second, SIGTERM);
    EXPECT_EQ(player_ends(2).size(), 2u);
    EXPECT_TRUE(stubs_.calls("canberra-gtk-play").empty());
}

TEST_F(SoundTest, FileThePlayerCannotPlayBeeps) {
    stubs_.add("paplay", "exit 1");
    play_event_sound(make_file("broken.wav"));
    EXPECT_EQ(player_ends(1), std::vector<bool>{true});
    auto calls = stubs_.wait_calls("canberra-gtk-play");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], kBeep);
}
