// A user's runs with an INDI CCD: indiserver with its CCD simulator added through the services
// panel, the camera chosen in the camera window, values typed into its boxes.

#include "journey_app.h"
#include "journey_camera.h"
#include "journey_peer.h"
#include "journey_user.h"
#include "support/temp_dir.h"

#include <QDoubleSpinBox>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <tuple>

using journey::JourneyApp;
using journey::JourneyPeer;
using journey::JourneyUser;

namespace {

constexpr const char* kCcd = "CCD Simulator";

// Returns the paths rather than a count, so a test can sort them and open the newest; only the
// folder's own regular files are listed, with no descent into subfolders, and a missing folder
// makes the directory iterator throw.
std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    return files;
}

// The value of a FITS header card ("EXPTIME" → "2.500000E+00"), "" without it.
std::string fitsCard(const std::filesystem::path& file, const std::string& key) {
    // Reads the header as whole 80-byte cards; a short read at the end of the file ends the loop,
    // so a file with no END card and no match gives "".
    std::ifstream in(file, std::ios::binary);
    char card[80];
    while (in.read(card, sizeof card)) {
        const std::string line(card, sizeof card);
        // END closes the header, so the data that follows is never read as cards.
        if (line.starts_with("END ")) break;
        // The key field is the card's first eight columns; its length without trailing blanks must
        // equal the key's, so "EXPTIME" does not match a card whose key only begins with it.
        if (line.substr(0, 8).find_last_not_of(' ') + 1 != key.size() || !line.starts_with(key)) continue;
        // The value starts after "KEY     = " at column 10 and runs to the first '/' after it, or
        // to the card's end (70 columns) without one; "EXPTIME =         2.500000E+00 / s" gives
        // "2.500000E+00" once trimmed.
        std::string value = line.substr(10, line.find('/', 10) == std::string::npos ? 70 : line.find('/', 10) - 10);
        value.erase(0, value.find_first_not_of(' '));
        value.erase(value.find_last_not_of(' ') + 1);
        return value;
    }
    return {};
}

// The application with the CCD simulator's server added and its camera chosen.
struct CcdJourney {
    // Members are built in the order written, so the server is running before the application
    // starts and outlives it when the struct goes.
    JourneyPeer peer{{"indi_simulator_ccd"}};
    JourneyApp app{""};
    JourneyUser camera = JourneyUser().within("Camera");

    CcdJourney() {
        peer.addThroughServices();
        journey::chooseAstroCamera(camera, kCcd);
    }

    // The folder is queued before Folder is clicked because the click opens the dialog that takes
    // it; the wait holds until the window shows the chosen path.
    void chooseFolder(const std::filesystem::path& folder) const {
        JourneyUser::chooseFolderInNextDialog(folder.string());
        camera.click("Folder");
        JourneyUser::waitUntil([&] { return camera.text("Capture folder") == folder.string(); }, "the folder");
    }
};

} // namespace

TEST(JourneyIndiCcd, TheTypedDurationIsTheExposureOfTheFrame) {
    const test_support::TempDir folder("zeta-journey-exptime");
    CcdJourney journey;
    journey.chooseFolder(folder.path());
    // "3" would complete to the list's 30 s if the box completed typed text.
    for (const auto& [typed, written] : {std::pair{"2.5", 2.5}, std::pair{"3", 3.0}}) {
        journey.camera.type("Duration (s)", typed);
        // The box keeps exactly what was typed, so "3" stays "3" and is not completed to an entry
        // of the list.
        EXPECT_EQ(journey.camera.text("Duration (s)"), typed);
        journey.camera.type("Frames", "1");
        // Counted before the click so the wait below sees this run's one new file, whatever
        // earlier runs left.
        const std::size_t before = filesIn(folder.path()).size();
        journey.camera.click("Capture");
        JourneyUser::waitUntil([&] { return filesIn(folder.path()).size() == before + 1; }, "the frame's file");
        // The next run is typed only once this one has ended, with Capture enabled again.
        JourneyUser::waitUntil([&] { return journey.camera.button("Capture")->isEnabled(); }, "the run to end");
        std::vector<std::filesystem::path> files = filesIn(folder.path());
        // Sorted by write time, the last path is the frame just taken; without the sort directory
        // order would decide.
        std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
            return std::filesystem::last_write_time(a) < std::filesystem::last_write_time(b);
        });
        // A missing EXPTIME card gives "", on which std::stod throws and fails the test.
        EXPECT_DOUBLE_EQ(std::stod(fitsCard(files.back(), "EXPTIME")), written) << typed;
    }
}

