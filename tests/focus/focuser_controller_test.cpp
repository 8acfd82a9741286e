// FocuserController and ZTFocuserController on the in-process bus with focusers of ours.

#include "focus_fixture.h"

#include <array>

using namespace focus_test;
using test_support::TestFocuser;

namespace {

const std::string kNoFocuserHint = "Autofocus needs a focuser: choose one above";
const std::string kChooseOne = "No focuser is chosen: choose one above";

// The look of the window without a focuser: everything greyed says to choose one.
FocuserControls withoutFocuser() {
    return {.focusersEnabled = true,
            .autofocusHint = kNoFocuserHint,
            .moveHint = kChooseOne,
            .stopHint = kChooseOne,
            .speedHint = kChooseOne,
            .stepsHint = kChooseOne,
            .autofocusStepsHint = kChooseOne};
}

class Focuser : public FocusBus {
protected:
    // Lists, selects and connects the focuser; returns once its step settings are shown.
    void connect(FocuserController& controller, RecordingFocuserView& view, const TestFocuser& focuserDevice) {
        const std::string& name = focuserDevice.name();
        // Index 0 is always the "No focuser" entry, so a positive index means the device has been
        // listed. A failed ASSERT in this void helper returns only from the helper, so the calling
        // test goes on unless it checks for a fatal failure.
        ASSERT_TRUE(until([&] { return indexOf(view.titles, name) > 0; }));
        controller.selectFocuser(indexOf(view.titles, name));
        // All four conditions are waited for because the view follows the model on the main queue.
        // A connected device alone does not mean its step settings and move controls have reached
        // the view yet.
        ASSERT_TRUE(until([&] {
            const auto device = controller.focuser();
            return device && device->connected() && view.steps.has_value() && view.controls.moveEnabled &&
                   connectionDone(focuserDevice);
        }));
    }
    // Looks up a property of a named device on the bus and gives null when either the device or
    // the property is absent.
    std::shared_ptr<INDIGO::Property> property(const std::string& device, const char* name) {
        const auto d = indigo->device(device);
        return d ? d->property(name) : nullptr;
    }
};

} // namespace

TEST_F(Focuser, WithoutAFocuserTheWindowShowsItsEmptyLook) {
    RecordingFocuserView view;
    focuser.setView(&view);
    use(focuser);
    start();
    // awakeFromNib comes after start(), once the bus is running, and the titles then fill in
    // asynchronously, so the next line waits for them.
    focuser.awakeFromNib();
    ASSERT_TRUE(until([&] { return !view.titles.empty(); }));
    EXPECT_EQ(view.titles, std::vector<std::string>{"No focuser"});
    EXPECT_EQ(view.selected, 0);
    EXPECT_TRUE(view.enabled);
    EXPECT_EQ(view.controls, withoutFocuser());
    EXPECT_EQ(view.steps, std::nullopt); // "N/A"
    EXPECT_EQ(view.initialStep, std::nullopt);
    EXPECT_EQ(view.speedText, "--");
    // With no focuser, the speed slider sits at a range of 0 to 1 with its value at 1.
    EXPECT_EQ((std::vector<double>{view.min, view.max, view.value}), (std::vector<double>{0, 1, 1}));
    EXPECT_EQ(view.image, "NSStatusNone");
    EXPECT_EQ(view.state, ""); // nothing known: no text and no label
    EXPECT_EQ(view.stateLabel, "");
    // Even the empty choice is logged as a selection, under its menu title.
    EXPECT_TRUE(logged("'No focuser' selected"));

    RecordingFocuserView productView;
    product.setView(&productView);
    // The second controller gets only a view and awakeFromNib, without use(), and still shows the
    // same empty look.
    product.awakeFromNib();
    EXPECT_EQ(productView.state, ""); // no position: neither it nor its label
    EXPECT_EQ(productView.controls, withoutFocuser());

    // A capture or preview in the camera window locks the choice of focuser.
    bool capturing = true;
    // The neighbour is asked on each updateGUI. It captures the local flag by reference, and here
    // it answers true.
    focuser.setNeighbours({.captureInProgress = [&] {
        return capturing;
    }});
    focuser.updateGUI();
    // updateGUI updates the view through the main queue, so the greyed state is waited for.
    ASSERT_TRUE(until([&] { return !view.enabled; }));
    // The pop-up itself is disabled, not just the recorded view state.
    EXPECT_FALSE(focuser.focusersPopUp().enabled());
}

