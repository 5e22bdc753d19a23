/*
 * Runs the window that asks where, and under which name, an added download goes, and turns its
 * buttons into a new download. show_add_dialog_window first takes a finished probe from the
 * channel in app.add_dialog, then hosts file_info_content. file_info_content only edits the dialog
 * state and reports the chosen action or a cancel. apply_add_dialog_result acts on these after the
 * window is drawn and clears app.add_dialog. While the probe runs, the Size row shows a spinner;
 * its answer fills in the name, the category and, when the category changes, the folder.
 */
#include "app/windows/add_dialog_window.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "app/core/add_download.h"
#include "app/core/display_format.h"
#include "app/core/queue_ops.h"
#include "app/core/text_util.h"
#include "app/windows/windows.h"
#include "i18n/tr.h"
#include "model/rules.h"

namespace ostrel {

using namespace std::chrono_literals;

namespace {

constexpr float kFieldWidth = 430.0f;
constexpr ImU32 kErrorRed = IM_COL32(190, 40, 30, 255);
constexpr ImU32 kWarningOrange = IM_COL32(170, 100, 0, 255);

// Empty components are dropped, so a trailing separator makes no difference: "/a/b/" and "/a/b"
// both give "/", "a" and "b".
std::vector<std::filesystem::path> components(const std::filesystem::path& p) {
    std::vector<std::filesystem::path> out;
    for (const auto& c : p)
        if (!c.empty()) out.push_back(c);
    return out;
}

}  // namespace

void vertical_gap(float height) {
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    // The next item already gets the item spacing below the last one, so only the rest is added; a
    // gap no taller than the spacing adds nothing.
    if (height > spacing) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + height - spacing);
}

void busy_spinner(WindowHost& host) {
    const float h = ImGui::GetTextLineHeight();
    ImVec2 at = ImGui::GetCursorScreenPos();
    at.y += ImGui::GetCurrentWindow()->DC.CurrLineTextBaseOffset;  // level with the text of its row
    ImGui::Dummy(ImVec2(h, h));
    const ImVec2 centre(at.x + h * 0.5f, at.y + h * 0.5f);
    const float radius = h * 0.5f - 2.0f;
    // Three quarters of a circle that turns at six radians a second, drawn into the h-by-h box
    // that the Dummy reserves.
    const float a = static_cast<float>(ImGui::GetTime()) * 6.0f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PathArcTo(centre, radius, a, a + IM_PI * 1.5f, 24);
    dl->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.0f);
    host.request_repaint_after(30ms);  // keep it turning
}

void poll_add_dialog_probe(AppState& app) {
    if (!app.add_dialog || !app.add_dialog->probe_rx) return;
    AddDialogState& st = *app.add_dialog;
    std::optional<ProbeResult> got = st.probe_rx->try_recv();
    if (!got) return;
    // The receiver is dropped on the first answer, whether success or error; this stops the
    // spinner and makes later frames return early.
    st.probe_rx.reset();
    if (!got->has_value()) {
        st.error = got->error();
        return;
    }
    ProbeInfo info = std::move(**got);
    // The probed name replaces whatever the field holds. The folder follows only when the name's
    // category differs, so a folder typed under the same category stays.
    st.file_name = info.file_name;
    const Category c = category_from_name(st.file_name);
    if (c != st.category) {
        st.category = c;
        st.folder = folder_display_text(category_dir(app.settings, c));
    }
    st.info = std::move(info);
}

NativeWindowSpec add_dialog_window_spec(const std::optional<MainWindowPlace>& place, bool focus) {
    NativeWindowSpec spec;
    spec.id = "add_dialog";
    spec.title = kFileInfoTitle;
    spec.fallback_title = tr(kFileInfoTitle);
    spec.width = 545;
    spec.height = 240;
    spec.min_width = 420;
    spec.min_height = 220;
    spec.position = native_window_position(place, spec.width, spec.height);
    spec.focus = focus;
    return spec;
}

// A field holding only whitespace counts as empty.
bool add_dialog_can_add(const AddDialogState& st) {
    return !trim_unicode(st.file_name).empty() && !trim_unicode(st.folder).empty();
}

