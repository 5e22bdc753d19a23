// The finish's rename where no hard link can be made: written to the record of moves before the
// rename, dropped after the save that says Complete, and at a start after a crash in between the
// download ends Complete under the name its file took, nothing fetched again.
#include "app/core/finish_recovery.h"

#include <fcntl.h>
#include <unistd.h>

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

    // A download whose partial file holds all of `content` (a stream's when `stream`), and in
    // `saved` the record as the list last saved it: running, half of it written.
    SharedDownloadPtr finished_download(bool stream, const std::string& content, Download& saved) {
        Download d;
        d.id = 42;
        d.url = stream ? "http://127.0.0.1/clip.m3u8" : "http://127.0.0.1/f.bin";
        d.file_name = stream ? "clip.m3u8" : "f.bin";
        d.save_dir = downloads;
        d.in_queue = true;
        d.status = DownloadStatus::Downloading;
        if (stream) {
            d.hls = HlsState{4, 4, content.size(), false};
        } else {
            d.size = content.size();
            d.parts = {Part{0, content.size(), content.size(), "", 0}};
        }
        write_file(part_file_path(d), content);
        saved = d;
        if (stream)
            saved.hls = HlsState{4, 2, content.size() / 2, false};
        else
            saved.parts[0].pos = content.size() / 2;
        return SharedDownload::make(d);
    }

    static void finish(const SharedDownloadPtr& h) {
        if (h->download.hls)
            finish_media_download(h, {});
        else
            finish_download(h, {});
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

}  // namespace
}  // namespace ostrel
