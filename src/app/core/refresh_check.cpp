/*
 * Starts a background check of a refreshed download address. The trimmed URL goes to probe_thread
 * along with the sending end of a new channel, and refresh_probe keeps the receiving end with the
 * download id for the frame logic to read.
 */
#include "app/core/refresh_check.h"

#include <string>

#include "app/core/text_util.h"
#include "i18n/tr.h"
#include "net/probe.h"
#include "util/channel.h"

namespace ostrel {

void start_refresh_check(AppState& app, std::uint64_t id, std::string_view address) {
    const std::string url(trim_unicode(address));
    auto [tx, rx] = make_channel<ProbeResult>();
    // The earlier check's receiving end goes first, so its answer is never seen.
    app.refresh_probe.reset();
    // When no thread starts, refresh_probe stays empty, so no answer is awaited.
    if (!app.start_thread([tx = std::move(tx), url]() mutable { probe_thread(std::move(tx), url); })) {
        app.info_message = tr("The new address could not be checked") + ": " + "the check could not be started";
        return;
    }
    app.refresh_probe = RefreshProbe{url, id, std::move(rx)};
    app.info_message = tr("Checking the new address...");
}

}  // namespace ostrel
