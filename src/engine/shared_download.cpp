// Building download handles.
#include "engine/shared_download.h"

#include "engine/handle_pool.h"

namespace ostrel {

namespace {
// Atomic: tests set or clear it while transfer threads call record_changed.
std::atomic<void (*)()> g_record_change_hook{nullptr};
}  // namespace

void set_record_change_hook_for_tests(void (*hook)()) { g_record_change_hook.store(hook); }

void record_changed() {
    // Read once into a local, so a hook cleared meanwhile never leaves a null call.
    if (auto hook = g_record_change_hook.load()) hook();
}

SharedDownloadPtr SharedDownload::make(Download d) {
    return std::allocate_shared<SharedDownload>(HandleAllocator<SharedDownload>{}, std::move(d));
}

SharedDownloadPtr SharedDownload::from_saved(Download d) {
    if (is_running(d.status)) d.status = DownloadStatus::Stopped;
    return make(std::move(d));
}

void add_after_saved(SharedDownload& h, std::function<void()> work) {
    // Held by shared_ptr so the lambda stays copyable for std::function; adding A then B runs A,
    // then B.
    std::shared_ptr<std::function<void()>> earlier = std::move(h.after_saved);
    h.after_saved = std::make_unique<std::function<void()>>([earlier, work = std::move(work)] {
        if (earlier) (*earlier)();
        work();
    });
}

}  // namespace ostrel
