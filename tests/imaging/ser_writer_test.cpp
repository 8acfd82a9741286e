// The SER writer, read back by the test's own small SER reader.

#include "imaging/ser_writer.h"

#include "video_test_support.h"

#include <csignal>
#include <ctime>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

using SerWriterTest = VideoTest;

// One input layout for the writer: the frame handed to add, and the header fields a reader must
// find once that frame is the video's first.
struct LayoutCase {
    const char* name;
    zeta::platform::Data frame;
    std::vector<std::uint8_t> stored; // the pixel bytes the file must hold
    std::int32_t colorID;
    std::uint32_t depth;
    std::uint32_t width, height;
};

// Keeps three of every four bytes. With alphaFirst the first byte of each group is skipped,
// otherwise the last, so {A,R,G,B} gives {R,G,B} and {R,G,B,A} gives the same. Expects a size that
// is a multiple of four.
std::vector<std::uint8_t> dropAlpha(const std::vector<std::uint8_t>& pixels, bool alphaFirst) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < pixels.size(); i += 4)
        out.insert(out.end(), pixels.begin() + static_cast<std::ptrdiff_t>(i + (alphaFirst ? 1 : 0)),
                   pixels.begin() + static_cast<std::ptrdiff_t>(i + (alphaFirst ? 4 : 3)));
    return out;
}

// Builds the same eight layouts for any seed, so two calls with different seeds give frames that
// fit each other but hold different bytes. Each buffer takes its own seed offset, so the grey,
// 16-bit and colour bytes also differ within one call.
std::vector<LayoutCase> layoutCases(unsigned seed) {
    // Odd sizes, so any row padding in the stored pixels would show as a length or byte mismatch.
    constexpr std::uint32_t w = 37, h = 23;
    const auto g8 = patternBytes(w * h, seed), g16 = patternBytes(w * h * 2, seed + 1),
               c24 = patternBytes(w * h * 3, seed + 2), c32 = patternBytes(w * h * 4, seed + 3);
    // The JPEG case ignores the seed: both calls yield the same file, stored as its decoded 64 x
    // 48 pixels with colorID 100, like the RGB bitmap cases. RAW3 alone expects 101.
    const auto jpeg = fileData("exif.jpg");
    return {
        {"RAW1", rawFrame("RAW1", w, h, g8), g8, 0, 8, w, h},
        {"RAW2", rawFrame("RAW2", w, h, g16), g16, 0, 16, w, h},
        {"RAW3", rawFrame("RAW3", w, h, c24), c24, 101, 8, w, h},
        {"JPEG", jpeg, decodedPixels(jpeg), 100, 8, 64, 48},
        {"grey 8", testBitmap(w, h, 8, 1, 8, g8), g8, 0, 8, w, h},
        {"grey 16", testBitmap(w, h, 16, 1, 16, g16), g16, 0, 16, w, h},
        {"RGBA", testBitmap(w, h, 8, 4, 32, c32, 0, true), dropAlpha(c32, false), 100, 8, w, h},
        {"ARGB", testBitmap(w, h, 8, 4, 32, c32, zeta::platform::BitmapFormatAlphaFirst, true), dropAlpha(c32, true),
         100, 8, w, h},
    };
}

} // namespace

