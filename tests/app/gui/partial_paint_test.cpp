// Frames painted in part: which rectangle a frame paints again, and that the window then shows,
// pixel for pixel, what painting the whole frame would show.
#define GL_GLEXT_PROTOTYPES
#include "gui/ui_shot.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "app/panels/main_window_frame.h"
#include "app/host/damage.h"
#include "app/host/window_painter.h"
#include "app_fixture.h"
#include "gui/own_display.h"

// Last: Xlib's macros (None, Status, ...) would clash with the program's names.
#include <GL/glx.h>
#include <X11/Xutil.h>


namespace ostrel::testing_app {
namespace {

// ---- The rectangle: draw lists made by hand ----

struct Window {
    ImVec2 lo, hi;
    ImU32 colour;
};

// A frame of one draw list a window, each a filled rectangle clipped to itself, or to the
// whole display as a top window is.
class Frame {
public:
    explicit Frame(const std::vector<Window>& windows, ImVec2 size = {400, 300}, ImVec2 scale = {1, 1},
                   bool clip_to_self = true) {
        for (const Window& w : windows) {
            auto list = std::make_unique<ImDrawList>(&shared_);
            list->_ResetForNewFrame();
            list->PushClipRect(clip_to_self ? w.lo : ImVec2(0, 0), clip_to_self ? w.hi : size);
            list->AddRectFilled(w.lo, w.hi, w.colour);
            list->PopClipRect();
            pointers_.push_back(list.get());
            lists_.push_back(std::move(list));
        }
        data.Valid = true;
        data.CmdLists = pointers_.data();
        data.CmdListsCount = static_cast<int>(pointers_.size());
        for (auto* l : pointers_) data.TotalIdxCount += l->IdxBuffer.Size, data.TotalVtxCount += l->VtxBuffer.Size;
        data.DisplayPos = {0, 0};
        data.DisplaySize = size;
        data.FramebufferScale = scale;
    }
    // The same lists, in a new order (the objects stay: a window raised above another).
    void order(const std::vector<int>& order) {
        std::vector<ImDrawList*> was = pointers_;
        for (std::size_t i = 0; i < order.size(); ++i) pointers_[i] = was[static_cast<std::size_t>(order[i])];
    }
    ImDrawList& list(int i) { return *lists_[static_cast<std::size_t>(i)]; }
    ImDrawData data;

private:
    ImDrawListSharedData shared_;
    std::vector<std::unique_ptr<ImDrawList>> lists_;
    std::vector<ImDrawList*> pointers_;
};

const ImVec4 kBackground{0.1f, 0.1f, 0.1f, 1.0f};

TEST(Damage, RepaintsWhereAChangedWindowWasAndIs) {
    const std::vector<Window> first = {
        {{0, 0}, {400, 300}, 0xff202020}, {{10, 20}, {110, 70}, 0xff0000ff}, {{200, 100}, {250, 150}, 0xff00ff00}};
    DamageTracker tracker;
    Frame a(first, {400, 300}, {1, 1}, /*clip_to_self=*/false);
    EXPECT_EQ(tracker.update(a.data, 400, 300, kBackground, 0), (PixelRect{0, 0, 400, 300})) << "nothing known";
    EXPECT_EQ(tracker.update(a.data, 400, 300, kBackground, 0), PixelRect{}) << "the same frame";

    // The second window changes colour: its rectangle, a pixel more on each side.
    a.list(1).VtxBuffer[0].col = 0xff0000fe;
    EXPECT_EQ(tracker.update(a.data, 400, 300, kBackground, 0), (PixelRect{9, 19, 111, 71}));

    // The third moves: where it was and where it is.
    for (ImDrawVert& v : a.list(2).VtxBuffer) v.pos.x += 100;
    EXPECT_EQ(tracker.update(a.data, 400, 300, kBackground, 0), (PixelRect{199, 99, 351, 151}));

    // Partly off the framebuffer: cut to it.
    for (ImDrawVert& v : a.list(2).VtxBuffer) v.pos.y += 170;
    EXPECT_EQ(tracker.update(a.data, 400, 300, kBackground, 0), (PixelRect{299, 99, 351, 300}));

    // A window's own clip rectangle bounds what it can change.
    Frame clipped(first);
    tracker.update(clipped.data, 400, 300, kBackground, 0);
    clipped.list(1).VtxBuffer[0].col = 0xff0000fe;
    EXPECT_EQ(tracker.update(clipped.data, 400, 300, kBackground, 0), (PixelRect{10, 20, 110, 70}));
}

TEST(Damage, PaintsWholeWhatItCannotCompare) {
    const std::vector<Window> windows = {{{0, 0}, {400, 300}, 0xff202020}, {{10, 20}, {110, 70}, 0xff0000ff}};
    struct Case {
        const char* what;
        std::function<void(DamageTracker&, Frame&)> change;  // after the tracker has seen the frame
        int width = 400, height = 300;
        ImVec4 background = kBackground;
        std::uint64_t textures = 0;
        PixelRect expected{0, 0, 400, 300};
    };
    const std::vector<Case> cases = {
        {"the window lost its pixels", [](DamageTracker& t, Frame&) { t.forget(); }},
        {"a new framebuffer size", nullptr, 401, 300, kBackground, 0, {0, 0, 401, 300}},
        {"a new background", nullptr, 400, 300, {0.1f, 0.1f, 0.2f, 1.0f}},
        {"a new font texture", nullptr, 400, 300, kBackground, 1},
        {"windows in a new order",
         [](DamageTracker&, Frame& f) {
             f.order({1, 0});
         }},
        {"a window gone", [](DamageTracker&, Frame& f) { f.data.CmdListsCount = 1; }},
        {"a new scale",
         [](DamageTracker&, Frame& f) {
             f.data.FramebufferScale = {2, 2};
         }},
    };
    for (const Case& c : cases) {
        Frame frame(windows);
        DamageTracker tracker;
        tracker.update(frame.data, 400, 300, kBackground, 0);
        if (c.change) c.change(tracker, frame);
        EXPECT_EQ(tracker.update(frame.data, c.width, c.height, c.background, c.textures), c.expected) << c.what;
        // And the frame after it is known again.
        EXPECT_TRUE(tracker.update(frame.data, c.width, c.height, c.background, c.textures).empty()) << c.what;
    }
}

// The scissor the OpenGL backend sets for a command, as pixels from the top left (its own
// arithmetic: truncation, and rows counted from the bottom).
PixelRect backend_scissor(const ImDrawData& data, const ImDrawCmd& cmd) {
    const ImVec2 o = data.DisplayPos, s = data.FramebufferScale;
    const int fb_height = static_cast<int>(data.DisplaySize.y * s.y);
    const ImVec2 lo((cmd.ClipRect.x - o.x) * s.x, (cmd.ClipRect.y - o.y) * s.y);
    const ImVec2 hi((cmd.ClipRect.z - o.x) * s.x, (cmd.ClipRect.w - o.y) * s.y);
    if (hi.x <= lo.x || hi.y <= lo.y) return {};
    const int x = static_cast<int>(lo.x), y = static_cast<int>(static_cast<float>(fb_height) - hi.y);
    const int w = static_cast<int>(hi.x - lo.x), h = static_cast<int>(hi.y - lo.y);
    return {x, fb_height - y - h, x + w, fb_height - y};
}

TEST(Damage, ClipsEveryCommandToThePixelsOfTheRectangle) {
    // Clip rectangles on whole and on fractional pixels, at scale 1 and 2.
    for (const ImVec2 scale : {ImVec2(1, 1), ImVec2(2, 2), ImVec2(1.5f, 1.5f)}) {
        Frame frame({{{0, 0}, {400, 300}, 0xff202020},
                     {{10.5f, 20.25f}, {110.7f, 70.6f}, 0xff0000ff},
                     {{300, 200}, {390, 290}, 0xff00ff00}},
                    {400, 300}, scale);
        std::vector<PixelRect> before;
        for (int n = 0; n < frame.data.CmdListsCount; ++n)
            before.push_back(backend_scissor(frame.data, frame.list(n).CmdBuffer[0]));
        const PixelRect rect{static_cast<int>(50 * scale.x), static_cast<int>(40 * scale.y),
                             static_cast<int>(200 * scale.x), static_cast<int>(69 * scale.y)};
        clip_draw_data(frame.data, rect);
        // The third window lies wholly outside: taken out, and the totals with it.
        ASSERT_EQ(frame.data.CmdListsCount, 2) << scale.x;
        EXPECT_EQ(frame.data.TotalIdxCount, frame.list(0).IdxBuffer.Size + frame.list(1).IdxBuffer.Size);
        for (int n = 0; n < 2; ++n) {
            const PixelRect got = backend_scissor(frame.data, frame.list(n).CmdBuffer[0]);
            const PixelRect& b = before[static_cast<std::size_t>(n)];
            const PixelRect want{std::max(b.x0, rect.x0), std::max(b.y0, rect.y0), std::min(b.x1, rect.x1),
                                 std::min(b.y1, rect.y1)};
            EXPECT_EQ(got, want) << "scale " << scale.x << " window " << n << ": got " << got.x0 << "," << got.y0 << " "
                                 << got.x1 << "," << got.y1;
        }
    }
}

// ---- The window: painted in part, shown, and read back from the X server ----

// The window's pixels as the X server shows them, as RGB rows from the top.
std::vector<unsigned char> window_pixels(GLFWwindow* window, int width, int height) {
    Display* display = glXGetCurrentDisplay();
    XSync(display, False);
    XImage* image = XGetImage(display, glfwGetX11Window(window), 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    std::vector<unsigned char> rgb;
    if (image == nullptr) return rgb;
    if (image->bits_per_pixel != 32 || image->red_mask != 0xff0000 || image->green_mask != 0xff00 ||
        image->blue_mask != 0xff) {
        XDestroyImage(image);  // not 8-bit true colour: its pixels are not comparable byte for byte
        return rgb;
    }
    rgb.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            rgb.push_back(static_cast<unsigned char>((p & image->red_mask) >> 16));
            rgb.push_back(static_cast<unsigned char>((p & image->green_mask) >> 8));
            rgb.push_back(static_cast<unsigned char>(p & image->blue_mask));
        }
    XDestroyImage(image);
    return rgb;
}

// The frame of `lists` painted whole by the OpenGL backend alone into the back buffer, as RGB
// rows from the top. (Off screen, in a texture of its own, llvmpipe blends some pixels a unit
// apart from the window's format: the comparison has to be made in the window's own buffer.)
std::vector<unsigned char> whole_frame(ImDrawData data, std::vector<ImDrawList*>& lists, const ImVec4& background,
                                       int width, int height) {
    data.CmdLists = lists.data();
    glViewport(0, 0, width, height);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(background.x, background.y, background.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(&data);
    std::vector<unsigned char> rgba(static_cast<std::size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::vector<unsigned char> rgb;
    rgb.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; ++x) {
            const auto* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            rgb.insert(rgb.end(), p, p + 3);
        }
    return rgb;
}

using S = DownloadStatus;

TEST(PartialPaint, TheWindowShowsWhatAWholeRepaintShows) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    const OwnDisplay display;
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";
    constexpr int kWidth = 1060, kHeight = 640;
    UiShot ui;
    ASSERT_TRUE(ui.open(kWidth, kHeight, Theme::Dark));
    upload_font_texture();
    AppState app;
    app.fonts = ui.fonts;
    app.settings.theme = Theme::Dark;
    for (std::uint64_t i = 1; i <= 300; ++i) {
        auto h = add_record(app, i, i % 3 == 0 ? S::Complete : (i % 3 == 1 ? S::Stopped : S::Error), i % 2 == 0);
        std::lock_guard lk(h->download_mutex);
        h->download.size = 1048576ull * i;
        h->download.parts = {Part{0, 1048576ull * i, 1048576ull * i / (i % 4 + 1), {}, 0}};
    }
    FakeHost host;
    WindowPainter painter;

    struct Step {
        const char* what;
        std::function<void(ImGuiIO&)> input;  // the pointer and keys of the frame
        std::function<void()> before;         // a change of the program's state
        enum { Whole, Part, Nothing, Any } painted;
    };
    const ImVec2 over_list(600, 320), over_toolbar(30, 50), over_menu(20, 10), elsewhere(1000, 400);
    const std::vector<Step> steps = {
        {"the first frame", [&](ImGuiIO& io) { io.MousePos = elsewhere; }, nullptr, Step::Whole},
        {"the layout settles", [&](ImGuiIO& io) { io.MousePos = elsewhere; }, nullptr, Step::Any},
        {"the layout settled", [&](ImGuiIO& io) { io.MousePos = elsewhere; }, nullptr, Step::Any},
        {"the list scrolls", [&](ImGuiIO& io) { io.MousePos = over_list, io.MouseWheel = -3; }, nullptr, Step::Part},
        {"a long scroll", [&](ImGuiIO& io) { io.MousePos = over_list, io.MouseWheel = -40; }, nullptr, Step::Part},
        {"nothing changes", [&](ImGuiIO& io) { io.MousePos = over_list; }, nullptr, Step::Nothing},
        {"a row pressed", [&](ImGuiIO& io) { io.MousePos = over_list, io.MouseDown[0] = true; }, nullptr, Step::Any},
        {"and let go", [&](ImGuiIO& io) { io.MousePos = over_list; }, nullptr, Step::Any},
        {"a toolbar button under the pointer", [&](ImGuiIO& io) { io.MousePos = over_toolbar; }, nullptr, Step::Any},
        {"a menu pressed", [&](ImGuiIO& io) { io.MousePos = over_menu, io.MouseDown[0] = true; }, nullptr, Step::Any},
        {"the menu opens", [&](ImGuiIO& io) { io.MousePos = over_menu; }, nullptr, Step::Any},
        {"the menu shown", [&](ImGuiIO& io) { io.MousePos = over_menu; }, nullptr, Step::Any},
        {"a click elsewhere", [&](ImGuiIO& io) { io.MousePos = elsewhere, io.MouseDown[0] = true; }, nullptr,
         Step::Any},
        {"the menu closed", [&](ImGuiIO& io) { io.MousePos = elsewhere; }, nullptr, Step::Any},
        {"the light theme", [&](ImGuiIO& io) { io.MousePos = elsewhere; },
         [&] { theme_visuals(Theme::Light, ImGui::GetStyle()), app.settings.theme = Theme::Light; }, Step::Whole},
        {"scrolled in the light theme", [&](ImGuiIO& io) { io.MousePos = over_list, io.MouseWheel = 5; }, nullptr,
         Step::Part},
        {"a new font texture", [&](ImGuiIO& io) { io.MousePos = over_list; }, [] { upload_font_texture(); },
         Step::Whole},
    };
    for (const Step& step : steps) {
        if (step.before) step.before();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGuiIO& io = ImGui::GetIO();
        for (bool& down : io.MouseDown) down = false;
        io.MouseWheel = 0;
        step.input(io);
        ImGui::NewFrame();
        draw_main_window(app, host);
        ImGui::Render();
        ImDrawData* data = ImGui::GetDrawData();
        std::vector<ImDrawList*> copy;
        for (int n = 0; n < data->CmdListsCount; ++n) copy.push_back(data->CmdLists[n]->CloneOutput());
        const ImDrawData frame = *data;
        const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];

        painter.paint(data, background);
        painter.show(ui.window());
        glFinish();
        const PixelRect painted = painter.painted();
        const auto shown = window_pixels(ui.window(), kWidth, kHeight);
        const auto whole = whole_frame(frame, copy, background, kWidth, kHeight);
        for (ImDrawList* l : copy) IM_DELETE(l);

        ASSERT_TRUE(painter.partial()) << "llvmpipe on X offers a partial copy; the test is pointless without it";
        switch (step.painted) {
            case Step::Whole: EXPECT_EQ(painted, (PixelRect{0, 0, kWidth, kHeight})) << step.what; break;
            case Step::Nothing: EXPECT_TRUE(painted.empty()) << step.what; break;
            case Step::Part:
                EXPECT_FALSE(painted.empty()) << step.what;
                EXPECT_LT((painted.x1 - painted.x0) * (painted.y1 - painted.y0), kWidth * kHeight * 3 / 4) << step.what;
                break;
            case Step::Any: break;
        }
        if (shown.empty())
            GTEST_SKIP()
                << "the display is not 24-bit true colour; the suite runs this under xvfb-run -s \"-screen 0 1280x1024x24\"";
        ASSERT_EQ(shown.size(), whole.size()) << step.what;
        std::size_t differ = 0, first = shown.size();
        for (std::size_t i = 0; i < shown.size(); i += 3)
            if (std::memcmp(&shown[i], &whole[i], 3) != 0) ++differ, first = std::min(first, i / 3);
        EXPECT_EQ(differ, 0u) << step.what << ": first at x " << first % kWidth << " y " << first / kWidth
                              << "; painted " << painted.x0 << "," << painted.y0 << " to " << painted.x1 << ","
                              << painted.y1;
    }
}


// The window grown and shrunk as a window manager does: every frame shows what a whole repaint
// at the window's size shows, and the program outlives the sizes (a copy from a back buffer of
// the old size at the new one is refused by the X server, which ends the program).
TEST(PartialPaint, TheWindowShowsTheWholePictureAtEverySize) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    const OwnDisplay display;  // 1100x700: every size below lies wholly on its screen
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";
    UiShot ui;
    ASSERT_TRUE(ui.open(1060, 640, Theme::Light));
    upload_font_texture();
    AppState app;
    app.fonts = ui.fonts;
    app.settings.theme = Theme::Light;
    for (std::uint64_t i = 1; i <= 40; ++i) {
        auto h = add_record(app, i, i % 2 == 0 ? S::Complete : S::Stopped, i % 3 == 0);
        std::lock_guard lk(h->download_mutex);
        h->download.size = 1048576ull * i;
    }
    FakeHost host;
    WindowPainter painter;

