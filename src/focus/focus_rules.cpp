/*
 * Holds the focuser window's rules as plain functions. MoveRules remembers the last step direction
 * so that backlash is added once per reversal. The hint functions each pick the first reason that
 * applies, in a fixed priority. The speed helpers clamp values and snap them to the item's
 * increment. MultiStepPacer is a state machine that the caller polls with observations, answering
 * each SendMove with moveSent().
 */
#include "focus/focus_rules.h"

#include "platform/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zeta::focus {

namespace {

Direction opposite(Direction d) {
    return d == Direction::Inward ? Direction::Outward : d == Direction::Outward ? Direction::Inward : Direction::None;
}

} // namespace

std::optional<FocusMove> MoveRules::step(Direction towards, int steps, int backlash) {
    if (steps < 1 || towards == Direction::None) return std::nullopt;
    double n = steps;
    // Before any move, direction_ is None, which is never the opposite of a real direction, so the
    // first move adds no backlash. Example: after Inward, Outward 10 with backlash 3 sends 13, and
    // another Outward 10 sends 10.
    if (direction_ == opposite(towards)) n += std::max(backlash, 0);
    direction_ = towards;
    return FocusMove{towards, n};
}

std::string autofocusHint(bool focuser, bool capture, bool sequence, bool preview, bool star, bool running) {
    if (running) return {};
    if (!focuser) return "Autofocus needs a focuser: choose one above";
    // A sequence is named before a capture run, and both before a missing preview or star.
    if (sequence) return "Autofocus waits for the sequence to end";
    if (capture) return "Autofocus waits for the capture run to end";
    if (preview && star) return {};
    const char* const previewNeeded = "a running Preview (in the camera window)";
    const char* const starNeeded = "a selected star (View → Select Stars, then a click on the star)";
    if (!preview && !star) return std::string("Autofocus needs ") + previewNeeded + " and " + starNeeded;
    return std::string("Autofocus needs ") + (preview ? starNeeded : previewNeeded);
}

std::string deviceChoiceHint(std::string_view device, bool preview, bool capture, bool sequence) {
    const std::string held = "Another " + std::string(device) + " can be chosen once ";
    if (sequence) return held + "the sequence has ended";
    if (capture) return held + "the capture run has ended";
    if (preview) return held + "the preview in the camera window has ended";
    return {};
}

std::string deviceUseHint(std::string_view device, bool chosen, bool capture, bool sequence, bool autofocus) {
    const std::string name(device);
    if (!chosen) return "No " + name + " is chosen: choose one above";
    if (sequence) return "The " + name + " is held while the sequence runs";
    if (capture) return "The " + name + " is held while the capture run goes on";
    if (autofocus) return "Autofocus moves the focuser: Stop ends it";
    return {};
}

std::string autofocusProgressText(int stacked, const std::string& lastMeasure) {
    std::string text = "Autofocus: stacking images (" + std::to_string(stacked) + "/4)";
    if (!lastMeasure.empty()) text += "\nLast group: " + lastMeasure;
    return text;
}

std::string autofocusDoneText(std::optional<double> position, std::optional<double> hfd) {
    std::string text = "Autofocus done";
    if (position && std::isfinite(*position)) text += " at " + zeta::platform::wholeNumberText(*position);
    if (hfd && std::isfinite(*hfd)) {
        char number[64];
        std::snprintf(number, sizeof number, "%.2f", *hfd);
        text += std::string(", HFD ") + number;
    }
    return text;
}

double speedIncrement(double step) {
    return (step == 0 || !std::isfinite(step)) ? 1 : std::fabs(step);
}

double roundedSpeed(double value, double min, double max, double step) {
    const double s = speedIncrement(step);
    // std::clamp requires min <= max, so reversed or NaN bounds skip the clamp and only snap.
    // Example: 7.3 with step 0.5 is 14.6 increments, rounded to 15, giving 7.5.
    if (min <= max) value = std::clamp(value, min, max);
    return std::round(value / s) * s;
}

std::string speedText(double speed) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", speed == 0 ? 0.0 : speed); // no "-0"
    return text;
}

std::string focuserStateText(std::optional<double> position, std::optional<double> celsius, bool useTemperature,
                             bool fahrenheit) {
    std::string text = position ? zeta::platform::wholeNumberText(*position) : "--";
    if (!useTemperature) return text;
    if (fahrenheit)
        return text + " / " + (celsius ? zeta::platform::wholeNumberText(*celsius * 1.8 + 32) : "--") + " °F";
    return text + " / " + (celsius ? zeta::platform::wholeNumberText(*celsius) : "--") + " °C";
}

MultiStepPacer::Action MultiStepPacer::finish() {
    phase_ = Phase::Finished;
    return Action::Finish;
}

MultiStepPacer::Action MultiStepPacer::next(const Observation& seen) {
    if (phase_ == Phase::Finished) return Action::Finish;
    if (seen.stopped) return finish();
    switch (phase_) {
    case Phase::JustMoved:
        // Straight after the request, before the device answered: an Alert still standing
        // from the move before ends the run too.
        if (seen.state == INDIGO_ALERT_STATE) return finish();
        phase_ = Phase::Settling;
        return Action::Wait;
    case Phase::Settling:
        // Any Alert now is the answer to this move (a standing one ended the run above).
        if (seen.state == INDIGO_ALERT_STATE) return finish();
        // kSettle must pass since the send, so a move that has not yet shown Busy is not taken as
        // finished. After that, Busy keeps the run waiting.
        if (seen.sinceMove < kSettle || seen.state == INDIGO_BUSY_STATE) return Action::Wait;
        phase_ = Phase::Ready;
        [[fallthrough]];
    case Phase::Ready:
        // Example, count 2: SendMove and moveSent, then Wait until 1000 ms have passed without
        // Busy, then a second SendMove and moveSent. After that settles, this line gives Finish. A
        // count of 0 finishes on the first call.
        if (sent_ >= count_) return finish();
        if (sent_ > 0 && seen.state == INDIGO_ALERT_STATE) return finish();
        return Action::SendMove;
    case Phase::Finished:
        break;
    }
    return Action::Finish;
}

void MultiStepPacer::moveSent() {
    // Counts only in the Ready phase. A repeated call after one send is ignored and counts once.
    if (phase_ != Phase::Ready) return;
    ++sent_;
    phase_ = Phase::JustMoved;
}

} // namespace zeta::focus
