// Hiding the main window to the tray and bringing it back, with recorded window operations.
#include "tray/tray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ostrel;

namespace {

struct RecordedWindow {
    std::vector<std::string> ops;
    std::pair<int, int> pos{120, -40};

    MainWindowOps make() {
        MainWindowOps o;
        o.position = [this] { return pos; };
        o.move = [this](int x, int y) { ops.push_back("move " + std::to_string(x) + "," + std::to_string(y)); };
        o.hide = [this] { ops.push_back("hide"); };
        o.show = [this] { ops.push_back("show"); };
        o.iconify = [this] { ops.push_back("iconify"); };
        return o;
    }
};

}  // namespace

TEST(TrayWindow, HiddenOnceAndBackAtItsPlace) {
    TrayWindowState state;
    RecordedWindow w;
    auto ops = w.make();
    state.hide(ops, true);
    EXPECT_TRUE(state.hidden());
    w.pos = {5, 5};
    state.hide(ops, true);  // already hidden: nothing, the first place is kept
    state.restore(ops);
    EXPECT_FALSE(state.hidden());
    EXPECT_EQ(w.ops, (std::vector<std::string>{"hide", "move 120,-40", "show"}));
}

TEST(TrayWindow, WithoutTrayHostClosingIconifies) {
    TrayWindowState state;
    RecordedWindow w;
    auto ops = w.make();
    state.hide(ops, false);
    EXPECT_FALSE(state.hidden());
    // Show while minimized (not hidden): shown and restored, not moved.
    state.restore(ops);
    EXPECT_EQ(w.ops, (std::vector<std::string>{"iconify", "show"}));
}

TEST(TrayWindow, ShowBeforeTheTrayStartsDoesNothing) {
    // No tray yet: no flags to set, and no host to hide in.
    show_main_window();
    EXPECT_FALSE(tray_host_present());
    RecordedWindow w;
    hide_to_tray(w.make());
    EXPECT_EQ(w.ops, std::vector<std::string>{"iconify"});
    EXPECT_FALSE(hidden_to_tray());
}
