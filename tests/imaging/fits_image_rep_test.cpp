/*
 * Tests how FITS bytes become bitmaps and, when they don't, the failure reason given in words.
 * Frames are built card by card with fits_bytes, or read from sample files and then altered, and
 * decoded through FITSImageRep. Grey images come out as 16- or 8-bit samples, and three-plane
 * images as interleaved 8-bit RGB. Several tests compare this reading with other paths: the
 * library decoder run in this process, decoding in helper processes from a HelperPool, the
 * primary-header check that picks between plain reading and the library, and the rice tile walker.
 * Tests that go through Picture or Image register the FITS class first, so that those look at FITS
 * at all.
 */
#include "imaging/fits_image_rep.h"

#include "fits_bytes.h"
#include "imaging/fits_library_decode.h"
#include "imaging/fits_primary_header.h"
#include "imaging/fits_rice_check.h"
#include "imaging/image.h"
#include "platform/image/helper_pool.h"
#include "platform/image/picture.h"
#include "platform/system_log.h"

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using fits_bytes::appendData;
using fits_bytes::header;

namespace {

// Wraps the vector's bytes as the platform's Data so they can be handed to the decoders.
zeta::platform::Data dataOf(const std::vector<std::uint8_t>& bytes) {
    return zeta::platform::Data(bytes.data(), bytes.size());
}

// Returns the first representation made from the bytes. It is null when none is made, or when the
// first is not a FITSImageRep.
std::shared_ptr<FITSIO::FITSImageRep> decode(const std::vector<std::uint8_t>& bytes) {
    auto reps = FITSIO::FITSImageRep::imageRepsWithData(dataOf(bytes));
    if (reps.empty()) return nullptr;
    return std::dynamic_pointer_cast<FITSIO::FITSImageRep>(reps.front());
}

// Reads the i-th 16-bit sample in host byte order. memcpy is used because the bitmap's bytes need
// not be aligned for a uint16_t.
std::uint16_t sample16(const zeta::platform::BitmapImageRep& rep, std::size_t i) {
    std::uint16_t v;
    std::memcpy(&v, rep.bitmapData() + 2 * i, 2);
    return v;
}

// The folder where the python3-astropy package puts its test files. AstropyTestFiles skips itself
// when the folder is absent.
const std::filesystem::path kAstropyData = "/usr/lib/python3/dist-packages/astropy/io/fits/tests/data";

zeta::platform::Data astropyFile(const char* name) {
    return zeta::platform::Data::contentsOfFile((kAstropyData / name).c_str());
}

} // namespace

TEST(FITSImageRep, SignatureIsSimple) {
    // The six bytes "SIMPLE" alone are accepted. Five bytes of it, an extension's keyword, or no
    // bytes at all are not.
    EXPECT_TRUE(FITSIO::FITSImageRep::canInitWithData(zeta::platform::Data("SIMPLE", 6)));
    EXPECT_FALSE(FITSIO::FITSImageRep::canInitWithData(zeta::platform::Data("SIMPL", 5)));
    EXPECT_FALSE(FITSIO::FITSImageRep::canInitWithData(zeta::platform::Data("XTENSION", 8)));
    EXPECT_FALSE(FITSIO::FITSImageRep::canInitWithData(zeta::platform::Data()));
}

TEST(FITSImageRep, TwoAxisImagesBecomeGreyBitmapsInFileOrder) {
    auto bytes16 = header({{"BITPIX", "16"}, {"NAXIS", "2"}, {"NAXIS1", "3"}, {"NAXIS2", "2"}, {"BZERO", "32768"}});
    // Each stored value is v - 32768, and BZERO adds 32768 back, so pixel i must read exactly i.
    appendData(bytes16, std::vector<int>{0 - 32768, 1 - 32768, 2 - 32768, 3 - 32768, 4 - 32768, 5 - 32768}, 2);
    auto rep = decode(bytes16);
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->pixelsWide(), 3);
    EXPECT_EQ(rep->pixelsHigh(), 2);
    EXPECT_EQ(rep->bitsPerSample(), 16);
    EXPECT_EQ(rep->samplesPerPixel(), 1);
    EXPECT_EQ(rep->bitsPerPixel(), 16);
    EXPECT_EQ(rep->bytesPerRow(), 6);
    EXPECT_EQ(rep->bitmapFormat(), 0u);
    EXPECT_FALSE(rep->hasAlpha());
    EXPECT_FALSE(rep->isPlanar());
    EXPECT_EQ(rep->colorSpaceName(), zeta::platform::ColorSpace::CalibratedWhite);
    EXPECT_EQ(rep->bufferSize(), 12u);
    // Samples come out in the file's order, row by row, with no flip of rows.
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(sample16(*rep, i), i);

    auto bytes8 = header({{"BITPIX", "8"}, {"NAXIS", "2"}, {"NAXIS1", "2"}, {"NAXIS2", "2"}});
    appendData(bytes8, std::vector<int>{7, 8, 9, 250}, 1);
    rep = decode(bytes8);
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->bitsPerPixel(), 8);
    EXPECT_EQ(rep->bytesPerRow(), 2);
    // Unscaled 8-bit bytes pass through unchanged, 250 included.
    EXPECT_EQ(std::vector<int>(rep->bitmapData(), rep->bitmapData() + 4), (std::vector<int>{7, 8, 9, 250}));
}

