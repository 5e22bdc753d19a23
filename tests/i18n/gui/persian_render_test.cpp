// Draws translated texts with Dear ImGui, the GLFW + OpenGL3 backends and the embedded fonts
// into a PNG under the build folder (persian_texts.png), right-aligned as the Persian interface
// lays them out. Checks that the atlas built, that each text left ink inside its own box and
// that every line ends at the right margin. Needs a display: the suite runs under xvfb-run.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "i18n/fonts.h"
#include "i18n/shaping.h"
#include "i18n/tr.h"

namespace ostrel {
namespace {

// The window and framebuffer are asserted to be exactly this size, and is_ink and the row flip
// index the pixel buffer with these dimensions.
constexpr int kWidth = 760;
constexpr int kHeight = 820;

// English keys passed to tr; a text's index also picks its face in the drawing loop, and a text
// ending in a blank skips the right-margin check.
const char* const kTexts[] = {
    "    OK    ",
    "Cancel",
    "Remove",
    "Properties",
    "Connecting...",
    "Receiving data...",
    "Show details >>",
    "<< Hide details",
    "Install Firefox extension",
    "Use an automatic configuration script (PAC)",
    "Speed limit for all downloads together (0 = no limit)",
    "Version 0.1",
    "Program to run ({path} = the finished file):",
    "A 30 second countdown with a Cancel button is shown before the computer is turned off.",
    "Main download queue",
    "Delete this queue; its files go back to the main queue",
    "Time left",
    "Transfer rate",
    "Last Try Date",
    "Move/Rename...    (Ctrl+M)",
    "Refresh download address...",
    "Passwords are encrypted with a key kept in your user folder.",
    "Run Ostrel Download Manager when I log in",
    "Use ClamAV",
    "Get from system",
    "Show the \"Download this video\" button on videos",
    "Default max. conn. number",
    "Exceptions (max. connections for specific servers)",
    "Type file extensions separated by space (e.g. avi mpg mpeg)",
    "Remember the last folder chosen for each category",
    "The password is kept only while the program runs; it is not saved to disk.",
    "empty = system beep, or a .wav file",
    "Sites that need a user name and password to download:",
    "Scheduler...",
    "Ostrel Download Manager",
    "Add batch download from clipboard",
    "file(s) were added to a queue. Choose the queue:",
    "The scheduler started",
    "Light",
    "Dark",
};

// One item box per entry of kTexts, in screen pixels with the origin at the top left, the same
// orientation as the flipped image.
struct Drawn {
    ImVec2 min, max;
};

// Either an X11 or a Wayland variable counts only when set and non-empty; without one the test is
// skipped instead of failing in glfwInit.
bool has_display() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x != nullptr && *x != '\0') || (w != nullptr && *w != '\0');
}

// The destructor undoes only the steps open reached, so an ASSERT that returns early after a
// failed open still leaves GLFW terminated.
class GlWindow {
public:
    bool open() {
        if (glfwInit() == GLFW_FALSE) return false;
        initialised_ = true;
        // A 3.0 context matches the "#version 130" shader language the OpenGL3 backend is given
        // below.
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
        // A fixed size lets the framebuffer check expect exactly kWidth by kHeight.
        glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
        window_ = glfwCreateWindow(kWidth, kHeight, "Persian texts", nullptr, nullptr);
        if (window_ == nullptr) return false;
        glfwMakeContextCurrent(window_);
        return true;
    }
    ~GlWindow() {
        if (window_ != nullptr) glfwDestroyWindow(window_);
        if (initialised_) glfwTerminate();
    }
    GLFWwindow* get() const { return window_; }

private:
    bool initialised_ = false;
    GLFWwindow* window_ = nullptr;
};

// y and x must lie inside the image; all three channels below 160 count as ink, so (200, 80, 80)
// does not, while (90, 90, 90) does.
bool is_ink(const std::vector<unsigned char>& rgba, int x, int y) {
    const unsigned char* p = &rgba[(static_cast<std::size_t>(y) * kWidth + x) * 4];
    return p[0] < 160 && p[1] < 160 && p[2] < 160;  // dark text on a light window
}

