// The extra native windows of the program: created in the frame that asks for them, drawn with
// their own ImGui context, their input kept away from the main window's context, their close
// button reported once, raised on request, destroyed once no frame asks for them; belonging to
// the main window while it is shown, and a front window (the countdown) kept above the others.
//
// The native windows belong to the program (src/app/host), not to the application library that
// the tests link, so their source is compiled into this test directly.
#include "app/host/native_windows.cpp"

#include "gui/own_display.h"
#include "gui/ui_shot.h"
#include "gui/x_events.h"

#include <imgui_stdlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

namespace ostrel::testing_app {
namespace {

class MainWindow {
public:
    bool open() {
        if (glfwInit() == GLFW_FALSE) return false;
        initialised_ = true;
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
        window = glfwCreateWindow(400, 300, "main", nullptr, nullptr);
        glfwDefaultWindowHints();
        if (window == nullptr) return false;
        glfwMakeContextCurrent(window);
        context = ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        if (!register_persian_font(*ImGui::GetIO().Fonts)) return false;
        backends_ = ImGui_ImplGlfw_InitForOpenGL(window, true) && ImGui_ImplOpenGL3_Init("#version 130");
        return backends_;
    }
    ~MainWindow() {
        if (backends_) {
            ImGui_ImplOpenGL3_Shutdown();
            ImGui_ImplGlfw_Shutdown();
        }
        if (context != nullptr) ImGui::DestroyContext(context);
        if (window != nullptr) glfwDestroyWindow(window);
        if (initialised_) glfwTerminate();
    }
    // One frame of the main window around `draw`, ended as the program ends it.
    void frame(NativeWindows& natives, const std::function<void()>& draw) {
        glfwPollEvents();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        draw();
        natives.end_frame();
        ImGui::Render();
    }

