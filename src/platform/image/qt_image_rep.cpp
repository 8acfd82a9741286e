// The Qt image readers (PNG, BMP, GIF, PPM and whatever plug-ins are installed), last in
// line. A size that no camera makes, or a PNG's that its bytes cannot code, is refused
// before decoding. Decoded images are repacked into rows without padding: 8- or 16-bit grey, 24-bit
// RGB, 48-bit RGB for 16-bit colour, 32-bit RGBA (alpha last, not premultiplied) with alpha.

#include "platform/image/bitmap_image_rep.h"
#include "platform/image/frame_size.h"
#include "platform/image/image_rep.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <climits>
#include <cstdint>
#include <cstring>

namespace zeta::platform {
namespace {

QByteArray view(const Data& data) {
    return QByteArray::fromRawData(reinterpret_cast<const char*>(data.bytes()), static_cast<qsizetype>(data.length()));
}

bool canInitWithData(const Data& data) {
    if (data.empty()) return false;
    QByteArray bytes = view(data);
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return false;
    return !QImageReader::imageFormat(&buffer).isEmpty();
}

// Whether the file itself is grey, never whether its pixels happen to be: a colour frame of
// grey pixels keeps the colour layout of the run it is in. A PNG says so by the colour type
// in its header; for the other formats the reader's format tells, a palette by its colours.
bool fileIsGrey(const Data& data, const QImage& image) {
    static constexpr unsigned char kPngStart[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                                                    0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    constexpr std::size_t kColourType = 25; // after the signature, the chunk's length and name, size, depth
    if (data.length() > kColourType && std::memcmp(data.bytes(), kPngStart, sizeof kPngStart) == 0)
        return data.bytes()[kColourType] == 0 || data.bytes()[kColourType] == 4; // grey, grey with alpha
    switch (image.format()) {
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
        return true;
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Indexed8:
        return image.isGrayscale(); // asks the colour table, not the pixels
    default:
        return false;
    }
}

std::shared_ptr<BitmapImageRep> repack(const QImage& source, bool grey) {
    QImage image;
    BitmapLayout layout;
    layout.pixelsWide = source.width();
    layout.pixelsHigh = source.height();
    const bool deep = source.depth() >= 48 || source.format() == QImage::Format_Grayscale16 ||
                      source.format() == QImage::Format_RGBX64 || source.format() == QImage::Format_RGBA64;
    if (grey && !source.hasAlphaChannel()) {
        image = source.convertToFormat(deep ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8);
        layout.bitsPerSample = deep ? 16 : 8;
        layout.samplesPerPixel = 1;
        layout.colorSpaceName = ColorSpace::CalibratedWhite;
    } else if (source.hasAlphaChannel()) {
        image = source.convertToFormat(QImage::Format_RGBA8888);
        layout.samplesPerPixel = 4;
        layout.hasAlpha = true;
        layout.bitmapFormat = BitmapFormatAlphaNonpremultiplied;
        layout.colorSpaceName = ColorSpace::DeviceRGB;
    } else if (deep) {
        image = source.convertToFormat(QImage::Format_RGBX64);
        layout.bitsPerSample = 16;
        layout.samplesPerPixel = 3;
        layout.colorSpaceName = ColorSpace::DeviceRGB;
    } else {
        image = source.convertToFormat(QImage::Format_RGB888);
        layout.samplesPerPixel = 3;
        layout.colorSpaceName = ColorSpace::DeviceRGB;
    }
    if (image.isNull()) return nullptr;
    auto rep = BitmapImageRep::withLayout(layout);
    if (!rep) return nullptr;
    const auto rowBytes = static_cast<std::size_t>(rep->bytesPerRow());
    for (int y = 0; y < image.height(); ++y) {
        unsigned char* out = rep->bitmapData() + rowBytes * static_cast<std::size_t>(y);
        const uchar* in = image.constScanLine(y);
        if (image.format() == QImage::Format_RGBX64) {
            // Drop the filler channel: R, G, B of 16 bits each.
            for (int x = 0; x < image.width(); ++x)
                std::memcpy(out + 6 * x, in + 8 * x, 6);
        } else {
            std::memcpy(out, in, rowBytes);
        }
    }
    return rep;
}

// Whether the bytes are a PNG that ends before its end chunk (IEND): a chunk runs past its
// bytes, or they stop between two chunks.
bool pngCutShort(const Data& data) {
    static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (data.length() < sizeof kSignature || std::memcmp(data.bytes(), kSignature, sizeof kSignature) != 0)
        return false;
    const auto be32 = [&](std::size_t at) {
        const std::uint8_t* p = data.bytes() + at;
        return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    };
    std::uint64_t at = 8; // past the signature
    while (at + 8 <= data.length()) {
        if (std::memcmp(data.bytes() + at + 4, "IEND", 4) == 0) return false;
        at += 12 + std::uint64_t(be32(static_cast<std::size_t>(at))); // length, name, data, check
    }
    return true;
}

// Deflate codes at most 1032 bytes in one, and a PNG row of 1-bit pixels holds 8 pixels in
// a byte. Other formats have no such floor (run lengths that skip rows, vector drawings).
std::uint64_t pixelsPerByte(const QByteArray& format) {
    return format == "png" ? 1032 * 8 : 0;
}

ImageReps imageRepsWithData(const Data& data, std::string* reason) {
    QByteArray bytes = view(data);
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // Qt's own limit (128 MB) would refuse frames well inside the bound checked below; its
    // deepest format holds 8 bytes a pixel.
    reader.setAllocationLimit(static_cast<int>(kMaxDecodedPixels * 8 / (1 << 20) + 1));
    // The size the header claims, when the reader can tell it without decoding.
    const QSize claimed = reader.size();
    const std::string format = reader.format().toUpper().toStdString();
    // Qt's words for a PNG cut short are those of any damage, and a cut file may be too short
    // for the size it claims: either way its bytes are missing, not its size made up.
    const auto cutShort = [&] {
        if (!pngCutShort(data)) return std::string();
        return cutShortReason("PNG", data.length(),
                              claimed.isValid() ? "before the " + std::to_string(claimed.width()) + " x " +
                                                      std::to_string(claimed.height()) + " pixels it claims"
                                                : std::string("inside its header"));
    };
    if (claimed.isValid()) {
        std::string refusal = claimedSizeRefusal(format, claimed.width(), claimed.height(), data.length(),
                                                 pixelsPerByte(reader.format()));
        if (!refusal.empty()) {
            if (claimedSizeRefusal(format, claimed.width(), claimed.height(), UINT64_MAX, 0).empty())
                if (std::string cut = cutShort(); !cut.empty()) refusal = cut;
            if (reason) *reason = refusal;
            return {};
        }
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        if (reason) {
            *reason = cutShort();
            if (reason->empty()) *reason = "image unreadable: " + reader.errorString().toStdString();
        }
        return {};
    }
    auto rep = repack(image, fileIsGrey(data, image));
    if (!rep) {
        if (reason) *reason = "image too large to convert";
        return {};
    }
    return {rep};
}

} // namespace

ImageRepClass qtImageRepClass() {
    return {"Qt", &canInitWithData, &imageRepsWithData};
}

} // namespace zeta::platform
