// The finish's rename where no hard link can be made: written to the record of moves before the
// rename, dropped after the save that says Complete, and at a start after a crash in between the
// download ends Complete under the name its file took, nothing fetched again.
#include "app/core/finish_recovery.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "app/core/state_saver.h"
#include "engine/finish.h"
#include "engine/partial_file.h"
#include "media/media_finish.h"
#include "model/settings.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/test_hooks.h"
#include "support/test_server.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

int refuse_link(const char*, const char*) {
    errno = EPERM;
    return -1;
}
int refuse_linkat(int, const char*, int, const char*, int) {
    errno = EPERM;
    return -1;
}

// What the record of moves held, and whether the partial file was still there, each time a
// rename was tried.
struct AtRename {
    std::set<MoveRecordEntry> recorded;
    fs::path to;
    bool from_there = false;
};
const fs::path* g_record = nullptr;
std::vector<AtRename> g_at_rename;

int renameat2_watched(int a, const char* from, int b, const char* to, unsigned flags) {
    if (g_record) g_at_rename.push_back({MoveFolders(*g_record).read(), fs::path(to), fs::exists(from)});
    return ::renameat2(a, from, b, to, flags);
}

// A file system without hard links (FAT, many FUSE mounts).
FileCalls calls_without_links() {
    return FileCalls{&renameat2_watched, &refuse_link, &::rename, &::fdatasync, &::fsync, &refuse_linkat};
}

std::uint64_t seal_of(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const auto id = whole_file_identity(fd);
    ::close(fd);
    return id ? id->seal : 0;
}

enum class Kind { Http, Ftp, Hls, Dash };

// A download of `kind` in `save_dir` whose partial file (in `partial_dir` when given) holds all
// of `content`; in `saved` the record as the list last saved it: running, half of it written. A
// DASH download has its audio track's own file in the download folder already (named before its
// finish).
SharedDownloadPtr whole_partial(Kind kind, const fs::path& save_dir, const std::optional<fs::path>& partial_dir,
                                const std::string& content, Download& saved) {
    Download d;
    d.id = 42;
    d.save_dir = save_dir;
    if (partial_dir) d.temp_dir = *partial_dir;
    d.in_queue = true;
    d.status = DownloadStatus::Downloading;
    switch (kind) {
        case Kind::Http: d.url = "http://127.0.0.1/f.bin"; break;
        case Kind::Ftp: d.url = "ftp://127.0.0.1/f.bin"; break;
        case Kind::Hls: d.url = "http://127.0.0.1/clip.m3u8"; break;
        case Kind::Dash: d.url = "http://127.0.0.1/clip.mpd"; break;
    }
    d.file_name = d.url.substr(d.url.rfind('/') + 1);
    if (kind == Kind::Hls || kind == Kind::Dash) {
        d.hls = HlsState{4, 4, content.size(), kind == Kind::Dash};
    } else {
        d.size = content.size();
        d.parts = {Part{0, content.size(), content.size(), "", 0}};
    }
    if (kind == Kind::Dash) write_file(save_dir / "clip (audio).m4a", "the audio track");
    write_file(part_file_path(d), content);
    saved = d;
    if (d.hls)
        saved.hls = HlsState{4, 2, content.size() / 2, kind == Kind::Dash};
    else
        saved.parts[0].pos = content.size() / 2;
    return SharedDownload::make(d);
}

void finish(const SharedDownloadPtr& h) {
    if (h->download.hls)
        finish_media_download(h, {});
    else
        finish_download(h, {});
}

class FinishOnRecord : public ::testing::Test {
protected:
    FinishOnRecord() {
        fs::create_directories(state_dir);
        fs::create_directories(downloads);
        live_record = std::make_shared<MoveFolders>(state_dir / kMoveRecordName);
        hooks.finish_record(finish_record_in(live_record));
        hooks.file_calls(calls_without_links());
        g_record = &live_record->record();
        g_at_rename.clear();
    }
    ~FinishOnRecord() override { g_record = nullptr; }

    SharedDownloadPtr finished_download(bool stream, const std::string& content, Download& saved) {
        return whole_partial(stream ? Kind::Hls : Kind::Http, downloads, std::nullopt, content, saved);
    }

