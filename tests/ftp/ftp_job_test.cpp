// The FTP download job: real downloads from pyftpdlib (anonymous, with a login, stopped and
// resumed) and, against a scripted peer, the exact command sequence, resume offsets and the
// error texts of each step.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "support/engine_events.h"
#include "support/found_partial.h"
#include "support/renumbered_links.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/test_hooks.h"
#include "engine/download_job.h"
#include "engine/finish.h"
#include "engine/protocol_handlers.h"
#include "engine/shared_download.h"
#include "ftp/ftp_probe.h"
#include "net/probe.h"
#include "ftp/ftp_job.h"
#include "ftp/ftp_url.h"
#include "ftp/pyftpd_server.h"
#include "ftp/scripted_ftp_server.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::PyFtpServer;
using testing::ScriptedFtpServer;
using testing::ScriptedSession;

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

using test::read_file;
using test::write_file;

class FtpJob : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = tmp_.path();
        served_ = root_ / "served";
        downloads_ = root_ / "downloads";
        fs::create_directories(served_);
    }
    SharedDownloadPtr make_download(const std::string& url, const std::string& name) {
        Download d;
        d.id = 7;
        d.url = url;
        d.file_name = name;
        d.save_dir = downloads_;
        d.status = DownloadStatus::Connecting;
        d.message = "Connecting...";
        return std::make_shared<SharedDownload>(std::move(d));
    }

    // Writes `bytes` at `partial` as the partial file of the download (id 7) made it: marked as
    // its own. False where the file system keeps no marks.
    static bool write_own_partial(const fs::path& partial, const std::string& bytes) {
        write_file(partial, bytes);
        return ::setxattr(partial.c_str(), "user.ostrel.download", "7", 1, 0) == 0;
    }

    // An empty downloads folder with a file at file.bin's partial name: `own` bytes (the
    // download's own file), or, when `linked`, a second name of the finished file other.bin
    // holding `finished`. False where the file system keeps no marks.
    bool plant_partial(bool linked, const std::string& finished, const std::string& own) {
        fs::remove_all(downloads_);
        fs::create_directories(downloads_);
        if (!linked) return write_own_partial(downloads_ / "file.bin.part", own);
        write_file(downloads_ / "other.bin", finished);
        fs::create_hard_link(downloads_ / "other.bin", downloads_ / "file.bin.part");
        return true;
    }

    SharedDownloadPtr stopped_download(int port, uint64_t size, uint64_t pos) {
        auto h = make_download("ftp://127.0.0.1:" + std::to_string(port) + "/file.bin", "file.bin");
        h->download.size = size;
        h->download.resumable = true;
        h->download.parts = {Part{0, size, pos, {}, 0}};
        return h;
    }

    // Runs the job on this thread while another asks for a stop once pred(record) holds (or the
    // job has ended without it). held: pred held when the stop was asked for.
    template <class Pred>
    std::expected<void, std::string> run_stopped_when(const SharedDownloadPtr& h, Pred pred, bool& held,
                                                      const FtpTimeouts& timeouts = {}) {
        std::atomic<bool> ended{false};
        held = false;
        std::thread stopper([&] {
            events_.wait_until(*h, [&](const Download& d) { return ended.load() || (held = pred(d)); });
            h->stop_requested = true;
        });
        auto outcome = run_ftp_download_with_timeouts(h, timeouts);
        ended = true;
        test::EngineEvents::wake();
        stopper.join();
        return outcome;
    }

    test::TempDir tmp_;
    fs::path root_, served_, downloads_;
    test::EngineEvents events_;
};

TEST_F(FtpJob, AnonymousDownloadFromARealServer) {
    const std::string content = random_bytes(1 << 20, 1);
    write_file(served_ / "data.bin", content);
    PyFtpServer server(served_.string());
    ASSERT_TRUE(server.ready());

    auto h = make_download(server.url("data.bin"), "data.bin");
    auto outcome = run_ftp_download(h);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    const Download d = h->snapshot();
    EXPECT_EQ(d.status, DownloadStatus::Complete) << d.message;
    EXPECT_EQ(d.message, "Download complete. Downloaded 1048576 Bytes Total");
    EXPECT_EQ(d.size, std::optional<uint64_t>(1 << 20));
    EXPECT_TRUE(d.resumable);
    ASSERT_EQ(d.parts.size(), 1u);
    EXPECT_EQ(d.parts[0].pos, 1u << 20);
    EXPECT_EQ(d.active_connections, 0u);
    EXPECT_TRUE(read_file(downloads_ / "data.bin") == content);
    EXPECT_FALSE(fs::exists(downloads_ / "data.bin.part"));
}