    GLFWwindow* window = nullptr;
    ImGuiContext* context = nullptr;

private:
    bool initialised_ = false, backends_ = false;
};

// The picture a window last showed, top row first (Xvfb's software GL keeps it in the back buffer
// after the swap); the main context is made current again.
std::vector<unsigned char> read_front_buffer(GLFWwindow* w, int width, int height) {
    GLFWwindow* prev = glfwGetCurrentContext();
    glfwMakeContextCurrent(w);
    std::vector<unsigned char> px(static_cast<std::size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glfwMakeContextCurrent(prev);
    std::vector<unsigned char> out(px.size());
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) std::copy_n(&px[(height - 1 - y) * row], row, &out[y * row]);
    return out;
}

TEST(NativeWindows, OwnContextInputCloseRaiseAndEnd) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    MainWindow main;
    ASSERT_TRUE(main.open());
    {
        NativeWindows natives(main.window);
        NativeWindowSpec spec;
        spec.id = "done_1";
        spec.title = "Download complete";
        spec.width = 520;
        spec.height = 170;
        spec.min_width = 380;
        spec.min_height = 150;
        spec.position = std::pair<float, float>(30.0f, 40.0f);

        ImGuiContext* seen_context = nullptr;
        ImVec2 seen_size;
        bool seen_mouse_down = false;
        auto contents = [&] {
            seen_context = ImGui::GetCurrentContext();
            seen_size = ImGui::GetIO().DisplaySize;
            seen_mouse_down = ImGui::GetIO().MouseDown[0];
            ImGui::TextUnformatted("Download complete");
            ImGui::Button("Close");
        };
        std::optional<bool> closed;
        main.frame(natives, [&] { closed = natives.draw(spec, contents); });
        ASSERT_TRUE(closed.has_value());
        EXPECT_FALSE(*closed);
        EXPECT_EQ(natives.open_ids(), (std::set<std::string>{"done_1"}));
        GLFWwindow* h = natives.handle("done_1");
        ASSERT_NE(h, nullptr);
        EXPECT_NE(seen_context, nullptr);
        EXPECT_NE(seen_context, main.context);
        EXPECT_EQ(seen_size.x, 520.0f);
        EXPECT_EQ(seen_size.y, 170.0f);
        // Both contexts are back where they were.
        EXPECT_EQ(ImGui::GetCurrentContext(), main.context);
        EXPECT_EQ(glfwGetCurrentContext(), main.window);
        int w = 0, hgt = 0;
        glfwGetWindowSize(h, &w, &hgt);
        EXPECT_EQ(w, 520);
        EXPECT_EQ(hgt, 170);
        EXPECT_EQ(glfwGetWindowAttrib(h, GLFW_VISIBLE), GLFW_TRUE);
        {
            // What was drawn: the window's background with the text and the button on it.
            auto picture = read_front_buffer(h, 520, 170);
            const std::filesystem::path dir = std::filesystem::path(OSTREL_BINARY_DIR) / "shots";
            std::filesystem::create_directories(dir);
            stbi_write_png((dir / "windows_native.png").c_str(), 520, 170, 4, picture.data(), 520 * 4);
            std::set<std::uint32_t> colours;
            for (std::size_t i = 0; i + 3 < picture.size(); i += 4)
                colours.insert((std::uint32_t(picture[i]) << 16) | (std::uint32_t(picture[i + 1]) << 8) |
                               picture[i + 2]);
            EXPECT_GT(colours.size(), 3u) << "nothing was drawn in the native window " << std::hex << *colours.begin();
            EXPECT_EQ(glfwGetCurrentContext(), main.window);
        }

        // A press in the native window reaches its own context, not the main window's.
        GLFWmousebuttonfun press = glfwSetMouseButtonCallback(h, nullptr);
        glfwSetMouseButtonCallback(h, press);
        ASSERT_NE(press, nullptr);
        press(h, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
        bool main_mouse_down = true;
        main.frame(natives, [&] {
            main_mouse_down = ImGui::GetIO().MouseDown[0];
            closed = natives.draw(spec, contents);
        });
        EXPECT_TRUE(seen_mouse_down);
        EXPECT_FALSE(main_mouse_down);
        press(h, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);

        // Its close button is reported once, and the window stays until no frame asks for it.
        GLFWwindowclosefun close = glfwSetWindowCloseCallback(h, nullptr);
        glfwSetWindowCloseCallback(h, close);
        ASSERT_NE(close, nullptr);
        close(h);
        EXPECT_EQ(glfwWindowShouldClose(h), GLFW_FALSE);
        main.frame(natives, [&] { closed = natives.draw(spec, contents); });
        EXPECT_EQ(closed, std::optional<bool>(true));
        main.frame(natives, [&] { closed = natives.draw(spec, contents); });
        EXPECT_EQ(closed, std::optional<bool>(false));

        // Raising by title: on top of other programs for a few frames only.
        EXPECT_FALSE(natives.raise("Another title"));
        EXPECT_TRUE(natives.raise("Download complete"));
        EXPECT_EQ(glfwGetWindowAttrib(h, GLFW_FLOATING), GLFW_TRUE);
        for (int i = 0; i < 3; ++i) main.frame(natives, [&] { natives.draw(spec, contents); });
        EXPECT_EQ(glfwGetWindowAttrib(h, GLFW_FLOATING), GLFW_FALSE);

        // A new title is taken over (a language switch), and raising finds it by the new one: a
        // Persian title in reading order, as the window system gets it.
        spec.title = "\u062F\u0627\u0646\u0644\u0648\u062F \u06A9\u0627\u0645\u0644 \u0634\u062F";
        main.frame(natives, [&] { natives.draw(spec, contents); });
        EXPECT_TRUE(natives.raise(spec.title));
        EXPECT_FALSE(natives.raise("Download complete"));

        // A frame that does not ask for it closes it.
        main.frame(natives, [] {});
        EXPECT_TRUE(natives.open_ids().empty());
        EXPECT_EQ(natives.handle("done_1"), nullptr);
        EXPECT_EQ(ImGui::GetCurrentContext(), main.context);
    }
}

// A native window takes a tap where the pointer came back to the pixel it left from, as the main
// window does: after a jump out and back, and after word that the pointer left with none of its
// return.
TEST(NativeWindows, APressWhereThePointerCameBackWithoutMovingLandsThere) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    const OwnDisplay display;
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";
    MainWindow main;
    ASSERT_TRUE(main.open());
    {
        NativeWindows natives(main.window);
        NativeWindowSpec spec;
        spec.id = "info_1";
        spec.title = "Download File Info";
        spec.width = 300;
        spec.height = 150;
        spec.min_width = 200;
        spec.min_height = 100;
        spec.position = std::pair<float, float>(500.0f, 60.0f);
        int presses = 0;
        ImVec2 at;
        auto contents = [&] {
            if (ImGui::Button("Start Download", ImVec2(140, 40))) ++presses;
            at = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) * 0.5f,
                        (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f);
        };
        Display* x = glXGetCurrentDisplay();
        const auto frame = [&] {
            XSync(x, False);
            main.frame(natives, [&] { natives.draw(spec, contents); });
        };
        frame();
        GLFWwindow* h = natives.handle("info_1");
        ASSERT_NE(h, nullptr);
        const unsigned long xwindow = glfwGetX11Window(h);
        struct Case {
            const char* what;
            std::function<void()> away_and_back;  // the pointer starts over the button
        };
        const std::vector<Case> cases = {
            {"out of the window and back in one jump",
             [&] {
                 XWarpPointer(x, 0, DefaultRootWindow(x), 0, 0, 0, 0, 1050, 650);
                 frame();
                 XWarpPointer(x, 0, xwindow, 0, 0, 0, 0, static_cast<int>(at.x), static_cast<int>(at.y));
             }},
            {"told the pointer left and no word of its return, the main window focused",
             [&] {
                 glfwFocusWindow(main.window);
                 send_leave(x, xwindow);
             }},
        };
        for (const Case& c : cases) {
            XWarpPointer(x, 0, xwindow, 0, 0, 0, 0, static_cast<int>(at.x), static_cast<int>(at.y));
            frame();
            frame();
            c.away_and_back();
            frame();
            frame();
            const int before = presses;
            send_button(x, xwindow, true, static_cast<int>(at.x), static_cast<int>(at.y));
            frame();
            send_button(x, xwindow, false, static_cast<int>(at.x), static_cast<int>(at.y));
            frame();
            frame();
            EXPECT_EQ(presses - before, 1) << c.what;
        }
    }
}

