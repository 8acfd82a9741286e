// The sequencer's run: the checks of a row's typed values, the plan read from the rows, the
// order of its captures and how a sequence ends, and the controller on a recording panel and a
// camera window of ours (no display, no bus).

#include "Common/indigo_client.h"
#include "focus/capture_values.h"
#include "focus/sequence_runner.h"
#include "focus/sequencer_controller.h"
#include "platform/constants.h"
#include "platform/dispatch.h"
#include "platform/gui/named_image.h"
#include "support/recording_sequencer_panel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using zeta::focus::SequenceRow;
using zeta::focus::SequenceRunner;
using Outcome = SequenceRunner::Outcome;
using Step = SequenceRunner::Step;

namespace {

constexpr std::string_view kNone = "NSStatusNone";
constexpr std::string_view kOk = "NSStatusAvailable";
constexpr std::string_view kBusy = "NSStatusPartiallyAvailable";
constexpr std::string_view kAlert = "NSStatusUnavailable";

// Each text goes through all three parsers. The exposure takes any finite number of 0 or more. The
// interval also reads an empty text as 0, but refuses more than 86400. The count takes only whole
// numbers of 1 or more: "+2" and "2.0" pass, "2.5" and "0" do not, and "3000000000" is past what a
// run counts. "nan", "inf", "1e400", a comma decimal and trailing letters are refused by all
// three.
TEST(CaptureValues, TakeWhatACaptureRunCanUseAndSayWhyNot) {
    struct Case {
        std::string text;
        std::optional<double> exposure, interval;
        std::optional<int> count;
    };
    const std::vector<Case> cases{
        {"0.1", 0.1, 0.1, std::nullopt},
        {" 30 ", 30, 30, 30},
        {"+2", 2, 2, 2},
        {"2.0", 2, 2, 2},
        {"", std::nullopt, 0, std::nullopt}, // an empty interval is no wait
        {"0", 0, 0, std::nullopt},
        {"-1", std::nullopt, std::nullopt, std::nullopt},
        {"abc", std::nullopt, std::nullopt, std::nullopt},
        {"3x", std::nullopt, std::nullopt, std::nullopt},
        {"0,5", std::nullopt, std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt, std::nullopt},
        {"inf", std::nullopt, std::nullopt, std::nullopt},
        {"1e400", std::nullopt, std::nullopt, std::nullopt},
        {"2.5", 2.5, 2.5, std::nullopt},
        {"86400", 86400, 86400, 86400},
        {"86401", 86401, std::nullopt, 86401},           // a wait of more than a day
        {"3000000000", 3e9, std::nullopt, std::nullopt}, // more frames than a run counts
    };
    for (const Case& c : cases) {
        const auto exposure = zeta::focus::exposureSeconds(c.text);
        const auto interval = zeta::focus::intervalSeconds(c.text);
        const auto count = zeta::focus::frameCount(c.text);
        EXPECT_EQ(exposure.value, c.exposure) << "exposure '" << c.text << "'";
        EXPECT_EQ(interval.value, c.interval) << "interval '" << c.text << "'";
        EXPECT_EQ(count.value, c.count) << "count '" << c.text << "'";
        // A result holds either a value or a reason, never both: for each parser the error is
        // empty exactly when a value is present.
        EXPECT_EQ(exposure.error.empty(), c.exposure.has_value()) << c.text;
        EXPECT_EQ(interval.error.empty(), c.interval.has_value()) << c.text;
        EXPECT_EQ(count.error.empty(), c.count.has_value()) << c.text;
    }
}

// Every row of the panel with Use unticked ("0") and the other columns blank, so a test ticks only
// the rows it needs.
std::vector<SequencerRow> unusedRows() {
    return std::vector<SequencerRow>(SequencerView::kRows, SequencerRow{"0", "", "", "", ""});
}

TEST(SequencePlan, TakesTheRowsInUseInOrderOrTheFirstReasonItCannotRun) {
    std::vector<SequencerRow> rows = unusedRows();
    rows[0] = {"1", "0.1", "", "2", "L"};
    // An unticked row is skipped before any check, so its unreadable values refuse nothing.
    rows[1] = {"0", "abc", "abc", "abc", "unused rows are not checked"};
    rows[2] = {"1", "60", "5", "3", "R"};
    const auto reading = zeta::focus::readPlan(rows, 2);
    ASSERT_TRUE(reading.plan) << reading.error;
    // Only ticked rows are kept, in panel order, with their own row numbers from 1 (1 and 3), so a
    // gap is not renumbered. The empty interval of row 1 reads as 0.
    EXPECT_EQ(reading.plan->rows, (std::vector<SequenceRow>{{1, 2, 0.1, 0, "L"}, {3, 3, 60, 5, "R"}}));
    EXPECT_EQ(reading.plan->repeats, 2);
    // A repeat count of 0 or below gives a single pass rather than a refusal, so plan is still
    // set.
    for (long long repeat : {0LL, -4LL})
        EXPECT_EQ(zeta::focus::readPlan(rows, repeat).plan->repeats, 1) << repeat;

    struct Refused {
        SequencerRow row3;
        std::string error;
    };
    // Each case spoils row 3 alone. The message names the row by its number and says which check
    // failed. An empty count is refused, where an empty interval is read as 0.
    const std::vector<Refused> refused{
        {{"1", "60", "5", "abc", "R"}, "Row 3: the frame count must be a whole number, 1 or more"},
        {{"1", "60", "5", "", "R"}, "Row 3: the frame count must be a whole number, 1 or more"},
        {{"1", "1 s", "5", "3", "R"}, "Row 3: the exposure must be a number of seconds, 0 or more"},
        {{"1", "60", "-5", "3", "R"}, "Row 3: the interval must be a number of seconds, 0 or more"},
        {{"1", "60", "1e9", "3", "R"}, "Row 3: the interval must be 86400 seconds (a day) or less"},
    };
    for (const Refused& c : refused) {
        rows[2] = c.row3;
        const auto bad = zeta::focus::readPlan(rows, 1);
        EXPECT_FALSE(bad.plan);
        EXPECT_EQ(bad.error, c.error);
    }
    // With no row ticked the plan is refused as a whole, with no row number in the message.
    EXPECT_EQ(zeta::focus::readPlan(unusedRows(), 1).error, "No row is in use: tick Use on the rows to run");
}

// Steps carry a position in the plan's row list, counted from 0, and the repeat, counted from 1.
// Each ended() report returns the next step. The last step keeps the position of the capture that
// ended the sequence.
TEST(SequenceRunner, EachRepeatRunsEachRowAndTheFirstFailureOrStopEndsIt) {
    const auto capture = [](std::size_t row, long long repeat) {
        return Step{Step::Capture, row, repeat};
    };
    struct Case {
        std::string what;
        std::vector<Outcome> outcomes;
        // The index of the report before which abort() is called.
        int abortAfter; // reports before abort(), -1 never
        std::vector<Step> steps;
    };
    const Outcome ok = Outcome::Done;
    const std::vector<Case> cases{
        {"all done",
         {ok, ok, ok, ok},
         -1,
         {capture(0, 1), capture(1, 1), capture(0, 2), capture(1, 2), {Step::Finished, 1, 2}}},
        {"failed", {ok, ok, Outcome::Failed}, -1, {capture(0, 1), capture(1, 1), capture(0, 2), {Step::Failed, 0, 2}}},
        {"stopped", {ok, Outcome::Stopped}, -1, {capture(0, 1), capture(1, 1), {Step::Aborted, 1, 1}}},
        {"aborted, the capture then done", {ok, ok}, 1, {capture(0, 1), capture(1, 1), {Step::Aborted, 1, 1}}},
        {"aborted, the capture then failed", {Outcome::Failed}, 0, {capture(0, 1), {Step::Failed, 0, 1}}},
    };
    for (const Case& c : cases) {
        // Two rows, numbered 1 and 3, and 2 repeats. Step positions index this list, so row 3 is
        // at index 1.
        SequenceRunner runner({{{1, 2, 0.1, 0, "L"}, {3, 3, 0.1, 0, "R"}}, 2});
        // Before any report, current() is the first capture: index 0 of repeat 1.
        std::vector<Step> steps{runner.current()};
        for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
            if (static_cast<int>(i) == c.abortAfter) runner.abort();
            steps.push_back(runner.ended(c.outcomes[i]));
        }
        EXPECT_EQ(steps, c.steps) << c.what;
        EXPECT_TRUE(runner.over()) << c.what;
        // Once ended, further reports return the same end step instead of moving on.
        EXPECT_EQ(runner.ended(ok), c.steps.back()) << c.what << ": an ended sequence stays ended";
    }
}