// A download folder whose links show another inode number than their source (sshfs, FUSE mounts
// without inode pass-through): the finished download is one name once the list saying Complete is
// saved (the partial name the program keeps until then included), as where links show their
// numbers.
TEST_F(FtpJob, FinishLeavesOneNameWhereLinksShowAnotherNumber) {
    const std::string content = random_bytes(300000, 9);
    write_file(served_ / "data.bin", content);
    PyFtpServer server(served_.string());
    ASSERT_TRUE(server.ready());
    for (const bool renumber : {false, true}) {
        SCOPED_TRACE(renumber ? "links show another number" : "control");
        fs::remove_all(downloads_);
        fs::create_directories(downloads_);
        TestHooks hooks;
        test::RenumberedLinks links;
        links.renumber = renumber;
        test::PlayRenumberedLinks play(hooks, links);
        keep_partial_until_saved = true;  // as the program runs
        auto h = make_download(server.url("data.bin"), "data.bin");
        auto outcome = run_ftp_download(h);
        keep_partial_until_saved = false;
        ASSERT_TRUE(outcome.has_value()) << outcome.error();
        const Download d = h->snapshot();
        ASSERT_EQ(d.status, DownloadStatus::Complete) << d.message;
        (void)remove_finished_partial(d, downloads_ / "data.bin.part");  // after the save
        EXPECT_GE(links.links, 1) << "no link was made";
        EXPECT_EQ(test::names_in(downloads_), std::vector<std::string>{"data.bin"});
        EXPECT_TRUE(read_file(downloads_ / "data.bin") == content);
    }
}

TEST_F(FtpJob, LoginWithUserAndPasswordFromARealServer) {
    // "+" in the password is sent as "+", and %20 in the path is a space.
    const std::string content = random_bytes(200000, 2);
    write_file(served_ / "sub dir" / "file name.bin", content);
    PyFtpServer server(served_.string(), "bob", "pa+ss");
    ASSERT_TRUE(server.ready());

    auto h = make_download(server.url("sub%20dir/file%20name.bin", "bob:pa+ss@"), "file name.bin");
    auto outcome = run_ftp_download(h);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(h->snapshot().status, DownloadStatus::Complete);
    EXPECT_TRUE(read_file(downloads_ / "file name.bin") == content);
}

TEST_F(FtpJob, StoppedDownloadResumesWhereItStopped) {
    const std::string content = random_bytes(3 << 20, 3);
    write_file(served_ / "big.bin", content);
    PyFtpServer server(served_.string());
    ASSERT_TRUE(server.ready());

    auto h = make_download(server.url("big.bin"), "big.bin");
    {
        std::lock_guard lk(h->download_mutex);
        // 1 KiB/s: the first bytes leave a debt of about a minute and the whole file would take
        // most of an hour, so only the stop can end the run, once bytes have arrived.
        h->download.speed_limit_kbps = 1;
    }
    bool received = false;
    (void)run_stopped_when(
        h, [](const Download& d) { return !d.parts.empty() && d.parts[0].pos > 0; }, received);
    EXPECT_TRUE(received);

    Download d = h->snapshot();
    ASSERT_EQ(d.status, DownloadStatus::Stopped) << d.message;
    EXPECT_EQ(d.message, "Stopped");
    ASSERT_EQ(d.parts.size(), 1u);
    const uint64_t stopped_at = d.parts[0].pos;
    EXPECT_GT(stopped_at, 0u);
    EXPECT_LT(stopped_at, content.size());
    const fs::path part = downloads_ / "big.bin.part";
    ASSERT_TRUE(fs::exists(part));
    EXPECT_EQ(fs::file_size(part), stopped_at);
    EXPECT_TRUE(read_file(part) == content.substr(0, stopped_at));

    // Start again: the transfer continues at the saved position, never below it.
    h->stop_requested = false;
    {
        std::lock_guard lk(h->download_mutex);
        h->download.speed_limit_kbps.reset();
        h->download.status = DownloadStatus::Connecting;
    }
    // Every position the job records, as it records it.
    uint64_t lowest = UINT64_MAX;
    std::size_t changes = 0;
    events_.on_change([&] {
        const Download now = h->snapshot();
        if (!now.parts.empty()) lowest = std::min<uint64_t>(lowest, now.parts[0].pos);
        ++changes;
    });
    auto outcome = run_ftp_download(h);
    events_.on_change({});
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_GT(changes, 0u);
    d = h->snapshot();
    EXPECT_EQ(d.status, DownloadStatus::Complete) << d.message;
    EXPECT_GE(lowest, stopped_at);
    EXPECT_TRUE(read_file(downloads_ / "big.bin") == content);
}

