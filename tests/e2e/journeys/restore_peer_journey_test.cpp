// What the user set is what the camera does: the camera options of the preferences reach a
// simulated camera on its connection, read back through Zeta's own server; and what the windows
// chose, or the devices held whoever set it, comes back with devices whose server was killed
// and started again.

#include "app/main_window.h"
#include "journey_app.h"
#include "journey_camera.h"
#include "journey_peer.h"
#include "journey_user.h"
#include "platform/constants.h"
#include "support/command.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

#include <QDoubleSpinBox>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using journey::chooseCamera;
using journey::filesIn;
using journey::JourneyApp;
using journey::JourneyUser;
using journey::valueOn;

namespace {

// Zeta's own server moved to a free port in the preferences; returns once it listens there.
int serveOnAFreePort() {
    const int port = test_support::freePort();
    JourneyUser::menu({APP_NAME(), "Preferences"});
    JourneyUser().within("INDIGO server").type("Port", std::to_string(port));
    JourneyUser().within("Preferences").click("OK");
    JourneyUser::waitUntil([&] { return JourneyUser::logged(", port " + std::to_string(port)); },
                           "Zeta's server to listen on port " + std::to_string(port));
    return port;
}

struct Option {
    const char* property;
    const char* item; // the item the preferences ask for
};

// The four options on the camera: each answered (Ok) with the item the preferences ask for.
void expectOptions(int port, const std::vector<Option>& options) {
    for (const Option& option : options) {
        const std::string property = std::string("Simulated Camera.") + option.property;
        JourneyUser::waitUntil(
            [&] {
                return valueOn(port, property + "." + option.item) == "On" &&
                       valueOn(port, property + "._STATE") == "Ok";
            },
            property + " to be " + option.item + " and Ok");
    }
}

void setOption(const std::string& checkbox, bool on) {
    JourneyUser::menu({APP_NAME(), "Preferences"});
    const JourneyUser preferences = JourneyUser().within("Preferences");
    auto* box = preferences.button(checkbox);
    if (box->isChecked() != on) preferences.click(checkbox);
    preferences.click("OK");
}

} // namespace

TEST(JourneyCameraOptions, ThePreferencesReachTheCameraAtItsConnectionAndItKeepsNoPictureOfARun) {
    const test_support::TempDir folder("zeta-journey-options");
    JourneyApp app;
    const int port = serveOnAFreePort();
    // Chosen before the camera: only its connection can send it.
    setOption("Lock the camera's controls", true);

    const JourneyUser camera = chooseCamera("Simulated Camera");
    expectOptions(port, {{"DSLR_LOCK", "LOCK"},
                         {"DSLR_MIRROR_LOCKUP", "UNLOCK"},
                         {"DSLR_AVOID_AF", "ON"},
                         {"DSLR_DELETE_IMAGE", "ON"}});

    camera.type("Frames", "50");
    JourneyUser::chooseFolderInNextDialog(folder.path().string());
    camera.click("Capture");
    JourneyUser::waitUntil([&] { return filesIn(folder.path()) == 50 && camera.button("Capture")->isEnabled(); },
                           "50 files and the run's end", std::chrono::minutes(3));
    EXPECT_EQ(filesIn(folder.path()), 50);

    // A later change of the preferences follows, as before.
    setOption("Lock the camera's controls", false);
    setOption("Delete downloaded images from the camera", false);
    expectOptions(port, {{"DSLR_LOCK", "UNLOCK"}, {"DSLR_DELETE_IMAGE", "OFF"}});
}

