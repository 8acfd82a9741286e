// Statistics of real frames against numpy computing the same sampling (astropy reads the
// files), run through /usr/bin/python3.

#include "fits_bytes.h"
#include "imaging/fits_image_rep.h"
#include "imaging/fits_library_decode.h"
#include "imaging/image.h"
#include "support/command.h"
#include "support/temp_dir.h"
#include "test_decoders.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

using test_support::commandOutput;

// The helper script writes one line per file, in the order the files are given on its command
// line: width, height, min, max, average, median, black and white points, then the 256 histogram
// bins. Each field is then compared with what Image computes from the same file.
TEST(ImagePeer, StatisticsOfRealFramesAgreeWithNumpy) {
    registerDecoders();
    const std::string astropy = "/usr/lib/python3/dist-packages/astropy/io/fits/tests/data/";
    // The astropy frames are read from the package's own test data. Without that folder the whole
    // comparison is skipped rather than failed.
    if (!std::filesystem::exists(astropy)) GTEST_SKIP() << "python3-astropy is not installed";
    const std::vector<std::string> files = {
        ZETA_SOURCE_DIR "/tests/data/imaging/simulator_ccd_96x64.fits",
        astropy + "fixed-1890.fits",
        astropy + "comp.fits",
        astropy + "compressed_image.fits",
        astropy + "o4sp040b0_raw.fits",
    };
    // Each path is wrapped in single quotes so the shell passes it as one argument.
    std::string command = "/usr/bin/python3 " ZETA_SOURCE_DIR "/tests/imaging/numpy_statistics.py";
    for (const auto& f : files)
        command += " '" + f + "'";
    std::istringstream lines(commandOutput(command));
    for (const auto& file : files) {
        SCOPED_TRACE(file);
        std::string line;
        // A missing line means the script stopped early or failed on an earlier file. The per-file
        // trace then names the file being checked.
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream fields(line);
        std::int64_t width, height, min, max, average, median, black, white;
        fields >> width >> height >> min >> max >> average >> median >> black >> white;
        std::array<std::int64_t, 256> histo{};
        for (auto& bin : histo)
            fields >> bin;
        // The stream stays good only if all 8 statistics and all 256 bins parsed as integers, so a
        // short or malformed line fails here.
        ASSERT_TRUE(fields);

        // The format is given by the ".fits" tag, not taken from the file name.
        Image image(zeta::platform::Data::contentsOfFile(file.c_str()), ".fits");
        EXPECT_EQ(image.width(), width);
        EXPECT_EQ(image.height(), height);
        EXPECT_EQ(image.min(), min);
        EXPECT_EQ(image.max(), max);
        EXPECT_EQ(image.average(), average);
        EXPECT_EQ(image.median(), median);
        EXPECT_EQ(image.autoBlackPoint(), black);
        EXPECT_EQ(image.autoWhitePoint(), white);
        // The histogram is compared bin for bin, as a whole array.
        EXPECT_EQ(image.histo(), histo);
    }
}