TEST_F(SerWriterTest, EveryInputLayoutIsStoredWithItsHeader) {
    // Each layout gets its own file. It is fed one seed-0 frame, then the seed-7 frame of the same
    // name.
    for (const auto& c : layoutCases(0)) {
        SCOPED_TRACE(c.name);
        const auto path = folder / (std::string(c.name) + ".ser");
        auto writer = SER::initWith(path);
        ASSERT_TRUE(writer);
        const auto second = layoutCases(7);
        // Dereferenced without a check because both lists come from layoutCases and hold the same
        // names.
        const auto& next = *std::find_if(second.begin(), second.end(),
                                         [&](const LayoutCase& o) { return std::string(o.name) == c.name; });
        // Both frames must be Written, since the second has the first's layout.
        EXPECT_EQ(writer->add(c.frame), VideoFrameOutcome::Written);
        EXPECT_EQ(writer->add(next.frame), VideoFrameOutcome::Written);
        writer->close();

        const SerFile ser = readSer(path);
        ASSERT_TRUE(ser.valid);
        // Whatever the layout, the header must carry the fixed identifier, a zero LuID and a
        // LittleEndian flag of 0.
        EXPECT_EQ(ser.fileID, "LUCAM-RECORDER");
        EXPECT_EQ(ser.luID, 0);
        EXPECT_EQ(ser.littleEndian, 0);
        EXPECT_EQ(ser.colorID, c.colorID);
        EXPECT_EQ(ser.depth, c.depth);
        EXPECT_EQ(ser.width, c.width);
        EXPECT_EQ(ser.height, c.height);
        EXPECT_EQ(ser.frameCount, 2u);
        // The header's text fields are expected to be all zero bytes.
        EXPECT_TRUE(ser.textFieldsZero);
        ASSERT_EQ(ser.frames.size(), 2u);
        // No bytes may follow the two frames, so the file holds exactly the header and the frame
        // data.
        EXPECT_EQ(ser.trailingBytes, 0u);
        EXPECT_EQ(ser.frames[0], c.stored);
        EXPECT_EQ(ser.frames[1], next.stored);
    }
    // None of the eight layouts may leave a line in the user's message log.
    EXPECT_TRUE(messages().empty());
}

TEST_F(SerWriterTest, ThreeRaw2FramesOf640x480) {
    const auto path = folder / "IMG_001.ser";
    auto writer = SER::initWith(path);
    ASSERT_TRUE(writer);
    for (unsigned i = 0; i < 3; ++i)
        writer->add(rawFrame("RAW2", 640, 480, patternBytes(640 * 480 * 2, i)));
    EXPECT_EQ(writer->frameCount(), 3u);
    writer->close();
    // A 178-byte header plus three frames of 640 x 480 x 2 = 614400 bytes each gives 1843378 bytes
    // in all.
    EXPECT_EQ(std::filesystem::file_size(path), 178u + 3u * 640u * 480u * 2u);
    const SerFile ser = readSer(path);
    EXPECT_EQ(ser.colorID, 0);
    EXPECT_EQ(ser.depth, 16u);
    EXPECT_EQ(ser.frameCount, 3u);
    // The third frame holds pattern seed 2, so the frames keep their order.
    EXPECT_EQ(ser.frames[2], patternBytes(640 * 480 * 2, 2));
}

TEST_F(SerWriterTest, ClosingWithoutFramesLeavesAValidHeaderStampedWithTheStart) {
    const auto path = folder / "empty.ser";
    // The stamp is bracketed by clock readings taken just before and just after initWith, so it
    // must come from the start, not from close.
    const std::time_t before = std::time(nullptr);
    auto writer = SER::initWith(path);
    ASSERT_TRUE(writer);
    const std::time_t after = std::time(nullptr);
    // initWith creates the file but writes nothing until a frame arrives.
    EXPECT_EQ(std::filesystem::file_size(path), 0u); // nothing before the first frame
    writer->close();
    // A second close must leave the file as the first one left it: just the 178-byte header.
    writer->close();
    EXPECT_EQ(std::filesystem::file_size(path), 178u);
    const SerFile ser = readSer(path);
    EXPECT_EQ(ser.fileID, "LUCAM-RECORDER");
    // With no frame to take them from, width, height and depth stay zero.
    EXPECT_EQ(ser.width, 0u);
    EXPECT_EQ(ser.height, 0u);
    EXPECT_EQ(ser.depth, 0u);
    EXPECT_EQ(ser.frameCount, 0u);
    // dateTimeUTC is in ticks of the format's clock and must fall between the two readings.
    EXPECT_GE(ser.dateTimeUTC, SER::ticksOfUnixTime(before));
    EXPECT_LE(ser.dateTimeUTC, SER::ticksOfUnixTime(after));
    std::tm local{};
    localtime_r(&before, &local);
    // The local stamp minus the UTC stamp equals the zone offset in 100 ns ticks. For example, at
    // UTC+2 the 7200 s offset gives 72000000000.
    EXPECT_EQ(ser.dateTime - ser.dateTimeUTC, std::int64_t(local.tm_gmtoff) * 10000000);
    // 1970-01-01 is day 719162 of the format's clock.
    EXPECT_EQ(SER::ticksOfUnixTime(0), 719162LL * 86400 * 10000000);
}

