// A user's plan in the sequencer run on a simulated camera: typed into the rows, executed,
// aborted, refused when it cannot run, and a row that fails saying why.

#include "journey_app.h"
#include "journey_camera.h"
#include "journey_user.h"
#include "platform/constants.h"
#include "support/temp_dir.h"

#include <QVariant>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

using journey::JourneyApp;
using journey::JourneyUser;

namespace {

constexpr auto kOk = "NSStatusAvailable";
constexpr auto kAlert = "NSStatusUnavailable";

// The files of the folder, oldest first (names break ties).
std::vector<std::string> filesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::directory_entry> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) entries.push_back(entry);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return std::pair(a.last_write_time(), a.path()) < std::pair(b.last_write_time(), b.path());
    });
    std::vector<std::string> names;
    for (const auto& entry : entries)
        names.push_back(entry.path().filename().string());
    return names;
}

// The camera window with the camera chosen and connected, and the capture folder chosen. The
// simulated camera has no Bulb: rows of exposure 0 take its own shutter.
JourneyUser cameraWithFolder(const std::string& title, const std::filesystem::path& folder) {
    const JourneyUser camera = journey::chooseCamera(title);
    JourneyUser::chooseFolderInNextDialog(folder.string());
    camera.click("Folder");
    return camera;
}

struct Row {
    int number;
    std::string exposure, interval, count, name;
};

// The sequencer window, with the rows typed in and ticked, and the repeat count.
JourneyUser planned(const std::vector<Row>& rows, const std::string& repeat) {
    JourneyUser::menu({"Window", "Sequencer"});
    const JourneyUser sequencer = JourneyUser().within("Sequencer");
    for (const Row& row : rows) {
        const std::string n = " row " + std::to_string(row.number);
        // A plan stored by an earlier launch may have the row ticked already.
        if (!sequencer.button("Use" + n)->isChecked()) sequencer.click("Use" + n);
        sequencer.type("Exposure" + n, row.exposure);
        if (!row.interval.empty()) sequencer.type("Interval" + n, row.interval);
        sequencer.type("Count" + n, row.count);
        sequencer.type("Name" + n, row.name);
    }
    sequencer.type("Repeat", repeat);
    return sequencer;
}

std::string light(const JourneyUser& sequencer, const std::string& name) {
    return sequencer.box(name)->property("statusImageName").toString().toStdString();
}

// Abort takes clicks only while a sequence runs.
bool running(const JourneyUser& sequencer) {
    return sequencer.button("Abort")->isEnabled();
}

} // namespace

TEST(JourneySequencer, TwoRowsTwiceWriteTenFilesInOrderWithTheFocuserLocked) {
    const test_support::TempDir folder("zeta-journey-sequence");
    JourneyApp app;
    const JourneyUser camera = cameraWithFolder("Simulated Camera", folder.path());
    const JourneyUser focuser = JourneyUser().within("Focuser");
    ASSERT_TRUE(focuser.enabled("Focuser"));
    const JourneyUser sequencer = planned({{1, "0", "", "2", "L"}, {3, "0", "", "3", "R"}}, "2");

    sequencer.click("Execute");
    JourneyUser::waitUntil([&] { return !focuser.enabled("Focuser"); }, "the focuser window to lock");
    bool focuserLocked = true, captureRefused = true;
    JourneyUser::waitUntil(
        [&] {
            if (!running(sequencer)) return true;
            focuserLocked = focuserLocked && !focuser.enabled("Focuser");
            captureRefused = captureRefused && !camera.button("Capture")->isEnabled();
            return false;
        },
        "the sequence's end", std::chrono::seconds(120));

    EXPECT_EQ(sequencer.text("Sequence status text"), "Sequence done");
    // The camera window tells what the whole sequence saved, not its last row.
    JourneyUser::waitUntil([&] { return camera.sees("Run end"); }, "the run's end words");
    EXPECT_EQ(camera.text("Run end"), "10 frames saved");
    EXPECT_EQ(filesIn(folder.path()),
              (std::vector<std::string>{"L_001.jpeg", "L_002.jpeg", "R_001.jpeg", "R_002.jpeg", "R_003.jpeg",
                                        "L_003.jpeg", "L_004.jpeg", "R_004.jpeg", "R_005.jpeg", "R_006.jpeg"}));
    EXPECT_EQ(light(sequencer, "Status row 1"), kOk);
    EXPECT_EQ(light(sequencer, "Status row 2"), "NSStatusNone");
    EXPECT_EQ(light(sequencer, "Status row 3"), kOk);
    EXPECT_EQ(light(sequencer, "Sequence status"), kOk);
    EXPECT_TRUE(focuserLocked);
    EXPECT_TRUE(captureRefused);
    EXPECT_TRUE(focuser.enabled("Focuser"));
    EXPECT_TRUE(camera.button("Capture")->isEnabled());
    // A click meant for Abort that comes as the run ends finds nothing to start.
    EXPECT_FALSE(sequencer.button("Abort")->isEnabled());
    EXPECT_TRUE(sequencer.button("Execute")->isEnabled());
}

