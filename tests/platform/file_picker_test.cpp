// File and folder choosers: the portal (a fake one on a private bus), zenity and kdialog (stubs on
// PATH), and no chooser at all. The caller is never held up: the answer is polled.
#include "platform/file_picker.h"

#include "platform/fake_portal.h"
#include "platform/private_bus.h"
#include "platform/stub_programs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>

using namespace ostrel::platform;
using ostrel::test::Bell;
using ostrel::test::FakePortal;
using ostrel::test::kAwkwardName;
using ostrel::test::PrivateBus;
using ostrel::test::SessionBusAddress;
using ostrel::test::StubPrograms;
using ostrel::test::wait_in_folder;

namespace {


// No desktop portal: a session bus that does not exist.
struct NoPortal : SessionBusAddress {
    // Nothing listens at this path, so any connection to the session bus fails.
    NoPortal() : SessionBusAddress("unix:path=/nonexistent/ostrel-test-bus") {}
};

// Waits until the picker answers: its wake (`woken` rung) tells that the answer is ready.
std::optional<PickAnswer> wait_answer(FilePicker& p, Bell& woken) {
    std::optional<PickAnswer> a;
    // Each ring runs poll again; the answer is kept in the capture because poll hands it out only
    // once and a second call would return none.
    woken.wait([&] { return (a = p.poll()).has_value(); });
    return a;
}

std::optional<std::string> chosen_path(PickKind kind, const std::string& start) {
    Bell woken;
    FilePicker p(kind, start, woken.ringer());
    auto a = wait_answer(p, woken);
    // A cancel, a missing chooser or no answer within the wait all give none, so callers see only
    // a Chosen path.
    if (!a || a->status != PickStatus::Chosen) return std::nullopt;
    return a->path;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

std::string after(const std::vector<std::string>& v, const std::string& flag) {
    auto it = std::find(v.begin(), v.end(), flag);
    // The "<missing>" marker, for a flag that is absent or given last, avoids reading past the end
    // and shows plainly in a failure.
    return (it == v.end() || it + 1 == v.end()) ? "<missing>" : *(it + 1);
}

class PortalPicker : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus_.ok());
        ASSERT_TRUE(portal_.ok());
        // Programs that must not be used while the portal answers.
        stubs_.add("zenity", "exit 3");
        stubs_.add("kdialog", "exit 3");
    }
    void TearDown() override {
        EXPECT_TRUE(stubs_.calls("zenity").empty());
        EXPECT_TRUE(stubs_.calls("kdialog").empty());
    }
    // Members are built in declaration order: the bus exists before the portal and the session
    // address use it, and they are torn down in reverse.
    PrivateBus bus_;
    FakePortal portal_{bus_};
    SessionBusAddress session_{bus_.address()};
    StubPrograms stubs_{false};
};

}  // namespace

TEST_F(PortalPicker, AnswerArrivesThroughPollingAndWakesTheCaller) {
    // Counts wake callbacks, to check the caller is woken exactly once and only after the answer.
    std::atomic<int> wakes{0};
    Bell woken;
    FilePicker p(PickKind::OpenFile, "", [&] {
        ++wakes;
        woken.ring();
    });
    auto reqs = portal_.wait_requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "OpenFile");
    EXPECT_FALSE(reqs[0].directory);
    EXPECT_EQ(reqs[0].filter_names, (std::vector<std::string>{"Download list (*.json)", "All files"}));
    // The chooser is open: polling gives nothing, as often as it is asked.
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(p.poll().has_value());
    // via() tells which chooser is in use while the answer is still pending.
    EXPECT_EQ(p.via(), PickVia::Portal);
    EXPECT_EQ(wakes.load(), 0);

    // The URI is percent-encoded: %20 becomes a space, %27 an apostrophe, %25 a percent sign and
    // %C3%A9 the two bytes of é, giving the path below.
    portal_.answer(reqs[0].handle, 0, "file:///tmp/a%20b/it%27s%25%C3%A9.json");
    auto a = wait_answer(p, woken);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->status, PickStatus::Chosen);
    EXPECT_EQ(a->path, "/tmp/a b/it's%\xC3\xA9.json");
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_FALSE(p.poll().has_value()) << "the answer is handed out once";
}

