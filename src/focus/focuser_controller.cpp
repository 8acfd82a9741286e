/*
 * Lists the bus's focusers, connects the chosen one and mirrors its speed, position, temperature
 * and move state into the view. Bus events are filtered by whether their device is the selected
 * focuser, and everything shown is hopped to the main queue through main_. Manual moves,
 * multi-step runs on their own thread and autofocus all go through move() or sendMove(). mutex_
 * guards focuser_ and rules_ so that a move's direction is recorded before the next move reads it.
 * Connecting restores the speed and step settings stored under the device's name, and
 * focuserAction() drops the old focuser before it connects the new one.
 */
#include "focus/focuser_controller.h"

#include "Common/device_kind.h"
#include "Common/items.h"
#include "Common/property.h"

#include <algorithm>

namespace zeta::focus {

using zeta::common::interfaceBits;
using zeta::common::numberValue;

namespace {

// Property names matched on bus events; kFocuserBit is tested against the interface bits of a
// device's INFO property to decide whether the device is listed.
constexpr const char* kInfo = "INFO";
constexpr const char* kConnection = "CONNECTION";
constexpr const char* kSpeed = "FOCUSER_SPEED";
constexpr const char* kDirection = "FOCUSER_DIRECTION";
constexpr const char* kSteps = "FOCUSER_STEPS";
constexpr const char* kPosition = "FOCUSER_POSITION";
constexpr const char* kTemperature = "FOCUSER_TEMPERATURE";
constexpr const char* kAbort = "FOCUSER_ABORT_MOTION";
constexpr int kFocuserBit = 0x08;

// The tooltips of the greyed controls, from their enabled flags and what holds the focuser.
void explainGreyed(FocuserControls& c, bool chosen, bool preview, bool capture, bool sequence, bool autofocus) {
    // An enabled control gets an empty hint; byAutofocus false keeps autofocus out of the reason,
    // as the speed control is never greyed by autofocus.
    const auto why = [&](bool enabled, bool byAutofocus = true) {
        return enabled ? std::string() : deviceUseHint("focuser", chosen, capture, sequence, autofocus && byAutofocus);
    };
    // The popup is also locked during a preview, so its hint takes preview instead of the chosen
    // and autofocus flags.
    c.focusersHint = c.focusersEnabled ? std::string() : deviceChoiceHint("focuser", preview, capture, sequence);
    c.moveHint = why(c.moveEnabled);
    c.stopHint = why(c.stopEnabled);
    c.stepsHint = why(c.stepsEnabled);
    c.autofocusStepsHint = why(c.autofocusStepsEnabled);
    c.speedHint = why(c.speedEnabled, false);
    // Speed greyed with no use of the focuser to blame means no FOCUSER_SPEED report has enabled
    // it.
    if (!c.speedEnabled && c.speedHint.empty()) c.speedHint = "This focuser reports no speed to set";
}

} // namespace

FocuserController::FocuserController(zeta::platform::UserDefaults& defaults) : defaults_(defaults) {}

FocuserController::~FocuserController() {
    // The run thread captures this, and a still-joinable std::thread terminates the program when
    // destroyed, so the run is ended and joined first.
    stopRun();
}

void FocuserController::awakeFromNib() {
    useFahrenheit_ = defaults_.boolForKey("useFahrenheit", false);
    // Entry 0 is the "No focuser" entry, so focuserAction() starts from no device and greys the
    // window.
    focusers_.select(0);
    focuserAction();
}

std::shared_ptr<INDIGO::Device> FocuserController::focuser() const {
    // Locked because focusIn()/focusOut() and the run thread read the focuser from other threads.
    std::lock_guard lock(mutex_);
    return focuser_;
}

Direction FocuserController::direction() const {
    std::lock_guard lock(mutex_);
    return rules_.direction();
}

// --- Bus events ------------------------------------------------------------------------------

void FocuserController::defineProperty(const std::shared_ptr<INDIGO::Property>& property) {
    // Any property other than INFO only matters for the connected selected focuser; INFO decides
    // whether a device is listed at all.
    if (property->name() != kInfo) {
        // Peers that define their properties after reporting the connection (INDI drivers):
        // a definition for the connected focuser counts as its first update.
        const auto device = property->device();
        if (device && device == focuser() && device->connected() && property->name() != kConnection) {
            updateProperty(property);
            // Restored after the update has shown it; speedRestored_ makes this happen once per
            // connection.
            if (property->name() == kSpeed) restoreSpeed(property);
        }
        return;
    }
    const auto bits = interfaceBits(*property);
    // Devices with no interface bits, or without the focuser bit, are never listed.
    if (!bits || (*bits & kFocuserBit) == 0) return;
    auto device = property->device();
    main_.async([this, device] {
        // The focuser the window lost is back (a lens with its camera): taken up again.
        if (focusers_.add(device)) focuserAction();
        updateDeviceList();
    });
}

void FocuserController::deleteProperty(const std::shared_ptr<INDIGO::Property>& property) {
    // Only the loss of a device's INFO removes it from the popup.
    if (property->name() != kInfo) return;
    auto device = property->device();
    main_.async([this, device] {
        const std::string& name = device->name();
        // Compared on the main queue, where selection changes, so a reselection cannot slip
        // between check and reset.
        const bool inUse = focuser() == device;
        if (inUse) {
            focusers_.select(0);
            // Awaiting the name lets a reconnection of the same device be taken up again by
            // updateProperty().
            focusers_.await(name);
            focuserAction();
        }
        // Gone from the bus, whether in use or awaited since it was disconnected elsewhere.
        if (inUse || focusers_.awaited() == name) tellLoss(indigo(), view_, name, DeviceLoss::WentAway);
        // Removed only after the awaited name was checked above.
        focusers_.remove(name);
        updateDeviceList();
    });
}

void FocuserController::takeUpAgain(const std::shared_ptr<INDIGO::Device>& device) {
    {
        std::lock_guard lock(mutex_);
        focuser_ = device;
        rules_.reset();
        state_ = INDIGO_IDLE_STATE;
        speedRestored_ = false;
    }
    // No reselection is pending for a device taken up as it is.
    connects_.clear();
    tellTakenUp(indigo(), view_, device->name());
    updateDeviceList();
    // As at its own connection: speed, position and temperature shown, the settings restored.
    if (const auto connection = device->connectionProperty()) updateProperty(connection);
}

void FocuserController::updateProperty(const std::shared_ptr<INDIGO::Property>& property) {
    const auto device = property->device();
    if (!device) return;
    const std::string& name = property->name();
    // Events of other devices only matter when the awaited focuser reports that it is connected
    // again.
    if (device != focuser()) {
        // The focuser lost as it was disconnected elsewhere is connected again: taken up.
        if (name == kConnection && device->connected() && focusers_.awaited() == device->name())
            main_.async([this, device] {
                // Checked again on the main queue, since the popup may have changed between the
                // bus event and this task.
                if (focusers_.connectedAgain(device)) takeUpAgain(device);
            });
        return;
    }
    if (name == kConnection) {
        if (device->connected()) {
            // Marks the requested connection as answered, so a later disconnection is treated as a
            // real loss.
            connects_.answered(*device);
            if (auto speed = device->property(kSpeed)) {
                showSpeed(speed);
                restoreSpeed(speed);
            }
            if (auto position = device->property(kPosition)) updateProperty(position);
            if (auto temperature = device->property(kTemperature)) updateProperty(temperature);
            main_.async([this, device] { restoreDeviceSettings(device); });
        } else {
            // A reselection of the same focuser disconnects it first; that disconnection is
            // ignored while the new connection is awaited.
            if (connects_.waiting()) return;
            speedRestored_ = false;
            const DeviceLoss loss = disconnection(*device);
            main_.async([this, device, loss] {
                // Another focuser may have been chosen before this task ran.
                if (focuser() != device) return;
                // The run thread waits on state_, and this focuser will no longer report it.
                stopRun(); // a run would wait for a focuser that no longer answers
                bool standIn = false;
                {
                    std::lock_guard lock(mutex_);
                    focuser_.reset();
                    focusers_.select(0);
                    standIn = focusers_.await(device->name());
                }
                // The focuser it stood in for is back already: taken up again.
                if (standIn) return focuserAction();
                tellLoss(indigo(), view_, device->name(), loss);
                // The window must not offer moves that now go nowhere.
                updateGUI();
            });
            // updateDeviceList() hops to the main queue itself.
            updateDeviceList();
        }
    } else if (name == kSpeed) {
        showSpeed(property);
    } else if (name == kSteps) {
        // Stored on the bus thread so that state() and the run thread see it without a hop.
        state_.store(property->state());
        stepsReported_ = true;
        // A FOCUSER_STEPS report means the last autofocus move has been answered, so later frames
        // use the reported state.
        autofocusMoveSent_ = false;
        // Wakes the run thread to re-read the state rather than waiting out its poll interval.
        runWake_.notify_all();
        // Copied into a std::string before the hop, so the task does not depend on the property.
        std::string image(property->stateImageName());
        main_.async([this, image] {
            if (view_) view_->showStateImage(image);
            updateGUI();
        });
    } else if (name == kPosition || name == kTemperature) {
        // POSITION or TEMPERATURE item; a property without it leaves the shown value unchanged.
        const auto value = numberValue(property, name == kPosition ? "POSITION" : "TEMPERATURE");
        if (!value) return;
        const bool isPosition = name == kPosition;
        main_.async([this, device, isPosition, value] {
            if (focuser() != device) return;
            (isPosition ? position_ : temperature_) = value;
            showFocuserState();
            // After autofocus finishes, each position report redraws the "done at" text, so it
            // follows the final move until it settles.
            if (isPosition && doneFollows_ && view_) view_->showAutofocusNotice(autofocusDoneText(position_, doneHfd_));
        });
    }
}

void FocuserController::restoreSpeed(const std::shared_ptr<INDIGO::Property>& speed) {
    // For a device named "F1" the key is "F1.speed".
    const std::string key = speed->device()->name() + ".speed";
    // Nothing is sent without a stored value; the flag is only set when there is one, so a later
    // report can still restore once a value exists.
    if (!defaults_.objectForKey(key) || speedRestored_.exchange(true)) return;
    indigo()->setNumberItems(speed, {{"SPEED", defaults_.doubleForKey(key, 0)}});
}

void FocuserController::showSpeed(const std::shared_ptr<INDIGO::Property>& property) {
    const auto item = property->item<INDIGO::NumberItem>("SPEED");
    if (!item) return;
    // Read on the bus thread and copied into the hop, so the task never touches the property.
    const double min = item->min(), max = item->max(), value = item->value(), step = item->step();
    auto device = property->device();
    main_.async([this, device, min, max, value, step] {
        if (focuser() != device) return;
        // std::clamp needs min <= max; with min 1, max 10 and value 12 the slider shows 10, while
        // a reversed range keeps the raw value.
        const double inRange = (min <= max) ? std::clamp(value, min, max) : value;
        // Only a speed report enables the speed control; updateGUI() greys it until then.
        speedEnabled_ = true;
        if (view_) {
            view_->showSpeedRange(min, max, inRange, speedIncrement(step));
            view_->showSpeedText(speedText(roundedSpeed(inRange, min, max, step)));
        }
        updateGUI();
    });
}

void FocuserController::restoreDeviceSettings(const std::shared_ptr<INDIGO::Device>& device) {
    // The task may run after another focuser was chosen.
    if (focuser() != device) return;
    const std::string& name = device->name();
    // Stored values are clamped to 0…1000000: a stored -5 reads as 0 and 2000000 as 1000000.
    // Missing keys give steps 1, backlash 0, initial step 4 and final step 1.
    const auto read = [&](const char* suffix, long long fallback) {
        const long long value = defaults_.integerForKey(name + suffix, fallback);
        return static_cast<int>(std::clamp<long long>(value, 0, 1000000));
    };
    steps_ = read(".steps", 1);
    backlash_ = read(".backlash", 0);
    initialStep_ = read(".initialStep", 4);
    finalStep_ = read(".finalStep", 1);
    if (view_) {
        view_->showSteps(steps_.load(), backlash_.load());
        view_->showAutofocusSteps(initialStep_.load(), finalStep_.load());
    }
    updateGUI();
}

// --- Actions ---------------------------------------------------------------------------------

void FocuserController::selectFocuser(int index) {
    focusers_.choose(index);
    focuserAction();
}

void FocuserController::focuserAction() {
    if (view_) view_->showNotice({});
    const int selected = focusers_.selectedIndex();
    // Logged only when an entry is selected and the client exists.
    if (selected >= 0 && indigo()) indigo()->message("'" + focusers_.selectedTitle() + "' selected");
    // A run moves focuser_, so it must end before the focuser changes.
    stopRun();
    std::shared_ptr<INDIGO::Device> old;
    doneFollows_ = false;
    {
        std::lock_guard lock(mutex_);
        // The swap leaves focuser_ empty during the switch, so focusIn()/focusOut() from other
        // threads do nothing meanwhile.
        old.swap(focuser_);
        // Another focuser owes nothing to the last one's direction or state.
        rules_.reset();
        state_ = INDIGO_IDLE_STATE;
        speedRestored_ = false;
    }
    auto device = focusers_.selectedDevice();
    if (device)
        connects_.requested(device == old);
    else
        connects_.clear();
    // The old device is disconnected before the new one is connected.
    if (old && indigo()) indigo()->setSwitchItem(old->connectionProperty(), "DISCONNECTED", true);
    speedEnabled_ = false;
    // Refreshed while focuser_ is still empty, so the window shows no focuser until the new one
    // reports.
    updateGUI();

    {
        std::lock_guard lock(mutex_);
        focuser_ = device;
    }
    if (device && indigo()) {
        indigo()->setSwitchItem(device->property("CONFIG"), "LOAD", true);
        indigo()->setSwitchItem(device->connectionProperty(), "CONNECTED", true);
        indigo()->setSwitchItem(device->property("CONFIG"), "LOAD", true);
    }
    updateDeviceList();
}

void FocuserController::speedAction(SpeedControl sender, double value, bool released) {
    const auto device = focuser();
    const auto property = device ? device->property(kSpeed) : nullptr;
    const auto item = property ? property->item<INDIGO::NumberItem>("SPEED") : nullptr;
    if (!item) return;
    // The value is rounded to the item's step before it is shown, sent and stored.
    const double shown = roundedSpeed(value, item->min(), item->max(), item->step());
    if (view_) view_->showSpeedText(speedText(shown));
    // A slider drag sends only on release, so intermediate positions do not flood the bus; the
    // stepper sends every click.
    if (sender == SpeedControl::Stepper || released) indigo()->setNumberItems(property, {{"SPEED", shown}});
    // Stored on every event under "<name>.speed", so restoreSpeed() sends the last shown value on
    // the next connection.
    defaults_.setDouble(shown, device->name() + ".speed");
    defaults_.synchronize();
}

void FocuserController::focusAction(Direction button, bool pressed) {
    const auto device = focuser();
    if (!device || !device->property(kDirection) || !device->property(kSteps) || button == Direction::None) return;
    // Continuous movement needs both an abort property and a steps field of 0.
    const bool continuous = device->property(kAbort) && steps_.load() == 0;
    // A continuous move starts on press; a stepped move waits for release.
    if (pressed) {
        if (continuous) {
            // A hand move ends the "done at" tracking of a finished autofocus.
            doneFollows_ = false;
            sendMove(device, MoveRules::hold(button));
        }
        return;
    }
    // Releasing a continuous move aborts it; otherwise the release makes one stepped move.
    if (continuous)
        indigo()->setSwitchItem(device->property(kAbort), "ABORT_MOTION", true);
    else
        move(button);
}

void FocuserController::settingsAction(int steps, int backlash, std::optional<int> initialStep,
                                       std::optional<int> finalStep) {
    // Negative steps and backlash count as 0 (-3 becomes 0); the autofocus steps are at least 1 (0
    // becomes 1).
    steps_ = std::max(steps, 0);
    backlash_ = std::max(backlash, 0);
    if (initialStep) initialStep_ = std::max(*initialStep, 1);
    if (finalStep) finalStep_ = std::max(*finalStep, 1);
    // Neighbours are told even without a focuser; values are stored only with one, keyed by its
    // name.
    if (neighbours_.focuserChanged) neighbours_.focuserChanged();
    const auto device = focuser();
    if (!device) return;
    const std::string& name = device->name();
    defaults_.setInteger(steps_.load(), name + ".steps");
    defaults_.setInteger(backlash_.load(), name + ".backlash");
    if (initialStep) defaults_.setInteger(initialStep_.load(), name + ".initialStep");
    if (finalStep) defaults_.setInteger(finalStep_.load(), name + ".finalStep");
}

void FocuserController::stopAction() {
    // The run is ended first, so it cannot send another move after the abort.
    stopRun();
    if (const auto device = focuser(); device && indigo())
        indigo()->setSwitchItem(device->property(kAbort), "ABORT_MOTION", true);
    // The progress shown must not read as if the run went on.
    if (routine_.inProgress() && view_) view_->showAutofocusNotice("Autofocus stopped");
    // Checked before stopping, as the notice only applies to a run that was going on.
    routine_.stop();
    autofocusInProgress_ = false;
    updateGUI();
}

// --- Autofocus -------------------------------------------------------------------------------

void FocuserController::autofocusAction() {
    // The routine can refuse to start, for example outside a preview, so inProgress() decides
    // whether anything changes.
    routine_.start(Neighbours::read(neighbours_.previewInProgress), initialStep_.load(), finalStep_.load(),
                   backlash_.load());
    if (!routine_.inProgress()) return;
    autofocusMoveSent_ = false;
    // An Alert from before the run (the end of an aborted move) is no failure of this run.
    stepsReported_ = false;
    // The previous run's measure must not show in the new run's progress.
    autofocusMeasure_.clear();
    doneFollows_ = false;
    if (view_) view_->showAutofocusNotice(autofocusProgressText(0, {}));
    autofocusInProgress_ = true;
    updateGUI();
}

void FocuserController::autofocus() {
    // Frames that arrive while no run is going on are ignored.
    if (!routine_.inProgress()) return;
    const StarReading star = neighbours_.selectedStar ? neighbours_.selectedStar() : StarReading{};
    const auto device = focuser();
    AutofocusFrame frame;
    // A number the image window has none for reads as 0, as an empty field would.
    frame.starSelected = star.selected;
    frame.peak = star.peak.value_or(0);
    frame.hfd = star.hfd.value_or(0);
    frame.fwhm = star.fwhm.value_or(0);
    const indigo_property_state state = state_.load();
    // A sent move without a report yet reads as Busy; an Alert that predates any FOCUSER_STEPS
    // report of this run reads as Ok. For example, after an aborted move left the state Alert, the
    // first frames of a new run see Ok.
    frame.focuserState = autofocusMoveSent_                               ? INDIGO_BUSY_STATE
                         : state == INDIGO_ALERT_STATE && !stepsReported_ ? INDIGO_OK_STATE
                                                                          : state;
    // Both properties are needed to send a move.
    frame.focuserReady = device && device->property(kDirection) && device->property(kSteps);
    // The injected clock lets tests control the focuser's Busy time.
    frame.time = clock_();
    const auto actions = routine_.frame(frame);
    carryOut(actions);
    showAutofocusOutcome(frame, actions);
}

void FocuserController::showAutofocusOutcome(const AutofocusFrame& frame, const std::vector<AutofocusAction>& actions) {
    // For the log line "Autofocus - quality = X" the prefix is 12 characters long, so "quality =
    // X" is kept; a later matching line replaces an earlier one.
    constexpr std::string_view kPrefix = "Autofocus - ";
    constexpr std::string_view kMeasure = "Autofocus - quality = ";
    for (const AutofocusAction& action : actions)
        if (action.kind == AutofocusAction::Kind::Log && action.text.starts_with(kMeasure))
            autofocusMeasure_ = action.text.substr(kPrefix.size());
    if (!view_) return;
    // While running, the notice shows the group count and the last measure.
    if (routine_.inProgress()) {
        view_->showAutofocusNotice(autofocusProgressText(routine_.stacked(), autofocusMeasure_));
        return;
    }
    const bool aborted = std::any_of(actions.begin(), actions.end(),
                                     [](const AutofocusAction& a) { return a.kind == AutofocusAction::Kind::Abort; });
    if (!aborted) {
        // Done: the final move goes back to where the last group but one was measured.
        doneHfd_ = routine_.settledHfd();
        doneFollows_ = true;
        view_->showAutofocusNotice(autofocusDoneText(position_, doneHfd_));
        return;
    }
    // The log has the routine's own line; the window says what happened and what to do.
    if (!frame.starSelected)
        view_->showAutofocusNotice("Autofocus stopped: the star could no longer be selected on the last frame "
                                   "(too faint, or unselected). Start closer to focus, or with a smaller initial "
                                   "step.");
    else if (frame.focuserState == INDIGO_ALERT_STATE)
        view_->showAutofocusNotice("Autofocus stopped: the focuser reported that its move failed.");
    else
        for (const AutofocusAction& action : actions)
            if (action.kind == AutofocusAction::Kind::Log) view_->showAutofocusNotice(action.text);
}

void FocuserController::carryOut(const std::vector<AutofocusAction>& actions) {
    // Read once, so every action of this frame goes to the same device.
    const auto device = focuser();
    for (const AutofocusAction& action : actions) {
        switch (action.kind) {
        case AutofocusAction::Kind::Direction:
            if (device && indigo()) {
                // The direction is recorded and sent under mutex_, so a hand move on another
                // thread cannot read a stale direction.
                std::lock_guard lock(mutex_);
                // The backlash of the next manual move depends on where autofocus left the gears.
                rules_.record(action.outward ? Direction::Outward : Direction::Inward);
                indigo()->setSwitchItem(device->property(kDirection), action.outward ? "MOVE_OUTWARD" : "MOVE_INWARD",
                                        true);
            }
            break;
        case AutofocusAction::Kind::Steps:
            if (device && indigo()) {
                // Set before the steps are sent, so a frame that arrives before the report reads
                // Busy.
                autofocusMoveSent_ = true;
                indigo()->setNumberItems(device->property(kSteps), {{"STEPS", action.steps}});
            }
            break;
        case AutofocusAction::Kind::Log:
            if (indigo()) indigo()->message(action.text);
            break;
        case AutofocusAction::Kind::Abort:
            // stopAction() also stops the routine, so autofocusInProgress_ below reads false.
            stopAction();
            break;
        }
    }
    // The final move ends the run without a refresh: that move's own update shows it.
    autofocusInProgress_ = routine_.inProgress();
}

// --- Moves -----------------------------------------------------------------------------------

void FocuserController::sendMove(const std::shared_ptr<INDIGO::Device>& device, const FocusMove& move) {
    // Direction first, then steps: the steps value is what starts the move.
    indigo()->setSwitchItem(device->property(kDirection),
                            move.direction == Direction::Inward ? "MOVE_INWARD" : "MOVE_OUTWARD", true);
    indigo()->setNumberItems(device->property(kSteps), {{"STEPS", move.steps}});
}

void FocuserController::move(Direction towards) {
    std::shared_ptr<INDIGO::Device> device;
    std::optional<FocusMove> next;
    {
        std::lock_guard lock(mutex_);
        device = focuser_;
        // Returning before doneFollows_ is touched means a refused move leaves the "done at"
        // tracking on.
        if (!device || !device->property(kDirection) || !device->property(kSteps)) return;
        doneFollows_ = false;
        // Under the lock: the run thread and the main queue may move at the same time, and
        // each move's direction must be recorded before the next one reads it.
        next = rules_.step(towards, steps_.load(), backlash_.load());
        // Sent under the lock too, so the direction and steps pairs of two threads cannot
        // interleave.
        if (next) sendMove(device, *next);
    }
}

void FocuserController::focusOut() {
    move(Direction::Outward);
}

void FocuserController::focusIn() {
    move(Direction::Inward);
}

// --- Multi-step runs -------------------------------------------------------------------------

void FocuserController::startRun(int count, Direction towards) {
    // stopRun() joins the previous thread, so run_ is not joinable when reassigned; assigning over
    // a joinable std::thread terminates.
    stopRun();
    std::lock_guard lock(runMutex_);
    runStop_ = false;
    // Set before the thread starts, so runInProgress() is true as soon as startRun() returns.
    running_ = true;
    run_ = std::thread([this, count, towards] { runLoop(count, towards); });
}

void FocuserController::stopRun() {
    {
        std::lock_guard lock(runMutex_);
        // Set under runMutex_ so that the wait predicate in runLoop() cannot miss it.
        runStop_ = true;
    }
    runWake_.notify_all();
    // Joining is skipped on the run thread itself, since a thread joining itself throws.
    if (run_.joinable() && run_.get_id() != std::this_thread::get_id()) run_.join();
}

void FocuserController::runLoop(int count, Direction towards) {
    // The pacer decides each step from the stop flag, the focuser state and the time since the
    // last move.
    MultiStepPacer pacer(count);
    auto movedAt = std::chrono::steady_clock::now();
    for (;;) {
        MultiStepPacer::Observation seen;
        {
            std::lock_guard lock(runMutex_);
            seen.stopped = runStop_;
        }
        seen.state = state_.load();
        seen.sinceMove =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - movedAt);
        const auto action = pacer.next(seen);
        if (action == MultiStepPacer::Action::Finish) break;
        if (action == MultiStepPacer::Action::SendMove) {
            move(towards);
            pacer.moveSent();
            movedAt = std::chrono::steady_clock::now();
            // Observed again at once after a move, without waiting a poll interval.
            continue;
        }
        std::unique_lock lock(runMutex_);
        // Woken early by stopRun() or a FOCUSER_STEPS report, otherwise after kPoll.
        runWake_.wait_for(lock, MultiStepPacer::kPoll, [this] { return runStop_; });
    }
    running_ = false;
    // The run's end changes what the window enables, on the main queue.
    main_.async([this] { updateGUI(); });
}

