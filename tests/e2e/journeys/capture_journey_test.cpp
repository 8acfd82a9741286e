// A user's capture run with a simulated camera: the camera chosen in the camera window, the
// frame count typed, a folder chosen, Capture clicked.

#include "imaging/jpeg_bytes.h"
#include "journey_app.h"
#include "journey_camera.h"
#include "journey_user.h"
#include "platform/image/tiff_bytes.h"
#include "support/temp_dir.h"

#include <QBuffer>
#include <QImage>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

using journey::chooseCamera;
using journey::filesIn;
using journey::JourneyApp;
using journey::JourneyUser;
using namespace std::chrono_literals;

TEST(JourneyCapture, ThreeTypedFramesWriteThreeFiles) {
    const test_support::TempDir folder("zeta-journey-frames");
    JourneyApp app;
    const JourneyUser camera = chooseCamera("Simulated Camera");

    camera.type("Frames", "3");
    JourneyUser::chooseFolderInNextDialog(folder.path().string());
    camera.click("Capture");
    JourneyUser::waitUntil([&] { return filesIn(folder.path()) == 3 && camera.button("Capture")->isEnabled(); },
                           "3 files and the run's end");
    JourneyUser::idle(std::chrono::milliseconds(500)); // a fourth frame would be on its way

    EXPECT_EQ(filesIn(folder.path()), 3);
    EXPECT_EQ(camera.text("Frames"), "3");
    EXPECT_EQ(camera.text("Frames taken"), "--/--");
}

TEST(JourneyCapture, TypedTextStaysAsTypedWhereTheListOffersLongerValues) {
    JourneyApp app;
    const JourneyUser camera = chooseCamera("Simulated Camera");
    // The lists offer 30, 400 and 10: none of them may replace what was typed.
    const std::pair<const char*, const char*> cases[] = {{"Frames", "3"}, {"Frames", "4"}, {"Interval (s)", "1"}};
    for (const auto& [box, typed] : cases) {
        camera.type(box, typed);
        EXPECT_EQ(camera.text(box), typed) << box;
    }
}

namespace {

struct StopCase {
    const char* name;
    const char* cameraTitle;
    const char* start; // the button that starts the run
    const char* stop;  // the button that stops it
    bool countsFrames; // a capture run counts its frames in "Frames taken"
    const char* words; // the run's end beside the buttons ("" for "Stopped after <files> of 20 frames")
};

class JourneyStop : public ::testing::TestWithParam<StopCase> {};

} // namespace

// A user's own Stop says so beside the buttons: the red light is the same as a failure's.
TEST_P(JourneyStop, HalfWayLeavesNoCountAndNoFrameRateAndSaysItWasStopped) {
    const test_support::TempDir folder("zeta-journey-stop");
    JourneyApp app("generic,nikon");
    const JourneyUser camera = chooseCamera(GetParam().cameraTitle);
    camera.type("Frames", "20");
    // A second between frames: the run is still going when the user stops it.
    camera.type("Interval (s)", "1");
    JourneyUser::chooseFolderInNextDialog(folder.path().string());
    camera.click("Folder");

    JourneyUser::waitUntil([&] { return camera.button(GetParam().start)->isEnabled(); }, "the run's button");
    camera.click(GetParam().start);
    if (GetParam().countsFrames)
        JourneyUser::waitUntil([&] { return filesIn(folder.path()) == 2; }, "2 of 20 frames taken");
    else
        JourneyUser::waitUntil([&] { return !camera.text("Frame rate").empty(); }, "a frame rate");
    // What a run writes is fixed while any run goes on, live view included.
    EXPECT_FALSE(camera.enabled("Output"));
    camera.click(GetParam().stop);
    JourneyUser::waitUntil([&] { return camera.button("Capture")->isEnabled(); }, "the run to end");
    JourneyUser::idle(std::chrono::milliseconds(500)); // what the run had queued arrives too

    EXPECT_EQ(camera.text("Frames taken"), "--/--");
    EXPECT_EQ(camera.text("Frame rate"), "");
    const std::string words = *GetParam().words
                                  ? std::string(GetParam().words)
                                  : "Stopped after " + std::to_string(filesIn(folder.path())) + " of 20 frames";
    EXPECT_EQ(camera.text("Run end"), words);
    // The next run takes the words away as it starts, and one that ends whole says what it saved.
    camera.type("Frames", "2");
    camera.type("Interval (s)", "0");
    camera.click("Capture");
    JourneyUser::waitUntil([&] { return !camera.sees("Run end"); }, "the words to go as the run starts");
    JourneyUser::waitUntil([&] { return camera.sees("Run end") && camera.text("Run end") == "2 frames saved"; },
                           "the run's end words");
}