TEST_F(Focuser, ConnectingRestoresSettingsAndShowsStateInEitherUnit) {
    RecordingFocuserView view;
    focuser.setView(&view);
    use(focuser);
    start();
    focuser.awakeFromNib();
    // The device reports speed 37 with an item step of 5.
    auto& device = addFocuser({.name = "Focuser A", .speed = 37, .speedStep = 5});
    connect(focuser, view, device);

    // The connection: CONFIG LOAD, CONNECTED, CONFIG LOAD, in that order; no speed was stored.
    const auto requests = device.requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(requests.begin(), requests.begin() + 3),
              (std::vector<std::string>{"CONFIG LOAD=On", "CONNECTION CONNECTED=On", "CONFIG LOAD=On"}));
    // There are exactly three requests and no FOCUSER_SPEED among them, because no "Focuser
    // A.speed" was in defaults.
    EXPECT_EQ(requests.size(), 3u);
    EXPECT_TRUE(logged("'Focuser A' selected"));
    // These are the values shown when nothing is stored for the device: 1 step, 0 backlash,
    // initial step 4 and final step 1.
    EXPECT_EQ(view.steps, 1);
    EXPECT_EQ(view.backlash, 0);
    EXPECT_EQ(view.initialStep, 4);
    EXPECT_EQ(view.finalStep, 1);
    ASSERT_TRUE(until([&] { return view.state == "0 / 18 °C"; })) << view.state;
    // The rounding works as 37 / 5 = 7.4, rounded to 7, giving 35, as roundedSpeed does.
    EXPECT_EQ(view.speedText, "35"); // 37 shown in steps of 5
    EXPECT_EQ(view.increment, 5);
    EXPECT_TRUE(view.controls.speedEnabled);

    defaults.setBool(true, "useFahrenheit");
    focuser.savePreferences();
    // There is no wait here: savePreferences redraws the state text with the new unit before it
    // returns.
    EXPECT_EQ(view.state, "0 / 65 °F");

    // A stepper click sends the rounded speed and stores it; the next connection restores it.
    focuser.speedAction(FocuserController::SpeedControl::Stepper, 52, false);
    EXPECT_EQ(view.speedText, "50");
    EXPECT_EQ(defaults.doubleForKey("Focuser A.speed", 0), 50);
    ASSERT_TRUE(until([&] { return device.requests().back() == "FOCUSER_SPEED SPEED=50"; }));
    // Dragging the slider stores without sending; the release sends.
    focuser.speedAction(FocuserController::SpeedControl::Slider, 71, false);
    EXPECT_EQ(defaults.doubleForKey("Focuser A.speed", 0), 70);
    focuser.speedAction(FocuserController::SpeedControl::Slider, 74, true);
    ASSERT_TRUE(until([&] { return device.requests().back() == "FOCUSER_SPEED SPEED=75"; }));
    const auto afterDrag = device.requests();
    // The value stored mid-drag never reached the device.
    EXPECT_EQ(std::count(afterDrag.begin(), afterDrag.end(), "FOCUSER_SPEED SPEED=70"), 0);

    // The four arguments land as steps 7, backlash 3, initial step 6 and final step 2, as the
    // checks after the reconnection show.
    focuser.settingsAction(7, 3, 6, 2);
    // Clearing the events makes the reconnection's requests start at the front of the list.
    device.clearEvents();
    focuser.selectFocuser(indexOf(view.titles, "Focuser A")); // choosing it again reconnects it
    ASSERT_TRUE(until([&] {
        const auto r = device.requests();
        return std::find(r.begin(), r.end(), "FOCUSER_SPEED SPEED=75") != r.end() && view.steps == 7;
    }));
    // The reconnection begins by disconnecting the device.
    EXPECT_EQ(device.requests().front(), "CONNECTION DISCONNECTED=On");
    EXPECT_EQ(view.backlash, 3);
    EXPECT_EQ(view.initialStep, 6);
    EXPECT_EQ(view.finalStep, 2);
}