TEST(JourneyIndiCcd, AValueThatIsNoGoodSendsNothingAndSaysWhichBoxAndWhy) {
    struct Case {
        const char* box;
        const char* typed;
        const char* message;
    };
    const Case cases[] = {
        {"Duration (s)", "abc", "Duration (s) must be a number of seconds"},
        {"Duration (s)", "-2", "Duration (s) must be 0 or more"},
        {"Duration (s)", "", "Duration (s) must be a number of seconds"},
        {"Duration (s)", "7200", "Duration (s) must be between 0.01 and 3600 for this camera"},
        {"Frames", "abc", "The frame count must be 1 or more"},
        {"Frames", "-3", "The frame count must be 1 or more"},
        {"Frames", "", "The frame count must be 1 or more"},
        {"Frames", "1e308", "The frame count must be 2147483647 or less"},
        {"Interval (s)", "abc", "Interval (s) must be a number of seconds"},
        {"Interval (s)", "-1", "Interval (s) must be 0 or more"},
        {"Interval (s)", "", "Interval (s) must be a number of seconds"},
    };
    const test_support::TempDir folder("zeta-journey-refused");
    CcdJourney journey;
    journey.chooseFolder(folder.path());
    // Every box is reset to a good value first, so the box under test is the only bad one and its
    // message is the one shown.
    for (const Case& c : cases) {
        journey.camera.type("Duration (s)", "0.1");
        journey.camera.type("Frames", "1");
        journey.camera.type("Interval (s)", "0");
        journey.camera.type(c.box, c.typed);
        // The count is taken before the click because several cases log the same words: "The frame
        // count must be 1 or more" comes three times, and the wait needs one more than before, not
        // just one.
        const std::size_t logged = JourneyUser::loggedTimes(c.message);
        journey.camera.click("Capture");
        // The refusal is on the window as soon as Capture is clicked, with no wait.
        EXPECT_EQ(journey.camera.text("Input problem"), c.message) << c.box << " " << c.typed;
        JourneyUser::waitUntil([&] { return JourneyUser::loggedTimes(c.message) == logged + 1; },
                               std::string("the log to say: ") + c.message);
        // Capture still enabled shows no run was started.
        EXPECT_TRUE(journey.camera.button("Capture")->isEnabled()) << c.box << " " << c.typed;
    }
    // After a pause, no file and an Idle exposure state show that none of the refused runs reached
    // the device.
    JourneyUser::idle(std::chrono::milliseconds(300));
    EXPECT_TRUE(filesIn(folder.path()).empty());
    EXPECT_EQ(journey.peer.value(std::string(kCcd) + ".CCD_EXPOSURE._STATE"), "Idle");

    // Good values again: the message goes as soon as the box is mended, and the run goes.
    journey.camera.type("Duration (s)", "0.1");
    journey.camera.type("Frames", "1");
    journey.camera.type("Interval (s)", "0");
    // The message goes as soon as the boxes are mended, before Capture is clicked again.
    EXPECT_FALSE(journey.camera.sees("Input problem"));
    journey.camera.click("Capture");
    JourneyUser::waitUntil([&] { return filesIn(folder.path()).size() == 1; }, "the frame's file");
    EXPECT_FALSE(journey.camera.sees("Input problem"));
}