TEST_F(SerWriterTest, FramesThatDoNotFitTheFirstAreDroppedAndLogged) {
    const auto path = folder / "mixed.ser";
    auto writer = SER::initWith(path);
    ASSERT_TRUE(writer);
    // Two 16 x 8 RAW1 frames bracket the drops; only these two may reach the file.
    const auto first = patternBytes(16 * 8, 1);
    const auto last = patternBytes(16 * 8, 2);
    ASSERT_EQ(writer->add(rawFrame("RAW1", 16, 8, first)), VideoFrameOutcome::Written);
    // Each rejected frame, paired with a snippet its log line must contain.
    struct Drop {
        const char* name;
        zeta::platform::Data frame;
        const char* line; // in the message log; null for none
    };
    // Frames rejected for size, depth, colour order or byte count log one line each. Data that is
    // no image, a raw header with no pixels and a 48-bit bitmap are dropped with no line. The
    // 0xFFFFFFFF case checks only the carried count, because its width times height passes 32
    // bits.
    const Drop drops[] = {
        {"larger", rawFrame("RAW1", 32, 8, patternBytes(32 * 8, 3)),
         "32 x 8 8-bit grey does not fit the video's 16 x 8 8-bit grey"},
        {"deeper", rawFrame("RAW2", 16, 8, patternBytes(16 * 8 * 2, 3)), "16-bit grey does not fit"},
        {"colour", rawFrame("RAW3", 16, 8, patternBytes(16 * 8 * 3, 3)), "16 x 8 BGR does not fit"},
        {"short raw", rawFrame("RAW1", 16, 8, patternBytes(16 * 8 - 1, 3)),
         "carries 127 bytes of pixels instead of 128"},
        {"long raw", rawFrame("RAW1", 16, 8, patternBytes(16 * 8 + 1, 3)),
         "carries 129 bytes of pixels instead of 128"},
        {"absurd raw", rawFrame("RAW3", 0xFFFFFFFF, 0xFFFFFFFF, patternBytes(5, 3)), "carries 5 bytes of pixels"},
        {"not an image", zeta::platform::Data("hello, world", 12), nullptr},
        {"raw header only", rawFrame("RAW1", 16, 8, {}), nullptr},
        {"48-bit", testBitmap(16, 8, 16, 3, 48, patternBytes(16 * 8 * 6, 3)), nullptr},
    };
    for (const auto& d : drops) {
        SCOPED_TRACE(d.name);
        // The log size is read before each add, so each case counts only its own line.
        const auto before = messages().size();
        EXPECT_EQ(writer->add(d.frame), VideoFrameOutcome::Dropped);
        if (d.line) {
            ASSERT_EQ(messages().size(), before + 1);
            EXPECT_NE(messages().back().find(d.line), std::string::npos) << messages().back();
            // rfind at position 0 is a prefix test: the line must begin with the writer's tag.
            EXPECT_EQ(messages().back().rfind("SER: frame dropped, ", 0), 0u);
        } else {
            EXPECT_EQ(messages().size(), before);
        }
    }
    // Drops leave the writer open, and the next fitting frame is stored right after the first.
    ASSERT_EQ(writer->add(rawFrame("RAW1", 16, 8, last)), VideoFrameOutcome::Written);
    writer->close();
    const SerFile ser = readSer(path);
    // Dropped frames are neither counted nor leave bytes between the two stored ones.
    EXPECT_EQ(ser.frameCount, 2u);
    ASSERT_EQ(ser.frames.size(), 2u);
    EXPECT_EQ(ser.trailingBytes, 0u);
    EXPECT_EQ(ser.frames[0], first);
    EXPECT_EQ(ser.frames[1], last);
}