TEST_F(Focuser, BacklashOnReversalWithDirectionAlwaysBeforeSteps) {
    RecordingFocuserView view;
    focuser.setView(&view);
    use(focuser);
    start();
    auto& device = addFocuser({.name = "Focuser A"});
    // A 1 ms move time lets each move end quickly.
    device.setMoveTime(1ms);
    connect(focuser, view, device);
    // The two-argument form sets 10 steps and a backlash of 5.
    focuser.settingsAction(10, 5);
    device.clearEvents();
    // From another thread as the capture engine does, and from the main queue.
    std::thread engine([&] {
        focuser.focusOut();
        focuser.focusOut();
    });
    engine.join();
    focuser.focusIn();
    focuser.focusIn();
    focuser.focusOut();
    // moves() keeps only the direction and steps requests, so five moves give ten entries.
    ASSERT_TRUE(until([&] { return moves(device.requests()).size() == 10; }));
    // A repeat of the same direction sends the plain 10 steps. Each reversal, out to in or in to
    // out, sends 10 + 5 = 15. The direction request comes before its steps in every move.
    EXPECT_EQ(moves(device.requests()), (std::vector<std::string>{
                                            "FOCUSER_DIRECTION MOVE_OUTWARD=On",
                                            "FOCUSER_STEPS STEPS=10",
                                            "FOCUSER_DIRECTION MOVE_OUTWARD=On",
                                            "FOCUSER_STEPS STEPS=10",
                                            "FOCUSER_DIRECTION MOVE_INWARD=On",
                                            "FOCUSER_STEPS STEPS=15",
                                            "FOCUSER_DIRECTION MOVE_INWARD=On",
                                            "FOCUSER_STEPS STEPS=10",
                                            "FOCUSER_DIRECTION MOVE_OUTWARD=On",
                                            "FOCUSER_STEPS STEPS=15",
                                        }));
    // The position shown is the device's (overlapping moves of ours re-aim, so it is not 10).
    ASSERT_TRUE(until([&] {
        // This waits until the device stops so the final text is compared. The position is cast to
        // int because the state text shows whole steps.
        return !device.moving() && view.state == std::to_string(static_cast<int>(device.position())) + " / 18 °C";
    })) << view.state;
}

TEST_F(Focuser, StepsZeroHoldsWhereTheFocuserCanAbortAndSendsNothingElsewhere) {
    RecordingFocuserView view;
    focuser.setView(&view);
    use(focuser);
    start();
    auto& abortable = addFocuser({.name = "Focuser A"});
    // A 60-second move keeps the hold running until the release aborts it.
    abortable.setMoveTime(60s);
    // This second focuser offers no abort.
    auto& plain = addFocuser({.name = "Focuser B", .abort = false});
    connect(focuser, view, abortable);
    // With steps at 0, the move button holds rather than clicks.
    focuser.settingsAction(0, 5);
    abortable.clearEvents();
    // true is the press and false the release. On an abortable focuser, the press sends a
    // 65535-step move like MoveRules::hold, and the release sends the abort.
    focuser.focusAction(Direction::Outward, true);
    ASSERT_TRUE(until([&] { return abortable.moving(); }));
    focuser.focusAction(Direction::Outward, false);
    ASSERT_TRUE(until([&] { return !abortable.moving(); }));
    EXPECT_EQ(abortable.events(),
              (std::vector<std::string>{"FOCUSER_DIRECTION MOVE_OUTWARD=On", "FOCUSER_STEPS STEPS=65535",
                                        "FOCUSER_ABORT_MOTION ABORT_MOTION=On", "aborted"}));
    EXPECT_EQ(focuser.direction(), Direction::None); // a hold records no direction

    // Connecting the second focuser switches the controller away from the first.
    connect(focuser, view, plain);
    focuser.settingsAction(0, 5);
    plain.clearEvents();
    // On a focuser without abort, steps of 0 make the press, the release, focusIn and focusOut all
    // send nothing.
    focuser.focusAction(Direction::Inward, true);
    focuser.focusAction(Direction::Inward, false); // a click with steps 0: no 0-step move
    focuser.focusIn();
    focuser.focusOut();
    // No backlash is added to this move. The new focuser starts with no direction, and the 0-step
    // calls before it kept that, so the move is outward by 2 rather than 2 + 5.
    focuser.settingsAction(2, 5);
    focuser.focusOut(); // the one request: everything before it sent nothing
    ASSERT_TRUE(until([&] { return moves(plain.requests()).size() >= 2; }));
    EXPECT_EQ(moves(plain.requests()),
              (std::vector<std::string>{"FOCUSER_DIRECTION MOVE_OUTWARD=On", "FOCUSER_STEPS STEPS=2"}));
    // Negative field values count as 0.
    focuser.settingsAction(-4, -3);
    EXPECT_EQ(focuser.steps(), 0);
    EXPECT_EQ(focuser.backlash(), 0);
}