TEST(JourneyIndiCcd, ShowsItsOwnControlsAndTheyReachTheDevice) {
    CcdJourney journey;
    const JourneyUser& camera = journey.camera;
    // The CCD's own rows come only once the device's properties have arrived, so they are waited
    // for before the rows are checked.
    JourneyUser::waitUntil([&] { return camera.sees("Binning") && camera.sees("Gain"); }, "the CCD's own rows");
    for (const char* row : {"Frame type", "Offset", "Gain", "Binning", "Frame", "Cooler (°C)"})
        EXPECT_TRUE(camera.sees(row)) << row;
    for (const char* row : {"ISO", "Shutter", "Aperture", "Battery", "Mode"})
        EXPECT_FALSE(camera.sees(row)) << row;
    // The simulator streams nothing: Live View is off and says why.
    EXPECT_FALSE(camera.button("Live View")->isEnabled());
    EXPECT_EQ(camera.button("Live View")->toolTip().toStdString(), "This camera offers no live view");

    // One binning entry sets both items of the device's binning; the wait is on the horizontal
    // one, and the vertical is then checked at once.
    camera.pick("Binning", "2 × 2");
    JourneyUser::waitUntil([&] { return journey.peer.value(std::string(kCcd) + ".CCD_BINNING.HOR_BIN") == "2"; },
                           "the device's binning of 2");
    EXPECT_EQ(journey.peer.value(std::string(kCcd) + ".CCD_BINNING.VER_BIN"), "2");

    // The Gain row is a container; its spin box is found inside it and typed into directly.
    auto* gain = camera.box("Gain")->findChild<QDoubleSpinBox*>();
    ASSERT_NE(gain, nullptr);
    JourneyUser::typeInto(gain, "50");
    JourneyUser::waitUntil([&] { return journey.peer.value(std::string(kCcd) + ".CCD_GAIN.GAIN") == "50"; },
                           "the device's gain of 50");
}

TEST(JourneyIndiCcd, TheTypedFrameReachesTheDeviceAndBadTextIsRefused) {
    CcdJourney journey;
    const JourneyUser& camera = journey.camera;
    const std::string frame = std::string(kCcd) + ".CCD_FRAME.";
    // A width of 1280 in the box means the device's frame has reached the window.
    JourneyUser::waitUntil([&] { return camera.text("Frame width") == "1280"; }, "the device's frame in its boxes");

    // Width first: the device refuses a frame that reaches past the sensor's edge.
    // Each box reaches the device when it is left, not with the next box typed.
    camera.type("Frame width", "640");
    JourneyUser::waitUntil([&] { return journey.peer.value(frame + "WIDTH") == "640"; }, "the device's width of 640");
    camera.type("Frame X", "100");
    JourneyUser::waitUntil([&] { return journey.peer.value(frame + "X") == "100"; }, "the device's X of 100");
    // The width sent earlier still holds after X is sent, so each box went on its own.
    EXPECT_EQ(journey.peer.value(frame + "WIDTH"), "640");
    EXPECT_EQ(camera.text("Frame width"), "640");
    EXPECT_FALSE(camera.sees("Input problem"));

    for (const auto& [box, typed, message] :
         {std::tuple{"Frame height", "abc", "Frame height must be a whole number of pixels, 1 or more"},
          std::tuple{"Frame Y", "-5", "Frame Y must be a whole number of pixels, 0 or more"}}) {
        camera.type(box, typed);
        EXPECT_EQ(camera.text("Input problem"), message) << box << " " << typed;
    }
    JourneyUser::idle(std::chrono::milliseconds(300));
    // After a pause, the device still holds the Y and height it had, so neither bad text was sent.
    EXPECT_EQ(journey.peer.value(frame + "Y"), "0");
    EXPECT_EQ(journey.peer.value(frame + "HEIGHT"), "1024");
}

// Each box is sent on its own as it is left, with Tab or Enter: the device holds what the
// window shows before anything else is typed.
TEST(JourneyIndiCcd, AFrameBoxLeftWithTabOrEnterReachesTheDeviceAtOnce) {
    CcdJourney journey;
    const JourneyUser& camera = journey.camera;
    const std::string frame = std::string(kCcd) + ".CCD_FRAME.";
    JourneyUser::waitUntil([&] { return camera.text("Frame width") == "1280"; }, "the device's frame in its boxes");

    using Then = JourneyUser::Then;
    const struct {
        const char* box;
        const char* typed;
        Then then;
        const char* item;
    } cases[] = {
        {"Frame width", "640", Then::Tab, "WIDTH"},   {"Frame height", "512", Then::Enter, "HEIGHT"},
        {"Frame X", "100", Then::Enter, "X"},         {"Frame Y", "50", Then::Tab, "Y"},
        {"Frame width", "320", Then::Enter, "WIDTH"}, {"Frame height", "256", Then::Tab, "HEIGHT"},
    };
    // Each case waits for the device to hold the typed value before the next box is typed, so a
    // value sent late would fail here.
    for (const auto& c : cases) {
        camera.type(c.box, c.typed, c.then);
        JourneyUser::waitUntil([&] { return journey.peer.value(frame + c.item) == c.typed; },
                               std::string("the device's ") + c.item + " of " + c.typed);
        EXPECT_EQ(camera.text(c.box), c.typed) << c.box;
        EXPECT_FALSE(camera.sees("Input problem")) << c.box << " " << c.typed;
    }
    // At the end all four boxes agree with the device's own values.
    for (const auto& [box, item] : {std::pair{"Frame X", "X"}, std::pair{"Frame Y", "Y"},
                                    std::pair{"Frame width", "WIDTH"}, std::pair{"Frame height", "HEIGHT"}})
        EXPECT_EQ(camera.text(box), journey.peer.value(frame + item)) << box;
}