TEST(FITSImageRep, ThreeAxisImagesInterleavePlanesIntoRGB) {
    auto bytes16 = header(
        {{"BITPIX", "16"}, {"NAXIS", "3"}, {"NAXIS1", "2"}, {"NAXIS2", "1"}, {"NAXIS3", "3"}, {"BZERO", "32768"}});
    // The planes are stored one after another. Pixel 0 takes 0x1234, 0xFF00 and 0x00FF from the
    // three planes, and pixel 1 takes 0x0100, 0x0200 and 0x0300.
    appendData(bytes16,
               std::vector<int>{0x1234 - 32768, 0x0100 - 32768, 0xFF00 - 32768, 0x0200 - 32768, 0x00FF - 32768,
                                0x0300 - 32768},
               2);
    auto rep = decode(bytes16);
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->bitsPerPixel(), 24);
    EXPECT_EQ(rep->bitsPerSample(), 8);
    EXPECT_EQ(rep->samplesPerPixel(), 3);
    EXPECT_EQ(rep->colorSpaceName(), zeta::platform::ColorSpace::DeviceRGB);
    // Each 16-bit value keeps only its high byte: 0x1234 gives 0x12, 0xFF00 gives 0xFF and 0x00FF
    // gives 0, then 1, 2 and 3 for the second pixel.
    EXPECT_EQ(std::vector<int>(rep->bitmapData(), rep->bitmapData() + 6),
              (std::vector<int>{0x12, 0xFF, 0x00, 1, 2, 3}));

    // Eight bits, and a fourth plane that is not read.
    auto bytes8 = header({{"BITPIX", "8"}, {"NAXIS", "3"}, {"NAXIS1", "2"}, {"NAXIS2", "1"}, {"NAXIS3", "4"}});
    appendData(bytes8, std::vector<int>{10, 11, 20, 21, 30, 31, 40, 41}, 1);
    rep = decode(bytes8);
    ASSERT_TRUE(rep);
    // Pixel 0 takes 10, 20 and 30 from the first three planes. The fourth plane's 40 and 41 appear
    // nowhere.
    EXPECT_EQ(std::vector<int>(rep->bitmapData(), rep->bitmapData() + 6), (std::vector<int>{10, 20, 30, 11, 21, 31}));
}

TEST(FITSImageRep, ValuesOutsideUnsignedSixteenBitsAreClamped) {
    // Signed data without BZERO (more than one vector's worth of samples).
    const std::vector<int> signedValues = {-5, 7, 32767, -32768, 0, 1, -1, 300, 12, -7, 5};
    auto bytes = header({{"BITPIX", "16"}, {"NAXIS", "2"}, {"NAXIS1", "11"}, {"NAXIS2", "1"}});
    appendData(bytes, signedValues, 2);
    auto rep = decode(bytes);
    ASSERT_TRUE(rep);
    for (std::size_t i = 0; i < signedValues.size(); ++i)
        EXPECT_EQ(sample16(*rep, i), std::max(0, signedValues[i]));

    // Scaled data above 65535.
    bytes = header({{"BITPIX", "16"}, {"NAXIS", "2"}, {"NAXIS1", "2"}, {"NAXIS2", "1"}, {"BSCALE", "4"}});
    appendData(bytes, std::vector<int>{100, 30000}, 2);
    rep = decode(bytes);
    ASSERT_TRUE(rep);
    // With BSCALE 4, 100 becomes 400, and 30000 becomes 120000, which is clamped to 65535.
    EXPECT_EQ(sample16(*rep, 0), 400);
    EXPECT_EQ(sample16(*rep, 1), 65535);

    // Colour planes of signed data: negative values give 0, the rest their high byte.
    bytes = header({{"BITPIX", "16"}, {"NAXIS", "3"}, {"NAXIS1", "1"}, {"NAXIS2", "1"}, {"NAXIS3", "3"}});
    appendData(bytes, std::vector<int>{-300, 0x1234, 0x7FFF}, 2);
    rep = decode(bytes);
    ASSERT_TRUE(rep);
    // -300 is below zero and gives 0, 0x1234 gives its high byte 0x12, and 0x7FFF gives 0x7F.
    EXPECT_EQ(std::vector<int>(rep->bitmapData(), rep->bitmapData() + 3), (std::vector<int>{0, 0x12, 0x7F}));
}

TEST(FITSImageRep, LargeFramesMatchTheLibrarysConversion) {
    // The direct reading of unscaled frames against the library's own reading (BSCALE 1.0
    // written as 1.00000001 takes the library's path).
    std::vector<int> values(1000);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<int>(i * 65 % 65536) - 32768;
    const auto frame = [&](const char* bscale) {
        auto bytes = header({{"BITPIX", "16"},
                             {"NAXIS", "2"},
                             {"NAXIS1", "40"},
                             {"NAXIS2", "25"},
                             {"BZERO", "32768"},
                             {"BSCALE", bscale}});
        appendData(bytes, values, 2);
        return decode(bytes);
    };
    auto direct = frame("1.0");
    // A BSCALE that differs from 1 only in its tenth decimal still counts as scaled, so this frame
    // takes the library's path.
    auto library = frame("1.0000000001");
    ASSERT_TRUE(direct && library);
    for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(sample16(*direct, i), values[i] + 32768) << i;
        // The library's scaled result may be one off the exact value, while the direct reading
        // must match it exactly.
        ASSERT_NEAR(sample16(*library, i), values[i] + 32768, 1) << i;
    }
}

TEST(FITSImageRep, FramesSplitAcrossThreadsDecodeEveryPixel) {
    // Over a million pixels of odd width: the plain reading splits them into chunks that
    // begin at unaligned samples. Each case: bit depth, planes, BZERO, the expected 8- or
    // 16-bit output sample of stored value v.
    constexpr long kWidth = 1201, kHeight = 1001;
    // 1201 * 1001 = 1202201 pixels. The width is odd, so chunk boundaries fall at unaligned
    // samples.
    constexpr std::size_t n = std::size_t(kWidth) * kHeight;
    const auto stored = [](std::size_t i) {
        // Multiplies the index by a large constant and keeps bits 16 to 31, then shifts them into
        // -32768..32767. This gives values that vary from pixel to pixel across the whole range.
        return static_cast<int>((i * 2654435761u) >> 16 & 0xFFFF) - 32768;
    };
    struct Case {
        int bitpix;
        int planes;
        bool offset;
    };
    // Cases: grey with and without BZERO, three 16-bit planes, and three 8-bit planes. The 8-bit
    // case stores only the low byte of each value.
    for (const Case c : {Case{16, 1, true}, Case{16, 1, false}, Case{16, 3, true}, Case{8, 3, false}}) {
        SCOPED_TRACE(testing::Message() << c.bitpix << " bits, " << c.planes << " planes");
        std::vector<std::pair<std::string, std::string>> cards = {{"BITPIX", std::to_string(c.bitpix)},
                                                                  {"NAXIS", c.planes == 1 ? "2" : "3"},
                                                                  {"NAXIS1", std::to_string(kWidth)},
                                                                  {"NAXIS2", std::to_string(kHeight)}};
        if (c.planes == 3) cards.emplace_back("NAXIS3", "3");
        if (c.offset) cards.emplace_back("BZERO", "32768");
        auto bytes = header(cards);
        std::vector<int> values(n * static_cast<std::size_t>(c.planes));
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = c.bitpix == 8 ? (stored(i) & 0xFF) : stored(i);
        appendData(bytes, values, c.bitpix / 8);
        auto rep = decode(bytes);
        ASSERT_TRUE(rep);
        const auto expected = [&](std::size_t i) {
            if (c.bitpix == 8) return values[i];
            // With BZERO the offset is added back. Without it, negative values clamp to 0.
            return c.offset ? values[i] + 32768 : std::max(0, values[i]);
        };
        if (c.planes == 1) {
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(sample16(*rep, i), expected(i)) << i;
        } else {
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t p = 0; p < 3; ++p) {
                    // Plane p of pixel i was stored at p * n + i. It must land at byte 3 * i + p,
                    // reduced to its high byte when the samples are 16-bit.
                    const int value = c.bitpix == 8 ? expected(p * n + i) : expected(p * n + i) >> 8;
                    ASSERT_EQ(rep->bitmapData()[3 * i + p], value) << i << " plane " << p;
                }
        }
    }
}

