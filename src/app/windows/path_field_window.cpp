// The path field that stands in for the desktop's file chooser where there is none: a centred
// window with the path to type, OK and Cancel (path_choice.h holds the question).
#include <imgui.h>
#include <imgui_internal.h>

#include "app/core/app_state.h"
#include "app/core/path_choice.h"
#include "app/windows/windows.h"
#include "i18n/tr.h"

namespace ostrel {

void show_path_field_window(AppState& app) {
    if (!app.path_choice || !app.path_choice->typing) return;
    PathChoice& c = *app.path_choice;
    const char* title = c.asker == kExportAsker   ? "Export list..."
                        : c.asker == kImportAsker ? "Import list..."
                                                  : "Browse folder";
    // Comes to the front with the keyboard in its field when it appears.
    const ImGuiWindow* before = ImGui::FindWindowByName("###path_field");
    if (before == nullptr || !before->WasActive) ImGui::SetNextWindowFocus();
    begin_centred_window(tr(title) + "###path_field");
    // Labelled, with a hint while empty (the import starts empty).
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(tr(c.kind == PickKind::Folder ? "Folder:" : "File:").c_str());
    ImGui::SameLine();
    field_takes_keyboard("##path_field_text");
    ImGui::SetNextItemWidth(480.0f);
    const std::string hint = tr("Full path, or a name in the Downloads folder");
    bool ok = input_text_with_hint("##path_field_text", hint.c_str(), c.typed, ImGuiInputTextFlags_EnterReturnsTrue);
    const ButtonRowResult b = button_row(tr("    OK    "), true, tr("Cancel"));
    ImGui::End();
    ok = ok || b.first;
    if (ok || b.second) answer_path_field(app, ok);
}

}  // namespace ostrel
