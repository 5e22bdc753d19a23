// Threads that cannot start or that end: the window that waits for them says so instead of
// waiting for ever. The probe of the "Download File Info" window and the update check are started
// through AppState::start_thread, made to fail here as std::thread fails when the system has no
// thread to give; the bridge's thread ends when it cannot listen.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/core/add_download.h"
#include "app/core/frame_logic.h"
#include "app/core/queue_ops.h"
#include "app/core/refresh_check.h"
#include "app_fixture.h"
#include "i18n/tr.h"
#include "server/bridge_server.h"

namespace ostrel {
namespace {

using namespace testing_app;

constexpr const char* kNoThread = "Resource temporarily unavailable";

// A starter that fails every start, as std::thread does with EAGAIN, and counts the starts asked
// for; the bodies are dropped unrun (with the sending ends they hold).
struct FailingStarter {
    std::shared_ptr<int> asked = std::make_shared<int>(0);
    ThreadStarter starter() const {
        return [asked = asked](ThreadBody) -> std::expected<void, std::string> {
            ++*asked;
            return std::unexpected(std::string(kNoThread));
        };
    }
};

TEST(ThreadFailures, AProbeThatCannotStartIsToldInTheWindow) {
    set_persian_ui(false);
    AppState app;
    FailingStarter failing;
    app.start_thread = failing.starter();
    open_add_dialog(app, "http://127.0.0.1:9/files/report.pdf");
    ASSERT_TRUE(app.add_dialog);
    EXPECT_EQ(*failing.asked, 1);
    // Nothing to wait for: the window shows why there is no file information.
    EXPECT_FALSE(app.add_dialog->probe_rx);
    EXPECT_EQ(app.add_dialog->error, std::optional<std::string>(std::string("Cannot start the check: ") + kNoThread));
    EXPECT_EQ(app.add_dialog->file_name, "report.pdf");  // the window is usable all the same

    // The address window's check of a new address says so too.
    start_refresh_check(app, 7, "http://127.0.0.1:9/other.bin");
    EXPECT_EQ(*failing.asked, 2);
    EXPECT_FALSE(app.refresh_probe);
    EXPECT_EQ(app.info_message, std::optional<std::string>(tr("The new address could not be checked") + ": " +
                                                           "the check could not be started"));
}

TEST(ThreadFailures, AnUpdateCheckThatCannotStartIsToldAndCanBeAskedAgain) {
    set_persian_ui(false);
    AppState app;
    FailingStarter failing;
    app.start_thread = failing.starter();
    const std::string told = std::string("Could not check for updates: Cannot start the check: ") + kNoThread;
    check_for_updates(app);
    EXPECT_FALSE(app.update_rx);
    EXPECT_EQ(app.info_message, std::optional<std::string>(told));
    // The next frames do not replace the message with a wait that never ends ...
    update_result_step(app);
    EXPECT_EQ(app.info_message, std::optional<std::string>(told));
    // ... and the user's next try is a new try, not refused as one under way.
    app.info_message.reset();
    check_for_updates(app);
    EXPECT_EQ(*failing.asked, 2);
    EXPECT_EQ(app.info_message, std::optional<std::string>(told));
}

// The bridge's thread holds the channel's only sending end. While it serves, nothing is said;
// once it has ended (here: its port is taken, so it cannot listen) the status bar's notice is on.
TEST(ThreadFailures, TheEndOfTheBridgeThreadIsNoticed) {
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(taken, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t len = sizeof at;
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&at), &len), 0);
    const std::uint16_t port = ntohs(at.sin_port);

    AppState app;
    auto [tx, rx] = make_channel<AddRequest>();
    app.bridge_rx = std::move(rx);
    bridge_requests_step(app);
    EXPECT_FALSE(app.bridge_stopped) << "the bridge has not ended";

    bool listened = false;
    bridge_server_thread(std::move(tx), {}, port, [&] { listened = true; });  // returns at once
    EXPECT_FALSE(listened);
    bridge_requests_step(app);
    EXPECT_TRUE(app.bridge_stopped);
    bridge_requests_step(app);
    EXPECT_TRUE(app.bridge_stopped) << "the notice stays";
    ::close(taken);

    // A state without a bridge (screenshot mode keeps its own sending end) says nothing.
    AppState shot;
    auto [kept, shot_rx] = make_channel<AddRequest>();
    shot.bridge_rx = std::move(shot_rx);
    bridge_requests_step(shot);
    EXPECT_FALSE(shot.bridge_stopped);
    AppState none;
    bridge_requests_step(none);
    EXPECT_FALSE(none.bridge_stopped);
}

// The starter the program uses runs the body on a thread of its own.
TEST(ThreadFailures, TheProgramsStarterRunsTheBody) {
    auto [tx, rx] = make_channel<int>();
    ASSERT_TRUE(start_detached_thread([tx = std::move(tx)] { tx.send(42); }));
    EXPECT_EQ(rx.recv_for(test::kEventLimit), std::optional<int>(42));
}

}  // namespace
}  // namespace ostrel