TEST_F(Focuser, AnotherFocuserStartsWithoutDirectionOrState) {
    RecordingFocuserView view;
    focuser.setView(&view);
    use(focuser);
    start();
    auto& a = addFocuser({.name = "Focuser A"});
    a.setMoveTime(1ms);
    auto& b = addFocuser({.name = "Focuser B"});
    b.setMoveTime(1ms);
    connect(focuser, view, a);
    // This sets 4 steps and a backlash of 9.
    focuser.settingsAction(4, 9);
    // The next move ends in Alert, which the wait below sees as the controller's state.
    a.failNextMove();
    focuser.focusOut();
    ASSERT_TRUE(until([&] { return focuser.state() == INDIGO_ALERT_STATE; }));

    // Switching devices resets the state to Idle and forgets the last direction.
    connect(focuser, view, b);
    EXPECT_EQ(focuser.state(), INDIGO_IDLE_STATE);
    EXPECT_EQ(focuser.direction(), Direction::None);
    focuser.settingsAction(4, 9);
    b.clearEvents();
    focuser.focusIn(); // no backlash owed to Focuser A's outward move
    ASSERT_TRUE(until([&] { return moves(b.requests()).size() == 2; }));
    // A direction carried over from Focuser A would have made this inward move 4 + 9 = 13 steps.
    // Instead it is 4.
    EXPECT_EQ(moves(b.requests()).back(), "FOCUSER_STEPS STEPS=4");
    // Choosing Focuser B disconnected Focuser A.
    EXPECT_EQ(a.requests().back(), "CONNECTION DISCONNECTED=On");
}

TEST_F(Focuser, UnlistingTheSelectedFocuserFallsBackToTheFirstEntryUntilItComesBack) {
    RecordingFocuserView view;
    focuser.setView(&view);
    use(focuser);
    start();
    // The stored 7 steps show on reconnection, which proves the settings were restored from
    // defaults.
    defaults.setInteger(7, "Focuser A.steps");
    connect(focuser, view, addFocuser({.name = "Focuser A"}));
    // Each pass starts with the focuser connected.
    for (const bool userChoosesMeanwhile : {false, true}) {
        SCOPED_TRACE(userChoosesMeanwhile);
        // Clearing the list removes every fake device from the bus.
        focusers.clear(); // the device leaves the bus
        ASSERT_TRUE(until([&] { return view.titles == std::vector<std::string>{"No focuser"}; }));
        EXPECT_EQ(view.selected, 0);
        EXPECT_EQ(focuser.focuser(), nullptr);
        EXPECT_EQ(view.steps, std::nullopt);
        EXPECT_EQ(view.notice, "'Focuser A' went away. It is taken up again when it comes back.");
        // Picking index 0 counts as a user choice, made while the device is gone.
        if (userChoosesMeanwhile) focuser.selectFocuser(0);

        // Back (a lens with its camera, a driver loaded again): taken up with its settings,
        // unless the user chose since.
        auto& back = addFocuser({.name = "Focuser A"});
        // The device is listed again in both passes. Only the first pass takes it up.
        ASSERT_TRUE(until([&] { return indexOf(view.titles, "Focuser A") > 0; }));
        if (userChoosesMeanwhile) {
            // Draining the main queue lets any pending pick-up run, so its absence below means
            // something.
            dispatch::drainMainQueue();
            EXPECT_EQ(focuser.focuser(), nullptr);
            EXPECT_EQ(view.selected, 0);
            continue;
        }
        ASSERT_TRUE(until([&] {
            const auto device = focuser.focuser();
            return device && device->connected() && view.steps == 7 && connectionDone(back);
        }));
        EXPECT_EQ(view.selected, indexOf(view.titles, "Focuser A"));
        EXPECT_TRUE(logged("'Focuser A' selected"));
        // The went-away notice is cleared once the device is taken up.
        EXPECT_EQ(view.notice, "");
    }
}

