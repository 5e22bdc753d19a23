// Screenshot mode: picture files of the window.
//
// The format follows the path's extension (png, jpg/jpeg, bmp, tga, any letter case); the
// folder is created first. Errors are short texts for standard error.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "app/core/window_host.h"

namespace ostrel {

std::expected<void, std::string> save_screenshot(const std::filesystem::path& path, const RgbaImage& image);

}  // namespace ostrel