TEST_F(FtpJob, InstalledAsTheEngineHandlerAndProbe) {
    const std::string content = random_bytes(300000, 9);
    write_file(served_ / "setup.exe", content);
    PyFtpServer server(served_.string());
    ASSERT_TRUE(server.ready());
    ProtocolHandlers handlers = protocol_handlers();
    handlers.ftp = run_ftp_download;
    install_protocol_handlers(handlers);
    install_ftp_probe(ftp_probe);

    auto info = probe_url(server.url("setup.exe"));
    ASSERT_TRUE(info.has_value()) << info.error();
    EXPECT_EQ(info->size, std::optional<uint64_t>(300000));
    EXPECT_EQ(info->file_name, "setup.exe");
    EXPECT_TRUE(info->resumable);
    EXPECT_FALSE(info->last_modified.has_value());

    auto h = make_download(server.url("setup.exe"), "setup.exe");
    {
        std::lock_guard lk(h->download_mutex);
        h->download.status = DownloadStatus::Stopped;
    }
    start_download(h);
    EXPECT_EQ(events_.wait_end(*h), DownloadStatus::Complete) << h->snapshot().message;
    EXPECT_TRUE(read_file(downloads_ / "setup.exe") == content);
}

// Whether a REST command is among the commands a scripted server received.
bool rest_sent(const std::vector<std::string>& cmds) {
    return std::any_of(cmds.begin(), cmds.end(), [](const std::string& x) { return x.rfind("REST", 0) == 0; });
}

// A scripted transfer connection: login, optional REST, PASV, RETR, data, final reply.
struct TransferScript {
    std::string rest_reply;
    std::string retr_reply;
    std::string data;
    std::string final_reply;
};
const std::string kRest = "350 Restarting";
const std::string kRetr = "150 Opening BINARY mode data connection";
const std::string kDone = "226 Transfer complete";

TransferScript plain_transfer(std::string data, std::string final_reply = kDone) {
    return TransferScript{kRest, kRetr, std::move(data), std::move(final_reply)};
}

void serve_transfer(ScriptedSession& s, const TransferScript& t) {
    s.login();
    auto c = s.command();
    if (c && c->rfind("REST ", 0) == 0) {
        s.send(t.rest_reply + "\r\n");
        if (t.rest_reply.rfind("350", 0) != 0) return;
        c = s.command();
    }
    if (!c || *c != "PASV") return;
    s.send(s.pasv_reply() + "\r\n");
    if (!s.command()) return;  // RETR
    s.send(t.retr_reply + "\r\n");
    if (t.retr_reply[0] != '1') return;
    s.serve_data(t.data);
    s.send(t.final_reply + "\r\n");
    s.wait_close();
}

TEST_F(FtpJob, FirstStartProbesThenDownloadsWithoutRest) {
    const std::string content = random_bytes(5000, 4);
    ScriptedFtpServer server(
        [&](ScriptedSession& s, int index) {
            if (index == 0) {  // the probe's own connection
                s.login();
                s.answer("213 5000");
                s.answer("350 Restarting at 0");
                s.answer("221 Bye");
                return;
            }
            serve_transfer(s, plain_transfer(content));
        },
        2);
    auto h = make_download("ftp://127.0.0.1:" + std::to_string(server.port()) + "/dir/file.bin", "file.bin");
    auto outcome = run_ftp_download(h);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    server.join();
    const std::vector<std::string> want = {"USER anonymous",
                                           "PASS " + anonymous_ftp_password(),
                                           "TYPE I",
                                           "SIZE dir/file.bin",
                                           "REST 0",
                                           "QUIT",
                                           "USER anonymous",
                                           "PASS " + anonymous_ftp_password(),
                                           "TYPE I",
                                           "PASV",
                                           "RETR dir/file.bin",
                                           "QUIT"};
    EXPECT_EQ(server.commands(), want);
    const Download d = h->snapshot();
    EXPECT_EQ(d.status, DownloadStatus::Complete);
    EXPECT_EQ(d.size, std::optional<uint64_t>(5000));
    EXPECT_TRUE(d.resumable);
    EXPECT_TRUE(read_file(downloads_ / "file.bin") == content);
}