// --- Look ------------------------------------------------------------------------------------

std::string FocuserController::focuserState() const {
    return focuserStateText(position_, temperature_, useTemperature_, useFahrenheit_);
}

void FocuserController::showFocuserState() {
    if (!view_) return;
    // With no position, and either no temperature or temperature not used, both the label and the
    // text are cleared.
    if (!position_ && !(useTemperature_ && temperature_)) return view_->showState("", "");
    view_->showState(useTemperature_ ? "Position / temperature" : "Position", focuserState());
}

void FocuserController::showDevices() {
    if (view_) view_->showFocusers(focusers_.titles(), focusers_.selectedIndex(), focusers_.enabled());
}

void FocuserController::updateDeviceList() {
    main_.async([this] {
        showDevices();
        if (deviceListChanged_) deviceListChanged_();
    });
}

void FocuserController::savePreferences() {
    // Only a changed unit redraws the state text; the controls are refreshed either way.
    const bool fahrenheit = defaults_.boolForKey("useFahrenheit", false);
    if (fahrenheit != useFahrenheit_) {
        useFahrenheit_ = fahrenheit;
        showFocuserState();
    }
    updateGUI();
}

void FocuserController::updateGUI() {
    const bool preview = Neighbours::read(neighbours_.previewInProgress);
    const bool capture = Neighbours::read(neighbours_.captureInProgress);
    const bool sequence = Neighbours::read(neighbours_.sequenceInProgress);
    const bool star = Neighbours::read(neighbours_.starSelected);
    const bool autofocus = autofocusInProgress_.load();
    FocuserControls controls;
    // The popup is locked by a preview, a capture or a sequence.
    controls.focusersEnabled = !preview && !capture && !sequence;
    focusers_.setEnabled(controls.focusersEnabled);
    if (focuser()) {
        // Autofocus greys hand moves and step fields, but the Stop button stays enabled. For
        // example, with a preview running, a star selected and no capture, sequence or autofocus,
        // both moves and autofocus are enabled.
        const bool free = !(capture || sequence) && !autofocus;
        controls.moveEnabled = free;
        controls.autofocusEnabled = !capture && preview && !sequence && !autofocus && star;
        controls.autofocusOn = autofocus;
        controls.autofocusHint = autofocusHint(true, capture, sequence, preview, star, autofocus);
        controls.stopEnabled = true;
        // Speed is greyed only by a capture or a sequence, and never before a speed report.
        controls.speedEnabled = speedEnabled_ && !(capture || sequence);
        controls.stepsEnabled = free;
        controls.autofocusStepsEnabled = free;
        explainGreyed(controls, true, preview, capture, sequence, autofocus);
        if (view_) view_->showControls(controls);
    } else {
        // With no focuser, the values are cleared so showFocuserState() below clears the state
        // text.
        position_.reset();
        temperature_.reset();
        controls.autofocusHint = autofocusHint(false, capture, sequence, preview, star, autofocus);
        explainGreyed(controls, false, preview, capture, sequence, autofocus);
        if (view_) {
            view_->showControls(controls);
            // A placeholder range for the slider with no focuser.
            view_->showSpeedRange(0, 1, 1, 1);
            view_->showSpeedText("--");
            view_->showSteps(std::nullopt, std::nullopt);
            view_->showAutofocusSteps(std::nullopt, std::nullopt);
            showFocuserState();
            view_->showStateImage("NSStatusNone");
        }
    }
    // Neighbours are told on every refresh, so they follow every change of the focuser's
    // availability.
    if (neighbours_.focuserChanged) neighbours_.focuserChanged();
    updateDeviceList();
}

