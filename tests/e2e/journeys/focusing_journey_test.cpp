// A user focusing with a simulated camera: stars selected with the Select Stars switch and a
// click, the PSF and Bahtinov panels read, the lens put out of focus and brought back by
// Autofocus, the selection kept while the camera is chosen again.

#include "journey_app.h"
#include "journey_camera.h"
#include "journey_picture.h"
#include "journey_user.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>
#include <string>

using journey::chooseCamera;
using journey::JourneyApp;
using journey::JourneyPicture;
using journey::JourneyUser;
using journey::kStarColumn;
using journey::kStarRow;
using namespace std::chrono_literals;

namespace {

const std::string kCanon = "Canon EOS 5D Mark III";

bool isNumber(const std::string& text) {
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    return !text.empty() && end != text.c_str() && *end == '\0';
}

double numberIn(const std::string& text) {
    return isNumber(text) ? std::strtod(text.c_str(), nullptr) : std::nan("");
}

// A preview until its first frame is on the picture.
void previewOnce(const JourneyUser& camera) {
    camera.click("Preview");
    JourneyUser::waitUntil([] { return JourneyUser().text("Size") != "--"; }, "a frame on the picture", 60s);
    camera.click("Stop capture");
    JourneyUser::waitUntil([&] { return camera.button("Preview")->isEnabled(); }, "the preview's end");
}

const std::string kLens = kCanon + " (focuser)";

// A preview with the star selected and its FWHM on the PSF panel.
JourneyUser previewWithTheStarSelected(const JourneyUser& camera) {
    JourneyUser().click("Select Stars");
    camera.click("Preview");
    JourneyUser::waitUntil([] { return JourneyUser().text("Size") != "--"; }, "a frame on the picture", 60s);
    JourneyPicture::click(kStarColumn, kStarRow);
    JourneyUser::menu({"Window", "PSF"});
    const JourneyUser psf = JourneyUser().within("PSF");
    JourneyUser::waitUntil([&] { return isNumber(psf.text("FWHM")); }, "the star's FWHM");
    return psf;
}

// Moves the lens and waits until the frames show the star as blurred as that (a FWHM above
// the given number of pixels).
void moveLens(const JourneyUser& focuser, const JourneyUser& psf, const char* button, const char* steps,
              double blurredAbove) {
    focuser.type("Steps", steps);
    focuser.click(button);
    JourneyUser::waitUntil([&] { return numberIn(psf.text("FWHM")) > blurredAbove; }, "the star blurred", 60s);
}

} // namespace

TEST(JourneyFocusing, AClickedStarFillsThePsfPanel) {
    JourneyApp app("canon");
    const JourneyUser camera = chooseCamera(kCanon);
    previewOnce(camera);
    JourneyUser().click("Select Stars");
    JourneyPicture::click(kStarColumn, kStarRow);
    JourneyUser::menu({"Window", "PSF"});
    const JourneyUser psf = JourneyUser().within("PSF");
    for (const char* figure : {"FWHM", "HFD", "Peak", "Background"})
        EXPECT_TRUE(isNumber(psf.text(figure))) << figure << ": " << psf.text(figure);
    // A right-click lets the star go.
    JourneyPicture::click(kStarColumn, kStarRow, Qt::RightButton);
    EXPECT_EQ(psf.text("FWHM"), "--");
}

TEST(JourneyFocusing, ADragOverTheMaskShowsItsLinesAndErrorInPixels) {
    ::setenv("ZETA_SIMULATED_BAHTINOV", "1", 1);
    JourneyApp app("canon");
    const JourneyUser camera = chooseCamera(kCanon);
    JourneyUser::menu({"View", "Select Stars"});
    previewOnce(camera);
    JourneyPicture::drag(kStarColumn - 120, kStarRow - 120, kStarColumn + 120, kStarRow + 120);
    // Opened from the menu, the panel analyses the rectangle at once.
    JourneyUser::menu({"Window", "Bahtinov"});
    const JourneyUser bahtinov = JourneyUser().within("Bahtinov");
    EXPECT_TRUE(isNumber(bahtinov.text("Focus error"))) << bahtinov.text("Focus error");
    EXPECT_EQ(bahtinov.text("Focus error unit"), "px");
    EXPECT_FALSE(bahtinov.sees("Bahtinov notice"));

    // A box the analysis cannot read, then one beside the spikes: no number, and why.
    struct Box {
        double fromColumn, fromRow, toColumn, toRow;
        const char* notice;
    };
    const Box boxes[] = {
        {kStarColumn - 10, kStarRow - 10, kStarColumn + 10, kStarRow + 10,
         "draw a box of 50 to 300 pixels around the mask's spikes"},
        {kStarColumn - 200, kStarRow - 200, kStarColumn + 200, kStarRow + 200,
         "draw a box of 50 to 300 pixels around the mask's spikes"},
    };
    for (const Box& box : boxes) {
        JourneyPicture::drag(box.fromColumn, box.fromRow, box.toColumn, box.toRow);
        JourneyUser::waitUntil([&] { return bahtinov.sees("Bahtinov notice"); }, "the panel to say why");
        EXPECT_EQ(bahtinov.text("Focus error"), "--");
        EXPECT_EQ(bahtinov.text("Bahtinov notice"), box.notice);
    }
    // Around the spikes again: the number comes back and the sentence goes.
    JourneyPicture::drag(kStarColumn - 120, kStarRow - 120, kStarColumn + 120, kStarRow + 120);
    JourneyUser::waitUntil([&] { return isNumber(bahtinov.text("Focus error")); }, "the focus error again");
    EXPECT_FALSE(bahtinov.sees("Bahtinov notice"));
    ::unsetenv("ZETA_SIMULATED_BAHTINOV");
}

