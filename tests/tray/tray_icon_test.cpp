// The tray's picture: the compiled-in PNG, Lanczos scaling and the ARGB byte order.
#include "tray/tray_icon.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// Builds a w by h image of one colour, with pixels row by row and bytes in R, G, B, A order.
IconImage solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    IconImage img{w, h, {}};
    img.rgba.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    for (int i = 0; i < w * h; ++i) {
        img.rgba.push_back(r);
        img.rgba.push_back(g);
        img.rgba.push_back(b);
        img.rgba.push_back(a);
    }
    return img;
}

}  // namespace

TEST(TrayIcon, EmbeddedIconIs256SquareRgba) {
    auto img = decode_icon(tray_icon_png());
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->width, 256);
    EXPECT_EQ(img->height, 256);
    EXPECT_EQ(img->rgba.size(), 256u * 256u * 4u);
    // Empty input fails to decode, and so does junk that opens with the start of a PNG signature
    // but is cut short.
    EXPECT_FALSE(decode_icon({}).has_value());
    const unsigned char junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    EXPECT_FALSE(decode_icon(junk).has_value());
}

TEST(TrayIcon, ScalingKeepsFlatColourExactAndLendsNoColourFromTransparentPixels) {
    // Scaling 256 to 32 must give back every channel exactly, so any drift in the filter's weights
    // or rounding fails the loop.
    auto flat = scale_icon(solid(256, 256, 30, 140, 220, 255), 32);
    ASSERT_EQ(flat.rgba.size(), 32u * 32u * 4u);
    for (size_t i = 0; i < flat.rgba.size(); i += 4) {
        ASSERT_EQ(flat.rgba[i], 30);
        ASSERT_EQ(flat.rgba[i + 1], 140);
        ASSERT_EQ(flat.rgba[i + 2], 220);
        ASSERT_EQ(flat.rgba[i + 3], 255);
    }
    // Left half transparent red, right half opaque blue: no red may show at the seam.
    IconImage img = solid(64, 64, 255, 0, 0, 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 32; x < 64; ++x) {
            size_t i = (static_cast<size_t>(y) * 64 + x) * 4;
            img.rgba[i] = 0;
            img.rgba[i + 2] = 255;
            img.rgba[i + 3] = 255;
        }
    auto small = scale_icon(img, 16);
    for (size_t i = 0; i < small.rgba.size(); i += 4) {
        // Only pixels with alpha above 8 are checked; almost transparent ones may carry any
        // colour.
        if (small.rgba[i + 3] > 8) {
            EXPECT_LT(small.rgba[i], 8) << "pixel " << i / 4;
        }
    }
    // Index 3 is the alpha of pixel 0, and (15)*4+3 is the alpha of pixel 15, the last in the
    // first row of 16.
    EXPECT_EQ(small.rgba[3], 0);               // far left stays transparent
    EXPECT_EQ(small.rgba[(15) * 4 + 3], 255);  // far right stays opaque
}

TEST(TrayIcon, PixmapIsArgbInNetworkOrder) {
    auto p = to_pixmap(solid(1, 1, 0x11, 0x22, 0x33, 0x44));
    // R, G, B, A bytes 11 22 33 44 come out as A, R, G, B: 44 11 22 33.
    EXPECT_EQ(p.argb, (std::vector<std::uint8_t>{0x44, 0x11, 0x22, 0x33}));
    auto sizes = tray_pixmaps();
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[0].width, 32);
    EXPECT_EQ(sizes[1].width, 64);
}