// A restart of a stopped download resumes with REST from what the partial file really holds: the
// saved position, or the file's length when the file is shorter (continuing at the position
// would leave a hole of zeros in the result).
TEST_F(FtpJob, RestartSendsRestFromWhatThePartialFileHolds) {
    struct Case {
        const char* label;
        std::size_t in_file;  // bytes the partial file holds
        const char* rest;     // the REST command expected
    } cases[] = {
        {"file holds the saved position", 300000, "REST 300000"},
        {"file shorter than the saved position", 250000, "REST 250000"},
    };
    const std::string content = random_bytes(400000, 5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(downloads_);
        fs::create_directories(downloads_);
        if (!write_own_partial(downloads_ / "file.bin.part", content.substr(0, c.in_file)))
            GTEST_SKIP() << "no owner marks here";
        ScriptedFtpServer server(
            [&](ScriptedSession& s, int) { serve_transfer(s, plain_transfer(content.substr(c.in_file))); });
        auto h = stopped_download(server.port(), 400000, 300000);
        auto outcome = run_ftp_download(h);
        ASSERT_TRUE(outcome.has_value()) << outcome.error();
        server.join();
        const auto cmds = server.commands();
        ASSERT_GE(cmds.size(), 4u);
        EXPECT_EQ(cmds[3], c.rest);
        EXPECT_EQ(h->snapshot().status, DownloadStatus::Complete);
        EXPECT_TRUE(read_file(downloads_ / "file.bin") == content);
    }
}