    // The program started again after a crash: the list as last saved, the record of moves as a
    // copy of the file left at `record_file`.
    std::vector<SharedDownloadPtr> start_again(const Download& saved, const fs::path& record_file) {
        std::vector<SharedDownloadPtr> list{SharedDownload::from_saved(saved)};
        at_start = std::make_unique<MoveFolders>(record_file);
        recover_moves_at_start({}, at_start.get(), list);
        return list;
    }

    // The record of moves as a crash at this moment leaves it on the disk.
    fs::path record_left_now() {
        const fs::path copy = tmp.path() / "record-at-crash";
        fs::remove(copy);
        if (fs::exists(live_record->record())) fs::copy_file(live_record->record(), copy);
        return copy;
    }

    std::set<std::string> names_in_downloads() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(downloads)) names.insert(e.path().filename().string());
        return names;
    }

    TestHooks hooks;
    test::TempDir tmp;
    fs::path state_dir = tmp.path() / "state";
    fs::path downloads = tmp.path() / "downloads";
    std::shared_ptr<MoveFolders> live_record;
    std::unique_ptr<MoveFolders> at_start;
};

// Before the rename the entry (the download, the file's length and digest, the name about to be
// given) is on the disk, and rewritten for each next free name; after the rename it stays until a
// list saying Complete is saved. A crash after the rename, before that save: the next start ends
// the download Complete under that name, as the finish would have, with one copy of the file.
TEST_F(FinishOnRecord, ACrashAfterTheRenameEndsCompleteAtTheNextStart) {
    struct Case {
        const char* what;
        bool stream;
        std::vector<const char*> taken;
        const char* final_name;
    } cases[] = {
        {"a free name", false, {}, "f.bin"},
        {"the name taken", false, {"f.bin"}, "f (2).bin"},
        {"a stream", true, {}, "clip.ts"},
        {"a stream, its name taken", true, {"clip.ts"}, "clip (2).ts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(downloads)) fs::remove(e.path());
        g_at_rename.clear();
        for (const char* t : c.taken) write_file(downloads / t, std::string("the user's own ") + t);
        const std::string content = test::test_bytes(70000, 3);
        Download saved;
        const auto h = finished_download(c.stream, content, saved);
        const fs::path partial = part_file_path(saved), final_path = downloads / c.final_name;
        finish(h);
        ASSERT_EQ(h->download.status, DownloadStatus::Complete) << h->download.message;
        ASSERT_EQ(h->download.file_name, c.final_name);
        const std::string message = h->download.message;

        // Before each rename: the entry for the name tried, and only that one.
        ASSERT_EQ(g_at_rename.size(), c.taken.size() + 1);
        for (const auto& at : g_at_rename) {
            ASSERT_EQ(at.recorded.size(), 1u) << at.to;
            const MoveRecordEntry& e = *at.recorded.begin();
            EXPECT_EQ(e.copy, at.to);
            EXPECT_EQ(e.from, partial);
            EXPECT_EQ(e.finished, std::optional<std::uint64_t>(42));
            ASSERT_TRUE(e.source.has_value());
            EXPECT_EQ(e.source->length, content.size());
            EXPECT_TRUE(at.from_there);
        }
        EXPECT_EQ(g_at_rename.back().to, final_path);

        // After the rename, before the save: still there, with the digest of the file named.
        const auto recorded = live_record->read();
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded.begin()->copy, final_path);
        EXPECT_EQ(recorded.begin()->source->seal, seal_of(final_path));
        const fs::path left = record_left_now();

        // After the save that says Complete: gone.
        StateSaver saver;
        SaveOrder order;
        order.path = state_dir / "downloads.json";
        order.downloads = std::make_shared<const std::vector<SharedDownloadPtr>>(std::vector{h});
        order.settings = Settings::defaults();
        ASSERT_FALSE(saver.save_now(order).has_value());
        EXPECT_TRUE(live_record->read().empty());

        // The crash before that save, and the next start.
        const auto list = start_again(saved, left);
        const Download& d = list[0]->download;
        EXPECT_EQ(d.status, DownloadStatus::Complete);
        EXPECT_EQ(d.file_name, c.final_name);
        EXPECT_EQ(d.message, message);
        EXPECT_EQ(d.size, std::optional<std::uint64_t>(content.size()));
        EXPECT_FALSE(d.in_queue);
        EXPECT_TRUE(read_file(final_path) == content);
        EXPECT_FALSE(partial_owner(final_path).has_value());
        std::set<std::string> expected{c.final_name};
        for (const char* t : c.taken) {
            expected.insert(t);
            EXPECT_EQ(read_file(downloads / t), std::string("the user's own ") + t);
        }
        EXPECT_EQ(names_in_downloads(), expected);
        // Its entry goes after the next save.
        EXPECT_EQ(at_start->read().size(), 1u);
        ASSERT_TRUE(list[0]->after_saved);
        (*list[0]->after_saved)();
        EXPECT_TRUE(at_start->read().empty());
    }
}

