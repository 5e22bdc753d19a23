/*
 * Runs each extra window as its own GLFW window and its own ImGui context. The window is created
 * by the first draw that asks for it and destroyed by end_frame once a frame leaves it out. draw
 * switches to the window's GL and ImGui contexts through ContextScope, copies the main style, then
 * builds, renders and presents a full-window panel, adding its activity to activity_, which
 * end_frame returns and clears. Static callbacks reach the one live instance through current_,
 * tracking which window holds the keyboard and the order windows took it. end_frame must follow
 * each frame's draws, because asked and came_forward_ are reset only there.
 */
#include "app/host/native_windows.h"

#include "app/paint/frame_picture.h"

#include <algorithm>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include "app/host/font_texture.h"
#include "app/host/frame_renderer.h"
#include "app/host/window_stacking.h"
#include "app/windows/windows.h"
#include "i18n/fonts.h"
#include "platform/keyboard_focus.h"

namespace ostrel {

struct NativeWindows::Window {
    GLFWwindow* glfw = nullptr;
    ImGuiContext* imgui = nullptr;
    std::string title;
    bool asked = false;              // drawn in the current frame
    bool close_pressed = false;      // its close button, since it was last drawn
    int floating_frames = 0;         // frames left on top of other programs after a raise
    int front_rank = 0;              // above 0: kept above every window (see draw)
    bool takes_keyboard = false;     // as its spec says
    int step = 0;                    // the step of the main window's frame that last drew it (window_step)
    std::uint64_t last_picture = 0;  // fingerprint of the last frame drawn
    // True only when both the GLFW and the OpenGL3 backend came up; destroy shuts the backends
    // down only then.
    bool backends = false;
    FrameRenderer renderer;
};

namespace {

// Makes a window's ImGui context (and GL context) current for a while and puts back what was.
class ContextScope {
public:
    // Both previous contexts are saved before switching; a null GL window leaves the GL context as
    // it is but still switches ImGui.
    ContextScope(GLFWwindow* gl, ImGuiContext* imgui)
        : prev_gl_(glfwGetCurrentContext()), prev_imgui_(ImGui::GetCurrentContext()) {
        if (gl != nullptr) glfwMakeContextCurrent(gl);
        ImGui::SetCurrentContext(imgui);
    }
    // Restores ImGui first, then GL, giving back exactly what was current at construction.
    ~ContextScope() {
        ImGui::SetCurrentContext(prev_imgui_);
        glfwMakeContextCurrent(prev_gl_);
    }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    GLFWwindow* prev_gl_;
    ImGuiContext* prev_imgui_;
};

// Input of a native window reaches its own ImGui context only.
template <class F> void with_window_context(GLFWwindow* w, F&& f) {
    // The user pointer is the Window set by create and cleared by destroy, so events for a window
    // without one, or without an ImGui context, are dropped.
    auto* nw = static_cast<NativeWindows::Window*>(glfwGetWindowUserPointer(w));
    if (nw == nullptr || nw->imgui == nullptr) return;
    ImGuiContext* prev = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(nw->imgui);
    f();
    ImGui::SetCurrentContext(prev);
}

void install_callbacks(GLFWwindow* w) {
    glfwSetWindowFocusCallback(w, [](GLFWwindow* win, int focused) {
        with_window_context(win, [&] { ImGui_ImplGlfw_WindowFocusCallback(win, focused); });
        // Focus tracking runs outside the window's ImGui context, and it runs even when that
        // context is gone.
        NativeWindows::window_focus_changed(win, focused != 0);
    });
    glfwSetCursorEnterCallback(w, [](GLFWwindow* win, int entered) {
        with_window_context(win, [&] { ImGui_ImplGlfw_CursorEnterCallback(win, entered); });
    });
    glfwSetMouseButtonCallback(w, [](GLFWwindow* win, int button, int action, int mods) {
        with_window_context(win, [&] {
            // A press is over the window even when no entry told of the pointer's return (the
            // backend reads the pointer's place only for a window it believes hovered or focused).
            if (action == GLFW_PRESS) ImGui_ImplGlfw_CursorEnterCallback(win, GLFW_TRUE);
            ImGui_ImplGlfw_MouseButtonCallback(win, button, action, mods);
        });
        // Only presses are reported, after the backend has seen the event, so focus may pass to
        // the clicked window.
        if (action == GLFW_PRESS) NativeWindows::window_pressed(win);
    });
    glfwSetScrollCallback(w, [](GLFWwindow* win, double x, double y) {
        with_window_context(win, [&] { ImGui_ImplGlfw_ScrollCallback(win, x, y); });
    });
    glfwSetKeyCallback(w, [](GLFWwindow* win, int key, int scancode, int action, int mods) {
        with_window_context(win, [&] { ImGui_ImplGlfw_KeyCallback(win, key, scancode, action, mods); });
    });
    glfwSetCharCallback(w, [](GLFWwindow* win, unsigned int c) {
        with_window_context(win, [&] { ImGui_ImplGlfw_CharCallback(win, c); });
    });
    glfwSetWindowCloseCallback(w, [](GLFWwindow* win) {
        auto* nw = static_cast<NativeWindows::Window*>(glfwGetWindowUserPointer(win));
        if (nw != nullptr) nw->close_pressed = true;
        // Cancels GLFW's close: the window stays until the next draw returns close_pressed and the
        // caller stops asking for it, and end_frame then destroys it.
        glfwSetWindowShouldClose(win, GLFW_FALSE);  // the frame decides
    });
}

}  // namespace

void interface_window_hints() {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
}

// The static callbacks can only reach an instance through this pointer, so one instance is served
// at a time.
NativeWindows* NativeWindows::current_ = nullptr;

// The main window starts in focus_order_, so give_back_focus can fall back to it; it holds the
// keyboard only if it is already focused.
NativeWindows::NativeWindows(GLFWwindow* main) : main_(main), limit_(DrawableLimit::of_current_context()) {
    current_ = this;
    focus_order_.push_back(main_);
    if (glfwGetWindowAttrib(main_, GLFW_FOCUSED) != 0) keyboard_ = main_;
    // The callbacks already installed are kept, chained from on_main_focus and on_main_button, and
    // put back by the destructor.
    prev_main_focus_ = glfwSetWindowFocusCallback(main_, &NativeWindows::on_main_focus);
    prev_main_button_ = glfwSetMouseButtonCallback(main_, &NativeWindows::on_main_button);
}

NativeWindows::~NativeWindows() {
    // The extra windows go before the main window's callbacks are restored.
    for (auto& [id, w] : windows_) destroy(*w);
    glfwSetWindowFocusCallback(main_, prev_main_focus_);
    glfwSetMouseButtonCallback(main_, prev_main_button_);
    if (current_ == this) current_ = nullptr;
}

void NativeWindows::on_main_focus(GLFWwindow* w, int focused) {
    NativeWindows* self = current_;
    // Ignores events when no instance exists or when they come from another window; a previously
    // installed callback runs first.
    if (self == nullptr || w != self->main_) return;
    if (self->prev_main_focus_) self->prev_main_focus_(w, focused);
    window_focus_changed(w, focused != 0);
}

void NativeWindows::on_main_button(GLFWwindow* w, int button, int action, int mods) {
    NativeWindows* self = current_;
    if (self == nullptr || w != self->main_) return;
    if (self->prev_main_button_) self->prev_main_button_(w, button, action, mods);
    if (action == GLFW_PRESS) window_pressed(w);
}

void NativeWindows::window_focus_changed(GLFWwindow* w, bool focused) {
    NativeWindows* self = current_;
    if (self == nullptr) return;
    // Losing focus clears keyboard_ only when this window held it, so a focus gain already
    // recorded for another window stands.
    if (!focused) {
        if (self->keyboard_ == w) self->keyboard_ = nullptr;
        return;
    }
    self->keyboard_ = w;
    // Moving w to the back keeps each window once in the list, the latest last; for example,
    // [main, A] becomes [A, main] when main is focused.
    std::erase(self->focus_order_, w);
    self->focus_order_.push_back(w);
}

void NativeWindows::window_pressed(GLFWwindow* w) {
    if (current_ == nullptr) return;
    // When x_window gives 0, nothing happens; otherwise the platform looks at the current focus to
    // decide whether the click hands the keyboard over.
    const std::uint64_t clicked = x_window(w);
    if (clicked != 0 && platform::give_focus_on_click(platform::look_at_focus(x_display()), clicked))
        platform::give_focus(x_display(), clicked);
}

void NativeWindows::give_back_focus() {
    // Nothing is done unless the platform reports that focus was left to the pointer.
    if (!platform::give_focus_after_close(platform::look_at_focus(x_display()))) return;
    // The latest that had it and is still on the screen (the main window may be in the tray).
    for (auto it = focus_order_.rbegin(); it != focus_order_.rend(); ++it)
        if (platform::give_focus(x_display(), x_window(*it))) return;
}

std::optional<ScreenRect> NativeWindows::keyboard_window_rect() const {
    if (keyboard_ == nullptr || keyboard_ == main_) return std::nullopt;
    // One not drawn in this frame once its step has passed is closed: it goes after the frame.
    const auto* own = static_cast<const Window*>(glfwGetWindowUserPointer(keyboard_));
    // A window that is not counted as asked and whose step lies behind window_step() reports no
    // rect; otherwise its position and size are read from GLFW.
    if (own != nullptr && !own->asked && own->step < window_step()) return std::nullopt;
    ScreenRect r;
    glfwGetWindowPos(keyboard_, &r.x, &r.y);
    glfwGetWindowSize(keyboard_, &r.width, &r.height);
    return r;
}

std::unique_ptr<NativeWindows::Window> NativeWindows::create(const NativeWindowSpec& spec, int front_rank) {
    auto w = std::make_unique<Window>();
    w->title = spec.title;
    w->front_rank = front_rank;
    w->takes_keyboard = spec.takes_keyboard;
    interface_window_hints();
    // Created hidden, so its size limit, position, owner and focus hints are in place before it
    // first appears.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, spec.takes_keyboard ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
    if (front_rank > 0) glfwWindowHint(GLFW_FLOATING, GLFW_TRUE);
    // Passing main_ as the share window lets this context use the main context's GL objects.
    w->glfw = glfwCreateWindow(static_cast<int>(spec.width), static_cast<int>(spec.height), spec.title.c_str(), nullptr,
                               main_);
    // The hints are reset again, so later windows do not inherit invisible, floating or
    // focus-on-show settings.
    interface_window_hints();
    if (w->glfw == nullptr) return nullptr;
    glfwSetWindowUserPointer(w->glfw, w.get());
    limit_.offer(w->glfw, static_cast<int>(spec.min_width), static_cast<int>(spec.min_height));
    if (spec.position)
        glfwSetWindowPos(w->glfw, static_cast<int>(spec.position->first), static_cast<int>(spec.position->second));

    GLFWwindow* prev_gl = glfwGetCurrentContext();
    ImGuiContext* prev_imgui = ImGui::GetCurrentContext();
    // A fresh ImGui context with no ini or log file; the font is registered into this context's
    // own atlas.
    w->imgui = ImGui::CreateContext();
    ImGui::SetCurrentContext(w->imgui);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    bool ok = register_persian_font(*io.Fonts).has_value();
    // The window's GL context must be current for the OpenGL3 backend and the font texture upload.
    glfwMakeContextCurrent(w->glfw);
    // An interval of 0 keeps this window's buffer swap from waiting for the display's refresh.
    glfwSwapInterval(0);
    if (ok) {
        ok = ImGui_ImplGlfw_InitForOpenGL(w->glfw, false);
        // If the OpenGL3 backend fails, the GLFW backend already started is shut down, so backends
        // stays false with nothing left running.
        if (ok && !ImGui_ImplOpenGL3_Init("#version 130")) {
            ImGui_ImplGlfw_Shutdown();
            ok = false;
        }
        if (ok) upload_font_texture();
    }
    w->backends = ok;
    ImGui::SetCurrentContext(prev_imgui);
    glfwMakeContextCurrent(prev_gl);
    // With backends false, destroy only removes the ImGui context and the GLFW window.
    if (!ok) {
        destroy(*w);
        return nullptr;
    }
    // Callbacks are installed only after success, so input never reaches a half-built context.
    install_callbacks(w->glfw);
    copy_window_class(main_, w->glfw);
    // The owner is the main window only while it is shown; end_frame updates this when that
    // changes.
    set_owner_window(w->glfw, main_shown_ ? main_ : nullptr);
    if (!spec.takes_keyboard) mark_not_asked_for(w->glfw);
    glfwShowWindow(w->glfw);
    if (!spec.takes_keyboard) ask_attention_unless_ours_focused(w->glfw);
    // Tells end_frame to bring the highest-ranked front window back over this one.
    came_forward_ = true;
    return w;
}

void NativeWindows::bring_forward(Window& w) {
    glfwShowWindow(w.glfw);
    if (w.takes_keyboard) {
        glfwFocusWindow(w.glfw);
        return;
    }
    raise_without_focus(w.glfw);
}

bool NativeWindows::ours_focused() const {
    if (glfwGetWindowAttrib(main_, GLFW_FOCUSED) != 0) return true;
    // Checks every extra window in addition to the main one; any focused window counts.
    return std::any_of(windows_.begin(), windows_.end(),
                       [](const auto& w) { return glfwGetWindowAttrib(w.second->glfw, GLFW_FOCUSED) != 0; });
}

void NativeWindows::ask_attention_unless_ours_focused(GLFWwindow* w) {
    if (!ours_focused()) glfwRequestWindowAttention(w);
}

// Order matters: the backends shut down inside the window's own contexts, then ImGui is destroyed,
// then the user pointer is cleared so late callbacks find nothing, then the window leaves the
// focus list and keyboard_ before GLFW destroys it.
void NativeWindows::destroy(Window& w) {
    if (w.imgui != nullptr) {
        ContextScope scope(w.glfw, w.imgui);
        if (w.backends) {
            ImGui_ImplOpenGL3_Shutdown();
            ImGui_ImplGlfw_Shutdown();
        }
        ImGui::DestroyContext(w.imgui);
    }
    w.imgui = nullptr;
    if (w.glfw != nullptr) {
        glfwSetWindowUserPointer(w.glfw, nullptr);
        std::erase(focus_order_, w.glfw);
        if (keyboard_ == w.glfw) keyboard_ = nullptr;
        glfwDestroyWindow(w.glfw);
    }
    w.glfw = nullptr;
}

std::optional<bool> NativeWindows::draw(const NativeWindowSpec& spec, const std::function<void()>& contents,
                                        int front_rank) {
    // An id that failed once is never retried: every later frame gets nullopt, so the caller draws
    // its fallback.
    if (failed_.contains(spec.id)) return std::nullopt;
    auto it = windows_.find(spec.id);
    if (it == windows_.end()) {
        auto created = create(spec, front_rank);
        if (!created) {
            failed_.insert(spec.id);
            return std::nullopt;
        }
        it = windows_.emplace(spec.id, std::move(created)).first;
    }
    Window& w = *it->second;
    w.asked = true;
    // Records the step of the main window's frame that drew it, which keyboard_window_rect
    // compares against.
    w.step = window_step();
    // The title is set only on change, because raise looks windows up by the stored title.
    if (w.title != spec.title) {
        glfwSetWindowTitle(w.glfw, spec.title.c_str());
        w.title = spec.title;
    }
    if (spec.focus) {
        bring_forward(w);
        came_forward_ = true;
    }

    const ImGuiStyle style = ImGui::GetStyle();  // the main window's look, theme changes included
    {
        ContextScope scope(w.glfw, w.imgui);
        // The copied style replaces this context's style, so theme changes reach every window on
        // the next draw.
        ImGui::GetStyle() = style;
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        // The panel is pinned to the viewport's position and size, without border, rounding or
        // decoration, so it fills the native window.
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(vp->Pos);
        ImGui::SetNextWindowSize(vp->Size);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
        ImGui::Begin("##native_panel", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoBringToFrontOnFocus);
        ImGui::PopStyleVar(2);
        // Its contents have the focus within it, so that its keys reach them as soon as it
        // has the keyboard (clicked, or switched to).
        if (spec.focus) ImGui::SetWindowFocus();
        begin_keyboard_navigation(/*panels_keep_their_keys=*/false);
        contents();
        end_keyboard_navigation();
        ImGui::End();
        ImGui::Render();
        // The picture fingerprint is compared with the one from this window's previous draw, which
        // starts at 0 for a new window.
        const std::uint64_t picture = picture_fingerprint(ImGui::GetDrawData());
        const FrameReport a = interface_activity();
        // Flags are OR-ed across every window drawn this frame until end_frame takes and clears
        // them.
        activity_.picture_changed = activity_.picture_changed || picture != w.last_picture;
        activity_.settling = activity_.settling || a.settling;
        activity_.text_input = activity_.text_input || a.text_input;
        activity_.pointer_held = activity_.pointer_held || a.pointer_held;
        activity_.took_input = activity_.took_input || a.took_input;
        w.last_picture = picture;
        int fw = 0, fh = 0;
        glfwGetFramebufferSize(w.glfw, &fw, &fh);
        // Painting and swapping are skipped when the framebuffer is empty (for example, minimized)
        // or keep_within returns false; the ImGui frame has still run, so close and activity are
        // reported.
        if (fw > 0 && fh > 0 && limit_.keep_within(w.glfw, fw, fh)) {
            glViewport(0, 0, fw, fh);
            const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
            glClearColor(bg.x, bg.y, bg.z, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            w.renderer.render(ImGui::GetDrawData());
            glfwSwapBuffers(w.glfw);
        }
    }
    // A close press is reported once and then cleared, and the next draw starts afresh.
    const bool closed = w.close_pressed;
    w.close_pressed = false;
    return closed;
}

FrameReport NativeWindows::end_frame(bool main_shown) {
    FrameReport activity = activity_;
    activity_ = {};
    // Owners are updated only when the main window's shown state changes.
    if (main_shown != main_shown_) {
        main_shown_ = main_shown;
        for (auto& [id, w] : windows_) set_owner_window(w->glfw, main_shown ? main_ : nullptr);
    }
    bool closed = false;
    for (auto it = windows_.begin(); it != windows_.end();) {
        Window& w = *it->second;
        // A window no draw asked for this frame is destroyed and erased; the iterator comes from
        // erase, so the loop stays valid.
        if (!w.asked) {
            destroy(w);
            it = windows_.erase(it);
            closed = true;
            continue;
        }
        w.asked = false;
        // Counts the frames down; raise sets 3, so on the third end_frame the window stops
        // floating, unless a front_rank above 0 keeps it floating.
        if (w.floating_frames > 0 && --w.floating_frames == 0 && w.front_rank == 0)
            glfwSetWindowAttrib(w.glfw, GLFW_FLOATING, GLFW_FALSE);
        // While a window still floats, the frame reports settling, so more frames follow and the
        // countdown finishes.
        if (w.floating_frames > 0) activity.settling = true;
        ++it;
    }
    // Focus is handed back once after all closures, not once for each closed window.
    if (closed) give_back_focus();
    // Another window came forward: the front window goes back in front of it (taking the
    // keyboard only when it is one that takes it).
    if (came_forward_) {
        came_forward_ = false;
        Window* front = nullptr;
        for (auto& [id, w] : windows_)
            if (w->front_rank > 0 && (front == nullptr || w->front_rank > front->front_rank)) front = w.get();
        if (front != nullptr) bring_forward(*front);
    }
    return activity;
}

bool NativeWindows::raise(const std::string& title) {
    bool found = false;
    for (auto& [id, w] : windows_) {
        if (w->title != title) continue;
        found = true;
        glfwShowWindow(w->glfw);
        raise_without_focus(w->glfw);
        ask_attention_unless_ours_focused(w->glfw);
        glfwSetWindowAttrib(w->glfw, GLFW_FLOATING, GLFW_TRUE);
        // end_frame counts this down and clears floating when it reaches 0.
        w->floating_frames = 3;
        came_forward_ = true;
    }
    return found;
}

std::set<std::string> NativeWindows::open_ids() const {
    std::set<std::string> out;
    for (const auto& [id, w] : windows_) out.insert(id);
    return out;
}

GLFWwindow* NativeWindows::handle(const std::string& id) const {
    auto it = windows_.find(id);
    // Returns null for an id with no open window.
    return it == windows_.end() ? nullptr : it->second->glfw;
}

}  // namespace ostrel
