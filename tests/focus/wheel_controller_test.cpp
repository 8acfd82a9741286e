// WheelController on the in-process bus with wheels of ours.

#include "focus_fixture.h"

using namespace focus_test;

namespace {

// Runs the wheel controller against test wheels on the bus, with a recording view. preview and
// capture stand for the camera window's runs, and the neighbour callbacks read them at each call.
class Wheel : public FocusBus {
protected:
    void SetUp() override {
        FocusBus::SetUp();
        wheel.setView(&view);
        // The lambdas read the fixture's flags, so a test sets preview or capture and calls
        // updateGUI to see the lock.
        wheel.setNeighbours({.previewInProgress = [this] { return preview; },
                             .captureInProgress =
                                 [this] {
                                     return capture;
                                 }});
        use(wheel);
        start();
    }
    // Lists, selects and connects the wheel; returns once its filters are shown.
    void connect(const std::string& name, std::size_t filters) {
        // Index 0 of the list is the "No wheel" entry, so a listed wheel is at 1 or above.
        ASSERT_TRUE(until([&] { return indexOf(view.titles, name) > 0; }));
        wheel.selectWheel(indexOf(view.titles, name));
        // Filters shown with the first entry chosen mean the controller has the wheel's slots.
        ASSERT_TRUE(until([&] { return view.filters.size() == filters && view.filter == 0; }));
        // The load that follows the connection may reach the device after the filters show.
        for (const auto& device : wheels) {
            if (device->name() != name) continue;
            ASSERT_TRUE(until([&] { return connectionDone(*device); }));
        }
    }
    // Only the requests that set the slot, in the order the wheel got them.
    std::vector<std::string> slotRequests(const test_support::TestWheel& device) {
        std::vector<std::string> result;
        for (const std::string& r : device.requests())
            if (r.rfind("WHEEL_SLOT ", 0) == 0) result.push_back(r);
        return result;
    }

    RecordingWheelView view;
    bool preview = false;
    bool capture = false;
};

} // namespace

// "L" sits at slots 1 and 5. Entries count from 0 and slots from 1, so entry 4 asks for slot 5,
// not the first "L".
TEST_F(Wheel, RepeatedNamesKeepTheirSlots) {
    auto& device = addWheel("Wheel A", {"L", "R", "G", "B", "L"});
    device.setMoveTime(20ms);
    connect("Wheel A", 5);
    EXPECT_EQ(view.filters, (std::vector<std::string>{"L", "R", "G", "B", "L"}));
    EXPECT_TRUE(logged("'Wheel A' selected"));
    EXPECT_TRUE(logged("'L' selected in 'Wheel A'"));

    struct Case {
        int entry;
        int slot;
        const char* name;
    };
    for (const Case c : {Case{4, 5, "L"}, Case{2, 3, "G"}, Case{0, 1, "L"}, Case{3, 4, "B"}, Case{1, 2, "R"}}) {
        indigo->clearMessages();
        wheel.filterAction(c.entry);
        // While the wheel moves the view shows no entry (-1), until the wheel reports its new
        // slot.
        EXPECT_EQ(view.filter, -1) << "no entry until the wheel answers";
        ASSERT_TRUE(until([&] { return view.filter == c.entry; })) << c.slot;
        EXPECT_EQ(device.slot(), c.slot);
        EXPECT_EQ(wheel.filter(), c.name);
        const auto lines = logLines();
        const auto moving = std::find(lines.begin(), lines.end(), "'Wheel A' is moving");
        const auto selected =
            std::find(lines.begin(), lines.end(), std::string("'") + c.name + "' selected in 'Wheel A'");
        // "is moving" is logged before "selected".
        EXPECT_LT(moving, selected) << c.slot;
        EXPECT_NE(selected, lines.end()) << c.slot;
    }
    // Each choice reached the wheel once, as its own slot.
    EXPECT_EQ(slotRequests(device),
              (std::vector<std::string>{"WHEEL_SLOT SLOT=5", "WHEEL_SLOT SLOT=3", "WHEEL_SLOT SLOT=1",
                                        "WHEEL_SLOT SLOT=4", "WHEEL_SLOT SLOT=2"}));
}