// Disconnected by another client, the focuser says so; connected again by anyone, it is taken
// up as it is, its settings shown, with no request of the window's own to connect it.
TEST_F(Focuser, AFocuserDisconnectedElsewhereSaysSoAndIsTakenUpOnceConnectedAgain) {
    RecordingFocuserView view;
    focuser.setView(&view);
    use(focuser);
    start();
    defaults.setInteger(7, "Focuser A.steps");
    auto& device = addFocuser({.name = "Focuser A"});
    connect(focuser, view, device);
    // Another client is played by setting the switch item straight on the bus.
    const auto connection = indigo->device("Focuser A")->connectionProperty();
    indigo->setSwitchItem(connection, "DISCONNECTED", true);
    const std::string says = "'Focuser A' was disconnected elsewhere. It is taken up again once it is connected again.";
    ASSERT_TRUE(until([&] { return view.notice == says; })) << view.notice;
    EXPECT_EQ(focuser.focuser(), nullptr);
    EXPECT_FALSE(view.controls.moveEnabled);
    EXPECT_EQ(view.steps, std::nullopt);
    EXPECT_TRUE(logged(says));

    device.clearEvents();
    // The device is reconnected through the bus as well, not through the window.
    indigo->setSwitchItem(connection, "CONNECTED", true);
    ASSERT_TRUE(until([&] { return focuser.focuser() && view.controls.moveEnabled && view.steps == 7; }));
    EXPECT_EQ(view.selected, indexOf(view.titles, "Focuser A"));
    EXPECT_EQ(view.notice, "");
    // Events were cleared before the reconnect, so any connect or CONFIG LOAD request of the
    // window's own would show up here after the drain.
    dispatch::drainMainQueue();
    EXPECT_EQ(device.requests(), std::vector<std::string>{"CONNECTION CONNECTED=On"}) << "the other client's only";
}

TEST_F(Focuser, ChosenTwiceBeforeItAnsweredTheFocuserStaysChosenAndConnected) {
    RecordingFocuserView view;
    focuser.setView(&view);
    use(focuser);
    start();
    auto& device = addFocuser({.name = "Focuser A"});
    ASSERT_TRUE(until([&] { return indexOf(view.titles, "Focuser A") > 0; }));
    focuser.selectFocuser(indexOf(view.titles, "Focuser A"));
    // The second selection comes before the first connection has answered.
    focuser.selectFocuser(indexOf(view.titles, "Focuser A"));
    ASSERT_TRUE(until([&] {
        const auto r = device.requests();
        // Each connection sends CONFIG LOAD twice, before and after CONNECTED, so a count of 4
        // means both selections went out.
        return std::count(r.begin(), r.end(), "CONFIG LOAD=On") == 4;
    }));
    // Once everything has settled, the second selection must not have left the focuser dropped or
    // disconnected.
    dispatch::drainMainQueue();
    ASSERT_NE(focuser.focuser(), nullptr);
    EXPECT_TRUE(focuser.focuser()->connected());
    EXPECT_EQ(view.selected, indexOf(view.titles, "Focuser A"));
}

