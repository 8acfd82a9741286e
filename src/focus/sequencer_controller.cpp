/*
 * Keeps the panel's sixteen rows and repeat count in the defaults store and runs them as a
 * sequence. executeAction saves the plan and calls run(), which gets the plan from checkedPlan():
 * camera wired, camera available, repeat count, readPlan, then each row through the camera's
 * rowProblem. An accepted plan goes into runner_, and startCapture() hands the runner's current
 * row to the camera. Each end report returns to the main queue as captureEnded(), which passes the
 * outcome to the runner; the step it gives back either starts the next capture or reaches
 * finish(). A refused run sets refused_, so reviewRefusal() can bring the shown reason up to date.
 */
#include "focus/sequencer_controller.h"

#include "Common/indigo_client.h"
#include "platform/constants.h"
#include "platform/dispatch.h"
#include "platform/gui/named_image.h"

#include <vector>

using zeta::platform::kStatusAvailable;
using zeta::platform::kStatusNone;
using zeta::platform::kStatusPartiallyAvailable;
using zeta::platform::kStatusUnavailable;

namespace {

// Settings keys carry the row number: key("sequencerCount", 3) gives "sequencerCount3".
std::string key(std::string_view base, int n) {
    return std::string(base) + std::to_string(n);
}

} // namespace

void SequencerController::savePreferences() {
    if (view_) view_->setHidesOnDeactivate(DEFAULTS().boolForKey("hidePanels", true));
}

void SequencerController::awakeFromNib() {
    if (!view_) return;
    auto& defaults = DEFAULTS();
    // Missing keys restore as empty boxes, and a missing repeat count as 1.
    for (int n = 1; n <= SequencerView::kRows; ++n) {
        view_->showRow(n, {defaults.stringForKey(key("sequencer", n), ""),
                           defaults.stringForKey(key("sequencerDuration", n), ""),
                           defaults.stringForKey(key("sequencerTimeLapse", n), ""),
                           defaults.stringForKey(key("sequencerCount", n), ""),
                           defaults.stringForKey(key("sequencerName", n), "")});
    }
    view_->showRepeatCount(defaults.integerForKey("repeatCount", 1));
    view_->showStatusImage(kStatusNone);
}

void SequencerController::save() {
    if (!view_) return;
    auto& defaults = DEFAULTS();
    for (int n = 1; n <= SequencerView::kRows; ++n) {
        const SequencerRow row = view_->row(n);
        defaults.setObject(row.use, key("sequencer", n));
        defaults.setObject(row.duration, key("sequencerDuration", n));
        defaults.setObject(row.timeLapse, key("sequencerTimeLapse", n));
        defaults.setObject(row.count, key("sequencerCount", n));
        defaults.setObject(row.name, key("sequencerName", n));
    }
    // A Repeat box holding no whole number leaves the stored count as it was, while every row is
    // stored, empty texts too.
    if (const auto repeat = view_->repeatCount()) defaults.setInteger(*repeat, "repeatCount");
    // Kept even when the process ends without a clean quit.
    defaults.synchronize();
}

// --- Run ------------------------------------------------------------------------------------

void SequencerController::executeAction() {
    // refused_ is cleared here; refuse() sets it again if this attempt is refused as well.
    if (runner_ || !view_) return;
    refused_ = false;
    // Saved before the checks, so a refused plan is kept as typed.
    save();
    view_->showRunning(true);
    // Row 1 shows waiting while the plan is checked; refuse() and the accepted path both clear
    // that light again.
    for (int n = 1; n <= SequencerView::kRows; ++n)
        view_->showRowStatus(n, n == 1 ? kStatusPartiallyAvailable : kStatusNone);
    view_->showStatusImage(kStatusPartiallyAvailable);
    view_->showStatusText("Waiting...");
    run();
}

void SequencerController::run() {
    auto checked = checkedPlan();
    // A count beyond the box's limits runs as the limit, which the box shows.
    if (checked.plan) view_->showRepeatCount(checked.plan->repeats);
    // The plan can come with a refusal (a row the camera rejects), so the clamped repeat count is
    // shown even then.
    if (!checked.refusal.empty()) return refuse(checked.refusal);
    // Sum of the rows' counts times the repeats: rows of 10 and 5 with 3 repeats give begin(45).
    long long frames = 0;
    for (const zeta::focus::SequenceRow& row : checked.plan->rows)
        frames += row.count;
    camera_->begin(frames * checked.plan->repeats);
    runner_.emplace(std::move(*checked.plan));
    setInProgress(true);
    // The waiting light goes; startCapture() lights whichever row the runner starts on.
    view_->showRowStatus(1, kStatusNone);
    startCapture();
}

SequencerController::CheckedPlan SequencerController::checkedPlan() const {
    // Checks run in order, and the first one that fails gives the reason.
    if (!camera_) return {std::nullopt, "There is no camera window to run the plan on"};
    if (const auto why = camera_->unavailable()) return {std::nullopt, *why};
    std::vector<SequencerRow> rows;
    for (int n = 1; n <= SequencerView::kRows; ++n)
        rows.push_back(view_->row(n));
    const auto repeat = view_->repeatCount();
    if (!repeat) return {std::nullopt, "Repeat must be a whole number, 1 or more"};
    auto reading = zeta::focus::readPlan(rows, *repeat);
    if (!reading.plan) return {std::nullopt, reading.error};
    for (const zeta::focus::SequenceRow& row : reading.plan->rows) {
        if (const std::string problem = camera_->rowProblem(row); !problem.empty())
            return {std::move(reading.plan), "Row " + std::to_string(row.number) + ": " + problem};
    }
    return {std::move(reading.plan), {}};
}