// The window's WM_TRANSIENT_FOR (0 when it has none) and its class.
unsigned long transient_for(Display* x, GLFWwindow* w) {
    ::Window owner = 0;
    return XGetTransientForHint(x, glfwGetX11Window(w), &owner) != 0 ? owner : 0;
}
std::string window_class(Display* x, GLFWwindow* w) {
    XClassHint hint{};
    if (XGetClassHint(x, glfwGetX11Window(w), &hint) == 0) return "";
    std::string out = std::string(hint.res_name) + "/" + hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return out;
}
// The top-level windows from the bottom of the stack to its top.
std::vector<unsigned long> stacking(Display* x) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    std::vector<unsigned long> out;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) == 0) return out;
    out.assign(children, children + count);
    XFree(children);
    return out;
}

TEST(NativeWindows, BelongToTheShownMainWindowAndTheFrontWindowStaysOnTopWithTheFocus) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    const OwnDisplay display;  // no window manager: the stacking is the server's own
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";
    MainWindow main;
    ASSERT_TRUE(main.open());
    Display* x = glXGetCurrentDisplay();
    {
        NativeWindows natives(main.window);
        const auto spec_of = [](const std::string& id, const std::string& title) {
            NativeWindowSpec spec;
            spec.id = id;
            spec.title = title;
            spec.width = spec.min_width = 300;
            spec.height = spec.min_height = 120;
            spec.position = std::pair<float, float>(40.0f, 40.0f);
            return spec;
        };
        const NativeWindowSpec done = spec_of("done_1", "Download complete");
        NativeWindowSpec countdown = spec_of("countdown_window", "Downloads finished");
        countdown.takes_keyboard = true;  // as the program asks for it
        const auto contents = [] { ImGui::Button("Close"); };
        bool with_countdown = false, main_shown = true;
        const auto frame = [&] {
            glfwPollEvents();
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplGlfw_NewFrame();
            ImGui::NewFrame();
            if (with_countdown) natives.draw(countdown, contents, /*front_rank=*/2);
            natives.draw(done, contents);
            natives.end_frame(main_shown);
            ImGui::Render();
            XSync(x, False);
        };
        frame();
        GLFWwindow* h = natives.handle("done_1");
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(transient_for(x, h), glfwGetX11Window(main.window)) << "not marked as the main window's";
        EXPECT_EQ(window_class(x, h), window_class(x, main.window));
        // Hidden in the tray, the main window no longer holds it: it stands alone.
        main_shown = false;
        frame();
        EXPECT_EQ(transient_for(x, h), 0u);
        main_shown = true;
        frame();
        EXPECT_EQ(transient_for(x, h), glfwGetX11Window(main.window));

        // The countdown comes up above the others with the focus, and stays on top for good.
        with_countdown = true;
        for (int i = 0; i < 5; ++i) frame();
        GLFWwindow* c = natives.handle("countdown_window");
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(glfwGetWindowAttrib(c, GLFW_FLOATING), GLFW_TRUE);
        EXPECT_EQ(transient_for(x, c), glfwGetX11Window(main.window));
        // Another window raised (a download completing) does not cover it or take its focus.
        EXPECT_TRUE(natives.raise("Download complete"));
        frame();
        for (int i = 0; i < 4; ++i) frame();
        EXPECT_EQ(glfwGetWindowAttrib(c, GLFW_FLOATING), GLFW_TRUE);
        ::Window focused = 0;
        int revert = 0;
        XGetInputFocus(x, &focused, &revert);
        EXPECT_EQ(focused, glfwGetX11Window(c)) << "the countdown does not have the focus";
        const auto order = stacking(x);
        const auto at = [&](GLFWwindow* w) {
            return std::find(order.begin(), order.end(), glfwGetX11Window(w)) - order.begin();
        };
        EXPECT_GT(at(c), at(h)) << "Download complete covers the countdown";
        EXPECT_GT(at(c), at(main.window));
    }
}

