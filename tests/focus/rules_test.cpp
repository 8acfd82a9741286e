// The move rules, speed rounding, state text and multi-step pacing, fed plain numbers.

#include "focus/focus_rules.h"
#include "focus/typed_steps.h"

#include <gtest/gtest.h>

using namespace zeta::focus;
using namespace std::chrono_literals;

namespace {

constexpr Direction In = Direction::Inward;
constexpr Direction Out = Direction::Outward;

} // namespace

// step(direction, steps, backlash) gives an optional move. A repeat direction sends 10, and each
// reversal sends 10 + 5 = 15.
TEST(MoveRules, BacklashIsAddedOncePerReversal) {
    MoveRules rules;
    std::vector<double> sent;
    for (Direction d : {Out, Out, In, In, Out}) {
        const auto move = rules.step(d, 10, 5);
        ASSERT_TRUE(move);
        EXPECT_EQ(move->direction, d);
        sent.push_back(move->steps);
    }
    EXPECT_EQ(sent, (std::vector<double>{10, 10, 15, 10, 15}));
}

TEST(MoveRules, StepsBelowOneSendNothingAndKeepTheDirection) {
    struct Case {
        int steps, backlash;
        std::optional<double> sent;
        Direction after;
    };
    // The last move went outward; each case moves inward.
    const Case cases[] = {
        {0, 5, std::nullopt, Out}, {-4, 5, std::nullopt, Out},
        {1, -3, 1.0, In}, // negative backlash counts as 0
        {1, 0, 1.0, In},           {3, 2, 5.0, In},
    };
    // Each case starts from a fresh MoveRules after an outward 1-step move. Steps below 1 give no
    // move and leave the direction Out, while 3 steps with backlash 2 on a reversal give 5.
    for (const Case& c : cases) {
        MoveRules rules;
        rules.step(Out, 1, 0);
        const auto move = rules.step(In, c.steps, c.backlash);
        EXPECT_EQ(move ? std::optional<double>(move->steps) : std::nullopt, c.sent) << c.steps << "/" << c.backlash;
        EXPECT_EQ(rules.direction(), c.after) << c.steps << "/" << c.backlash;
    }
}

TEST(MoveRules, HoldLeavesTheDirectionAndResetForgetsIt) {
    MoveRules rules;
    rules.step(Out, 2, 7);
    // hold is static: it builds a 65535-step move without touching any recorded direction.
    EXPECT_EQ(MoveRules::hold(In), (FocusMove{In, 65535}));
    EXPECT_EQ(rules.direction(), Out);
    rules.reset();
    // After reset no direction is recorded, so an inward move owes no backlash: 2, not 2 + 7.
    EXPECT_EQ(rules.step(In, 2, 7)->steps, 2); // no backlash owed after a reset
}

TEST(Speed, RoundsToTheItemsStep) {
    struct Case {
        double value, min, max, step, shown, increment;
    };
    // Traced: 37/5 = 7.4 gives 35; 38/5 = 7.6 gives 40; 37.5/5 = 7.5 gives 40. A step of 0 rounds
    // to whole numbers, so 2.5 gives 3 and -2.5 gives -3. 120 becomes 100 before rounding.
    // 0.26/0.1 = 2.6 gives 0.3.
    const Case cases[] = {
        {37, 0, 100, 5, 35, 5},    {38, 0, 100, 5, 40, 5},      {37.5, 0, 100, 5, 40, 5}, // halves away from zero
        {2.5, 0, 10, 0, 3, 1},     {3.4, 1, 5, 1, 3, 1},        {120, 0, 100, 5, 100, 5}, // clamped first
        {-2.5, -10, 10, 0, -3, 1}, {0.26, 0, 1, 0.1, 0.3, 0.1},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(roundedSpeed(c.value, c.min, c.max, c.step), c.shown) << c.value << " step " << c.step;
        // A step of 0 gives an increment of 1; any other step is its own increment.
        EXPECT_DOUBLE_EQ(speedIncrement(c.step), c.increment);
    }
    // speedText prints no trailing zeros.
    EXPECT_EQ(speedText(35), "35");
    EXPECT_EQ(speedText(0.3), "0.3");
}

