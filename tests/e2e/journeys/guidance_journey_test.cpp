// What a new user is told on a first evening: the first steps in the camera window, why a
// greyed control is greyed, a setting the camera stopped short of named as its popup names it,
// a file manager that cannot be started, figures written as plain numbers, and a preferences
// sheet that offers only what has an effect.

#include "app/main_window.h"
#include "journey_app.h"
#include "journey_camera.h"
#include "journey_picture.h"
#include "journey_user.h"
#include "platform/constants.h"
#include "support/temp_dir.h"

#include <QAction>
#include <QColorDialog>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <string>

using journey::chooseCamera;
using journey::JourneyApp;
using journey::JourneyError;
using journey::JourneyPicture;
using journey::JourneyUser;
using journey::kStarColumn;
using journey::kStarRow;
using namespace std::chrono_literals;

namespace {

std::string toolTipOf(const JourneyUser& scope, const std::string& button) {
    return scope.button(button)->toolTip().toStdString();
}

// The sensor line keeps its parts together with no-break spaces; a user reads them as spaces.
std::string plainSpaces(std::string text) {
    for (std::size_t at = text.find("\u00A0"); at != std::string::npos; at = text.find("\u00A0", at))
        text.replace(at, 2, " ");
    return text;
}

std::vector<std::string> fileNamesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(JourneyFirstSteps, TheCameraWindowSaysWhatToDoAndGreyedControlsSayWhy) {
    JourneyApp app("generic");
    const JourneyUser camera = JourneyUser().within("Camera");
    EXPECT_NE(camera.text("First steps").find("choose your camera"), std::string::npos);
    // No camera yet: none of a camera's rows, and the greyed controls say what they wait for.
    for (const char* row : {"ISO", "Shutter", "Aperture", "Battery", "Mode", "Sensor"})
        EXPECT_FALSE(camera.sees(row)) << row;
    EXPECT_FALSE(camera.button("Live View")->isEnabled());
    EXPECT_EQ(toolTipOf(camera, "Live View"), "Choose a camera first");
    EXPECT_EQ(toolTipOf(JourneyUser().within("Focuser"), "Autofocus"), "Autofocus needs a focuser: choose one above");
    EXPECT_THROW(JourneyUser::menu({"View", "Rewind Focuser"}), JourneyError);

    // Every line of the log has its time, the first one (the focuser window's choice) too.
    JourneyUser::menu({"Window", "Message Log"});
    JourneyUser::waitUntil([] { return !JourneyUser::logLines().empty(); }, "the first log line");
    const std::regex stamped(R"(([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\.[0-9]{3} .*)");
    for (const std::string& line : JourneyUser::logLines())
        EXPECT_TRUE(std::regex_match(line, stamped)) << line;

    chooseCamera("Simulated Camera");
    EXPECT_FALSE(camera.sees("First steps"));
}

TEST(JourneyFocusHints, AutofocusSaysWhatItStillNeedsAndThePixelReadoutIsPlain) {
    // A locale that groups thousands: positions and sizes must not be grouped all the same.
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    const std::string canon = "Canon EOS 5D Mark III";
    JourneyApp app("canon");
    const JourneyUser camera = chooseCamera(canon);
    const JourneyUser focuser = journey::chooseLensFocuser(canon);
    // A lens reports no position: the window shows none, and no label stands alone for it.
    EXPECT_FALSE(focuser.sees("Position"));
    const auto* rewind = app.window().findChild<QAction*>("rewindMenu");
    ASSERT_NE(rewind, nullptr);
    EXPECT_TRUE(rewind->isEnabled());

    const std::string preview = "a running Preview (in the camera window)";
    const std::string star = "a selected star (View → Select Stars, then a click on the star)";
    EXPECT_FALSE(focuser.button("Autofocus")->isEnabled());
    EXPECT_EQ(toolTipOf(focuser, "Autofocus"), "Autofocus needs " + preview + " and " + star);
    camera.click("Preview");
    JourneyUser::waitUntil([] { return JourneyUser().text("Size") != "--"; }, "a frame on the picture", 60s);
    JourneyUser::waitUntil([&] { return toolTipOf(focuser, "Autofocus") == "Autofocus needs " + star; },
                           "the hint to ask for the star only");
    JourneyUser::menu({"View", "Select Stars"});
    JourneyPicture::click(kStarColumn, kStarRow);
    JourneyUser::waitUntil([&] { return focuser.button("Autofocus")->isEnabled(); }, "Autofocus enabled");
    EXPECT_EQ(toolTipOf(focuser, "Autofocus"), "");
    camera.click("Stop capture");
    JourneyUser::waitUntil([&] { return camera.button("Preview")->isEnabled(); }, "the preview's end");

    // About 1200 x 1100 pixels (the zoom rounds the ends), as two plain numbers.
    JourneyPicture::drag(100, 100, 1300, 1200);
    EXPECT_TRUE(std::regex_match(JourneyUser().text("Pixel"), std::regex(R"(\[1[12][0-9]{2}, 1[01][0-9]{2}\])")))
        << JourneyUser().text("Pixel");
    ::setenv("LC_ALL", "C.UTF-8", 1);
}

TEST(JourneyPreferences, OfferOnlyWhatNamesFilesAndTheColourDialogStaysReadable) {
    JourneyApp app("generic");
    JourneyUser::menu({APP_NAME(), "Preferences"});
    const JourneyUser sheet = JourneyUser().within("Preferences");
    for (const char* part :
         {"Filter in file names", "Mode in file names", "Exposure time in file names", "Temperature in file names"})
        EXPECT_FALSE(sheet.sees(part)) << part;

    // The colour dialog keeps its own look, whatever the colour of the well it came from.
    QWidget* well = sheet.box("Marker colour");
    bool dialogSeen = false;
    double inWellColour = 1;
    JourneyUser::answerNextDialog([&](QDialog& dialog) {
        auto* colours = qobject_cast<QColorDialog*>(&dialog);
        dialogSeen = colours != nullptr;
        if (colours == nullptr) return dialog.reject();
        // The well's colour, as the dialog's own field gives it.
        const QColor wellColour = colours->currentColor();
        const QImage shown = dialog.grab().toImage();
        long same = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                same += shown.pixelColor(x, y) == wellColour ? 1 : 0;
        inWellColour = static_cast<double>(same) / (static_cast<double>(shown.width()) * shown.height());
        dialog.reject();
    });
    JourneyUser::click(well);
    JourneyUser::waitUntil([&] { return dialogSeen; }, "the colour dialog");
    // Only its preview of the current colour (and the colour field) may show it.
    EXPECT_LT(inWellColour, 0.2);
    sheet.click("Cancel");

    // A run's frames are named by template and number, as the sheet now says by offering nothing else.
    const test_support::TempDir folder("zeta-journey-names");
    const JourneyUser camera = chooseCamera("Simulated Camera");
    camera.type("Name", "M31");
    camera.type("Frames", "1");
    JourneyUser::chooseFolderInNextDialog(folder.path().string());
    camera.click("Capture");
    JourneyUser::waitUntil(
        [&] { return fileNamesIn(folder.path()).size() == 1 && camera.button("Capture")->isEnabled(); },
        "the run's one file", 60s);
    EXPECT_TRUE(std::regex_match(fileNamesIn(folder.path()).front(), std::regex(R"(M31_001\.[a-z]+)")))
        << fileNamesIn(folder.path()).front();

    // The desktop has no file manager here: the batch window says so instead of doing nothing.
    JourneyUser::menu({"Window", "Capture Batches"});
    const JourneyUser batches = JourneyUser().within("Capture Batches");
    JourneyUser::waitUntil([&] { return batches.button("Show in Files")->isEnabled(); }, "Show in Files enabled");
    batches.click("Show in Files");
    const std::string why = JourneyUser::answerAlert("Can't show the file", "OK");
    EXPECT_EQ(why.rfind("No file manager could be started for " + folder.path().string(), 0), 0u) << why;
    JourneyUser::waitUntil([] { return JourneyUser::logged("Can't show the file: No file manager could be started"); },
                           "the reason in the message log");
}

TEST(JourneySony, ASettingTheCameraStopsShortOfIsNamedAsItsPopupShowsIt) {
    JourneyApp app("sony");
    const JourneyUser camera = chooseCamera("Sony ILCE-7RM2");
    JourneyUser::waitUntil([&] { return camera.enabled("ISO"); }, "the ISO popup");
    // This body goes no higher than 800.
    camera.pick("ISO", "1600");
    JourneyUser::waitUntil([] { return JourneyUser::logged("ISO did not reach 1600: the camera stopped at 800"); },
                           "the setting named in the log", 60s);
    EXPECT_EQ(camera.text("ISO"), "800");
}

// Greyed controls of the DSLR rows say what enables them, and the greyed duration box says
// what times the exposure instead. The sensor line shows what the driver knows of the body, or
// says it knows nothing; Live View is free on a body that has it and says why not on the others.
TEST(JourneyGreyedControls, SayWhatEnablesThem) {
    struct Body {
        const char* title;
        const char* sensor;
        bool liveView;
    };
    // The Sony class drives no live view; the Canon 5D Mark III is not in the driver's sensor table.
    const Body bodies[] = {{"Simulated Camera", "Unknown for this camera", false},
                           {"Nikon D800", "7360 × 4912, pixel size 4.88 µm, bin 1 × 1", true},
                           {"Sony ILCE-7RM2", "Unknown for this camera", false},
                           {"Canon EOS 5D Mark III", "Unknown for this camera", true}};
    JourneyApp app("generic,nikon,sony,canon");
    for (const auto& [title, sensor, liveView] : bodies) {
        SCOPED_TRACE(title);
        const JourneyUser camera = chooseCamera(title);
        EXPECT_EQ(plainSpaces(camera.text("Sensor")), sensor);
        if (liveView) {
            JourneyUser::waitUntil([&] { return camera.button("Live View")->isEnabled(); }, "Live View enabled");
            EXPECT_EQ(toolTipOf(camera, "Live View"), "");
        } else {
            EXPECT_FALSE(camera.button("Live View")->isEnabled());
            EXPECT_EQ(toolTipOf(camera, "Live View"), "This camera offers no live view");
        }
        // A popup the camera offers nothing for says so; one it offers is free.
        int empty = 0;
        for (const auto& [row, name] : {std::pair{"Metering", "metering"}, std::pair{"Focusing", "focusing"},
                                        std::pair{"Capture mode", "capture mode"}}) {
            const std::string tip = camera.box(row)->toolTip().toStdString();
            if (camera.entries(row).empty()) {
                ++empty;
                EXPECT_FALSE(camera.enabled(row)) << row;
                EXPECT_EQ(tip, std::string("This camera offers no ") + name + " setting") << row;
            } else if (camera.enabled(row)) {
                EXPECT_EQ(tip, "") << row;
            }
        }
        if (std::string(title) == "Simulated Camera") {
            EXPECT_GT(empty, 0);
        }
        JourneyUser::waitUntil([&] { return !camera.button("Zoom")->isEnabled(); }, "Zoom greyed before live view");
        EXPECT_EQ(toolTipOf(camera, "Zoom"),
                  liveView ? "Zoom works during live view" : "This camera offers no live view");
        EXPECT_EQ(camera.button("Stop live view")->isEnabled(), liveView);
        if (!liveView) {
            EXPECT_EQ(toolTipOf(camera, "Stop live view"), "This camera offers no live view");
        }

        // Off Bulb the duration box is greyed and says why; on Bulb it is free and says nothing.
        if (camera.text("Shutter") != "Bulb") {
            EXPECT_FALSE(camera.enabled("Duration (s)"));
            EXPECT_EQ(camera.text("Duration hint"), "The Shutter sets the time outside Bulb");
            // The sentence beside it leaves the box room to show its number whole.
            auto* duration = qobject_cast<QComboBox*>(camera.box("Duration (s)"));
            ASSERT_NE(duration, nullptr);
            EXPECT_GE(duration->lineEdit()->width(), duration->fontMetrics().horizontalAdvance(duration->currentText()))
                << "the duration box shows no number";
        }
        const auto shutters = camera.entries("Shutter");
        if (std::find(shutters.begin(), shutters.end(), "Bulb") != shutters.end()) {
            camera.pick("Shutter", "Bulb");
            JourneyUser::waitUntil([&] { return camera.enabled("Duration (s)"); }, "the duration box free on Bulb");
            EXPECT_FALSE(camera.sees("Duration hint"));
        }
    }
}

// With mirror lock-up on, the Canon takes each frame on its 2 s self-timer: the greyed Capture
// mode popup that then shows it says why.
TEST(JourneyGreyedControls, TheCaptureModeSaysMirrorLockUpPutsItOnTheSelfTimer) {
    JourneyApp app("canon");
    const JourneyUser camera = chooseCamera("Canon EOS 5D Mark III");
    ASSERT_FALSE(camera.enabled("Capture mode"));
    EXPECT_EQ(camera.box("Capture mode")->toolTip().toStdString(), "The camera does not let this setting be changed");
    // Mirror lock-up is the first control of the preferences, which open with the keys on it.
    JourneyUser::press("Ctrl+,");
    JourneyUser::waitUntil([] { return JourneyUser().sees("Use mirror lock-up"); }, "the preferences");
    JourneyUser::press("Space");
    JourneyUser::press("Return");
    JourneyUser::waitUntil([] { return !JourneyUser().sees("Use mirror lock-up"); }, "the preferences to close");
    camera.click("Preview 1");
    JourneyUser::waitUntil([&] { return camera.text("Capture mode") == "2s self timer"; },
                           "the self-timer in the popup", 30s);
    JourneyUser::waitUntil([&] { return camera.button("Preview 1")->isEnabled(); }, "the preview's end");
    EXPECT_FALSE(camera.enabled("Capture mode"));
    EXPECT_EQ(camera.box("Capture mode")->toolTip().toStdString(),
              "Mirror lock-up is on (Preferences): a self-timer here lets the mirror settle before each frame. The "
              "camera does not let it be changed here");
}
