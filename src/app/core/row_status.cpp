#include "app/core/row_status.h"

#include <algorithm>
#include <cstdio>

#include "app/core/text_util.h"
#include "i18n/tr.h"

namespace ostrel {

std::string row_status_text(const Download& d, bool moving) {
    if (moving) return tr("Moving...");
    switch (d.status) {
        case DownloadStatus::Connecting: return tr("Connecting...");
        case DownloadStatus::Complete: return tr("Complete");
        case DownloadStatus::Error: return tr("Error");
        default: break;
    }
    std::uint64_t amount = 0;
    float fraction = 0.0f;
    if (d.hls && d.hls->total != 0) {
        amount = d.hls->bytes;
        fraction = static_cast<float>(d.hls->done) / static_cast<float>(d.hls->total);
    } else if (d.size && *d.size != 0) {
        amount = downloaded_bytes(d);
        fraction = static_cast<float>(amount) / static_cast<float>(*d.size);
    }
    if (amount != 0) {
        // A record read from a file may claim more than its size; a percentage stays in 0..100.
        const float percent = std::clamp(fraction * 100.0f, 0.0f, 100.0f);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f%%", static_cast<double>(percent));
        return tr(buf);
    }
    if (d.status == DownloadStatus::Downloading) return tr("Receiving data...");
    if (d.in_queue) return tr("Queued");
    return {};
}

std::string file_left_text(const Download& d) {
    if (!d.file_left) return {};
    // Each value is isolated (FSI ... PDI): it reads in its own direction and keeps its slashes
    // and dots in place inside a sentence of the other direction. Drawing leaves the marks out.
    const auto isolated = [](const std::string& value) { return "\u2068" + value + "\u2069"; };
    const std::string path = isolated(d.file_left->string()), name = isolated(d.file_name);
    return fill_placeholders(tr_text(kFileLeftNote), {{"{path}", path}, {"{name}", name}});
}

}  // namespace ostrel