TEST(JourneyFocusing, TheDriftPanelShowsEachAxisOnce) {
    JourneyApp app("canon");
    const JourneyUser camera = chooseCamera(kCanon);
    JourneyUser().click("Select Stars");
    camera.click("Preview");
    JourneyUser::waitUntil([] { return JourneyUser().text("Size") != "--"; }, "a frame on the picture", 60s);
    JourneyPicture::click(kStarColumn, kStarRow);
    JourneyUser::menu({"Window", "Drift"});
    const JourneyUser drift = JourneyUser().within("Drift");
    // The labels name the axes; the boxes hold the bare slopes.
    JourneyUser::waitUntil([&] { return isNumber(drift.text("X drift (px/frame)")); }, "the X drift", 60s);
    EXPECT_TRUE(isNumber(drift.text("Y drift (px/frame)"))) << drift.text("Y drift (px/frame)");
    camera.click("Stop capture");
}

TEST(JourneyFocusing, AutofocusFindsTheLensFocusAndACameraResetKeepsTheStar) {
    JourneyApp app("canon,generic");
    const JourneyUser camera = chooseCamera(kCanon);
    const JourneyUser focuser = journey::chooseLensFocuser(kCanon);
    // Twelve steps out of focus.
    focuser.type("Steps", "12");
    focuser.click("Out");
    JourneyUser::idle(3s);

    const JourneyUser psf = previewWithTheStarSelected(camera);
    const double blurred = numberIn(psf.text("FWHM"));

    JourneyUser::waitUntil([&] { return focuser.button("Autofocus")->isEnabled(); }, "Autofocus enabled");
    focuser.click("Autofocus");
    // The focuser window follows the run: the frames stacked, then the last group's measure.
    JourneyUser::waitUntil([&] { return focuser.text("Autofocus notice").starts_with("Autofocus: stacking images ("); },
                           "the stacking shown in the focuser window", 60s);
    JourneyUser::waitUntil(
        [&] { return focuser.text("Autofocus notice").find("\nLast group: quality = ") != std::string::npos; },
        "the first group's measure shown in the focuser window", 120s);
    JourneyUser::waitUntil([] { return JourneyUser::logged("Autofocus - done") || JourneyUser::logged("lost star"); },
                           "the end of autofocus", 240s);
    EXPECT_TRUE(JourneyUser::logged("Autofocus - done"));
    EXPECT_FALSE(JourneyUser::logged("Autofocus - lost star"));
    // The lens tells no position: the end names the star's HFD where it stopped.
    EXPECT_TRUE(std::regex_match(focuser.text("Autofocus notice"), std::regex(R"(Autofocus done, HFD \d+\.\d\d)")))
        << focuser.text("Autofocus notice");
    // Frames at the final position show a sharp star again: in focus its FWHM is about 2.8
    // pixels, three steps away about 3.9.
    JourneyUser::idle(3s);
    const double sharp = numberIn(psf.text("FWHM"));
    EXPECT_LT(sharp, 3.9) << "blurred " << blurred;
    EXPECT_GT(blurred, sharp + 1);
    camera.click("Stop capture");

    // Another camera and back: the star stays selected.
    JourneyUser::waitUntil([&] { return camera.enabled("Camera"); }, "the camera popup free again");
    camera.pick("Camera", "Simulated Camera");
    JourneyUser::waitUntil([&] { return camera.button("Preview")->isEnabled(); }, "the other camera ready");
    camera.pick("Camera", kCanon);
    JourneyUser::waitUntil([&] { return camera.button("Preview")->isEnabled(); }, "the first camera ready again");
    EXPECT_TRUE(isNumber(psf.text("FWHM"))) << psf.text("FWHM");
}