TEST(FITSImageRep, EightBitPixelsOutliveTheCallersBytes) {
    // Unscaled 8-bit pixels are shown from the bytes themselves, which the bitmap keeps.
    std::shared_ptr<FITSIO::FITSImageRep> rep;
    {
        auto bytes = header({{"BITPIX", "8"}, {"NAXIS", "2"}, {"NAXIS1", "3"}, {"NAXIS2", "2"}});
        appendData(bytes, std::vector<int>{1, 2, 3, 4, 5, 255}, 1);
        // The vector is destroyed at the end of this block, so the check below can only pass if
        // the representation holds the pixels in storage of its own.
        rep = decode(bytes);
    }
    ASSERT_TRUE(rep);
    EXPECT_EQ(std::vector<int>(rep->bitmapData(), rep->bitmapData() + 6), (std::vector<int>{1, 2, 3, 4, 5, 255}));
}

TEST(FITSImageRep, UnpaddedFileDecodes) {
    auto bytes = header({{"BITPIX", "8"}, {"NAXIS", "2"}, {"NAXIS1", "3"}, {"NAXIS2", "1"}});
    // The data end three bytes after the header, with no padding up to a 2880-byte record, and
    // still decode.
    bytes.insert(bytes.end(), {1, 2, 3});
    auto rep = decode(bytes);
    ASSERT_TRUE(rep);
    EXPECT_EQ(std::vector<int>(rep->bitmapData(), rep->bitmapData() + 3), (std::vector<int>{1, 2, 3}));
}

TEST(FITSImageRep, FramesThatGiveNoRepresentation) {
    const auto withData = [](std::vector<std::pair<std::string, std::string>> cards, std::size_t values, int width) {
        auto bytes = header(cards);
        appendData(bytes, std::vector<int>(values, 1), width);
        return bytes;
    };
    // 40 * 40 16-bit samples make 3200 bytes of data after a 2880-byte header, so the data reach
    // byte 6080. Every cut below stops short of that.
    auto good = withData({{"BITPIX", "16"}, {"NAXIS", "2"}, {"NAXIS1", "40"}, {"NAXIS2", "40"}}, 1600, 2);
    const auto cut = [&](std::size_t length) {
        return std::vector<std::uint8_t>(good.begin(), good.begin() + length);
    };
    // Starts with the signature, so canInitWithData accepts it, but no header follows.
    std::string garbage = "SIMPLE is not how this file goes on";
    // Each says why, in words the log and the image window can show.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"garbage after SIMPLE", std::vector<std::uint8_t>(garbage.begin(), garbage.end()), "FITS bytes unreadable"},
        {"header cut short", cut(1000), "FITS cut short: its 1000 bytes end before its data, which reach byte 6080"},
        {"no data", cut(2880), "FITS cut short: its 2880 bytes end before its data, which reach byte 6080"},
        {"data cut short", cut(2880 + 1600),
         "FITS cut short: its 4480 bytes end before its data, which reach byte 6080"},
        {"one byte of data missing", cut(2880 + 3199),
         "FITS cut short: its 6079 bytes end before its data, which reach byte 6080"},
        {"floating point", withData({{"BITPIX", "-32"}, {"NAXIS", "2"}, {"NAXIS1", "2"}, {"NAXIS2", "2"}}, 4, 4),
         "FITS image with NAXIS 2 and BITPIX -32: only 2 or 3 axes of 8 or 16 bits are shown"},
        {"32-bit integers", withData({{"BITPIX", "32"}, {"NAXIS", "2"}, {"NAXIS1", "2"}, {"NAXIS2", "2"}}, 4, 4),
         "FITS image with NAXIS 2 and BITPIX 32: only 2 or 3 axes of 8 or 16 bits are shown"},
        {"one axis", withData({{"BITPIX", "8"}, {"NAXIS", "1"}, {"NAXIS1", "4"}}, 4, 1),
         "FITS image with NAXIS 1 and BITPIX 8: only 2 or 3 axes of 8 or 16 bits are shown"},
        {"four axes",
         withData({{"BITPIX", "8"}, {"NAXIS", "4"}, {"NAXIS1", "1"}, {"NAXIS2", "1"}, {"NAXIS3", "3"}, {"NAXIS4", "1"}},
                  3, 1),
         "FITS image with NAXIS 4 and BITPIX 8: only 2 or 3 axes of 8 or 16 bits are shown"},
        {"zero width", withData({{"BITPIX", "8"}, {"NAXIS", "2"}, {"NAXIS1", "0"}, {"NAXIS2", "5"}}, 0, 1),
         "FITS claims 0 x 5 pixels: no image"},
        {"zero height", withData({{"BITPIX", "8"}, {"NAXIS", "2"}, {"NAXIS1", "5"}, {"NAXIS2", "0"}}, 0, 1),
         "FITS claims 5 x 0 pixels: no image"},
        {"two colour planes",
         withData({{"BITPIX", "8"}, {"NAXIS", "3"}, {"NAXIS1", "2"}, {"NAXIS2", "2"}, {"NAXIS3", "2"}}, 8, 1),
         "FITS colour image with fewer than 3 planes"},
        {"absurd size, little data",
         withData({{"BITPIX", "16"}, {"NAXIS", "2"}, {"NAXIS1", "200000"}, {"NAXIS2", "200000"}}, 16, 2),
         "FITS claims 200000 x 200000 pixels: more than any camera makes"},
        {"larger than any camera, little data",
         withData({{"BITPIX", "8"}, {"NAXIS", "2"}, {"NAXIS1", "16000"}, {"NAXIS2", "16000"}}, 16, 1),
         "FITS claims 16000 x 16000 pixels: more than any camera makes"},
        {"width beyond 32 bits",
         withData({{"BITPIX", "8"}, {"NAXIS", "2"}, {"NAXIS1", "99999999999"}, {"NAXIS2", "1"}}, 16, 1), nullptr},
        {"no image at all", header({{"BITPIX", "8"}, {"NAXIS", "0"}}), nullptr},
    };
    // Registration lets Picture::withData below try this class, so the reason it returns comes
    // from the FITS decoder.
    zeta::platform::ImageRep::registerImageRepClass<FITSIO::FITSImageRep>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Refused bytes give no representation. A representation built directly from them has no
        // bitmap, zero width and a reason that is never empty, even where the exact words are not
        // checked.
        EXPECT_TRUE(FITSIO::FITSImageRep::imageRepsWithData(dataOf(c.bytes)).empty());
        FITSIO::FITSImageRep rep(dataOf(c.bytes));
        EXPECT_EQ(rep.bitmapData(), nullptr);
        EXPECT_EQ(rep.pixelsWide(), 0);
        EXPECT_FALSE(rep.failureReason().empty());
        if (c.reason) {
            EXPECT_EQ(rep.failureReason(), c.reason);
        }
        // The platform treats the bytes as undecodable, and passes the reason on.
        std::string reason;
        EXPECT_EQ(zeta::platform::Picture::withData(dataOf(c.bytes), &reason), nullptr);
        EXPECT_EQ(reason, rep.failureReason());
    }
    // The uncut frame gives an empty reason, so the reasons above come from the damage alone.
    EXPECT_EQ(FITSIO::FITSImageRep(dataOf(good)).failureReason(), "");
}

