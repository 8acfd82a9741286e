/*
 * Draws a synthetic star field. fieldStars places the same stars for a given frame size from a
 * fixed seed, with the brightest at the centre. starFieldGrey fills a float sky with noise seeded
 * by the frame, adds each star as a Gaussian of width starSigma(defocus), optionally draws the
 * mask's spikes over the central star, and rounds the result to 8-bit samples. starFieldJPEG
 * encodes that buffer with TurboJPEG. The local Lcg drives all randomness, so the results repeat
 * across machines.
 */
#include "platform/camera/star_field.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <turbojpeg.h>

namespace zeta::platform {
namespace {

// Samples start uniformly between 16 and 24.
constexpr double kSky = 20;
constexpr double kSkyNoise = 4; // uniform, +- around the sky
constexpr double kBrightestFlux = 1800;
constexpr int kStars = 120;
// No other star comes this close to the brightest one, so a click or a mask's spikes there
// see it alone.
constexpr double kClearance = 200;
constexpr double kMaskHalfSize = 160;

// A small generator of our own: the field must look the same on every machine.
struct Lcg {
    std::uint64_t state;
    // Advances the state, wrapping mod 2^64, and scales its top 53 bits into [0, 1).
    double next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    }
};

// Dividing the flux by 2πσ² makes the added samples sum to about the flux; at σ 1.2 the central
// star peaks near 199 above the sky.
void addStar(std::vector<float>& sky, int width, int height, const FieldStar& star, double sigma) {
    const double peak = star.flux / (2 * std::numbers::pi * sigma * sigma);
    // At defocus 10 (σ 2.7) the box reaches 12 pixels each way.
    const int reach = static_cast<int>(std::ceil(4 * sigma)) + 1;
    const int x0 = std::max(0, static_cast<int>(star.x) - reach),
              x1 = std::min(width - 1, static_cast<int>(star.x) + reach);
    const int y0 = std::max(0, static_cast<int>(star.y) - reach),
              y1 = std::min(height - 1, static_cast<int>(star.y) + reach);
    const double k = -1 / (2 * sigma * sigma);
    for (int y = y0; y <= y1; ++y) {
        float* row = &sky[static_cast<std::size_t>(y) * static_cast<std::size_t>(width)];
        const double dy = y - star.y;
        for (int x = x0; x <= x1; ++x) {
            const double dx = x - star.x;
            row[x] += static_cast<float>(peak * std::exp((dx * dx + dy * dy) * k));
        }
    }
}

// Three spikes crossing at the star: the central one shifted sideways with the defocus.
void addMask(std::vector<float>& sky, int width, int height, const FieldStar& star, double defocus) {
    const double rad = std::numbers::pi / 180;
    struct Spike {
        double nx, ny, offset, peak;
    };
    // Gives the unit normal of a line through the star at `degrees` from the x axis, with y
    // upward; offset moves the line along that normal.
    const auto spike = [&](double degrees, double offset, double peak) {
        return Spike{-std::sin(degrees * rad), std::cos(degrees * rad), offset, peak};
    };
    // At defocus 10 the central spike sits 3 pixels off the star, while the side spikes stay on
    // it.
    const double central = 10, side = 20;
    const Spike spikes[3] = {spike(central, 0.3 * defocus, 90), spike(central + side, 0, 60),
                             spike(central - side, 0, 60)};
    const double sigma = 1.0 + 0.02 * std::abs(defocus);
    const double k = -1 / (2 * sigma * sigma);
    const int x0 = std::max(0, static_cast<int>(star.x - kMaskHalfSize));
    const int x1 = std::min(width - 1, static_cast<int>(star.x + kMaskHalfSize));
    const int y0 = std::max(0, static_cast<int>(star.y - kMaskHalfSize));
    const int y1 = std::min(height - 1, static_cast<int>(star.y + kMaskHalfSize));
    for (int y = y0; y <= y1; ++y) {
        float* row = &sky[static_cast<std::size_t>(y) * static_cast<std::size_t>(width)];
        const double dy = star.y - y; // the spikes' angles count with y upward
        for (int x = x0; x <= x1; ++x) {
            const double dx = x - star.x;
            double v = 0;
            for (const Spike& s : spikes) {
                // Signed distance from the pixel to the spike's line; past 6 sigma the term is
                // skipped.
                const double d = dx * s.nx + dy * s.ny - s.offset;
                if (std::abs(d) < 6 * sigma) v += s.peak * std::exp(d * d * k);
            }
            row[x] += static_cast<float>(v);
        }
    }
}

} // namespace

