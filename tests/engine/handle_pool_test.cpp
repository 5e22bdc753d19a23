#include "engine/handle_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "engine/shared_download.h"

namespace ostrel {
namespace {

// Slots of several blocks never overlap, keep the alignment of any object, survive being written
// whole, and a slot given back is the next one taken.
TEST(HandleBlocks, SlotsAreDistinctAlignedAndReused) {
    constexpr std::size_t kSize = 737;  // not a multiple of the alignment
    HandleBlocks blocks(kSize);
    const std::size_t count = 3 * (std::size_t{2} << 20) / kSize;  // about three blocks
    std::vector<char*> slots;
    for (std::size_t i = 0; i < count; ++i) {
        auto* p = static_cast<char*>(blocks.take());
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t), 0u);
        std::memset(p, static_cast<int>(i & 0xff), kSize);
        slots.push_back(p);
    }
    std::vector<char*> sorted = slots;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 1; i < sorted.size(); ++i)
        ASSERT_GE(sorted[i] - sorted[i - 1], static_cast<std::ptrdiff_t>(kSize));
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(slots[i][kSize - 1], static_cast<char>(i & 0xff)) << "slot " << i << " was overwritten";

    blocks.give(slots[5]);
    blocks.give(slots[count - 1]);
    std::set<void*> again{blocks.take(), blocks.take()};
    EXPECT_EQ(again, (std::set<void*>{slots[5], slots[count - 1]}));
}

// Handles made and let go on many threads at once: every one holds its own record, and the places
// freed by some threads are taken by others without two handles ever sharing one.
TEST(HandleBlocks, HandlesComeAndGoOnManyThreads) {
    constexpr int kThreads = 4, kRounds = 2000;
    std::vector<std::thread> threads;
    std::vector<std::vector<SharedDownloadPtr>> kept(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &kept] {
            for (int i = 0; i < kRounds; ++i) {
                Download d;
                d.id = static_cast<std::uint64_t>(t) * kRounds + i;
                d.url = "http://example.com/" + std::to_string(d.id);
                auto h = SharedDownload::make(std::move(d));
                if (i % 2 == 0) kept[t].push_back(std::move(h));  // the others go at once
            }
        });
    }
    for (auto& th : threads) th.join();
    std::set<const SharedDownload*> seen;
    for (int t = 0; t < kThreads; ++t) {
        for (std::size_t k = 0; k < kept[t].size(); ++k) {
            const auto& h = kept[t][k];
            EXPECT_TRUE(seen.insert(h.get()).second);
            const std::uint64_t id = static_cast<std::uint64_t>(t) * kRounds + 2 * k;
            EXPECT_EQ(h->download.id, id);
            EXPECT_EQ(h->download.url, "http://example.com/" + std::to_string(id));
        }
    }
}

}  // namespace
}  // namespace ostrel
