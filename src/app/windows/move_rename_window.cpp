/*
 * Draws the Move / Rename window while AppState holds a pending move_rename state, and carries out
 * its OK through apply_move_rename. The content routine edits the state's name and folder in place
 * each frame and reports the OK and Cancel buttons through two flags. Cancel drops the state. OK
 * moves the state out and clears it before applying it, and a failure puts it back with its error,
 * so the window stays open and shows the message in red.
 */
#include "app/windows/move_rename_window.h"

#include <imgui.h>

#include "app/core/move_rename.h"
#include "app/core/text_util.h"
#include "app/windows/windows.h"
#include "i18n/tr.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

void move_rename_content(AppState& app, MoveRenameState& st, bool& ok, bool& cancel) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(5.0f, 4.0f));
    if (ImGui::BeginTable("move_rename_grid", 3, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(tr("File name").c_str());
        ImGui::TableNextColumn();
        ImGui::SetNextItemWidth(400.0f);
        field_takes_keyboard("##mr_name");
        name_field("##mr_name", st.file_name);
        ImGui::TableNextColumn();
        ImGui::TextUnformatted("");

        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(tr("Save To").c_str());
        ImGui::TableNextColumn();
        ImGui::SetNextItemWidth(400.0f);
        name_field("##mr_folder", st.folder);
        ImGui::TableNextColumn();
        if (ImGui::Button((tr("...") + "###mr_pick").c_str()))
            ask_for_path(app, "move_rename", PickKind::Folder, std::string(trim_unicode(st.folder)));
        // This is checked on every frame, not only after the click, so a folder chosen under the
        // "move_rename" key is picked up whenever it arrives and replaces the typed folder.
        if (auto chosen = take_chosen_path(app, "move_rename")) st.folder = *chosen;
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    if (st.error) ImGui::TextColored(ImVec4(190 / 255.0f, 40 / 255.0f, 30 / 255.0f, 1.0f), "%s", st.error->c_str());
    const ButtonRowResult b = button_row(tr("    OK    "), true, tr("Cancel"));
    ok = b.first;
    cancel = b.second;
}

}  // namespace

void show_move_rename_window(AppState& app) {
    if (!app.move_rename) return;
    bool ok = false, cancel = false;
    begin_centred_window(tr("Move / Rename") + "###move_rename");
    move_rename_content(app, *app.move_rename, ok, cancel);
    ImGui::End();
    if (cancel) {
        app.move_rename.reset();
        return;
    }
    if (!ok) return;
    MoveRenameState st = std::move(*app.move_rename);
    app.move_rename.reset();
    if (auto done = apply_move_rename(app, st); !done) {
        st.error = done.error();
        app.move_rename = std::move(st);
    }
}

}  // namespace ostrel
