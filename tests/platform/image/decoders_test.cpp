// The built-in decoders on real files: JPEG with EXIF written by exiv2, PNGs written by Qt,
// a DNG made here, progressive JPEGs written by TurboJPEG and jpegtran, and every cut-short
// version of them.

#include "platform/image/camera_raw_decode.h"
#include "platform/image/image_properties.h"
#include "platform/image/picture.h"
#include "platform/image/progressive_jpeg.h"
#include "platform/system_log.h"
#include "tiff_bytes.h"

#include <QBuffer>
#include <QImage>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <turbojpeg.h>
#include <vector>

using zeta::platform::Data;
using zeta::platform::Picture;

namespace {

Data encode(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format, quality));
    return Data(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

Data fixture(const char* name) {
    return Data::contentsOfFile((std::string(ZETA_SOURCE_DIR "/tests/data/imaging/") + name).c_str());
}

Data ofBytes(const std::vector<std::uint8_t>& bytes) {
    return Data(bytes.data(), bytes.size());
}

std::uint16_t sample16(const zeta::platform::BitmapImageRep& rep, std::size_t i) {
    std::uint16_t v;
    std::memcpy(&v, rep.bitmapData() + 2 * i, 2);
    return v;
}

// Every prefix of the bytes (in steps) decodes to nothing or to a whole bitmap of the
// original's size, and never reads past the prefix.
void expectCutsHandled(const Data& data, std::int64_t width, std::int64_t height, std::size_t step) {
    for (std::size_t length = 0; length < data.length(); length += step) {
        SCOPED_TRACE(length);
        auto picture = Picture::withData(Data(data.bytes(), length));
        if (!picture) continue;
        auto rep = picture->firstBitmapImageRep();
        ASSERT_TRUE(rep);
        EXPECT_EQ(rep->pixelsWide(), width);
        EXPECT_EQ(rep->pixelsHigh(), height);
    }
}

// The JPEG with the size in its start-of-frame header replaced.
Data claimingSize(const Data& jpeg, int width, int height) {
    std::vector<std::uint8_t> bytes(jpeg.bytes(), jpeg.bytes() + jpeg.length());
    for (std::size_t i = 2; i + 9 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
            bytes[i + 5] = static_cast<std::uint8_t>(height >> 8);
            bytes[i + 6] = static_cast<std::uint8_t>(height);
            bytes[i + 7] = static_cast<std::uint8_t>(width >> 8);
            bytes[i + 8] = static_cast<std::uint8_t>(width);
            return ofBytes(bytes);
        }
    }
    ADD_FAILURE() << "no start of frame";
    return {};
}

} // namespace

TEST(Decoders, JpegColourAndGrey) {
    const Data jpeg = fixture("exif.jpg");
    EXPECT_EQ(zeta::platform::ImageRep::imageRepClassForData(jpeg)->name, "JPEG");
    auto picture = Picture::withData(jpeg);
    ASSERT_TRUE(picture);
    auto rep = picture->firstBitmapImageRep();
    EXPECT_EQ(rep->pixelsWide(), 64);
    EXPECT_EQ(rep->pixelsHigh(), 48);
    EXPECT_EQ(rep->bitsPerPixel(), 24);
    EXPECT_EQ(rep->bytesPerRow(), 64 * 3);
    EXPECT_EQ(rep->colorSpaceName(), zeta::platform::ColorSpace::DeviceRGB);

    QImage grey(16, 8, QImage::Format_Grayscale8);
    grey.fill(140);
    picture = Picture::withData(encode(grey, "JPEG", 100));
    ASSERT_TRUE(picture);
    rep = picture->firstBitmapImageRep();
    EXPECT_EQ(rep->bitsPerPixel(), 8);
    EXPECT_EQ(rep->bytesPerRow(), 16);
    EXPECT_NEAR(rep->bitmapData()[5], 140, 1);
}