namespace {

constexpr const char* kCcd = "CCD Simulator";
constexpr const char* kWheel = "Filter Simulator";

// Width and height of a SER video's frames, as its header says.
std::pair<std::int32_t, std::int32_t> serSize(const std::filesystem::path& video) {
    std::ifstream in(video, std::ios::binary);
    char header[38] = {};
    in.read(header, sizeof header);
    std::int32_t width = 0, height = 0;
    std::memcpy(&width, header + 26, 4);
    std::memcpy(&height, header + 30, 4);
    return {width, height};
}

// The server killed, the camera window says its camera went; started again, the camera is back
// in the window without a click.
void killAndStartAgain(journey::JourneyPeer& peer, const JourneyUser& camera) {
    peer.kill();
    JourneyUser::waitUntil([&] { return camera.sees("Camera notice"); }, "the camera window to say the camera went");
    peer.startAgain();
    JourneyUser::waitUntil([&] { return !camera.sees("Camera notice") && camera.enabled("Duration (s)"); },
                           "the CCD simulator back in the camera window", std::chrono::seconds(60));
}

// The sub-frame typed into the camera window box by box, each taken by the device before the
// next: the boxes show what it has.
void typeFrame(const journey::JourneyPeer& peer, const JourneyUser& camera, const char* width, const char* height,
               const char* x, const char* y) {
    struct Box {
        const char* label;
        const char* item;
        const char* typed;
    };
    for (const Box& box : {Box{"Frame width", "WIDTH", width}, Box{"Frame height", "HEIGHT", height},
                           Box{"Frame X", "X", x}, Box{"Frame Y", "Y", y}}) {
        camera.type(box.label, box.typed, JourneyUser::Then::Enter);
        JourneyUser::waitUntil(
            [&] {
                return peer.value(std::string(kCcd) + ".CCD_FRAME." + box.item) == box.typed &&
                       camera.text(box.label) == box.typed;
            },
            std::string("the device's frame ") + box.item + " of " + box.typed);
    }
}

std::vector<std::filesystem::path> videosIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> videos;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".ser") videos.push_back(entry.path());
    std::sort(videos.begin(), videos.end());
    return videos;
}

} // namespace

TEST(JourneyDevicesBack, AServerStartedAgainGetsBackTheBinningFrameFrameTypeAndFilterTheWindowsShow) {
    const test_support::TempDir folder("zeta-journey-back");
    journey::JourneyPeer peer({"indi_simulator_ccd", "indi_simulator_wheel"});
    JourneyApp app("");
    peer.addThroughServices();
    const JourneyUser camera = JourneyUser().within("Camera");
    const JourneyUser wheel = JourneyUser().within("Filter Wheel");
    journey::chooseAstroCamera(camera, kCcd);
    journey::pickWhenOffered(wheel, "Wheel", kWheel);
    JourneyUser::waitUntil([&] { return wheel.enabled("Filter") && wheel.entries("Filter").size() == 8; },
                           "the wheel's filters");
    const std::string ccd = std::string(kCcd) + ".";

    typeFrame(peer, camera, "640", "480", "100", "60");
    camera.pick("Binning", "2 × 2");
    JourneyUser::waitUntil([&] { return peer.value(ccd + "CCD_BINNING.HOR_BIN") == "2"; }, "the binning of 2");
    camera.pick("Frame type", "Dark");
    JourneyUser::waitUntil([&] { return peer.value(ccd + "CCD_FRAME_TYPE.FRAME_DARK") == "On"; }, "the dark frames");
    wheel.pick("Filter", "Luminance");
    JourneyUser::waitUntil([&] { return peer.value(std::string(kWheel) + ".FILTER_SLOT.FILTER_SLOT_VALUE") == "8"; },
                           "the wheel on Luminance");

    killAndStartAgain(peer, camera);
    // No click: the devices are taken up again as they were chosen, and get what the windows show.
    JourneyUser::waitUntil(
        [&] {
            return peer.value(ccd + "CCD_BINNING.HOR_BIN") == "2" && peer.value(ccd + "CCD_FRAME.WIDTH") == "640" &&
                   peer.value(std::string(kWheel) + ".FILTER_SLOT.FILTER_SLOT_VALUE") == "8";
        },
        "the binning, sub-frame and filter back on the devices");
    EXPECT_EQ(peer.value(ccd + "CCD_BINNING.VER_BIN"), "2");
    EXPECT_EQ(peer.value(ccd + "CCD_FRAME.X"), "100");
    EXPECT_EQ(peer.value(ccd + "CCD_FRAME.Y"), "60");
    EXPECT_EQ(peer.value(ccd + "CCD_FRAME.HEIGHT"), "480");
    EXPECT_EQ(peer.value(ccd + "CCD_FRAME_TYPE.FRAME_DARK"), "On");
    // What the windows show is what the devices have.
    JourneyUser::waitUntil([&] { return wheel.text("Filter") == "Luminance"; }, "the wheel window on Luminance");
    EXPECT_EQ(camera.text("Binning"), "2 × 2");
    EXPECT_EQ(camera.text("Frame width"), "640");
    EXPECT_EQ(camera.text("Frame type"), "Dark");
    EXPECT_FALSE(camera.sees("Input problem"));
    EXPECT_FALSE(wheel.sees("Wheel notice"));

    // The next run's video has the sub-frame's binned size.
    camera.pick("Output", "SER video");
    camera.type("Duration (s)", "0.1");
    camera.type("Frames", "2");
    JourneyUser::chooseFolderInNextDialog(folder.path().string());
    camera.click("Capture");
    JourneyUser::waitUntil([&] { return !videosIn(folder.path()).empty() && camera.button("Capture")->isEnabled(); },
                           "the run's video and its end", std::chrono::seconds(60));
    const auto videos = videosIn(folder.path());
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(serSize(videos[0]), std::make_pair(std::int32_t{320}, std::int32_t{240}));
}