// A window that opens by itself (Download complete, the quota window, File Info for a browser)
// comes up without the keyboard: the window the user is in keeps it, also when the window is
// raised again; one the user opened, or the countdown, takes it.
TEST(NativeWindows, OnlyAWindowThatTakesTheKeyboardTakesItAsItAppears) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    const OwnDisplay display;  // no window manager: the focus is the server's own
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";
    MainWindow main;
    ASSERT_TRUE(main.open());
    Display* x = glXGetCurrentDisplay();
    struct Case {
        const char* what;
        bool takes_keyboard;
        int front_rank;
        bool raised;  // raised again after it appeared
        bool gets_keyboard;
    };
    const Case cases[] = {
        {"Download complete", false, 0, true, false},
        {"the quota window", false, 1, false, false},
        {"File Info for a browser, brought forward", false, 0, true, false},
        {"File Info the user opened", true, 0, false, true},
        {"the countdown", true, 2, false, true},
    };
    for (const Case& c : cases) {
        NativeWindows natives(main.window);
        NativeWindowSpec spec;
        spec.id = "w";
        spec.title = c.what;
        spec.width = spec.min_width = 300;
        spec.height = spec.min_height = 120;
        spec.position = std::pair<float, float>(40.0f, 40.0f);
        spec.takes_keyboard = c.takes_keyboard;
        const auto frame = [&] {
            main.frame(natives, [&] {
                natives.draw(
                    spec, [] { ImGui::Button("Close"); }, c.front_rank);
            });
            XSync(x, False);
        };
        // The user is in the main window.
        XSetInputFocus(x, glfwGetX11Window(main.window), RevertToParent, CurrentTime);
        XSync(x, False);
        for (int i = 0; i < 3; ++i) frame();
        if (c.raised) {
            spec.focus = true;
            EXPECT_TRUE(natives.raise(c.what));
            frame();
            spec.focus = false;
            frame();
        }
        GLFWwindow* w = natives.handle("w");
        ASSERT_NE(w, nullptr) << c.what;
        ::Window focused = 0;
        int revert = 0;
        XGetInputFocus(x, &focused, &revert);
        const ::Window expected = glfwGetX11Window(c.gets_keyboard ? w : main.window);
        EXPECT_EQ(focused, expected) << c.what << ": the keyboard is with the wrong window";
        const auto order = stacking(x);
        const auto at = [&](GLFWwindow* g) {
            return std::find(order.begin(), order.end(), glfwGetX11Window(g)) - order.begin();
        };
        EXPECT_GT(at(w), at(main.window)) << c.what << ": not in front";
        XSetInputFocus(x, PointerRoot, RevertToPointerRoot, CurrentTime);
    }
}

