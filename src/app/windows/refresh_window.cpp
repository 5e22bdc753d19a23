#include "app/windows/refresh_window.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <thread>

#include "app/core/text_util.h"
#include "app/windows/windows.h"
#include "i18n/tr.h"
#include "net/probe.h"
#include "net/url.h"

namespace ostrel {

namespace {

void refresh_address_content(RefreshAddressState& st, bool& ok, bool& cancel) {
    ImGui::TextUnformatted(tr("Paste the new address of this file. Already downloaded parts are kept.").c_str());
    ImGui::SetNextItemWidth(520.0f);
    ImGui::InputTextWithHint("##refresh_address", tr("https://").c_str(), &st.address);
    const ButtonRowResult b = button_row(tr("    OK    "), looks_like_url(st.address), tr("Cancel"));
    ok = b.first;
    cancel = b.second;
}

}  // namespace

void start_refresh_check(AppState& app, std::uint64_t id, std::string_view address) {
    const std::string url(trim_unicode(address));
    auto [tx, rx] = make_channel<ProbeResult>();
    // The earlier check's receiving end goes first, so its answer is never seen.
    app.refresh_probe.reset();
    try {
        std::thread(probe_thread, std::move(tx), url).detach();
    } catch (...) {
        app.info_message = tr("The new address could not be checked") + ": " + "the check could not be started";
        return;
    }
    app.refresh_probe = RefreshProbe{url, id, std::move(rx)};
    app.info_message = tr("Checking the new address...");
}

void show_refresh_address_window(AppState& app, WindowHost& host) {
    (void)host;
    if (!app.refresh_window) return;
    bool ok = false, cancel = false;
    begin_centred_window(tr("Refresh download address") + "###refresh_address");
    refresh_address_content(*app.refresh_window, ok, cancel);
    ImGui::End();
    if (cancel) {
        app.refresh_window.reset();
        return;
    }
    if (!ok || !looks_like_url(app.refresh_window->address)) return;
    const RefreshAddressState st = std::move(*app.refresh_window);
    app.refresh_window.reset();
    start_refresh_check(app, st.id, st.address);
}

}  // namespace ostrel
