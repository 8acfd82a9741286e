// A user's plan run on INDI devices: indiserver's CCD and focuser simulators added through the
// services panel, chosen in the camera and focuser windows, and read back at the devices.

#include "journey_app.h"
#include "journey_camera.h"
#include "journey_peer.h"
#include "journey_user.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

using journey::JourneyApp;
using journey::JourneyPeer;
using journey::JourneyUser;
using journey::PeerWatch;

namespace {

const std::string kCcd = "CCD Simulator";
const std::string kFocuser = "Focuser Simulator";

} // namespace

TEST(JourneySequencerPeer, APlanLeavesTheFocuserWhereItWasAndItsRowsExposureReachesTheCamera) {
    const test_support::TempDir folder("zeta-journey-sequence-peer");
    JourneyPeer peer{{"indi_simulator_ccd", "indi_simulator_focus"}};
    JourneyApp app{""};
    peer.addThroughServices();

    const JourneyUser camera = JourneyUser().within("Camera");
    journey::chooseAstroCamera(camera, kCcd);
    JourneyUser::chooseFolderInNextDialog(folder.path().string());
    camera.click("Folder");
    // The window's own boxes say otherwise than the row.
    camera.type("Duration (s)", "5");
    camera.type("Frames", "2");

    const JourneyUser focuser = JourneyUser().within("Focuser");
    journey::pickWhenOffered(focuser, "Focuser", kFocuser);
    JourneyUser::waitUntil([&] { return focuser.enabled("Steps"); }, "the focuser to connect");
    focuser.type("Steps", "25");
    const std::string position = kFocuser + ".ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION";
    JourneyUser::waitUntil([&] { return focuser.sees("Position") && focuser.text("Position") == peer.value(position); },
                           "the focuser's position in its window");
    const std::string before = peer.value(position);

    const PeerWatch exposures(peer, kCcd + ".CCD_EXPOSURE.CCD_EXPOSURE_VALUE");
    JourneyUser::menu({"Window", "Sequencer"});
    const JourneyUser sequencer = JourneyUser().within("Sequencer");
    sequencer.click("Use row 1");
    sequencer.type("Exposure row 1", "1.5");
    sequencer.type("Count row 1", "2");
    sequencer.type("Name row 1", "L");
    const std::string stepping = "A capture run moves '" + kFocuser + "' 25 steps out between frames";
    EXPECT_EQ(camera.text("Focus stacking"), stepping);
    sequencer.click("Execute");
    // While the sequence runs the camera window says its frames keep the focus.
    EXPECT_EQ(camera.text("Focus stacking"), "A sequence runs: it does not move '" + kFocuser + "' between frames");
    JourneyUser::waitUntil([&] { return !sequencer.button("Abort")->isEnabled(); }, "the sequence's end",
                           std::chrono::seconds(60));
    JourneyUser::waitUntil([&] { return camera.text("Focus stacking") == stepping; }, "the window's own stepping");

    EXPECT_EQ(sequencer.text("Sequence status text"), "Sequence done");
    EXPECT_EQ(journey::filesIn(folder.path()), 2);
    // Each of the row's frames was asked of the camera for 1.5 s, none for the window's 5 s (the
    // device counts an exposure down from what was asked).
    const auto asked = exposures.values();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "1.5"), 2) << ::testing::PrintToString(asked);
    EXPECT_TRUE(std::all_of(asked.begin(), asked.end(), [](const std::string& v) { return std::stod(v) <= 1.5; }))
        << ::testing::PrintToString(asked);
    EXPECT_EQ(peer.value(position), before);
    EXPECT_EQ(focuser.text("Position"), before);

    // The camera window's own run of two frames does step the focuser between them.
    camera.type("Duration (s)", "0.1");
    camera.click("Capture");
    JourneyUser::waitUntil([&] { return journey::filesIn(folder.path()) == 4; }, "the window's two frames");
    JourneyUser::waitUntil([&] { return peer.value(position) != before; }, "the focuser's step");
}