TEST(JourneyDevicesBack, AServerStartedAgainGetsBackTheGainAndBinningSetOutsideTheCameraWindow) {
    journey::JourneyPeer peer({"indi_simulator_ccd"});
    JourneyApp app("");
    peer.addThroughServices();
    const JourneyUser camera = JourneyUser().within("Camera");
    journey::chooseAstroCamera(camera, kCcd);
    const std::string ccd = std::string(kCcd) + ".";
    JourneyUser::waitUntil([&] { return camera.sees("Gain") && camera.sees("Binning"); }, "the CCD's own rows");
    auto* gain = camera.box("Gain")->findChild<QDoubleSpinBox*>();
    ASSERT_NE(gain, nullptr);

    // The gain in the property browser, the binning by another INDI client.
    JourneyUser::menu({"Window", "Properties"});
    const JourneyUser properties = JourneyUser().within("Properties");
    properties.clickRow(kCcd);
    properties.clickRow("Gain");
    properties.type("value", "30", JourneyUser::Then::Enter);
    properties.click("Set");
    JourneyUser::waitUntil(
        [&] { return peer.value(ccd + "CCD_GAIN.GAIN") == "30" && JourneyUser::textOf(gain) == "30"; },
        "the device's gain of 30, shown in the camera window");
    test_support::commandOutput("indi_setprop -h 127.0.0.1 -p " + std::to_string(peer.port()) + " '" + ccd +
                                "CCD_BINNING.HOR_BIN;VER_BIN=2;2'");
    JourneyUser::waitUntil([&] { return camera.text("Binning") == "2 × 2"; }, "the window to show the binning of 2");

    killAndStartAgain(peer, camera);
    // The driver started with its defaults (gain 90, no binning) and is given back what it held.
    JourneyUser::waitUntil(
        [&] { return peer.value(ccd + "CCD_GAIN.GAIN") == "30" && peer.value(ccd + "CCD_BINNING.HOR_BIN") == "2"; },
        "the gain and binning back on the device");
    EXPECT_EQ(peer.value(ccd + "CCD_BINNING.VER_BIN"), "2");
    // The camera's rows come back as it defines its properties again: read once shown.
    JourneyUser::waitUntil(
        [&] {
            return JourneyUser::textOf(gain) == "30" && camera.sees("Binning") && camera.text("Binning") == "2 × 2";
        },
        "the camera window to show them");
    EXPECT_FALSE(camera.sees("Input problem"));
}