TEST(PersianRendering, DrawsTranslatedTextsRightAlignedIntoPng) {
    if (!has_display()) GTEST_SKIP() << "no display; the suite runs this under xvfb-run";
    GlWindow window;
    ASSERT_TRUE(window.open()) << "could not open a GLFW window with an OpenGL 3 context";

    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without an ini file name Dear ImGui writes no settings file during the test.
    io.IniFilename = nullptr;
    ImGui::StyleColorsLight();
    const auto fonts = register_persian_font(*io.Fonts);
    ASSERT_TRUE(fonts.has_value()) << fonts.error();
    ASSERT_TRUE(io.Fonts->IsBuilt());
    // The false leaves GLFW's callbacks uninstalled; the test reads no input.
    ASSERT_TRUE(ImGui_ImplGlfw_InitForOpenGL(window.get(), false));
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 130"));

    // Each text drawn below goes through tr with the Persian interface on; it is turned off again
    // after the two frames so later tests do not inherit it.
    set_persian_ui(true);
    std::vector<Drawn> drawn;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
    float right_edge = 0;
    // The first frame uploads the font texture; draw twice and read the second.
    for (int frame = 0; frame < 2; ++frame) {
        // Only the second frame's boxes are kept, the frame whose pixels are read back.
        drawn.clear();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
        ImGui::Begin("##texts", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        // The content region's right end in screen coordinates; every line is aligned to it and
        // later checked against it.
        right_edge = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
        int i = 0;
        for (const char* english : kTexts) {
            // One text in seven is bold and another small, never both: index 3 ("Properties") is
            // bold and index 5 ("Receiving data...") small; a pushed font is popped in the same
            // pass.
            const bool strong = i % 7 == 3;
            const bool small = i % 7 == 5;
            if (strong) ImGui::PushFont(fonts->bold);
            if (small) ImGui::PushFont(fonts->small);
            const std::string text = tr(english);
            const float width = ImGui::CalcTextSize(text.c_str()).x;
            // The cursor starts one text width left of the region's end, so a 120-pixel text with
            // the region ending at 752 starts at 632 and ends on the margin.
            ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - width);
            ImGui::TextUnformatted(text.c_str());
            drawn.push_back({ImGui::GetItemRectMin(), ImGui::GetItemRectMax()});
            if (strong || small) ImGui::PopFont();
            ++i;
        }
        // The language name is always shown shaped, whatever the interface language.
        const std::string farsi = shape_persian("\u0641\u0627\u0631\u0633\u06CC");
        // The language name is drawn but not added to drawn, so the checks below cover only
        // kTexts.
        ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - ImGui::CalcTextSize(farsi.c_str()).x);
        ImGui::TextUnformatted(farsi.c_str());
        ImGui::End();
        ImGui::Render();

        int fb_width = 0, fb_height = 0;
        glfwGetFramebufferSize(window.get(), &fb_width, &fb_height);
        ASSERT_EQ(fb_width, kWidth);
        ASSERT_EQ(fb_height, kHeight);
        glViewport(0, 0, fb_width, fb_height);
        // A white background is what lets is_ink treat dark pixels as text.
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        // Rows are read with no padding, matching the size of pixels, which holds four bytes per
        // pixel.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // Reading before the swap takes the frame just rendered from the back buffer.
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glfwSwapBuffers(window.get());
    }
    set_persian_ui(false);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(context);

    // GL rows run bottom to top; the PNG and the item boxes top to bottom. Alpha 255.
    std::vector<unsigned char> image(pixels.size());
    for (int y = 0; y < kHeight; ++y) {
        // Row y of the image is GL row kHeight - 1 - y.
        std::copy_n(&pixels[static_cast<std::size_t>(kHeight - 1 - y) * kWidth * 4], kWidth * 4,
                    &image[static_cast<std::size_t>(y) * kWidth * 4]);
    }
    // Alpha is forced opaque so the PNG shows the text whatever the framebuffer's alpha holds.
    for (std::size_t i = 3; i < image.size(); i += 4) image[i] = 255;
    const std::string png = std::string(OSTREL_BINARY_DIR) + "/persian_texts.png";
    ASSERT_NE(stbi_write_png(png.c_str(), kWidth, kHeight, 4, image.data(), kWidth * 4), 0) << png;

    // Exactly one box per text, or the indices into kTexts below would not match.
    ASSERT_EQ(drawn.size(), std::size(kTexts));
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        SCOPED_TRACE(kTexts[i]);
        const int x0 = static_cast<int>(drawn[i].min.x), x1 = static_cast<int>(drawn[i].max.x);
        const int y0 = static_cast<int>(drawn[i].min.y), y1 = static_cast<int>(drawn[i].max.y);
        // Keeping each box inside the picture also keeps every is_ink read in bounds.
        ASSERT_TRUE(x0 >= 0 && x1 <= kWidth && y0 >= 0 && y1 <= kHeight) << "off the picture";
        int ink = 0, rightmost = -1;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                if (!is_ink(image, x, y)) continue;
                ++ink;
                rightmost = std::max(rightmost, x);
            }
        }
        // More than 20 dark pixels inside a text's own box counts as something drawn.
        EXPECT_GT(ink, 20) << "nothing drawn";
        // Right-aligned: the line ends at the right margin (trailing padding aside).
        if (kTexts[i][std::string_view(kTexts[i]).size() - 1] != ' ') {
            // The rightmost ink may stop up to 6 pixels short of the margin, allowing for side
            // bearings; texts ending in blanks, such as "    OK    ", are not checked because
            // their padding keeps the ink off the edge.
            EXPECT_GE(rightmost, static_cast<int>(right_edge) - 6);
        }
    }
}

}  // namespace
}  // namespace ostrel