// --- Product window --------------------------------------------------------------------------

void ZTFocuserController::awakeFromNib() {
    FocuserController::awakeFromNib();
    // The base class start-up has drawn the state text with temperature, so it is redrawn without
    // it when no focuser will redraw it.
    useTemperature_ = false;
    if (!focuser()) showFocuserState();
}

void ZTFocuserController::updateGUI() {
    const bool preview = Neighbours::read(neighbours_.previewInProgress);
    // A sequence is a chain of capture runs: the focuser stays locked between them too.
    const bool sequence = Neighbours::read(neighbours_.sequenceInProgress);
    // Folding sequence into capture greys everything a capture greys.
    const bool capture = Neighbours::read(neighbours_.captureInProgress) || sequence;
    const bool star = Neighbours::read(neighbours_.starSelected);
    const bool autofocus = autofocusInProgress_.load();
    FocuserControls controls;
    controls.focusersEnabled = !preview && !capture;
    focusers_.setEnabled(controls.focusersEnabled);
    if (focuser()) {
        // The In or Out button is lit only while a move in the last recorded direction is Busy.
        const bool busy = state() == INDIGO_BUSY_STATE;
        // Autofocus moves the focuser itself: no hand moves or changed steps meanwhile.
        controls.moveEnabled = !capture && !autofocus;
        controls.multiEnabled = !capture && !autofocus;
        controls.inOn = direction() == Direction::Inward && busy;
        controls.outOn = direction() == Direction::Outward && busy;
        controls.stopEnabled = true;
        controls.speedEnabled = speedEnabled_ && !capture;
        controls.stepsEnabled = !capture && !autofocus;
        // The autofocus controls follow the general window's rules.
        controls.autofocusEnabled = !capture && preview && !sequence && !autofocus && star;
        controls.autofocusOn = autofocus;
        controls.autofocusHint = autofocusHint(true, capture, sequence, preview, star, autofocus);
        // Also greyed by a running sequence, as in the general window.
        controls.autofocusStepsEnabled = !(capture || sequence) && !autofocus;
        explainGreyed(controls, true, preview, capture, sequence, autofocus);
        if (view_) view_->showControls(controls);
    } else {
        // Temperature is never shown in this window, so only the position is cleared.
        position_.reset();
        controls.autofocusHint = autofocusHint(false, capture, sequence, preview, star, autofocus);
        explainGreyed(controls, false, preview, capture, sequence, autofocus);
        if (view_) {
            view_->showControls(controls);
            view_->showSpeedRange(0, 1, 1, 1);
            view_->showSpeedText("--");
            view_->showSteps(std::nullopt, std::nullopt);
            view_->showAutofocusSteps(std::nullopt, std::nullopt);
            showFocuserState();
            view_->showStateImage("NSStatusNone");
        }
    }
    if (neighbours_.focuserChanged) neighbours_.focuserChanged();
    // The popup's enabled state may have changed: the application device republishes it.
    updateDeviceList();
}

void ZTFocuserController::multiAction(bool rewind) {
    // Without a frame-count source the run is started with 0 moves.
    const int count = neighbours_.frameCount ? neighbours_.frameCount() : 0;
    startRun(count, rewind ? Direction::Inward : Direction::Outward);
    // Refreshed after the run starts, so the window reflects the new run.
    updateGUI();
}

} // namespace zeta::focus