TEST(JourneySequencer, AbortDuringRowThreeStopsTheRunAndWritesNothingMore) {
    const test_support::TempDir folder("zeta-journey-abort");
    JourneyApp app;
    const JourneyUser camera = cameraWithFolder("Simulated Camera", folder.path());
    // Row 3 waits between its frames, so that Abort finds it under way.
    const JourneyUser sequencer = planned({{1, "0", "", "2", "L"}, {3, "0", "2", "3", "R"}}, "2");

    sequencer.click("Execute");
    JourneyUser::waitUntil([&] { return filesIn(folder.path()).size() >= 3; }, "row 3's first frame");
    // Quitting now is refused with the way to stop the sequence.
    JourneyUser::menu({APP_NAME(), "Quit " + APP_NAME()});
    EXPECT_EQ(JourneyUser::answerAlert("Can't quit " + APP_NAME(), "OK"),
              "Some device operation is in progress! The sequencer is running: Abort in the sequencer stops it.");
    const std::size_t atAbort = filesIn(folder.path()).size();
    sequencer.click("Abort");
    JourneyUser::waitUntil([&] { return !running(sequencer); }, "the sequence's end");
    const std::vector<std::string> written = filesIn(folder.path());
    JourneyUser::idle(std::chrono::seconds(2)); // another frame would be on its way by now

    EXPECT_EQ(filesIn(folder.path()), written);
    EXPECT_LE(written.size(), atAbort + 1) << "more than the exposure under way was written";
    EXPECT_EQ(std::count(written.begin(), written.end(), "L_003.jpeg"), 0);
    EXPECT_EQ(sequencer.text("Sequence status text"), "Aborted at row 3 'R'");
    EXPECT_EQ(light(sequencer, "Status row 1"), kOk);
    EXPECT_EQ(light(sequencer, "Status row 3"), kAlert);
    JourneyUser::waitUntil([] { return JourneyUser::logged("Sequence aborted at row 3 'R'"); }, "the abort in the log");
    // Said in the camera window as a capture run's Stop is: the whole sequence's count.
    JourneyUser::waitUntil([&] { return camera.sees("Run end"); }, "the run's end words");
    EXPECT_EQ(camera.text("Run end"), "Stopped after " + std::to_string(written.size()) + " of 10 frames");
}

TEST(JourneySequencer, APlanThatCannotRunSaysWhyAndSendsNothing) {
    const test_support::TempDir folder("zeta-journey-refused");
    {
        JourneyApp app("");
        const JourneyUser sequencer = planned({{1, "0", "", "2", "L"}}, "1");
        sequencer.click("Execute");
        EXPECT_EQ(sequencer.text("Sequence status text"), "No camera is selected in the camera window");
        EXPECT_EQ(light(sequencer, "Sequence status"), kAlert);
        EXPECT_FALSE(running(sequencer));
        JourneyUser::waitUntil(
            [] { return JourneyUser::logged("Sequence not started: No camera is selected in the camera window"); },
            "the refusal in the log");
    }
    JourneyApp app;
    const JourneyUser camera = cameraWithFolder("Simulated Camera", folder.path());
    // The plan typed before is back; its count now has letters in it.
    JourneyUser::menu({"Window", "Sequencer"});
    const JourneyUser sequencer = JourneyUser().within("Sequencer");
    EXPECT_EQ(sequencer.text("Name row 1"), "L");
    sequencer.type("Count row 1", "2x");
    sequencer.click("Execute");
    EXPECT_EQ(sequencer.text("Sequence status text"), "Row 1: the frame count must be a whole number, 1 or more");
    EXPECT_FALSE(running(sequencer));
    JourneyUser::idle(std::chrono::seconds(1));
    EXPECT_TRUE(filesIn(folder.path()).empty());
    EXPECT_EQ(camera.text("Frames taken"), "--/--");
    EXPECT_TRUE(camera.button("Capture")->isEnabled());
}