TEST(ImagePeer, LargeTileCompressedFramesDecodeLikeThePlainOnes) {
    // Enough rows of tiles that decompression is split across threads, rows of fpack's
    // default tiles and of tiles 7 rows high that straddle the split.
    test_support::TempDir folder;
    // 1603 rows is not a multiple of 7, so the last tile of the "-t 500,7" run is only partly
    // filled.
    constexpr long kWidth = 500, kHeight = 1603;
    std::vector<std::uint16_t> values(std::size_t(kWidth) * kHeight);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::uint16_t>(1000 + (i * 2654435761u >> 20) % 3000);
    const auto plainBytes = fits_bytes::unsigned16(kWidth, kHeight, values);
    const auto plainPath = folder.path() / "plain.fits";
    std::ofstream(plainPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(plainBytes.data()), static_cast<std::streamsize>(plainBytes.size()));
    // The empty option uses fpack's default tiling, and the second run uses tiles of 500 × 7.
    for (const char* tiles : {"", "-t 500,7"}) {
        SCOPED_TRACE(tiles);
        const auto packedPath = folder.path() / "packed.fits.fz";
        // The packed file is removed before each run. A stale file from the previous option would
        // otherwise pass the size check even if fpack failed.
        std::filesystem::remove(packedPath);
        commandOutput("fpack " + std::string(tiles) + " -O '" + packedPath.string() + "' '" + plainPath.string() +
                      "' 2>&1");
        const auto data = zeta::platform::Data::contentsOfFile(packedPath.c_str());
        // A FITS file is written in blocks of 2880 bytes, so anything longer than one block holds
        // more than a header.
        ASSERT_GT(data.length(), 2880u) << "fpack did not run";
        // Both decoding paths are checked: the helper and the library in process. They appear in
        // one list, so they must share one function type.
        for (const auto where : {&FITSIO::FITSImageRep::decodeInHelper, &zeta::imaging::decodeFitsWithLibrary}) {
            const FITSIO::FITSImageRep rep(data, where);
            ASSERT_TRUE(rep.bitmapData());
            ASSERT_EQ(rep.pixelsWide(), kWidth);
            ASSERT_EQ(rep.pixelsHigh(), kHeight);
            // The comparison covers the whole frame, 2 bytes per sample, against the values in
            // host byte order.
            EXPECT_EQ(std::memcmp(rep.bitmapData(), values.data(), values.size() * 2), 0);
        }
    }
}

namespace {

// The file is read as packed 32-bit integers in the host's byte order. Any trailing bytes that do
// not fill a whole value are dropped.
std::vector<std::int32_t> readValues(const std::filesystem::path& path) {
    const auto data = zeta::platform::Data::contentsOfFile(path.c_str());
    std::vector<std::int32_t> values(data.length() / 4);
    std::memcpy(values.data(), data.bytes(), values.size() * 4);
    return values;
}

// A value as a 16-bit sample: below 0 reads as 0.
std::uint16_t clamped(std::int32_t v) {
    // Values above 65535 read as 65535 as well.
    return static_cast<std::uint16_t>(std::clamp<std::int32_t>(v, 0, 65535));
}

} // namespace