// At the next start the recorded name leads to another file (another length, or the same length
// with other bytes), or the rename never happened: that file is left alone, the download stays as
// the list had it, and the entry goes.
TEST_F(FinishOnRecord, AnotherFileAtTheRecordedNameIsLeftAlone) {
    enum class After { OtherLength, OtherBytes, NotRenamed };
    struct Case {
        const char* what;
        After after;
    } cases[] = {
        {"another length", After::OtherLength},
        {"the same length, other bytes where the digest reads", After::OtherBytes},
        {"the rename never happened", After::NotRenamed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(downloads)) fs::remove(e.path());
        const std::string content = test::test_bytes(70000, 5);
        Download saved;
        const auto h = finished_download(false, content, saved);
        finish(h);
        ASSERT_EQ(h->download.status, DownloadStatus::Complete) << h->download.message;
        const fs::path final_path = downloads / "f.bin", partial = part_file_path(saved);
        std::string other = content;
        switch (c.after) {
            case After::OtherLength: other.pop_back(); break;
            case After::OtherBytes: other[0] ^= 0x55; break;  // a byte the digest samples
            case After::NotRenamed: fs::rename(final_path, partial); break;
        }
        if (c.after != After::NotRenamed) {
            fs::remove(final_path);
            write_file(final_path, other);
        }
        const auto list = start_again(saved, record_left_now());
        const Download& d = list[0]->download;
        EXPECT_EQ(d.status, DownloadStatus::Stopped);
        EXPECT_EQ(d.file_name, "f.bin");
        EXPECT_EQ(d.parts, saved.parts);
        EXPECT_FALSE(list[0]->after_saved);
        EXPECT_TRUE(at_start->read().empty());
        if (c.after == After::NotRenamed) {
            EXPECT_TRUE(read_file(partial) == content);
            EXPECT_FALSE(fs::exists(final_path));
        } else {
            EXPECT_TRUE(read_file(final_path) == other);
        }
    }
}

// Where the record cannot be written (its folder is a plain file: the same refusal for every
// user, root included), the finish goes on as it would without it.
TEST_F(FinishOnRecord, AnUnwritableRecordDoesNotStopTheFinish) {
    for (bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "stream" : "transfer");
        fs::remove_all(state_dir);
        write_file(state_dir, "not a folder");
        for (const auto& e : fs::directory_iterator(downloads)) fs::remove(e.path());
        const std::string content = test::test_bytes(30000, 9);
        Download saved;
        const auto h = finished_download(stream, content, saved);
        finish(h);
        EXPECT_EQ(h->download.status, DownloadStatus::Complete) << h->download.message;
        const std::string name = stream ? "clip.ts" : "f.bin";
        EXPECT_EQ(h->download.file_name, name);
        EXPECT_TRUE(read_file(downloads / name) == content);
        EXPECT_FALSE(fs::exists(part_file_path(saved)));
        EXPECT_FALSE(h->after_saved);
    }
}

