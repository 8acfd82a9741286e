// The real focuser and wheel widgets, driven with QTest offscreen, on the in-process bus.

#include "focus/focus_button.h"
#include "focus/focuser_widget.h"
#include "focus/limited_spin_box.h"
#include "focus/wheel_widget.h"
#include "focus_fixture.h"
#include "support/qt_application.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>

using namespace focus_test;

namespace {

using test_support::application;

// Fixture for driving the real focuser and wheel widgets: each test builds a widget on a
// controller from FocusBus, then calls use(), start() and (for focusers) awakeFromNib(), and waits
// with settle() for the bus's replies to reach the widget.
class Widgets : public FocusBus {
protected:
    void SetUp() override {
        // Called before FocusBus::SetUp so that a QApplication exists before any widget in the
        // test body is constructed, which Qt requires of every QWidget.
        application();
        FocusBus::SetUp();
    }
    // Waits on both event sources: the main dispatch queue runs the bus replies, and the lambda
    // pumps Qt's events on each pass before testing done, with a 10-second limit; every caller
    // wraps the result in ASSERT_TRUE.
    static bool settle(const std::function<bool()>& done) {
        return dispatch::runMainQueueUntil(
            [&] {
                // Pumped before done() is checked so that signals queued by the last dispatch pass
                // have reached the widgets when the predicate reads them.
                QCoreApplication::processEvents();
                return done();
            },
            10s);
    }
    static void choose(QComboBox* combo, const QString& title) {
        // findText returns -1 for a title that is not listed, which the next line turns into a
        // failure naming the title.
        const int index = combo->findText(title);
        ASSERT_GE(index, 0) << title.toStdString();
        // setCurrentIndex changes the shown entry but does not emit activated in Qt, so the
        // widget's pick handler runs only because of the next line.
        combo->setCurrentIndex(index);
        emit combo->activated(index); // as a pick from the open list does
    }
};

} // namespace

// With no device on the bus, the popup lists just its "No focuser" entry and every control that
// needs a focuser is disabled, shows a placeholder and carries the same tooltip.
TEST_F(Widgets, FocuserWindowWithoutAFocuser) {
    FocuserWidget widget(focuser);
    use(focuser);
    start();
    focuser.awakeFromNib();
    // A count of exactly one means the placeholder entry and no device.
    ASSERT_TRUE(settle([&] { return widget.focusersPopUp()->count() == 1; }));
    EXPECT_EQ(widget.focusersPopUp()->currentText(), "No focuser");
    EXPECT_EQ(widget.stepsField()->text(), "N/A");
    EXPECT_EQ(widget.backlashField()->text(), "N/A");
    EXPECT_FALSE(widget.stepsField()->isEnabled());
    EXPECT_EQ(widget.speedField()->text(), "--");
    EXPECT_FALSE(widget.speedSlider()->isEnabled());
    EXPECT_EQ(widget.speedSlider()->value(), widget.speedSlider()->maximum());
    EXPECT_EQ(widget.speedStepper()->value(), 1);
    EXPECT_FALSE(widget.focusInButton()->isEnabled());
    EXPECT_FALSE(widget.stopButton()->isEnabled());
    EXPECT_EQ(widget.stateImageName(), "NSStatusNone");
    // No position to show: neither it nor its label.
    EXPECT_FALSE(widget.focuserStateField()->isVisibleTo(&widget));
    EXPECT_FALSE(widget.focuserStateLabel()->isVisibleTo(&widget));
    // Each greyed control says why; the popup, which takes clicks, says nothing.
    for (QWidget* greyed : std::initializer_list<QWidget*>{
             widget.focusInButton(), widget.focusOutButton(), widget.stopButton(), widget.speedSlider(),
             widget.speedStepper(), widget.stepsField(), widget.backlashField(), widget.initialStepField()})
        EXPECT_EQ(greyed->toolTip().toStdString(), "No focuser is chosen: choose one above")
            << greyed->metaObject()->className();
    // The popup stays clickable, so it gets no tooltip, unlike the greyed controls.
    EXPECT_EQ(widget.focusersPopUp()->toolTip().toStdString(), "");
}