std::string probe_size_text(const ProbeInfo& info) {
    const std::string size = info.size ? format_size(*info.size) : std::string("Unknown");
    return size + "   (resume capability: " + (info.resumable ? "Yes" : "No") + ")";
}

bool folder_differs(const std::filesystem::path& typed, const std::filesystem::path& category_folder) {
    return components(typed) != components(category_folder);
}

void file_info_content(AppState& app, WindowHost& host, AddDialogAction& action, bool& cancel) {
    if (!app.add_dialog) return;
    AddDialogState& st = *app.add_dialog;

    if (st.focus_frames > 0) {
        // A new address (a hand-over replaces the one shown) opens the window anew: no control
        // shows the focus frame, so Enter gives the default until a Tab shows where the focus is.
        // (Not while another window keeps the keyboard: its frame stays where the user put it.)
        if (st.focus_frames == AddDialogState{}.focus_frames &&
            ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows))
            ImGui::GetCurrentContext()->NavDisableHighlight = true;
        st.focus_frames -= 1;
        // The window is raised and repainted in every counted frame, so the countdown runs out
        // without waiting for input.
        host.raise_window_by_title(kFileInfoTitle);
        host.request_repaint_after(0ms);
    }

    const std::string labels[] = {tr("URL"),       tr("Category"),    tr("Save To"),
                                  tr("File name"), tr("Description"), tr("Size")};
    float label_width = 0.0f;
    for (const auto& l : labels) label_width = std::max(label_width, ImGui::CalcTextSize(l.c_str()).x);
    // Every field starts at the same x, 10 points past the widest translated label.
    const float value_x = ImGui::GetCursorPosX() + label_width + 10.0f;

    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10.0f, 8.0f));
    auto label = [&](int i) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(labels[i].c_str());
        ImGui::SameLine(value_x);
    };

    label(0);
    std::string url_copy = st.url;  // a fresh copy each frame: selectable, never edited
    ImGui::SetNextItemWidth(kFieldWidth);
    // The read-only flag keeps the text unchanged, and the copy is dropped at the end of the
    // frame.
    name_field("##fi_url", url_copy, ImGuiInputTextFlags_ReadOnly);

    label(1);
    ImGui::SetNextItemWidth(200.0f);
    const std::string preview(enum_name(st.category));
    if (ImGui::BeginCombo("##fi_cat", preview.c_str())) {
        for (std::size_t i = 0; i < kCategoryCount; ++i) {
            const auto c = static_cast<Category>(i);
            // The text after ## is only part of the ID, so each entry keeps a distinct ID while
            // showing the translated name.
            const std::string item = tr(enum_name(c)) + "##cat" + std::to_string(i);
            // Picking the category already chosen does nothing; the folder is reset to the
            // category's folder only on a real change.
            if (ImGui::Selectable(item.c_str(), c == st.category) && c != st.category) {
                st.category = c;
                st.folder = folder_display_text(category_dir(app.settings, c));
            }
        }
        ImGui::EndCombo();
    }

    label(2);
    ImGui::SetNextItemWidth(kFieldWidth);
    name_field("##fi_folder", st.folder);

    label(3);
    ImGui::SetNextItemWidth(kFieldWidth);
    name_field("##fi_name", st.file_name);

    label(4);
    ImGui::SetNextItemWidth(kFieldWidth);
    name_field("##fi_desc", st.description);

    label(5);
    // The Size row has three states: the probe still running, no information (the probe's error or
    // Unknown), and the probed size.
    if (st.probe_rx) {
        busy_spinner(host);
        ImGui::SameLine();
        ImGui::TextUnformatted(tr("Getting file information...").c_str());
    } else if (!st.info) {
        if (st.error) {
            // Wrapped at the window's edge: a long error is read whole, not cut.
            ImGui::PushStyleColor(ImGuiCol_Text, kErrorRed);
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextUnformatted(st.error->c_str());
            ImGui::PopTextWrapPos();
            ImGui::PopStyleColor();
        } else {
            ImGui::TextUnformatted(tr("Unknown").c_str());
        }
    } else {
        ImGui::TextUnformatted(probe_size_text(*st.info).c_str());
    }
    ImGui::PopStyleVar();

    if (st.duplicate) {
        ImGui::PushStyleColor(ImGuiCol_Text, kWarningOrange);
        ImGui::TextUnformatted("This address is already in the download list. It will be downloaded again.");
        ImGui::PopStyleColor();
    }
    vertical_gap(8.0f);

    const bool can_add = add_dialog_can_add(st);
    // The default is Start Download: the user asked for this download, here or in a browser.
    const WindowKeys keys = window_keys();
    ImGui::BeginDisabled(!can_add);
    // Enter counts only when adding is possible, because disabling the button does not stop the
    // key. The ### part keeps each button's ID the same in every language.
    if (ImGui::Button((tr("Start Download") + "###fi_start").c_str()) || (keys.enter && can_add))
        action = AddDialogAction::Start;
    ImGui::SameLine();
    if (ImGui::Button((tr("Download Later") + "###fi_later").c_str())) action = AddDialogAction::Later;
    ImGui::EndDisabled();
    ImGui::SameLine();
    // Cancel lies outside the disabled block, so it and Escape always close the dialog.
    if (ImGui::Button((tr("Cancel") + "###fi_cancel").c_str()) || keys.escape) cancel = true;
}