// What lies under the partial name is the download's own only up to its saved position: bytes
// past it go, and a name that is a second link of a finished file is never written through (the
// transfer starts over under the next free name).
TEST_F(FtpJob, PartialFileFoundIsOnlyTrustedUpToThePosition) {
    const std::string content = random_bytes(400000, 11);
    const std::string finished = random_bytes(350000, 12);
    struct Case {
        const char* label;
        bool linked;
        const char* rest;  // the REST command expected, or none
    } cases[] = {
        {"longer than the position", false, "REST 300000"},
        {"second name of a finished file", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (!plant_partial(c.linked, finished, content.substr(0, 300000) + random_bytes(200000, 13)))
            GTEST_SKIP() << "no owner marks here";
        ScriptedFtpServer server([&](ScriptedSession& s, int) {
            serve_transfer(s, plain_transfer(c.rest ? content.substr(300000) : content));
        });
        auto h = stopped_download(server.port(), 400000, 300000);
        auto outcome = run_ftp_download(h);
        ASSERT_TRUE(outcome.has_value()) << outcome.error();
        server.join();
        const auto cmds = server.commands();
        EXPECT_EQ(rest_sent(cmds), c.rest != nullptr);
        if (c.rest) {
            EXPECT_NE(std::find(cmds.begin(), cmds.end(), c.rest), cmds.end());
        }
        EXPECT_EQ(h->snapshot().status, DownloadStatus::Complete) << h->snapshot().message;
        const std::string name = c.linked ? "file (2).bin" : "file.bin";
        EXPECT_EQ(h->snapshot().file_name, name);
        EXPECT_TRUE(read_file(downloads_ / name) == content);
        if (c.linked) {
            EXPECT_TRUE(read_file(downloads_ / "other.bin") == finished);
        }
    }
}

// A record whose every byte is here already takes the file at the partial name only when it
// passes the checks of any found file and has the whole length: a short file or the second name
// of a finished file is never finished as this download; the transfer starts over instead (under
// the next free name when the file found is not its own).
TEST_F(FtpJob, AllBytesHereTakesOnlyItsOwnWholeFile) {
    const std::string content = random_bytes(4000, 15);
    const std::string finished = random_bytes(4000, 16);
    struct Case {
        const char* label;
        bool linked;        // the partial name is a second name of another finished file
        std::size_t found;  // else: bytes of the file planted at the partial name
        bool transfer;      // the whole file is fetched again
    } cases[] = {
        {"its own whole file", false, 4000, false},
        {"a short file", false, 27, true},
        {"second name of a finished file", true, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (!plant_partial(c.linked, finished, content.substr(0, c.found))) GTEST_SKIP() << "no owner marks here";
        ScriptedFtpServer server([&](ScriptedSession& s, int) { serve_transfer(s, plain_transfer(content)); },
                                 c.transfer ? 1 : 0);
        auto h = stopped_download(server.port(), 4000, 4000);
        auto outcome = run_ftp_download(h);
        ASSERT_TRUE(outcome.has_value()) << outcome.error();
        server.join();
        const auto cmds = server.commands();
        EXPECT_EQ(std::find(cmds.begin(), cmds.end(), "RETR file.bin") != cmds.end(), c.transfer);
        EXPECT_EQ(h->snapshot().status, DownloadStatus::Complete) << h->snapshot().message;
        const std::string name = c.linked ? "file (2).bin" : "file.bin";
        EXPECT_EQ(h->snapshot().file_name, name);
        EXPECT_TRUE(read_file(downloads_ / name) == content);
        if (c.linked) {
            EXPECT_TRUE(read_file(downloads_ / "other.bin") == finished);
        }
    }
}

// Runs `h` (stopped at `pos`, with a file found under its partial name) against a server of
// `content`, owner marks kept or not: its own file is continued from `pos` (REST) under its
// name; any other is left exactly as it is and the download is fetched whole from byte 0
// under the next free name.
void expect_resumed_only_if_own(const fs::path& downloads, const SharedDownloadPtr& h, bool own, bool marks_kept,
                                const std::string& content, uint64_t pos) {
    const fs::path partial = downloads / "file.bin.part";
    const std::string found = read_file(partial);
    ScriptedFtpServer server(
        [&](ScriptedSession& s, int) { serve_transfer(s, plain_transfer(own ? content.substr(pos) : content)); });
    h->download.url = "ftp://127.0.0.1:" + std::to_string(server.port()) + "/file.bin";
    test::OwnerMarksOff marks_off(!marks_kept);
    auto outcome = run_ftp_download(h);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    server.join();
    EXPECT_EQ(rest_sent(server.commands()), own);
    const Download d = h->snapshot();
    EXPECT_EQ(d.status, DownloadStatus::Complete) << d.message;
    const std::string name = own ? "file.bin" : "file (2).bin";
    EXPECT_EQ(d.file_name, name);
    EXPECT_EQ(d.file_left, own ? std::nullopt : std::optional(partial));
    EXPECT_TRUE(read_file(downloads / name) == content);
    if (!own) {
        EXPECT_TRUE(read_file(partial) == found) << "the file found was written";
        EXPECT_FALSE(fs::exists(downloads / "file.bin"));
    }
}

// A resume takes up a file found under its partial name only when it is the download's own; any
// other file is left exactly as it is and the download goes on under the next free name, fetched
// from its first byte (no REST).
TEST_F(FtpJob, ResumeTakesUpOnlyItsOwnFile) {
    const std::string content = random_bytes(400000, 17);
    const std::string planted = random_bytes(300000, 18);
    fs::create_directories(downloads_);
    const bool marks_here = test::xattrs_in(downloads_);
    for (const auto& c : test::kFoundCases) {
        SCOPED_TRACE(c.label);
        if (c.marks_kept && !marks_here) continue;
        fs::remove_all(downloads_);
        fs::create_directories(downloads_);
        auto h = stopped_download(0, 400000, 300000);
        std::optional<FileIdentity> recorded;
        if (!test::plant_found_file(c, h->download, c.own ? content.substr(0, 300000) : planted, recorded)) continue;
        h->download.partial_identity = recorded;
        const test::Remounted remount(c.renumbered);
        expect_resumed_only_if_own(downloads_, h, c.own, c.marks_kept, content, 300000);
    }
}

// After a kill that followed a save, its own file is resumed (REST) from the position saved, with
// or without owner marks, though the run wrote on after the save; a file put in its place, its
// bytes changed, another user's or a shorter one is left exactly as it is, and the download
// goes on under the next free name from byte 0.
TEST_F(FtpJob, AfterAKillOnlyItsOwnFileIsTakenUp) {
    const std::string content = random_bytes(400000, 19);
    for (const auto& c : test::kKilledCases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(downloads_);
        fs::create_directories(downloads_);
        auto h = stopped_download(0, 400000, 300000);
        if (!test::plant_after_kill(c, h->download, content.substr(0, 300000), 300000, content.substr(300000, 40000),
                                    random_bytes(300000, 20)))
            continue;
        expect_resumed_only_if_own(downloads_, h, c.own, c.marks_kept, content, 300000);
    }
}

TEST_F(FtpJob, PartsOfAnotherKindStartOver) {
    // Two ranges left from an earlier split cannot be continued over one FTP connection: the
    // transfer starts again from byte 0 into a truncated partial file.
    const std::string content = random_bytes(4000, 10);
    fs::create_directories(downloads_);
    if (!write_own_partial(downloads_ / "file.bin.part", std::string(4000, 'x'))) GTEST_SKIP() << "no owner marks here";
    ScriptedFtpServer server([&](ScriptedSession& s, int) { serve_transfer(s, plain_transfer(content)); });
    auto h = make_download("ftp://127.0.0.1:" + std::to_string(server.port()) + "/file.bin", "file.bin");
    {
        std::lock_guard lk(h->download_mutex);
        h->download.size = 4000;
        h->download.resumable = true;
        h->download.parts = {Part{0, 2000, 1500, {}, 0}, Part{2000, 4000, 3000, {}, 0}};
    }
    auto outcome = run_ftp_download(h);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    server.join();
    for (const auto& c : server.commands()) EXPECT_NE(c.rfind("REST", 0), 0u) << c;
    const Download d = h->snapshot();
    ASSERT_EQ(d.parts.size(), 1u);
    EXPECT_EQ(d.parts[0].pos, 4000u);
    EXPECT_TRUE(read_file(downloads_ / "file.bin") == content);
}

TEST_F(FtpJob, UnknownSizeTakesTheReceivedLength) {
    const std::string content = random_bytes(7000, 7);
    ScriptedFtpServer server(
        [&](ScriptedSession& s, int index) {
            if (index == 0) {
                s.login();
                s.answer("550 SIZE not allowed");
                s.answer("502 REST not implemented");
                s.answer("221 Bye");
                return;
            }
            serve_transfer(s, plain_transfer(content, "250 Done"));
        },
        2);
    auto h = make_download("ftp://127.0.0.1:" + std::to_string(server.port()) + "/f.bin", "f.bin");
    auto outcome = run_ftp_download(h);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    const Download d = h->snapshot();
    EXPECT_EQ(d.status, DownloadStatus::Complete);
    EXPECT_FALSE(d.size.has_value());
    EXPECT_FALSE(d.resumable);
    ASSERT_EQ(d.parts.size(), 1u);
    EXPECT_EQ(d.parts[0].end, std::optional<uint64_t>(7000));
    EXPECT_EQ(d.parts[0].status_text, "Complete");
    EXPECT_TRUE(read_file(downloads_ / "f.bin") == content);
}

struct ErrorCase {
    const char* name;
    TransferScript script;
    std::string message;
};

TEST_F(FtpJob, TransferErrorsEndTheDownloadWithTheirText) {
    const std::string content = random_bytes(1000, 8);
    const ErrorCase cases[] = {
        {"file refused",
         {kRest, "550 No such file or directory.", "", kDone},
         "The server refused the file: 550 No such file or directory."},
        {"resume refused",
         {"502 REST not implemented", kRetr, "", kDone},
         "The server cannot resume: 502 REST not implemented"},
        {"transfer aborted", plain_transfer(content.substr(200, 500), "451 Local error"),
         "The transfer did not finish: 451 Local error"},
        // The server says it is done, but only 700 of the 1000 bytes came.
        {"ended early", plain_transfer(content.substr(200, 500)),
         "The transfer ended early: 700 of 1000 bytes arrived"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(downloads_);
        fs::create_directories(downloads_);
        if (!write_own_partial(downloads_ / "f.bin.part", content.substr(0, 200)))
            GTEST_SKIP() << "no owner marks here";
        ScriptedFtpServer server([&](ScriptedSession& s, int) { serve_transfer(s, c.script); });
        auto h = make_download("ftp://127.0.0.1:" + std::to_string(server.port()) + "/f.bin", "f.bin");
        {
            std::lock_guard lk(h->download_mutex);
            h->download.size = 1000;
            h->download.resumable = true;
            h->download.parts = {Part{0, 1000, 200, {}, 0}};
        }
        auto outcome = run_ftp_download(h);
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error(), c.message);
        const Download d = h->snapshot();
        EXPECT_EQ(d.status, DownloadStatus::Error);
        EXPECT_EQ(d.message, c.message);
        EXPECT_EQ(d.active_connections, 0u);
        // What arrived is kept for the next start.
        EXPECT_EQ(d.parts[0].pos, 200u + c.script.data.size());
        EXPECT_TRUE(read_file(downloads_ / "f.bin.part") == content.substr(0, 200 + c.script.data.size()));
    }
}

// A transfer that fails before its first byte leaves no empty partial file behind; one that
// fails later keeps what arrived (see above).
TEST_F(FtpJob, FailureBeforeTheFirstByteLeavesNoPartialFile) {
    const ErrorCase cases[] = {
        {"file refused",
         {kRest, "550 No such file or directory.", "", kDone},
         "The server refused the file: 550 No such file or directory."},
        {"aborted before any data", plain_transfer("", "451 Local error"),
         "The transfer did not finish: 451 Local error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(downloads_);
        ScriptedFtpServer server([&](ScriptedSession& s, int) { serve_transfer(s, c.script); });
        auto h = stopped_download(server.port(), 1000, 0);
        auto outcome = run_ftp_download(h);
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error(), c.message);
        EXPECT_EQ(h->snapshot().status, DownloadStatus::Error);
        EXPECT_FALSE(fs::exists(downloads_ / "file.bin.part"));
        EXPECT_FALSE(fs::exists(downloads_ / "file.bin"));
    }
}

// More data than the SIZE the server announced is another file than the one it named: never a
// Complete file whose length differs from its recorded size.
TEST_F(FtpJob, DataLongerThanTheAnnouncedSizeIsAnError) {
    const std::string content = random_bytes(1500, 9);
    ScriptedFtpServer server([&](ScriptedSession& s, int) { serve_transfer(s, plain_transfer(content)); });
    auto h = stopped_download(server.port(), 1000, 0);
    auto outcome = run_ftp_download(h);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), "The file on the server has changed size");
    const Download d = h->snapshot();
    EXPECT_EQ(d.status, DownloadStatus::Error);
    EXPECT_EQ(d.message, "The file on the server has changed size");
    EXPECT_FALSE(fs::exists(downloads_ / "file.bin"));
}