// A finish across file systems (partial files on another disk than the downloads) copies the
// partial file, names the copy and only then removes the partial file. The finish runs in a child
// process killed with SIGKILL at one of its moments; the next start then recovers from what is on
// the disk, the record of moves left and the list as last saved.
enum class Moment {
    BeforeNamed,  // the record names the name about to be given, the copy has no name yet
    Named,        // the copy has its name (synced), the partial file is still there
    PartialGone,  // the partial file is gone, the download Complete in memory, never saved
};

// Set in the killed child only.
bool g_in_child = false;
Moment g_kill_moment = Moment::Named;
const char* g_kill_before_name = "";

void kill_at_point(FinishPoint point) {
    if (!g_in_child) return;
    if ((point == FinishPoint::Named && g_kill_moment == Moment::Named) ||
        (point == FinishPoint::Complete && g_kill_moment == Moment::PartialGone))
        ::raise(SIGKILL);
}

// The program's record; in the child, killed once the entry for g_kill_before_name is written.
class KilledAfterNote final : public FinishRecord {
public:
    explicit KilledAfterNote(std::shared_ptr<FinishRecord> inner) : inner_(std::move(inner)) {}
    bool note(const FinishRename& rename) override {
        const bool written = inner_->note(rename);
        if (g_in_child && g_kill_moment == Moment::BeforeNamed && rename.copy &&
            rename.final_path.filename() == g_kill_before_name)
            ::raise(SIGKILL);
        return written;
    }
    void drop(const FinishRename& rename) override { inner_->drop(rename); }

private:
    std::shared_ptr<FinishRecord> inner_;
};

class FinishAcrossFileSystems : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(state_dir);
        fs::create_directories(downloads);
        if (!test::make_other_file_system_folder(downloads, other_disk, partials))
            GTEST_SKIP() << "/dev/shm and " << downloads << " are on one file system";
        live_record = std::make_shared<MoveFolders>(state_dir / kMoveRecordName);
        hooks.finish_record(std::make_shared<KilledAfterNote>(finish_record_in(live_record)));
        hooks.finish_point(&kill_at_point);
    }

    static std::string final_name(Kind kind, int n = 1) {
        const std::string stem = kind == Kind::Http || kind == Kind::Ftp ? "f" : "clip";
        const std::string ext = kind == Kind::Http || kind == Kind::Ftp ? ".bin" : kind == Kind::Hls ? ".ts" : ".mp4";
        return n == 1 ? stem + ext : stem + " (" + std::to_string(n) + ")" + ext;
    }

    SharedDownloadPtr finished_download(Kind kind, const fs::path& partial_dir, const std::string& content,
                                        Download& saved) {
        return whole_partial(kind, downloads, partial_dir, content, saved);
    }

    // The finish run in a child killed at `moment` (at the entry for `name` when BeforeNamed).
    static void finish_killed(const SharedDownloadPtr& h, Moment moment, const std::string& name) {
        g_kill_moment = moment;
        g_kill_before_name = name.c_str();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            g_in_child = true;
            finish(h);
            ::_exit(3);  // the moment was never reached
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the finish was not killed at its moment";
    }

    // The program started again: the list as last saved, the record of moves it left.
    std::vector<SharedDownloadPtr> start_again(const Download& saved) {
        std::vector<SharedDownloadPtr> list{SharedDownload::from_saved(saved)};
        at_start = std::make_unique<MoveFolders>(live_record->record());
        recover_moves_at_start({downloads}, at_start.get(), list);
        return list;
    }

    std::set<std::string> names_in(const fs::path& folder) const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
        return names;
    }

    void clear_folders() {
        for (const fs::path& folder : {downloads, partials, state_dir})
            for (const auto& e : fs::directory_iterator(folder)) fs::remove(e.path());
    }

    TestHooks hooks;
    test::TempDir tmp;
    fs::path state_dir = tmp.path() / "state";
    fs::path downloads = tmp.path() / "downloads";
    std::optional<test::TempDir> other_disk;
    fs::path partials;  // on another file system than downloads
    std::shared_ptr<MoveFolders> live_record;
    std::unique_ptr<MoveFolders> at_start;
};

