// A user who changes camera and back: every camera chosen again still delivers its frames,
// and the entry without a camera lets the last one go.

#include "journey_app.h"
#include "journey_camera.h"
#include "journey_peer.h"
#include "journey_user.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>

using journey::filesIn;
using journey::JourneyApp;
using journey::JourneyPeer;
using journey::JourneyUser;

namespace {

constexpr const char* kGeneric = "Simulated Camera";
constexpr const char* kCanon = "Canon EOS 5D Mark III";
constexpr const char* kCcd = "CCD Simulator";

// One frame captured with the chosen camera: its file in the folder and the run ended.
void captureOne(const JourneyUser& camera, const std::filesystem::path& folder) {
    const int before = filesIn(folder);
    camera.type("Frames", "1");
    camera.click("Capture");
    JourneyUser::waitUntil([&] { return filesIn(folder) == before + 1 && camera.button("Capture")->isEnabled(); },
                           "the frame's file and the run's end");
}

// The CCD simulator chosen and ready, with a short exposure typed.
void chooseCcd(const JourneyUser& camera) {
    journey::pickCamera(camera, kCcd);
    JourneyUser::waitUntil([&] { return !camera.text("Sensor").empty() && camera.enabled("Duration (s)"); },
                           "the CCD simulator to connect");
    camera.type("Duration (s)", "0.1");
}

} // namespace

TEST(JourneyCameraChange, ACameraChosenAgainWritesItsFrameEachTime) {
    const test_support::TempDir folder("zeta-journey-change");
    JourneyApp app("generic,canon");
    const JourneyUser camera = JourneyUser().within("Camera");
    JourneyUser::chooseFolderInNextDialog(folder.path().string());
    camera.click("Folder");
    JourneyUser::waitUntil([&] { return camera.text("Capture folder") == folder.path().string(); }, "the folder");

    for (const char* title : {kGeneric, kCanon, kGeneric}) {
        journey::chooseCamera(title);
        captureOne(camera, folder.path());
    }
    EXPECT_EQ(filesIn(folder.path()), 3);
}

TEST(JourneyCameraChange, AnIndiCameraAndASimulatedOneTakeTurns) {
    const test_support::TempDir folder("zeta-journey-change-indi");
    JourneyPeer peer({"indi_simulator_ccd"});
    JourneyApp app("generic");
    peer.addThroughServices();
    const JourneyUser camera = JourneyUser().within("Camera");
    JourneyUser::chooseFolderInNextDialog(folder.path().string());
    camera.click("Folder");
    JourneyUser::waitUntil([&] { return camera.text("Capture folder") == folder.path().string(); }, "the folder");

    chooseCcd(camera);
    captureOne(camera, folder.path());
    journey::chooseCamera(kGeneric);
    captureOne(camera, folder.path());
    chooseCcd(camera);
    captureOne(camera, folder.path());
    EXPECT_EQ(filesIn(folder.path()), 3);
}