void apply_add_dialog_result(AppState& app, AddDialogAction action, bool cancel) {
    if (!app.add_dialog) return;
    if (cancel) {
        // The dialog is dropped and no download is made.
        app.add_dialog.reset();
        return;
    }
    // The buttons are inert without a name and a folder; the window stays open until both are
    // there, so no download is made that has nowhere to go.
    if (action == AddDialogAction::None || !add_dialog_can_add(*app.add_dialog)) return;
    // The state is moved out and the slot cleared before the download is made, so the dialog is
    // gone whatever add_download then does with app.
    AddDialogState st = std::move(*app.add_dialog);
    app.add_dialog.reset();

    const std::filesystem::path folder{std::string(trim_unicode(st.folder))};
    // A folder is remembered only for a category other than General, and only when its components
    // differ from that category's current folder.
    if (app.settings.remember_last_dir && st.category != Category::General &&
        folder_differs(folder, category_dir(app.settings, st.category)))
        app.settings.category_dirs[std::string(enum_name(st.category))] = folder;

    SharedDownloadPtr h =
        add_download(app, st.url, st.file_name, st.category, folder, st.description, st.info, st.hand_over);
    const std::uint64_t id = h->snapshot().id;
    // Start runs the download at once and opens its progress window; Later marks it as queued
    // instead.
    if (action == AddDialogAction::Start) {
        begin_download(app, h);
        app.progress_windows.push_back(id);
        return;
    }
    {
        // The download's fields are written here only while its download_mutex is held.
        std::lock_guard lk(h->download_mutex);
        h->download.in_queue = true;
    }
    // The queue picker opens for the new id at its first entry, but only when the setting asks for
    // it and there are at least two queues to choose from.
    if (app.settings.queue_panel_on_later && app.settings.queues.size() >= 2) app.queue_pick = QueuePickState{{id}, 0};
}

void show_add_dialog_window(AppState& app, WindowHost& host) {
    if (!app.add_dialog) return;
    poll_add_dialog_probe(app);
    AddDialogAction action = AddDialogAction::None;
    bool cancel = false;
    const std::optional<MainWindowPlace> place = host.main_window_place();
    // The spec asks for focus while the dialog is still counting focus frames.
    NativeWindowSpec spec = add_dialog_window_spec(place, app.add_dialog->focus_frames > 0);
    spec.takes_keyboard = app.add_dialog->by_user;
    // One a browser opened keeps clear of the window the user is typing in.
    if (!spec.takes_keyboard)
        spec.position =
            native_window_position(place, spec.width, spec.height, 0, 0.5f, typing_window_on_screen(host, place));
    const bool close_requested = host.native_window(spec, [&] { file_info_content(app, host, action, cancel); });
    // A close request from the host counts as Cancel.
    apply_add_dialog_result(app, action, cancel || close_requested);
}

}  // namespace ostrel
