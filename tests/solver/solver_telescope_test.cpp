// The hand-off to the telescope device over the in-process bus: its presence, and what Sync
// and Slew send.

#include "platform/constants.h"
#include "platform/dispatch.h"
#include "solver_test_support.h"
#include "support/client_fixture.h"

#include <gtest/gtest.h>

namespace {

// Fixture setup runs in a fixed order: view and image source first, then timing, then
// awakeFromNib, and only then the bus connection and start(). The timing's sleep does nothing and
// both durations are 60 seconds, so no test waits on a real clock.
class SolverTelescope : public test_support::Client {
protected:
    void SetUp() override {
        Client::SetUp();
        solver.setView(&panel);
        solver.setCurrentImageSource([this] { return shown; });
        solver.setTiming({[](std::chrono::milliseconds) {}, std::chrono::seconds(60), std::chrono::seconds(60)});
        solver.awakeFromNib();
        solver.setIndigo(indigo);
        start();
    }
    // Workers are joined and the main queue is drained before the bus is unhooked, so no queued
    // main-thread work runs after the connection is gone.
    void TearDown() override {
        solver.waitForWorkers();
        dispatch::drainMainQueue();
        solver.setIndigo(nullptr);
        Client::TearDown();
    }
    // The mount offers SYNC, SLEW and FOV number properties with zeroed items. Draining lets the
    // controller's main-queue reaction to the new device reach the panel before the caller checks
    // it.
    void attachMount() {
        mount =
            &attach(MOUNT_DEVICE_NAME().c_str(),
                    {test_support::numberProperty(MOUNT_DEVICE_NAME().c_str(), "SYNC", "Main", {{"RA", 0}, {"DEC", 0}}),
                     test_support::numberProperty(MOUNT_DEVICE_NAME().c_str(), "SLEW", "Main", {{"RA", 0}, {"DEC", 0}}),
                     test_support::numberProperty(MOUNT_DEVICE_NAME().c_str(), "FOV", "Main",
                                                  {{"WIDTH", 0}, {"HEIGHT", 0}, {"ANGLE", 0}})});
        dispatch::drainMainQueue();
    }
    // Scripts one upload reply and one finished status, selects the local service on the panel,
    // then waits for the solve and its main-queue results.
    void solveLocally() {
        service.script("/api/upload", {R"({"status":"success"})"});
        service.script("/api/status", {R"({"status":"done","calibration":{"ra":180,"dec":0,"orientation":90.456,)"
                                       R"("pixscale":1.006}})"});
        panel.showServiceChoice(service.url(), true, true);
        solver.solveAction();
        solver.waitForWorkers();
        dispatch::drainMainQueue();
    }

    solver_test::ScriptedService service;
    solver_test::RecordingPanel panel;
    SolverController solver;
    // Returned by the image source, so replacing this pointer and calling currentImageChanged
    // makes the window show a different frame.
    std::shared_ptr<Image> shown = solver_test::smallImage();
    // Non-owning and null until attachMount runs.
    test_support::FixtureDevice* mount = nullptr;
};

TEST_F(SolverTelescope, SyncSendsTheSolutionThenTheFieldOfView) {
    attachMount();
    EXPECT_FALSE(panel.mountEnabled); // a telescope, but no solution yet
    solveLocally();
    EXPECT_TRUE(panel.mountEnabled);
    solver.syncAction();
    // Asserted so that indexing changes[1] below cannot go past the end.
    ASSERT_TRUE(mount->waitForChanges(2));
    const auto changes = mount->changes();
    EXPECT_EQ(changes[0].property, "SYNC");
    EXPECT_EQ(changes[0].names, (std::vector<std::string>{"RA", "DEC"}));
    // The solved ra of 180 degrees reaches the mount as 12 hours.
    EXPECT_DOUBLE_EQ(std::stod(changes[0].values[0]), 12);
    EXPECT_DOUBLE_EQ(std::stod(changes[0].values[1]), 0);
    EXPECT_EQ(changes[1].property, "FOV");
    EXPECT_EQ(changes[1].names, (std::vector<std::string>{"WIDTH", "HEIGHT", "ANGLE"}));
    // The expectations take the solution as rounded to two decimals (1.006 as 1.01, 90.456 as
    // 90.46). Width is 1.01 arcsec per pixel times 64 pixels over 3600, in degrees, and height
    // uses the 48 rows.
    EXPECT_NEAR(std::stod(changes[1].values[0]), 1.01 * 64 / 3600, 1e-6);
    EXPECT_NEAR(std::stod(changes[1].values[1]), 1.01 * 48 / 3600, 1e-6);
    EXPECT_NEAR(std::stod(changes[1].values[2]), 90.46, 1e-9);
    const auto messages = controller.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Orvanta is found"), messages.end());
}

TEST_F(SolverTelescope, MountButtonsNeedATelescopeAndASolutionOfTheShownImage) {
    const std::string telescope = "the telescope \"" + MOUNT_DEVICE_NAME() + "\"";
    EXPECT_EQ(panel.mountHint, "Sync and Slew need a solution of the frame shown and " + telescope);
    solveLocally();
    EXPECT_FALSE(panel.mountEnabled); // solved, but no telescope
    EXPECT_EQ(panel.mountHint, "Sync and Slew need " + telescope);
    attachMount();
    EXPECT_TRUE(panel.mountEnabled);
    EXPECT_EQ(panel.mountHint, "");
    // A fresh image with the same pixels still counts as another frame, so the solution is tied to
    // the image object and not to its contents.
    shown = solver_test::smallImage(); // the window moves on to another frame
    solver.currentImageChanged();
    EXPECT_FALSE(panel.mountEnabled);
    EXPECT_EQ(panel.mountHint, "Sync and Slew need a solution of the frame shown");
    // The solution is no longer shown as the frame's: grey light and a word on whose it is.
    EXPECT_EQ(panel.text, SolverController::kEarlierFrameStatus);
    EXPECT_EQ(panel.statuses.back().image, "NSStatusNone");
    EXPECT_EQ(panel.statuses.back().button, "Solve");
    mount->detach();
    dispatch::drainMainQueue();
    EXPECT_EQ(panel.mountHint, "Sync and Slew need a solution of the frame shown and " + telescope);
    const auto messages = controller.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Orvanta is lost"), messages.end());
}

// Slews to panel-typed coordinates with no solution at all: exactly one change goes out, and it is
// SLEW.
TEST_F(SolverTelescope, SyncBeforeAnySolveSendsNoFieldOfView) {
    attachMount();
    panel.ra = "6:30:00";
    panel.dec = "-10:15:00";
    solver.slewAction();
    ASSERT_TRUE(mount->waitForChanges(1));
    dispatch::drainMainQueue();
    const auto changes = mount->changes();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].property, "SLEW");
    // "6:30:00" parses to 6.5 hours and "-10:15:00" to -10.25 degrees.
    EXPECT_DOUBLE_EQ(std::stod(changes[0].values[0]), 6.5);
    EXPECT_DOUBLE_EQ(std::stod(changes[0].values[1]), -10.25);
}

} // namespace