// --- The controller ---------------------------------------------------------------------------

class FakeCamera : public zeta::focus::SequenceCamera {
public:
    // A reason set here stands in the way of every start. nullopt means the camera is there.
    std::optional<std::string> unavailable() const override { return why; }
    // Only the row numbered 3 gets the problem, so a test can fault row 3 alone. An empty string
    // means no problem.
    std::string rowProblem(const SequenceRow& row) const override { return row.number == 3 ? problem : ""; }
    // With refuseStart set, start fails and records nothing. Otherwise the row is recorded and its
    // end callback is kept for end() to call.
    bool start(const SequenceRow& row, Ended ended) override {
        if (refuseStart) return false;
        started.push_back(row);
        pending = std::move(ended);
        return true;
    }
    // Counts stop requests, so a test can check that Abort asks to stop only once.
    void stop() override { ++stops; }
    // The camera window reports the end of the capture under way on a thread of its own;
    // returns once the main queue has taken the report.
    void end(Outcome outcome, const std::string& why = {}) {
        ASSERT_TRUE(pending);
        // pending is cleared before the report goes out. The start of the next row, which the
        // report can lead to, then stores its own callback without it being overwritten. A second
        // end() with no new start fails the assertion above.
        Ended ended = std::move(pending);
        pending = nullptr;
        // Shared, so the flag outlives this call if the wait below times out while the queued
        // blocks still run.
        auto taken = std::make_shared<std::atomic<bool>>(false);
        dispatch::globalQueue().async([ended, outcome, why, taken] {
            ended(outcome, why);
            // Queued on the main queue behind whatever the report queued there. Seeing the flag
            // set means the main queue has taken the report.
            dispatch::mainQueue().async([taken] { taken->store(true); });
        });
        // Runs the main queue on this thread until the flag is set, failing after 10 seconds.
        ASSERT_TRUE(dispatch::runMainQueueUntil([&] { return taken->load(); }, std::chrono::seconds(10)));
    }
    // Puts the camera back to available, with no problem, no start refused, nothing started and
    // nothing under way, between cases of one test.
    void reset() {
        why.reset();
        problem.clear();
        refuseStart = false;
        started.clear();
        pending = nullptr;
        stops = 0;
    }