TEST_F(SerWriterTest, ColourOrderIsPartOfTheLayout) {
    // A decoded RGB bitmap and a 32-bit one share the stored layout; a BGR raw frame does not.
    auto writer = SER::initWith(folder / "colour.ser");
    ASSERT_TRUE(writer);
    // The 24-bit RGB bitmap becomes the first frame and fixes the layout.
    EXPECT_EQ(writer->add(testBitmap(4, 2, 8, 3, 24, patternBytes(24, 1))), VideoFrameOutcome::Written);
    // A 32-bit bitmap with alpha fits: its alpha is left out and its colour order matches.
    EXPECT_EQ(writer->add(testBitmap(4, 2, 8, 4, 32, patternBytes(32, 2), 0, true)), VideoFrameOutcome::Written);
    // RAW3 has the same size and depth but BGR order, so it is dropped.
    EXPECT_EQ(writer->add(rawFrame("RAW3", 4, 2, patternBytes(24, 3))), VideoFrameOutcome::Dropped);
    EXPECT_EQ(messagesWith("4 x 2 BGR does not fit the video's 4 x 2 RGB"), 1);
}

TEST_F(SerWriterTest, AnUnsupportedFirstBitmapLeavesTheNextFrameFirst) {
    const auto path = folder / "deep.ser";
    auto writer = SER::initWith(path);
    ASSERT_TRUE(writer);
    // A 48-bit first bitmap is dropped silently and the file stays empty: no header is written for
    // it.
    EXPECT_EQ(writer->add(testBitmap(8, 4, 16, 3, 48, patternBytes(8 * 4 * 6, 1))), VideoFrameOutcome::Dropped);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    const auto rgb = patternBytes(5 * 3 * 3, 2);
    // The next frame in a supported layout becomes the first and sets width, height and colorID.
    EXPECT_EQ(writer->add(testBitmap(5, 3, 8, 3, 24, rgb)), VideoFrameOutcome::Written);
    writer->close();
    const SerFile ser = readSer(path);
    EXPECT_EQ(ser.width, 5u);
    EXPECT_EQ(ser.height, 3u);
    EXPECT_EQ(ser.colorID, 100);
    ASSERT_EQ(ser.frames.size(), 1u);
    EXPECT_EQ(ser.frames[0], rgb);
    // The platform log has that line, the user's log does not.
    EXPECT_TRUE(messages().empty());
}