TEST(FITSImageRep, EveryCutOfARealCaptureIsRefusedCleanly) {
    const auto data =
        zeta::platform::Data::contentsOfFile(ZETA_SOURCE_DIR "/tests/data/imaging/simulator_ccd_96x64.fits");
    // The file is six records of 2880 bytes. The data end earlier, at 2880 + 12288 = 15168, and
    // the rest is padding.
    ASSERT_EQ(data.length(), 17280u);
    ASSERT_TRUE(decode(std::vector<std::uint8_t>(data.bytes(), data.bytes() + data.length())));
    // The data end at 2880 + 96 * 64 * 2; anything shorter must not be read past its end.
    const std::size_t dataEnd = 2880 + 96 * 64 * 2;
    // Steps of 97 up to 6000 bytes, then of 1001, stopping short of the data's end. Every length
    // must be refused without a read beyond it.
    for (std::size_t length = 0; length < dataEnd; length += (length < 6000 ? 97 : 1001)) {
        SCOPED_TRACE(length);
        EXPECT_TRUE(FITSIO::FITSImageRep::imageRepsWithData(zeta::platform::Data(data.bytes(), length)).empty());
    }
    // Exactly the data, without the trailing padding, is enough to decode.
    EXPECT_FALSE(FITSIO::FITSImageRep::imageRepsWithData(zeta::platform::Data(data.bytes(), dataEnd)).empty());
}

TEST(FITSImageRep, TileCompressedFramesWithSaneTilesOnly) {
    // fpack of a 24 x 16 16-bit frame: a star of 31000 at column 12, row 8 on 1000.
    const auto data =
        zeta::platform::Data::contentsOfFile(ZETA_SOURCE_DIR "/tests/data/imaging/compressed_24x16.fits.fz");
    auto rep = decode(std::vector<std::uint8_t>(data.bytes(), data.bytes() + data.length()));
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->pixelsWide(), 24);
    EXPECT_EQ(rep->pixelsHigh(), 16);
    EXPECT_EQ(sample16(*rep, 0), 1000);
    // Row 8, column 12 is sample 8 * 24 + 12 = 204.
    EXPECT_EQ(sample16(*rep, 8 * 24 + 12), 31000);

    const std::string tile = "ZTILE1  =                   24";
    // Replaces the tile width 24 with one that does not match the 24-pixel row, zero, a value that
    // is not a number, an outsized value and a negative one. The last case turns a ZNAME2 card
    // into a second ZTILE2.
    const std::pair<std::string, std::string> cases[] = {
        {tile, "ZTILE1  =                   25"},
        {tile, "ZTILE1  =                    0"},
        {tile, "ZTILE1  =                   `2"},
        {tile, "ZTILE1  =           999999999"},
        {tile, "ZTILE1  =                   -3"},
        // A second ZTILE2, not a number: which of the two the library reads depends on where
        // it last read.
        {"ZNAME2  = 'BYTEPIX '", "ZTILE2  = 'BYTEPIX '"},
    };
    for (const auto& [card, replacement] : cases) {
        SCOPED_TRACE(replacement);
        std::string text(reinterpret_cast<const char*>(data.bytes()), data.length());
        const auto at = text.find(card);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, card.size(), replacement);
        // A zero tile would have the library divide by it.
        EXPECT_TRUE(FITSIO::FITSImageRep::imageRepsWithData(zeta::platform::Data(text.data(), text.size())).empty());
        // Also where the bytes end inside the header's last record, which the library reads
        // padded.
        const auto end = text.find("END     ", at);
        ASSERT_NE(end, std::string::npos);
        // The asserts above make sure the cut falls inside a record rather than on a record
        // boundary.
        ASSERT_NE((end + 80) % 2880, 0u);
        EXPECT_TRUE(FITSIO::FITSImageRep::imageRepsWithData(zeta::platform::Data(text.data(), end + 80)).empty());
    }
}