TEST(StateText, PositionAndTemperatureInEitherUnit) {
    // The arguments are position, temperature, whether the temperature is shown, and Fahrenheit.
    // 18.4 °C shows as 18, and 18.4 × 9/5 + 32 = 65.12 shows as 65 °F.
    EXPECT_EQ(focuserStateText(1250, 18.4, true, false), "1250 / 18 °C");
    EXPECT_EQ(focuserStateText(1250, 18.4, true, true), "1250 / 65 °F");
    EXPECT_EQ(focuserStateText(std::nullopt, std::nullopt, true, false), "-- / -- °C");
    EXPECT_EQ(focuserStateText(std::nullopt, std::nullopt, true, true), "-- / -- °F");
    // Without the temperature, only the position is shown and the unit flag has no effect. An
    // unknown position shows as "--".
    EXPECT_EQ(focuserStateText(1250, 18.4, false, true), "1250");
    EXPECT_EQ(focuserStateText(std::nullopt, 18.4, false, false), "--");
    // A reading just below zero is 0, not "-0".
    EXPECT_EQ(focuserStateText(-0.4, -0.3, true, false), "0 / 0 °C");
    // -17.9 °C is about -0.22 °F, which is shown as 0.
    EXPECT_EQ(focuserStateText(0, -17.9, true, true), "0 / 0 °F");
}

namespace {

using Action = MultiStepPacer::Action;

// An Observation is the device state, whether Stop was pressed, and the time since the last move
// was sent.
MultiStepPacer::Observation seen(indigo_property_state state, std::chrono::milliseconds since, bool stopped = false) {
    return {state, stopped, since};
}

} // namespace

// After each send, the pacer waits until Busy has ended and a settle time has passed. OK at 900 ms
// still waits while OK at 1000 ms does not, so that time lies above 900 ms and at most 1000 ms.
TEST(MultiStepPacer, EachMoveWaitsForTheSettleTimeAndTheEndOfBusy) {
    MultiStepPacer pacer(2);
    ASSERT_EQ(pacer.next(seen(INDIGO_OK_STATE, 0ms)), Action::SendMove);
    pacer.moveSent();
    EXPECT_EQ(pacer.next(seen(INDIGO_OK_STATE, 0ms)), Action::Wait);      // just sent
    EXPECT_EQ(pacer.next(seen(INDIGO_BUSY_STATE, 500ms)), Action::Wait);  // settling
    EXPECT_EQ(pacer.next(seen(INDIGO_OK_STATE, 900ms)), Action::Wait);    // settle time not over
    EXPECT_EQ(pacer.next(seen(INDIGO_BUSY_STATE, 1500ms)), Action::Wait); // still moving
    ASSERT_EQ(pacer.next(seen(INDIGO_OK_STATE, 1600ms)), Action::SendMove);
    pacer.moveSent();
    EXPECT_EQ(pacer.next(seen(INDIGO_OK_STATE, 0ms)), Action::Wait);
    // Once the last of the two moves settles, the pacer gives Finish instead of another SendMove.
    EXPECT_EQ(pacer.next(seen(INDIGO_OK_STATE, 1000ms)), Action::Finish);
    EXPECT_EQ(pacer.movesSent(), 2);
}

TEST(MultiStepPacer, AlertStopAndEmptyCountsEndTheRun) {
    struct Case {
        const char* what;
        int count;
        indigo_property_state before; // state when the run starts
        indigo_property_state after;  // state reported once the first move settles
        bool stop;
        int moves;
    };
    const Case cases[] = {
        {"count 0", 0, INDIGO_OK_STATE, INDIGO_OK_STATE, false, 0},
        {"negative count", -3, INDIGO_OK_STATE, INDIGO_OK_STATE, false, 0},
        {"standing Alert: one move, then the end", 3, INDIGO_ALERT_STATE, INDIGO_OK_STATE, false, 1},
        {"Alert after the first move", 3, INDIGO_OK_STATE, INDIGO_ALERT_STATE, false, 1},
        {"stopped while the first move settles", 3, INDIGO_OK_STATE, INDIGO_OK_STATE, true, 1},
        {"three good moves", 3, INDIGO_OK_STATE, INDIGO_OK_STATE, false, 3},
    };
    for (const Case& c : cases) {
        MultiStepPacer pacer(c.count);
        indigo_property_state state = c.before;
        // guard caps the loop at 100 rounds in case a pacer never finishes.
        for (int guard = 0; guard < 100 && !pacer.finished(); ++guard) {
            // Once a move is out, 2000 ms counts as settled. Stop is reported only after the first
            // move.
            const Action a = pacer.next(seen(state, pacer.movesSent() ? 2000ms : 0ms, c.stop && pacer.movesSent() > 0));
            if (a == Action::SendMove) {
                pacer.moveSent();
                // A check right after the send may already end the run. Otherwise the state
                // becomes the case's after value for later rounds.
                if (pacer.next(seen(state, 0ms)) == Action::Finish) break;
                state = c.after;
            }
        }
        EXPECT_TRUE(pacer.finished()) << c.what;
        EXPECT_EQ(pacer.movesSent(), c.moves) << c.what;
    }
}