TEST(Decoders, QtReadersRepackWithoutRowPadding) {
    QImage grey(3, 2, QImage::Format_Grayscale8);
    grey.fill(9);
    grey.setPixel(2, 1, qRgb(200, 200, 200));
    QImage grey16(3, 2, QImage::Format_Grayscale16);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            reinterpret_cast<std::uint16_t*>(grey16.scanLine(y))[x] = 0x1234;
    QImage rgb(3, 2, QImage::Format_RGB32);
    rgb.fill(qRgb(1, 2, 3));
    QImage rgba(3, 2, QImage::Format_ARGB32);
    rgba.fill(qRgba(10, 20, 30, 40));
    QImage rgb16(3, 2, QImage::Format_RGBX64);
    rgb16.fill(QColor::fromRgba64(0x1000, 0x2000, 0x3000));
    const struct {
        const char* name;
        QImage image;
        int bitsPerPixel;
        std::vector<int> firstBytes;
    } cases[] = {
        {"8-bit grey", grey, 8, {9, 9, 9, 9, 9, 200}},
        {"16-bit grey", grey16, 16, {0x34, 0x12}},
        {"RGB", rgb, 24, {1, 2, 3, 1, 2, 3}},
        {"RGBA", rgba, 32, {10, 20, 30, 40}},
        {"16-bit RGB", rgb16, 48, {0x00, 0x10, 0x00, 0x20, 0x00, 0x30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Data png = encode(c.image, "PNG");
        EXPECT_EQ(zeta::platform::ImageRep::imageRepClassForData(png)->name, "Qt");
        auto picture = Picture::withData(png);
        ASSERT_TRUE(picture);
        auto rep = picture->firstBitmapImageRep();
        EXPECT_EQ(rep->pixelsWide(), 3);
        EXPECT_EQ(rep->bitsPerPixel(), c.bitsPerPixel);
        EXPECT_EQ(rep->bytesPerRow(), 3 * c.bitsPerPixel / 8);
        EXPECT_EQ(std::vector<int>(rep->bitmapData(), rep->bitmapData() + c.firstBytes.size()), c.firstBytes);
    }
    // A PNG with alpha is not premultiplied, alpha last.
    auto rep = Picture::withData(encode(rgba, "PNG"))->firstBitmapImageRep();
    EXPECT_TRUE(rep->hasAlpha());
    EXPECT_EQ(rep->bitmapFormat() & zeta::platform::BitmapFormatAlphaFirst, 0u);
}

TEST(Decoders, APngKeepsItsOwnColourTypeWhateverItsPixels) {
    // A colour frame whose pixels happen to be grey stays colour, and a grey file grey: a run
    // of frames must keep one layout.
    QImage rgb(4, 2, QImage::Format_RGB32);
    rgb.fill(qRgb(77, 77, 77));
    QImage rgb16(4, 2, QImage::Format_RGBX64);
    rgb16.fill(QColor::fromRgba64(0x1234, 0x1234, 0x1234));
    QImage palette(4, 2, QImage::Format_Indexed8);
    palette.setColorTable({qRgb(0, 0, 0), qRgb(77, 77, 77)});
    palette.fill(1);
    QImage grey(4, 2, QImage::Format_Grayscale8);
    grey.fill(77);
    const struct {
        const char* name;
        QImage image;
        int colourType; // of the PNG header: 0 grey, 2 RGB, 3 palette
        int bitsPerPixel;
        std::vector<int> firstBytes;
    } cases[] = {
        {"grey RGB", rgb, 2, 24, {77, 77, 77, 77}},
        {"grey 16-bit RGB", rgb16, 2, 48, {0x34, 0x12, 0x34, 0x12, 0x34, 0x12}},
        {"grey palette", palette, 3, 24, {77, 77, 77, 77}},
        {"grey", grey, 0, 8, {77, 77}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Data png = encode(c.image, "PNG");
        ASSERT_GT(png.length(), 26u);
        ASSERT_EQ(png.bytes()[25], c.colourType); // signature, IHDR length and name, size, depth
        auto picture = Picture::withData(png);
        ASSERT_TRUE(picture);
        auto rep = picture->firstBitmapImageRep();
        EXPECT_EQ(rep->bitsPerPixel(), c.bitsPerPixel);
        EXPECT_EQ(rep->colorSpaceName(), c.bitsPerPixel == 8 ? zeta::platform::ColorSpace::CalibratedWhite
                                                             : zeta::platform::ColorSpace::DeviceRGB);
        EXPECT_EQ(std::vector<int>(rep->bitmapData(), rep->bitmapData() + c.firstBytes.size()), c.firstBytes);
    }
}

TEST(Decoders, CameraRawFromMemory) {
    const Data dng = ofBytes(tiff_bytes::dng(64, 48));
    EXPECT_EQ(zeta::platform::ImageRep::imageRepClassForData(dng)->name, "Camera raw");
    auto picture = Picture::withData(dng);
    ASSERT_TRUE(picture);
    auto rep = picture->firstBitmapImageRep();
    EXPECT_EQ(rep->pixelsWide(), 64);
    EXPECT_EQ(rep->pixelsHigh(), 48);
    EXPECT_EQ(rep->bitsPerSample(), 16);
    EXPECT_EQ(rep->samplesPerPixel(), 3);
    EXPECT_EQ(rep->bitsPerPixel(), 48);
    EXPECT_EQ(rep->bytesPerRow(), 64 * 6);
    // The sensor brightens from left to right.
    EXPECT_LT(sample16(*rep, 3 * (24 * 64 + 2) + 1), sample16(*rep, 3 * (24 * 64 + 60) + 1));

    // A plain TIFF is no raw file, and a raw signature alone is not enough.
    EXPECT_FALSE(zeta::platform::cameraRawImageRepClass().canInitWithData(ofBytes(tiff_bytes::plainTiff(8, 8))));
    EXPECT_FALSE(zeta::platform::cameraRawImageRepClass().canInitWithData(Data("II*\0garbage", 11)));
    EXPECT_TRUE(zeta::platform::cameraRawImageRepClass().canInitWithData(Data("FUJIFILM", 8)));
    EXPECT_TRUE(zeta::platform::cameraRawImageRepClass().imageRepsWithData(Data("FUJIFILM", 8), nullptr).empty());
}

TEST(Decoders, ARawFileThatFaultsTheLibraryOnlyFailsToDecode) {
    // Found by fuzzing: this directory makes LibRaw 0.20 fault while identifying the file.
    const Data damaged = fixture("damaged_raw.dng");
    ASSERT_FALSE(damaged.empty());
    EXPECT_EQ(zeta::platform::ImageRep::imageRepClassForData(damaged)->name, "Camera raw");
    EXPECT_EQ(Picture::withData(damaged), nullptr);
    // And the next good file still decodes.
    EXPECT_TRUE(Picture::withData(ofBytes(tiff_bytes::dng(64, 48))));
}

TEST(Decoders, CameraRawDirectoriesReachingPastTheFileNeverReachTheLibrary) {
    // Decoded in this process, as the helper does: the damaged directory would fault here.
    const auto decodes = [](const Data& data) {
        return zeta::platform::decodeCameraRaw(data.span(), [](const zeta::platform::CameraRawFrame& frame) {
            return frame.width == 64 && frame.height == 48 && frame.colours == 3;
        });
    };
    const auto good = tiff_bytes::dng(64, 48);
    EXPECT_TRUE(decodes(ofBytes(good)));
    EXPECT_FALSE(decodes(fixture("damaged_raw.dng")));
    // Cut inside the directory's values.
    EXPECT_FALSE(decodes(Data(good.data(), 200)));
}

TEST(Decoders, CutShortFilesAreHandled) {
    expectCutsHandled(fixture("exif.jpg"), 64, 48, 7);
    expectCutsHandled(ofBytes(tiff_bytes::dng(64, 48)), 64, 48, 61);
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(qRgb(90, 40, 10));
    expectCutsHandled(encode(image, "PNG"), 40, 30, 3);
}

TEST(Decoders, ImagePropertiesFromMemory) {
    const auto dng = zeta::platform::imagePropertiesWithData(ofBytes(tiff_bytes::dng(64, 48)));
    ASSERT_TRUE(dng);
    EXPECT_EQ(dng->value("{TIFF}").toMap().value("Make").toString(), "Zeta");
    EXPECT_EQ(dng->value("{TIFF}").toMap().value("Model").toString(), "Test DNG");
    const auto jpeg = zeta::platform::imagePropertiesWithData(fixture("exif.jpg"));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->value("{Exif}").toMap().value("ISOSpeedRatings").toInt(), 400);
    EXPECT_FALSE(zeta::platform::imagePropertiesWithData(Data("RAW1\x01\0\0\0\x01\0\0\0\x07", 13)));
    EXPECT_FALSE(zeta::platform::imagePropertiesWithData(Data()));
    // Video containers are not read, whatever sizes they claim.
    const std::uint8_t movie[] = {0, 0, 0, 0x14, 'f',  't',  'y',  'p',  'q', 't', ' ', ' ',
                                  0, 0, 0, 0,    0x7f, 0xff, 0xff, 0xff, 'm', 'o', 'o', 'v'};
    EXPECT_FALSE(zeta::platform::imagePropertiesWithData(Data(movie, sizeof movie)));
    // Cut-short files give what can be read, or nothing.
    const Data full = fixture("exif.jpg");
    for (std::size_t length = 0; length < full.length(); length += 13)
        (void)zeta::platform::imagePropertiesWithData(Data(full.bytes(), length));
}

TEST(Decoders, JpegSizesNoCameraMakesOrTheBytesCannotHoldAreRefusedBeforeDecoding) {
    const Data small = fixture("exif.jpg"); // 2142 bytes
    // A camera's largest frame, flat: about 6 bits for each 8 x 8 block.
    QImage full(11648, 8736, QImage::Format_Grayscale8);
    full.fill(90);
    const struct {
        const char* name;
        Data data;
        std::int64_t width, height; // 0 when refused
        std::string reason;
    } cases[] = {
        {"16000 x 16000 in 2 KB", claimingSize(small, 16000, 16000), 0, 0,
         "JPEG claims 16000 x 16000 pixels: more than any camera makes"},
        {"10000 x 8000 in 2 KB", claimingSize(small, 10000, 8000), 0, 0,
         "JPEG claims 10000 x 8000 pixels: more than its 2142 bytes can hold"},
        {"a 100-megapixel camera's full frame", encode(full, "JPEG", 75), 11648, 8736, ""},
        // Arithmetic coding spends next to nothing on a flat block.
        {"flat 12 megapixels arithmetic-coded in 128 bytes", fixture("arithmetic_4000x3000.jpg"), 4000, 3000, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        const auto picture = Picture::withData(c.data, &reason);
        if (c.width == 0) {
            EXPECT_FALSE(picture);
            EXPECT_EQ(reason, c.reason);
            continue;
        }
        ASSERT_TRUE(picture) << reason;
        const auto rep = picture->firstBitmapImageRep();
        EXPECT_EQ(rep->pixelsWide(), c.width);
        EXPECT_EQ(rep->pixelsHigh(), c.height);
        const std::size_t last = static_cast<std::size_t>(rep->bytesPerPlane()) - 1;
        EXPECT_NEAR(rep->bitmapData()[last], c.width == 4000 ? 100 : 90, 1);
    }
}

TEST(Decoders, AJpegCutShortKeepsItsPictureAndSaysSo) {
    std::vector<std::string> log;
    const auto previous = zeta::platform::setSystemLogHandler([&](std::string_view entry) { log.emplace_back(entry); });
    QImage image(256, 128, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x, y * 2, (x * y) & 0xFF));
    const Data whole = encode(image, "JPEG", 90);
    std::string reason = "left from before";
    const auto wholePicture = Picture::withData(whole, &reason);
    ASSERT_TRUE(wholePicture);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(reason, "");

    const std::size_t length = whole.length() * 2 / 3;
    const auto picture = Picture::withData(Data(whole.bytes(), length), &reason);
    zeta::platform::setSystemLogHandler(previous);
    ASSERT_TRUE(picture);
    const auto rep = picture->firstBitmapImageRep();
    EXPECT_EQ(rep->pixelsWide(), 256);
    EXPECT_EQ(rep->pixelsHigh(), 128);
    // The rows that arrived are the picture's.
    const std::size_t firstRows = 16 * 256 * 3;
    EXPECT_EQ(std::memcmp(rep->bitmapData(), wholePicture->firstBitmapImageRep()->bitmapData(), firstRows), 0);
    // Said with the picture, for the window that shows it; the library's words in the log.
    EXPECT_EQ(reason,
              "JPEG cut short: its " + std::to_string(length) + " bytes end before the 256 x 128 pixels it claims");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("cut short"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find(std::to_string(length) + " bytes"), std::string::npos) << log[0];
}

namespace {

std::uint32_t crc32(const std::uint8_t* bytes, std::size_t length) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// The PNG with the size in its header replaced, and the header's checksum made good.
Data pngClaimingSize(const Data& png, std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> bytes(png.bytes(), png.bytes() + png.length());
    const auto put = [&](std::size_t at, std::uint32_t v) {
        for (int b = 0; b < 4; ++b)
            bytes[at + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(v >> (24 - 8 * b));
    };
    put(16, width);
    put(20, height);
    put(29, crc32(bytes.data() + 12, 17)); // over the chunk's name and its 13 bytes
    return ofBytes(bytes);
}

} // namespace

TEST(Decoders, PngSizesNoCameraMakesOrTheBytesCannotHoldAreRefusedBeforeDecoding) {
    QImage grey(8, 8, QImage::Format_Grayscale8);
    grey.fill(3);
    const Data png = encode(grey, "PNG");
    const struct {
        std::uint32_t width, height;
        std::string reason;
    } cases[] = {
        {16000, 16000, "PNG claims 16000 x 16000 pixels: more than any camera makes"},
        {10000, 8000,
         "PNG claims 10000 x 8000 pixels: more than its " + std::to_string(png.length()) + " bytes can hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        std::string reason;
        EXPECT_FALSE(Picture::withData(pngClaimingSize(png, c.width, c.height), &reason));
        EXPECT_EQ(reason, c.reason);
    }
    // The checksum is made good: the same header with its own size still decodes.
    EXPECT_TRUE(Picture::withData(pngClaimingSize(png, 8, 8)));
}

TEST(Decoders, LargePicturesWithinTheFrameBoundDecode) {
    // Qt's own allocation limit of 128 MB refused these.
    QImage grey(8000, 8000, QImage::Format_Grayscale8);
    grey.fill(77);
    QImage deep(6000, 4000, QImage::Format_RGBX64);
    deep.fill(QColor::fromRgba64(qRgba64(0x1234, 0x5678, 0x9ABC, 0xFFFF)));
    const struct {
        const char* name;
        Data png;
        int bitsPerPixel;
        std::vector<std::uint16_t> last; // the last pixel's samples
    } cases[] = {
        {"8000 x 8000 grey", encode(grey, "PNG", 0), 8, {77}},
        {"6000 x 4000 16-bit RGB", encode(deep, "PNG", 0), 48, {0x1234, 0x5678, 0x9ABC}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        const auto picture = Picture::withData(c.png, &reason);
        ASSERT_TRUE(picture) << reason;
        const auto rep = picture->firstBitmapImageRep();
        EXPECT_EQ(rep->bitsPerPixel(), c.bitsPerPixel);
        const std::size_t samples = c.last.size();
        const std::size_t last = static_cast<std::size_t>(rep->pixelsWide() * rep->pixelsHigh()) - 1;
        for (std::size_t s = 0; s < samples; ++s)
            EXPECT_EQ(c.bitsPerPixel == 8 ? rep->bitmapData()[last] : sample16(*rep, last * samples + s), c.last[s]);
    }
}

TEST(Decoders, AJpegCutShortOfItsSizeSaysItIsCutShort) {
    QImage noise(1000, 1000, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, qRgb((x * 7919 + y * 104729) & 0xFF, (x * y) & 0xFF, (x ^ y) & 0xFF));
    const Data whole = encode(noise, "JPEG", 90);
    std::string reason;
    EXPECT_FALSE(Picture::withData(Data(whole.bytes(), 700), &reason));
    EXPECT_EQ(reason, "JPEG cut short: its 700 bytes end before the 1000 x 1000 pixels it claims");
    // A whole file claiming more than its bytes hold still says that.
    EXPECT_FALSE(Picture::withData(claimingSize(fixture("exif.jpg"), 10000, 8000), &reason));
    EXPECT_EQ(reason, "JPEG claims 10000 x 8000 pixels: more than its 2142 bytes can hold");
}

TEST(Decoders, AFileCutShortSaysSoAndOtherRefusalsSayWhy) {
    const auto dng = tiff_bytes::dng(64, 48);
    const Data wholeDng = ofBytes(dng);
    const std::string dngEnd = std::to_string(dng.size());
    QImage noise(200, 150, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, qRgb((x * 7919 + y * 104729) & 0xFF, (x * y) & 0xFF, (x ^ y) & 0xFF));
    const Data png = encode(noise, "PNG");
    // A flat picture packs into so few bytes that a cut of it is too short for its size.
    QImage flat(4000, 3000, QImage::Format_Grayscale8);
    flat.fill(40);
    const Data flatPng = encode(flat, "PNG");
    // A TIFF that names a camera but holds an ordinary grey picture, no raw image.
    tiff_bytes::Writer named;
    named.addText(271, "Zeta");
    for (const auto& [tag, value] : std::vector<std::pair<std::uint16_t, std::uint32_t>>{
             {256, 8}, {257, 8}, {258, 8}, {259, 1}, {262, 1}, {273, 0}, {277, 1}, {278, 8}, {279, 64}})
        named.add(tag, tag == 256 || tag == 257 || tag >= 273 ? 4 : 3, {value});
    const auto notRaw = named.build(std::vector<std::uint8_t>(64, 128));
    // A whole PNG damaged inside its pixels, not cut.
    std::vector<std::uint8_t> damaged(png.bytes(), png.bytes() + png.length());
    for (std::size_t i = 100; i < 140; ++i)
        damaged[i] ^= 0x5A;
    const struct {
        const char* name;
        Data data;
        std::string reason;
    } cases[] = {
        // The library's "Input/output error" is data missing from the bytes, not a disk's fault.
        {"a DNG cut inside its pixels", Data(dng.data(), 3000),
         "camera raw file cut short: its 3000 bytes end before its image data, which reach byte " + dngEnd},
        {"a DNG cut before its pixels", Data(dng.data(), 600),
         "camera raw file cut short: its 600 bytes end before its image data, which reach byte " + dngEnd},
        {"a DNG cut inside its directory", Data(dng.data(), 200), "camera raw file's directories reach past its bytes"},
        {"a raw signature alone", Data("FUJIFILM", 8),
         "camera raw file damaged or cut short: its data end before the decoder is through"},
        {"a picture naming a camera", ofBytes(notRaw),
         "camera raw file of a kind Zeta does not read, or no camera raw file at all"},
        {"a PNG cut inside its pixels", Data(png.bytes(), png.length() / 2),
         "PNG cut short: its " + std::to_string(png.length() / 2) + " bytes end before the 200 x 150 pixels it claims"},
        {"a PNG cut before its end chunk", Data(png.bytes(), png.length() - 12),
         "PNG cut short: its " + std::to_string(png.length() - 12) +
             " bytes end before the 200 x 150 pixels it claims"},
        {"a PNG cut inside its header", Data(png.bytes(), 20), "PNG cut short: its 20 bytes end inside its header"},
        {"a PNG cut shorter than its size needs", Data(flatPng.bytes(), 300),
         "PNG cut short: its 300 bytes end before the 4000 x 3000 pixels it claims"},
        {"a whole PNG damaged in its pixels", ofBytes(damaged), "image unreadable: Unable to read image data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        EXPECT_FALSE(Picture::withData(c.data, &reason));
        EXPECT_EQ(reason, c.reason);
    }
    // The whole files decode.
    EXPECT_TRUE(Picture::withData(wholeDng));
    EXPECT_TRUE(Picture::withData(png));
    EXPECT_TRUE(Picture::withData(flatPng));
}

namespace {

struct TurboJpeg {
    explicit TurboJpeg(bool compress) : handle(compress ? tjInitCompress() : tjInitDecompress()) {}
    ~TurboJpeg() { tjDestroy(handle); }
    TurboJpeg(const TurboJpeg&) = delete;
    TurboJpeg& operator=(const TurboJpeg&) = delete;
    tjhandle handle;
};

// A picture with detail in every block: gradients, stripes and noise.
QImage textured(int width, int height, bool grey) {
    QImage image(width, height, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    std::uint32_t state = 7;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image.scanLine(y);
        for (int x = 0; x < width * (grey ? 1 : 3); ++x) {
            state = state * 1664525u + 1013904223u;
            row[x] = static_cast<std::uint8_t>(x / 3 + y / 2 + ((x / 13 + y / 7) % 2) * 60 + (state >> 27));
        }
    }
    return image;
}

// TurboJPEG's encoding, progressive unless asked otherwise.
Data turboEncode(const QImage& image, int subsampling, bool progressive = true) {
    TurboJpeg tj(true);
    unsigned char* bytes = nullptr;
    unsigned long length = 0;
    const bool grey = image.format() == QImage::Format_Grayscale8;
    EXPECT_EQ(tjCompress2(tj.handle, image.constBits(), image.width(), static_cast<int>(image.bytesPerLine()),
                          image.height(), grey ? TJPF_GRAY : TJPF_RGB, &bytes, &length, subsampling, 90,
                          progressive ? TJFLAG_PROGRESSIVE : 0),
              0);
    Data data(bytes, length);
    tjFree(bytes);
    return data;
}

// TurboJPEG's decoding of the same bytes, warnings and all, in packed rows.
std::vector<std::uint8_t> turboDecode(const Data& jpeg, bool grey) {
    TurboJpeg tj(false);
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    EXPECT_EQ(tjDecompressHeader3(tj.handle, jpeg.bytes(), jpeg.length(), &width, &height, &subsampling, &colorspace),
              0);
    std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height) * (grey ? 1 : 3));
    if (tjDecompress2(tj.handle, jpeg.bytes(), jpeg.length(), pixels.data(), width, 0, height,
                      grey ? TJPF_GRAY : TJPF_RGB, 0) != 0) {
        EXPECT_EQ(tjGetErrorCode(tj.handle), TJERR_WARNING) << tjGetErrorStr2(tj.handle);
    }
    return pixels;
}

std::vector<std::uint8_t> pixelsOf(const zeta::platform::BitmapImageRep& rep) {
    return {rep.bitmapData(), rep.bitmapData() + rep.bytesPerPlane()};
}

// The progressive JPEG with its last scan repeated until it has the number of scans asked:
// the library warns of the repeats and goes on.
Data withScans(const Data& jpeg, int scans) {
    const std::uint8_t* bytes = jpeg.bytes();
    std::vector<std::size_t> starts; // of each start-of-scan marker
    for (std::size_t at = 2; at + 1 < jpeg.length(); ++at)
        if (bytes[at] == 0xFF && bytes[at + 1] == 0xDA) starts.push_back(at);
    const std::size_t end = jpeg.length() - 2; // the end-of-image marker
    EXPECT_TRUE(!starts.empty() && bytes[end] == 0xFF && bytes[end + 1] == 0xD9);
    std::vector<std::uint8_t> out(bytes, bytes + end);
    for (std::size_t n = starts.size(); n < static_cast<std::size_t>(scans); ++n)
        out.insert(out.end(), bytes + starts.back(), bytes + end);
    out.insert(out.end(), bytes + end, bytes + jpeg.length());
    return ofBytes(out);
}

} // namespace

TEST(Decoders, AProgressiveJpegDecodesAsTurboJpegDoesAndAsItsSequentialTwin) {
    // Wide enough that the coefficients of rows done with are given back while the picture
    // is still coming out.
    const QImage colour = textured(2050, 1540, false);
    const QImage grey = textured(2001, 1203, true);
    const struct {
        const char* name;
        Data progressive;
        Data sequential; // the same picture and quality; empty when there is none
        bool grey;
    } cases[] = {
        {"colour 4:2:0", turboEncode(colour, TJSAMP_420), turboEncode(colour, TJSAMP_420, false), false},
        {"colour 4:4:4", turboEncode(colour, TJSAMP_444), turboEncode(colour, TJSAMP_444, false), false},
        {"grey", turboEncode(grey, TJSAMP_GRAY), turboEncode(grey, TJSAMP_GRAY, false), true},
        {"arithmetic-coded", fixture("progressive_arithmetic.jpg"), fixture("exif.jpg"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        const auto picture = Picture::withData(c.progressive, &reason);
        ASSERT_TRUE(picture) << reason;
        const auto rep = picture->firstBitmapImageRep();
        EXPECT_EQ(rep->bitsPerPixel(), c.grey ? 8 : 24);
        const auto pixels = pixelsOf(*rep);
        EXPECT_TRUE(pixels == turboDecode(c.progressive, c.grey));
        EXPECT_TRUE(pixels == turboDecode(c.sequential, c.grey));
    }
}

TEST(Decoders, AProgressiveJpegCutShortKeepsItsPictureAndSaysSo) {
    std::vector<std::string> log;
    const auto previous = zeta::platform::setSystemLogHandler([&](std::string_view entry) { log.emplace_back(entry); });
    const Data whole = turboEncode(textured(2050, 1540, false), TJSAMP_420);
    // Cut inside the later scans: every row has its first coefficients, and the library
    // smooths the blocks that lack the rest.
    const Data cut(whole.bytes(), whole.length() * 3 / 4);
    std::string reason;
    const auto picture = Picture::withData(cut, &reason);
    zeta::platform::setSystemLogHandler(previous);
    ASSERT_TRUE(picture) << reason;
    const auto rep = picture->firstBitmapImageRep();
    EXPECT_EQ(rep->pixelsWide(), 2050);
    EXPECT_EQ(rep->pixelsHigh(), 1540);
    EXPECT_TRUE(pixelsOf(*rep) == turboDecode(cut, false));
    EXPECT_EQ(reason, "JPEG cut short: its " + std::to_string(cut.length()) +
                          " bytes end before the 2050 x 1540 pixels it claims");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("cut short"), std::string::npos) << log[0];

    // Every prefix of a small one.
    expectCutsHandled(fixture("progressive_arithmetic.jpg"), 64, 48, 5);
    expectCutsHandled(turboEncode(textured(40, 24, true), TJSAMP_GRAY), 40, 24, 3);
}

TEST(Decoders, AProgressiveJpegOfTooManyScansIsRefused) {
    const Data jpeg = turboEncode(textured(64, 48, false), TJSAMP_420);
    const Data most = withScans(jpeg, zeta::platform::kMaxJpegScans);
    std::string reason;
    const auto picture = Picture::withData(most, &reason);
    ASSERT_TRUE(picture) << reason;
    EXPECT_TRUE(pixelsOf(*picture->firstBitmapImageRep()) == turboDecode(most, false));
    EXPECT_FALSE(Picture::withData(withScans(jpeg, zeta::platform::kMaxJpegScans + 1), &reason));
    EXPECT_EQ(reason, "JPEG data undecodable: Progressive JPEG image has more than 500 scans");
}

namespace {

double virtualBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) return 1024.0 * std::atof(line.c_str() + 7);
    return 0;
}

} // namespace

TEST(Decoders, AProgressiveJpegLetsGoOfItsCoefficientsWhetherItDecodesOrNot) {
    // 96 MB of coefficients, mapped and filled by the first scan. The second scan names a
    // component the frame does not have: the library gives up there.
    QImage flat(4000, 4000, QImage::Format_RGB888);
    flat.fill(qRgb(30, 90, 150));
    const Data whole = turboEncode(flat, TJSAMP_444);
    std::vector<std::uint8_t> bytes(whole.bytes(), whole.bytes() + whole.length());
    std::vector<std::size_t> scans;
    for (std::size_t at = 2; at + 1 < bytes.size(); ++at)
        if (bytes[at] == 0xFF && bytes[at + 1] == 0xDA) scans.push_back(at);
    ASSERT_GE(scans.size(), 2u);
    bytes[scans[1] + 5] = 0x7F; // the scan's first component
    const Data damaged = ofBytes(bytes);

    std::string reason;
    const auto refused = [&] {
        EXPECT_FALSE(Picture::withData(damaged, &reason));
        EXPECT_EQ(reason.rfind("JPEG data undecodable: ", 0), 0u) << reason;
    };
    // The bitmaps' blocks are kept for the next frames of their size.
    refused();
    EXPECT_TRUE(Picture::withData(whole, &reason)) << reason;
    const double before = virtualBytes();
    for (int i = 0; i < 5; ++i)
        refused();
    EXPECT_TRUE(Picture::withData(whole, &reason)) << reason;
    // Left behind, the coefficients would be 576 MB; a sanitizer's quarantine of released
    // blocks stays under 256 MB.
    EXPECT_LT(virtualBytes() - before, 400e6);
}