TEST(FITSImageRep, CompressedTilesPointingPastTheHeapAreRefused) {
    const auto data =
        zeta::platform::Data::contentsOfFile(ZETA_SOURCE_DIR "/tests/data/imaging/compressed_24x16.fits.fz");
    std::vector<std::uint8_t> bytes(data.bytes(), data.bytes() + data.length());
    // The table follows the extension's header: rows of two big-endian 32-bit words, the
    // length and the heap offset of each tile.
    std::size_t end = 0;
    for (std::size_t at = 2880; at + 80 <= bytes.size(); at += 80) {
        if (std::memcmp(&bytes[at], "END     ", 8) == 0) {
            end = at;
            break;
        }
    }
    ASSERT_GT(end, 0u);
    // The extension's header ends with the 2880-byte record that holds its END card, and the table
    // of tiles begins at the next record.
    const std::size_t table = (end / 2880 + 1) * 2880;
    ASSERT_TRUE(decode(bytes));
    // The first tile's length, the first tile's offset, and the offset in row 15 of the table,
    // each at 8 bytes per row.
    for (const std::size_t word : {table, table + 4, table + 8 * 15 + 4}) {
        SCOPED_TRACE(word - table);
        auto damaged = bytes;
        damaged[word] = 0x10; // a length or offset of some 268 million
        EXPECT_FALSE(decode(damaged));
    }
}

TEST(FITSImageRep, ATileThatFaultsTheDecompressorOnlyFailsToDecode) {
    // Found by fuzzing: CFITSIO's rice decompressor reads far past this damaged tile.
    const auto damaged =
        zeta::platform::Data::contentsOfFile(ZETA_SOURCE_DIR "/tests/data/imaging/damaged_tile.fits.fz");
    ASSERT_FALSE(damaged.empty());
    // The damaged tile is refused rather than ending the process, and the good file read after it
    // shows that nothing was left broken.
    EXPECT_TRUE(FITSIO::FITSImageRep::imageRepsWithData(damaged).empty());
    // The next good file still decodes.
    const auto good =
        zeta::platform::Data::contentsOfFile(ZETA_SOURCE_DIR "/tests/data/imaging/compressed_24x16.fits.fz");
    EXPECT_FALSE(FITSIO::FITSImageRep::imageRepsWithData(good).empty());

    // Where the library runs in place (the helper itself), the damaged tile is walked first
    // and refused before the library reads it.
    using FITSIO::FITSImageRep;
    // Passing decodeFitsWithLibrary as the decoder runs the library in this process. Only the walk
    // of the tiles stands between it and the damaged tile.
    const FITSImageRep inPlace(damaged, &zeta::imaging::decodeFitsWithLibrary);
    EXPECT_FALSE(inPlace.bitmapData());
    EXPECT_EQ(inPlace.failureReason(), "FITS compressed tiles damaged");
    EXPECT_TRUE(FITSImageRep(good, &zeta::imaging::decodeFitsWithLibrary).bitmapData());
}

