/*
 * Shows the window where the user pastes a new address for an existing download. Its state lives
 * in app.refresh_window, and the window stays open while that state exists. Cancel clears it. OK
 * with a download address clears it too and hands the download's id and the address to
 * start_refresh_check.
 */
#include "app/windows/refresh_window.h"

#include <imgui.h>

#include "app/core/address_rules.h"
#include "app/core/text_util.h"
#include "app/windows/windows.h"
#include "i18n/tr.h"

namespace ostrel {

namespace {

void refresh_address_content(RefreshAddressState& st, bool& ok, bool& cancel) {
    ImGui::TextUnformatted(tr("Paste the new address of this file. Already downloaded parts are kept.").c_str());
    ImGui::SetNextItemWidth(520.0f);
    field_takes_keyboard("##refresh_address");
    input_text_with_hint("##refresh_address", tr("https://").c_str(), st.address);
    // OK stays disabled until the text is a download address; button_row also answers Enter and
    // Escape through window_keys.
    const ButtonRowResult b = button_row(tr("    OK    "), is_download_address(st.address), tr("Cancel"));
    ok = b.first;
    cancel = b.second;
}

}  // namespace

void show_refresh_address_window(AppState& app) {
    if (!app.refresh_window) return;
    bool ok = false, cancel = false;
    begin_centred_window(tr("Refresh download address") + "###refresh_address");
    refresh_address_content(*app.refresh_window, ok, cancel);
    ImGui::End();
    if (cancel) {
        app.refresh_window.reset();
        return;
    }
    if (!ok || !is_download_address(app.refresh_window->address)) return;
    const RefreshAddressState st = std::move(*app.refresh_window);
    app.refresh_window.reset();
    start_refresh_check(app, st.id, st.address);
}

}  // namespace ostrel
