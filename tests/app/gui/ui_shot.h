// Pictures of the interface for the GUI tests: a GLFW window with an OpenGL 3 context, a Dear
// ImGui context with the program's fonts and theme, and shot(), which draws a few frames as the
// program paints them and writes the last one as a PNG under the build folder (shots/NAME.png)
// for a person to look at.
// Needs a display: the suite runs these under xvfb-run.
#pragma once

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/paint/theme_visuals.h"
#include "app/host/font_texture.h"
#include "app/host/frame_renderer.h"
#include "i18n/fonts.h"

namespace ostrel::testing_app {

inline bool has_display() {
    const char* x = std::getenv("DISPLAY");
    return x != nullptr && *x != '\0';
}

class UiShot {
public:
    // Opens the window; false when that is impossible (GLFW's reason is printed). A window the
    // display refuses once is asked for a second time: the pictures test the drawing, not the
    // shared virtual display, which has refused a window once in a long suite.
    bool open(int width = 1100, int height = 700, Theme theme = Theme::Light) {
        width_ = width;
        height_ = height;
        glfwSetErrorCallback(
            [](int code, const char* text) { std::fprintf(stderr, "GLFW error %d: %s\n", code, text ? text : ""); });
        for (int attempt = 0; attempt < 2 && window_ == nullptr; ++attempt) {
            if (initialised_) glfwTerminate();
            initialised_ = glfwInit() == GLFW_TRUE;
            if (!initialised_) continue;
            glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
            glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
            glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
            window_ = glfwCreateWindow(width, height, "shot", nullptr, nullptr);
        }
        if (window_ == nullptr) return false;
        glfwMakeContextCurrent(window_);
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        theme_visuals(theme, ImGui::GetStyle());
        auto f = register_persian_font(*io.Fonts);
        if (!f) return false;
        fonts = *f;
        if (!ImGui_ImplGlfw_InitForOpenGL(window_, false)) return false;
        backends_ = true;
        return ImGui_ImplOpenGL3_Init("#version 130");
    }

    ~UiShot() {
        if (backends_) {
            renderer_.reset();  // while its GL context is current
            ImGui_ImplOpenGL3_Shutdown();
            ImGui_ImplGlfw_Shutdown();
        }
        if (context_ != nullptr) ImGui::DestroyContext(context_);
        if (window_ != nullptr) glfwDestroyWindow(window_);
        if (initialised_) glfwTerminate();
    }

    // Draws `frames` frames and writes the last to shots/NAME.png; returns the PNG's path, or
    // an empty text when it could not be written.
    std::string shot(const std::string& name, const std::function<void()>& draw, int frames = 3) {
        std::vector<unsigned char> pixels(static_cast<std::size_t>(width_) * height_ * 4);
        if (!plain_backend && !font_uploaded_) {
            upload_font_texture();  // as the program makes its font texture
            font_uploaded_ = true;
        }
        for (int i = 0; i < frames; ++i) {
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplGlfw_NewFrame();
            if (input) input(ImGui::GetIO(), i);
            ImGui::NewFrame();
            draw();
            ImGui::Render();
            glViewport(0, 0, width_, height_);
            const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
            glClearColor(bg.x, bg.y, bg.z, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            if (plain_backend)
                ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            else
                renderer_->render(ImGui::GetDrawData());
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            glfwSwapBuffers(window_);
        }
        std::vector<unsigned char> image(pixels.size());
        const std::size_t row = static_cast<std::size_t>(width_) * 4;
        for (int y = 0; y < height_; ++y)
            std::copy_n(&pixels[static_cast<std::size_t>(height_ - 1 - y) * row], row, &image[y * row]);
        for (std::size_t i = 3; i < image.size(); i += 4) image[i] = 255;
        last_image = image;
        const std::filesystem::path dir = std::filesystem::path(OSTREL_BINARY_DIR) / "shots";
        std::filesystem::create_directories(dir);
        const std::string path = (dir / (name + ".png")).string();
        if (stbi_write_png(path.c_str(), width_, height_, 4, image.data(), static_cast<int>(row)) == 0) return {};
        return path;
    }

    // The colour at (x, y) of the last shot, as 0xRRGGBB.
    std::uint32_t pixel(int x, int y) const {
        const unsigned char* p = &last_image[(static_cast<std::size_t>(y) * width_ + x) * 4];
        return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
    }

    UiFonts fonts;
    std::vector<unsigned char> last_image;
    // When set, gives the pointer of frame `i` of a shot (the window's own pointer is not used).
    std::function<void(ImGuiIO&, int)> input;
    // Draws with the OpenGL backend alone (and its own font texture) instead of the program's
    // renderer and font texture.
    bool plain_backend = false;
    const FrameRenderer& renderer() const { return *renderer_; }
    GLFWwindow* window() const { return window_; }

private:
    int width_ = 0, height_ = 0;
    bool initialised_ = false, backends_ = false, font_uploaded_ = false;
    GLFWwindow* window_ = nullptr;
    ImGuiContext* context_ = nullptr;
    std::unique_ptr<FrameRenderer> renderer_ = std::make_unique<FrameRenderer>();
};

}  // namespace ostrel::testing_app