    std::optional<std::string> why;
    std::string problem; // the camera window's checks on row 3
    bool refuseStart = false;
    std::vector<SequenceRow> started;
    // The end callback of the capture under way, or empty when none is.
    Ended pending;
    int stops = 0;
};

using RecordingPanel = test_support::RecordingSequencerPanel;

class Sequencer : public ::testing::Test {
protected:
    void SetUp() override {
        controller.setIndigo(indigo);
        controller.setView(&panel);
        controller.setCamera(&camera);
        // Records whether a sequence is in progress at each notice, so a start followed by its end
        // reads as true, false.
        controller.setSequenceChanged([this] { changes.push_back(controller.sequenceInProgress()); });
        // The default plan: row 1 with two frames and no wait, and row 3 with three frames and a 5
        // s interval.
        panel.rows[0] = {"1", "0.1", "", "2", "L"};
        panel.rows[2] = {"1", "0.1", "5", "3", "R"};
    }
    void TearDown() override {
        // Detaches the bus client and runs what is left on the main queue, so nothing queued by
        // one test runs during the next.
        controller.setIndigo(nullptr);
        dispatch::drainMainQueue();
    }
    // True when any logged message contains line anywhere in it.
    bool logged(const std::string& line) const {
        const auto lines = indigo->messages();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(line) != std::string::npos; });
    }
    // The expected row lights, with the listed rows lit in the given state. Row numbers count from
    // 1, matching panel.lights[number - 1] below. An empty list means no row is lit.
    static auto lightsWith(std::initializer_list<std::pair<int, std::string_view>> lit) {
        return RecordingPanel::lightsWith(lit);
    }

    std::shared_ptr<INDIGO> indigo = std::make_shared<INDIGO>();
    RecordingPanel panel;
    FakeCamera camera;
    SequencerController controller;
    std::vector<bool> changes;
};