TEST(JourneyFocusing, TheLensComesBackWithItsCameraAndTheCameraWindowFollowsItsSteps) {
    JourneyApp app("canon,generic,nikon");
    const JourneyUser camera = chooseCamera(kCanon);
    const JourneyUser focuser = journey::chooseLensFocuser(kCanon);
    focuser.type("Steps", "1");
    EXPECT_EQ(camera.text("Focus stacking"), "A capture run moves '" + kLens + "' 1 step out between frames");
    focuser.type("Steps", "3");
    EXPECT_EQ(camera.text("Focus stacking"), "A capture run moves '" + kLens + "' 3 steps out between frames");

    // Another camera: the lens goes with its camera, and the focuser dock has none. The window
    // says the frames will not step, and names the new body's own lens where there is one.
    const std::string none = "No focuser is selected: frames will not step the focus";
    const std::pair<std::string, std::string> bodies[] = {
        {"Simulated Camera", none},
        {"Nikon D800", none + "; choose 'Nikon D800 (focuser)' in the Focuser window to step it"}};
    for (const auto& body : bodies) {
        const std::string& told = body.second;
        chooseCamera(body.first);
        JourneyUser::waitUntil([&] { return focuser.text("Focuser") == "No focuser"; }, "the lens gone");
        JourneyUser::waitUntil([&] { return camera.text("Focus stacking") == told; }, "the window to say: " + told);
    }
    // The Nikon's own lens stands in, set to step 0. Back on the Canon, its lens is chosen
    // again with its steps; back on the Nikon, the Nikon's.
    const std::string nikonLens = "Nikon D800 (focuser)";
    journey::chooseLensFocuser("Nikon D800");
    focuser.type("Steps", "0");
    struct Return {
        std::string body, lens, steps;
    };
    for (const Return& back : {Return{kCanon, kLens, "3"}, Return{"Nikon D800", nikonLens, "0"}}) {
        chooseCamera(back.body);
        JourneyUser::waitUntil(
            [&] { return focuser.text("Focuser") == back.lens && focuser.text("Steps") == back.steps; },
            "the lens of " + back.body + " back in the focuser dock");
    }
    chooseCamera(kCanon);
    JourneyUser::waitUntil([&] { return focuser.text("Focuser") == kLens; }, "the Canon's lens back again");
    EXPECT_EQ(camera.text("Focus stacking"), "A capture run moves '" + kLens + "' 3 steps out between frames");
}

// From inside focus: the routine's outward moves sharpen the star, pass focus and turn back
// (from outside focus, the journey above).
TEST(JourneyFocusing, AutofocusFromFourStepsInsideFocusTurnsBackAndConverges) {
    JourneyApp app("canon");
    const JourneyUser camera = chooseCamera(kCanon);
    const JourneyUser focuser = journey::chooseLensFocuser(kCanon);
    const JourneyUser psf = previewWithTheStarSelected(camera);
    const double sharp = numberIn(psf.text("FWHM"));
    // Four steps blur the star to about 4.2 pixels (2.9 in focus).
    moveLens(focuser, psf, "In", "4", sharp + 0.8);

    JourneyUser::waitUntil([&] { return focuser.button("Autofocus")->isEnabled(); }, "Autofocus enabled");
    focuser.click("Autofocus");
    JourneyUser::waitUntil([] { return JourneyUser::logged("Autofocus - done") || JourneyUser::logged("lost star"); },
                           "the end of autofocus", 240s);
    EXPECT_TRUE(JourneyUser::logged("Autofocus - done"));
    EXPECT_TRUE(JourneyUser::logged("switching in"));
    EXPECT_EQ(focuser.text("Autofocus notice").rfind("Autofocus done, HFD ", 0), 0u)
        << focuser.text("Autofocus notice");
    JourneyUser::waitUntil([&] { return numberIn(psf.text("FWHM")) < sharp + 0.6; }, "a sharp star again", 60s);
    camera.click("Stop capture");
}

TEST(JourneyFocusing, AStarThatFadesAwaySaysWhyInTheImageAndFocuserWindows) {
    JourneyApp app("canon");
    const JourneyUser camera = chooseCamera(kCanon);
    const JourneyUser focuser = journey::chooseLensFocuser(kCanon);
    const JourneyUser psf = previewWithTheStarSelected(camera);
    // Sixteen steps out the star is still found on every frame; four more and it is too faint.
    moveLens(focuser, psf, "Out", "16", 5.9);

    JourneyUser::waitUntil([&] { return focuser.button("Autofocus")->isEnabled(); }, "Autofocus enabled");
    focuser.click("Autofocus");
    JourneyUser::waitUntil([] { return JourneyUser::logged("Autofocus - lost star"); }, "the star lost", 240s);
    EXPECT_TRUE(JourneyUser::logged("Autofocus - quality = ")); // one group, then the move outward
    EXPECT_FALSE(JourneyUser::logged("Autofocus - done"));
    JourneyUser::waitUntil([&] { return focuser.sees("Autofocus notice"); }, "the focuser window to say why");
    EXPECT_EQ(focuser.text("Autofocus notice"),
              "Autofocus stopped: the star could no longer be selected on the last frame (too faint, or unselected). "
              "Start closer to focus, or with a smaller initial step.");
    const JourneyUser image = JourneyUser();
    EXPECT_EQ(image.text("Star notice"), "The selected star was let go: too faint to find on the last frame");

    // Further out, a click on the star selects nothing and says why.
    focuser.type("Steps", "8");
    focuser.click("Out");
    JourneyUser::waitUntil(
        [&] {
            JourneyPicture::click(kStarColumn, kStarRow);
            return image.text("Star notice") == "No star selected there: too faint to select";
        },
        "a click to say the star is too faint", 60s);
    EXPECT_EQ(psf.text("FWHM"), "--");
    camera.click("Stop capture");
}