TEST(ImagePeer, TileCompressedFramesWithValuesBelowZeroDecodeEveryTile) {
    // astropy writes the frames (and reads back the values); fpack compresses the plain ones.
    test_support::TempDir folder;
    const auto at = [&](const char* name) {
        return (folder.path() / name).string();
    };
    // The script fills the folder with the plain frames, the astropy-compressed frames and the raw
    // values written as .values files.
    commandOutput("/usr/bin/python3 " ZETA_SOURCE_DIR "/tests/imaging/compressed_fits.py '" + folder.path().string() +
                  "' 2>&1");
    const auto grey = readValues(at("grey.values"));
    const auto rgb = readValues(at("rgb.values"));
    // The grey frame is 30 × 40. The colour values are three planes of 30 × 40, one after another.
    ASSERT_EQ(grey.size(), 30u * 40);
    ASSERT_EQ(rgb.size(), 3u * 30 * 40);
    // The packed names are built from the option, so "-r" writes "fpack-r.fz". With tiles of 30 ×
    // 8, the 40 rows split into 5 tiles, and each one must decode.
    for (const auto* options : {"-r", "-g", "-h"}) {
        commandOutput(std::string("fpack -t 30,8 ") + options + " -O '" + at("fpack") + options + ".fz' '" +
                      at("plain_16.fits") + "' 2>&1");
    }
    // The third tile size of 1 compresses each colour plane as tiles of its own.
    commandOutput("fpack -t 30,8,1 -O '" + at("fpack-rgb.fz") + "' '" + at("plain_rgb.fits") + "' 2>&1");

    const struct {
        const char* file;
        bool colour;
        // These files are still expected to be read, but to fail with the reason checked below.
        bool decodes; // 32-bit frames are not shown
    } cases[] = {
        {"astropy_RICE_1_16.fits", false, true},
        {"astropy_GZIP_1_16.fits", false, true},
        {"astropy_HCOMPRESS_1_16.fits", false, true},
        {"fpack-r.fz", false, true},
        {"fpack-g.fz", false, true},
        {"fpack-h.fz", false, true},
        {"astropy_RICE_1_rgb.fits", true, true},
        {"astropy_GZIP_1_rgb.fits", true, true},
        {"fpack-rgb.fz", true, true},
        {"astropy_RICE_1_32.fits", false, false},
        {"astropy_GZIP_1_32.fits", false, false},
        {"astropy_HCOMPRESS_1_32.fits", false, false},
    };
    for (const auto& c : cases) {
        const auto data = zeta::platform::Data::contentsOfFile(at(c.file).c_str());
        ASSERT_GT(data.length(), 2880u) << c.file << " was not written";
        for (const auto where : {&FITSIO::FITSImageRep::decodeInHelper, &zeta::imaging::decodeFitsWithLibrary}) {
            SCOPED_TRACE(std::string(c.file) +
                         (where == &FITSIO::FITSImageRep::decodeInHelper ? " in the helper" : " in process"));
            const FITSIO::FITSImageRep rep(data, where);
            if (!c.decodes) {
                EXPECT_FALSE(rep.bitmapData());
                // The reason text is checked word for word, so a change to its wording fails this
                // test.
                EXPECT_EQ(rep.failureReason(), "FITS image with NAXIS 2 and BITPIX 32: only 2 or 3 axes of 8 or 16 "
                                               "bits are shown");
                continue;
            }
            ASSERT_TRUE(rep.bitmapData()) << rep.failureReason();
            ASSERT_EQ(rep.pixelsWide(), 30);
            ASSERT_EQ(rep.pixelsHigh(), 40);
            std::size_t wrong = 0;
            if (c.colour) {
                ASSERT_EQ(rep.samplesPerPixel(), 3);
                for (std::size_t i = 0; i < 30 * 40; ++i)
                    for (std::size_t p = 0; p < 3; ++p)
                        wrong += rep.bitmapData()[3 * i + p] != clamped(rgb[p * 30 * 40 + i]) >> 8;
            } else {
                ASSERT_EQ(rep.bitsPerSample(), 16);
                for (std::size_t i = 0; i < grey.size(); ++i) {
                    std::uint16_t v;
                    // The bytes are copied into a value because the bitmap is not guaranteed to be
                    // aligned for 16-bit reads.
                    std::memcpy(&v, rep.bitmapData() + 2 * i, 2);
                    wrong += v != clamped(grey[i]);
                }
            }
            // Mismatches are counted rather than asserted one by one, so a failing file reports a
            // single number.
            EXPECT_EQ(wrong, 0u);
        }
    }
}

