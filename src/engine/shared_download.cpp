// Building download handles.
#include "engine/shared_download.h"

namespace ostrel {

namespace {
std::atomic<void (*)()> g_record_change_hook{nullptr};
}  // namespace

void set_record_change_hook_for_tests(void (*hook)()) { g_record_change_hook.store(hook); }

void record_changed() {
    if (auto hook = g_record_change_hook.load()) hook();
}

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