// The repeat count is a whole number: other text is refused with the reason, and a count
// below 1 runs the plan once, which the box then shows. A refusal follows the plan as it is
// mended, and Escape in a box typed in puts back what it held instead of closing the panel.
TEST(JourneySequencer, ARepeatCountIsAWholeNumberTakenWithinItsLimits) {
    const test_support::TempDir folder("zeta-journey-repeat");
    JourneyApp app;
    cameraWithFolder("Simulated Camera", folder.path());
    JourneyUser::menu({"Window", "Sequencer"});
    {
        const JourneyUser sequencer = JourneyUser().within("Sequencer");
        sequencer.click("Execute");
        EXPECT_EQ(sequencer.text("Sequence status text"), "No row is in use: tick Use on the rows to run");
        // Ticked: what stands in the way now, at once.
        sequencer.click("Use row 1");
        EXPECT_EQ(sequencer.text("Sequence status text"), "Row 1: the frame count must be a whole number, 1 or more");
        EXPECT_EQ(light(sequencer, "Sequence status"), kAlert);
    }
    const JourneyUser sequencer = planned({{1, "0", "", "1", "L"}}, "2.5");
    EXPECT_EQ(sequencer.text("Sequence status text"), "") << "the row mended, nothing stands in the way";
    EXPECT_EQ(light(sequencer, "Sequence status"), "NSStatusNone");
    for (const char* typed : {"2.5", "abc", "", "1x"}) {
        sequencer.type("Repeat", typed);
        sequencer.click("Execute");
        EXPECT_EQ(sequencer.text("Sequence status text"), "Repeat must be a whole number, 1 or more") << typed;
        EXPECT_FALSE(running(sequencer)) << typed;
    }
    JourneyUser::idle(std::chrono::milliseconds(500));
    EXPECT_TRUE(filesIn(folder.path()).empty());

    // Escape over a count being typed puts back the box's text; over a box as it was, it closes.
    QWidget* panel = sequencer.box("Repeat")->window();
    JourneyUser::click(sequencer.box("Repeat"));
    JourneyUser::press("End");
    JourneyUser::typeText("9");
    EXPECT_EQ(sequencer.text("Repeat"), "1x9");
    JourneyUser::press("Escape");
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(sequencer.text("Repeat"), "1x");
    JourneyUser::press("Escape");
    JourneyUser::waitUntil([&] { return !panel->isVisible(); }, "Escape to close the panel");
    JourneyUser::menu({"Window", "Sequencer"});

    sequencer.type("Repeat", "0");
    sequencer.click("Execute");
    EXPECT_EQ(sequencer.text("Repeat"), "1");
    JourneyUser::waitUntil([&] { return sequencer.text("Sequence status text") == "Sequence done"; },
                           "the sequence's end");
    EXPECT_EQ(filesIn(folder.path()).size(), 1u);
}

TEST(JourneySequencer, OnACameraOffBulbARowWithAnExposureIsRefusedAndZeroTakesTheCamerasShutter) {
    const test_support::TempDir folder("zeta-journey-off-bulb");
    JourneyApp app("canon");
    const JourneyUser camera = cameraWithFolder("Canon EOS 5D Mark III", folder.path());
    const std::string shutter = camera.text("Shutter");
    ASSERT_NE(shutter, "Bulb");
    const JourneyUser sequencer = planned({{1, "2", "", "2", "L"}}, "1");

    sequencer.click("Execute");
    const std::string refusal = "Row 1: the camera's Shutter is " + shutter +
                                ", not Bulb: choose Bulb in the camera window to expose 2 s, or make the exposure 0 "
                                "to use the camera's own shutter";
    EXPECT_EQ(sequencer.text("Sequence status text"), refusal);
    EXPECT_EQ(light(sequencer, "Sequence status"), kAlert);
    EXPECT_FALSE(running(sequencer));
    JourneyUser::waitUntil([&] { return JourneyUser::logged("Sequence not started: " + refusal); },
                           "the refusal in the log");
    JourneyUser::idle(std::chrono::milliseconds(300));
    EXPECT_TRUE(filesIn(folder.path()).empty());

    // As the refusal says: 0 takes the camera's own shutter.
    sequencer.type("Exposure row 1", "0");
    sequencer.click("Execute");
    JourneyUser::waitUntil([&] { return !running(sequencer); }, "the sequence's end", std::chrono::seconds(60));
    EXPECT_EQ(sequencer.text("Sequence status text"), "Sequence done");
    EXPECT_EQ(filesIn(folder.path()).size(), 2u);
}

