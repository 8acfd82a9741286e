#pragma once
// The size a decoder reads from a file's header, checked before anything is allocated for
// it: a header is a claim, and a few bytes can claim gigabytes of pixels. Header-only, so
// that the decoder helper programs use the same rule.

#include <cstdint>
#include <string>
#include <string_view>

namespace zeta::platform {

// The most pixels a decoder hands out. The largest camera frames are about 150 megapixels;
// a header that claims more is refused rather than trusted with an allocation.
inline constexpr std::int64_t kMaxDecodedPixels = 200'000'000;

// The largest image file read whole: that many pixels of three 8-byte samples (a colour FITS
// of doubles) and room for its headers. A larger file holds no frame a decoder would take.
inline constexpr std::uint64_t kMaxImageFileBytes = static_cast<std::uint64_t>(kMaxDecodedPixels) * 3 * 8 + (1u << 20);

// Why a decoder refuses a frame whose header claims width x height pixels, empty when it
// takes it: no pixels, more than any camera makes, or more than the bytes can code, at most
// pixelsPerByte pixels in each byte of the file (0: the coding has no such bound).
inline std::string claimedSizeRefusal(std::string_view format, std::int64_t width, std::int64_t height,
                                      std::uint64_t length, std::uint64_t pixelsPerByte) {
    const auto claim = [&] {
        return std::string(format) + " claims " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
    };
    if (width < 1 || height < 1) return claim() + ": no image";
    if (width > kMaxDecodedPixels || height > kMaxDecodedPixels / width)
        return claim() + ": more than any camera makes";
    const auto pixels = static_cast<std::uint64_t>(width * height);
    if (pixelsPerByte != 0 && length < (pixels + pixelsPerByte - 1) / pixelsPerByte)
        return claim() + ": more than its " + std::to_string(length) + " bytes can hold";
    return {};
}

// The one wording of a file that ends before what its header announces, whichever decoder
// finds it: "<format> cut short: its <length> bytes end <where>", where is "before ..." or
// "inside its header".
inline std::string cutShortReason(std::string_view format, std::uint64_t length, std::string_view where) {
    return std::string(format) + " cut short: its " + std::to_string(length) + " bytes end " + std::string(where);
}

} // namespace zeta::platform