TEST_F(SerWriterTest, BayerMaskLabelsGreyRawFramesOnly) {
    // The mask is set before the only frame, and colorID shows whether it applied. RGGB on RAW1
    // gives 8 and BGGR on RAW2 gives 11, while RAW3 keeps 101 and a decoded grey bitmap keeps 0.
    const struct {
        const char* name;
        std::optional<std::int32_t> mask;
        zeta::platform::Data frame;
        std::int32_t colorID;
    } cases[] = {
        {"no mask, RAW1", std::nullopt, rawFrame("RAW1", 4, 2, patternBytes(8, 1)), 0},
        {"RGGB, RAW1", std::int32_t(SERColorID::BAYER_RGGB), rawFrame("RAW1", 4, 2, patternBytes(8, 1)), 8},
        {"BGGR, RAW2", std::int32_t(SERColorID::BAYER_BGGR), rawFrame("RAW2", 4, 2, patternBytes(16, 1)), 11},
        {"RGGB, RAW3", std::int32_t(SERColorID::BAYER_RGGB), rawFrame("RAW3", 4, 2, patternBytes(24, 1)), 101},
        {"RGGB, decoded grey", std::int32_t(SERColorID::BAYER_RGGB), testBitmap(4, 2, 8, 1, 8, patternBytes(8, 1)), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes to the same path with a fresh writer, and each read follows that
        // case's close.
        const auto path = folder / "bayer.ser";
        auto writer = SER::initWith(path);
        ASSERT_TRUE(writer);
        writer->setBayerMask(c.mask);
        EXPECT_EQ(writer->add(c.frame), VideoFrameOutcome::Written);
        writer->close();
        EXPECT_EQ(readSer(path).colorID, c.colorID);
    }
}

TEST_F(SerWriterTest, AMissingFolderGivesNoWriter) {
    // initWith returns nullptr when the parent folder does not exist, and the next line checks
    // that it does not create the folder.
    EXPECT_EQ(SER::initWith(folder / "missing" / "IMG_001.ser"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

TEST_F(SerWriterTest, AFrameTheFileRefusesIsNotCountedNorLeftHalfWritten) {
    // The file may grow to the header, one frame and half of the next.
    constexpr std::size_t frameBytes = 64 * 32;
    const auto path = folder / "full.ser";
    auto writer = SER::initWith(path);
    ASSERT_TRUE(writer);
    const auto first = patternBytes(frameBytes, 1);
    const auto third = patternBytes(frameBytes, 3);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ is ignored so that a write past the limit fails with an error instead of ending the
    // test process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old;
    // 178 + 2048 + 1024 = 3250 bytes, so the first frame fits and the second would cross the limit
    // halfway.
    limit.rlim_cur = 178 + frameBytes + frameBytes / 2;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const auto firstOutcome = writer->add(rawFrame("RAW1", 64, 32, first));
    const auto secondOutcome = writer->add(rawFrame("RAW1", 64, 32, patternBytes(frameBytes, 2)));
    // The size is read before the limit is lifted, so the file is seen as the refusal left it.
    const auto sizeAfterRefusal = std::filesystem::file_size(path);
    // The limit and the handler are restored before any expectation, so the later add and close
    // run unlimited.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(firstOutcome, VideoFrameOutcome::Written);
    EXPECT_EQ(secondOutcome, VideoFrameOutcome::NotWritten);
    // writeError holds the system's message for the failed write.
    EXPECT_EQ(writer->writeError(), "File too large");
    // 2226 bytes: the partly written second frame has been taken back off the file.
    EXPECT_EQ(sizeAfterRefusal, 178 + frameBytes);
    EXPECT_EQ(messagesWith("SER: frame not written to " + path.string() + ": File too large"), 1);
    // The refused frame is not counted, so the header's count stays in step with the stored
    // frames.
    EXPECT_EQ(writer->frameCount(), 1u);
    // With the limit lifted the writer goes on, and the third frame lands straight after the
    // first.
    EXPECT_EQ(writer->add(rawFrame("RAW1", 64, 32, third)), VideoFrameOutcome::Written);
    writer->close();
    const SerFile ser = readSer(path);
    EXPECT_EQ(ser.frameCount, 2u);
    ASSERT_EQ(ser.frames.size(), 2u);
    EXPECT_EQ(ser.trailingBytes, 0u);
    EXPECT_EQ(ser.frames[0], first);
    EXPECT_EQ(ser.frames[1], third);
}

TEST_F(SerWriterTest, FramesAfterCloseAreDroppedAndTheFileStaysAsClosed) {
    const auto path = folder / "closed.ser";
    auto writer = SER::initWith(path);
    ASSERT_TRUE(writer);
    writer->add(rawFrame("RAW1", 4, 2, patternBytes(8, 1)));
    writer->close();
    // The file's bytes as closed, kept to compare against after the calls that follow.
    const auto closed = fileBytes(path);
    // After close, add drops the frame and writeHeader reports false.
    EXPECT_EQ(writer->add(rawFrame("RAW1", 4, 2, patternBytes(8, 2))), VideoFrameOutcome::Dropped);
    EXPECT_FALSE(writer->writeHeader());
    writer->close();
    // reset also runs the destructor, which must not touch the file either.
    writer.reset();
    EXPECT_EQ(fileBytes(path), closed);
    // Across all the calls after close, exactly one logged line says the file is already closed.
    EXPECT_EQ(messagesWith("is already closed"), 1);
}
