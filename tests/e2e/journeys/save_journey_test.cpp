// Frames that cannot be saved, as a user meets them: a folder that takes no file, a folder
// removed during a run, a name too long, a disk that fills up during a video. The run stops
// at that frame, the camera window says why under its run buttons until the next capture,
// and the next capture into a good folder saves its frame again. And every file a body set
// to JPEG + RAW makes, read back by exiv2 and LibRaw: kept by a Stop that lands between them,
// and beside a video, which cannot hold the raw files and is refused them alone.

#include "app/main_window.h"
#include "imaging/video_probe.h"
#include "journey_app.h"
#include "journey_camera.h"
#include "journey_user.h"
#include "support/command.h"
#include "support/read_only_folder.h"
#include "support/small_filesystem.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using journey::chooseCamera;
using journey::filesIn;
using journey::JourneyApp;
using journey::JourneyUser;
using namespace std::chrono_literals;

namespace {

// What the window says under its run buttons ("" when it says nothing).
std::string saveProblem(const JourneyUser& camera) {
    return camera.sees("Save problem") ? camera.text("Save problem") : std::string();
}

// Chooses the folder and clicks Capture; returns once the run shows: under way, a file
// written, or the words under the buttons changed.
void captureInto(const JourneyUser& camera, const std::filesystem::path& folder) {
    JourneyUser::chooseFolderInNextDialog(folder.string());
    camera.click("Folder");
    JourneyUser::waitUntil([&] { return camera.text("Capture folder") == folder.string(); }, "the chosen folder");
    const int files = filesIn(folder);
    const std::string told = saveProblem(camera);
    camera.click("Capture");
    JourneyUser::waitUntil(
        [&] {
            return !camera.button("Capture")->isEnabled() || filesIn(folder) != files || saveProblem(camera) != told;
        },
        "the run to start");
}

void waitForTheRunsEnd(const JourneyUser& camera) {
    JourneyUser::waitUntil(
        [&] { return camera.button("Capture")->isEnabled() && camera.text("Frames taken") == "--/--"; },
        "the run's end", 60s);
}

// After a run stopped on a save failure: one frame into a good folder is saved, and the words
// are gone from the window as that run starts.
void nextCaptureSavesAgain(const JourneyUser& camera, const std::filesystem::path& folder) {
    camera.type("Frames", "1");
    captureInto(camera, folder);
    waitForTheRunsEnd(camera);
    EXPECT_EQ(filesIn(folder), 1);
    EXPECT_EQ(saveProblem(camera), "");
}

} // namespace

TEST(JourneySaveProblem, AFolderThatTakesNoFileIsToldAsItIsChosen) {
    const test_support::ReadOnlyFolder folder;
    const std::string refusal = folder.refusal();
    if (refusal.empty()) GTEST_SKIP() << "no folder can be made read-only here";
    const test_support::TempDir good("zeta-journey-good");
    JourneyApp app;
    const JourneyUser camera = JourneyUser().within("Camera");

    JourneyUser::chooseFolderInNextDialog(folder.path().string());
    camera.click("Folder");
    JourneyUser::waitUntil([&] { return camera.text("Capture folder") == folder.path().string(); },
                           "the chosen folder");
    const std::string told = "Frames cannot be saved in " + folder.path().string() + ": " + refusal;
    EXPECT_EQ(saveProblem(camera), told);
    JourneyUser::waitUntil([&] { return JourneyUser::logged(told); }, "the reason in the message log");

    JourneyUser::chooseFolderInNextDialog(good.path().string());
    camera.click("Folder");
    JourneyUser::waitUntil([&] { return camera.text("Capture folder") == good.path().string(); }, "the good folder");
    EXPECT_EQ(saveProblem(camera), "");
}

namespace {

using Step = void (*)(const JourneyUser& camera, const std::filesystem::path& folder);

void nothing(const JourneyUser&, const std::filesystem::path&) {}

void removeTheFolderAfterTwoFrames(const JourneyUser&, const std::filesystem::path& folder) {
    JourneyUser::waitUntil([&] { return filesIn(folder) >= 2; }, "two frames saved");
    std::filesystem::remove_all(folder);
}

void makeTheFolderAgain(const JourneyUser&, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
}

void typeANameTooLong(const JourneyUser& camera, const std::filesystem::path&) {
    camera.type("Name", std::string(300, 'n'));
}

void typeAShortName(const JourneyUser& camera, const std::filesystem::path&) {
    camera.type("Name", "IMG");
}

struct SpoiltRun {
    const char* name;
    Step before; // sets the run up to fail, in the window's boxes
    Step during; // spoils it under way
    Step mend;
    const char* reason;
};

class JourneySpoiltRun : public ::testing::TestWithParam<SpoiltRun> {};

} // namespace

