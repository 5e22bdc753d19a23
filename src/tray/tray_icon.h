// The tray's picture: the program's icon (assets/icon.png, compiled in), decoded and scaled to
// the small sizes a tray shows, as the ARGB32 big-endian pixmaps a StatusNotifierItem carries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ostrel {

struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

struct IconPixmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> argb;  // width * height * 4 bytes: A, R, G, B per pixel
};

// The compiled-in PNG.
std::span<const unsigned char> tray_icon_png();

// Decodes a PNG to 8-bit RGBA; none when it cannot be decoded.
std::optional<IconImage> decode_icon(std::span<const unsigned char> png);

// Scales to size x size with a three-lobe Lanczos filter (weights applied to premultiplied
// colour, so transparent pixels lend no colour to the edges).
IconImage scale_icon(const IconImage& image, int size);

// ARGB32 in network byte order, not premultiplied.
IconPixmap to_pixmap(const IconImage& image);

// The tray's pixmaps (32 and 64 pixels) from the compiled-in icon; empty when it cannot be decoded.
std::vector<IconPixmap> tray_pixmaps();

}  // namespace ostrel
