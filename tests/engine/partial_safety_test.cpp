// Never the wrong bytes in a file: what the engine does with partial files it finds, with counts
// read from files, with a part taken over while its answer is on the way, with a file replaced
// on the server behind its entity tag, and with a length that a chunked answer contradicts.
// Every case ends with the exact file and Complete, or with the right error and no final file.
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <set>

#include "engine/download_job.h"
#include "engine/http_download.h"
#include "engine/partial_file.h"
#include "engine_fixture.h"
#include "model/json_test_util.h"
#include "model/model.h"
#include "support/found_partial.h"
#include "support/test_hooks.h"

namespace ostrel::test {
namespace {

class PartialSafetyTest : public EngineTest {
protected:
    void TearDown() override {
        keep_partial_until_saved = false;
        EngineTest::TearDown();
    }

    // A download that left a file found under its partial name still names it once complete.
    void expect_complete(const SharedDownloadPtr& h, const std::string& name, const std::string& content) {
        Download d = h->snapshot();
        ASSERT_EQ(d.status, DownloadStatus::Complete) << d.message;
        EXPECT_EQ(d.file_name, name);
        EXPECT_TRUE(read_file(dir / name) == content) << name << " holds other bytes";
        EXPECT_EQ(d.message, "Download complete. Downloaded " + std::to_string(content.size()) + " Bytes Total");
    }

    static nlink_t links(const std::filesystem::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_nlink : 0;
    }