// Each case blocks the start in a different way: no camera, an unreadable count, an empty
// exposure, or the camera window's own check on row 3. Every refusal shows its reason with the
// alert light, lights no row, starts no capture and logs "Sequence not started: " followed by the
// reason.
TEST_F(Sequencer, APlanThatCannotStartSaysWhyAndStartsNothing) {
    struct Case {
        std::optional<std::string> cameraSays;
        SequencerRow row3;
        std::string text;
        std::string rowProblem = {};
    };
    const std::vector<Case> cases{
        {"No camera is selected in the camera window",
         {"1", "0.1", "5", "3", "R"},
         "No camera is selected in the camera window"},
        {std::nullopt, {"1", "0.1", "5", "3x", "R"}, "Row 3: the frame count must be a whole number, 1 or more"},
        {std::nullopt, {"1", "", "5", "3", "R"}, "Row 3: the exposure must be a number of seconds, 0 or more"},
        {std::nullopt,
         {"1", "9000", "5", "3", "R"},
         "Row 3: Duration (s) must be between 0 and 3600 for this camera",
         "Duration (s) must be between 0 and 3600 for this camera"},
    };
    for (const Case& c : cases) {
        camera.why = c.cameraSays;
        camera.problem = c.rowProblem;
        panel.rows[2] = c.row3;
        controller.executeAction();
        EXPECT_TRUE(camera.started.empty()) << c.text;
        EXPECT_EQ(panel.text, c.text);
        EXPECT_EQ(panel.light, kAlert);
        EXPECT_FALSE(panel.running);
        EXPECT_EQ(panel.lights, lightsWith({}));
        EXPECT_FALSE(controller.sequenceInProgress());
        EXPECT_TRUE(logged("Sequence not started: " + c.text)) << c.text;
    }
    // A refusal is never a sequence change, and none asks the camera to stop.
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(camera.stops, 0);
}

// The refusal speaks of the camera as it is now: another camera, or the setting it named
// changed, and it says what stands in the way then, or nothing once nothing does. It logs and
// starts nothing; a sequence's own end is not a refusal and stays.
TEST_F(Sequencer, ARefusalFollowsTheCameraUntilNothingStandsInTheWay) {
    // The first refusal comes from the camera window's check on row 3.
    camera.problem = "the camera's Shutter is 1/60s, not Bulb";
    controller.executeAction();
    ASSERT_EQ(panel.text, "Row 3: the camera's Shutter is 1/60s, not Bulb");
    struct Step {
        std::optional<std::string> cameraSays;
        std::string problem;
        std::string text;
        std::string_view light;
    };
    const std::vector<Step> steps{
        {std::nullopt, "the camera's Shutter is 1/250, not Bulb", "Row 3: the camera's Shutter is 1/250, not Bulb",
         kAlert},
        {"No camera is selected in the camera window", "", "No camera is selected in the camera window", kAlert},
        {std::nullopt, "", "", kNone},
        // Once gone, the refusal does not come back by itself: Execute checks again.
        {"No camera is selected in the camera window", "", "", kNone},
    };
    // While a refusal shows, cameraChanged checks again. It shows the reason that stands now, or
    // clears the text and light once nothing does. It never starts a capture.
    for (const Step& step : steps) {
        camera.why = step.cameraSays;
        camera.problem = step.problem;
        controller.cameraChanged();
        EXPECT_EQ(panel.text, step.text);
        EXPECT_EQ(panel.light, step.light) << step.text;
        EXPECT_FALSE(panel.running);
        EXPECT_TRUE(camera.started.empty());
    }
    // Only the refusal made by Execute is logged. The updates from cameraChanged add no line.
    const auto lines = indigo->messages();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& line) { return line.find("Sequence not started") != std::string::npos; }),
        1);

    // A sequence that ended in failure keeps its own text: a camera gone afterwards does not turn
    // it into a refusal.
    camera.reset();
    controller.executeAction();
    camera.end(Outcome::Failed, "a frame could not be saved");
    camera.why = "No camera is selected in the camera window";
    controller.cameraChanged();
    EXPECT_EQ(panel.text, "Failed at row 1 'L': a frame could not be saved");
    // Exactly two notices, for the start and the end of that one sequence.
    EXPECT_TRUE(changes.size() == 2 && !controller.sequenceInProgress());
}