// The refusal speaks of the camera chosen since (the Nikon's Shutter has no Bulb to advise),
// and goes once the camera is on Bulb; it is logged once, and nothing runs.
TEST(JourneySequencer, ARefusalFollowsTheCameraChosenAfterIt) {
    const test_support::TempDir folder("zeta-journey-refusal-follows");
    JourneyApp app("canon,nikon");
    const std::string canon = "Canon EOS 5D Mark III";
    const std::string canonShutter = cameraWithFolder(canon, folder.path()).text("Shutter");
    const JourneyUser sequencer = planned({{1, "2", "", "2", "L"}}, "1");
    const auto said = [&] {
        return sequencer.text("Sequence status text");
    };
    const std::string refusal = "Row 1: the camera's Shutter is ";
    const std::string zero = "make the exposure 0 to use the camera's own shutter";
    sequencer.click("Execute");
    EXPECT_EQ(said(),
              refusal + canonShutter + ", not Bulb: choose Bulb in the camera window to expose 2 s, or " + zero);

    const JourneyUser camera = journey::chooseCamera("Nikon D800");
    const std::string nikonShutter = camera.text("Shutter");
    ASSERT_NE(nikonShutter, canonShutter);
    JourneyUser::waitUntil([&] { return said() == refusal + nikonShutter + ", not Bulb: " + zero; },
                           "the refusal to speak of the Nikon");
    EXPECT_EQ(light(sequencer, "Sequence status"), kAlert);
    journey::chooseCamera(canon);
    camera.pick("Shutter", "Bulb");
    JourneyUser::waitUntil([&] { return said().empty(); }, "the refusal to go");
    EXPECT_EQ(light(sequencer, "Sequence status"), "NSStatusNone");
    EXPECT_FALSE(running(sequencer));
    EXPECT_EQ(JourneyUser::loggedTimes("Sequence not started"), 1u);
    EXPECT_TRUE(filesIn(folder.path()).empty());
}

// A body whose Shutter list has no Bulb is not told to choose it: 0 is the one way.
TEST(JourneySequencer, OnACameraWithoutBulbTheRefusalOffersOnlyTheCamerasShutter) {
    const test_support::TempDir folder("zeta-journey-no-bulb");
    JourneyApp app;
    const JourneyUser camera = cameraWithFolder("Simulated Camera", folder.path());
    const auto shutters = camera.entries("Shutter");
    ASSERT_EQ(std::find(shutters.begin(), shutters.end(), "Bulb"), shutters.end());
    const JourneyUser sequencer = planned({{1, "2", "", "2", "L"}}, "1");
    sequencer.click("Execute");
    EXPECT_EQ(sequencer.text("Sequence status text"), "Row 1: the camera's Shutter is " + camera.text("Shutter") +
                                                          ", not Bulb: make the exposure 0 to use the camera's own "
                                                          "shutter");
    EXPECT_FALSE(running(sequencer));
}

TEST(JourneySequencer, ARowThatFailsSaysWhyOnThePanelAndInTheLog) {
    const test_support::TempDir folder("zeta-journey-row-fails");
    const std::filesystem::path captures = folder.path() / "captures";
    std::filesystem::create_directory(captures);
    JourneyApp app;
    cameraWithFolder("Simulated Camera", captures);
    // The wait between frames leaves time to take the folder away under the run.
    const JourneyUser sequencer = planned({{1, "0", "2", "3", "L"}}, "1");

    sequencer.click("Execute");
    JourneyUser::waitUntil([&] { return filesIn(captures).size() == 1; }, "the row's first frame");
    std::filesystem::remove_all(captures);
    JourneyUser::waitUntil([&] { return !running(sequencer); }, "the sequence's end");

    // The reason may go on with the system's words for it.
    EXPECT_TRUE(sequencer.text("Sequence status text").starts_with("Failed at row 1 'L': a frame could not be saved"))
        << sequencer.text("Sequence status text");
    EXPECT_EQ(light(sequencer, "Sequence status"), kAlert);
    EXPECT_EQ(light(sequencer, "Status row 1"), kAlert);
    JourneyUser::waitUntil(
        [] { return JourneyUser::logged("Sequence stopped: row 1 'L' failed: a frame could not be saved"); },
        "the reason in the log");
}