namespace {

// The image window's "Size", without the locale's grouping ("1,280 x 1,024" in English).
std::string frameSize(const JourneyUser& image) {
    std::string size = image.text("Size");
    std::erase(size, ',');
    return size;
}

} // namespace

// An outage of the INDI server under a night's devices: the focuser and wheel docks say their
// devices went and take them up again; the camera's driver, started again with its smaller
// default sensor, refuses the sub-frame it had, and the camera window says which and shows the
// frame it holds, on which the next preview gives a frame; the frame shown before the outage
// can still be zoomed.
TEST(JourneyDevicesBack, AnOutageIsToldInEveryDockAndTheFrameTheCameraRefusesIsSaid) {
    journey::JourneyPeer peer({"indi_simulator_ccd", "indi_simulator_focus", "indi_simulator_wheel"});
    JourneyApp app("");
    peer.addThroughServices();
    const JourneyUser camera = JourneyUser().within("Camera");
    const JourneyUser focuser = JourneyUser().within("Focuser");
    const JourneyUser wheel = JourneyUser().within("Filter Wheel");
    const JourneyUser image = JourneyUser(app.window().centralWidget());
    journey::chooseAstroCamera(camera, kCcd);
    journey::pickWhenOffered(focuser, "Focuser", "Focuser Simulator");
    journey::pickWhenOffered(wheel, "Wheel", kWheel);
    JourneyUser::waitUntil([&] { return focuser.enabled("Steps") && wheel.enabled("Filter"); },
                           "the focuser and the wheel ready");
    const std::string ccd = std::string(kCcd) + ".";

    // A larger sensor set on the driver, and a sub-frame on it chosen here.
    test_support::commandOutput("indi_setprop -h 127.0.0.1 -p " + std::to_string(peer.port()) + " '" + ccd +
                                "SIMULATOR_SETTINGS.SIM_XRES;SIM_YRES=3000;2000'");
    JourneyUser::waitUntil([&] { return camera.text("Sensor").starts_with("3000\u00A0×\u00A02000"); },
                           "the sensor of 3000 x 2000");
    typeFrame(peer, camera, "2400", "1600", "100", "50");
    camera.click("Preview 1");
    JourneyUser::waitUntil([&] { return frameSize(image) == "2400 x 1600"; }, "the sub-frame's picture");

    peer.kill();
    JourneyUser::waitUntil(
        [&] { return camera.sees("Camera notice") && focuser.sees("Focuser notice") && wheel.sees("Wheel notice"); },
        "every dock to say its device went");
    EXPECT_EQ(focuser.text("Focuser notice"),
              "'Focuser Simulator' went away. It is taken up again when it comes back.");
    EXPECT_EQ(wheel.text("Wheel notice"), "'Filter Simulator' went away. It is taken up again when it comes back.");
    peer.startAgain();
    JourneyUser::waitUntil(
        [&] {
            return !camera.sees("Camera notice") && camera.enabled("Duration (s)") && focuser.enabled("Steps") &&
                   wheel.enabled("Filter");
        },
        "the devices back in their docks", std::chrono::seconds(60));
    EXPECT_FALSE(focuser.sees("Focuser notice"));
    EXPECT_FALSE(wheel.sees("Wheel notice"));

    // Refused, said with the reason, and the camera back on the frame it holds.
    const std::string refused = "'CCD Simulator' did not take back the frame 2400 x 1600 at 100, 50 chosen here, "
                                "which its sensor of 1280 x 1024 cannot hold: it is 1280 x 1024 at 0, 0";
    JourneyUser::waitUntil([&] { return camera.sees("Input problem") && camera.text("Input problem") == refused; },
                           "the refused frame said");
    JourneyUser::waitUntil(
        [&] {
            return peer.value(ccd + "CCD_FRAME.WIDTH") == "1280" && camera.text("Frame width") == "1280" &&
                   camera.text("Frame X") == "0";
        },
        "the frame the camera holds, shown");
    EXPECT_TRUE(camera.text("Sensor").starts_with("1280\u00A0×\u00A01024"));
    EXPECT_TRUE(JourneyUser::logged(refused));

    // The frame from before the outage is still there to zoom.
    for (const char* zoom : {"Zoom in", "Fit", "1:1", "Zoom out"}) {
        EXPECT_TRUE(image.button(zoom)->isEnabled()) << zoom;
        EXPECT_EQ(image.button(zoom)->toolTip().toStdString(), "") << zoom;
    }
    EXPECT_EQ(frameSize(image), "2400 x 1600");
    image.click("1:1");
    image.click("Fit");

    // The next preview gives the frame the camera holds.
    camera.click("Preview 1");
    JourneyUser::waitUntil([&] { return frameSize(image) == "1280 x 1024"; }, "the next preview's frame");
}

