// "Download complete": one window per finished download in complete_windows, each in a native
// window of its own, saying where the file went and offering to open it or its folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

struct ImGuiContext;

namespace ostrel {

// True the first time it is asked for `id` in this context's life, false on every later call.
// The flag sits in the context's own memory under "done_raised" and the id; it is never saved.
bool raise_once_flag(ImGuiContext& ctx, std::uint64_t id);

// The "Downloaded" value: "{size text} ({n} Bytes)".
std::string downloaded_text(std::uint64_t bytes);

}  // namespace ostrel