TEST_F(PortalPicker, FolderAndSaveRequestsCarryTheirStart) {
    {
        Bell woken;
        // A folder pick goes out as OpenFile with directory set; its start path travels as
        // current_folder bytes ending in a NUL, with no filters.
        FilePicker p(PickKind::Folder, "/srv/" + kAwkwardName, woken.ringer());
        auto reqs = portal_.wait_requests(1);
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].method, "OpenFile");
        EXPECT_TRUE(reqs[0].directory);
        ASSERT_TRUE(reqs[0].has_current_folder);
        EXPECT_EQ(reqs[0].current_folder, "/srv/" + kAwkwardName + std::string(1, '\0'));
        EXPECT_TRUE(reqs[0].filter_names.empty());
        // A file URI whose host is localhost counts as local.
        portal_.answer(reqs[0].handle, 0, "file://localhost/home/u/Down%20loads");
        auto a = wait_answer(p, woken);
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->path, "/home/u/Down loads");
    }
    {
        Bell woken;
        FilePicker p(PickKind::SaveFile, "downloads-export.json", woken.ringer());
        // The portal keeps every request of the fixture, so the save request is the second.
        auto reqs = portal_.wait_requests(2);
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(reqs[1].method, "SaveFile");
        EXPECT_EQ(reqs[1].current_name, "downloads-export.json");
        EXPECT_NE(reqs[1].token, reqs[0].token) << "each request has its own token";
        portal_.answer(reqs[1].handle, 0, "file:///tmp/out.json");
        auto a = wait_answer(p, woken);
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->path, "/tmp/out.json");
    }
}

TEST_F(PortalPicker, CancelledOrUnusableAnswersGiveNoPath) {
    struct Case {
        PickKind kind;
        std::uint32_t response;
        const char* uri;
        const char* what;
    } cases[] = {
        {PickKind::OpenFile, 1, "", "cancelled by the user"},
        {PickKind::OpenFile, 2, "file:///tmp/x.json", "ended otherwise"},
        {PickKind::OpenFile, 0, "", "no address in the answer"},
        {PickKind::OpenFile, 0, "https://example.com/x.json", "not a local file"},
        {PickKind::OpenFile, 0, "file://otherhost/x.json", "a file on another host"},
        {PickKind::Folder, 0, "file:///tmp/caf%E9", "a folder name that is not UTF-8"},
    };
    // n counts every request so far, since the portal keeps them all; reqs.back() is the one the
    // current picker made.
    std::size_t n = 0;
    for (const auto& c : cases) {
        Bell woken;
        FilePicker p(c.kind, "", woken.ringer());
        auto reqs = portal_.wait_requests(++n);
        ASSERT_EQ(reqs.size(), n);
        portal_.answer(reqs.back().handle, c.response, c.uri);
        auto a = wait_answer(p, woken);
        ASSERT_TRUE(a.has_value()) << c.what;
        EXPECT_EQ(a->status, PickStatus::Cancelled) << c.what;
        EXPECT_TRUE(a->path.empty()) << c.what;
    }
    // In a file path, bytes that are not UTF-8 are replaced rather than refused.
    Bell woken;
    FilePicker p(PickKind::OpenFile, "", woken.ringer());
    auto reqs = portal_.wait_requests(++n);
    // %E9 alone is not UTF-8: a folder holding it is refused above, but in a file path it becomes
    // U+FFFD, the bytes EF BF BD.
    portal_.answer(reqs.back().handle, 0, "file:///tmp/caf%E9/x");
    auto a = wait_answer(p, woken);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->path, "/tmp/caf\xEF\xBF\xBD/x");
}

TEST_F(PortalPicker, ClosingThePickerClosesTheDesktopsChooser) {
    std::optional<FilePicker> p;
    // Built without a wake callback; destroying it before any answer must send Close on its
    // request object.
    p.emplace(PickKind::SaveFile, "a.json");
    auto reqs = portal_.wait_requests();
    ASSERT_EQ(reqs.size(), 1u);
    p.reset();  // returns without an answer from the user
    auto closed = portal_.wait_closed();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0], reqs[0].handle);
}

TEST(PortalPickerFallback, BusWithoutPortalFallsBackToZenity) {
    // A bus with no portal name on it: the picker must fall back to the zenity stub, whose printed
    // line becomes the chosen path.
    PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    SessionBusAddress session(bus.address());
    StubPrograms stubs;
    stubs.add("zenity", "echo /tmp/z.json");
    Bell woken;
    FilePicker p(PickKind::OpenFile, "", woken.ringer());
    auto a = wait_answer(p, woken);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->path, "/tmp/z.json");
    EXPECT_EQ(p.via(), PickVia::Zenity);
}