TEST_P(JourneySpoiltRun, StopsAtTheFrameAndSaysWhyUntilTheNextCapture) {
    const SpoiltRun& run = GetParam();
    const test_support::TempDir base("zeta-journey-spoilt");
    const auto folder = base.path() / "frames";
    std::filesystem::create_directories(folder);
    JourneyApp app;
    // A small screen: the words are brought into view where the window scrolls.
    app.window().resize(1366, 768);
    const JourneyUser camera = chooseCamera("Simulated Camera");
    camera.type("Frames", "20");
    // A second between frames: the run is under way when the folder goes.
    camera.type("Interval (s)", "1");
    run.before(camera, folder);
    captureInto(camera, folder);
    run.during(camera, folder);
    waitForTheRunsEnd(camera);

    const std::string told = saveProblem(camera);
    const std::string stopped = "Capture stopped: a frame could not be saved to " + folder.string() + "/";
    EXPECT_EQ(told.substr(0, stopped.size()), stopped) << told;
    // With the frames the run kept before it.
    EXPECT_NE(told.find(std::string(": ") + run.reason + "; "), std::string::npos) << told;
    EXPECT_TRUE(told.ends_with(" saved")) << told;
    JourneyUser::waitUntil([&] { return JourneyUser::logged(told); }, "the reason in the message log");
    QWidget* words = camera.box("Save problem");
    JourneyUser::waitUntil([&] { return words->visibleRegion().boundingRect() == words->rect(); }, "the words in view");
    // Nothing half written is left where a saved frame is looked for.
    EXPECT_TRUE(!std::filesystem::exists(folder) || filesIn(folder) == 0);

    run.mend(camera, folder);
    camera.type("Interval (s)", "0");
    nextCaptureSavesAgain(camera, folder);
}