TEST(ImagePeer, SignedByteFramesCompressedByFpackDecodeLikeThePlainOne) {
    // BZERO -128 stores signed bytes; fpack compresses them as such, HCOMPRESS included.
    test_support::TempDir folder;
    constexpr long kWidth = 24, kHeight = 20;
    // With BSCALE 1, each read value is the stored byte plus BZERO, giving a range of −128 to 127.
    auto plain = fits_bytes::header({{"BITPIX", "8"},
                                     {"NAXIS", "2"},
                                     {"NAXIS1", std::to_string(kWidth)},
                                     {"NAXIS2", std::to_string(kHeight)},
                                     {"BSCALE", "1"},
                                     {"BZERO", "-128"}});
    std::vector<int> stored(std::size_t(kWidth) * kHeight);
    for (std::size_t i = 0; i < stored.size(); ++i)
        stored[i] = static_cast<int>((i * 37 + 11) % 256);
    fits_bytes::appendData(plain, stored, 1);
    const auto plainPath = folder.path() / "signed.fits";
    std::ofstream(plainPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(plain.data()), static_cast<std::streamsize>(plain.size()));

    // Values below 0 read as 0, as in every frame of 8 or 16 bits.
    std::vector<std::uint8_t> expected(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i)
        expected[i] = static_cast<std::uint8_t>(std::max(0, stored[i] - 128));
    // The plain, uncompressed frame is decoded first, along the constructor's default path, as the
    // reference.
    const FITSIO::FITSImageRep plainRep(zeta::platform::Data(plain.data(), plain.size()));
    ASSERT_TRUE(plainRep.bitmapData()) << plainRep.failureReason();
    ASSERT_EQ(std::vector<std::uint8_t>(plainRep.bitmapData(), plainRep.bitmapData() + expected.size()), expected);

    for (const char* option : {"-h", "-r", "-g"}) {
        // Each option writes its own file, so no removal is needed between runs.
        const auto packedPath = folder.path() / (std::string("signed") + option + ".fz");
        commandOutput("fpack " + std::string(option) + " -O '" + packedPath.string() + "' '" + plainPath.string() +
                      "' 2>&1");
        const auto data = zeta::platform::Data::contentsOfFile(packedPath.c_str());
        ASSERT_GT(data.length(), 2880u) << "fpack " << option << " did not run";
        for (const auto where : {&FITSIO::FITSImageRep::decodeInHelper, &zeta::imaging::decodeFitsWithLibrary}) {
            SCOPED_TRACE(std::string(option) +
                         (where == &FITSIO::FITSImageRep::decodeInHelper ? " in the helper" : " in process"));
            const FITSIO::FITSImageRep rep(data, where);
            ASSERT_TRUE(rep.bitmapData()) << rep.failureReason();
            ASSERT_EQ(rep.pixelsWide(), kWidth);
            ASSERT_EQ(rep.pixelsHigh(), kHeight);
            // The compressed frames must still come out as 8-bit samples, not widened.
            ASSERT_EQ(rep.bitsPerSample(), 8);
            EXPECT_EQ(std::vector<std::uint8_t>(rep.bitmapData(), rep.bitmapData() + expected.size()), expected);
        }
    }
}

TEST(ImagePeer, ACompressedFullFrameOfA100MegapixelCameraDecodes) {
    // fpack's tiles are rows: the image is bounded as every frame is, each tile by itself.
    test_support::TempDir folder;
    // 11648 × 8736 is 101,756,928 one-byte pixels, so the plain data alone is about 100 MB.
    constexpr long kWidth = 11648, kHeight = 8736;
    auto plain = fits_bytes::header(
        {{"BITPIX", "8"}, {"NAXIS", "2"}, {"NAXIS1", std::to_string(kWidth)}, {"NAXIS2", std::to_string(kHeight)}});
    const std::size_t dataStart = plain.size();
    plain.resize(dataStart + std::size_t(kWidth) * kHeight, 90);
    // Only the last pixel differs from the fill of 90. This shows that decoding reaches the end of
    // the final tile.
    plain[dataStart + std::size_t(kWidth) * kHeight - 1] = 200; // the last pixel
    // The data is padded with zeros to a whole block.
    fits_bytes::pad(plain, 0);
    const auto plainPath = folder.path() / "full.fits";
    std::ofstream(plainPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(plain.data()), static_cast<std::streamsize>(plain.size()));
    // The plain buffer is released before decoding, so the test does not hold both copies of the
    // frame at once.
    plain = {};
    const auto packedPath = folder.path() / "full.fits.fz";
    commandOutput("fpack -O '" + packedPath.string() + "' '" + plainPath.string() + "' 2>&1");
    const auto data = zeta::platform::Data::contentsOfFile(packedPath.c_str());
    ASSERT_GT(data.length(), 2880u) << "fpack did not run";

    // The default decoding path is used here, so the helper and library paths are not compared for
    // this frame.
    const FITSIO::FITSImageRep rep(data);
    ASSERT_TRUE(rep.bitmapData()) << rep.failureReason();
    EXPECT_EQ(rep.pixelsWide(), kWidth);
    EXPECT_EQ(rep.pixelsHigh(), kHeight);
    EXPECT_EQ(rep.bitmapData()[0], 90);
    EXPECT_EQ(rep.bitmapData()[std::size_t(kWidth) * kHeight - 1], 200);
}