// The refusal follows the plan as the user mends it: each change of a row or of the repeat
// count, and it says what stands in the way now, or goes; nothing is logged again or started.
TEST_F(Sequencer, ARefusalFollowsThePlanAsItIsMended) {
    // With rows 1 and 3 unticked no row is in use, which is the first refusal.
    panel.rows[0].use = panel.rows[2].use = "0";
    controller.executeAction();
    ASSERT_EQ(panel.text, "No row is in use: tick Use on the rows to run");
    struct Step {
        int row; // 1 to 16, or 0 for the repeat count
        SequencerRow values;
        std::optional<long long> repeat;
        std::string text;
        std::string_view light;
    };
    const std::vector<Step> steps{
        {5, {"1", "", "", "2", "V"}, 1, "Row 5: the exposure must be a number of seconds, 0 or more", kAlert},
        {5, {"1", "0.5", "", "2", "V"}, 1, "", kNone},
        // Once gone, the refusal does not come back by itself: Execute checks again.
        {0, {}, std::nullopt, "", kNone},
    };
    for (const Step& step : steps) {
        // Row numbers count from 1; 0 leaves the rows as they are.
        if (step.row > 0) panel.rows[static_cast<std::size_t>(step.row - 1)] = step.values;
        panel.repeat = step.repeat;
        // Like cameraChanged, planChanged checks again only while a refusal shows. It shows the
        // reason that stands now or clears it.
        controller.planChanged();
        EXPECT_EQ(panel.text, step.text);
        EXPECT_EQ(panel.light, step.light) << step.text;
        EXPECT_FALSE(panel.running);
    }
    EXPECT_TRUE(camera.started.empty());
    // The one message is the refusal made by Execute; the updates logged nothing.
    EXPECT_EQ(indigo->messages().size(), 1u);

    // With no row in use, Execute refuses anew. An empty repeat count then replaces that refusal
    // with its own message.
    panel.rows[4].use = "0";
    panel.repeat = 1;
    controller.executeAction();
    panel.repeat = std::nullopt;
    controller.planChanged();
    EXPECT_EQ(panel.text, "Repeat must be a whole number, 1 or more");
}

TEST_F(Sequencer, EachRepeatRunsTheRowsInUseInOrderAndTheLightsFollow) {
    panel.repeat = 2;
    controller.executeAction();
    // Execute writes the plan to the defaults: row 3's name is kept under "sequencerName3".
    EXPECT_EQ(DEFAULTS().stringForKey("sequencerName3", ""), "R"); // Execute stores the plan
    const std::vector<std::pair<SequenceRow, long long>> expected{
        {{1, 2, 0.1, 0, "L"}, 1}, {{3, 3, 0.1, 5, "R"}, 1}, {{1, 2, 0.1, 0, "L"}, 2}, {{3, 3, 0.1, 5, "R"}, 2}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [row, repeat] = expected[i];
        ASSERT_EQ(camera.started.size(), i + 1);
        EXPECT_EQ(camera.started.back(), row);
        EXPECT_TRUE(controller.sequenceInProgress());
        // Quitting is held back while a capture is under way.
        EXPECT_FALSE(controller.canQuit());
        EXPECT_TRUE(panel.running);
        EXPECT_EQ(panel.light, kBusy);
        EXPECT_EQ(panel.text, "Running row " + std::to_string(row.number) + " '" + row.name + "', repeat " +
                                  std::to_string(repeat) + " of 2");
        EXPECT_EQ(panel.lights[static_cast<std::size_t>(row.number - 1)], kBusy);
        // Row 2 is not in use, so its light stays unlit through the run.
        EXPECT_EQ(panel.lights[1], kNone);
        camera.end(Outcome::Done);
    }
    EXPECT_EQ(camera.started.size(), expected.size());
    // At the end each row run shows OK and the others stay unlit.
    EXPECT_EQ(panel.lights, lightsWith({{1, kOk}, {3, kOk}}));
    EXPECT_EQ(panel.light, kOk);
    EXPECT_EQ(panel.text, "Sequence done");
    EXPECT_FALSE(panel.running);
    EXPECT_FALSE(controller.sequenceInProgress());
    EXPECT_TRUE(controller.canQuit());
    // One notice as the sequence starts and one as it ends.
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    EXPECT_TRUE(logged("Sequence done"));
}