TEST(FITSImageRep, AHelperThatDiesInTheMiddleOfAFrameFailsThatFrameAndTheNextFrameDecodes) {
    // The real helper, through a script that stops the first one before it reads its frame:
    // the test ends it there.
    const auto folder = std::filesystem::current_path();
    const auto script = folder / "stopping_helper.sh", pidFile = folder / "helper.pid";
    // The first run records its own pid and stops itself with SIGSTOP. Once the pid file exists,
    // later runs exec the real helper directly.
    std::ofstream(script) << "#!/bin/sh\n"
                          << "if [ ! -e '" << pidFile.string() << "' ]; then echo $$ > '" << pidFile.string()
                          << "'; kill -STOP $$; fi\n"
                          << "exec '" << FITS_HELPER_PATH << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    zeta::platform::HelperPool helpers(script.string(), std::chrono::seconds(60));
    const auto inHelper = [&helpers](const zeta::platform::Data& bytes) {
        return FITSIO::FITSImageRep::decodeInHelperOf(helpers, bytes);
    };
    const auto frame =
        zeta::platform::Data::contentsOfFile(ZETA_SOURCE_DIR "/tests/data/imaging/compressed_24x16.fits.fz");

    std::string failure;
    // Decoding blocks while the helper is stopped, so it runs on its own thread while this one
    // watches the helper.
    std::thread decoding([&] { failure = FITSIO::FITSImageRep(frame, inHelper).failureReason(); });
    // Once the helper has stopped itself, with the frame on its way.
    const auto stopped = [&] {
        std::ifstream pid(pidFile);
        int number = 0;
        if (!(pid >> number)) return 0;
        std::ifstream stat("/proc/" + std::to_string(number) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The state letter follows the last ')' of /proc/pid/stat. rfind is used because the
        // command name in parentheses may itself hold ')'. 'T' means stopped.
        const auto state = line.rfind(')');
        return state != std::string::npos && line.compare(state, 3, ") T") == 0 ? number : 0;
    };
    int pid = 0;
    // Polls every 5 ms, up to 2000 times, which is about ten seconds.
    for (int i = 0; i < 2000 && (pid = stopped()) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    decoding.join();
    EXPECT_EQ(failure, "FITS library failed on these bytes: its helper ended by SIGKILL");

    // The next frame goes to a helper of its own, and decodes.
    const FITSIO::FITSImageRep next(frame, inHelper);
    EXPECT_TRUE(next.bitmapData()) << next.failureReason();
    EXPECT_EQ(next.pixelsWide(), 24);
    // The killed helper is not reused: the pool has started exactly two helpers, the stopped one
    // and a new one.
    EXPECT_EQ(helpers.started(), 2u);

    // A frame that ends the library itself, and the frame after it.
    const auto fault =
        zeta::platform::Data::contentsOfFile(ZETA_SOURCE_DIR "/tests/data/imaging/column_name_fills_field.fits");
    ASSERT_FALSE(fault.empty());
    EXPECT_EQ(FITSIO::FITSImageRep(fault, inHelper).failureReason(),
              "FITS library failed on these bytes: its helper ended by SIGABRT");
    // After a helper ends by SIGABRT, the next frame still decodes.
    EXPECT_TRUE(FITSIO::FITSImageRep(frame, inHelper).bitmapData());
    std::filesystem::remove(script);
    std::filesystem::remove(pidFile);
}

TEST(FITSImageRep, BytesThatFaultTheLibraryAreRefusedWithTheirCauseAndTheNextFrameShows) {
    // Each of these ended any process that read it with the library: a rice block size of 0
    // (a division by zero); a table column named by 71 unquoted digits (the library overruns
    // its own block); and, as fuzzing found, a second BITPIX card, which had the library size
    // the data one way and read them another.
    const auto packed =
        zeta::platform::Data::contentsOfFile(ZETA_SOURCE_DIR "/tests/data/imaging/compressed_24x16.fits.fz");
    std::string riceZero(reinterpret_cast<const char*>(packed.bytes()), packed.length());
    const std::string blockSize = "ZVAL1   =                   32";
    ASSERT_NE(riceZero.find(blockSize), std::string::npos);
    // A rice block size of 0 in place of 32.
    riceZero.replace(riceZero.find(blockSize), blockSize.size(), "ZVAL1   =                    0");

    auto overlong = header({{"BITPIX", "8"}, {"NAXIS", "0"}, {"EXTEND", "T"}});
    std::string table;
    for (const char* c :
         {"XTENSION= 'BINTABLE'", "BITPIX  =                    8", "NAXIS   =                    2",
          "NAXIS1  =                    4", "NAXIS2  =                   10", "PCOUNT  =                    0",
          "GCOUNT  =                    1", "TFIELDS =                    1",
          "TTYPE1  =12345678901234567890123456789012345678901234567890123456789012345678901", "TFORM1  = 'J       '",
          "END"})
        table += (std::string(c) + std::string(80, ' ')).substr(0, 80);
    overlong.insert(overlong.end(), table.begin(), table.end());
    fits_bytes::pad(overlong, ' ');
    appendData(overlong, std::vector<int>(10, 7), 4);

    // As fuzzing found, a damaged card of the primary header, which the library reads by its
    // place all the same, while it stopped the check that would have refused the tiles.
    std::string primaryDamaged = riceZero;
    const std::string naxis = "NAXIS   =                    0 /";
    ASSERT_EQ(primaryDamaged.find(naxis), 160u);
    // The NAXIS card is the third card, at byte 160. Byte 168 is its value indicator '=', which
    // becomes '<'.
    primaryDamaged[168] = '<';

    // The size is read from the cards in their places, the data's length by keyword.
    auto bitpixAgain = header({{"BITPIX", "16"}, {"NAXIS", "2"}, {"NAXIS1", "24"}, {"NAXIS2", "16"}, {"BITPIX", "8"}});
    // 24 * 16 = 384 bytes fit the later BITPIX of 8. The first BITPIX of 16 would need 768.
    bitpixAgain.resize(2880 + 24 * 16, 1); // the bytes of 8-bit samples, not a whole record

    const struct {
        const char* name;
        zeta::platform::Data bytes;
        const char* reason;
    } cases[] = {
        {"rice block size 0", zeta::platform::Data(riceZero.data(), riceZero.size()),
         "FITS compression header damaged"},
        {"rice block size 0 behind a damaged primary card",
         zeta::platform::Data(primaryDamaged.data(), primaryDamaged.size()), "FITS compression header damaged"},
        {"column name of 71 digits", dataOf(overlong), "FITS header card TTYPE1 has a value longer than its field"},
        {"BITPIX given again", dataOf(bitpixAgain), "FITS header damaged: its cards disagree on the size of its data"},
    };
    const auto good =
        zeta::platform::Data::contentsOfFile(ZETA_SOURCE_DIR "/tests/data/imaging/simulator_ccd_96x64.fits");
    zeta::platform::ImageRep::registerImageRepClass<FITSIO::FITSImageRep>();
    std::vector<std::string> log;
    // Collects log entries so that each refusal can be checked to log exactly once. The previous
    // handler is put back after the loop.
    const auto previous = zeta::platform::setSystemLogHandler([&](std::string_view entry) { log.emplace_back(entry); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        const Image refused(c.bytes, ".fits");
        EXPECT_EQ(refused.width(), 0);
        EXPECT_EQ(refused.decodeFailure(), c.reason);
        ASSERT_EQ(log.size(), 1u);
        // The log entry carries the same reason that decodeFailure gives.
        EXPECT_NE(log[0].find(std::string("not decoded: ") + c.reason), std::string::npos) << log[0];
        // Where the library runs in this process, as in the helper itself: refused before it
        // reads the bytes.
        EXPECT_EQ(FITSIO::FITSImageRep(c.bytes, &zeta::imaging::decodeFitsWithLibrary).failureReason(), c.reason);
        // A good file decoded after each refusal must still give its full width.
        EXPECT_EQ(Image(good, ".fits").width(), 96);
    }
    zeta::platform::setSystemLogHandler(previous);
}

TEST(FITSImageRep, ADamagedPrimaryCardDoesNotStopTheCheckOfTheTilesBehindIt) {
    // Each damage leaves a card the library reads by its place: with sane tiles the file
    // decodes, with a tile size of 0 (a division by zero in the library) it is refused.
    const auto packed =
        zeta::platform::Data::contentsOfFile(ZETA_SOURCE_DIR "/tests/data/imaging/compressed_24x16.fits.fz");
    const std::string whole(reinterpret_cast<const char*>(packed.bytes()), packed.length());
    const std::string naxis = "NAXIS   =                    0 /", tile = "ZTILE1  =                   24";
    ASSERT_EQ(whole.find(naxis), 160u);
    const std::pair<const char*, std::string> damages[] = {
        {"no value indicator", "NAXIS   -                    0 /"},
        {"doubled value indicator", "NAXIS  ==                    0 /"},
        {"no comment mark", "NAXIS   =                    0 x"},
    };
    for (const auto& [name, card] : damages) {
        SCOPED_TRACE(name);
        std::string damaged = whole;
        // Each damage has the same length as the card text it overwrites, so every later card
        // stays in its place.
        damaged.replace(160, card.size(), card);
        const auto sane = zeta::imaging::decodeFitsWithLibrary(zeta::platform::Data(damaged.data(), damaged.size()));
        EXPECT_EQ(sane.failure, "");
        EXPECT_EQ(sane.layout.pixelsWide, 24);
        // The same damaged header with a tile width of 0 must now be refused.
        damaged.replace(damaged.find(tile), tile.size(), "ZTILE1  =                    0");
        EXPECT_EQ(zeta::imaging::decodeFitsWithLibrary(zeta::platform::Data(damaged.data(), damaged.size())).failure,
                  "FITS compression header damaged");
    }
}

TEST(FITSImageRep, ACompressedImageWhoseExtensionKindIsDamagedIsRefusedInWords) {
    // The library takes an extension of a kind it does not know for an image: the table of
    // tiles would show as an 8 x 16 picture of its bytes. Every flip of a bit of the kind's
    // value, quotes included, is refused.
    const auto packed =
        zeta::platform::Data::contentsOfFile(ZETA_SOURCE_DIR "/tests/data/imaging/compressed_24x16.fits.fz");
    const std::vector<std::uint8_t> whole(packed.bytes(), packed.bytes() + packed.length());
    const std::string_view kind = "XTENSION= 'BINTABLE'";
    ASSERT_EQ(std::memcmp(whole.data() + 2880, kind.data(), kind.size()), 0);
    // Bytes 10 to 19 of the card are the quoted value 'BINTABLE', quotes included, and each of
    // their eight bits is flipped in turn.
    for (std::size_t at = 2880 + 10; at < 2880 + kind.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            SCOPED_TRACE(std::to_string(at - 2880) + ", bit " + std::to_string(bit));
            auto damaged = whole;
            damaged[at] ^= static_cast<std::uint8_t>(1 << bit);
            const auto pixels = zeta::imaging::decodeFitsWithLibrary(dataOf(damaged));
            EXPECT_FALSE(pixels.buffer);
            EXPECT_FALSE(pixels.failure.empty());
        }
    }
    // Through the helper, as the window reads it.
    auto damaged = whole;
    damaged[2880 + 18] ^= 0x04; // 'BINTABLA'
    zeta::platform::ImageRep::registerImageRepClass<FITSIO::FITSImageRep>();
    const Image refused(dataOf(damaged), ".fits");
    EXPECT_EQ(refused.width(), 0);
    EXPECT_EQ(refused.decodeFailure(), "FITS extension of unknown kind 'BINTABLA'");
    // Unprintable bytes are not passed on.
    damaged = whole;
    // Byte 13 is the N of BINTABLE. It is replaced by a control byte, which the reason shows as
    // '?'.
    damaged[2880 + 13] = 0x02;
    EXPECT_EQ(zeta::imaging::decodeFitsWithLibrary(dataOf(damaged)).failure,
              "FITS extension of unknown kind 'BI?TABLE'");
}

TEST(FITSImageRep, OnlyPlainlyWrittenPrimaryHeadersAreReadWithoutTheLibrary) {
    using Outcome = zeta::imaging::FitsPrimaryHeader::Outcome;
    const auto read = [](const std::vector<std::uint8_t>& bytes) {
        return zeta::imaging::readFitsPrimaryHeader(bytes.data(), bytes.size());
    };
    // A real driver's frame, the common case, is read here.
    const auto capture =
        zeta::platform::Data::contentsOfFile(ZETA_SOURCE_DIR "/tests/data/imaging/simulator_ccd_96x64.fits");
    // A frame from a real driver: 16-bit, with BZERO, and data starting right after one header
    // record.
    const auto simulator = zeta::imaging::readFitsPrimaryHeader(capture.bytes(), capture.length());
    EXPECT_EQ(simulator.outcome, Outcome::Plain);
    EXPECT_EQ(simulator.bitpix, 16);
    EXPECT_TRUE(simulator.offset);
    EXPECT_EQ(simulator.dataStart, 2880u);

    const auto withData = [](std::vector<std::pair<std::string, std::string>> cards) {
        auto bytes = header(cards);
        appendData(bytes, std::vector<int>(16, 1), 2);
        return bytes;
    };
    const std::vector<std::pair<std::string, std::string>> grey = {
        {"BITPIX", "16"}, {"NAXIS", "2"}, {"NAXIS1", "4"}, {"NAXIS2", "4"}};
    const auto plus = [&](std::vector<std::pair<std::string, std::string>> more) {
        auto cards = grey;
        cards.insert(cards.end(), more.begin(), more.end());
        return withData(cards);
    };
    const auto whole = withData(grey);
    auto unprintable = whole;
    // Puts a 0xFF byte inside the fifth card of the header.
    unprintable[4 * 80 + 50] = 0xFF;
    auto axesOutOfPlace = withData({{"NAXIS", "2"}, {"BITPIX", "16"}, {"NAXIS1", "4"}, {"NAXIS2", "4"}});
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        Outcome outcome;
    } cases[] = {
        {"unscaled", whole, Outcome::Plain},
        {"BZERO written with a point and a comment", plus({{"BZERO", "32768. / offset"}, {"BSCALE", "1.0"}}),
         Outcome::Plain},
        {"scaled", plus({{"BSCALE", "1.0000000001"}}), Outcome::Library},
        {"BZERO given twice", plus({{"BZERO", "32768"}, {"BZERO", "0"}}), Outcome::Library},
        {"BZERO not a plain number", plus({{"BZERO", "3.2768D4"}}), Outcome::Library},
        {"an unprintable byte", unprintable, Outcome::Library},
        {"required keywords out of place", axesOutOfPlace, Outcome::Library},
        {"random groups", plus({{"GROUPS", "T"}}), Outcome::Library},
        {"no image in the primary", withData({{"BITPIX", "8"}, {"NAXIS", "0"}}), Outcome::Library},
        {"no END within the bytes", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 400), Outcome::Library},
        {"floating point", withData({{"BITPIX", "-32"}, {"NAXIS", "2"}, {"NAXIS1", "2"}, {"NAXIS2", "2"}}),
         Outcome::Refused},
        {"data cut short", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 2880 + 31), Outcome::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Plain means the header is read here. Library hands the frame to the library. Refused
        // means neither reads it.
        EXPECT_EQ(read(c.bytes).outcome, c.outcome);
        // Whichever reads it, the same pixels or the same refusal.
        const FITSIO::FITSImageRep ours(dataOf(c.bytes));
        const auto library = zeta::imaging::decodeFitsWithLibrary(dataOf(c.bytes));
        EXPECT_EQ(ours.failureReason(), library.failure);
        // Pixels are compared only where both readings produced a bitmap.
        if (library.failure.empty() && ours.bitmapData()) {
            EXPECT_EQ(ours.pixelsWide(), library.layout.pixelsWide);
            EXPECT_EQ(std::memcmp(ours.bitmapData(), library.buffer.get(), library.bufferSize), 0);
        }
    }
}