void SequencerController::refuse(const std::string& why) {
    refused_ = true;
    view_->showRowStatus(1, kStatusNone);
    view_->showStatusImage(kStatusUnavailable);
    view_->showStatusText(why);
    view_->showRunning(false);
    log("Sequence not started: " + why);
}

void SequencerController::reviewRefusal() {
    // Only while a refusal is shown and nothing runs. When the plan would now pass, the light goes
    // idle and the text is emptied; otherwise the text becomes the current reason.
    if (!refused_ || runner_ || !view_) return;
    const std::string refusal = checkedPlan().refusal;
    if (refusal.empty()) {
        refused_ = false;
        view_->showStatusImage(kStatusNone);
    }
    view_->showStatusText(refusal);
}

void SequencerController::startCapture() {
    const zeta::focus::SequenceRow& row = runner_->row();
    const Runner::Step& step = runner_->current();
    if (view_) {
        view_->showRowStatus(row.number, kStatusPartiallyAvailable);
        view_->showStatusImage(kStatusPartiallyAvailable);
        view_->showStatusText("Running " + rowTitle() + ", repeat " + std::to_string(step.repeat) + " of " +
                              std::to_string(runner_->plan().repeats));
    }
    // Each start gets a new number, so a late report from an earlier capture, for example a
    // stopped one, is dropped in captureEnded().
    const unsigned capture = ++capture_;
    // The camera may report from its own queues after this controller is gone: the report
    // hops to the main queue and is dropped there once alive_ has expired.
    auto ended = [this, alive = std::weak_ptr<const int>(alive_), capture](Runner::Outcome outcome,
                                                                           const std::string& why) {
        dispatch::mainQueue().async([this, alive, capture, outcome, why] {
            if (!alive.expired()) captureEnded(capture, outcome, why);
        });
    };
    // On a refused start the reason comes from unavailable(), then rowProblem(), then a fixed
    // text. The runner is told Failed and finish() gets the step it returns.
    if (camera_->start(row, std::move(ended))) return;
    std::string why = camera_->unavailable().value_or(camera_->rowProblem(row));
    if (why.empty()) why = "the camera window did not start the capture";
    if (view_) view_->showRowStatus(row.number, kStatusUnavailable);
    finish(runner_->ended(Runner::Outcome::Failed), Runner::Outcome::Failed, why);
}

void SequencerController::captureEnded(unsigned capture, Runner::Outcome outcome, const std::string& why) {
    // Nothing runs, or the report is from an earlier capture.
    if (!runner_ || capture != capture_) return;
    if (view_)
        view_->showRowStatus(runner_->row().number,
                             outcome == Runner::Outcome::Done ? kStatusAvailable : kStatusUnavailable);
    // The runner's answer decides the path: Capture goes on to its next row on the same runner,
    // and any other step ends the sequence.
    const Runner::Step& step = runner_->ended(outcome);
    if (step.kind == Runner::Step::Capture)
        startCapture();
    else
        finish(step, outcome, why);
}

void SequencerController::abortAction() {
    // The runner is told first, so the report the stopped capture sends gets a step that starts no
    // further capture.
    if (!runner_ || runner_->aborting()) return;
    runner_->abort();
    if (view_) view_->showStatusText("Aborting...");
    camera_->stop();
}

void SequencerController::finish(Runner::Step step, Runner::Outcome outcome, const std::string& why) {
    // Taken before runner_ is reset, because rowTitle() reads the runner.
    const std::string title = rowTitle();
    std::string text;
    std::string line;
    std::string_view light = kStatusUnavailable;
    switch (step.kind) {
    case Runner::Step::Finished:
        light = kStatusAvailable;
        text = line = "Sequence done";
        break;
    case Runner::Step::Failed: {
        const std::string reason = why.empty() ? "the camera window gave no reason" : why;
        text = "Failed at " + title + ": " + reason;
        line = "Sequence stopped: " + title + " failed: " + reason;
        break;
    }
    case Runner::Step::Aborted:
        // A Done outcome means the row completed before the abort took hold: "Aborted after row
        // 2", otherwise "Aborted at row 2".
        text = (outcome == Runner::Outcome::Done ? "Aborted after " : "Aborted at ") + title;
        line = "Sequence aborted at " + title;
        break;
    // Not an end: the runner and the in-progress flag stay as they are.
    case Runner::Step::Capture:
        return;
    }
    runner_.reset();
    if (view_) {
        view_->showStatusImage(light);
        view_->showStatusText(text);
        view_->showRunning(false);
    }
    log(line);
    setInProgress(false);
}

void SequencerController::setInProgress(bool running) {
    inProgress_.store(running);
    // Called after the flag changes, so the windows it locks read the new value.
    if (sequenceChanged_) sequenceChanged_();
}

std::string SequencerController::rowTitle() const {
    const zeta::focus::SequenceRow& row = runner_->row();
    std::string title = "row " + std::to_string(row.number);
    // Row 3 named Ha gives "row 3 'Ha'".
    if (!row.name.empty()) title += " '" + row.name + "'";
    return title;
}

void SequencerController::log(const std::string& text) {
    // Without a client the line is dropped.
    if (indigo()) indigo()->message(text);
}