// Killed at each moment of the finish, for each kind of download, with the name free, taken by a
// file of the user's, or taken by another download's file of the very same bytes. Killed once
// the copy has its name (the partial file still there, or gone already), the next start ends the
// download Complete under that name, with nothing left to fetch, and one whole file of it; the
// partial file goes after the save that says Complete. Killed before, nothing is taken as the
// download's: the file at the recorded name is left alone, the copy not named goes, the partial
// file stays, and the finish that follows makes one file.
TEST_F(FinishAcrossFileSystems, AKillAtEachMomentLeavesOneWholeFile) {
    enum class AtName { Free, UsersFile, SameBytes };
    for (Kind kind : {Kind::Http, Kind::Ftp, Kind::Hls, Kind::Dash}) {
        for (Moment moment : {Moment::BeforeNamed, Moment::Named, Moment::PartialGone}) {
            for (AtName at_name : {AtName::Free, AtName::UsersFile, AtName::SameBytes}) {
                SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind) << ", moment "
                                                << static_cast<int>(moment) << ", name " << static_cast<int>(at_name));
                clear_folders();
                const std::string content = test::test_bytes(70000, 11);
                Download saved;
                const auto h = finished_download(kind, partials, content, saved);
                const fs::path partial = part_file_path(saved);
                const std::string first = final_name(kind);
                std::string taken_bytes;
                if (at_name != AtName::Free) {
                    taken_bytes = at_name == AtName::SameBytes ? content : std::string("the user's own file");
                    write_file(downloads / first, taken_bytes);
                }
                const std::string named = at_name == AtName::Free ? first : final_name(kind, 2);
                // Before the copy is named: killed at the entry of the first name tried (the taken one).
                finish_killed(h, moment, first);
                if (HasFatalFailure()) return;

                auto list = start_again(saved);
                const Download& d = list[0]->download;
                std::set<std::string> others;
                if (at_name != AtName::Free) {
                    others.insert(first);
                    EXPECT_TRUE(read_file(downloads / first) == taken_bytes) << "the file at the name was touched";
                }
                if (kind == Kind::Dash) {
                    others.insert("clip (audio).m4a");
                    EXPECT_EQ(read_file(downloads / "clip (audio).m4a"), "the audio track");
                }

                if (moment == Moment::BeforeNamed) {
                    EXPECT_NE(d.status, DownloadStatus::Complete);
                    EXPECT_EQ(d.file_name, saved.file_name);
                    EXPECT_EQ(names_in(downloads), others) << "a copy left, or a name taken";
                    EXPECT_TRUE(read_file(partial) == content);
                    EXPECT_FALSE(list[0]->after_saved);
                    EXPECT_TRUE(at_start->read().empty());
                    // The start goes on from the partial file: its finish makes one file.
                    {
                        std::lock_guard lk(list[0]->download_mutex);
                        Download& resumed = list[0]->download;
                        if (resumed.hls)
                            resumed.hls->done = resumed.hls->total;
                        else
                            resumed.parts[0].pos = content.size();
                    }
                    g_kill_moment = Moment::Named;
                    finish(list[0]);
                    EXPECT_EQ(d.status, DownloadStatus::Complete) << d.message;
                    EXPECT_EQ(d.file_name, named);
                } else {
                    EXPECT_EQ(d.status, DownloadStatus::Complete) << d.message;
                    EXPECT_EQ(d.file_name, named);
                    EXPECT_EQ(d.message,
                              "Download complete. Downloaded " + std::to_string(content.size()) + " Bytes Total");
                    EXPECT_FALSE(d.in_queue);
                    // Nothing is left to fetch.
                    if (d.hls) {
                        EXPECT_EQ(d.hls->done, d.hls->total);
                    } else {
                        EXPECT_TRUE(download_complete(d));
                    }
                    EXPECT_EQ(fs::exists(partial), moment == Moment::Named);
                    // The partial file and the entry go after the save that says Complete.
                    EXPECT_EQ(at_start->read().size(), 1u);
                    ASSERT_TRUE(list[0]->after_saved);
                    (*list[0]->after_saved)();
                    EXPECT_TRUE(at_start->read().empty());
                }
                EXPECT_FALSE(fs::exists(partial));
                EXPECT_TRUE(names_in(partials).empty());
                std::set<std::string> expected = others;
                expected.insert(named);
                EXPECT_EQ(names_in(downloads), expected);
                EXPECT_TRUE(read_file(downloads / named) == content);
            }
        }
    }
}