TEST(FITSImageRep, CompressedImageWithoutASizeIsRefused) {
    const auto data =
        zeta::platform::Data::contentsOfFile(ZETA_SOURCE_DIR "/tests/data/imaging/compressed_24x16.fits.fz");
    // A zero width, a missing width card, and a third axis claimed without a size for it.
    for (const auto& [card, replacement] :
         {std::pair{"ZNAXIS1 =                   24", "ZNAXIS1 =                    0"},
          std::pair{"ZNAXIS1 =                   24", "ZNOTHING=                   24"},
          std::pair{"ZNAXIS  =                    2", "ZNAXIS  =                    3"}}) {
        SCOPED_TRACE(replacement);
        std::string text(reinterpret_cast<const char*>(data.bytes()), data.length());
        const auto at = text.find(card);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::strlen(card), replacement);
        EXPECT_TRUE(FITSIO::FITSImageRep::imageRepsWithData(zeta::platform::Data(text.data(), text.size())).empty());
    }
}

TEST(FITSImageRep, RealSimulatorCapture) {
    // Captured from the INDI CCD simulator: 16-bit, BZERO 32768, 96 x 64, ROWORDER TOP-DOWN.
    const auto data =
        zeta::platform::Data::contentsOfFile(ZETA_SOURCE_DIR "/tests/data/imaging/simulator_ccd_96x64.fits");
    auto reps = FITSIO::FITSImageRep::imageRepsWithData(data);
    ASSERT_EQ(reps.size(), 1u);
    auto rep = std::dynamic_pointer_cast<FITSIO::FITSImageRep>(reps[0]);
    EXPECT_EQ(rep->pixelsWide(), 96);
    EXPECT_EQ(rep->pixelsHigh(), 64);
    EXPECT_EQ(rep->bitsPerPixel(), 16);
    // The representation keeps the exact bytes it was made from.
    EXPECT_EQ(rep->data(), data);
    // Values read by astropy from the same file.
    EXPECT_EQ(sample16(*rep, 0), 886);
    EXPECT_EQ(sample16(*rep, 96 * 64 - 1), 98);
}