// The tooltip of a greyed Autofocus button names what is missing; a button that may start or
// runs has none.
TEST(AutofocusHint, NamesWhatIsMissing) {
    // When both are missing, the two phrases are joined with "and".
    const std::string preview = "a running Preview (in the camera window)";
    const std::string star = "a selected star (View → Select Stars, then a click on the star)";
    // The fields are focuser chosen, capture, sequence, preview, star, and autofocus running. The
    // rows show that a missing focuser comes first, capture or sequence outrank preview and star,
    // and sequence outranks capture.
    const struct {
        bool focuser, capture, sequence, preview, star, running;
        std::string hint;
    } cases[] = {
        {true, false, false, true, true, false, ""},
        {true, false, false, true, true, true, ""},
        {false, false, false, true, true, false, "Autofocus needs a focuser: choose one above"},
        {true, false, false, false, false, false, "Autofocus needs " + preview + " and " + star},
        {true, false, false, true, false, false, "Autofocus needs " + star},
        {true, false, false, false, true, false, "Autofocus needs " + preview},
        {true, true, false, true, true, false, "Autofocus waits for the capture run to end"},
        {true, true, true, true, true, false, "Autofocus waits for the sequence to end"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(autofocusHint(c.focuser, c.capture, c.sequence, c.preview, c.star, c.running), c.hint)
            << c.focuser << c.capture << c.sequence << c.preview << c.star << c.running;
}

// A number beyond a box's limits is a typo, refused in words like anything else that is no
// number of steps for it: taken as the limit it would send the lens on a move without end.
TEST(TypedSteps, AWholeNumberWithinTheBoxsLimitsOrWhyNot) {
    // Each message names its box and range.
    const std::string steps = "Steps must be a whole number of steps, 0 to 65535";
    const std::string initial = "Initial step must be a whole number of steps, 1 to 65535";
    const struct {
        const char* box;
        int min;
        const char* typed;
        std::optional<int> taken;
        std::string problem;
    } cases[] = {
        {"Steps", 0, "12", 12, ""},
        {"Steps", 0, " +12 ", 12, ""},
        {"Steps", 0, "0", 0, ""},
        {"Steps", 0, "65535", 65535, ""},
        {"Steps", 0, "65536", std::nullopt, steps},
        {"Steps", 0, "700000", std::nullopt, steps},
        {"Steps", 0, "1e9", std::nullopt, steps},
        {"Steps", 0, "-5", std::nullopt, steps},
        {"Steps", 0, "2.5", std::nullopt, steps},
        {"Steps", 0, "abc", std::nullopt, steps},
        {"Steps", 0, "", std::nullopt, steps},
        {"Steps", 0, "inf", std::nullopt, steps},
        {"Initial step", 1, "1", 1, ""},
        {"Initial step", 1, "0", std::nullopt, initial},
    };
    for (const auto& c : cases) {
        // typedSteps takes the box name, the text, and the minimum and maximum. It gives a value
        // or the problem, never a clamped number.
        const TypedSteps typed = typedSteps(c.box, c.typed, c.min, 65535);
        EXPECT_EQ(typed.value, c.taken) << c.box << " '" << c.typed << "'";
        EXPECT_EQ(typed.problem, c.problem) << c.box << " '" << c.typed << "'";
    }
}
