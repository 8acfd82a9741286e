// A user who changes camera and back: every camera chosen again still delivers its frames,
// the popups' entries without a device let the last one go, devices that leave and come back
// (a server removed and added again, a lens with its camera) are taken up again, and a camera
// another client disconnects is told.

#include "journey_app.h"
#include "journey_camera.h"
#include "journey_peer.h"
#include "journey_user.h"
#include "platform/constants.h"
#include "support/command.h"
#include "support/temp_dir.h"

#include <algorithm>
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

void chooseFolder(const JourneyUser& camera, const std::filesystem::path& folder) {
    JourneyUser::chooseFolderInNextDialog(folder.string());
    camera.click("Folder");
    JourneyUser::waitUntil([&] { return camera.text("Capture folder") == folder.string(); }, "the folder");
}

bool offers(const JourneyUser& window, const std::string& popup, const std::string& entry) {
    const auto entries = window.entries(popup);
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

// The CCD simulator chosen and ready, with a short exposure typed.
void chooseCcd(const JourneyUser& camera) {
    journey::chooseAstroCamera(camera, kCcd);
    camera.type("Duration (s)", "0.1");
}

} // namespace

TEST(JourneyCameraChange, ACameraChosenAgainWritesItsFrameEachTime) {
    const test_support::TempDir folder("zeta-journey-change");
    JourneyApp app("generic,canon");
    const JourneyUser camera = JourneyUser().within("Camera");
    chooseFolder(camera, folder.path());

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
    chooseFolder(camera, folder.path());

    chooseCcd(camera);
    captureOne(camera, folder.path());
    journey::chooseCamera(kGeneric);
    captureOne(camera, folder.path());
    chooseCcd(camera);
    captureOne(camera, folder.path());
    EXPECT_EQ(filesIn(folder.path()), 3);
}

TEST(JourneyCameraChange, TheEntriesWithoutADeviceDisconnectCameraFocuserAndWheel) {
    JourneyPeer peer({"indi_simulator_ccd", "indi_simulator_focus", "indi_simulator_wheel"});
    JourneyApp app("");
    // Before any device comes, each popup shows its entry without one.
    JourneyUser::waitUntil([] { return JourneyUser().within("Filter Wheel").text("Wheel") == "No wheel"; },
                           "the wheel popup on its entry without a wheel");
    EXPECT_EQ(JourneyUser().within("Focuser").text("Focuser"), "No focuser");
    peer.addThroughServices();
    struct Case {
        const char* dock;
        const char* popup;
        const char* device;
        const char* none;
    };
    const Case cases[] = {{"Camera", "Camera", kCcd, "No camera"},
                          {"Focuser", "Focuser", "Focuser Simulator", "No focuser"},
                          {"Filter Wheel", "Wheel", "Filter Simulator", "No wheel"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        const JourneyUser window = JourneyUser().within(c.dock);
        const std::string connected = std::string(c.device) + ".CONNECTION.CONNECT";
        JourneyUser::waitUntil([&] { return offers(window, c.popup, c.device); }, "the device in its popup");
        window.pick(c.popup, c.device);
        JourneyUser::waitUntil([&] { return peer.value(connected) == "On"; }, "the device connected");
        window.pick(c.popup, c.none);
        JourneyUser::waitUntil([&] { return peer.value(connected) == "Off"; }, "the device disconnected");
        EXPECT_EQ(window.text(c.popup), c.none);
    }
    EXPECT_FALSE(JourneyUser().within("Camera").button("Capture")->isEnabled());
}

TEST(JourneyDeviceReturn, ACameraWhoseServerWentIsTakenUpWhenItComesBackAndWritesTheNextFrame) {
    const test_support::TempDir folder("zeta-journey-return");
    JourneyPeer peer({"indi_simulator_ccd"});
    JourneyApp app("");
    peer.addThroughServices();
    const JourneyUser camera = JourneyUser().within("Camera");
    chooseFolder(camera, folder.path());
    chooseCcd(camera);
    captureOne(camera, folder.path());

    // A run going when the server goes: it stops, and the window says why.
    camera.type("Duration (s)", "2");
    camera.type("Frames", "20");
    camera.click("Capture");
    JourneyUser::waitUntil([&] { return peer.value(std::string(kCcd) + ".CCD_EXPOSURE._STATE") == "Busy"; },
                           "the exposure under way");
    peer.removeThroughServices();
    const std::string notice =
        std::string("'") + kCcd + "' went away and the run stopped. It is taken up again when it comes back.";
    JourneyUser::waitUntil([&] { return camera.sees("Camera notice") && camera.text("Camera notice") == notice; },
                           "the window to say where the camera went");
    EXPECT_TRUE(JourneyUser::logged(std::string("Capture stopped: '") + kCcd + "' went away"));
    EXPECT_FALSE(camera.sees("ISO")); // no rows of a camera that is not there
    EXPECT_FALSE(camera.button("Capture")->isEnabled());

    // Back: chosen and connected again without a click, the typed exposure kept.
    peer.addThroughServices();
    JourneyUser::waitUntil([&] { return !camera.sees("Camera notice") && camera.enabled("Duration (s)"); },
                           "the camera taken up again");
    EXPECT_EQ(camera.text("Camera"), kCcd);
    EXPECT_EQ(camera.text("Duration (s)"), "2");
    camera.type("Duration (s)", "0.1");
    captureOne(camera, folder.path());
}

// Another INDI client disconnects the camera through the server: the camera stays on the bus,
// so the window says what happened and that choosing it again connects it.
TEST(JourneyDeviceReturn, ACameraAnotherClientDisconnectsIsToldAndConnectsWhenChosenAgain) {
    JourneyPeer peer({"indi_simulator_ccd"});
    JourneyApp app("");
    peer.addThroughServices();
    const JourneyUser camera = JourneyUser().within("Camera");
    chooseCcd(camera);
    const std::string connected = std::string(kCcd) + ".CONNECTION.CONNECT";
    ASSERT_EQ(peer.value(connected), "On");

    test_support::commandOutput("indi_setprop -h 127.0.0.1 -p " + std::to_string(peer.port()) + " '" + kCcd +
                                ".CONNECTION.DISCONNECT=On'");
    const std::string notice =
        std::string("'") + kCcd + "' was disconnected outside " + APP_NAME() + ". Choose it again to use it.";
    JourneyUser::waitUntil([&] { return camera.sees("Camera notice") && camera.text("Camera notice") == notice; },
                           "the window to say why the camera went");
    EXPECT_EQ(peer.value(connected), "Off");
    EXPECT_FALSE(camera.button("Capture")->isEnabled());

    chooseCcd(camera);
    JourneyUser::waitUntil([&] { return !camera.sees("Camera notice"); }, "the notice to go");
    EXPECT_EQ(peer.value(connected), "On");
}