// A greyed list says why in its tooltip.
TEST_F(Wheel, NoSelectionAndALockedListSendNothing) {
    wheel.updateGUI();
    // With no wheel the filter list's tooltip says why; the wheel list has nothing to say.
    EXPECT_EQ(view.filtersHint, "No wheel is chosen: choose one above");
    EXPECT_EQ(view.wheelsHint, "");
    auto& device = addWheel("Wheel A", {"L", "R", "G", "B"});
    device.setMoveTime(1ms);
    connect("Wheel A", 4);
    EXPECT_EQ(view.filtersHint, "");
    wheel.filterAction(-1);
    wheel.filterAction(4);
    // A capture run locks both the filter list and the wheel choice.
    capture = true;
    wheel.updateGUI();
    ASSERT_TRUE(until([&] { return !view.enabled; }));
    EXPECT_FALSE(view.filtersEnabled);
    EXPECT_FALSE(wheel.wheelsPopUp().enabled());
    EXPECT_EQ(view.filtersHint, "The wheel is held while the capture run goes on");
    EXPECT_EQ(view.wheelsHint, "Another wheel can be chosen once the capture run has ended");
    // Sent while the capture lock is on, so it never reaches the wheel.
    wheel.filterAction(2);
    capture = false;
    preview = true; // a preview locks the wheel choice only
    wheel.updateGUI();
    EXPECT_TRUE(view.filtersEnabled);
    EXPECT_EQ(view.filtersHint, "");
    EXPECT_EQ(view.wheelsHint, "Another wheel can be chosen once the preview in the camera window has ended");
    dispatch::drainMainQueue();
    EXPECT_FALSE(view.enabled);
    wheel.filterAction(1);
    ASSERT_TRUE(until([&] { return view.filter == 1; }));
    // Only the choice made once the capture lock was lifted reached the wheel: entry 1, slot 2.
    EXPECT_EQ(slotRequests(device), std::vector<std::string>{"WHEEL_SLOT SLOT=2"});
}

// A failed move is logged as a failure, never as selected, and the view and the filter stay on the
// slot the wheel kept.
TEST_F(Wheel, AnAlertIsLoggedAsAFailure) {
    auto& device = addWheel("Wheel A", {"L", "R", "G", "B"});
    connect("Wheel A", 4);
    indigo->clearMessages();
    device.failNextMove();
    wheel.filterAction(2);
    ASSERT_TRUE(until([&] { return logged("'Wheel A' failed to move to 'G'"); }));
    EXPECT_FALSE(logged("'G' selected in 'Wheel A'"));
    EXPECT_EQ(view.filter, 0); // it stayed at slot 1
    EXPECT_EQ(wheel.filter(), "L");
}

// Each round takes the wheel off the bus and brings it back on slot 1. The controller then asks
// once for slot 3, for 'G' chosen here. When that move fails, the window says so, logs it, and the
// wheel stays on 'L'.
TEST_F(Wheel, AWheelThatComesBackGoesToTheFilterChosenOrTheWindowSaysItDidNot) {
    addWheel("Wheel A", {"L", "R", "G", "B"}).setMoveTime(1ms);
    connect("Wheel A", 4);
    wheel.filterAction(2);
    ASSERT_TRUE(until([&] { return view.filter == 2; }));
    for (const bool refuses : {false, true}) {
        SCOPED_TRACE(refuses ? "refused" : "taken");
        // Gone from the bus (its server ended) and back, on slot 1 again.
        wheels.clear();
        ASSERT_TRUE(until([&] { return indexOf(view.titles, "Wheel A") < 0; }));
        auto& back = addWheel("Wheel A", {"L", "R", "G", "B"});
        back.setMoveTime(1ms);
        if (refuses) back.failNextMove();
        // Wait until the wheel is taken up again and has had exactly one slot request.
        ASSERT_TRUE(until([&] { return wheel.wheel() && slotRequests(back).size() == 1; }));
        EXPECT_EQ(slotRequests(back), std::vector<std::string>{"WHEEL_SLOT SLOT=3"});
        if (refuses) {
            const std::string says = "'Wheel A' did not go back to 'G' chosen here: it is on 'L'";
            ASSERT_TRUE(until([&] { return view.notice == says; })) << view.notice;
            EXPECT_TRUE(logged(says));
            EXPECT_EQ(back.slot(), 1);
        } else {
            ASSERT_TRUE(until([&] { return view.filter == 2; }));
            EXPECT_EQ(back.slot(), 3);
            EXPECT_EQ(view.notice, "");
        }
    }
    // A filter chosen again clears what the window said.
    wheel.filterAction(1);
    // The notice is cleared at once, before the wheel answers.
    EXPECT_EQ(view.notice, "");
}

