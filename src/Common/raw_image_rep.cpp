/*
 * Decodes a raw frame into a one-plane bitmap: the constructor runs decode() once and keeps the
 * reason it returns, and imageRepsWithData() turns a representation without pixels into an empty
 * list plus that reason. decode() reads the header, sets the layout from the pixel kind, refuses
 * claimed sizes the data cannot back, then hands the pixels to the bitmap, from a private
 * reordered copy for colour frames.
 */
#include "Common/raw_image_rep.h"

#include "imaging/raw_frame.h"
#include "platform/image/frame_size.h"

#include <cstdint>
#include <string>

INDIGO::RawImageRep::RawImageRep(const zeta::platform::Data& data) : data_(data) {
    failureReason_ = decode();
}

INDIGO::RawImageRep::~RawImageRep() = default;

bool INDIGO::RawImageRep::canInitWithData(const zeta::platform::Data& data) {
    return zeta::imaging::looksLikeRawFrame(data.span());
}

zeta::platform::ImageReps INDIGO::RawImageRep::imageRepsWithData(const zeta::platform::Data& data,
                                                                 std::string* reason) {
    auto rep = std::make_shared<RawImageRep>(data);
    // Failure is read from the missing bitmap; the kept reason is only passed on.
    if (rep->bitmapData() == nullptr) {
        if (reason) *reason = rep->failureReason();
        return {};
    }
    return {rep};
}

std::string INDIGO::RawImageRep::decode() {
    using zeta::imaging::RawFramePixels;
    const auto header = zeta::imaging::readRawFrameHeader(data_.span());
    if (!header) return "RAW frame header unreadable";
    const std::uint8_t* bytes = data_.bytes();

    zeta::platform::BitmapLayout layout;
    layout.pixelsWide = header->width;
    layout.pixelsHigh = header->height;
    switch (header->pixels) {
    // Gray8 leaves the layout as it is made.
    case RawFramePixels::Gray8:
        break;
    case RawFramePixels::Gray16LE:
        layout.bitsPerSample = 16;
        break;
    case RawFramePixels::BGR24:
        layout.samplesPerPixel = 3;
        layout.colorSpaceName = zeta::platform::ColorSpace::DeviceRGB;
        break;
    }
    // The pixels follow as they are: whether the bytes hold them all is checked below.
    if (std::string refusal =
            zeta::platform::claimedSizeRefusal("RAW frame", header->width, header->height, data_.length(), 0);
        !refusal.empty())
        return refusal;
    const auto pixelBytes = header->pixelBytes();
    // An empty result means the size could not be worked out from the header.
    if (!pixelBytes) return "RAW frame header unreadable";
    // The frame needs its header plus pixelBytes bytes; with fewer, the reason names the byte the
    // pixels would reach.
    if (*pixelBytes > data_.length() - kHeaderSize)
        return zeta::platform::cutShortReason("RAW frame", data_.length(),
                                              "before its pixels, which reach byte " +
                                                  std::to_string(kHeaderSize + *pixelBytes));

    // The bitmap only reads its planes; the received bytes stay as they are.
    auto* pixels = const_cast<unsigned char*>(bytes + kHeaderSize);
    if (header->pixels == RawFramePixels::BGR24) {
        swapped_ = zeta::platform::allocateBuffer(static_cast<std::size_t>(*pixelBytes));
        unsigned char* out = swapped_.get();
        // Exchanges the first and third byte of each pixel: bytes 10, 20, 30 become 30, 20, 10,
        // the red-first order DeviceRGB reads.
        for (std::uint64_t i = 0; i < *pixelBytes; i += 3) {
            out[i] = pixels[i + 2];
            out[i + 1] = pixels[i + 1];
            out[i + 2] = pixels[i];
        }
        // swapped_ keeps the copy alive as long as the representation.
        pixels = out;
    }
    unsigned char* planes[1] = {pixels};
    if (!initWithBitmapDataPlanes(planes, layout)) {
        // A refused bitmap keeps no copy.
        swapped_.reset();
        return "RAW frame size refused";
    }
    // An empty reason marks success.
    return {};
}
