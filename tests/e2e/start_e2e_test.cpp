// Starting the real program from a state file, in screenshot mode (no bridge, no fixed port):
// the picture, the state file written back, running downloads loaded as stopped and a damaged
// state file kept aside.
#include "program_runner.h"

namespace ostrel::e2e {
namespace {

// Reads a PNG's width and height from the IHDR chunk, which follows the 8-byte signature and an
// 8-byte chunk header, so they are the big-endian words at offsets 16 and 20. Input shorter than
// 24 bytes or without "PNG" at bytes 1 to 3 gives {0, 0}, which fails the size check instead of
// reading out of range.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& png) {
    if (png.size() < 24 || png.substr(1, 3) != "PNG") return {0, 0};
    // Each byte goes through uint8_t before widening, so a signed char cannot spread ones into the
    // high bits; bytes 00 00 04 24 give 1060.
    auto be = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
    };
    return {be(16), be(20)};
}

TEST(ProgramStart, ScreenshotAndTheStateFileRoundTrip) {
    ProgramRun run;
    const fs::path state = run.root() / "shot" / "state.json";
    SavedState st;
    st.settings.theme = Theme::Light;
    st.settings.base_dir = run.root() / "dl";
    st.next_id = 9;
    Download running;
    running.id = 4;
    running.url = "http://127.0.0.1:9/big.iso";
    running.file_name = "big.iso";
    running.save_dir = run.root() / "dl";
    running.status = DownloadStatus::Downloading;
    running.size = 1000;
    running.resumable = true;
    running.parts = {Part{0, 500, 200, "", 0}, Part{500, 1000, 700, "", 0}};
    // The finished download is a copy of the running one, so the round-trip comparison below
    // differs between the two only in id, address, name, status and parts.
    Download done = running;
    done.id = 5;
    done.url = "http://127.0.0.1:9/done.zip";
    done.file_name = "done.zip";
    done.status = DownloadStatus::Complete;
    done.parts = {Part{0, 1000, 1000, "", 0}};
    st.downloads = {running, done};
    ASSERT_TRUE(save_state_file(state, st).has_value());

    const fs::path picture = run.root() / "pictures" / "new" / "main.png";
    // QVR_SHOT_DATA points the program at this state file instead of state_path(). The picture's
    // folders are not created beforehand, so the program has to make them.
    run.start({"--screenshot", picture.string()}, {"QVR_SHOT_DATA=" + state.string()});
    EXPECT_EQ(run.wait_exit(90s), 0);
    ASSERT_TRUE(fs::exists(picture));
    EXPECT_EQ(png_size(read_file(picture)), (std::pair<std::uint32_t, std::uint32_t>{1060, 640}));

    auto back = read_state(state);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->settings, st.settings);
    EXPECT_EQ(back->next_id, 9u);
    ASSERT_EQ(back->downloads.size(), 2u);
    SavedState want = st;
    want.downloads[0].status = DownloadStatus::Stopped;  // a running download loads as Stopped
    EXPECT_EQ(back->downloads, want.downloads);
    // Nothing was written under the normal state path in screenshot mode.
    EXPECT_FALSE(fs::exists(run.state_path()));
}

TEST(ProgramStart, ADamagedStateFileIsKeptAside) {
    ProgramRun run;
    const fs::path state = run.root() / "state.json";
    // Cut off inside the download array, with a number where the base folder should be, so the
    // file cannot be read as a state.
    const std::string damaged = "{\"settings\": {\"base_dir\": 42}, \"downloads\": [";
    write_file(state, damaged);
    run.start({"--screenshot", (run.root() / "s.png").string()}, {"QVR_SHOT_DATA=" + state.string()});
    EXPECT_EQ(run.wait_exit(90s), 0);
    std::vector<fs::path> aside;
    // Only the prefix is checked, since the suffix after "bad-" is whatever the program appends;
    // exactly one such file must hold the damaged bytes unchanged.
    for (const auto& e : fs::directory_iterator(run.root()))
        if (e.path().filename().string().starts_with("state.json.bad-")) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), damaged);
    // The program writes a fresh state in place of the damaged one: an empty list and next_id 1.
    auto fresh = read_state(state);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_TRUE(fresh->downloads.empty());
    EXPECT_EQ(fresh->next_id, 1u);
}

}  // namespace
}  // namespace ostrel::e2e