// Another INDI client disconnects the camera whose own wheel the wheel dock uses: both docks
// say so, and choosing the camera again in the camera window takes the wheel up with it, on the
// filter it was on. Before that, the cooler switched on and Off again: the camera window says
// it is off, though the simulator's reading stays where it was.
TEST(JourneyDevicesBack, TheCamerasOwnWheelComesBackWithTheCameraChosenAgain) {
    journey::JourneyPeer peer({"indi_simulator_ccd"});
    JourneyApp app("");
    peer.addThroughServices();
    const JourneyUser camera = JourneyUser().within("Camera");
    const JourneyUser wheel = JourneyUser().within("Filter Wheel");
    journey::chooseAstroCamera(camera, kCcd);

    camera.type("Cooler (°C)", "-1", JourneyUser::Then::Enter);
    JourneyUser::waitUntil([&] { return camera.text("Cooler state").starts_with("-- % /"); }, "the cooler on");
    camera.pick("Cooler (°C)", "Off");
    JourneyUser::waitUntil([&] { return camera.text("Cooler state").starts_with("Off /"); }, "the cooler said off");
    journey::pickWhenOffered(wheel, "Wheel", kCcd);
    JourneyUser::waitUntil([&] { return wheel.enabled("Filter") && wheel.entries("Filter").size() >= 3; },
                           "the camera's own filters");
    const std::string third = wheel.entries("Filter")[2];
    const std::string slot = std::string(kCcd) + ".FILTER_SLOT.FILTER_SLOT_VALUE";
    wheel.pick("Filter", third);
    JourneyUser::waitUntil([&] { return peer.value(slot) == "3" && wheel.text("Filter") == third; },
                           "the wheel on its third filter");

    test_support::commandOutput("indi_setprop -h 127.0.0.1 -p " + std::to_string(peer.port()) + " '" + kCcd +
                                ".CONNECTION.DISCONNECT=On'");
    JourneyUser::waitUntil([&] { return camera.sees("Camera notice") && wheel.sees("Wheel notice"); },
                           "both docks to say the camera was disconnected");
    EXPECT_NE(camera.text("Camera notice").find("was disconnected outside"), std::string::npos);
    EXPECT_EQ(wheel.text("Wheel notice"),
              "'CCD Simulator' was disconnected elsewhere. It is taken up again once it is connected again.");
    EXPECT_EQ(wheel.text("Wheel"), "No wheel");
    EXPECT_FALSE(wheel.enabled("Filter"));
    EXPECT_EQ(wheel.box("Filter")->toolTip().toStdString(), "No wheel is chosen: choose one above");

    // Chosen again in the camera window only.
    journey::chooseAstroCamera(camera, kCcd);
    JourneyUser::waitUntil(
        [&] { return wheel.text("Wheel") == kCcd && wheel.enabled("Filter") && wheel.text("Filter") == third; },
        "the wheel taken up with its camera, on its filter");
    EXPECT_FALSE(wheel.sees("Wheel notice"));
    EXPECT_EQ(peer.value(slot), "3");
}