    // Runs `h` (stopped with bytes in each part, a file found under its partial name) to the end
    // of "/<stem>.bin", owner marks kept or not: its own file is taken up under its name, its
    // bytes not asked for again; any other is left exactly as it is (its bytes, its owner, its
    // time) and the download is fetched from the first byte under the next free name.
    void expect_resumed_only_if_own(const SharedDownloadPtr& h, const std::string& stem, const std::string& data,
                                    bool own, bool marks_kept) {
        const std::filesystem::path partial = part_file_path(h->snapshot());
        struct stat found_st {};
        ASSERT_EQ(::stat(partial.c_str(), &found_st), 0);
        const std::string found = read_file(partial);
        OwnerMarksOff marks_off(!marks_kept);
        srv.clear_log();
        ASSERT_EQ(run(h), DownloadStatus::Complete) << h->snapshot().message;
        bool from_the_start = false;
        for (const auto& r : srv.requests_for("/" + stem + ".bin"))
            if (r.method == "GET")
                from_the_start = from_the_start || r.header("Range").value_or("bytes=0-").starts_with("bytes=0-");
        EXPECT_EQ(h->snapshot().file_left, own ? std::nullopt : std::optional(partial));
        if (own) {
            expect_complete(h, stem + ".bin", data);
            EXPECT_FALSE(from_the_start) << "its own bytes were fetched again";
            EXPECT_FALSE(std::filesystem::exists(partial));
            // The record names the file by the numbers it shows now (a remount's new ones).
            const int fd = ::open((dir / (stem + ".bin")).c_str(), O_RDONLY | O_CLOEXEC);
            const std::optional<FileIdentity> now = identity_of(fd);
            ::close(fd);
            const std::optional<FileIdentity> kept = h->snapshot().partial_identity;
            EXPECT_TRUE(now && kept);
            if (now && kept) {
                EXPECT_EQ(std::pair(kept->device, kept->inode), std::pair(now->device, now->inode));
            }
        } else {
            expect_complete(h, stem + " (2).bin", data);
            EXPECT_TRUE(from_the_start);
            EXPECT_TRUE(read_file(partial) == found) << "the file found was written";
            EXPECT_FALSE(std::filesystem::exists(dir / (stem + ".bin")));
            struct stat st {};
            ASSERT_EQ(::stat(partial.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, found_st.st_uid);
            EXPECT_EQ(st.st_mtim.tv_sec, found_st.st_mtim.tv_sec);
        }
        for (auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
    }

    // The record as a restart of the program reads it back from the state file.
    static SharedDownloadPtr saved_and_loaded(const SharedDownloadPtr& h) {
        auto back = parse_json_record<Download>(testing_util::write_json_record_text(h->snapshot()));
        EXPECT_TRUE(back.has_value()) << back.error();
        for (auto& p : back->parts) p.owner = 0, p.status_text.clear();
        return SharedDownload::from_saved(*back);
    }
};

// Files found under the partial name of a download: someone else's bytes, or a second name of a
// finished file (the finish step leaves one until the list is saved). None of them is written,
// kept or removed: the download goes on under the next free name.
TEST_F(PartialSafetyTest, PartialFilesFoundAreNeverTakenOver) {
    const std::string data = test_bytes(600000, 31);
    const std::string finished = test_bytes(700000, 32);
    srv.add_file("/setup.bin", data);
    enum class Found { ForeignBiggerFile, SecondNameOfAFinishedFile };
    struct Case {
        const char* label;
        Found found;
        bool progress;  // the download had bytes already (a resumed one)
    } cases[] = {
        {"fresh download, someone else's 2 MiB partial file", Found::ForeignBiggerFile, false},
        {"fresh download, partial name linked to a finished file", Found::SecondNameOfAFinishedFile, false},
        {"resumed download, partial name linked to a finished file", Found::SecondNameOfAFinishedFile, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto h = make(srv.url("/setup.bin"), "setup.bin", 2);
        const std::filesystem::path partial = part_file_path(h->download);
        if (c.found == Found::ForeignBiggerFile) {
            write_file(partial, test_bytes(2097152, 33));
        } else {
            write_file(dir / "other.bin", finished);
            std::filesystem::create_hard_link(dir / "other.bin", partial);
        }
        if (c.progress) {
            h->download.size = data.size();
            h->download.resumable = true;
            h->download.parts = split_into_parts(data.size(), true, 2);
            h->download.parts[0].pos = 1000;
        }
        const std::string found = read_file(partial);
        ASSERT_EQ(run(h), DownloadStatus::Complete) << h->snapshot().message;
        expect_complete(h, "setup (2).bin", data);
        EXPECT_EQ(std::filesystem::file_size(dir / "setup (2).bin"), data.size());
        if (c.found == Found::SecondNameOfAFinishedFile) {
            EXPECT_TRUE(read_file(dir / "other.bin") == finished) << "the finished file was written";
        }
        EXPECT_TRUE(read_file(partial) == found) << "the file found was written";
        for (auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
    }
}

// A resume takes up a file found under its partial name only when it is the download's own (where
// no marks are kept, by its length and digest, also after a remount gave it new numbers); any
// other file of the right length is left exactly as it is (its bytes, its owner) and the download
// goes on under the next free name from the first byte, ending exact.
TEST_F(PartialSafetyTest, ResumeTakesUpOnlyItsOwnFile) {
    const std::string data = test_bytes(600000, 47);
    const std::string planted = test_bytes(data.size(), 48);
    srv.add_file("/r.bin", data);
    const bool marks_here = xattrs_in(dir);
    for (const auto& c : kFoundCases) {
        SCOPED_TRACE(c.label);
        if (c.marks_kept && !marks_here) continue;
        auto h = make_split("/r.bin", "r.bin", data.size(), 2);
        for (auto& p : h->download.parts) p.pos = p.start + 100000;
        std::optional<FileIdentity> recorded;
        if (!plant_found_file(c, h->download, c.own ? data : planted, recorded)) continue;
        h->download.partial_identity = recorded;
        const Remounted remount(c.renumbered);
        expect_resumed_only_if_own(h, "r", data, c.own, c.marks_kept);
    }
}

// After a kill that followed a save, its own file is taken up where the save left it, with or
// without owner marks, though the run wrote on after the save; a file put in its place, its
// bytes changed, another user's or a shorter one is left exactly as it is while the download goes
// on under the next free name from the first byte.
TEST_F(PartialSafetyTest, AfterAKillOnlyItsOwnFileIsTakenUp) {
    const std::string data = test_bytes(600000, 50);
    srv.add_file("/k.bin", data);
    for (const auto& c : kKilledCases) {
        SCOPED_TRACE(c.label);
        auto h = make_split("/k.bin", "k.bin", data.size(), 2);
        // The file as the job gave it its length, with the bytes of the last save.
        std::string synced(data.size(), '\0');
        for (auto& p : h->download.parts) {
            p.pos = p.start + 100000;
            synced.replace(p.start, p.pos - p.start, data.substr(p.start, p.pos - p.start));
        }
        const std::uint64_t after = h->download.parts[0].pos;
        if (!plant_after_kill(c, h->download, synced, after, data.substr(after, 50000), test_bytes(data.size(), 51)))
            continue;
        expect_resumed_only_if_own(saved_and_loaded(h), "k", data, c.own, c.marks_kept);
    }
}

// A file found that is not the download's own is kept as the download's file left, apart from
// its message, so that the user can find it and remove it: it is named whatever the download
// says next (data arriving, a stop, an error, the end), until the download starts over from zero.
TEST_F(PartialSafetyTest, TheFileLeftOutlivesEveryMessage) {
    const std::string data = test_bytes(600000, 61);
    const std::string foreign = test_bytes(3000, 62);
    enum class End { Complete, Error, StopThenComplete };
    const struct {
        const char* label;
        End end;
    } cases[] = {{"complete", End::Complete}, {"error", End::Error}, {"stopped, resumed", End::StopThenComplete}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string stem = "left" + std::to_string(++n);
        FileOptions o;
        if (c.end == End::Error) o.status_override = 404;
        if (c.end == End::StopThenComplete) o = {.stall_after = 100000, .affect_times = 1};
        srv.add_file("/" + stem + ".bin", data, o);
        auto h = make_split("/" + stem + ".bin", stem + ".bin", data.size(), 1);
        const std::filesystem::path partial = part_file_path(h->download);
        write_file(partial, foreign);
        if (c.end == End::StopThenComplete) {
            ASSERT_EQ(run_to_and_stop(h, 100000), DownloadStatus::Stopped);
            EXPECT_EQ(h->snapshot().file_left, partial) << "lost at the stop";
            EXPECT_EQ(h->snapshot().file_name, stem + " (2).bin");
        }
        const DownloadStatus end = run(h);
        const Download d = h->snapshot();
        EXPECT_EQ(d.file_left, partial) << d.message;
        EXPECT_EQ(d.file_name, stem + " (2).bin");
        EXPECT_TRUE(read_file(partial) == foreign) << "the file left was written";
        if (c.end == End::Error) {
            EXPECT_EQ(end, DownloadStatus::Error);
            EXPECT_EQ(d.message, "Server answered 404");
        } else {
            ASSERT_EQ(end, DownloadStatus::Complete) << d.message;
            expect_complete(h, stem + " (2).bin", data);
        }
    }
}

// A download that drops its progress to start over from zero no longer tells a file left earlier:
// here a server without ranges, whose download is resumed from the first byte.
TEST_F(PartialSafetyTest, TheFileLeftGoesWhenTheDownloadStartsOverFromZero) {
    const std::string data = test_bytes(600000, 63);
    srv.add_file("/plain.bin", data,
                 {.ranges = false, .stall_after = 100000, .affect_times = 2});  // the probe, the first GET
    auto h = make(srv.url("/plain.bin"), "plain.bin", 4);
    const std::filesystem::path partial = part_file_path(h->download);
    write_file(partial, test_bytes(3000, 64));
    ASSERT_EQ(run_to_and_stop(h, 100000), DownloadStatus::Stopped);
    ASSERT_EQ(h->snapshot().file_left, partial);
    ASSERT_FALSE(h->snapshot().resumable);
    ASSERT_EQ(run(h), DownloadStatus::Complete) << h->snapshot().message;
    EXPECT_EQ(h->snapshot().file_left, std::nullopt);
    expect_complete(h, "plain (2).bin", data);
}

// Which opening of the partial file keeps a file left, which names a new one, and which forgets
// it: only a download that had progress and does not keep its file starts over from zero.
TEST_F(PartialSafetyTest, OpeningThePartialFileKeepsOrForgetsTheFileLeft) {
    const struct {
        const char* label;
        bool progress;
        bool keep;
        bool foreign;  // a file that is not the download's own lies under its partial name
        bool still_told;
    } cases[] = {
        {"no progress, nothing kept", false, false, false, true},
        {"progress kept", true, true, false, true},
        {"progress not kept: from zero", true, false, false, false},
        {"another file found: the new one told", true, true, true, true},
    };
    std::uint64_t id = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Download d;
        d.id = ++id;
        d.file_name = "named" + std::to_string(id) + ".bin";
        d.save_dir = dir;
        d.size = 1000;
        d.resumable = true;
        d.parts = split_into_parts(d.size, true, 1);
        const std::filesystem::path earlier = dir / "earlier.bin.part";
        d.file_left = earlier;
        const std::filesystem::path partial = part_file_path(d);
        if (c.foreign) {
            write_file(partial, test_bytes(1000, 52));
        } else {
            // The download's own file, made by an earlier run.
            auto made = open_own_partial_file(d, [](std::uint64_t) { return false; });
            ASSERT_TRUE(made.has_value()) << made.error();
        }
        if (c.progress) d.parts[0].pos = 500;
        d.message = "Connecting...";
        auto opened = open_own_partial_file(d, [&](std::uint64_t) { return c.keep; });
        ASSERT_TRUE(opened.has_value()) << opened.error();
        EXPECT_EQ(d.message, "Connecting...");
        if (c.foreign)
            EXPECT_EQ(d.file_left, partial);
        else
            EXPECT_EQ(d.file_left, c.still_told ? std::optional(earlier) : std::nullopt);
    }
}

// The identity a save records for a file system without marks is the file as its data was last
// synced: a resume after a clean stop takes the file up again under its name; the same file
// touched since (written by someone, or by a job killed after the save) is left and the download
// goes on under a new name.
TEST_F(PartialSafetyTest, NoMarksResumeOnlyTheFileAsLastSynced) {
    OwnerMarksOff marks_off(true);
    const std::string data = test_bytes(1 << 20, 49);
    srv.add_file("/s.bin", data, {.stall_after = 200000});
    hooks.transfer_timeouts({20000, 3600});
    for (const bool touched : {false, true}) {
        SCOPED_TRACE(touched ? "touched after the stop" : "as the stop left it");
        auto h = make(srv.url("/s.bin"), "s.bin", 2);
        ASSERT_EQ(run_to_and_stop(h, 400000), DownloadStatus::Stopped);
        const auto loaded = saved_and_loaded(h);
        ASSERT_TRUE(loaded->download.partial_identity.has_value()) << "the state file keeps no identity";
        const std::filesystem::path partial = part_file_path(loaded->download);
        if (touched) {
            const int fd = ::open(partial.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, "x", 1, 0), 1);
            const timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
            ASSERT_EQ(::futimens(fd, later), 0);
            ::close(fd);
        }
        const std::string found = read_file(partial);
        srv.add_file("/s.bin", data);
        ASSERT_EQ(run(loaded), DownloadStatus::Complete) << loaded->snapshot().message;
        expect_complete(loaded, touched ? "s (2).bin" : "s.bin", data);
        if (touched) {
            EXPECT_TRUE(read_file(partial) == found) << "the file found was written";
        }
        for (auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
        srv.add_file("/s.bin", data, {.stall_after = 200000});
    }
}

// A download of the same name added right after another one finished, while the finished one's
// partial name is still a second name of its file: the new download gets its own file and a
// free final name, and the first file keeps its bytes.
TEST_F(PartialSafetyTest, SameNameRightAfterAFinish) {
    keep_partial_until_saved = true;
    const std::string first = test_bytes(400000, 34), second = test_bytes(300000, 35);
    srv.add_file("/a/file.bin", first);
    srv.add_file("/b/file.bin", second);
    auto a = make(srv.url("/a/file.bin"), "file.bin", 2);
    ASSERT_EQ(run(a), DownloadStatus::Complete);
    ASSERT_EQ(links(dir / "file.bin"), 2u);  // file.bin.part is still the same file

    auto b = make(srv.url("/b/file.bin"), "file.bin", 2);
    ASSERT_EQ(run(b), DownloadStatus::Complete) << b->snapshot().message;
    expect_complete(a, "file.bin", first);
    expect_complete(b, "file (2).bin", second);
    // The second download left the first one's partial name alone (it is not its own); the
    // window's removal of that name, once its list is saved, takes only that second name.
    EXPECT_EQ(links(dir / "file.bin"), 2u);
    EXPECT_TRUE(remove_finished_partial(a->snapshot(), dir / "file.bin.part"));
    EXPECT_TRUE(read_file(dir / "file.bin") == first);
    EXPECT_EQ(links(dir / "file.bin"), 1u);
}

// The rules every job (HTTP, FTP and the streams) opens its partial file by: only the download's
// own file is written (kept or emptied); any other is refused untouched, its bytes not even
// considered.
TEST_F(PartialSafetyTest, OpenPartialFileRules) {
    const std::filesystem::path path = dir / "x.part";
    const std::uint64_t me = 7;
    if (!xattrs_in(dir)) GTEST_SKIP() << "no extended attributes here";
    struct Case {
        const char* label;
        const char* content;
        bool linked;
        std::optional<std::uint64_t> made_for;  // the owner recorded on the file found
        bool keep;
        const char* after;
        bool kept;
        bool refused;  // not the download's own: kPartialFileNotOwn
    } cases[] = {
        {"its own bytes kept", "abcdef", false, me, true, "abcdef", true, false},
        {"its own bytes dropped for a download without them", "abcdef", false, me, false, "", false, false},
        {"a file without a mark: refused", "abcdef", false, std::nullopt, true, "abcdef", false, true},
        {"another download's file: refused", "abcdef", false, 8, true, "abcdef", false, true},
        {"second name of a file without a mark: refused", "finished", true, std::nullopt, true, "finished", false,
         true},
        {"second name of another download's file: refused", "finished", true, 8, true, "finished", false, true},
        {"its own finished file, finish cut short: taken up", "finished", true, me, true, "finished", true, false},
        {"its own finished file, but no bytes to keep: a new file", "finished", true, me, false, "", false, false},
        {"missing: made", nullptr, false, std::nullopt, true, "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(path);
        std::filesystem::remove(dir / "final.bin");
        if (c.content) write_file(c.linked ? dir / "final.bin" : path, c.content);
        if (c.linked) std::filesystem::create_hard_link(dir / "final.bin", path);
        if (c.made_for) {
            const std::string id = std::to_string(*c.made_for);
            ASSERT_EQ(::setxattr(path.c_str(), "user.ostrel.download", id.data(), id.size(), 0), 0);
        }
        std::uint64_t asked_length = 99;
        auto opened = open_partial_file(path, me, [&](std::uint64_t length) {
            asked_length = length;
            return c.keep;
        });
        EXPECT_EQ(read_file(path), c.after);
        if (c.linked) {
            EXPECT_EQ(read_file(dir / "final.bin"), c.content);  // the finished file keeps its bytes
        }
        if (c.refused) {
            ASSERT_FALSE(opened.has_value());
            EXPECT_EQ(opened.error(), kPartialFileNotOwn);
            EXPECT_EQ(asked_length, 99u);  // another's bytes are not even considered
            EXPECT_EQ(links(path), c.linked ? 2u : 1u);
            EXPECT_EQ(partial_owner(path), c.made_for);
            continue;
        }
        ASSERT_TRUE(opened.has_value()) << opened.error();
        EXPECT_EQ(opened->kept, c.kept);
        EXPECT_EQ(links(path), c.linked && c.kept ? 2u : 1u);
        EXPECT_EQ(partial_owner(path), std::optional<std::uint64_t>(me));
        // Held: a second job is refused.
        auto second = open_partial_file(path, 9, {});
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error(), kPartialFileInUse);
    }
}

// Two downloads of one name in one folder from two addresses, files of the same size (as a list
// from before names were made free can hold): stopped and resumed in turn, neither ever takes
// the other's bytes, and each ends with its own file.
TEST_F(PartialSafetyTest, SameNameDownloadsStoppedAndResumedInTurn) {
    const std::string a_data = test_bytes(1 << 20, 43), b_data = test_bytes(1 << 20, 44);
    // Each answer stops (a after 200000 bytes, b after 150000), and no time limit ends it within
    // the hour: only the stop ends the first runs, while both connections wait.
    srv.add_file("/one/setup.bin", a_data, {.stall_after = 200000});
    srv.add_file("/two/setup.bin", b_data, {.stall_after = 150000});
    hooks.transfer_timeouts({20000, 3600});
    auto a = make(srv.url("/one/setup.bin"), "setup.bin", 2);
    auto b = make(srv.url("/two/setup.bin"), "setup.bin", 2);
    {
        std::ofstream probe(dir / "probe");
        if (::setxattr((dir / "probe").c_str(), "user.t", "1", 1, 0) != 0)
            GTEST_SKIP() << "no extended attributes here";
    }
    std::filesystem::remove(dir / "probe");
    ASSERT_EQ(run_to_and_stop(a, 400000), DownloadStatus::Stopped);
    ASSERT_EQ(run_to_and_stop(b, 300000), DownloadStatus::Stopped);
    // b found a's file under the partial name and went on as "setup (2).bin"; a resumes its own.
    srv.add_file("/one/setup.bin", a_data);
    srv.add_file("/two/setup.bin", b_data);
    ASSERT_EQ(run(a), DownloadStatus::Complete) << a->snapshot().message;
    ASSERT_EQ(run(b), DownloadStatus::Complete) << b->snapshot().message;
    expect_complete(a, "setup.bin", a_data);
    expect_complete(b, "setup (2).bin", b_data);
    EXPECT_FALSE(partial_owner(dir / "setup.bin").has_value());  // the finished file carries no mark
}

// The same on a file system that keeps no owner marks (FAT, exFAT, many network mounts; played
// here by making the marks fail): a found partial file of the right length is resumed only when
// it is still what the download's last sync recorded. Of two namesakes, the second finds the
// first one's file, leaves it and goes on under the next free name; the first resumes its own;
// both finish with their own bytes. A download alone with its partial file resumes it.
TEST_F(PartialSafetyTest, NamesakesWhereNoOwnerMarkCanBeKept) {
    struct NoMarks {
        NoMarks() { hooks.no_owner_marks(true); }
        ~NoMarks() { set_partial_namesake_check(nullptr); }
        TestHooks hooks;
    } no_marks;
    const std::string a_data = test_bytes(1 << 20, 45), b_data = test_bytes(1 << 20, 46);
    hooks.transfer_timeouts({20000, 3600});
    bool namesakes = true;
    set_partial_namesake_check([&](const SharedDownload&) { return namesakes; });

    // Two namesakes in one folder.
    srv.add_file("/one/setup.bin", a_data, {.stall_after = 200000});
    srv.add_file("/two/setup.bin", b_data, {.stall_after = 150000});
    auto a = make(srv.url("/one/setup.bin"), "setup.bin", 2);
    auto b = make(srv.url("/two/setup.bin"), "setup.bin", 2);
    ASSERT_EQ(run_to_and_stop(a, 400000), DownloadStatus::Stopped);
    ASSERT_EQ(run_to_and_stop(b, 300000), DownloadStatus::Stopped);
    EXPECT_FALSE(partial_owner(part_file_path(b->snapshot())).has_value());  // no mark could be kept
    srv.add_file("/one/setup.bin", a_data);
    srv.add_file("/two/setup.bin", b_data);
    srv.clear_log();
    ASSERT_EQ(run(a), DownloadStatus::Complete) << a->snapshot().message;
    ASSERT_EQ(run(b), DownloadStatus::Complete) << b->snapshot().message;
    expect_complete(a, "setup.bin", a_data);
    expect_complete(b, "setup (2).bin", b_data);
    for (const auto& r : srv.ranges_for("/one/setup.bin")) EXPECT_FALSE(r.starts_with("bytes=0-")) << r;
    // b, stopped under its new name, resumes there.
    for (const auto& r : srv.ranges_for("/two/setup.bin")) EXPECT_FALSE(r.starts_with("bytes=0-")) << r;

    // Alone in the list: its own partial file is resumed where it stopped.
    namesakes = false;
    srv.add_file("/three/alone.bin", a_data, {.stall_after = 200000});
    auto c = make(srv.url("/three/alone.bin"), "alone.bin", 2);
    ASSERT_EQ(run_to_and_stop(c, 400000), DownloadStatus::Stopped);
    srv.add_file("/three/alone.bin", a_data);
    srv.clear_log();
    ASSERT_EQ(run(c), DownloadStatus::Complete) << c->snapshot().message;
    expect_complete(c, "alone.bin", a_data);
    for (const auto& r : srv.ranges_for("/three/alone.bin")) EXPECT_FALSE(r.starts_with("bytes=0-")) << r;
}

// "connections": 100000 in a state file or an import: never more than 32 connections, neither
// when the file is divided nor when a list of many parts is taken up again.
TEST_F(PartialSafetyTest, ConnectionCountsFromFilesAreClamped) {
    EXPECT_EQ(split_into_parts(1ull << 30, true, 100000).size(), 32u);
    EXPECT_EQ(split_into_parts(1ull << 30, true, 0).size(), 1u);
    EXPECT_EQ(split_into_parts(1ull << 30, true, 32).size(), 32u);

    // Many connections at once on a loaded machine: the program's own timeouts, nothing stalls.
    hooks.transfer_timeouts({});
    const std::size_t nparts = 40, part_len = 65536;
    const std::string data = test_bytes(nparts * part_len, 36);
    srv.add_file("/many.bin", data, {.bytes_per_second = 1 << 20});
    auto h = make(srv.url("/many.bin"), "many.bin", 100000);
    h->download.size = data.size();
    h->download.resumable = true;
    h->download.parts = build_equal_parts(nparts, part_len, data.size());
    h->download.parts[0].pos = 10;  // some progress, so the partial file is taken up
    std::string partial(data.size(), '\0');
    partial.replace(0, 10, data.substr(0, 10));
    write_own_partial_file(h->download, partial);
    auto loaded = saved_and_loaded(h);
    // Each connection is a worker with an id of its own, and a worker that finishes its part
    // takes a free one: exactly 32 workers for the 40 parts.
    const std::uint64_t first_worker = next_worker_id.load();
    ASSERT_EQ(run(loaded), DownloadStatus::Complete) << loaded->snapshot().message;
    expect_complete(loaded, "many.bin", data);
    EXPECT_EQ(next_worker_id.load() - first_worker, 32u);
    // Every part was asked for, by at most 32 workers.
    EXPECT_GE(srv.requests_for("/many.bin").size(), nparts);
}

// A worker whose part is taken over while its answer is on the way leaves without a word: the
// new owner's "Complete" is never covered by "Receiving data...", the download is not set to
// Downloading and nothing is written.
TEST_F(PartialSafetyTest, TakenOverBeforeTheAnswerLeavesThePartAlone) {
    const std::string data = test_bytes(300000, 37);
    srv.add_file("/late.bin", data);
    auto h = make(srv.url("/late.bin"), "late.bin", 1);
    Download& d = h->download;
    d.size = data.size();
    d.resumable = true;
    d.parts = split_into_parts(data.size(), true, 1);
    d.parts[0].owner = 7;
    d.active_connections = 1;
    d.status = DownloadStatus::Connecting;
    d.message = "Connecting...";
    const std::string zeros(data.size(), '\0');
    write_file(part_file_path(d), zeros);

    srv.hold("/late.bin");
    std::expected<void, std::string> result = std::unexpected(std::string("not run"));
    const int fd = ::open(part_file_path(d).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    std::thread worker([&] { result = connection_worker(h, 0, 7, fd); });
    ASSERT_TRUE(srv.wait_for_requests("/late.bin", 1));
    {
        std::lock_guard lk(h->download_mutex);
        Part& p = h->download.parts[0];
        p.owner = 8;
        p.pos = *p.end;
        p.status_text = "Complete";
    }
    srv.release("/late.bin");
    worker.join();
    ::close(fd);
    EXPECT_TRUE(result.has_value());
    Download after = h->snapshot();
    EXPECT_EQ(after.parts[0].status_text, "Complete");
    EXPECT_EQ(after.parts[0].owner, 8u);
    EXPECT_EQ(after.status, DownloadStatus::Connecting);
    EXPECT_EQ(after.message, "Connecting...");
    EXPECT_EQ(after.active_connections, 0u);
    EXPECT_TRUE(read_file(part_file_path(after)) == zeros);
}

// A server that names its file by an entity tag only (no date) replaces it between Stop and
// Resume: the resumed ranges carry If-Range with the tag, the new file comes back whole and is
// refused, never stitched to the old bytes. Started again from nothing it downloads exactly.
TEST_F(PartialSafetyTest, FileReplacedBehindItsEntityTagIsNeverStitched) {
    const std::string v1 = test_bytes(600000, 38), v2 = test_bytes(600000, 39);
    // Each answer stops after 50000 bytes, and no time limit ends it within the hour: only the
    // stop ends the first run, while both connections wait.
    srv.add_file("/e.bin", v1, {.stall_after = 50000, .headers = {{"ETag", "\"v1\""}}});
    hooks.transfer_timeouts({20000, 3600});
    auto h = make(srv.url("/e.bin"), "e.bin", 2);
    ASSERT_EQ(run_to_and_stop(h, 100000), DownloadStatus::Stopped);
    EXPECT_EQ(h->snapshot().etag, "\"v1\"");
    EXPECT_FALSE(h->snapshot().server_date.has_value());
    ASSERT_LT(progress(h), v1.size());

    auto again = saved_and_loaded(h);
    EXPECT_EQ(again->snapshot().etag, "\"v1\"");
    srv.clear_log();
    srv.add_file("/e.bin", v2, {.headers = {{"ETag", "\"v2\""}}});
    EXPECT_EQ(run(again), DownloadStatus::Error);
    Download d = again->snapshot();
    EXPECT_EQ(d.message, "The file on the server has changed");
    EXPECT_FALSE(std::filesystem::exists(dir / "e.bin"));
    auto requests = srv.requests_for("/e.bin");
    ASSERT_FALSE(requests.empty());
    for (auto& r : requests) EXPECT_EQ(r.header("If-Range").value_or(""), "\"v1\"");

    // Redownload: from nothing, with the new file's tag.
    {
        std::lock_guard lk(again->download_mutex);
        again->download.parts.clear();
        again->download.size.reset();
        again->download.status = DownloadStatus::Stopped;
    }
    EXPECT_EQ(run(again), DownloadStatus::Complete);
    expect_complete(again, "e.bin", v2);
    EXPECT_EQ(again->snapshot().etag, "\"v2\"");
}

// Servers that name their file by a weak entity tag only, by a date only, or by a strong tag on
// whole answers and the same tag weak on ranges, some of them ignoring If-Range: the download is
// stopped halfway, the file may change on the server, and the resumed ranges must either finish
// the exact file or end in "The file on the server has changed", never stitch two versions.
TEST_F(PartialSafetyTest, EveryRangedAnswerIsCheckedAgainstTheSavedValidators) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    const std::string kDay1 = "Mon, 01 Jan 2024 10:00:00 GMT", kDay2 = "Tue, 02 Jan 2024 10:00:00 GMT";
    struct Case {
        const char* label;
        Headers first, first_ranges;  // the answers' headers while the download runs first
        Headers then, then_ranges;    // ...and when it is resumed
        bool ignores_if_range;
        std::optional<std::string> saved_tag;  // the tag the record holds at the resume, when set here
        bool changed;                          // the resumed file is another version
    } cases[] = {
        {"weak tag, unchanged", {{"ETag", "W/\"v1\""}}, {}, {{"ETag", "W/\"v1\""}}, {}, true, {}, false},
        {"weak tag, changed", {{"ETag", "W/\"v1\""}}, {}, {{"ETag", "W/\"v2\""}}, {}, true, {}, true},
        {"date only, unchanged", {{"Last-Modified", kDay1}}, {}, {{"Last-Modified", kDay1}}, {}, true, {}, false},
        {"date only, changed", {{"Last-Modified", kDay1}}, {}, {{"Last-Modified", kDay2}}, {}, true, {}, true},
        {"strong on whole answers, weak on ranges, unchanged",
         {{"ETag", "\"v1\""}},
         {{"ETag", "W/\"v1\""}},
         {{"ETag", "\"v1\""}},
         {{"ETag", "W/\"v1\""}},
         false,
         "\"v1\"",
         false},
        {"strong on whole answers, weak on ranges, changed",
         {{"ETag", "\"v1\""}},
         {{"ETag", "W/\"v1\""}},
         {{"ETag", "\"v2\""}},
         {{"ETag", "W/\"v2\""}},
         true,
         "\"v1\"",
         true},
    };
    const std::string v1 = test_bytes(600000, 50), v2 = test_bytes(600000, 51);
    hooks.transfer_timeouts({20000, 3600});
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = "/v" + std::to_string(++round) + ".bin", name = "v" + std::to_string(round) + ".bin";
        srv.add_file(path, v1,
                     {.stall_after = 50000,
                      .headers = c.first,
                      .range_headers = c.first_ranges,
                      .ignore_if_range = c.ignores_if_range});
        auto h = make(srv.url(path), name, 2);
        ASSERT_EQ(run_to_and_stop(h, 100000), DownloadStatus::Stopped);
        auto again = saved_and_loaded(h);
        if (c.saved_tag) again->download.etag = c.saved_tag;
        srv.add_file(path, c.changed ? v2 : v1,
                     {.headers = c.then, .range_headers = c.then_ranges, .ignore_if_range = c.ignores_if_range});
        if (c.changed) {
            EXPECT_EQ(run(again), DownloadStatus::Error);
            EXPECT_EQ(again->snapshot().message, "The file on the server has changed");
            EXPECT_FALSE(std::filesystem::exists(dir / name));
        } else {
            EXPECT_EQ(run(again), DownloadStatus::Complete);
            expect_complete(again, name, v1);
        }
        // A weak tag never goes into If-Range.
        for (auto& r : srv.requests_for(path))
            EXPECT_FALSE(r.header("If-Range").value_or("").starts_with("W/")) << r.header("If-Range").value_or("");
    }
}

// A download of unknown length that cannot resume fails halfway and is asked again from its first
// byte, while the file on the server became shorter: the file is emptied before the new answer
// is written, so the Complete file holds exactly the new answer, its length the recorded size.
TEST_F(PartialSafetyTest, RestartFromTheFirstByteEmptiesTheFileFirst) {
    const std::string first = test_bytes(6000, 60), second = test_bytes(3000, 61);
    // Requests: the probe (its body is never read), the answer cut after 6000 bytes, the retry.
    srv.add_file("/n.bin", first + first,
                 {.cut_after = 6000, .cut_times = 2, .no_length = true, .later_body = second, .later_body_from = 2});
    auto h = make(srv.url("/n.bin"), "n.bin", 4);
    EXPECT_EQ(run(h), DownloadStatus::Complete) << h->snapshot().message;
    EXPECT_EQ(srv.requests_for("/n.bin").size(), 3u);
    EXPECT_EQ(h->snapshot().size, second.size());
    EXPECT_TRUE(read_file(dir / "n.bin") == second) << "the file holds " << read_file(dir / "n.bin").size() << " bytes";
}

// A ".part" symlink to a file outside the download folder, planted before the start, while the
// probe is on the way, or in place of the partial file in the middle of the download: nothing
// outside the folder is ever written, and no final name is made (least of all a symlink).
TEST_F(PartialSafetyTest, PartialNameThatIsASymlinkIsNeverFollowed) {
    enum class Plant { BeforeTheStart, DuringTheProbe, MidDownload };
    struct Case {
        const char* label;
        Plant when;
        const char* message;
    } cases[] = {
        {"before the start", Plant::BeforeTheStart, "Cannot create file: Too many levels of symbolic links"},
        {"during the probe", Plant::DuringTheProbe, "Cannot create file: Too many levels of symbolic links"},
        {"in the middle of the download", Plant::MidDownload, kPartialFileReplaced},
    };
    const std::string data = test_bytes(400000, 70);
    const std::filesystem::path outside = dir.string() + "-outside";
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string name = "s" + std::to_string(++round) + ".bin", path = "/" + name;
        std::ofstream(outside) << "outside the folder";
        srv.add_file(path, data,
                     {.stall_after = c.when == Plant::MidDownload ? std::optional<std::size_t>(100000) : std::nullopt,
                      .stall_until_released = c.when == Plant::MidDownload});
        auto h = c.when == Plant::DuringTheProbe ? make(srv.url(path), name, 1)
                                                 : make_split(path, name, data.size(), 1);
        const auto partial = part_file_path(h->snapshot());
        if (c.when == Plant::BeforeTheStart) std::filesystem::create_symlink(outside, partial);
        if (c.when == Plant::DuringTheProbe) srv.hold(path);
        start_download(h);
        if (c.when == Plant::DuringTheProbe) {
            ASSERT_TRUE(srv.wait_for_requests(path, 1));
            std::filesystem::create_symlink(outside, partial);
            srv.release(path);
        }
        if (c.when == Plant::MidDownload) {
            EXPECT_EQ(wait_progress(h, 100000), 100000u);
            std::filesystem::remove(partial);
            std::filesystem::create_symlink(outside, partial);
            srv.release(path);
        }
        EXPECT_EQ(wait_end(h), DownloadStatus::Error);
        EXPECT_EQ(h->snapshot().message, c.message);
        EXPECT_EQ(read_file(outside), "outside the folder");
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / name)));
        std::filesystem::remove(outside);
    }
}