INSTANTIATE_TEST_SUITE_P(JourneySaveProblem, JourneySpoiltRun,
                         ::testing::Values(SpoiltRun{"FolderRemoved", nothing, removeTheFolderAfterTwoFrames,
                                                     makeTheFolderAgain, "No such file or directory"},
                                           SpoiltRun{"NameTooLong", typeANameTooLong, nothing, typeAShortName,
                                                     "File name too long"}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

struct VideoCase {
    const char* name;
    const char* entry; // as the Output popup shows it
    const char* extension;
};

class JourneyFullDisk : public ::testing::TestWithParam<VideoCase> {};

// The frame count a SER file's header gives.
std::uint32_t serFrameCount(const std::filesystem::path& video) {
    std::ifstream in(video, std::ios::binary);
    unsigned char count[4] = {};
    in.seekg(38);
    in.read(reinterpret_cast<char*>(count), 4);
    return std::uint32_t(count[0]) | std::uint32_t(count[1]) << 8 | std::uint32_t(count[2]) << 16 |
           std::uint32_t(count[3]) << 24;
}

} // namespace

TEST_P(JourneyFullDisk, AVideoRunStopsAtTheFirstFrameThatDoesNotFitAndKeepsTheOthers) {
    const VideoCase& video = GetParam();
    const test_support::TempDir elsewhere("zeta-journey-elsewhere");
    JourneyApp app("generic,nikon");
    const JourneyUser camera = chooseCamera("Simulated Camera");
    camera.pick("Output", video.entry);
    camera.type("Frames", "20");
    {
        // Room for a few of the camera's frames only (1920 x 1280, 8 bits).
        const test_support::SmallFilesystem disk(8 * 1024 * 1024);
        captureInto(camera, disk.path());
        waitForTheRunsEnd(camera);

        const auto file = disk.path() / (std::string("IMG_001") + video.extension);
        const auto fields = probe(file);
        ASSERT_EQ(fields.count("nb_read_frames"), 1u);
        const int frames = std::stoi(fields.at("nb_read_frames"));
        // The frames said saved are the video's own.
        EXPECT_EQ(saveProblem(camera), "Capture stopped: a frame could not be saved to " + file.string() + ": " +
                                           disk.fullReason() + "; " + std::to_string(frames) +
                                           (frames == 1 ? " frame saved" : " frames saved"));
        EXPECT_GE(frames, 1);
        EXPECT_LT(frames, 20);
        // Read to its end without a complaint: no frame cut off, the container finished.
        EXPECT_EQ(
            test_support::commandOutput("ffprobe -v error -count_frames -i '" + file.string() + "' 2>&1 >/dev/null"),
            "");
        if (std::string(video.extension) == ".ser") {
            EXPECT_EQ(serFrameCount(file), std::uint32_t(frames));
        }
    }
    // Another camera: the words were about the last one's run.
    chooseCamera("Nikon D800");
    EXPECT_EQ(saveProblem(camera), "");
    chooseCamera("Simulated Camera");
    EXPECT_EQ(saveProblem(camera), "");
    nextCaptureSavesAgain(camera, elsewhere.path());
    EXPECT_EQ(probe(elsewhere.path() / (std::string("IMG_001") + video.extension)).at("nb_read_frames"), "1");
}

INSTANTIATE_TEST_SUITE_P(JourneyVideos, JourneyFullDisk,
                         ::testing::Values(VideoCase{"SER", "SER video", ".ser"}, VideoCase{"AVI", "AVI video", ".avi"},
                                           VideoCase{"MOV", "MOV video", ".mov"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A macro shooter's body set to JPEG + RAW: a run of 1 keeps 2 files and a run of 2 keeps 4,
// the last exposure's raw among them, and each is read by its own reader.
TEST(JourneySaveJpegAndRaw, RunsOfOneAndTwoKeepEveryFileEachReadByItsReader) {
    const test_support::TempDir folder("zeta-journey-jpeg-raw");
    JourneyApp app("canon");
    const JourneyUser camera = chooseCamera("Canon EOS 5D Mark III");
    camera.pick("Mode", "Large fine JPEG + RAW");
    JourneyUser::waitUntil([&] { return camera.text("Mode") == "Large fine JPEG + RAW"; }, "the camera's new mode");
    const struct {
        const char* frames;
        int files;
        const char* words;
    } runs[] = {{"1", 2, "1 frame saved (2 files)"}, {"2", 6, "2 frames saved (4 files)"}};
    for (const auto& run : runs) {
        camera.type("Frames", run.frames);
        captureInto(camera, folder.path());
        waitForTheRunsEnd(camera);
        EXPECT_EQ(filesIn(folder.path()), run.files) << run.frames;
        JourneyUser::waitUntil([&] { return camera.sees("Run end"); }, "the run's end words");
        EXPECT_EQ(camera.text("Run end"), run.words);
    }
    for (const char* name : {"IMG_001", "IMG_002", "IMG_003"}) {
        const std::string path = (folder.path() / name).string();
        EXPECT_NE(test_support::commandOutput("exiv2 pr '" + path + ".jpeg' 2>/dev/null")
                      .find("Image size      : 1920 x 1280"),
                  std::string::npos)
            << name;
        EXPECT_EQ(test_support::commandOutput("raw-identify '" + path + ".cr2'"),
                  path + ".cr2 is a Canon EOS 5D Mark III image.\n")
            << name;
    }
}

namespace {

// The light beside the run's words.
std::string light() {
    for (QWidget* widget : QApplication::allWidgets())
        if (widget->objectName() == "imagerStateImage" && widget->isVisible())
            return widget->property("statusImage").toString().toStdString();
    return {};
}

// The Canon takes its time to write a picture's raw after its JPEG, as the body does.
class FileGap {
public:
    explicit FileGap(const char* milliseconds) { ::setenv("ZETA_SIMULATED_FILE_GAP", milliseconds, 1); }
    ~FileGap() { ::unsetenv("ZETA_SIMULATED_FILE_GAP"); }
    FileGap(const FileGap&) = delete;
    FileGap& operator=(const FileGap&) = delete;
};

} // namespace

// Stop means no more exposures: the raw of the exposure the camera has taken still reaches the
// folder, and the words count it.
TEST(JourneyStopBetweenFiles, TheRawOfTheExposureTakenIsKept) {
    const test_support::TempDir folder("zeta-journey-stop-raw");
    // Long enough, as is the interval, for the click to land before the raw even when loaded.
    const FileGap gap("2500");
    JourneyApp app("canon");
    const JourneyUser camera = chooseCamera("Canon EOS 5D Mark III");
    camera.pick("Mode", "Large fine JPEG + RAW");
    JourneyUser::waitUntil([&] { return camera.text("Mode") == "Large fine JPEG + RAW"; }, "the camera's new mode");
    camera.type("Frames", "10");
    camera.type("Interval (s)", "5");
    captureInto(camera, folder.path());
    JourneyUser::waitUntil([&] { return std::filesystem::exists(folder.path() / "IMG_001.jpeg"); },
                           "the first exposure's JPEG");
    ASSERT_FALSE(std::filesystem::exists(folder.path() / "IMG_001.cr2")) << "the stop lands before the raw";
    camera.click("Stop capture");
    waitForTheRunsEnd(camera);
    EXPECT_EQ(filesIn(folder.path()), 2);
    EXPECT_EQ(test_support::commandOutput("raw-identify '" + (folder.path() / "IMG_001.cr2").string() + "'"),
              (folder.path() / "IMG_001.cr2").string() + " is a Canon EOS 5D Mark III image.\n");
    JourneyUser::waitUntil([&] { return camera.sees("Run end"); }, "the run's end words");
    EXPECT_EQ(camera.text("Run end"), "Stopped after 1 of 10 frames (2 files)");
    EXPECT_EQ(saveProblem(camera), "");
    EXPECT_EQ(light(), "NSStatusUnavailable");
}

// A video of a body set to JPEG + RAW holds each exposure's JPEG and counts the exposures; each
// raw is kept beside it. Raw files alone are refused before the first exposure.
TEST(JourneyVideoOfJpegAndRaw, EachVideoCountsItsExposuresAndKeepsTheirRawsBesideIt) {
    const test_support::TempDir folder("zeta-journey-video-raw");
    JourneyApp app("generic");
    const JourneyUser camera = chooseCamera("Simulated Camera");
    camera.pick("Compression", "RAW + JPEG Fine");
    JourneyUser::waitUntil([&] { return camera.text("Compression") == "RAW + JPEG Fine"; }, "the camera's new format");
    camera.type("Frames", "3");
    for (const char* output : {"SER", "AVI", "MOV"}) {
        SCOPED_TRACE(output);
        std::string extension = output;
        for (char& c : extension)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        camera.pick("Output", std::string(output) + " video");
        camera.type("Name", output);
        captureInto(camera, folder.path());
        waitForTheRunsEnd(camera);
        JourneyUser::waitUntil([&] { return camera.sees("Run end"); }, "the run's end words");
        EXPECT_EQ(camera.text("Run end"), "3 frames saved (3 files beside the video)");
        EXPECT_EQ(light(), "NSStatusAvailable");
        EXPECT_EQ(probe(folder.path() / (std::string(output) + "_001." + extension)).at("nb_read_frames"), "3");
        for (const char* number : {"_001", "_002", "_003"}) {
            const auto raw = folder.path() / (output + std::string(number) + ".dng");
            EXPECT_TRUE(std::filesystem::exists(raw)) << raw;
        }
    }
    EXPECT_EQ(filesIn(folder.path()), 12);

    camera.pick("Compression", "RAW");
    JourneyUser::waitUntil([&] { return camera.text("Compression") == "RAW"; }, "the camera's raw format");
    camera.pick("Output", "SER video");
    camera.type("Name", "RAW");
    camera.click("Capture");
    JourneyUser::waitUntil([&] { return !saveProblem(camera).empty(); }, "the refusal");
    EXPECT_EQ(saveProblem(camera), "Capture refused: The camera's raw files cannot go into a video: choose a format "
                                   "with JPEG in Compression, or Numbered files in Output");
    EXPECT_FALSE(camera.sees("Run end"));
    JourneyUser::waitUntil([] { return light() == "NSStatusUnavailable"; }, "the light red");
    EXPECT_TRUE(camera.button("Capture")->isEnabled());
    EXPECT_EQ(filesIn(folder.path()), 12);
}