// The partial file stays locked until the finish step has made it the final file: another
// download trying the same partial name meanwhile finds it taken. Looked at from inside the
// finish step (its data sync).
fs::path g_locked_partial;
int g_lock_seen = -1;  // 1: the partial file was locked at the sync, 0: it was free
int sync_and_try_the_lock(int fd) {
    const int other = ::open(g_locked_partial.c_str(), O_RDONLY | O_CLOEXEC);
    g_lock_seen = other >= 0 && ::flock(other, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 1 : 0;
    if (other >= 0) ::close(other);
    return ::fdatasync(fd);
}

TEST_F(FtpJob, PartialFileStaysLockedThroughTheFinishStep) {
    const std::string content = random_bytes(3000, 14);
    ScriptedFtpServer server([&](ScriptedSession& s, int) { serve_transfer(s, plain_transfer(content)); });
    auto h = stopped_download(server.port(), 3000, 0);
    g_locked_partial = downloads_ / "file.bin.part";
    g_lock_seen = -1;
    TestHooks hooks;
    hooks.file_calls({&::renameat2, &::link, &::rename, &sync_and_try_the_lock});
    auto outcome = run_ftp_download(h);
    hooks.reset();
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(g_lock_seen, 1);
    EXPECT_EQ(h->snapshot().status, DownloadStatus::Complete);
    EXPECT_TRUE(read_file(downloads_ / "file.bin") == content);
}

// The server keeps the data connection open and silent until the job has ended, and the time
// limits are an hour: only the stop can end the transfer.
TEST_F(FtpJob, StopDuringAQuietTransferEndsIt) {
    std::atomic<bool> release{false};
    ScriptedFtpServer server([&](ScriptedSession& s, int) {
        s.login();
        s.command();  // PASV
        s.send(s.pasv_reply() + "\r\n");
        s.command();  // RETR
        s.send("150 Here it comes\r\n");
        release.wait(false);
    });
    auto h = make_download("ftp://127.0.0.1:" + std::to_string(server.port()) + "/f.bin", "f.bin");
    {
        std::lock_guard lk(h->download_mutex);
        h->download.size = 1000;
        h->download.resumable = true;
        h->download.parts = {Part{0, 1000, 0, {}, 0}};
    }
    bool stopped_while_receiving = false;
    const FtpTimeouts hour{std::chrono::hours(1), std::chrono::hours(1)};
    auto outcome = run_stopped_when(
        h, [](const Download& d) { return d.status == DownloadStatus::Downloading; }, stopped_while_receiving, hour);
    release = true;
    release.notify_all();
    EXPECT_TRUE(stopped_while_receiving);
    EXPECT_TRUE(outcome.has_value()) << outcome.error();
    const Download d = h->snapshot();
    EXPECT_EQ(d.status, DownloadStatus::Stopped);
    EXPECT_EQ(d.message, "Stopped");
    EXPECT_EQ(d.active_connections, 0u);
}

TEST_F(FtpJob, SilentDataConnectionTimesOut) {
    ScriptedFtpServer server([](ScriptedSession& s, int) {
        s.login();
        s.command();  // PASV
        s.send(s.pasv_reply() + "\r\n");
        s.command();  // RETR
        s.send("150 Here it comes\r\n");
        s.wait_close();
    });
    auto h = make_download("ftp://127.0.0.1:" + std::to_string(server.port()) + "/f.bin", "f.bin");
    {
        std::lock_guard lk(h->download_mutex);
        h->download.parts = {Part{0, 1000, 0, {}, 0}};
    }
    FtpTimeouts t;
    t.io = std::chrono::milliseconds(600);
    auto outcome = run_ftp_download_with_timeouts(h, t);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), "Connection lost: Connection timed out");
    EXPECT_EQ(h->snapshot().status, DownloadStatus::Error);
}