// A hand-edited or damaged state file whose parts leave a hole: every part says it is done, and
// the hole would finish as zeros in a file marked Complete. Loaded, the download starts again and
// ends with the exact file.
TEST_F(PartialSafetyTest, StateFileWithAHoleInItsPartsStartsAgain) {
    const std::string data = test_bytes(600000, 42);
    srv.add_file("/hole.bin", data);
    auto h = make(srv.url("/hole.bin"), "hole.bin", 2);
    h->download.size = data.size();
    h->download.resumable = true;
    h->download.parts = {Part{0, 300000, 300000, "", 0}, Part{400000, 600000, 600000, "", 0}};
    h->download.connections = 100000;
    std::string partial(data.size(), '\0');
    partial.replace(0, 300000, data.substr(0, 300000));
    partial.replace(400000, 200000, data.substr(400000));
    write_own_partial_file(h->download, partial);
    SavedState st;
    st.downloads = {h->snapshot()};
    auto text = serialize_saved_state(st);
    ASSERT_TRUE(text.has_value());
    auto loaded = deserialize_saved_state(*text);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_EQ(loaded->downloads.size(), 1u);
    EXPECT_TRUE(loaded->downloads[0].parts.empty());
    EXPECT_EQ(loaded->downloads[0].connections, 32u);
    auto again = SharedDownload::from_saved(loaded->downloads[0]);
    ASSERT_EQ(run(again), DownloadStatus::Complete) << again->snapshot().message;
    expect_complete(again, "hole.bin", data);
}

