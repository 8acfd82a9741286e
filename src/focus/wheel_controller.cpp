/*
 * Tracks the filter wheels on the bus and the one chosen, shows its filter names and position, and
 * moves it when the user picks a filter. Bus events read wheel_ under mutex_ and post the work on
 * filters_, selectedFilter_, reachedSlot_, filter_ and the view to main_. When the wheel connects,
 * restore_ decides which slot restoreSlot sends back. handleSlot reports each settled position to
 * restore_, and tellNotBack says when the wheel stayed elsewhere. A wheel lost through deletion or
 * disconnection is recorded as awaited in wheels_ and taken up again when it returns. The
 * neighbours' preview, capture and sequence flags lock the controls in updateGUI and filterAction.
 */
#include "focus/wheel_controller.h"

#include "Common/device_kind.h"
#include "Common/items.h"
#include "Common/property.h"
#include "focus/focus_rules.h"

#include <cmath>

namespace zeta::focus {

using zeta::common::interfaceBits;
using zeta::common::numberValue;
using Source = zeta::common::ConnectionRestore::Source;

namespace {

constexpr const char* kInfo = "INFO";
constexpr const char* kConnection = "CONNECTION";
constexpr const char* kSlot = "WHEEL_SLOT";
constexpr const char* kSlotName = "WHEEL_SLOT_NAME";
// Tested against INFO's interface bits: only devices with this bit set join the wheel list.
constexpr int kWheelBit = 0x10;

// Lets restore_ ask whether the device defines a named property; the device is held by shared
// pointer for as long as the function lives.
zeta::common::ConnectionRestore::Has has(const std::shared_ptr<INDIGO::Device>& device) {
    return [device](std::string_view name) {
        return device->property(name) != nullptr;
    };
}

} // namespace

std::shared_ptr<INDIGO::Device> WheelController::wheel() const {
    // Bus events and the main queue both read and replace wheel_, so it is copied out under the
    // lock.
    std::lock_guard lock(mutex_);
    return wheel_;
}

// Capture and sequence lock the filter choice; a preview does not.
bool WheelController::locked() const {
    return Neighbours::read(neighbours_.sequenceInProgress) || Neighbours::read(neighbours_.captureInProgress);
}

// --- Bus events ------------------------------------------------------------------------------

void WheelController::defineProperty(const std::shared_ptr<INDIGO::Property>& property) {
    // Other properties matter only when they are the slot properties of the chosen, connected
    // wheel.
    if (property->name() != kInfo) {
        // Peers that define the slot properties after reporting the connection (INDI drivers):
        // the definition counts as the first update.
        const auto device = property->device();
        if (device && device == wheel() && device->connected() &&
            (property->name() == kSlotName || property->name() == kSlot)) {
            updateProperty(property);
            // A slot is sent back only when restore_ returns a non-empty answer for this
            // definition.
            if (!restore_.defined(property->name(), has(device)).empty()) restoreSlot(device);
        }
        return;
    }
    const auto bits = interfaceBits(*property);
    // An INFO with no interface bits, or without the wheel bit, is not a wheel.
    if (!bits || (*bits & kWheelBit) == 0) return;
    auto device = property->device();
    main_.async([this, device] {
        // The wheel the window lost is back: taken up again.
        if (wheels_.add(device)) wheelAction();
        updateDeviceList();
    });
}

void WheelController::deleteProperty(const std::shared_ptr<INDIGO::Property>& property) {
    // Only the deletion of INFO means the device left the bus.
    if (property->name() != kInfo) return;
    auto device = property->device();
    main_.async([this, device] {
        const std::string& name = device->name();
        const bool inUse = wheel() == device;
        // The chosen wheel is dropped: its restore is forgotten, the choice goes to entry 0, and
        // its name is awaited so a return can be taken up.
        if (inUse) {
            restore_.lost(name);
            wheels_.select(0);
            wheels_.await(name);
            wheelAction();
        }
        // Gone from the bus, whether in use or awaited since it was disconnected elsewhere.
        if (inUse || wheels_.awaited() == name) tellLoss(indigo(), view_, name, DeviceLoss::WentAway);
        wheels_.remove(name);
        updateDeviceList();
    });
}

void WheelController::takeUpAgain(const std::shared_ptr<INDIGO::Device>& device) {
    {
        std::lock_guard lock(mutex_);
        // Replaces wheel_ without the disconnect and connect requests that wheelAction sends;
        // connects_ is cleared because no connect is awaited.
        wheel_ = device;
    }
    connects_.clear();
    tellTakenUp(indigo(), view_, device->name());
    updateDeviceList();
    // As at its own connection: its filters shown, and the one it was on given back.
    if (const auto connection = device->connectionProperty()) updateProperty(connection);
}

void WheelController::updateProperty(const std::shared_ptr<INDIGO::Property>& property) {
    const auto device = property->device();
    if (!device) return;
    const std::string& name = property->name();
    // For any other device, only a connection report from the awaited wheel counts.
    if (device != wheel()) {
        // The wheel lost as it was disconnected elsewhere (a camera's own wheel with its camera)
        // is connected again: taken up.
        if (name == kConnection && device->connected() && wheels_.awaited() == device->name())
            main_.async([this, device] {
                if (wheels_.connectedAgain(device)) takeUpAgain(device);
            });
        return;
    }
    if (name == kConnection) {
        // A disconnected report is ignored while connects_ still waits for an answer, so it does
        // not drop the wheel.
        if (!device->connected() && connects_.waiting()) return;
        main_.async([this] { filter_.reset(); });
        if (device->connected()) {
            connects_.answered(*device);
            // Taken first, the connection follows where the wheel is from now on.
            const auto steps = restore_.connected(has(device));
            // Names are posted before the slot, so on the main queue the slot is matched against
            // the new names.
            if (auto names = device->property(kSlotName)) handleNames(names);
            if (auto slot = device->property(kSlot)) handleSlot(slot);
            if (steps && !steps->empty()) restoreSlot(device);
            return;
        }
        restore_.reset();
        const DeviceLoss loss = disconnection(*device);
        main_.async([this, device, loss] {
            filters_.clear();
            selectedFilter_ = -1;
            reachedSlot_ = 0;
            bool lost = false;
            bool standIn = false;
            {
                std::lock_guard lock(mutex_);
                // Acts only if this device is still the chosen wheel when the task runs; a wheel
                // chosen since then is left alone.
                if (wheel_ == device) {
                    restore_.lost(device->name());
                    wheel_.reset();
                    wheels_.select(0);
                    standIn = wheels_.await(device->name());
                    lost = true;
                }
            }
            // The wheel it stood in for is back already: taken up again.
            if (standIn) return wheelAction();
            if (lost) tellLoss(indigo(), view_, device->name(), loss);
            updateGUI();
        });
    } else if (name == kSlotName) {
        handleNames(property);
    } else if (name == kSlot) {
        handleSlot(property);
    }
}

void WheelController::handleNames(const std::shared_ptr<INDIGO::Property>& property) {
    std::vector<std::string> names;
    for (const std::string& itemName : property->itemNames()) {
        // An item that is not text still stands for its slot.
        const auto text = property->item<INDIGO::TextItem>(itemName);
        names.push_back(text ? text->value() : itemName);
    }
    auto device = property->device();
    main_.async([this, device, names = std::move(names)]() mutable { updateFilterNames(device, std::move(names)); });
}

// SLOT is truncated toward zero and clamped to ±1000000 before it becomes an int: 3.7 gives 3, and
// 1e9 gives 1000000.
void WheelController::handleSlot(const std::shared_ptr<INDIGO::Property>& property) {
    const auto value = numberValue(property, "SLOT");
    if (!value || !std::isfinite(*value)) return;
    const double truncated = std::trunc(*value);
    const int slot = truncated > 1e6 ? 1000000 : truncated < -1e6 ? -1000000 : static_cast<int>(truncated);
    const indigo_property_state state = property->state();
    auto device = property->device();
    main_.async([this, device, slot, state] { updateSelectedFilter(device, slot, state); });
    // Busy reports only update the view; restore_ hears only settled positions.
    if (state == INDIGO_BUSY_STATE) return;
    const auto refusal = restore_.reported(device->name(), kSlot, zeta::common::ConnectionRestore::reportOf(state),
                                           {{"SLOT", truncated}});
    // The first value of the refusal is the slot that was asked for; chosen marks a slot picked
    // here rather than one the wheel was on.
    if (refusal && !refusal->values.empty())
        main_.async([this, device, slot, asked = static_cast<int>(refusal->values.front().second),
                     chosen = refusal->source == Source::Chosen] { tellNotBack(device, asked, slot, chosen); });
}

void WheelController::restoreSlot(const std::shared_ptr<INDIGO::Device>& device) {
    const auto property = device->property(kSlot);
    if (!property || !indigo()) return;
    const auto wanted = restore_.wanted(device->name(), kSlot);
    if (!wanted) return;
    // Recorded with restore_ before it is sent, so the report that follows can be compared with
    // it.
    restore_.sent(device->name(), kSlot, wanted->values, wanted->source);
    indigo()->setNumberItems(property, wanted->values);
}

void WheelController::tellNotBack(const std::shared_ptr<INDIGO::Device>& device, int asked, int slot, bool chosen) {
    if (wheel() != device || !indigo()) return;
    // Quotes the name of the filter in that slot, or falls back to "slot N".
    const auto name = [&](int s) {
        for (const Filter& f : filters_)
            if (f.slot == s) return "'" + f.name + "'";
        return "slot " + std::to_string(s);
    };
    const std::string text = "'" + device->name() + "' did not go back to " + name(asked) +
                             (chosen ? " chosen here" : " it was on") + ": it is on " + name(slot);
    indigo()->message(text);
    if (view_) view_->showNotice(text);
}

void WheelController::updateFilterNames(const std::shared_ptr<INDIGO::Device>& device, std::vector<std::string> names) {
    if (wheel() != device) return;
    // The remembered index survives only while it is within the new list; otherwise it is looked
    // up again from reachedSlot_.
    const int remembered = selectedFilter_;
    filters_.clear();
    for (std::size_t i = 0; i < names.size(); ++i)
        filters_.push_back({std::move(names[i]), static_cast<int>(i) + 1});
    selectedFilter_ = remembered < static_cast<int>(filters_.size()) ? remembered : -1;
    if (selectedFilter_ < 0 && reachedSlot_ > 0) {
        for (std::size_t i = 0; i < filters_.size(); ++i) {
            if (filters_[i].slot != reachedSlot_) continue;
            selectedFilter_ = static_cast<int>(i);
            filter_ = filters_[i].name;
        }
    }
    updateGUI();
}

void WheelController::updateSelectedFilter(const std::shared_ptr<INDIGO::Device>& device, int slot,
                                           indigo_property_state state) {
    if (wheel() != device || !indigo()) return;
    const std::string& wheelName = device->name();
    // A slot of 0 or below, or a busy state, is treated as moving, and all selection state is
    // cleared.
    if (slot <= 0 || state == INDIGO_BUSY_STATE) {
        reachedSlot_ = 0;
        selectedFilter_ = -1;
        filter_.reset();
        updateGUI();
        indigo()->message("'" + wheelName + "' is moving");
        return;
    }
    reachedSlot_ = slot;
    selectedFilter_ = -1;
    filter_.reset();
    for (std::size_t i = 0; i < filters_.size(); ++i) {
        if (filters_[i].slot == slot) {
            selectedFilter_ = static_cast<int>(i);
            filter_ = filters_[i].name;
        }
    }
    // Used once: this report consumes it, so a later alert does not name an old request.
    const int requested = requestedSlot_;
    requestedSlot_ = 0;
    updateGUI();
    if (state == INDIGO_ALERT_STATE) {
        // The wheel refused or failed the move; the slot it reports is where it stayed.
        std::string line = "'" + wheelName + "' failed to move";
        for (const Filter& f : filters_)
            if (requested > 0 && f.slot == requested) line += " to '" + f.name + "'";
        indigo()->message(line);
    } else if (filter_) {
        indigo()->message("'" + *filter_ + "' selected in '" + wheelName + "'");
    } else {
        indigo()->message("Slot " + std::to_string(slot) + " selected in '" + wheelName + "'");
    }
}

// --- Actions ---------------------------------------------------------------------------------

void WheelController::selectWheel(int index) {
    wheels_.choose(index);
    wheelAction();
}

void WheelController::wheelAction() {
    if (wheels_.selectedIndex() >= 0 && indigo()) indigo()->message("'" + wheels_.selectedTitle() + "' selected");
    std::shared_ptr<INDIGO::Device> old;
    {
        std::lock_guard lock(mutex_);
        // wheel_ stays empty until the new device is stored, so updateGUI below sees no wheel and
        // clears the filter state.
        old.swap(wheel_);
    }
    auto device = wheels_.selectedDevice();
    if (device)
        connects_.requested(device == old);
    else
        connects_.clear();
    // The old wheel is disconnected even when it is chosen again, and then connected below.
    if (old && indigo()) indigo()->setSwitchItem(old->connectionProperty(), "DISCONNECTED", true);
    restore_.reset();
    if (view_) view_->showNotice({});
    requestedSlot_ = 0;
    updateGUI();
    {
        std::lock_guard lock(mutex_);
        wheel_ = device;
    }
    if (device && indigo()) {
        indigo()->setSwitchItem(device->property("CONFIG"), "LOAD", true);
        indigo()->setSwitchItem(device->connectionProperty(), "CONNECTED", true);
        indigo()->setSwitchItem(device->property("CONFIG"), "LOAD", true);
    }
    updateDeviceList();
}

void WheelController::filterAction(int index) {
    const auto device = wheel();
    if (!device || !indigo()) return;
    // An index outside the list, or a locked wheel, redraws the view with the selection it had.
    if (index < 0 || index >= static_cast<int>(filters_.size()) || locked()) {
        showFilters(); // the view shows the selection it had
        return;
    }
    const int slot = filters_[static_cast<std::size_t>(index)].slot;
    // restore_ holds the chosen slot before the move is sent, so a later report is judged against
    // it.
    restore_.hold(device->name(), kSlot, {{"SLOT", static_cast<double>(slot)}});
    if (view_) view_->showNotice({});
    if (const auto property = device->property(kSlot)) {
        // requestedSlot_ lets a failed move name its target; reachedSlot_ stays 0 until the wheel
        // reports.
        requestedSlot_ = slot;
        reachedSlot_ = 0;
        indigo()->setNumberItems(property, {{"SLOT", static_cast<double>(slot)}});
    }
    selectedFilter_ = -1;
    updateGUI();
}

// --- Look ------------------------------------------------------------------------------------

void WheelController::showFilters() {
    if (!view_) return;
    std::vector<std::string> names;
    names.reserve(filters_.size());
    for (const Filter& f : filters_)
        names.push_back(f.name);
    view_->showFilters(names, selectedFilter_, filtersEnabled_);
}

void WheelController::updateGUI() {
    const bool preview = Neighbours::read(neighbours_.previewInProgress);
    const bool capture = Neighbours::read(neighbours_.captureInProgress);
    const bool sequence = Neighbours::read(neighbours_.sequenceInProgress);
    // Choosing a wheel is disabled during a preview, a capture or a sequence; filters only during
    // a capture or a sequence.
    wheels_.setEnabled(!preview && !capture && !sequence);
    const bool chosen = wheel() != nullptr;
    if (chosen) {
        filtersEnabled_ = !sequence && !capture;
    } else {
        filter_.reset();
        filters_.clear();
        selectedFilter_ = -1;
        reachedSlot_ = 0;
        filtersEnabled_ = false;
    }
    showFilters();
    if (view_)
        view_->showHints(deviceChoiceHint("wheel", preview, capture, sequence),
                         filtersEnabled_ ? std::string() : deviceUseHint("wheel", chosen, capture, sequence, false));
    updateDeviceList();
}

void WheelController::updateDeviceList() {
    // Always posted, even from the main queue, so the view and deviceListChanged_ run only there.
    main_.async([this] {
        if (view_) view_->showWheels(wheels_.titles(), wheels_.selectedIndex(), wheels_.enabled());
        if (deviceListChanged_) deviceListChanged_();
    });
}

} // namespace zeta::focus