TEST(ProgramPicker, ZenityRunsWithoutHoldingUpTheCallerAndIsEndedWhenClosed) {
    NoPortal no_portal;
    StubPrograms stubs;
    const std::string go = stubs.dir() + "/go";
    const std::string pidfile = stubs.dir() + "/pid";
    // The stub stays open until the test writes a line into the pipe `go`, as a user would browse.
    ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
    // $$ is the stub shell's own pid, written so the test can later check that process is gone.
    stubs.add("zenity", "echo $$ > '" + pidfile + "'; read line < '" + go + "'; echo /tmp/chosen.json");
    std::atomic<int> wakes{0};
    {
        Bell woken;
        FilePicker p(PickKind::OpenFile, "", [&] {
            ++wakes;
            woken.ring();
        });
        ASSERT_EQ(stubs.wait_calls("zenity").size(), 1u);
        for (int i = 0; i < 10; ++i) EXPECT_FALSE(p.poll().has_value());
        EXPECT_EQ(p.via(), PickVia::Zenity);
        // Opening the pipe for writing and sending a line releases the stub's read, so it prints
        // its path and ends.
        std::ofstream(go) << "\n";
        auto a = wait_answer(p, woken);
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->path, "/tmp/chosen.json");
        EXPECT_EQ(wakes.load(), 1);
    }
    // Removed so the wait below reads the second run's pid, not the first one's.
    std::filesystem::remove(pidfile);
    {
        // No callback here; the test only checks that the program ends when the picker does.
        auto p = std::make_unique<FilePicker>(PickKind::Folder, "/tmp");
        ASSERT_EQ(stubs.wait_calls("zenity", 2).size(), 2u);
        std::string pid;
        wait_in_folder(stubs.dir(), [&] { return static_cast<bool>(std::ifstream(pidfile) >> pid); });
        ASSERT_FALSE(pid.empty());
        // Closing the picker ends the chooser program and waits for it.
        p.reset();
        // kill with signal 0 sends nothing and fails once no process with that pid exists.
        EXPECT_NE(kill(std::stoi(pid), 0), 0) << "the chooser program is still running";
    }
}

// A chooser that ignores SIGTERM is killed after a short grace: closing the picker never waits
// on it for good.
TEST(ProgramPicker, AChooserThatIgnoresTheEndRequestIsKilled) {
    NoPortal no_portal;
    StubPrograms stubs;
    const std::string go = stubs.dir() + "/go";
    const std::string pidfile = stubs.dir() + "/pid";
    ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
    // trap '' TERM makes the shell ignore SIGTERM, and the read never returns because nothing is
    // written to go.
    stubs.add("zenity", "trap '' TERM; echo $$ > '" + pidfile + "'; read line < '" + go + "'");
    auto p = std::make_unique<FilePicker>(PickKind::OpenFile, "");
    ASSERT_EQ(stubs.wait_calls("zenity").size(), 1u);
    std::string pid;
    wait_in_folder(stubs.dir(), [&] { return static_cast<bool>(std::ifstream(pidfile) >> pid); });
    ASSERT_FALSE(pid.empty());
    p.reset();  // returns only once the chooser has ended
    EXPECT_NE(kill(std::stoi(pid), 0), 0) << "the chooser program is still running";
}

TEST(ProgramPicker, ZenityArgumentsAndStartPathArriveUnchanged) {
    NoPortal no_portal;
    StubPrograms stubs;
    const std::string chosen = "/home/u/" + kAwkwardName;
    // The awkward name goes through a file and cat, so the stub prints it byte for byte without
    // shell quoting.
    std::ofstream(stubs.dir() + "/zenity.out") << chosen << "\n";
    stubs.add("zenity", "cat '" + stubs.dir() + "/zenity.out'");
    const std::string current = "/srv/" + kAwkwardName;

    EXPECT_EQ(chosen_path(PickKind::Folder, current).value_or(""), chosen);
    EXPECT_EQ(chosen_path(PickKind::OpenFile, kAwkwardName).value_or(""), chosen);
    EXPECT_EQ(chosen_path(PickKind::SaveFile, "downloads-export.json").value_or(""), chosen);
    EXPECT_EQ(chosen_path(PickKind::OpenFile, "").value_or(""), chosen);

    // Calls are in pick order: folder with a start, open with a start, save, then open with no
    // start.
    auto calls = stubs.calls("zenity");
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_TRUE(contains(calls[0], "--directory"));
    EXPECT_EQ(after(calls[0], "--filename"), current);
    EXPECT_FALSE(contains(calls[1], "--directory"));
    EXPECT_FALSE(contains(calls[1], "--save"));
    EXPECT_EQ(after(calls[1], "--filename"), kAwkwardName);
    EXPECT_EQ(after(calls[1], "--file-filter"), "Download list (*.json) | *.json");
    EXPECT_TRUE(contains(calls[2], "--save"));
    EXPECT_TRUE(contains(calls[2], "--confirm-overwrite"));
    EXPECT_EQ(after(calls[2], "--filename"), "downloads-export.json");
    // An empty start path adds no --filename at all.
    EXPECT_FALSE(contains(calls[3], "--filename"));
}