TEST_F(FtpJob, PasswordNeverAppearsInTheMessage) {
    ScriptedFtpServer server([](ScriptedSession& s, int) {
        s.send("220 Ready\r\n");
        s.answer("331 Password required");
        s.answer("530 Password hunter22 is wrong");
    });
    auto h = make_download("ftp://bob:hunter22@127.0.0.1:" + std::to_string(server.port()) + "/f.bin", "f.bin");
    {
        std::lock_guard lk(h->download_mutex);
        h->download.parts = {Part{0, 10, 0, {}, 0}};
    }
    (void)run_ftp_download(h);
    const Download d = h->snapshot();
    EXPECT_EQ(d.status, DownloadStatus::Error);
    EXPECT_EQ(d.message, "Login failed: 530 Password *** is wrong");
}

TEST_F(FtpJob, PartialFileInUseByAnotherDownload) {
    write_file(downloads_ / "f.bin.part", "abc");
    const int other = ::open((downloads_ / "f.bin.part").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    auto h = make_download("ftp://127.0.0.1:1/f.bin", "f.bin");
    {
        std::lock_guard lk(h->download_mutex);
        h->download.size = 10;
        h->download.resumable = true;
        h->download.parts = {Part{0, 10, 3, {}, 0}};
    }
    (void)run_ftp_download(h);
    ::close(other);
    const Download d = h->snapshot();
    EXPECT_EQ(d.status, DownloadStatus::Error);
    EXPECT_EQ(d.message, "The partial file is in use by another download.");
    EXPECT_EQ(read_file(downloads_ / "f.bin.part"), "abc");
    // Every byte recorded as here changes nothing: the file another download holds is not
    // finished as this one's.
    const int again = ::open((downloads_ / "f.bin.part").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(again, 0);
    ASSERT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0);
    {
        std::lock_guard lk(h->download_mutex);
        h->download.size = 3;
        h->download.parts = {Part{0, 3, 3, {}, 0}};
    }
    (void)run_ftp_download(h);
    ::close(again);
    EXPECT_EQ(h->snapshot().status, DownloadStatus::Error);
    EXPECT_EQ(read_file(downloads_ / "f.bin.part"), "abc");
    EXPECT_FALSE(fs::exists(downloads_ / "f.bin"));
}

TEST_F(FtpJob, BadAddresses) {
    const std::pair<std::string, std::string> cases[] = {
        {"ftp://127.0.0.1/", "The FTP address does not point to a file"},
        {"ftp://127.0.0.1:99999/f.bin", "Bad FTP port"},
        {"ftp://127.0.0.1/a%0Ab", "This is not an FTP address"},
    };
    for (const auto& [url, message] : cases) {
        SCOPED_TRACE(url);
        auto h = make_download(url, "f.bin");
        (void)run_ftp_download(h);
        const Download d = h->snapshot();
        EXPECT_EQ(d.status, DownloadStatus::Error);
        EXPECT_EQ(d.message, message);
    }
}

}  // namespace
}  // namespace ostrel