// Stars are placed by rejection from a fixed seed, so one size always gives the same list. With
// twenty tries per wanted star, a small frame may end with fewer than kStars.
std::vector<FieldStar> fieldStars(int width, int height) {
    std::vector<FieldStar> stars;
    if (width <= 0 || height <= 0) return stars;
    const FieldStar brightest{width / 2.0, height / 2.0, kBrightestFlux};
    stars.push_back(brightest);
    Lcg random{0x5EED};
    const double margin = 12;
    for (int tries = 0; static_cast<int>(stars.size()) < kStars && tries < kStars * 20; ++tries) {
        FieldStar star;
        star.x = margin + random.next() * std::max(0.0, width - 2 * margin);
        star.y = margin + random.next() * std::max(0.0, height - 2 * margin);
        // Mostly faint, a few bright: fluxes spread evenly on a log scale.
        star.flux = 150 * std::pow(10.0, random.next() * 1.0);
        if (std::hypot(star.x - brightest.x, star.y - brightest.y) < kClearance) continue;
        stars.push_back(star);
    }
    return stars;
}

// The sign is ignored: 1.2 pixels in focus, 2.7 at 10 steps either way.
double starSigma(double defocus) {
    return 1.2 + 0.15 * std::abs(defocus);
}

std::vector<std::uint8_t> starFieldGrey(const StarFieldScene& scene) {
    const int width = scene.width, height = scene.height;
    if (width <= 0 || height <= 0) return {};
    std::vector<float> sky(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    // The frame number changes only the noise; the stars have their own seed.
    Lcg noise{0x9E3779B97F4A7C15ULL ^ scene.frame};
    for (float& v : sky)
        v = static_cast<float>(kSky + (2 * noise.next() - 1) * kSkyNoise);
    const std::vector<FieldStar> stars = fieldStars(width, height);
    const double sigma = starSigma(scene.defocus);
    for (const FieldStar& star : stars)
        addStar(sky, width, height, star, sigma);
    // front() is the central star, and it exists because the size is positive.
    if (scene.bahtinovMask) addMask(sky, width, height, stars.front(), scene.defocus);

    std::vector<std::uint8_t> grey(sky.size());
    // Rounds, then clamps, so bright cores saturate at 255 instead of wrapping.
    std::transform(sky.begin(), sky.end(), grey.begin(),
                   [](float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); });
    return grey;
}

std::vector<std::uint8_t> starFieldJPEG(const StarFieldScene& scene) {
    std::vector<std::uint8_t> grey = starFieldGrey(scene);
    if (grey.empty()) return {};
    std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
    if (!handle) return {};
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int failed = tjCompress2(handle.get(), grey.data(), scene.width, 0, scene.height, TJPF_GRAY, &jpeg, &size,
                                   TJSAMP_GRAY, 92, 0);
    // Takes ownership of the encoder's buffer before the failure check, so it is freed on both
    // paths; the returned vector holds a copy.
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(jpeg, tjFree);
    if (failed) return {};
    return std::vector<std::uint8_t>(jpeg, jpeg + size);
}

// Only the exact value 1 enables the mask.
bool simulatedBahtinovMask() {
    const char* value = std::getenv("ZETA_SIMULATED_BAHTINOV");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

} // namespace zeta::platform