TEST_F(Sequencer, AFailedRowEndsTheSequenceInAlertAndNoFurtherRowStarts) {
    // Row 3 fails as it runs, or the camera window will not start it once row 1 is done.
    enum How { FailsAsItRuns, CameraWent, ShutterLeftBulb };
    struct Case {
        How how;
        std::string why;
    };
    const std::vector<Case> cases{
        {FailsAsItRuns, "a frame could not be saved"},
        {CameraWent, "The camera 'A' is not connected"},
        {ShutterLeftBulb, "the camera's Shutter is 1/125, not Bulb"},
    };
    for (const Case& c : cases) {
        camera.reset();
        indigo->clearMessages();
        controller.executeAction();
        // Set only after Execute has started row 1, so it is row 3's start that is refused.
        camera.refuseStart = c.how != FailsAsItRuns;
        // The reason the camera gives for not starting becomes the failure text, as a failed
        // capture's reason does.
        if (c.how == CameraWent) camera.why = c.why;
        if (c.how == ShutterLeftBulb) camera.problem = c.why;
        // Row 1's end leads to row 3's start, which fails here in every case but FailsAsItRuns.
        camera.end(Outcome::Done);
        if (c.how == FailsAsItRuns) camera.end(Outcome::Failed, c.why);
        // Row 3 counts as started only when the camera took its start.
        EXPECT_EQ(camera.started.size(), c.how == FailsAsItRuns ? 2u : 1u) << c.why;
        // A refused start ends the sequence just as a failed capture does: row 3 in alert, the
        // failure text, and the log line.
        EXPECT_EQ(panel.lights, lightsWith({{1, kOk}, {3, kAlert}}));
        EXPECT_EQ(panel.light, kAlert);
        EXPECT_EQ(panel.text, "Failed at row 3 'R': " + c.why);
        EXPECT_FALSE(panel.running);
        EXPECT_TRUE(logged("Sequence stopped: row 3 'R' failed: " + c.why)) << c.why;
        EXPECT_FALSE(controller.sequenceInProgress());
    }
}

TEST_F(Sequencer, AbortStopsTheCaptureUnderWayOnceAndNoFurtherRowStarts) {
    // A click on Abort that comes after the end starts nothing, and neither does one on
    // Execute while the sequence runs.
    struct Case {
        Outcome last; // how the capture under way ended after Abort
        std::string text;
        std::string_view light;
    };
    const std::vector<Case> cases{
        {Outcome::Stopped, "Aborted at row 3 'R'", kAlert},
        {Outcome::Done, "Aborted after row 3 'R'", kOk}, // its last frame came as Abort was pressed
    };
    for (const Case& c : cases) {
        camera.reset();
        indigo->clearMessages();
        controller.executeAction();
        camera.end(Outcome::Done);
        // Execute while a sequence runs starts nothing: still two started.
        controller.executeAction();
        EXPECT_EQ(camera.started.size(), 2u);
        EXPECT_EQ(camera.stops, 0);
        controller.abortAction();
        // The second press finds a stop already asked for, so stop() is called only once.
        controller.abortAction(); // a second press while the stop goes on
        EXPECT_EQ(camera.stops, 1);
        EXPECT_EQ(panel.text, "Aborting...");
        // The sequence stays in progress until the capture under way reports.
        EXPECT_TRUE(controller.sequenceInProgress());
        // Stopped leaves row 3 in alert as "Aborted at". Done leaves it OK as "Aborted after". In
        // both cases the panel light is alert.
        camera.end(c.last);
        EXPECT_EQ(camera.started.size(), 2u);
        EXPECT_EQ(panel.text, c.text);
        EXPECT_EQ(panel.lights, lightsWith({{1, kOk}, {3, c.light}}));
        EXPECT_EQ(panel.light, kAlert);
        EXPECT_FALSE(panel.running);
        EXPECT_TRUE(logged("Sequence aborted at row 3 'R'"));
        // Abort after the end neither stops nor starts anything, and the end text stays.
        controller.abortAction();
        dispatch::drainMainQueue();
        EXPECT_EQ(camera.started.size(), 2u);
        EXPECT_EQ(camera.stops, 1);
        EXPECT_FALSE(controller.sequenceInProgress());
        EXPECT_EQ(panel.text, c.text);
    }
}

// The controller goes while row 1's capture is under way. Its end report, still held by the
// camera, must start nothing.
TEST(SequencerLifetime, ACaptureEndingAfterTheControllerWentIsDropped) {
    RecordingPanel panel;
    panel.rows[0] = {"1", "1", "", "1", "L"};
    FakeCamera camera;
    {
        SequencerController controller;
        controller.setView(&panel);
        controller.setCamera(&camera);
        controller.executeAction();
        ASSERT_TRUE(camera.pending);
    }
    // The report is called straight on this thread, after the controller is destroyed.
    camera.pending(Outcome::Done, {});
    dispatch::drainMainQueue();
    // Only row 1 was ever started.
    EXPECT_EQ(camera.started.size(), 1u);
}

} // namespace