// After the copy was named, the partial file's name came to lead to another file before the
// save: it is left alone (only a file of the recorded length and digest goes).
TEST_F(FinishAcrossFileSystems, APartialFileReplacedMeanwhileIsLeftAlone) {
    const std::string content = test::test_bytes(70000, 13);
    Download saved;
    const auto h = finished_download(Kind::Http, partials, content, saved);
    finish_killed(h, Moment::Named, "");
    if (HasFatalFailure()) return;
    auto list = start_again(saved);
    ASSERT_EQ(list[0]->download.status, DownloadStatus::Complete);
    const fs::path partial = part_file_path(saved);
    fs::remove(partial);
    write_file(partial, "written there since");
    ASSERT_TRUE(list[0]->after_saved);
    (*list[0]->after_saved)();
    EXPECT_EQ(read_file(partial), "written there since");
    EXPECT_TRUE(read_file(downloads / "f.bin") == content);
    EXPECT_TRUE(at_start->read().empty());
}

// The record's entry of a finish reads back with the copy's place, and an entry of an earlier
// version (the download's id alone) still reads; a damaged one is left out.
TEST(FinishRecordText, EntriesOfTheFinishReadBack) {
    test::TempDir dir;
    struct Case {
        const char* what;
        std::string finished_field;
        std::optional<std::uint64_t> finished;
        std::optional<FileNode> copy;
    } cases[] = {
        {"a rename", "#finished 42", 42, std::nullopt},
        {"a copy", "#finished 42 2049 1234567", 42, FileNode{2049, 1234567}},
        {"two numbers", "#finished 42 2049", std::nullopt, std::nullopt},
        {"not a number", "#finished 42 x 7", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir / "record";
        std::string text = "/d/f.bin";
        text += '\0';
        text += "/p/42-f.bin.part";
        text += '\0';
        text += "#source 1 2 3 4";
        text += '\0';
        text += c.finished_field;
        text += '\0';
        write_file(file, text);
        const auto read = MoveFolders(file).read();
        if (!c.finished) {
            EXPECT_TRUE(read.empty());
            continue;
        }
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read.begin()->finished, c.finished);
        EXPECT_EQ(read.begin()->finished_copy, c.copy);
        // Written again, it reads the same.
        MoveFolders again(dir / "again");
        ASSERT_TRUE(again.add(*read.begin()).has_value());
        const auto reread = MoveFolders(dir / "again").read();
        ASSERT_EQ(reread.size(), 1u);
        EXPECT_EQ(reread.begin()->finished_copy, c.copy);
        fs::remove(dir / "again");
    }
}

// The same finish on one file system: the final name is a second link of the partial file and no
// copy is made, so nothing is recorded and the start-up recovery leaves the two names as they are
// (one file; the next start of the download takes it).
TEST_F(FinishAcrossFileSystems, OnOneFileSystemTheLinkIsNotRecorded) {
    const fs::path same_disk = tmp.path() / "partials";
    fs::create_directories(same_disk);
    for (Kind kind : {Kind::Http, Kind::Hls}) {
        SCOPED_TRACE(static_cast<int>(kind));
        clear_folders();
        const std::string content = test::test_bytes(70000, 17);
        Download saved;
        const auto h = finished_download(kind, same_disk, content, saved);
        finish_killed(h, Moment::Named, "");
        if (HasFatalFailure()) return;
        EXPECT_FALSE(fs::exists(live_record->record()));
        const auto list = start_again(saved);
        EXPECT_NE(list[0]->download.status, DownloadStatus::Complete);
        const fs::path partial = part_file_path(saved), final_path = downloads / final_name(kind);
        ASSERT_TRUE(fs::exists(final_path));
        EXPECT_TRUE(fs::equivalent(partial, final_path));
        fs::remove(partial);
    }
}

}  // namespace
}  // namespace ostrel