TEST(FITSImageRep, AstropyTestFiles) {
    if (!std::filesystem::exists(kAstropyData)) GTEST_SKIP() << "python3-astropy is not installed";
    const struct {
        const char* file;
        // A width of 0 means the file must give no representation.
        std::int64_t width, height; // 0: no representation
        int first;                  // first sample
    } cases[] = {
        {"fixed-1890.fits", 100, 100, 1890},  // a constant frame, 16-bit with BZERO
        {"comp.fits", 440, 300, 7},           // tile-compressed: the first image extension
        {"compressed_image.fits", 10, 10, 0}, // tile-compressed, 10 x 10
        {"o4sp040b0_raw.fits", 62, 44, 1507}, // empty primary, image extensions
        {"zerowidth.fits", 0, 0, 0},          // NAXIS1 777777701, NAXIS2 0
        {"scale.fits", 20, 21, 557},          // 16-bit, fractional BSCALE: scaled, truncated
        {"arange.fits", 0, 0, 0},             // 32-bit integers
        {"group.fits", 0, 0, 0},              // random groups
        {"table.fits", 0, 0, 0},              // a table and no image
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto data = astropyFile(c.file);
        ASSERT_FALSE(data.empty());
        auto reps = FITSIO::FITSImageRep::imageRepsWithData(data);
        if (c.width == 0) {
            EXPECT_TRUE(reps.empty());
            continue;
        }
        ASSERT_EQ(reps.size(), 1u);
        auto rep = std::dynamic_pointer_cast<FITSIO::FITSImageRep>(reps[0]);
        EXPECT_EQ(rep->pixelsWide(), c.width);
        EXPECT_EQ(rep->pixelsHigh(), c.height);
        EXPECT_EQ(rep->bitsPerPixel(), 16);
        // Every file that decodes comes out as 16 bits per pixel.
        EXPECT_EQ(sample16(*rep, 0), c.first);
    }
}

TEST(FITSImageRep, FitsRepresentationOfAPicture) {
    zeta::platform::ImageRep::registerImageRepClass<FITSIO::FITSImageRep>();
    auto picture = zeta::platform::Picture::withData(
        zeta::platform::Data::contentsOfFile(ZETA_SOURCE_DIR "/tests/data/imaging/simulator_ccd_96x64.fits"));
    ASSERT_TRUE(picture);
    // A FITS file gives the picture a FITS representation.
    EXPECT_TRUE(fitsRepresentation(*picture));

    QImage jpeg(8, 8, QImage::Format_RGB888);
    jpeg.fill(Qt::gray);
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    // A grey JPEG is encoded in memory with Qt, so the picture below comes from bytes that are not
    // FITS.
    ASSERT_TRUE(jpeg.save(&buffer, "JPEG"));
    picture = zeta::platform::Picture::withData(
        zeta::platform::Data(encoded.constData(), static_cast<std::size_t>(encoded.size())));
    ASSERT_TRUE(picture);
    // The picture decodes, but it has no FITS representation.
    EXPECT_FALSE(fitsRepresentation(*picture));
}

TEST(FITSImageRep, RiceTilesAreWalkedWithinTheirBytes) {
    // 16-bit values: the first value in 2 bytes, then per block a 4-bit code (0: all equal,
    // 15: values uncoded in 16 bits, else a split of code - 1 bits after each unary prefix).
    const struct {
        const char* name;
        std::vector<std::uint8_t> tile;
        std::size_t pixels;
        bool fits;
    } cases[] = {
        {"no bytes", {}, 1, false},
        {"the first value alone", {0x12, 0x34}, 1, false},
        {"a block of equal values", {0x12, 0x34, 0x00}, 32, true},
        {"two blocks of equal values", {0x12, 0x34, 0x00}, 33, true},
        {"three blocks of equal values in 8 bits", {0x12, 0x34, 0x00}, 65, false},
        {"split 0, two values", {0x12, 0x34, 0b0001'1100}, 2, true},
        {"split 0, a prefix that never ends", {0x12, 0x34, 0b0001'1000, 0x00, 0x00}, 2, false},
        {"split 2, one value", {0x12, 0x34, 0b0011'0010, 0b1000'0000}, 1, true},
        {"uncoded, one value", {0x12, 0x34, 0xF0, 0x00, 0x00}, 1, true},
        {"uncoded, cut short", {0x12, 0x34, 0xF0, 0x00}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The arguments after the pixel count are the bytes per value and the block size.
        EXPECT_EQ(riceTileFits(c.tile, c.pixels, 2, 32), c.fits);
    }
    // A value of 3 bytes is refused however the tile reads.
    EXPECT_FALSE(riceTileFits(std::vector<std::uint8_t>{0x12, 0x34, 0x00}, 1, 3, 32)); // no such value size
}
