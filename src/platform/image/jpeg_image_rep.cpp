// JPEG through TurboJPEG: grey JPEGs become 8-bit grey bitmaps, colour ones 24-bit RGB.
// CMYK and YCCK files are left to the Qt readers, which convert them; damaged files are
// refused here, and so is a size that no camera makes or the file's bytes cannot code. A
// file cut short keeps its picture (the missing rows come out flat), and says so with it.
// Progressive files go through libjpeg instead (progressive_jpeg.h), so as to hold their
// coefficients and the bitmap no more than one at a time.

#include "platform/image/bitmap_image_rep.h"
#include "platform/image/frame_size.h"
#include "platform/image/image_rep.h"
#include "platform/image/progressive_jpeg.h"
#include "platform/system_log.h"

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <turbojpeg.h>

namespace zeta::platform {
namespace {

struct HandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Decompressor = std::unique_ptr<void, HandleCloser>;

struct Header {
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
};

bool readHeader(void* handle, const Data& data, Header& h) {
    return tjDecompressHeader3(handle, data.bytes(), static_cast<unsigned long>(data.length()), &h.width, &h.height,
                               &h.subsampling, &h.colorspace) == 0;
}

// The second byte of the start-of-frame marker (0xC0 to 0xCF: its coding), 0 when none is
// found. The markers before it are walked by their lengths, within the bytes.
std::uint8_t frameMarker(const Data& data) {
    const std::uint8_t* bytes = data.bytes();
    std::size_t at = 2;
    while (at + 4 <= data.length() && bytes[at] == 0xFF) {
        const std::uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) {
            ++at; // fill byte
            continue;
        }
        const bool startOfFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) return marker;
        at += 2 + (std::size_t(bytes[at + 2]) << 8 | bytes[at + 3]);
    }
    return 0;
}

bool arithmeticCoded(const Data& data) {
    return frameMarker(data) >= 0xC9;
}

// Huffman or arithmetic-coded progressive: the kinds libjpeg decodes.
bool progressive(const Data& data) {
    const std::uint8_t marker = frameMarker(data);
    return marker == 0xC2 || marker == 0xCA;
}

// Whether the bytes end with the end-of-image marker (trailing zeros some writers add
// aside): a file without it was cut short.
bool ended(const Data& data) {
    std::size_t end = data.length();
    while (end > 2 && data.bytes()[end - 1] == 0)
        --end;
    return end >= 4 && data.bytes()[end - 2] == 0xFF && data.bytes()[end - 1] == 0xD9;
}

std::string cutShort(const Header& h, const Data& data) {
    return cutShortReason("JPEG", data.length(),
                          "before the " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                              " pixels it claims");
}

// Huffman coding spends at least one bit on every 8 x 8 block of the full-size component,
// in the scan that codes its first value: a file holds at most 512 pixels in each byte.
// Arithmetic coding has no such floor; only the camera bound holds for it. A file cut short
// of what its size needs says so: its bytes are missing, not its size made up.
std::string sizeRefusal(const Header& h, const Data& data) {
    const std::uint64_t pixelsPerByte = arithmeticCoded(data) ? 0 : 8 * 64;
    std::string refusal = claimedSizeRefusal("JPEG", h.width, h.height, data.length(), pixelsPerByte);
    if (!refusal.empty() && !ended(data) &&
        claimedSizeRefusal("JPEG", h.width, h.height, std::uint64_t(-1), pixelsPerByte).empty())
        return cutShort(h, data);
    return refusal;
}

// The library's warnings name what it made up for: at the end of the bytes, rows it never
// received. The log keeps its words; a file cut short also says so beside its picture, in
// *reason.
void noteWarning(const Data& data, const Header& h, const char* warning, std::string* reason) {
    const bool premature = std::strstr(warning, "Premature end") != nullptr;
    systemLog("JPEG of " + std::to_string(data.length()) + " bytes " +
              (premature ? "cut short, the rows past its end are flat: " : "damaged, decoded as far as it goes: ") +
              warning);
    if (premature && reason) *reason = cutShort(h, data);
}

bool canInitWithData(const Data& data) {
    static constexpr unsigned char kStart[] = {0xFF, 0xD8, 0xFF};
    if (data.length() < 3 || data.bytes()[0] != kStart[0] || data.bytes()[1] != kStart[1] ||
        data.bytes()[2] != kStart[2] || data.length() > ULONG_MAX)
        return false;
    // Every JPEG but CMYK and YCCK ones is ours, damaged ones included: they fail here.
    Decompressor handle(tjInitDecompress());
    Header h;
    if (!handle || !readHeader(handle.get(), data, h)) return true;
    return h.colorspace != TJCS_CMYK && h.colorspace != TJCS_YCCK;
}

ImageReps imageRepsWithData(const Data& data, std::string* reason) {
    Decompressor handle(tjInitDecompress());
    Header h;
    if (!handle || !readHeader(handle.get(), data, h)) {
        if (reason) *reason = "JPEG header unreadable";
        return {};
    }
    if (std::string refusal = sizeRefusal(h, data); !refusal.empty()) {
        if (reason) *reason = refusal;
        return {};
    }
    const bool grey = h.colorspace == TJCS_GRAY;
    BitmapLayout layout;
    layout.pixelsWide = h.width;
    layout.pixelsHigh = h.height;
    layout.samplesPerPixel = grey ? 1 : 3;
    layout.colorSpaceName = grey ? ColorSpace::CalibratedWhite : ColorSpace::DeviceRGB;
    // The progressive decoder writes every row, and a page of the bitmap is best first
    // touched when its row comes out, as the coefficients above it are given back.
    const bool multiScan = progressive(data);
    auto rep = multiScan ? BitmapImageRep::withLayoutToFill(layout) : BitmapImageRep::withLayout(layout);
    if (!rep) {
        if (reason) *reason = "JPEG image size refused";
        return {};
    }
    if (multiScan) {
        const JpegDecodeResult result =
            decodeProgressiveJpeg(data, {rep->bitmapData(), rep->bytesPerRow(), h.width, h.height, grey});
        if (!result.failure.empty()) {
            if (reason) *reason = "JPEG data undecodable: " + result.failure;
            return {};
        }
        if (!result.warning.empty()) noteWarning(data, h, result.warning.c_str(), reason);
        return {rep};
    }
    // A damaged or cut-short stream still fills every row (missing blocks come out flat), and
    // the library reports it as a warning: such a frame is shown as far as it goes.
    const int rc =
        tjDecompress2(handle.get(), data.bytes(), static_cast<unsigned long>(data.length()), rep->bitmapData(), h.width,
                      static_cast<int>(rep->bytesPerRow()), h.height, grey ? TJPF_GRAY : TJPF_RGB, TJFLAG_LIMITSCANS);
    if (rc != 0 && tjGetErrorCode(handle.get()) != TJERR_WARNING) {
        if (reason) *reason = std::string("JPEG data undecodable: ") + tjGetErrorStr2(handle.get());
        return {};
    }
    if (rc != 0) noteWarning(data, h, tjGetErrorStr2(handle.get()), reason);
    return {rep};
}

} // namespace

ImageRepClass jpegImageRepClass() {
    return {"JPEG", &canInitWithData, &imageRepsWithData};
}

} // namespace zeta::platform
