// The window with a long download list, for the benchmark script.
//
//   ostrel_bench_app make-state N FILE   writes a state file with N downloads (finished, stopped
//                                        part-way and failed ones, in every category)
//   ostrel_bench_app run                 starts the window the way the program does, on the list of
//                                        $HOME, under the current display, and prints one line of
//                                        figures: "first_frame_ms F frame_ms P50 P95 MAX draw_ms P50
//                                        P95 MAX save_frame_ms S rows R save_own_ms O"
//
// first_frame_ms runs from the start of main to the first frame on screen (list read, fonts
// built, drawn, shown and finished). frame_ms is a whole frame while the list scrolls by mouse
// wheel, software GL included; draw_ms is the program's own part of it (its logic, the table and
// ImGui's draw lists). save_frame_ms is the frame in which the periodic save falls, save_own_ms
// the program's own part of it. The memory
// figures come from the program itself (bench/run.sh).
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/core/app_state.h"
#include "app/panels/main_window_frame.h"
#include "app/paint/theme_visuals.h"
#include "app/host/font_texture.h"
#include "app/host/glfw_host.h"
#include "i18n/fonts.h"
#include "model/saved_state.h"
#include "model/state_file.h"
#include "net/transfer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace ostrel;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

int make_state(std::uint64_t n, const std::string& file) {
    SavedState s;
    s.settings.show_start_dialog = false;
    s.settings.watch_clipboard = false;
    s.downloads.reserve(n);
    const Category cats[] = {Category::Compressed, Category::Documents, Category::Music,
                             Category::Programs,   Category::Video,     Category::General};
    const char* exts[] = {".zip", ".pdf", ".mp3", ".deb", ".mp4", ".bin"};
    for (std::uint64_t i = 0; i < n; ++i) {
        Download d;
        d.id = i + 1;
        const std::size_t c = i % 6;
        d.category = cats[c];
        d.file_name = "file-" + std::to_string(i) + exts[c];
        d.url = "http://127.0.0.1:9/mirror/pub/" + std::to_string(i % 97) + "/" + d.file_name;
        d.save_dir = "/nonexistent/ostrel-bench/Downloads";
        d.size = 1000000 + (i * 7919) % 900000000;
        d.resumable = true;
        d.last_try = "Dec 14 12:00:00";
        d.server_date = "Mon, 14 Dec 2026 10:00:00 GMT";
        if (i % 10 < 6) {
            d.status = DownloadStatus::Complete;
            d.parts = {Part{0, d.size, *d.size, {}, 0}};
            d.message = "Download complete. Downloaded " + std::to_string(*d.size) + " Bytes Total";
        } else {
            d.status = i % 10 == 9 ? DownloadStatus::Error : DownloadStatus::Stopped;
            const std::uint64_t len = *d.size / 8;
            for (std::uint64_t k = 0; k < 8; ++k) {
                const std::uint64_t start = k * len, end = k == 7 ? *d.size : (k + 1) * len;
                d.parts.push_back(Part{start, end, start + (end - start) / 3, {}, 0});
            }
            d.message = d.status == DownloadStatus::Error ? "Server answered 503" : "Stopped";
        }
        s.downloads.push_back(std::move(d));
    }
    s.next_id = n + 1;
    auto text = serialize_saved_state(s);
    if (!text) return 1;
    std::ofstream(file, std::ios::binary) << *text;
    return 0;
}

struct Stats {
    double p50 = 0, p95 = 0, max = 0;
};
Stats stats(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[v.size() * 95 / 100], v.back()};
}

int run(Clock::time_point t0) {
    // As the program: the list is read on a thread of its own while the window starts.
    std::future<ReadList> read_list;
    if (auto state = locate_state_file(false)) read_list = std::async(std::launch::async, read_download_list, *state);
    transfer_global_init();
    if (!glfwInit()) return 1;
    interface_window_hints();  // as the program's window
    GLFWwindow* window = glfwCreateWindow(1060, 640, "Ostrel Download Manager", nullptr, nullptr);
    if (!window) return 1;
    glfwMakeContextCurrent(window);
    glfwSwapInterval(0);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");
    GlfwHost host(window, /*native_windows=*/false);
    auto [tx, rx] = make_channel<AddRequest>();
    AppStartOptions options;
    options.apply_look = [](AppState& a) {
        theme_visuals(a.settings.theme, ImGui::GetStyle());
        if (auto fonts = register_persian_font(*ImGui::GetIO().Fonts)) a.fonts = *fonts;
    };
    options.read_list = std::move(read_list);
    auto app = AppState::create(host, std::move(rx), std::nullopt, std::move(options));
    upload_font_texture();
    const std::size_t rows = app->downloads.size();

    // One frame as the program's loop makes it; returns the program's own part in ms.
    auto frame = [&](float wheel) {
        glfwPollEvents();
        ImGui_ImplOpenGL3_NewFrame();
        host.new_frame();  // as the program starts a frame
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(600, 320);  // over the list
        io.MouseWheel = wheel;
        const auto t = Clock::now();
        ImGui::NewFrame();
        main_window_frame(*app, host);
        ImGui::Render();
        const double own = ms_since(t);
        host.paint();  // as the program paints and shows a frame
        host.present();
        glFinish();
        return own;
    };

    frame(0);
    const double first_ms = ms_since(t0);
    for (int i = 0; i < 10; ++i) frame(0);  // the layout settles

    // At most 300 frames, and at most 30 s of them, so that a slow list still ends the run.
    std::vector<double> whole, own;
    const auto scroll_start = Clock::now();
    for (int i = 0; i < 300 && ms_since(scroll_start) < 30000; ++i) {
        // Down through the list in long and short steps, then back up.
        const float wheel = i < 200 ? (i % 10 == 0 ? -400.0f : -3.0f) : 500.0f;
        const auto t = Clock::now();
        own.push_back(frame(wheel));
        whole.push_back(ms_since(t));
    }
    // The periodic save falls into the next frame.
    app->last_autosave = app->clock.now() - std::chrono::hours(1);
    const auto ts = Clock::now();
    const double save_own_ms = frame(0);
    const double save_ms = ms_since(ts);

    const Stats w = stats(whole), o = stats(own);
    std::printf(
        "first_frame_ms %.1f frame_ms %.2f %.2f %.2f draw_ms %.2f %.2f %.2f save_frame_ms %.1f rows %zu save_own_ms %.2f\n",
        first_ms, w.p50, w.p95, w.max, o.p50, o.p95, o.max, save_ms, rows, save_own_ms);
    std::fflush(stdout);
    std::_Exit(0);  // job threads and static destructors are left alone, as in the program
}

}  // namespace

int main(int argc, char** argv) {
    const auto t0 = Clock::now();
    if (argc == 4 && std::string(argv[1]) == "make-state")
        return make_state(std::strtoull(argv[2], nullptr, 10), argv[3]);
    if (argc == 2 && std::string(argv[1]) == "run") return run(t0);
    std::fprintf(stderr, "usage: %s make-state N FILE | run\n", argv[0]);
    return 2;
}