    // One frame at the window's present size: painted, shown, read back from the X server and
    // compared with the same frame painted whole.
    const auto frame = [&](const std::string& what, int width, int height) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(5, static_cast<float>(height - 5));
        ImGui::NewFrame();
        draw_main_window(app, host);
        ImGui::Render();
        ImDrawData* data = ImGui::GetDrawData();
        EXPECT_EQ(static_cast<int>(data->DisplaySize.x), width) << what;
        EXPECT_EQ(static_cast<int>(data->DisplaySize.y), height) << what;
        std::vector<ImDrawList*> copy;
        for (int n = 0; n < data->CmdListsCount; ++n) copy.push_back(data->CmdLists[n]->CloneOutput());
        const ImDrawData kept = *data;
        const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
        painter.paint(data, background);
        painter.show(ui.window());
        glFinish();
        const PixelRect painted = painter.painted();
        const auto shown = window_pixels(ui.window(), width, height);
        const auto whole = whole_frame(kept, copy, background, width, height);
        for (ImDrawList* l : copy) IM_DELETE(l);
        if (shown.empty()) return painted;
        EXPECT_EQ(shown.size(), whole.size()) << what;
        std::size_t differ = 0, first = shown.size();
        for (std::size_t i = 0; i + 3 <= std::min(shown.size(), whole.size()); i += 3)
            if (std::memcmp(&shown[i], &whole[i], 3) != 0) ++differ, first = std::min(first, i / 3);
        EXPECT_EQ(differ, 0u) << what << ": first at x " << first % static_cast<std::size_t>(width) << " y "
                              << first / static_cast<std::size_t>(width);
        return painted;
    };
    // The window at `width` x `height`, as the X server has it once the request is through.
    const auto resize = [&](int width, int height) {
        glfwSetWindowSize(ui.window(), width, height);
        XSync(glXGetCurrentDisplay(), False);
        glfwPollEvents();
    };

    frame("the first frame", 1060, 640);
    frame("the layout settles", 1060, 640);
    ASSERT_TRUE(painter.partial()) << "llvmpipe on X offers a partial copy; the test is pointless without it";
    struct Step {
        const char* what;
        int width, height;
    };
    const std::vector<Step> steps = {
        {"grown", 1100, 700},
        {"shrunk to the smallest window", 700, 400},
        {"grown again, wider than high", 1080, 460},
        {"grown in height alone", 1080, 690},
        {"back at the first size", 1060, 640},
    };
    for (const Step& step : steps) {
        resize(step.width, step.height);
        int w = 0, h = 0;
        glfwGetFramebufferSize(ui.window(), &w, &h);
        ASSERT_EQ(w, step.width) << step.what << ": the X server did not take the size";
        ASSERT_EQ(h, step.height) << step.what;
        const PixelRect painted = frame(step.what, step.width, step.height);
        EXPECT_EQ(painted, (PixelRect{0, 0, step.width, step.height})) << step.what << ": painted whole";
        EXPECT_TRUE(painter.swapped()) << step.what << ": shown by a swap";
        // The frames after it: painted in part again, and still right.
        frame(std::string(step.what) + ", the layout settles", step.width, step.height);
        EXPECT_FALSE(painter.swapped()) << step.what;
        const PixelRect again = frame(std::string(step.what) + ", settled", step.width, step.height);
        EXPECT_TRUE(again.empty()) << step.what << ": an unchanged frame paints nothing";
    }
}

}  // namespace
}  // namespace ostrel::testing_app