TEST_F(PartialSafetyTest, IfRangeValidator) {
    struct Case {
        std::optional<std::string> etag, date;
        std::optional<std::string> want;
    } cases[] = {
        {"\"abc\"", "Mon, 01 Dec 2025 10:00:00 GMT", "\"abc\""},
        {std::nullopt, "Mon, 01 Dec 2025 10:00:00 GMT", "Mon, 01 Dec 2025 10:00:00 GMT"},
        {"W/\"weak\"", "Mon, 01 Dec 2025 10:00:00 GMT", "Mon, 01 Dec 2025 10:00:00 GMT"},  // from an edited file
        {"\"a\"\r\nX-Evil: 1", std::nullopt, std::nullopt},
        {std::nullopt, "Mon, 01 Dec\r\nX-Evil: 1", std::nullopt},
        {std::nullopt, "  ", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        Download d;
        d.etag = c.etag;
        d.server_date = c.date;
        EXPECT_EQ(if_range_validator(d), c.want) << c.etag.value_or("-") << " / " << c.date.value_or("-");
    }
}

// A chunked answer that also names a Content-Length: the length is ignored, the coding delimits
// the body. Neither the probe nor a worker that already knows the size trusts it.
TEST_F(PartialSafetyTest, ContentLengthBesideChunkedCodingIsIgnored) {
    const std::string data = test_bytes(1000, 40);
    srv.add_file("/chunked.bin", data, {.no_length = true, .headers = {{"Content-Length", "5"}}});
    for (bool size_known : {false, true}) {
        SCOPED_TRACE(size_known ? "size known from an earlier probe" : "probed");
        auto h = make(srv.url("/chunked.bin"), "chunked.bin", 4);
        if (size_known) {
            h->download.size = data.size();
            h->download.parts = split_into_parts(data.size(), false, 4);
        }
        ASSERT_EQ(run(h), DownloadStatus::Complete) << h->snapshot().message;
        expect_complete(h, "chunked.bin", data);
        EXPECT_EQ(h->snapshot().size, data.size());
        std::filesystem::remove(dir / "chunked.bin");
    }
}

// A whole-file answer longer than the size the download knows is another file: an error, never
// a file cut to the old size and called complete.
TEST_F(PartialSafetyTest, WholeFileAnswerLongerThanTheKnownSize) {
    const std::string data = test_bytes(5000, 41);
    srv.add_file("/grown.bin", data, {.no_length = true});
    auto h = make(srv.url("/grown.bin"), "grown.bin", 1);
    h->download.size = 1000;
    h->download.parts = split_into_parts(1000, false, 1);
    EXPECT_EQ(run(h), DownloadStatus::Error);
    EXPECT_EQ(h->snapshot().message, "The file on the server has changed size");
    EXPECT_FALSE(std::filesystem::exists(dir / "grown.bin"));
}

}  // namespace
}  // namespace ostrel::test
