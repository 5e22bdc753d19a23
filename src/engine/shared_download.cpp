// Building download handles.
#include "engine/shared_download.h"

namespace ostrel {

SharedDownloadPtr SharedDownload::from_saved(Download d) {
    if (is_running(d.status)) d.status = DownloadStatus::Stopped;
    return std::make_shared<SharedDownload>(std::move(d));
}

void SharedDownload::ListBuilder::add(Download&& d) {
    constexpr std::size_t kBatch = 512;
    if (batch_.capacity() < kBatch) batch_.reserve(kBatch);
    if (is_running(d.status)) changed_ = true;
    batch_.push_back(std::move(d));
    if (batch_.size() == kBatch) flush();
}

void SharedDownload::ListBuilder::flush() {
    for (Download& d : batch_) list_.push_back(from_saved(std::move(d)));
    batch_.clear();
}

std::vector<SharedDownloadPtr> SharedDownload::ListBuilder::take() {
    flush();
    return std::move(list_);
}

}  // namespace ostrel