TEST_F(Focuser, MultiStepRunWaitsForEachMoveAndEndsOnAlertOrStop) {
    RecordingFocuserView view;
    product.setView(&view);
    // The frameCount neighbour gives the number of moves in a run. It reads count by reference, so
    // the later change to 5 takes effect.
    int count = 3;
    product.setNeighbours({.frameCount = [&] {
        return count;
    }});
    use(product);
    start();
    product.awakeFromNib();
    auto& device = addFocuser({.name = "Focuser A"});
    device.setMoveTime(300ms);
    connect(product, view, device);
    // This sets 5 steps and 0 backlash, so every move of a run is exactly 5.
    product.settingsAction(5, 0);

    device.clearEvents();
    // multiAction(false) moves outward and multiAction(true) moves inward, as the sent directions
    // show.
    product.multiAction(false);
    ASSERT_TRUE(until([&] { return !product.runInProgress(); }));
    const std::vector<std::string> oneMove{"FOCUSER_DIRECTION MOVE_OUTWARD=On", "FOCUSER_STEPS STEPS=5", "moved Ok"};
    std::vector<std::string> three;
    for (int i = 0; i < 3; ++i)
        three.insert(three.end(), oneMove.begin(), oneMove.end());
    // The moves do not overlap: each "moved Ok" is recorded before the next direction request.
    EXPECT_EQ(device.events(), three); // each move ended before the next went out
    // Three moves of 5 from position 0 give 15.
    EXPECT_EQ(device.position(), 15);

    // An Alert ends the run after the failed move.
    device.clearEvents();
    device.failNextMove();
    // The count is still 3, but only one move goes out.
    product.multiAction(true);
    ASSERT_TRUE(until([&] { return !product.runInProgress(); }));
    EXPECT_EQ(device.events(),
              (std::vector<std::string>{"FOCUSER_DIRECTION MOVE_INWARD=On", "FOCUSER_STEPS STEPS=5", "moved Alert"}));

    // Stop ends it while the first move is under way (the abort makes that move Alert).
    count = 5;
    // A 2-second move lets the stop arrive while the first move is still under way.
    device.setMoveTime(2s);
    device.clearEvents();
    product.multiAction(true);
    ASSERT_TRUE(until([&] { return device.moving(); }));
    product.stopAction();
    // stopAction ends the run before it returns, without waiting for the device.
    EXPECT_FALSE(product.runInProgress());
    ASSERT_TRUE(until([&] { return !device.moving(); }));
    // Only the first move went out, and the abort follows it.
    EXPECT_EQ(moves(device.requests()),
              (std::vector<std::string>{"FOCUSER_DIRECTION MOVE_INWARD=On", "FOCUSER_STEPS STEPS=5",
                                        "FOCUSER_ABORT_MOTION ABORT_MOTION=On"}));

    // An Alert arriving while a move of a run is Busy ends the run too.
    device.setMoveTime(300ms);
    device.clearEvents();
    product.multiAction(false);
    ASSERT_TRUE(until([&] { return device.moving(); }));
    // The fake device sets the steps property to Alert while the move is still running.
    device.injectStepsState(INDIGO_ALERT_STATE);
    ASSERT_TRUE(until([&] { return !product.runInProgress() && !device.moving(); }));
    // Only the first move's two requests went out: no second move and no abort.
    EXPECT_EQ(moves(device.requests()).size(), 2u);
}

TEST_F(Focuser, TheProductWindowStaysLockedForAWholeSequence) {
    RecordingFocuserView view;
    product.setView(&view);
    // Shared with the reader: the window still reads it while the fixture tears down.
    auto sequenceFlag = std::make_shared<bool>(false);
    bool& sequence = *sequenceFlag;
    product.setNeighbours({.sequenceInProgress = [sequenceFlag] {
        return *sequenceFlag;
    }});
    use(product);
    start();
    product.awakeFromNib();
    auto& device = addFocuser({.name = "Focuser A"});
    connect(product, view, device);

    // Between two capture runs of a sequence no capture runs, yet nothing may move the focuser.
    sequence = true;
    // updateGUI rereads sequenceInProgress. The view changes on the main queue, hence the waits.
    product.updateGUI();
    ASSERT_TRUE(until([&] { return !view.enabled; }));
    EXPECT_FALSE(view.controls.moveEnabled || view.controls.multiEnabled || view.controls.stepsEnabled);
    // Stop stays usable while moving and choosing are locked.
    EXPECT_TRUE(view.controls.stopEnabled);
    sequence = false;
    product.updateGUI();
    ASSERT_TRUE(until([&] { return view.enabled; }));
    // With the sequence over, moving, multi-step and the steps box come back.
    EXPECT_TRUE(view.controls.moveEnabled && view.controls.multiEnabled && view.controls.stepsEnabled);
}

