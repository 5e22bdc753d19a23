// Decoding, Lanczos scaling and ARGB conversion of the tray's picture (see tray_icon.h).
#include "tray/tray_icon.h"

#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ostrel {

namespace {

// Three-lobe Lanczos kernel, sinc(x)·sinc(x/3) written as one fraction: it is 1 at the centre (the
// near-zero test avoids 0/0) and 0 from a distance of 3 outward.
double lanczos3(double x) {
    x = std::fabs(x);
    if (x < 1e-9) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// Weights of the source samples that make each destination sample along one axis.
struct Tap {
    int first = 0;
    std::vector<double> weights;
};

// When shrinking (scale above 1), the kernel is stretched by the scale so it averages over more
// source samples; when enlarging, it keeps its width of 3. Example: 256 to 32 gives scale 8 and
// support 24, so destination 0 is centred at 4 and reads samples 0 to 28.
std::vector<Tap> taps(int src, int dst) {
    std::vector<Tap> out(static_cast<size_t>(dst));
    const double scale = static_cast<double>(src) / dst;
    const double support = 3.0 * std::max(scale, 1.0);
    const double stretch = std::max(scale, 1.0);
    for (int i = 0; i < dst; ++i) {
        const double center = (i + 0.5) * scale;
        int lo = static_cast<int>(std::floor(center - support));
        int hi = static_cast<int>(std::ceil(center + support));
        // Taps are clipped to the image, so edge samples get fewer weights; the normalisation
        // below still makes them sum to 1.
        lo = std::max(lo, 0);
        hi = std::min(hi, src - 1);
        Tap& t = out[static_cast<size_t>(i)];
        t.first = lo;
        double sum = 0;
        for (int s = lo; s <= hi; ++s) {
            double w = lanczos3((s + 0.5 - center) / stretch);
            t.weights.push_back(w);
            sum += w;
        }
        // A zero sum is left unnormalised, since dividing by it would give NaN weights.
        if (sum != 0)
            for (double& w : t.weights) w /= sum;
    }
    return out;
}

}  // namespace

std::optional<IconImage> decode_icon(std::span<const unsigned char> png) {
    if (png.empty()) return std::nullopt;
    int w = 0, h = 0, n = 0;
    // The last argument asks for 4 channels, so the buffer is always w*h*4 bytes whatever the PNG
    // holds; n only reports the file's own channel count.
    unsigned char* px = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &n, 4);
    if (!px) return std::nullopt;
    IconImage img{w, h, std::vector<std::uint8_t>(px, px + static_cast<size_t>(w) * h * 4)};
    stbi_image_free(px);
    return img;
}

IconImage scale_icon(const IconImage& image, int size) {
    IconImage out{size, size, std::vector<std::uint8_t>(static_cast<size_t>(size) * size * 4)};
    // A source with no pixels yields size x size fully transparent black.
    if (image.width <= 0 || image.height <= 0 || size <= 0) return out;
    const int sw = image.width, sh = image.height;
    // Premultiplied working copy.
    std::vector<double> src(static_cast<size_t>(sw) * sh * 4);
    // Colour is multiplied by alpha/255 while alpha stays in 0 to 255, so fully transparent pixels
    // add nothing to their neighbours' colour.
    for (size_t i = 0; i < static_cast<size_t>(sw) * sh; ++i) {
        const double a = image.rgba[i * 4 + 3] / 255.0;
        for (int c = 0; c < 3; ++c) src[i * 4 + c] = image.rgba[i * 4 + c] * a;
        src[i * 4 + 3] = image.rgba[i * 4 + 3];
    }
    // Horizontal pass, then vertical.
    const auto tx = taps(sw, size);
    const auto ty = taps(sh, size);
    // Holds the width already scaled to size but the original height sh, as input to the vertical
    // pass.
    std::vector<double> mid(static_cast<size_t>(size) * sh * 4, 0.0);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < size; ++x) {
            const Tap& t = tx[static_cast<size_t>(x)];
            for (size_t k = 0; k < t.weights.size(); ++k) {
                const size_t s = (static_cast<size_t>(y) * sw + t.first + k) * 4;
                const size_t d = (static_cast<size_t>(y) * size + x) * 4;
                for (int c = 0; c < 4; ++c) mid[d + c] += src[s + c] * t.weights[k];
            }
        }
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const Tap& t = ty[static_cast<size_t>(y)];
            double acc[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < t.weights.size(); ++k) {
                const size_t s = ((t.first + k) * static_cast<size_t>(size) + x) * 4;
                for (int c = 0; c < 4; ++c) acc[c] += mid[s + c] * t.weights[k];
            }
            // Negative Lanczos lobes can overshoot, so alpha is clamped. Colour is divided back by
            // alpha/255 to undo premultiplying, and set to 0 where alpha is 0.
            const double a = std::clamp(acc[3], 0.0, 255.0);
            const size_t d = (static_cast<size_t>(y) * size + x) * 4;
            for (int c = 0; c < 3; ++c) {
                const double v = a > 0 ? acc[c] / (a / 255.0) : 0.0;
                out.rgba[d + c] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
            }
            out.rgba[d + 3] = static_cast<std::uint8_t>(std::lround(a));
        }
    return out;
}

IconPixmap to_pixmap(const IconImage& image) {
    IconPixmap p{image.width, image.height, std::vector<std::uint8_t>(image.rgba.size())};
    // Moves alpha in front of R, G and B for each pixel; a trailing partial pixel is skipped.
    for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        p.argb[i] = image.rgba[i + 3];
        p.argb[i + 1] = image.rgba[i];
        p.argb[i + 2] = image.rgba[i + 1];
        p.argb[i + 3] = image.rgba[i + 2];
    }
    return p;
}

std::vector<IconPixmap> tray_pixmaps() {
    std::vector<IconPixmap> out;
    auto img = decode_icon(tray_icon_png());
    if (!img) return out;
    // The pixmaps come out 32 first, then 64.
    for (int size : {32, 64}) out.push_back(to_pixmap(scale_icon(*img, size)));
    return out;
}

}  // namespace ostrel