// Steps 0 selects continuous motion: a press sends a 65535-step move and the release aborts it;
// dragging out of the button and back in while held must not count as a second press.
TEST_F(Widgets, HoldingAButtonWithStepsZeroMovesUntilReleaseAndLeavingIsNoNewPress) {
    FocuserWidget widget(product);
    use(product);
    start();
    product.awakeFromNib();
    auto& device = addFocuser({.name = "Focuser A"});
    // A 60-second move time keeps the device moving until the release, so the abort has a move to
    // stop.
    device.setMoveTime(60s);
    // "> 0" rather than ">= 0": the device must appear after the first entry, which is the
    // no-focuser placeholder.
    ASSERT_TRUE(settle([&] { return widget.focusersPopUp()->findText("Focuser A") > 0; }));
    choose(widget.focusersPopUp(), "Focuser A");
    ASSERT_TRUE(settle([&] {
        return widget.stepsField()->text() == "1" && widget.focusOutButton()->isEnabled() && connectionDone(device);
    }));
    EXPECT_EQ(widget.focuserStateField()->text(), "0"); // the product window shows the position only
    EXPECT_EQ(widget.focuserStateLabel()->text(), "Position:");
    EXPECT_TRUE(widget.focuserStateLabel()->isVisibleTo(&widget));

    widget.stepsField()->clear();
    // keyClicks types key by key, so the field's edit handler runs without Return; the two checks
    // below show the 0 reaches the controller and is stored under "<device name>.steps", with -1
    // as the default so a missing key cannot read as 0.
    QTest::keyClicks(widget.stepsField(), "0");
    EXPECT_EQ(product.steps(), 0);
    EXPECT_EQ(defaults.integerForKey("Focuser A.steps", -1), 0);
    // Emptied here so the event list below holds only what the press, the moves and the release
    // produced.
    device.clearEvents();

    FocusButton* out = widget.focusOutButton();
    const QPoint inside = out->rect().center();
    QTest::mousePress(out, Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_TRUE(out->isPressed());
    ASSERT_TRUE(settle([&] { return device.moving(); }));
    QTest::mouseMove(out, QPoint(-40, -40)); // out of the button and back in
    QTest::mouseMove(out, inside);
    QTest::mouseRelease(out, Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_FALSE(out->isPressed());
    ASSERT_TRUE(settle([&] { return !device.moving(); }));
    // A single direction and a single 65535-step request for the whole hold show the move out and
    // back in sent nothing; the abort follows the release and the device reports "aborted".
    EXPECT_EQ(device.events(),
              (std::vector<std::string>{"FOCUSER_DIRECTION MOVE_OUTWARD=On", "FOCUSER_STEPS STEPS=65535",
                                        "FOCUSER_ABORT_MOTION ABORT_MOTION=On", "aborted"}));
    ASSERT_TRUE(settle([&] { return widget.stateImageName() == "NSStatusUnavailable"; }));

    // A click with steps outside continuous mode is one move, sent on release.
    widget.stepsField()->clear();
    QTest::keyClicks(widget.stepsField(), "25");
    // A 1 ms move time makes the 25-step move finish quickly enough for the settle below.
    device.setMoveTime(1ms);
    device.clearEvents();
    QTest::mouseClick(widget.focusInButton(), Qt::LeftButton);
    // An inward move of 25 from position 0 ends at -25.
    ASSERT_TRUE(settle([&] { return device.position() == -25; }));
    // Only the move requests are compared, so a click with steps 25 must give exactly one inward
    // direction and one 25-step request.
    EXPECT_EQ(moves(device.requests()),
              (std::vector<std::string>{"FOCUSER_DIRECTION MOVE_INWARD=On", "FOCUSER_STEPS STEPS=25"}));
    ASSERT_TRUE(settle([&] { return widget.focuserStateField()->text() == "-25"; }));
}

TEST_F(Widgets, TheProductWindowRunsAutofocusAndLetsGoOfAFocuserThatWent) {
    FocuserWidget widget(product);
    use(product);
    // The neighbour lambdas capture these flags by reference, so flipping them changes what the
    // controller sees the next time it asks.
    bool preview = false, star = false;
    Neighbours neighbours;
    neighbours.previewInProgress = [&] {
        return preview;
    };
    neighbours.starSelected = [&] {
        return star;
    };
    product.setNeighbours(neighbours);
    start();
    product.awakeFromNib();
    addFocuser({.name = "Focuser A"});
    ASSERT_TRUE(settle([&] { return widget.focusersPopUp()->findText("Focuser A") > 0; }));
    choose(widget.focusersPopUp(), "Focuser A");
    ASSERT_TRUE(settle([&] { return widget.stepsField()->text() == "1" && widget.focusOutButton()->isEnabled(); }));
    ASSERT_NE(widget.autofocusButton(), nullptr);
    ASSERT_NE(widget.rewindAction(), nullptr);
    EXPECT_EQ(widget.initialStepField()->text(), "4");
    EXPECT_EQ(widget.finalStepField()->text(), "1");
    EXPECT_TRUE(widget.initialStepField()->isEnabled());
    // Autofocus needs a preview and a selected star, as in the general window.
    EXPECT_FALSE(widget.autofocusButton()->isEnabled());
    preview = true;
    // Changing the flags raises no event, so updateGUI is called by hand to make the controller
    // re-read the neighbours.
    product.updateGUI();
    EXPECT_FALSE(widget.autofocusButton()->isEnabled());
    star = true;
    product.updateGUI();
    ASSERT_TRUE(widget.autofocusButton()->isEnabled());
    QTest::mouseClick(widget.autofocusButton(), Qt::LeftButton);
    EXPECT_TRUE(product.autofocusInProgress());
    EXPECT_TRUE(widget.autofocusButton()->isChecked());
    // The routine moves the focuser: no hand moves or step changes meanwhile.
    EXPECT_FALSE(widget.focusOutButton()->isEnabled());
    EXPECT_FALSE(widget.stepsField()->isEnabled());
    EXPECT_FALSE(widget.initialStepField()->isEnabled());
    // The stop button also ends a running autofocus, after which the hand controls come back.
    QTest::mouseClick(widget.stopButton(), Qt::LeftButton);
    EXPECT_FALSE(product.autofocusInProgress());
    EXPECT_TRUE(widget.focusOutButton()->isEnabled());

    // Another client disconnects the focuser: the window takes its no-focuser look at once.
    preview = star = false;
    // Setting the connection switch to DISCONNECTED through the bus client acts as another client
    // would; the window must drop the focuser without any action in the widget.
    indigo->setSwitchItem(product.focuser()->connectionProperty(), "DISCONNECTED", true);
    ASSERT_TRUE(settle([&] { return widget.focusersPopUp()->currentText() == "No focuser"; }));
    EXPECT_FALSE(widget.focusOutButton()->isEnabled());
    EXPECT_FALSE(widget.focusInButton()->isEnabled());
    EXPECT_FALSE(widget.rewindButton()->isEnabled());
    EXPECT_FALSE(widget.stopButton()->isEnabled());
    EXPECT_EQ(widget.stateImageName(), "NSStatusNone");
    EXPECT_EQ(widget.stepsField()->text(), "N/A");
}

TEST_F(Widgets, SpeedStepperSendsAtOnce) {
    FocuserWidget widget(focuser);
    use(focuser);
    start();
    focuser.awakeFromNib();
    // Speed 37 with a step of 5: the field shows 35 and one step up shows and sends 40, both
    // multiples of the step.
    auto& device = addFocuser({.name = "Focuser A", .speed = 37, .speedStep = 5});
    ASSERT_TRUE(settle([&] { return widget.focusersPopUp()->findText("Focuser A") > 0; }));
    choose(widget.focusersPopUp(), "Focuser A");
    ASSERT_TRUE(settle([&] { return widget.speedSlider()->isEnabled() && connectionDone(device); }));
    EXPECT_EQ(widget.speedField()->text(), "35");
    device.clearEvents();
    widget.speedStepper()->stepUp(); // 37 + 5
    EXPECT_EQ(widget.speedField()->text(), "40");
    // The request travels through the bus, so the test waits for it; exactly one SPEED request
    // shows the change went out on the step itself, with no commit needed.
    ASSERT_TRUE(settle([&] { return !device.requests().empty(); }));
    EXPECT_EQ(device.requests(), std::vector<std::string>{"FOCUSER_SPEED SPEED=40"});
}

// The wheel holds "L" at slots 1 and 5, so a pick must go by position in the popup, not by name.
TEST_F(Widgets, WheelWindowSelectsTheRightSlotsForRepeatedNames) {
    WheelWidget widget(wheel);
    use(wheel);
    start();
    auto& device = addWheel("Wheel A", {"L", "R", "G", "B", "L"});
    device.setMoveTime(1ms);
    ASSERT_TRUE(settle([&] { return widget.wheelsPopUp()->findText("Wheel A") > 0; }));
    choose(widget.wheelsPopUp(), "Wheel A");
    ASSERT_TRUE(settle([&] { return widget.filtersPopUp()->count() == 5 && widget.filtersPopUp()->isEnabled(); }));
    // The order covers both duplicate entries, a move between them and a return to entry 4 after
    // other picks.
    for (int entry : {4, 0, 2, 4}) {
        widget.filtersPopUp()->setCurrentIndex(entry);
        emit widget.filtersPopUp()->activated(entry);
        // Right after the pick the popup shows no entry; it shows the chosen one only once the
        // wheel reports the move finished.
        EXPECT_EQ(widget.filtersPopUp()->currentIndex(), -1);
        ASSERT_TRUE(settle([&] { return widget.filtersPopUp()->currentIndex() == entry; })) << entry;
        // Popup entries count from 0 and wheel slots from 1.
        EXPECT_EQ(device.slot(), entry + 1);
    }
}

// A number typed beyond the box's limits becomes the nearest limit and shows as it; the keys
// that cross the limit are not dropped (which turned "120" into 12).
TEST(LimitedSpinBox, TakesATypedNumberWithinItsLimits) {
    // The spin box is a QWidget and needs the QApplication first.
    application();
    // Each case gives the typed text, the box's range and decimals, the value it must keep and the
    // text it must show, e.g. "7.25" in 1..5 with 2 decimals keeps 5 and shows "5.00", and
    // "12.3456" with 2 decimals rounds to 12.35.
    const struct {
        const char* typed;
        double min, max;
        int decimals;
        double taken;
        const char* shown;
    } cases[] = {
        {"120", 0, 100, 0, 100, "100"},
        {"1000", 0, 100, 3, 100, "100.000"},
        {"55", 0, 100, 0, 55, "55"},
        {"-5", 0, 100, 0, 0, "0"},
        {"-40", -20, 30, 1, -20, "-20.0"},
        {"7.25", 1, 5, 2, 5, "5.00"},
        {"12.3456", 0, 100, 2, 12.35, "12.35"},
        {"2e3", 0, 100, 0, 100, "100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        zeta::focus::LimitedSpinBox box;
        box.setDecimals(c.decimals);
        box.setRange(c.min, c.max);
        // Starting at the minimum gives every case a known start value, which the check on sent
        // below relies on.
        box.setValue(c.min);
        // With keyboard tracking off, valueChanged fires only when the edit is committed by
        // Return, not for each typed key.
        box.setKeyboardTracking(false);
        // NaN fails any EXPECT_DOUBLE_EQ, so a missing valueChanged signal cannot pass by
        // accident.
        double sent = std::numeric_limits<double>::quiet_NaN();
        QObject::connect(&box, &QDoubleSpinBox::valueChanged, [&](double value) { sent = value; });
        // Select all, then delete, so the typed text replaces the shown value instead of joining
        // it.
        QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&box, Qt::Key_Delete);
        QTest::keyClicks(&box, c.typed);
        QTest::keyClick(&box, Qt::Key_Return);
        EXPECT_DOUBLE_EQ(box.value(), c.taken);
        EXPECT_EQ(box.text().toStdString(), c.shown);
        // When the kept value equals the start value (the minimum) the value does not change and
        // QDoubleSpinBox emits no valueChanged, so sent is checked only for the other cases.
        if (c.taken != c.min) {
            EXPECT_DOUBLE_EQ(sent, c.taken);
        }
    }
    // Letters are no number: the box keeps its value.
    zeta::focus::LimitedSpinBox box;
    box.setRange(0, 100);
    box.setValue(40);
    // No Delete here: the first typed letter replaces the selected text.
    QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(&box, "abc");
    QTest::keyClick(&box, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(box.value(), 40);
}