// A number of steps within a box's limits is taken; one beyond them is a typo, refused beside the
// boxes as text that is no whole number is, and the last good value stays in use. An interval of
// more than a day is refused as well, and while a run goes on the interval and steps are fixed.
TEST(JourneyTypedNumbers, WhatCannotBeMeantIsRefusedAndARunsBoxesAreFixedWhileItGoesOn) {
    JourneyApp app("generic,canon");
    const JourneyUser camera = chooseCamera(kCanon);
    JourneyUser::menu({"Window", "Focuser"});
    const JourneyUser focuser = journey::chooseLensFocuser(kCanon);
    focuser.type("Steps", " 12 ");
    EXPECT_EQ(focuser.text("Steps"), "12");
    EXPECT_FALSE(focuser.sees("Input problem"));
    // What a capture run will do follows what the box shows.
    EXPECT_EQ(camera.text("Focus stacking"), "A capture run moves '" + kLens + "' 12 steps out between frames");

    const std::string steps = "Steps must be a whole number of steps, 0 to 65535";
    const struct {
        const char* box;
        const char* typed;
        std::string message;
    } refused[] = {
        {"Steps", "700000", steps},
        {"Steps", "-5", steps},
        {"Steps", "2.5", steps},
        {"Backlash", "99999", "Backlash must be a whole number of steps, 0 to 65535"},
        {"Backlash", "abc", "Backlash must be a whole number of steps, 0 to 65535"},
        {"Initial step", "0", "Initial step must be a whole number of steps, 1 to 65535"},
        {"Final step", "", "Final step must be a whole number of steps, 1 to 65535"},
    };
    for (const auto& c : refused) {
        focuser.type(c.box, c.typed);
        EXPECT_EQ(focuser.text("Input problem"), c.message) << c.box << " " << c.typed;
        EXPECT_EQ(focuser.text(c.box), c.typed);
    }
    EXPECT_EQ(camera.text("Focus stacking"), "A capture run moves '" + kLens + "' 12 steps out between frames");
    // Mended, the word goes to a box still wrong, and then goes.
    focuser.type("Final step", "2");
    focuser.type("Initial step", "4");
    EXPECT_EQ(focuser.text("Input problem"), steps);
    focuser.type("Backlash", "3");
    focuser.type("Steps", "4");
    EXPECT_FALSE(focuser.sees("Input problem"));
    EXPECT_EQ(camera.text("Focus stacking"), "A capture run moves '" + kLens + "' 4 steps out between frames");

    // A wait of 31 years is no interval anyone means: nothing starts, and the window says why.
    camera.type("Frames", "2");
    camera.type("Interval (s)", "1e9");
    camera.click("Capture");
    JourneyUser::waitUntil([&] { return camera.sees("Input problem"); }, "the interval refused");
    EXPECT_EQ(camera.text("Input problem"), "Interval (s) must be 86400 (a day) or less");
    EXPECT_TRUE(camera.button("Capture")->isEnabled());

    const test_support::TempDir folder("zeta-journey-typed");
    camera.type("Interval (s)", "30");
    JourneyUser::chooseFolderInNextDialog(folder.path().string());
    camera.click("Capture");
    JourneyUser::waitUntil([&] { return journey::filesIn(folder.path()) == 1; }, "the first frame", 60s);
    EXPECT_FALSE(camera.sees("Input problem"));
    for (const std::string box : {"Frames", "Interval (s)", "Name"})
        EXPECT_FALSE(camera.enabled(box)) << box << " during the run";
    EXPECT_FALSE(focuser.enabled("Steps")) << "during the run";
    camera.click("Stop capture");
    JourneyUser::waitUntil([&] { return camera.button("Capture")->isEnabled(); }, "the run's end");
    for (const std::string box : {"Frames", "Interval (s)", "Name"})
        EXPECT_TRUE(camera.enabled(box)) << box << " after the run";
}