// A number typed beyond a control's limits never becomes another number: the box takes the
// limit and shows it (the device gets the same), or says why beside the box and sends nothing.
TEST(JourneyIndiCcd, ANumberBeyondAControlsLimitsIsTakenAsTheLimitOrRefused) {
    CcdJourney journey;
    const JourneyUser& camera = journey.camera;
    const std::string ccd = std::string(kCcd) + ".";
    JourneyUser::waitUntil([&] { return camera.sees("Gain") && camera.text("Frame width") == "1280"; },
                           "the CCD's own rows");
    auto* gain = camera.box("Gain")->findChild<QDoubleSpinBox*>();
    ASSERT_NE(gain, nullptr);
    // The simulator's gain moves in steps of 10: a number between two steps is shown as the
    // nearest, which is what the device gets.
    for (const auto& gainCase :
         {std::pair{"120", "100"}, std::pair{"-5", "0"}, std::pair{"30", "30"}, std::pair{"37", "40"}}) {
        const std::string taken = gainCase.second;
        JourneyUser::typeInto(gain, gainCase.first);
        // The device is waited for first, then the box, since the device's answer may reach the
        // box after it showed its own number.
        JourneyUser::waitUntil([&] { return journey.peer.value(ccd + "CCD_GAIN.GAIN") == taken; },
                               "the device's gain of " + taken);
        // The device's answer to the request may come after the box took the number.
        JourneyUser::waitUntil([&] { return JourneyUser::textOf(gain) == taken; }, "the box to show " + taken);
    }

    const struct {
        const char* box;
        const char* typed;
        const char* message;
        const char* good; // typed again after the case
    } refused[] = {
        {"Frame width", "5000", "Frame width must be between 1 and 1280 for this camera", "1280"},
        {"Frame X", "2000", "Frame X must be between 0 and 1279 for this camera", "0"},
        {"Frame height", "1e6", "Frame height must be between 1 and 1024 for this camera", "1024"},
        {"Cooler (°C)", "-100", "Cooler set-point -100 °C is outside the camera's range -50 to 50 °C", "Off"},
    };
    for (const auto& c : refused) {
        // Counted before typing, so the wait needs this case's own log line.
        const std::size_t logged = JourneyUser::loggedTimes(c.message);
        camera.type(c.box, c.typed);
        EXPECT_EQ(camera.text("Input problem"), c.message) << c.box << " " << c.typed;
        JourneyUser::waitUntil([&] { return JourneyUser::loggedTimes(c.message) == logged + 1; },
                               std::string("the log to say: ") + c.message);
        // The good value clears the message before the next case, so each case's message is read
        // fresh.
        camera.type(c.box, c.good);
        EXPECT_FALSE(camera.sees("Input problem")) << c.box << " " << c.good;
    }
    // After a pause the device's frame is still the full sensor, so none of the refused numbers
    // was sent.
    JourneyUser::idle(std::chrono::milliseconds(300));
    EXPECT_EQ(journey.peer.value(ccd + "CCD_FRAME.WIDTH"), "1280");
    EXPECT_EQ(journey.peer.value(ccd + "CCD_FRAME.X"), "0");
    EXPECT_EQ(journey.peer.value(ccd + "CCD_FRAME.HEIGHT"), "1024");
}
