// Runs saved as one video, read back by FFmpeg's own tools: ffprobe for the stream and
// "ffmpeg -f framemd5" for every frame's pixels.

#include "batch_test_support.h"
#include "support/command.h"
#include "support/small_filesystem.h"
#include "video_probe.h"
#include "video_test_support.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <map>
#include <sstream>

namespace {

using test_support::commandOutput;

// Runs ffmpeg's framemd5 on the first video stream, converted to the given pixel format, and
// returns each frame's hash in order. If ffmpeg fails, its messages go to /dev/null and the list
// comes back empty.
std::vector<std::string> frameMd5(const std::filesystem::path& path, const char* pixelFormat) {
    const auto out = commandOutput("ffmpeg -v error -i '" + path.string() + "' -map 0:v:0 -f framemd5 -pix_fmt " +
                                   pixelFormat + " - 2>/dev/null");
    std::vector<std::string> sums;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // Lines starting with '#' are framemd5's header. Each frame line ends in a comma, spaces,
        // then the hash.
        if (line.empty() || line[0] == '#') continue;
        const auto comma = line.rfind(',');
        if (comma != std::string::npos) sums.push_back(line.substr(line.find_first_not_of(' ', comma + 1)));
    }
    return sums;
}

// Gives the lowercase hex MD5 of the bytes, in the same form framemd5 prints, so the two can be
// compared directly.
std::string md5(const std::vector<std::uint8_t>& bytes) {
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

// A 48 by 32 JPEG at quality 90 whose colours shift with the seed, so every frame differs.
zeta::platform::Data jpegFrame(int seed) {
    QImage picture(48, 32, QImage::Format_RGB888);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb((x * 5 + seed * 40) & 255, (y * 7 + seed * 11) & 255, (x * y + seed) & 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPG", 90);
    return zeta::platform::Data(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

constexpr std::uint32_t W = 40, H = 30;

// 001 and 002 are already taken by files, so the video goes to IMG_003.ser and neither of those is
// touched.
TEST_F(BatchTest, RawFramesToSerTakeTheNextFreeNumber) {
    std::ofstream(folder / "IMG_001.ser") << "one";
    std::ofstream(folder / "IMG_002.ser") << "two";
    controller->setOutputFormat("SER");
    controller->open();
    EXPECT_TRUE(controller->hasVideo());
    std::vector<zeta::platform::Data> frames;
    for (unsigned i = 0; i < 3; ++i) {
        frames.push_back(rawFrame(2, W, H, i));
        save(frames.back(), ".raw");
    }
    controller->close();
    controller->close(); // a second close does nothing
    settle();
    const auto video = folder / "IMG_003.ser";
    // A 178-byte header plus three frames of 40 × 30 pixels at 2 bytes each: 178 + 7200 = 7378
    // bytes.
    EXPECT_EQ(std::filesystem::file_size(video), 178u + 3u * W * H * 2u);
    EXPECT_EQ(fileText(folder / "IMG_001.ser"), "one");
    const auto ser = readSer(video);
    ASSERT_TRUE(ser.valid);
    EXPECT_EQ(ser.colorID, 0);
    ASSERT_EQ(ser.frames.size(), 3u);
    // Each stored frame is the raw frame without its 12-byte header.
    EXPECT_TRUE(std::equal(ser.frames[2].begin(), ser.frames[2].end(), frames[2].bytes() + 12));
    const auto fields = probe(video);
    EXPECT_EQ(fields.at("width"), std::to_string(W));
    EXPECT_EQ(fields.at("height"), std::to_string(H));
    // FFmpeg reads the format's little-endian flag the other way round.
    EXPECT_EQ(fields.at("pix_fmt"), "gray16be");
    EXPECT_EQ(fields.at("nb_read_frames"), "3");
    // Frames in a video are not listed.
    EXPECT_TRUE(controller->images().empty());
    // All three view buttons are off, because the run listed no frame.
    EXPECT_FALSE(view.previous || view.reveal || view.next);
    EXPECT_EQ(controller->index(), 3);
}

// Two bytes per pixel cannot go into AVI here. Frames are saved as numbered .raw files holding the
// whole frame, header included, and one log line names the video that was not made.
TEST_F(BatchTest, SixteenBitGreyIntoAviFallsBackToNumberedFiles) {
    controller->setOutputFormat("AVI");
    controller->open();
    std::vector<zeta::platform::Data> frames;
    for (unsigned i = 0; i < 3; ++i) {
        frames.push_back(rawFrame(2, W, H, i));
        save(frames.back(), ".raw");
    }
    controller->close();
    settle();
    EXPECT_EQ(filesInFolder(), (std::vector<std::string>{"IMG_001.raw", "IMG_002.raw", "IMG_003.raw"}));
    EXPECT_EQ(linesWith("saving frames as numbered files"), 1);
    EXPECT_EQ(linesWith("Video " + (folder / "IMG_001.avi").string()), 1);
    const auto third = fileBytes(folder / "IMG_003.raw");
    EXPECT_TRUE(third.size() == frames[2].length() && std::equal(third.begin(), third.end(), frames[2].bytes()));
    EXPECT_EQ(controller->images().size(), 3u);
}

TEST_F(BatchTest, JpegFramesToMovReadBackFrameIdentical) {
    controller->setOutputFormat("MOV");
    controller->open();
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) {
        const auto jpeg = jpegFrame(i);
        // The expected hash comes from decoding the JPEG itself, so JPEG loss does not matter: the
        // video must keep the decoded pixels exactly.
        expected.push_back(md5(decodedPixels(jpeg)));
        save(jpeg, ".jpeg");
    }
    controller->close();
    settle();
    EXPECT_EQ(filesInFolder(), std::vector<std::string>{"IMG_001.mov"});
    EXPECT_EQ(frameMd5(folder / "IMG_001.mov", "rgb24"), expected);
    EXPECT_EQ(probe(folder / "IMG_001.mov").at("nb_read_frames"), "3");
}

TEST_F(BatchTest, LowerCaseOrUnknownFormatsSaveFiles) {
    // Format names must match exactly in upper case: "avi" makes no video, and neither do "FITS"
    // or "MPEG".
    for (const char* format : {"avi", "FITS", "MPEG"}) {
        SCOPED_TRACE(format);
        controller->setOutputFormat(format);
        controller->open();
        EXPECT_FALSE(controller->hasVideo());
    }
}

// All 999 SER names are taken, so open makes no video and logs once. Frames are then saved as
// numbered files, and .raw names are still free.
TEST_F(BatchTest, AllVideoNamesTakenSavesFilesAndSaysSo) {
    for (int n = 1; n <= 999; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%03d.ser", n);
        std::ofstream(folder / name) << n;
    }
    controller->setOutputFormat("SER");
    controller->open();
    EXPECT_FALSE(controller->hasVideo());
    EXPECT_EQ(linesWith("No free name for the video"), 1);
    save(bytesOf("frame"), ".raw");
    settle();
    EXPECT_EQ(fileText(folder / "IMG_001.raw"), "frame");
}

TEST_F(BatchTest, AVideoThatGetsNoFrameLeavesNoFile) {
    controller->setOutputFormat("AVI");
    controller->open();
    // open creates the video file at once, before any frame arrives; close removes it when no
    // frame went in.
    EXPECT_EQ(filesInFolder(), std::vector<std::string>{"IMG_001.avi"}); // the name is held
    controller->close();
    EXPECT_TRUE(filesInFolder().empty());
}

TEST_F(BatchTest, AnUnwritableFolderFailsTheVideoRunOnce) {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    controller->setOutputFormat("SER");
    int failures = 0;
    controller->setRunFailedHandler([&](const std::string&) { ++failures; });
    // open, the saves and close all run on a thread without root's override, so the video cannot
    // be created.
    runWithoutFileOverride([&] {
        controller->open();
        for (int i = 0; i < 3; ++i)
            save(rawFrame(1, W, H, 0), ".raw");
        controller->close();
    });
    settle();
    EXPECT_EQ(failures, 1);
    ASSERT_EQ(logLines().size(), 1u);
    EXPECT_EQ(logLines()[0], "Failed to save video to " + (folder / "IMG_001.ser").string() + ": Permission denied");
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    EXPECT_TRUE(filesInFolder().empty());
}

// A video run on a disk that fills up stops at the first frame the file cannot take: every
// frame before it is whole in a file its readers take, and the run is told why in words.
class FullDisk : public BatchTest, public ::testing::WithParamInterface<const char*> {};

// The disk holds 256 KiB, or 262144 bytes, while the 40 frames carry 40 × 64 × 48 × 3 = 368640
// bytes of pixels, so the disk fills partway through the run.
TEST_P(FullDisk, EndsTheRunAtTheFirstFrameThatDoesNotFitAndKeepsTheOthers) {
    constexpr std::uint32_t w = 64, h = 48;
    const test_support::SmallFilesystem disk(256 * 1024);
    controller->setFolder(disk.path().string());
    controller->setOutputFormat(GetParam());
    std::vector<std::string> told;
    controller->setRunFailedHandler([&](const std::string& failure) { told.push_back(failure); });
    controller->open();
    std::vector<zeta::platform::Data> frames;
    for (unsigned i = 0; i < 40; ++i) {
        frames.push_back(rawFrame(3, w, h, i));
        save(frames.back(), ".raw");
    }
    controller->flush();
    controller->close();
    settle();

    // The file extension is the format name in lower case.
    std::string extension = GetParam();
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto video = disk.path() / ("IMG_001." + extension);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], video.string() + ": " + disk.fullReason());
    EXPECT_TRUE(controller->runFailed());
    for (const auto& line : logLines())
        EXPECT_EQ(line.find("-28"), std::string::npos) << line;
    EXPECT_GE(linesWith(disk.fullReason()), 1);
    EXPECT_EQ(linesWith("trailer"), 0); // AVI and MOV are finished, their index written

    // The frames in the file are the first ones handed over, each whole.
    std::vector<std::string> expected;
    for (const auto& frame : frames)
        expected.push_back(md5(std::vector<std::uint8_t>(frame.bytes() + 12, frame.bytes() + frame.length())));
    // The three bytes per pixel are read as bgr24 so the hashes match the raw pixel bytes.
    const auto written = frameMd5(video, "bgr24");
    ASSERT_GE(written.size(), 1u);
    // At least one frame was stored, and fewer than were sent.
    ASSERT_LT(written.size(), frames.size());
    EXPECT_EQ(written, std::vector<std::string>(expected.begin(), expected.begin() + std::ptrdiff_t(written.size())));
    // Only ffprobe's errors reach the pipe, because stdout is sent to /dev/null. Counting frames
    // reads the whole file, so empty output means nothing in it is damaged.
    const std::string complaints =
        test_support::commandOutput("ffprobe -v error -count_frames -i '" + video.string() + "' 2>&1 >/dev/null");
    EXPECT_EQ(complaints, "");
    // The frame count in the SER header matches the frames read, and no bytes of a partial frame
    // follow them.
    if (extension == "ser") {
        const auto ser = readSer(video);
        EXPECT_EQ(ser.frameCount, written.size());
        EXPECT_EQ(ser.trailingBytes, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Video, FullDisk, ::testing::Values("SER", "AVI", "MOV"));

// A video whose folder is removed under the run would take frames that nobody can ever read:
// the run ends at the first frame after it, and says so.
class RemovedFolder : public BatchTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RemovedFolder, EndsTheVideoRunAtTheNextFrame) {
    controller->setOutputFormat(GetParam());
    std::vector<std::string> told;
    controller->setRunFailedHandler([&](const std::string& failure) { told.push_back(failure); });
    controller->open();
    save(rawFrame(1, W, H, 1), ".raw");
    controller->flush();
    // The first frame has been flushed, so the video file already exists and is the only entry in
    // the folder.
    ASSERT_FALSE(filesInFolder().empty());
    const auto video = folder / filesInFolder().front();
    std::filesystem::remove_all(folder);
    save(rawFrame(1, W, H, 2), ".raw");
    save(rawFrame(1, W, H, 3), ".raw");
    controller->close();
    settle();
    // Exactly one failure, reported with the video's path and the system's message for a missing
    // file.
    EXPECT_EQ(told, std::vector<std::string>{video.string() + ": No such file or directory"});
}

INSTANTIATE_TEST_SUITE_P(Video, RemovedFolder, ::testing::Values("SER", "AVI", "MOV"));

} // namespace
