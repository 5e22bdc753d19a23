// Building download handles.
#include "engine/shared_download.h"

#include "engine/handle_pool.h"

namespace ostrel {

SharedDownloadPtr SharedDownload::make(Download d) {
    return std::allocate_shared<SharedDownload>(HandleAllocator<SharedDownload>{}, std::move(d));
}

SharedDownloadPtr SharedDownload::from_saved(Download d) {
    if (is_running(d.status)) d.status = DownloadStatus::Stopped;
    return make(std::move(d));
}

void SharedDownload::ListBuilder::add(Download&& d) {
    if (is_running(d.status)) changed_ = true;
    list_.push_back(from_saved(std::move(d)));
}

}  // namespace ostrel
