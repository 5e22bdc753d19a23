// Pictures of the "Options" window: every page in both themes and in Persian, written to
// build/shots/options_*.png to be looked at, each checked for what must be visible.
#include <cstdlib>

#include "app/options/options_window.h"
#include "app/paint/theme_visuals.h"
#include "gui/ui_shot.h"
#include "i18n/tr.h"

namespace ostrel::testing_app {
namespace {

// Each shot() writes window_rect and scrolls. They keep their earlier values if no "###Options"
// window is found.
struct OptionsShots : ::testing::Test {
    UiShot ui;
    OptionsDraft draft;
    OptionsServices services;
    ImRect window_rect;
    bool scrolls = false;

    void SetUp() override {
        // A skip in SetUp keeps the test body from running.
        if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
        ASSERT_TRUE(ui.open(1100, 760, Theme::Light));
        // Last seen at 1000 and now at 1030, 30 seconds apart. The General page shows the green
        // connected line in this state; a later test sets 0 to take it away.
        services.extension_last_seen = [] { return std::uint64_t{1000}; };
        services.now_seconds = [] { return std::int64_t{1030}; };
        services.fonts = ui.fonts;
        draft.settings.base_dir = "/home/user/Downloads";
        // Sixteen connections bring up the orange warning on the Connection page; eight do not.
        draft.settings.connections = 16;
        draft.settings.server_limits = {{"*.example.org", 4}, {"files.example.net", 2}};
        draft.settings.credentials = {{"http://192.168.1.1/", "admin", "secret", "", false}};
        draft.settings.proxy.mode = ProxyMode::Manual;
        draft.settings.proxy.host = "proxy.lan";
        draft.settings.proxy.port = "3128";
        draft.settings.proxy.password = "hunter2";
        draft.settings.antivirus_enabled = true;
        draft.settings.antivirus_cmd = std::string(kClamAvCommand);
        draft.settings.sounds.complete = {true, "/usr/share/sounds/done.wav"};
    }
    // Resets Persian even when a test stops partway through its loops.
    void TearDown() override { set_persian_ui(false); }

    std::string shot(const std::string& name, std::uint8_t page) {
        // The page is taken from the draft, so each shot draws the page it is given.
        draft.page = page;
        return ui.shot(
            name,
            [&] {
                // The answer and open flag are fresh each frame and thrown away; only the window's
                // placement is kept.
                std::uint8_t result = kOptionsNoAnswer;
                bool open = true;
                options_window(draft, result, open, services);
                if (ImGuiWindow* w = ImGui::FindWindowByName("###Options")) {
                    window_rect = w->Rect();
                    scrolls = w->ScrollbarY;
                }
            },
            6);
    }

    // How many pixels of the last picture are this colour, give or take the text's smoothing.
    std::size_t count_colour(std::uint32_t rgb) const {
        const int want[3] = {int(rgb >> 16), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)};
        std::size_t n = 0;
        // last_image is read as 4 bytes a pixel with the fourth ignored. The `i + 3 < size` guard
        // skips a trailing incomplete pixel.
        for (std::size_t i = 0; i + 3 < ui.last_image.size(); i += 4) {
            bool near = true;
            // Each channel may be off by up to 24, which still counts the smoothed edges of text.
            for (int k = 0; k < 3; ++k) near = near && std::abs(int(ui.last_image[i + k]) - want[k]) <= 24;
            if (near) ++n;
        }
        return n;
    }
};

TEST_F(OptionsShots, EveryPageInBothThemesAndPersian) {
    // names holds nine entries, so kOptionsPageCount must not exceed nine.
    const char* names[] = {"general", "connection", "downloads", "save_to",  "file_types",
                           "proxy",   "sounds",     "passwords", "antivirus"};
    for (Theme theme : {Theme::Light, Theme::Dark}) {
        // Applies the theme's style before the eighteen shots in that theme.
        theme_visuals(theme, ImGui::GetStyle());
        for (bool persian : {false, true}) {
            set_persian_ui(persian);
            for (std::uint8_t page = 0; page < kOptionsPageCount; ++page) {
                const std::string name = std::string("options_") + names[page] +
                                         (theme == Theme::Light ? "_light" : "_dark") + (persian ? "_fa" : "");
                ASSERT_FALSE(shot(name, page).empty()) << name;
                // Centred, at least 900 wide, and entirely on screen.
                EXPECT_GE(window_rect.GetWidth(), 900.0f) << name;
                // 550 is half the 1100-wide screen opened in SetUp.
                EXPECT_NEAR(window_rect.GetCenter().x, 550.0f, 1.0f) << name;
                EXPECT_GE(window_rect.Min.y, 0.0f) << name;
                // 760 is the screen height.
                EXPECT_LE(window_rect.Max.y, 760.0f) << name;
                EXPECT_FALSE(scrolls) << name << ": the window is as high as its page";
            }
        }
    }
}

TEST_F(OptionsShots, WarningsAreOrangeAndTheConnectedExtensionGreen) {
    shot("options_connection_warning", 1);
    // More than 20 matching pixels are required, so a few stray near-orange pixels cannot pass the
    // check.
    EXPECT_GT(count_colour(0xAA6400), 20u) << "the many-connections warning is orange";
    draft.settings.connections = 8;
    shot("options_connection_no_warning", 1);
    EXPECT_EQ(count_colour(0xAA6400), 0u);

    shot("options_general_connected", 0);
    EXPECT_GT(count_colour(0x00965A), 20u) << "the connected status line is green";
    // A last-seen value of 0 removes the green line, and the General page then shows the orange
    // colour instead.
    services.extension_last_seen = [] { return std::uint64_t{0}; };
    shot("options_general_not_seen", 0);
    EXPECT_EQ(count_colour(0x00965A), 0u);
    EXPECT_GT(count_colour(0xAA6400), 20u);
}

}  // namespace
}  // namespace ostrel::testing_app