INSTANTIATE_TEST_SUITE_P(
    JourneyRuns, JourneyStop,
    ::testing::Values(StopCase{"Capture", "Simulated Camera", "Capture", "Stop capture", true, ""},
                      StopCase{"Preview", "Simulated Camera", "Preview", "Stop capture", false, "Preview stopped"},
                      StopCase{"LiveView", "Nikon D800", "Live View", "Stop live view", false, "Live view stopped"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JourneyCaptureFolder, IsShownAndRememberedByTheNextLaunch) {
    const test_support::TempDir folder("zeta-journey-folder");
    {
        JourneyApp app;
        const JourneyUser camera = JourneyUser().within("Camera");
        EXPECT_EQ(camera.text("Capture folder"), "None chosen");
        JourneyUser::chooseFolderInNextDialog(folder.path().string());
        camera.click("Folder");
        JourneyUser::waitUntil([&] { return camera.text("Capture folder") == folder.path().string(); },
                               "the chosen folder in the window");
    }
    JourneyApp again;
    EXPECT_EQ(JourneyUser().within("Camera").text("Capture folder"), folder.path().string());
}

namespace {

// The newest file of the folder with this extension ("" when there is none).
std::filesystem::path newestWith(const std::filesystem::path& folder, const std::string& extension) {
    std::filesystem::path found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == extension &&
            (found.empty() || entry.last_write_time() > std::filesystem::last_write_time(found)))
            found = entry.path();
    return found;
}

} // namespace

TEST(JourneyCaptureBatches, LoadOnARunsVideoAPipeOrAFileCutShortSaysInTheBrowserWhyItIsNotShownWhole) {
    const test_support::TempDir folder("zeta-journey-batches");
    JourneyApp app;
    const JourneyUser camera = chooseCamera("Simulated Camera");
    JourneyUser::chooseFolderInNextDialog(folder.path().string());
    camera.click("Folder");
    JourneyUser::waitUntil([&] { return camera.text("Capture folder") == folder.path().string(); }, "the folder");
    JourneyUser::menu({"Window", "Capture Batches"});
    const JourneyUser batches = JourneyUser().within("Capture Batches");

    // Each of the run's videos, as the Output popup names it.
    const std::pair<const char*, const char*> videos[] = {
        {"SER video", ".ser"}, {"AVI video", ".avi"}, {"MOV video", ".mov"}};
    for (const auto& video : videos) {
        const std::string output = video.first, extension = video.second;
        camera.pick("Output", output);
        camera.type("Frames", "2");
        camera.click("Capture");
        JourneyUser::waitUntil(
            [&] {
                return !newestWith(folder.path(), extension).empty() && camera.button("Capture")->isEnabled() &&
                       camera.text("Frames taken") == "--/--";
            },
            "the " + output + " run's end", 60s);
        const auto file = newestWith(folder.path(), extension);
        // The open panel takes a file's path as it takes a folder's.
        JourneyUser::chooseFolderInNextDialog(file.string());
        batches.click("Load");
        JourneyUser::waitUntil([&] { return batches.sees("Load notice"); }, "the browser to say why");
        EXPECT_EQ(batches.text("Load notice"), file.filename().string() + " is a video: Zeta shows single frames");
    }
    // A pipe with no writer would hang a window that read it: it is refused unread.
    const auto pipe = folder.path() / "frames.pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    JourneyUser::chooseFolderInNextDialog(pipe.string());
    batches.click("Load");
    JourneyUser::waitUntil([&] { return batches.text("Load notice").rfind("frames.pipe", 0) == 0; },
                           "the pipe refused");
    EXPECT_EQ(batches.text("Load notice"), "frames.pipe is not a file Zeta can read as an image");
    std::filesystem::remove(pipe);
    // A camera's file and a picture cut short say so, not that the disk failed.
    const auto dng = tiff_bytes::dng(64, 48);
    QImage picture(200, 150, QImage::Format_RGB32);
    picture.fill(qRgb(30, 60, 90));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    const struct {
        const char* name;
        std::string bytes;
        std::string notice;
    } cuts[] = {
        {"DSC_0001.dng", std::string(reinterpret_cast<const char*>(dng.data()), 3000),
         "Can't show DSC_0001.dng: camera raw file cut short: its 3000 bytes end before its image data, which "
         "reach byte " +
             std::to_string(dng.size())},
        {"frame.png", png.left(png.size() - 20).toStdString(),
         "Can't show frame.png: PNG cut short: its " + std::to_string(png.size() - 20) +
             " bytes end before the 200 x 150 pixels it claims"},
    };
    for (const auto& cut : cuts) {
        const auto path = folder.path() / cut.name;
        std::ofstream(path, std::ios::binary) << cut.bytes;
        JourneyUser::chooseFolderInNextDialog(path.string());
        batches.click("Load");
        JourneyUser::waitUntil([&] { return batches.text("Load notice").find(cut.name) != std::string::npos; },
                               std::string("the browser to say why it cannot show ") + cut.name);
        EXPECT_EQ(batches.text("Load notice"), cut.notice);
        std::filesystem::remove(path);
    }
    // A JPEG cut in half is shown as far as it goes, its bottom flat, and the browser says so.
    const QByteArray jpeg = jpeg_bytes::textured(256, 128);
    const auto half = folder.path() / "half.jpg";
    std::ofstream(half, std::ios::binary).write(jpeg.constData(), jpeg.size() / 2);
    JourneyUser::chooseFolderInNextDialog(half.string());
    batches.click("Load");
    JourneyUser::waitUntil([&] { return batches.text("Load notice").rfind("half.jpg", 0) == 0; },
                           "the browser to say what is wrong with half.jpg");
    EXPECT_EQ(batches.text("Load notice"), "half.jpg is shown as far as it goes: JPEG cut short: its " +
                                               std::to_string(jpeg.size() / 2) +
                                               " bytes end before the 256 x 128 pixels it claims");
    EXPECT_EQ(JourneyUser().text("Size"), "256 x 128");
    std::filesystem::remove(half);
    // A frame of a run of numbered files is shown, and the sentence goes.
    camera.pick("Output", "Numbered files");
    camera.type("Frames", "1");
    const int before = filesIn(folder.path());
    camera.click("Capture");
    JourneyUser::waitUntil(
        [&] { return filesIn(folder.path()) == before + 1 && camera.button("Capture")->isEnabled(); },
        "the frame's file");
    JourneyUser::waitUntil([&] { return batches.button("Show in Files")->isEnabled(); }, "the frame listed");
    std::string name;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        if (entry.path().extension() != ".ser" && entry.path().extension() != ".avi" &&
            entry.path().extension() != ".mov")
            name = entry.path().filename().string();
    batches.clickRow(name);
    JourneyUser::waitUntil([&] { return !batches.sees("Load notice"); }, "the sentence to go");
}
