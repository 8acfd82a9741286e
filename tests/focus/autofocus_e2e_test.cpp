// Autofocus end to end, offscreen: a camera of ours looking at a star whose width follows the
// focuser of ours, an endless preview from the DSLR window's capture engine, the real image
// window measuring the selected star on every frame shown, and the real focuser window running
// autofocus from its button.

#include "Common/raw_image_rep.h"
#include "camera/camera_widget.h"
#include "camera/dslr_window.h"
#include "camera/zt_camera_controller.h"
#include "focus/focuser_widget.h"
#include "focus_fixture.h"
#include "image_window/image_controller.h"
#include "image_window/image_window.h"
#include "imaging/image.h"
#include "platform/image/image_rep.h"
#include "support/qt_application.h"
#include "support/star_camera.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <cmath>

using namespace focus_test;

namespace {

using test_support::application;

// Builds the real windows and controllers over FocusBus. The focuser controller receives the image
// controller's star readings, and the camera controller runs the preview.
class AutofocusEndToEnd : public FocusBus {
protected:
    void SetUp() override {
        application();
        // Registered before FocusBus::SetUp and before any frame reaches the image controller.
        zeta::platform::ImageRep::registerImageRepClass<INDIGO::RawImageRep>();
        FocusBus::SetUp();
    }
    void TearDown() override {
        // Stopping the camera first means no new frames arrive. Draining then lets queued hops run
        // while every window still exists. The frame hook is cleared before the windows go, and
        // the controllers are detached from the bus last, in FocusBus::TearDown.
        cameraController.stopAction();
        dispatch::drainMainQueue();
        // The hook captures this and calls focuser.autofocus(), so a late frame must not reach it
        // after the test body.
        image.setFrameShown({});
        camera.reset();
        widget.reset();
        dslrWindow.reset();
        imageWindow.reset();
        FocusBus::TearDown();
    }

    // Unlike FocusBus::until, this pumps Qt events on each pass of the main queue, so clicks and
    // widget updates keep moving. It returns false once the timeout passes.
    static bool settle(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
        return dispatch::runMainQueueUntil(
            [&] {
                QCoreApplication::processEvents();
                return done();
            },
            timeout);
    }

    // Both windows up, the focuser at 0 and connected, the preview running and the star
    // selected in the image window.
    void startPreviewWithStar(double best) {

        imageWindow = std::make_unique<ImageWindow>(image);
        imageWindow->resize(400, 400);
        imageWindow->show();

        Neighbours neighbours;
        // Each lambda reads the live controllers at every call, so autofocus sees the measurements
        // of the frame just shown.
        neighbours.previewInProgress = [this] {
            return cameraController.previewInProgress();
        };
        neighbours.starSelected = [this] {
            return image.selectedStar().has_value();
        };
        neighbours.selectedStar = [this] {
            StarReading star;
            star.selected = image.selectedStar().has_value();
            star.peak = image.peakValue();
            star.hfd = image.hfdValue();
            star.fwhm = image.fwhmValue();
            return star;
        };
        focuser.setNeighbours(neighbours);
        // Each shown frame drives one autofocus step. This hook is the only link between frames
        // and the autofocus routine.
        image.setFrameShown([this] { focuser.autofocus(); });
        widget = std::make_unique<FocuserWidget>(focuser);
        widget->show();
        cameraController.setImageController(&image);
        cameraController.setFocuserController(&focuser);
        dslrWindow = std::make_unique<zeta::camera::DslrWindow>(cameraController);
        cameraController.awakeFromNib();
        dslrWindow->show();

        // Registered before start(), as the fixture requires.
        use(focuser);
        use(cameraController);
        start();
        // Devices join the bus once it runs.
        focusDevice = &addFocuser({.name = "Star Focuser"});
        focusDevice->setMoveTime(50ms);
        test_support::StarCamera::Options options;
        options.model.best = best;
        options.seed = 7;
        // Called on each frame, so the star follows where the focuser is now. The device stays
        // alive until TearDown clears the fixture's devices, which happens after camera.reset().
        options.position = [&device = *focusDevice] {
            return device.position();
        };
        camera = std::make_unique<test_support::StarCamera>(options);
        focuser.awakeFromNib();
        // The camera wait accepts index 0, but here the device must sit above the pop-up's first
        // title.
        ASSERT_TRUE(settle([&] { return indexOf(focuser.focusersPopUp().titles(), focusDevice->name()) > 0; }));
        focuser.selectFocuser(indexOf(focuser.focusersPopUp().titles(), focusDevice->name()));
        // Connection done and the initial step field showing "4" together mean the settings have
        // reached the window.
        ASSERT_TRUE(settle([&] { return connectionDone(*focusDevice) && widget->initialStepField()->text() == "4"; }));
        ASSERT_TRUE(settle([&] { return indexOf(cameraController.cameraList().titles(), "Star Camera") >= 0; }));
        cameraController.selectCamera(indexOf(cameraController.cameraList().titles(), "Star Camera"));
        ASSERT_TRUE(settle([&] {
            const auto device = cameraController.camera();
            return device && device->connected() && dslrWindow->capturePreviewButton()->isEnabled();
        }));

        // Short exposures: the routine takes about a hundred frames from forty steps out.
        dslrWindow->cameraWidget()->durationsCombo()->setCurrentText("0.1");
        QTest::mouseClick(dslrWindow->capturePreviewButton(), Qt::LeftButton);
        ASSERT_TRUE(cameraController.previewInProgress());
        // Waits for a first frame, so there is an image to select on and the zoom read next
        // belongs to it.
        ASSERT_TRUE(settle([&] { return image.current() != nullptr; }));
        const double zoom = image.zoom();
        const double middle = test_support::StarModel{}.width / 2.0;
        // Uses half of the default model's width on both axes, divided by the zoom.
        image.selectedWithPoint({middle / zoom, middle / zoom});
        ASSERT_TRUE(image.selectedStar().has_value());
        // Refreshes the focuser window now that a star is selected, because clickAutofocus
        // requires its button to be enabled.
        focuser.updateGUI();
    }