// Every greyed control says why in its tooltip, and no control that takes clicks has one: over
// the states that hold the focuser, in both windows.
TEST_F(Focuser, EveryGreyedControlSaysWhy) {
    RecordingFocuserView view, productView;
    focuser.setView(&view);
    product.setView(&productView);
    // The flags live in a shared_ptr for the same reason as above. Each lambda reads one element
    // by index.
    auto flags = std::make_shared<std::array<bool, 4>>(); // preview, capture, sequence, star
    // Both controllers get the same neighbours, so each state applies to both windows.
    const Neighbours neighbours{.previewInProgress = [flags] { return (*flags)[0]; },
                                .captureInProgress = [flags] { return (*flags)[1]; },
                                .sequenceInProgress = [flags] { return (*flags)[2]; },
                                .starSelected =
                                    [flags] {
                                        return (*flags)[3];
                                    }};
    focuser.setNeighbours(neighbours);
    product.setNeighbours(neighbours);
    use(focuser);
    use(product);
    start();
    focuser.awakeFromNib();
    product.awakeFromNib();
    auto& device = addFocuser({.name = "Focuser A"});
    connect(focuser, view, device);
    // The same device is connected through both controllers.
    connect(product, productView, device);

    // Each row holds the neighbour flags, whether autofocus is started, the move hint the focuser
    // window should show, and the choice hint both windows should show.
    struct State {
        const char* name;
        std::array<bool, 4> flags;
        bool autofocus;
        std::string moveHint;
        std::string choiceHint;
    };
    // The preview and autofocus rows set the same flags. The autofocus row differs only in
    // starting autofocus, which has the preview and the star it needs.
    const std::vector<State> states{
        {"free", {}, false, "", ""},
        {"preview",
         {true, false, false, true},
         false,
         "",
         "Another focuser can be chosen once the preview in the "
         "camera window has ended"},
        {"capture",
         {false, true, false, false},
         false,
         "The focuser is held while the capture run goes on",
         "Another focuser can be chosen once the capture run has ended"},
        {"sequence",
         {false, false, true, false},
         false,
         "The focuser is held while the sequence runs",
         "Another focuser can be chosen once the sequence has ended"},
        {"autofocus",
         {true, false, false, true},
         true,
         "Autofocus moves the focuser: Stop ends it",
         "Another focuser can be chosen once the preview in the camera window has ended"},
    };
    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        *flags = state.flags;
        if (state.autofocus) focuser.autofocusAction();
        focuser.updateGUI();
        product.updateGUI();
        // For every control, enabled holds exactly when its hint is empty.
        for (const FocuserControls& c : {view.controls, productView.controls}) {
            EXPECT_EQ(c.focusersEnabled, c.focusersHint.empty());
            EXPECT_EQ(c.moveEnabled, c.moveHint.empty());
            EXPECT_EQ(c.stopEnabled, c.stopHint.empty());
            EXPECT_EQ(c.speedEnabled, c.speedHint.empty());
            EXPECT_EQ(c.stepsEnabled, c.stepsHint.empty());
            EXPECT_EQ(c.autofocusStepsEnabled, c.autofocusStepsHint.empty());
            EXPECT_EQ(c.focusersHint, state.choiceHint);
        }
        // The move hint is compared only in the focuser window; the enabled-versus-hint rule
        // covers the product window.
        EXPECT_EQ(view.controls.moveHint, state.moveHint);
        // Autofocus is stopped so the next row starts without it.
        if (state.autofocus) focuser.stopAction();
    }
}
