#include "app/host/program.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <stb_image.h>
#include <unistd.h>

#include <iostream>

#include "app/core/app_state.h"
#include "app/core/command_line.h"
#include "app/paint/theme_visuals.h"
#include "app/panels/main_window_frame.h"
#include "app/host/drawable_limit.h"
#include "app/host/embedded_icon.h"
#include "app/host/font_texture.h"
#include "app/host/glfw_host.h"
#include "app/host/repaint.h"
#include "dash/dash_job.h"
#include "engine/download_job.h"
#include "engine/protocol_handlers.h"
#include "ftp/ftp_job.h"
#include "ftp/ftp_probe.h"
#include "hls/hls_job.h"
#include "i18n/fonts.h"
#include "net/probe.h"
#include "net/transfer.h"
#include "model/state_file.h"
#include "platform/exit_signals.h"
#include "platform/memory.h"
#include "platform/ready_notice.h"
#include "platform/single_instance.h"
#include "platform/wm_check.h"
#include "server/bridge_server.h"
#include "tray/tray.h"

namespace ostrel {

namespace {

std::string g_glfw_error;

void install_transfer_routines() {
    ProtocolHandlers h;
    h.ftp = [](const SharedDownloadPtr& d) { return run_ftp_download(d); };
    h.hls = [](const SharedDownloadPtr& d) { return run_hls_download(d); };
    h.dash = [](const SharedDownloadPtr& d) { dash_job(d); };
    install_protocol_handlers(std::move(h));
    install_ftp_probe([](std::string_view url) { return ftp_probe(url); });
}

void set_window_icon(GLFWwindow* window) {
    const auto png = embedded_icon_png();
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &n, 4);
    if (!px) return;
    GLFWimage img{w, h, px};
    glfwSetWindowIcon(window, 1, &img);
    stbi_image_free(px);
}

}  // namespace

namespace {

// Ends the process at once: once threads run (the signal watcher, the single-instance listener,
// the bridge), no static destructor may run under them.
[[noreturn]] void end_program(int code) {
    std::cout.flush();
    std::cerr.flush();
    _exit(code);
}

}  // namespace

int run_program(int argc, char** argv) {
    // First, before any thread exists (every thread inherits the block): log-out's SIGTERM,
    // Ctrl+C and a closed terminal take the same orderly exit as the tray's Exit.
    platform::watch_exit_signals([] { request_exit(); });
    if (!platform::single_instance_check()) end_program(0);

    std::vector<std::string> args(argv, argv + argc);
    const auto screenshot = screenshot_path_from_args(args);

    // One program per download list, also across runtime folders (two logins on one home).
    std::future<ReadList> read_list;
    if (!screenshot) {
        if (auto state = locate_state_file(false)) {
            std::string refusal;
            switch (platform::lock_state_file(state->string(), &refusal)) {
                case platform::StateLock::Held: break;
                case platform::StateLock::HandedOver: end_program(0);
                case platform::StateLock::Taken:
                    std::cerr << platform::state_taken_text(state->string()) << "\n";
                    end_program(1);
                case platform::StateLock::Refused: std::cerr << refusal << "\n"; end_program(1);
            }
            // The list is read on a thread of its own while the window starts, or by the window
            // thread when there is no thread to give.
            read_list = read_list_ahead(*state);
        }
    }

    transfer_global_init();
    install_transfer_routines();

    // Ready (for a service manager or a test that waits) once the bridge listens and serves the
    // settings of the application state.
    const auto ready_part = platform::ready_after(2);
    auto [bridge_tx, bridge_rx] = make_channel<AddRequest>();
    std::optional<Sender<AddRequest>> kept_tx;
    if (!screenshot) {
        // A bridge whose thread cannot start drops its sending end with it: the status bar then
        // says that the browser's downloads do not arrive.
        (void)start_detached_thread([tx = std::move(bridge_tx), ready_part]() mutable {
            bridge_server_thread(std::move(tx), request_repaint, kBridgePort, ready_part);
        });
    } else {
        kept_tx = std::move(bridge_tx);
    }

    glfwSetErrorCallback([](int, const char* desc) { g_glfw_error = desc ? desc : "unknown error"; });
    // What a window manager that ended or is starting leaves on the root window must not end the
    // toolkit's start. The look's connection stays open until the toolkit has its own.
    {
        const platform::WmCheckConnection looked = platform::prepare_wm_check();
        if (!glfwInit()) {
            std::cerr << "Error: " << g_glfw_error << "\n";
            end_program(1);
        }
    }
    set_repaint_wake_enabled(true);
    // A download that ends is shown, announced and saved in the next frame, not at the next
    // regular one.
    set_job_end_hook(request_repaint);
    interface_window_hints();
    GLFWwindow* window = glfwCreateWindow(1060, 640, "Ostrel Download Manager", nullptr, nullptr);
    if (!window) {
        std::cerr << "Error: " << g_glfw_error << "\n";
        end_program(1);
    }
    set_window_icon(window);
    glfwMakeContextCurrent(window);
    DrawableLimit::of_current_context().offer(window, 700, 400);
    glfwSwapInterval(screenshot ? 0 : 1);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().LogFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");

    GlfwHost host(window, /*native_windows=*/!screenshot);
    AppStartOptions options;
    options.start_tray = [](AppState& a) {
        const TrayFlags flags = start_tray(request_repaint);
        a.tray_exit = flags.exit;
        a.tray_show = flags.show;
    };
    options.apply_look = [](AppState& a) {
        if (!ImGui::GetCurrentContext()) return;
        theme_visuals(a.settings.theme, ImGui::GetStyle());
        if (auto fonts = register_persian_font(*ImGui::GetIO().Fonts)) a.fonts = *fonts;
    };
    options.read_list = std::move(read_list);
    auto app = AppState::create(host, std::move(bridge_rx),
                                screenshot ? std::optional<std::filesystem::path>(*screenshot) : std::nullopt,
                                std::move(options));
    ready_part();
    app->wake_window = request_repaint;
    upload_font_texture();
    int frames = 0;
    host.run(
        [&] {
            main_window_frame(*app, host);
            // What start-up used and let go (fonts, the list's text, the first frame's
            // shaders) goes back to the system once the window is up.
            if (++frames == 3) platform::release_free_memory();
        },
        [&] {
            app_on_exit(*app);
            notify_state_saved();
        });
    // Job threads are never joined; no static destructor may run under them.
    end_program(0);
}

}  // namespace ostrel
