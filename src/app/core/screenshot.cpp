/*
 * Writes an RGBA picture to a file with stb_image_write, choosing the encoder from the lower-cased
 * extension after creating any missing parent folders. A wrong pixel count, an unknown extension
 * or a failed write comes back as a short error text.
 */
#include "app/core/screenshot.h"

#include <stb_image_write.h>

#include "util/ascii_case.h"

namespace ostrel {

std::expected<void, std::string> save_screenshot(const std::filesystem::path& path, const RgbaImage& image) {
    std::error_code ec;
    // A failure to create the folders is not reported here; the write that follows then fails with
    // its own error.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    // For example, a 2x3 picture needs 2*3*4 = 24 bytes, four per pixel.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        return std::unexpected(std::string("the picture is empty"));
    const std::string ext = to_lower_ascii(path.extension().string());
    const std::string p = path.string();
    const void* px = image.pixels.data();
    int ok = 0;
    if (ext == ".png")
        ok = stbi_write_png(p.c_str(), image.width, image.height, 4, px, image.width * 4);
    else if (ext == ".jpg" || ext == ".jpeg")
        ok = stbi_write_jpg(p.c_str(), image.width, image.height, 4, px, 90);
    else if (ext == ".bmp")
        ok = stbi_write_bmp(p.c_str(), image.width, image.height, 4, px);
    else if (ext == ".tga")
        ok = stbi_write_tga(p.c_str(), image.width, image.height, 4, px);
    else
        return std::unexpected("the image format could not be guessed from the extension \"" + ext + "\"");
    if (!ok) return std::unexpected("cannot write " + p);
    return {};
}

}  // namespace ostrel
