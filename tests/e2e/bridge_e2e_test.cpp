// The main road through the real program: the browser bridge hands over an address, the file
// arrives in its category folder and the state file records the download.
#include <httplib.h>

#include <set>
#include <thread>

#include "program_runner.h"
#include "support/test_server.h"

namespace ostrel::e2e {
namespace {

class ProgramBridge : public ::testing::Test {
protected:
    ProgramRun run;
    test::TestServer server;
    fs::path downloads;

    void start_with(bool add_to_queue_only) {
        SavedState st = bridge_run_state(run);
        st.settings.add_to_queue_only = add_to_queue_only;
        downloads = st.settings.base_dir;
        ASSERT_NO_FATAL_FAILURE(start_state_and_wait_for_bridge(run, st));
    }

    std::optional<Download> saved_download(const std::string& url) {
        auto st = read_state(run.state_path());
        if (!st) return std::nullopt;
        for (const auto& d : st->downloads)
            if (d.url == url) return d;
        return std::nullopt;
    }
};

TEST_F(ProgramBridge, AddedAddressIsDownloadedAndSaved) {
    const std::string slow = test::test_bytes(600 * 1024, 7);
    const std::string fast = test::test_bytes(300 * 1024, 3);
    server.add_file("/slow.iso", slow, {.bytes_per_second = 300 * 1024});
    server.add_file("/tool.zip", fast);
    ASSERT_NO_FATAL_FAILURE(start_with(false));
    ASSERT_NO_FATAL_FAILURE(post_add(server.url("/slow.iso")));
    // A second request while the first one runs.
    ASSERT_NO_FATAL_FAILURE(post_add(server.url("/tool.zip")));

    const fs::path zip = downloads / "Compressed" / "tool.zip";
    const fs::path iso = downloads / "slow.iso";  // General: the base folder itself
    ASSERT_TRUE(wait_in_folder(
        zip.parent_path(), [&] { return fs::exists(zip) && read_file(zip) == fast; }, 60s))
        << zip;
    ASSERT_TRUE(wait_in_folder(
        iso.parent_path(), [&] { return fs::exists(iso) && read_file(iso) == slow; }, 60s))
        << iso;
    ASSERT_TRUE(wait_in_folder(run.state_path().parent_path(), [&] {
        auto a = saved_download(server.url("/tool.zip"));
        auto b = saved_download(server.url("/slow.iso"));
        return a && b && a->status == DownloadStatus::Complete && b->status == DownloadStatus::Complete;
    })) << read_file(run.state_path());
    const auto d = *saved_download(server.url("/tool.zip"));
    EXPECT_EQ(d.file_name, "tool.zip");
    EXPECT_EQ(d.category, Category::Compressed);
    EXPECT_EQ(d.size, std::optional<std::uint64_t>(fast.size()));
    EXPECT_FALSE(d.in_queue);
    const auto st = read_state(run.state_path());
    ASSERT_TRUE(st);
    EXPECT_EQ(st->next_id, 3u);
    EXPECT_FALSE(fs::exists(run.state_path().string() + ".tmp"));
}

// Two files of the same name from two addresses, handed over at the same time: each gets its own
// partial file and its own final name, and both end Complete with their own bytes.
TEST_F(ProgramBridge, SameNameFromTwoAddressesAtOnce) {
    const std::string first = test::test_bytes(900 * 1024, 21);
    const std::string second = test::test_bytes(700 * 1024, 22);
    server.add_file("/mirror-a/file.bin", first, {.bytes_per_second = 600 * 1024});
    server.add_file("/mirror-b/file.bin", second, {.bytes_per_second = 600 * 1024});
    ASSERT_NO_FATAL_FAILURE(start_with(false));
    ASSERT_NO_FATAL_FAILURE(post_add(server.url("/mirror-a/file.bin")));
    ASSERT_NO_FATAL_FAILURE(post_add(server.url("/mirror-b/file.bin")));

    ASSERT_TRUE(wait_in_folder(
        run.state_path().parent_path(),
        [&] {
            auto a = saved_download(server.url("/mirror-a/file.bin"));
            auto b = saved_download(server.url("/mirror-b/file.bin"));
            return a && b && a->status == DownloadStatus::Complete && b->status == DownloadStatus::Complete;
        },
        90s))
        << read_file(run.state_path());
    const Download a = *saved_download(server.url("/mirror-a/file.bin"));
    const Download b = *saved_download(server.url("/mirror-b/file.bin"));
    EXPECT_EQ(std::set<std::string>({a.file_name, b.file_name}), (std::set<std::string>{"file.bin", "file (2).bin"}));
    EXPECT_TRUE(read_file(downloads / a.file_name) == first) << a.file_name << " holds other bytes";
    EXPECT_TRUE(read_file(downloads / b.file_name) == second) << b.file_name << " holds other bytes";
    EXPECT_EQ(a.message, "Download complete. Downloaded " + std::to_string(first.size()) + " Bytes Total");
    EXPECT_EQ(b.message, "Download complete. Downloaded " + std::to_string(second.size()) + " Bytes Total");
    // No partial file is left once the list that says Complete is saved.
    EXPECT_TRUE(wait_in_folder(downloads, [&] {
        return !fs::exists(downloads / "file.bin.part") && !fs::exists(downloads / "file (2).bin.part");
    }));
    std::size_t entries = 0;
    for (auto& e : fs::directory_iterator(downloads)) (void)e, ++entries;
    EXPECT_EQ(entries, 2u);
}

TEST_F(ProgramBridge, AddToQueueOnlyQueuesWithoutStarting) {
    server.add_file("/later.pdf", test::test_bytes(1000));
    ASSERT_NO_FATAL_FAILURE(start_with(true));
    ASSERT_NO_FATAL_FAILURE(post_add(server.url("/later.pdf")));
    ASSERT_TRUE(wait_in_folder(run.state_path().parent_path(),
                               [&] { return saved_download(server.url("/later.pdf")).has_value(); }));
    const auto d = *saved_download(server.url("/later.pdf"));
    EXPECT_TRUE(d.in_queue);
    EXPECT_EQ(d.queue_id, 0u);
    EXPECT_EQ(d.status, DownloadStatus::Stopped);
    EXPECT_EQ(d.category, Category::Documents);
    // Later frames do not start it either. A second hand-over marks them: the frame that adds it
    // has run the queue runner again, and the save that holds it was taken after that frame. A
    // start sets Connecting at once, so a start in any of those frames shows in that save.
    server.add_file("/marker.pdf", test::test_bytes(10));
    ASSERT_NO_FATAL_FAILURE(post_add(server.url("/marker.pdf")));
    ASSERT_TRUE(wait_in_folder(run.state_path().parent_path(),
                               [&] { return saved_download(server.url("/marker.pdf")).has_value(); }));
    EXPECT_EQ(saved_download(server.url("/later.pdf"))->status, DownloadStatus::Stopped);
    EXPECT_EQ(saved_download(server.url("/marker.pdf"))->status, DownloadStatus::Stopped);
    EXPECT_TRUE(server.requests_for("/later.pdf").empty());
    EXPECT_FALSE(fs::exists(downloads / "Documents" / "later.pdf"));
}

TEST_F(ProgramBridge, ForeignSendersAreRefusedByTheRunningProgram) {
    server.add_file("/ours.zip", test::test_bytes(1000));
    ASSERT_NO_FATAL_FAILURE(start_with(false));
    httplib::Client c("127.0.0.1", 6800);
    auto r = c.Post("/add", {{"Origin", "https://evil.example"}}, "{\"url\":\"" + server.url("/x.zip") + "\"}",
                    "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    auto rebound = c.Get("/config", {{"Host", "evil.example:6800"}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 403);
    // The extension's address after them: the window takes the bridge's addresses in the order
    // they came, so once the saved list holds this one, it would hold a refused one too.
    ASSERT_NO_FATAL_FAILURE(post_add(server.url("/ours.zip")));
    ASSERT_TRUE(wait_in_folder(run.state_path().parent_path(),
                               [&] { return saved_download(server.url("/ours.zip")).has_value(); }));
    auto st = read_state(run.state_path());
    ASSERT_TRUE(st);
    ASSERT_EQ(st->downloads.size(), 1u);
    EXPECT_EQ(st->downloads[0].url, server.url("/ours.zip"));
}

TEST(ProgramBridgePortTaken, TheProgramRunsWithoutItsBridge) {
    // Another program holds the port, one that would share it (SO_REUSEPORT): ours must not.
    httplib::Server other;
    other.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof(yes));
    });
    // Every earlier program of this test binary has ended (ProgramRun::stop waits for it); the
    // connections it left in TIME_WAIT do not refuse SO_REUSEADDR.
    ASSERT_TRUE(other.bind_to_port("127.0.0.1", 6800)) << "port 6800 is held by another process";
    std::thread serving([&] { other.listen_after_bind(); });
    ProgramRun run;
    SavedState st;
    st.next_id = 6;
    ASSERT_TRUE(save_state_file(run.state_path(), st).has_value());
    run.start();
    EXPECT_TRUE(wait_in_folder(run.root(), [&] {
        return run.stderr_text().find("[server] failed to bind 127.0.0.1:6800: ") != std::string::npos;
    })) << run.stderr_text();
    // The window's loop goes on: asked to end (as at log-out), it exits in order and its exit
    // hook writes the state file. (An idle program's autosave writes nothing.)
    const auto before = fs::last_write_time(run.state_path());
    const pid_t program = run.program_pid();
    ASSERT_GT(program, 0);
    ASSERT_EQ(kill(program, SIGTERM), 0);
    EXPECT_EQ(run.wait_exit(30s), 0) << run.stderr_text();
    EXPECT_NE(fs::last_write_time(run.state_path()), before);
    EXPECT_EQ(read_state(run.state_path())->next_id, 6u);
    // Without its bridge the program never said it was ready.
    EXPECT_FALSE(run.wait_ready(0ms));
    run.stop();
    other.stop();
    serving.join();
}

}  // namespace
}  // namespace ostrel::e2e
