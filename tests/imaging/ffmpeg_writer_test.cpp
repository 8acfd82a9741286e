// The AVI and MOV writer's outcomes and messages; what its files hold is read by ffprobe in
// video_peer_test.cpp.

#include "imaging/ffmpeg_writer.h"

#include "video_test_support.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

using FfmpegWriterTest = VideoTest;

// Counts this process's open descriptors by listing /proc/self/fd. The listing holds one
// descriptor of its own in every call, so counts taken before a writer and after its destruction
// are equal only when the writer left nothing open.
std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

} // namespace

TEST_F(FfmpegWriterTest, APathWithoutAContainerGivesNoWriter) {
    // No container is known for the .xyz ending, so initWith returns null and logs the failed
    // allocation of the output context once.
    EXPECT_EQ(FFMPEG::initWith((folder / "IMG_001.xyz").string()), nullptr);
    EXPECT_EQ(messages(), std::vector<std::string>{"ffmpeg: avformat_alloc_output_context2 failed"});
}

TEST_F(FfmpegWriterTest, NothingIsWrittenBeforeTheFirstReadableFrame) {
    const auto path = folder / "IMG_001.mov";
    auto writer = FFMPEG::initWith(path.string());
    ASSERT_TRUE(writer);
    // initWith creates no file. The file appears only with the first frame the writer can read.
    EXPECT_FALSE(std::filesystem::exists(path));
    // Bytes that are no image are dropped without a message, so three drops leave only two
    // messages.
    EXPECT_EQ(writer->add(zeta::platform::Data("not an image", 12)), VideoFrameOutcome::Dropped);
    // An 8 x 4 frame of 8-bit grey needs 8 * 4 = 32 bytes, so 31 are refused, and the message
    // gives both counts.
    EXPECT_EQ(writer->add(rawFrame("RAW1", 8, 4, patternBytes(31, 1))), VideoFrameOutcome::Dropped);
    EXPECT_EQ(writer->add(testBitmap(8, 4, 16, 3, 48, patternBytes(8 * 4 * 6, 1))), VideoFrameOutcome::Dropped);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(writer->opened());
    EXPECT_EQ(messages(),
              (std::vector<std::string>{
                  "ffmpeg: Frame dropped, raw frame of 8 x 4 8-bit grey carries 31 bytes of pixels instead of 32",
                  "Unsupported bitmap format"}));
    EXPECT_EQ(writer->add(rawFrame("RAW1", 8, 4, patternBytes(32, 1))), VideoFrameOutcome::Written);
    EXPECT_TRUE(writer->opened());
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(FfmpegWriterTest, SixteenBitGreyIntoAviLeavesTheRunToSingleFiles) {
    const auto path = folder / "IMG_001.avi";
    auto writer = FFMPEG::initWith(path.string());
    ASSERT_TRUE(writer);
    // RAW2 carries 16-bit grey: 8 * 4 * 2 = 64 bytes is the right count, but avi cannot hold such
    // frames readably, so the writer becomes unusable instead of dropping the frame.
    EXPECT_EQ(writer->add(rawFrame("RAW2", 8, 4, patternBytes(64, 1))), VideoFrameOutcome::WriterUnusable);
    // Every later frame is refused the same way, whatever it is.
    EXPECT_EQ(writer->add(rawFrame("RAW1", 8, 4, patternBytes(32, 1))), VideoFrameOutcome::WriterUnusable);
    writer->close();
    // Closing an unusable writer creates no file.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(messages(), std::vector<std::string>{"ffmpeg: 16-bit grey frames cannot be stored readably in avi, " +
                                                   path.string() + " is not written"});
}

TEST_F(FfmpegWriterTest, AMissingFolderRefusesEveryFrameAndLeavesNothingOpen) {
    const auto path = folder / "missing" / "IMG_001.avi";
    const auto descriptors = openDescriptors();
    auto writer = FFMPEG::initWith(path.string());
    ASSERT_TRUE(writer);
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_EQ(writer->add(rawFrame("RAW1", 8, 4, patternBytes(32, i))), VideoFrameOutcome::NotWritten);
    EXPECT_EQ(messages(), std::vector<std::string>(3, "ffmpeg: Could not open file: No such file or directory"));
    EXPECT_EQ(writer->writeError(), "No such file or directory");
    writer->close();
    writer.reset();
    // The writer does not create the missing folder, and its destruction returns the descriptor
    // count to its value before initWith.
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(FfmpegWriterTest, AFileThatRefusesItsHeaderRefusesTheFrameInWords) {
    // /dev/full takes the file's opening and refuses every byte, as a full disk does.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const auto path = folder / "IMG_001.avi";
    // The symlink lets the file open, so the failure comes only when the header is written.
    std::filesystem::create_symlink("/dev/full", path);
    const auto descriptors = openDescriptors();
    auto writer = FFMPEG::initWith(path.string());
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->add(rawFrame("RAW1", 8, 4, patternBytes(32, 1))), VideoFrameOutcome::NotWritten);
    EXPECT_EQ(writer->writeError(), "No space left on device");
    EXPECT_EQ(messages(), std::vector<std::string>{"ffmpeg: Could not write header: No space left on device"});
    writer->close();
    writer.reset();
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(FfmpegWriterTest, CloseIsIdempotentAndLaterFramesAreDropped) {
    const auto path = folder / "IMG_001.avi";
    auto writer = FFMPEG::initWith(path.string());
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->add(rawFrame("RAW1", 8, 4, patternBytes(32, 1))), VideoFrameOutcome::Written);
    writer->close();
    const auto closed = fileBytes(path);
    EXPECT_FALSE(closed.empty());
    // After close, a frame is dropped without reopening the file. The second close only logs that
    // the writer is already closed, and the bytes stay as the first close left them.
    EXPECT_EQ(writer->add(rawFrame("RAW1", 8, 4, patternBytes(32, 2))), VideoFrameOutcome::Dropped);
    writer->close();
    writer.reset();
    EXPECT_EQ(fileBytes(path), closed);
    EXPECT_EQ(messagesWith("is already closed"), 1);
}