// Moved elsewhere (the property browser), the wheel goes back there when it returns from an
// outage, over the filter chosen in the window before.
TEST_F(Wheel, AWheelThatComesBackGoesWhereItWasWhoeverMovedIt) {
    addWheel("Wheel A", {"L", "R", "G", "B"}).setMoveTime(1ms);
    connect("Wheel A", 4);
    wheel.filterAction(2);
    ASSERT_TRUE(until([&] { return view.filter == 2; }));
    // Sets the slot as another client would, to slot 4 ('B'); the view follows to entry 3.
    indigo->setNumberItems(indigo->device("Wheel A")->property("WHEEL_SLOT"), {{"SLOT", 4}});
    ASSERT_TRUE(until([&] { return view.filter == 3; }));

    wheels.clear();
    ASSERT_TRUE(until([&] { return indexOf(view.titles, "Wheel A") < 0; }));
    auto& back = addWheel("Wheel A", {"L", "R", "G", "B"});
    back.setMoveTime(1ms);
    back.failNextMove();
    ASSERT_TRUE(until([&] { return wheel.wheel() && slotRequests(back).size() == 1; }));
    // On its return the wheel is sent to slot 4, where it was last, not to slot 3 chosen in the
    // window. The notice says "it was on" rather than "chosen here".
    EXPECT_EQ(slotRequests(back), std::vector<std::string>{"WHEEL_SLOT SLOT=4"});
    const std::string says = "'Wheel A' did not go back to 'B' it was on: it is on 'L'";
    ASSERT_TRUE(until([&] { return view.notice == says; })) << view.notice;
    EXPECT_TRUE(logged(says));
}

TEST_F(Wheel, ChosenTwiceBeforeItAnsweredTheWheelStaysChosen) {
    auto& device = addWheel("Wheel A", {"L", "R"});
    ASSERT_TRUE(until([&] { return indexOf(view.titles, "Wheel A") > 0; }));
    wheel.selectWheel(indexOf(view.titles, "Wheel A"));
    wheel.selectWheel(indexOf(view.titles, "Wheel A"));
    // Waits for all four config loads that the two selections lead to. The wheel is still chosen
    // afterwards, with its filters shown.
    ASSERT_TRUE(until([&] {
        const auto r = device.requests();
        return std::count(r.begin(), r.end(), "CONFIG LOAD=On") == 4;
    }));
    dispatch::drainMainQueue();
    ASSERT_NE(wheel.wheel(), nullptr);
    EXPECT_EQ(view.filters, (std::vector<std::string>{"L", "R"}));
}

TEST_F(Wheel, ReselectingAndUnlisting) {
    // Before any wheel: the popup shows its entry without one, chosen.
    EXPECT_EQ(wheel.wheelsPopUp().titles(), std::vector<std::string>{"No wheel"});
    EXPECT_EQ(wheel.wheelsPopUp().selectedIndex(), 0);
    auto& device = addWheel("Wheel A", {"L", "R"});
    connect("Wheel A", 2);
    const std::size_t before = device.requests().size();
    // Choosing the wheel already connected reconnects it: disconnect, load, connect and load, in
    // that order. It stays selected.
    wheel.selectWheel(indexOf(view.titles, "Wheel A"));
    ASSERT_TRUE(until([&] { return device.requests().size() >= before + 4 && view.filter == 0; }));
    const auto requests = device.requests();
    EXPECT_EQ(std::vector<std::string>(requests.begin() + static_cast<long>(before),
                                       requests.begin() + static_cast<long>(before) + 4),
              (std::vector<std::string>{"CONNECTION DISCONNECTED=On", "CONFIG LOAD=On", "CONNECTION CONNECTED=On",
                                        "CONFIG LOAD=On"}));
    EXPECT_EQ(wheel.wheel(), indigo->device("Wheel A")) << "still selected after its own reconnection";

    // When the wheel leaves the bus, the list goes back to "No wheel" alone with that entry
    // chosen, the filters are cleared and greyed, and the notice is logged.
    wheels.clear();
    ASSERT_TRUE(until([&] { return view.titles == std::vector<std::string>{"No wheel"}; }));
    EXPECT_EQ(view.selected, 0);
    EXPECT_TRUE(view.filters.empty());
    EXPECT_FALSE(view.filtersEnabled);
    EXPECT_EQ(wheel.wheel(), nullptr);
    EXPECT_EQ(view.notice, "'Wheel A' went away. It is taken up again when it comes back.");
    EXPECT_TRUE(logged(view.notice));

    // Back on the bus: taken up again, its filters shown.
    addWheel("Wheel A", {"L", "R"});
    // The wheel is taken up again with no new choice by the user, and the notice goes.
    ASSERT_TRUE(until([&] {
        const auto device = wheel.wheel();
        return device && device->connected() && view.filters == std::vector<std::string>{"L", "R"};
    }));
    EXPECT_EQ(view.selected, indexOf(view.titles, "Wheel A"));
    EXPECT_EQ(view.notice, "");
}