    void clickAutofocus() {
        // Clicks through the widget rather than the controller. The run must start synchronously,
        // and the button must show as checked.
        QPushButton* button = widget->autofocusButton();
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(focuser.autofocusInProgress());
        EXPECT_TRUE(button->isChecked());
    }

    std::vector<std::string> autofocusLines() const {
        std::vector<std::string> lines;
        for (const std::string& line : logLines())
            if (line.rfind("Autofocus - ", 0) == 0) lines.push_back(line);
        return lines;
    }

    // Non-owning; the device belongs to FocusBus's focusers list and is set only after start().
    test_support::TestFocuser* focusDevice = nullptr;
    std::unique_ptr<test_support::StarCamera> camera;
    ImageController image;
    std::unique_ptr<ImageWindow> imageWindow;
    std::unique_ptr<FocuserWidget> widget;
    ZTCameraController cameraController{defaults};
    std::unique_ptr<zeta::camera::DslrWindow> dslrWindow;
};

// The parameter is the best-focus position, and the focuser starts at 0.
class FromEitherSide : public AutofocusEndToEnd, public ::testing::WithParamInterface<double> {};

TEST_P(FromEitherSide, EndsWithinOneFinalStepOfBest) {
    const double best = GetParam();
    ASSERT_NO_FATAL_FAILURE(startPreviewWithStar(best));
    ASSERT_NO_FATAL_FAILURE(clickAutofocus());

    // On timeout, the log lines are printed with the failure.
    ASSERT_TRUE(settle([&] { return !focuser.autofocusInProgress(); }, 120s))
        << ::testing::PrintToString(autofocusLines());
    // Waits for the final move to end before reading the position.
    ASSERT_TRUE(settle([&] { return !focusDevice->moving(); }));
    const auto lines = autofocusLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Autofocus - done") << ::testing::PrintToString(lines);
    // For a best position of 40, the focuser must end between 39 and 41.
    EXPECT_LE(std::abs(focusDevice->position() - best), 1.0) << ::testing::PrintToString(lines);
    // The run took frames only between moves: every group restarted at (1/4) after a move.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        if (lines[i - 1].find("step size") != std::string::npos) {
            EXPECT_EQ(lines[i], "Autofocus - stacking images (1/4)");
        }
    }
    settle([&] { return widget->autofocusButton()->isEnabled(); });
    EXPECT_FALSE(widget->autofocusButton()->isChecked());
}

// A best of 40 is named "Below" because the focuser starts under it; -40 is named "Above".
INSTANTIATE_TEST_SUITE_P(FortyStepsOff, FromEitherSide, ::testing::Values(40.0, -40.0),
                         [](const auto& info) { return info.param > 0 ? std::string("Below") : std::string("Above"); });

TEST_F(AutofocusEndToEnd, LosingTheStarAborts) {
    ASSERT_NO_FATAL_FAILURE(startPreviewWithStar(40));
    ASSERT_NO_FATAL_FAILURE(clickAutofocus());
    // Waiting for (2/4) hides the star in the middle of the first group.
    ASSERT_TRUE(settle([&] { return logged("Autofocus - stacking images (2/4)"); }));
    camera->setStarVisible(false);

    ASSERT_TRUE(settle([&] { return !focuser.autofocusInProgress(); }));
    const auto lines = autofocusLines();
    EXPECT_EQ(lines.back(), "Autofocus - lost star");
    EXPECT_FALSE(logged("Autofocus - done"));
    // Losing the star also clears the image window's selection.
    EXPECT_FALSE(image.selectedStar().has_value());
    EXPECT_TRUE(settle([&] { return focusDevice->requests().back() == "FOCUSER_ABORT_MOTION ABORT_MOTION=On"; }));
}

TEST_F(AutofocusEndToEnd, TheCameraWindowsStopEndsIt) {
    ASSERT_NO_FATAL_FAILURE(startPreviewWithStar(40));
    ASSERT_NO_FATAL_FAILURE(clickAutofocus());
    ASSERT_TRUE(settle([&] { return logged("Autofocus - stacking images (1/4)"); }));

    QTest::mouseClick(dslrWindow->captureStopButton(), Qt::LeftButton);
    // Checked right after the click, so the camera's stop ends autofocus synchronously.
    EXPECT_FALSE(focuser.autofocusInProgress());
    EXPECT_TRUE(settle([&] { return focusDevice->requests().back() == "FOCUSER_ABORT_MOTION ABORT_MOTION=On"; }));
    ASSERT_TRUE(settle([&] { return !cameraController.previewInProgress(); }));
    const auto lines = autofocusLines();
    dispatch::drainMainQueue();
    // Lines taken before the drain must equal those after it, so nothing queued before the stop
    // logs any further autofocus step.
    EXPECT_EQ(autofocusLines(), lines);
    EXPECT_FALSE(widget->autofocusButton()->isChecked());
}

} // namespace