// With no window manager, after a File Info the user opened has closed: the keys typed go on into
// the address window wherever the pointer rests, also over a window that opened by itself there;
// that window gets keys only once clicked, and gives the keyboard back when it closes. The
// information window is drawn inside the main window: there the address field keeps the keys.
TEST(NativeWindows, WithoutAWindowManagerTheKeysStayWithTheWindowTheUserTypesIn) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    const OwnDisplay display;  // no window manager: the focus is the server's own
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";
    MainWindow main;
    ASSERT_TRUE(main.open());
    Display* x = glXGetCurrentDisplay();
    const ::Window root = DefaultRootWindow(x);
    struct Case {
        const char* what;
        int front_rank;
        bool raised;     // brought forward again as it appears (File Info for a browser)
        bool in_window;  // the information window, drawn inside the main window
    };
    const Case cases[] = {
        {"Download complete", 0, false, false},
        {"File Info for a browser", 0, true, false},
        {"the quota window", 1, false, false},
        {"the information window", 0, false, true},
    };
    const auto focused = [&] {
        ::Window w = 0;
        int revert = 0;
        XGetInputFocus(x, &w, &revert);
        return w;
    };
    const auto type = [&](const char* text) {
        for (const char* c = text; *c != 0; ++c) {
            const KeyCode code = XKeysymToKeycode(x, static_cast<KeySym>(*c));
            XTestFakeKeyEvent(x, code, True, CurrentTime);
            XTestFakeKeyEvent(x, code, False, CurrentTime);
        }
        XSync(x, False);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NativeWindows natives(main.window);
        const auto spec_of = [](const char* id, const char* title) {
            NativeWindowSpec spec;
            spec.id = id;
            spec.title = title;
            spec.width = spec.min_width = 300;
            spec.height = spec.min_height = 120;
            spec.position = std::pair<float, float>(500.0f, 150.0f);
            return spec;
        };
        NativeWindowSpec file_info = spec_of("add_dialog", "Download File Info");
        file_info.takes_keyboard = true;
        NativeWindowSpec itself = spec_of("by_itself", c.what);
        AppState app;
        bool with_file_info = false, with_itself = false;
        std::string file_info_text, stolen;
        // A text field over the whole window, with the focus inside it: keys that reach the window
        // are written there.
        const auto field = [](std::string& text) {
            return [&text] {
                if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
                ImGui::InputTextMultiline("##field", &text, ImVec2(-1.0f, -1.0f));
            };
        };
        // One frame as the program draws it; `rounds` frames while `more` says so (each one waits
        // for the server to have handled what the frame before asked).
        const auto frames = [&](int rounds, const std::function<bool()>& more) {
            for (int i = 0; i < rounds && more(); ++i) {
                XSync(x, False);
                main.frame(natives, [&] {
                    show_info_window(app);
                    show_add_url_window(app);
                    if (with_file_info) natives.draw(file_info, field(file_info_text));
                    if (with_itself && !c.in_window) natives.draw(itself, field(stolen), c.front_rank);
                });
                file_info.focus = itself.focus = false;
            }
        };
        const auto few = [] { return true; };

        // The user in the main window opens File Info, which takes the keyboard; then closes it.
        XSetInputFocus(x, glfwGetX11Window(main.window), RevertToParent, CurrentTime);
        with_file_info = file_info.focus = true;
        frames(3, few);
        GLFWwindow* info = natives.handle("add_dialog");
        ASSERT_NE(info, nullptr);
        ASSERT_EQ(focused(), glfwGetX11Window(info)) << "File Info the user opened has no keyboard";
        with_file_info = false;
        frames(2, few);
        EXPECT_EQ(focused(), glfwGetX11Window(main.window)) << "the keyboard was not given back";

        // The user types an address; a window opens by itself, under the resting pointer.
        app.add_url = "";
        app.add_url_focus = true;
        frames(3, few);
        type("http");
        frames(100, [&] { return *app.add_url != "http"; });
        EXPECT_EQ(*app.add_url, "http") << "the keys were lost";
        with_itself = true;
        itself.focus = c.raised;
        if (c.in_window) app.info_message = "The list was saved.";
        frames(3, few);
        if (c.raised) natives.raise(c.what);
        int px = 0, py = 0;
        GLFWwindow* opened = c.in_window ? nullptr : natives.handle("by_itself");
        if (c.in_window) {
            const ImGuiWindow* w = ImGui::FindWindowByName("###info_message");
            ASSERT_NE(w, nullptr);
            int mx = 0, my = 0;
            glfwGetWindowPos(main.window, &mx, &my);
            px = mx + static_cast<int>(w->Pos.x + w->Size.x / 2), py = my + static_cast<int>(w->Pos.y + w->Size.y / 2);
        } else {
            ASSERT_NE(opened, nullptr);
            glfwGetWindowPos(opened, &px, &py);
            px += 150, py += 60;
        }
        XWarpPointer(x, 0, root, 0, 0, 0, 0, px, py);
        frames(2, few);
        type("abc");
        frames(100, [&] { return *app.add_url != "httpabc" && stolen.empty(); });
        EXPECT_EQ(*app.add_url, "httpabc") << "the address lost its keys";
        EXPECT_EQ(stolen, "") << "the window that opened by itself took the keys";
        if (c.in_window) {
            EXPECT_TRUE(app.info_message.has_value()) << "the message was answered";
            continue;
        }

        // A click in it gives it the keyboard; closed, it gives the keyboard back.
        XTestFakeButtonEvent(x, 1, True, CurrentTime);
        XTestFakeButtonEvent(x, 1, False, CurrentTime);
        frames(100, [&] { return focused() != glfwGetX11Window(opened); });
        EXPECT_EQ(focused(), glfwGetX11Window(opened)) << "a click did not give it the keyboard";
        type("d");
        frames(100, [&] { return stolen.empty(); });
        EXPECT_EQ(stolen, "d");
        with_itself = false;
        frames(2, few);
        EXPECT_EQ(focused(), glfwGetX11Window(main.window)) << "the keyboard was not given back";
        XSetInputFocus(x, PointerRoot, RevertToPointerRoot, CurrentTime);
    }
}

}  // namespace
}  // namespace ostrel::testing_app
