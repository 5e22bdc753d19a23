// Building download handles.
#include "engine/shared_download.h"

namespace ostrel {

SharedDownloadPtr SharedDownload::from_saved(Download d) {
    if (d.status == DownloadStatus::Connecting || d.status == DownloadStatus::Downloading)
        d.status = DownloadStatus::Stopped;
    return std::make_shared<SharedDownload>(std::move(d));
}

}  // namespace ostrel