TEST(ProgramPicker, CancelFailureAndEmptyOutputGiveNoPath) {
    NoPortal no_portal;
    struct Case {
        const char* body;
        const char* what;
    } cases[] = {
        {"exit 1", "cancelled"},       {"echo /tmp/x; exit 1", "cancelled after printing"},
        {"exit 0", "nothing printed"}, {"echo /tmp/x; exit 5", "timed out"},
        {"kill -9 $$", "killed"},
    };
    // Each case gets fresh stubs; any nonzero exit, even after printing, an exit 0 with no output
    // and a kill all count as a cancel, for both a folder and a save.
    for (const auto& c : cases) {
        StubPrograms stubs;
        stubs.add("zenity", c.body);
        for (PickKind k : {PickKind::Folder, PickKind::SaveFile}) {
            Bell woken;
            FilePicker p(k, "/tmp", woken.ringer());
            auto a = wait_answer(p, woken);
            ASSERT_TRUE(a.has_value()) << c.what;
            EXPECT_EQ(a->status, PickStatus::Cancelled) << c.what;
        }
    }
}

TEST(ProgramPicker, BlanksAtTheEndsAreKeptAndInvalidUtf8Handled) {
    NoPortal no_portal;
    StubPrograms stubs;
    // A trailing blank is kept: only the newline ends the path.
    stubs.add("zenity", "printf '%s\\n' '/tmp/dir with end blank '");
    EXPECT_EQ(chosen_path(PickKind::Folder, "/tmp").value_or(""), "/tmp/dir with end blank ");
    // \351 is octal for the byte E9, invalid UTF-8 alone: a folder pick refuses it and a file pick
    // replaces it with EF BF BD, while \303\251, a valid é, passes unchanged.
    stubs.add("zenity", "printf '/tmp/caf\\351/x\\n'");
    EXPECT_FALSE(chosen_path(PickKind::Folder, "/tmp").has_value());
    EXPECT_EQ(chosen_path(PickKind::OpenFile, "").value_or(""), "/tmp/caf\xEF\xBF\xBD/x");
    stubs.add("zenity", "printf '/tmp/caf\\303\\251\\n'");
    EXPECT_EQ(chosen_path(PickKind::Folder, "/tmp").value_or(""), "/tmp/caf\xC3\xA9");
}

TEST(ProgramPicker, KdialogStandsInWithoutZenity) {
    NoPortal no_portal;
    StubPrograms stubs(false);
    // Only kdialog is added, so it is used in place of zenity.
    stubs.add("kdialog", "echo /tmp/k.json");
    EXPECT_EQ(chosen_path(PickKind::SaveFile, kAwkwardName).value_or(""), "/tmp/k.json");
    EXPECT_EQ(chosen_path(PickKind::Folder, "/a b").value_or(""), "/tmp/k.json");
    auto calls = stubs.calls("kdialog");
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_GE(calls[0].size(), 2u);
    EXPECT_EQ(calls[0][0], "--getsavefilename");
    EXPECT_EQ(calls[0][1], kAwkwardName);
    // kdialog gets the mode flag first and the start path as the next argument, unchanged.
    EXPECT_EQ(calls[1], (std::vector<std::string>{"--getexistingdirectory", "/a b"}));
    // A nonzero exit from kdialog, as from zenity, gives no path.
    stubs.add("kdialog", "exit 1");
    EXPECT_FALSE(chosen_path(PickKind::OpenFile, "").has_value());
}

TEST(ProgramPicker, NoChooserAtAllIsSaidSo) {
    NoPortal no_portal;
    StubPrograms stubs(false);
    // With no portal and no chooser program, each kind reports NoChooser and via() says none was
    // used.
    for (PickKind k : {PickKind::Folder, PickKind::OpenFile, PickKind::SaveFile}) {
        Bell woken;
        FilePicker p(k, "/tmp", woken.ringer());
        auto a = wait_answer(p, woken);
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->status, PickStatus::NoChooser);
        EXPECT_EQ(p.via(), PickVia::None);
    }
}