// Disconnected by another client (or with the camera it belongs to), the wheel says so and is
// taken up again as soon as it is connected again, on the filter it was on, without a request
// of the window's own to connect it.
TEST_F(Wheel, AWheelDisconnectedElsewhereSaysSoAndIsTakenUpOnceConnectedAgain) {
    auto& device = addWheel("Wheel A", {"L", "R", "G", "B"});
    device.setMoveTime(1ms);
    connect("Wheel A", 4);
    wheel.filterAction(2);
    ASSERT_TRUE(until([&] { return view.filter == 2; }));
    const auto connection = indigo->device("Wheel A")->connectionProperty();
    // Another client disconnects the wheel through its connection property.
    indigo->setSwitchItem(connection, "DISCONNECTED", true);
    const std::string says = "'Wheel A' was disconnected elsewhere. It is taken up again once it is connected again.";
    ASSERT_TRUE(until([&] { return view.notice == says; })) << view.notice;
    EXPECT_EQ(wheel.wheel(), nullptr);
    EXPECT_EQ(view.selected, 0);
    EXPECT_FALSE(view.filtersEnabled);
    EXPECT_TRUE(logged(says));

    const std::size_t before = device.requests().size();
    indigo->setSwitchItem(connection, "CONNECTED", true);
    // Once the other client connects it, the controller takes the wheel up again on entry 2. Among
    // the requests since, the only connect is the other client's and there is no config load, so
    // the controller sent neither.
    ASSERT_TRUE(until([&] { return wheel.wheel() && view.filter == 2 && view.filtersEnabled; }));
    EXPECT_EQ(view.selected, indexOf(view.titles, "Wheel A"));
    EXPECT_EQ(view.notice, "");
    dispatch::drainMainQueue();
    const auto all = device.requests();
    const std::vector<std::string> requests(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "CONNECTION CONNECTED=On"), 1) << "the other client's";
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "CONFIG LOAD=On"), 0);

    // Chosen otherwise meanwhile, it is not taken up again.
    indigo->setSwitchItem(connection, "DISCONNECTED", true);
    ASSERT_TRUE(until([&] { return view.notice == says; }));
    // Choosing "No wheel" while it is away clears the notice, and the wheel is then left alone
    // when it connects again.
    wheel.selectWheel(0);
    EXPECT_EQ(view.notice, "");
    indigo->setSwitchItem(connection, "CONNECTED", true);
    ASSERT_TRUE(until([&] { return indigo->device("Wheel A")->connected(); }));
    dispatch::drainMainQueue();
    EXPECT_EQ(wheel.wheel(), nullptr);
}

TEST_F(FocusBus, WorkQueuedOnTheMainQueueIsDroppedOnceTheControllerIsGone) {
    // Both controllers are detached and destroyed while listing and unlisting work waits on the
    // main queue. Draining then runs that work (the count is above 0) without touching them.
    auto wheels = std::make_unique<WheelController>();
    auto focusers = std::make_unique<ZTFocuserController>(defaults);
    wheels->setIndigo(indigo);
    focusers->setIndigo(indigo);
    start();
    addWheel("Wheel A", {"L", "R"});
    addFocuser({.name = "Focuser A"});
    // FocusBus::wheels is the fixture's list of test wheels, which the local wheels hides.
    FocusBus::wheels.clear(); // listing and unlisting, queued for the main queue
    FocusBus::focusers.clear();
    wheels->setIndigo(nullptr);
    focusers->setIndigo(nullptr);
    indigo.reset(); // no more bus events
    wheels.reset();
    focusers.reset();
    EXPECT_GT(dispatch::drainMainQueue(), 0u); // the queued work ran, and touched nothing
}
