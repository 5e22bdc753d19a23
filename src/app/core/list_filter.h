// Which downloads the main list shows: the node chosen in the category tree.
#pragma once

#include <cstdint>

namespace ostrel {

struct ListFilter {
    enum Kind : std::uint8_t { All = 0, Unfinished = 1, Finished = 2, Queue = 3 };
    std::uint8_t kind = All;
    std::uint8_t category = 255;  // a Category value 0..5, or 255 for every category
    std::uint32_t queue_id = 0;   // meaningful for kind Queue

    bool operator==(const ListFilter&) const = default;
};

inline constexpr std::uint8_t kEveryCategory = 255;

}  // namespace ostrel
