/*
 * Turns a stream of rated preview frames into focuser actions by hill climbing. start() resets the
 * run. Each frame() call then stacks ratings into groups of five and compares each group's average
 * with the quality kept from the group before, to keep going, reverse or finish. Every result is a
 * list of actions that the caller performs in order. Once end() or the final group clears
 * inProgress_, frame() returns nothing until start() is called again.
 */
#include "focus/autofocus_routine.h"

#include <cmath>
#include <cstdio>

namespace zeta::focus {
namespace {

using Kind = AutofocusAction::Kind;

AutofocusAction direction(bool outward) {
    return {Kind::Direction, outward, 0, {}};
}
AutofocusAction steps(double count) {
    return {Kind::Steps, false, count, {}};
}
AutofocusAction log(std::string text) {
    return {Kind::Log, false, 0, std::move(text)};
}

double roundToHundredths(double value) {
    return std::round(value * 100) / 100;
}

} // namespace

// %.15g drops trailing zeros, so ".0" is appended to whole numbers: 4 gives "4.0". 0.25 and 1e+20
// already hold '.' or 'e' and stay as printed, and so does non-finite text such as nan.
std::string AutofocusRoutine::formatNumber(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", value);
    std::string result = text;
    if (std::isfinite(value) && result.find_first_of(".e") == std::string::npos) result += ".0";
    return result;
}

void AutofocusRoutine::start(bool previewing, double initialStep, double finalStep, double backlash) {
    if (!previewing) return;
    averageSum_ = 0;
    averageCount_ = 0;
    hfdSum_ = 0;
    groupHfd_.reset();
    previousGroupHfd_.reset();
    prevQuality_ = 0;
    firstMove_ = true;
    stepSize_ = initialStep;
    finalStep_ = finalStep;
    backlash_ = backlash;
    movingOut_ = true;
    busySince_.reset();
    inProgress_ = true;
}

std::vector<AutofocusAction> AutofocusRoutine::end(std::string line) {
    inProgress_ = false;
    return {{Kind::Abort, false, 0, {}}, log(std::move(line))};
}

std::vector<AutofocusAction> AutofocusRoutine::frame(const AutofocusFrame& frame) {
    if (!inProgress_) return {};
    if (!frame.starSelected || frame.focuserState == 3) return end("Autofocus - lost star");
    if (frame.focuserState == 2) {
        // Frames taken while the focuser moves are not rated; but a move that never ends
        // must not hold the run forever.
        if (!busySince_)
            busySince_ = frame.time;
        else if (frame.time - *busySince_ >= kBusyLimit)
            return end("Autofocus - failed, the focuser did not finish its move");
        return {};
    }
    busySince_.reset();
    if (!frame.focuserReady) return {};

    const double quality = frame.peak / frame.hfd / frame.fwhm;
    // An HFD or FWHM of 0 (no measurable star) would make every later group compare as worse
    // and walk the focuser to a "done" that means nothing.
    if (!std::isfinite(quality)) return end("Autofocus - failed, the star can't be measured");

    // Frames one to four only accumulate. The fifth is added in place below, so every group
    // averages five rated frames.
    if (averageCount_ < 4) {
        averageSum_ += quality;
        hfdSum_ += frame.hfd;
        ++averageCount_;
        return {log("Autofocus - stacking images (" + std::to_string(averageCount_) + "/4)")};
    }
    const double average = (averageSum_ + quality) / 5;
    previousGroupHfd_ = groupHfd_;
    groupHfd_ = (hfdSum_ + frame.hfd) / 5;
    averageSum_ = 0;
    hfdSum_ = 0;
    averageCount_ = 0;
    const std::string shown = formatNumber(roundToHundredths(average));

    // prevQuality_ starts at 0, so the first group with a positive quality always moves out by the
    // initial step.
    if (average > prevQuality_) {
        prevQuality_ = average;
        return {direction(movingOut_),
                log("Autofocus - quality = " + shown + (movingOut_ ? ", moving out" : ", moving in") +
                    ", step size = " + formatNumber(stepSize_)),
                steps(stepSize_)};
    }
    // The run reverses while the step is still larger than the final step. Halving rounds half
    // away from zero and never drops below 1. Example, initial 20 and final 5: the first reversal
    // keeps 20, then the step becomes 10, then 5, and the next worse group finds 5 >= 5 and
    // finishes.
    if (!(finalStep_ >= stepSize_)) {
        prevQuality_ = average;
        if (!firstMove_) stepSize_ = std::max(1.0, std::round(stepSize_ * 0.5));
        firstMove_ = false;
        movingOut_ = !movingOut_;
        return {direction(movingOut_), steps(stepSize_ + backlash_),
                log("Autofocus - quality = " + shown + (movingOut_ ? ", switching out" : ", switching in") +
                    ", step size = " + formatNumber(stepSize_))};
    }
    // The final move goes against the current direction, undoing the move that made this group
    // worse, with the backlash added for the reversal. Unlike end(), it sends no Abort.
    inProgress_ = false;
    return {direction(!movingOut_), steps(stepSize_ + backlash_), log("Autofocus - done")};
}

} // namespace zeta::focus
