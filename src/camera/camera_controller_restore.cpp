// The camera window's restore on each connection of its camera: the saved configuration, the
// settings stored per camera and the binning and frame chosen in this run (or, for a camera
// that went away and is back, what it held then), as the steps of its ConnectionRestore come
// due; then the frames asked for and the duration shown.

#include "Common/device.h"
#include "Common/items.h"
#include "camera/camera_controller.h"
#include "camera/controller_items.h"
#include "camera/cooler_text.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace zeta::camera {

namespace {

using Values = zeta::common::ConnectionRestore::Values;
using Source = zeta::common::ConnectionRestore::Source;

// What a connection restores: the settings stored per camera, then the binning and frame the
// user chose in this run (a camera that comes back has forgotten them).
enum Step { ModeStep = 1, OffsetStep, GainStep, GammaStep, CoolerStep, FrameTypeStep, BinStep, FrameStep };

constexpr zeta::common::RestoreStep kCameraSteps[] = {
    {ModeStep, "CCD_MODE"},
    {OffsetStep, "CCD_OFFSET"},
    {GainStep, "CCD_GAIN"},
    {GammaStep, "CCD_GAMMA"},
    {CoolerStep, "CCD_COOLER", "CCD_TEMPERATURE"},
    {FrameTypeStep, "CCD_FRAME_TYPE"},
    {BinStep, "CCD_BIN"},
    {FrameStep, "CCD_FRAME"},
};

// Whether the camera's steps restore the property: what the camera holds of it is followed.
bool restored(std::string_view name) {
    for (const auto& step : kCameraSteps)
        if (step.property == name || step.with == name) return true;
    return false;
}

// What the camera holds: the switches' states, and the numbers' values (the cooler's
// set-point, which its reading approaches).
Values heldValues(const INDIGO::Property& property) {
    Values values;
    for (const std::string& name : property.itemNames()) {
        if (const auto item = property.item<INDIGO::NumberItem>(name))
            values.emplace_back(name, property.name() == "CCD_TEMPERATURE" ? item->target() : item->value());
        else if (const auto sw = property.item<INDIGO::SwitchItem>(name))
            values.emplace_back(name, sw->value() ? 1 : 0);
    }
    return values;
}

} // namespace

std::vector<zeta::common::RestoreStep> cameraRestoreTable(std::vector<zeta::common::RestoreStep> more) {
    std::vector<zeta::common::RestoreStep> table(std::begin(kCameraSteps), std::end(kCameraSteps));
    table.insert(table.end(), more.begin(), more.end());
    return table;
}

namespace {

std::string valueText(const zeta::common::ConnectionRestore::Values& values, std::string_view property) {
    const auto value = [&](std::string_view name) {
        for (const auto& [item, number] : values)
            if (item == name) return std::to_string(static_cast<long long>(std::llround(number)));
        return std::string("?");
    };
    if (property == "CCD_BIN") return value("HORIZONTAL") + " x " + value("VERTICAL");
    return value("WIDTH") + " x " + value("HEIGHT") + " at " + value("LEFT") + ", " + value("TOP");
}

// A frame without a width or a height.
bool emptyFrame(const zeta::common::ConnectionRestore::Values& frame) {
    for (const auto& [item, value] : frame)
        if ((item == "WIDTH" || item == "HEIGHT") && !(value >= 1)) return true;
    return false;
}

// A frame that reaches past a sensor of this size (one told: both sides above 0).
bool beyondSensor(const zeta::common::ConnectionRestore::Values& frame, std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) return false;
    double left = 0, top = 0, w = 0, h = 0;
    for (const auto& [item, value] : frame) {
        if (item == "LEFT") left = value;
        if (item == "TOP") top = value;
        if (item == "WIDTH") w = value;
        if (item == "HEIGHT") h = value;
    }
    return left + w > static_cast<double>(width) || top + h > static_cast<double>(height);
}

} // namespace

void CameraController::redispatch(const std::shared_ptr<INDIGO::Device>& device, const char* name) {
    if (auto property = device->property(name)) updateProperty(property);
}

void CameraController::restoreSwitch(const std::shared_ptr<INDIGO::Device>& device, const char* property,
                                     const char* setting) {
    const auto held = device->property(property);
    const std::string key = deviceKey(device->name(), setting);
    if (!held || !defaults_.objectForKey(key)) return;
    restore_.asked(device->name(), property);
    sendSwitch(held, defaults_.stringForKey(key, ""));
}

void CameraController::restoreNumber(const std::shared_ptr<INDIGO::Device>& device, const char* property,
                                     const char* item, const char* setting) {
    const auto held = device->property(property);
    const std::string key = deviceKey(device->name(), setting);
    if (!held || !defaults_.objectForKey(key)) return;
    restore_.asked(device->name(), property);
    sendNumbers(held, {{item, defaults_.doubleForKey(key, 0)}});
}

void CameraController::restoreCooler(const std::shared_ptr<INDIGO::Device>& device) {
    const auto cooler = device->property("CCD_COOLER");
    const auto temperature = device->property("CCD_TEMPERATURE");
    const std::string key = deviceKey(device->name(), "temperature");
    if (!defaults_.objectForKey(key)) {
        // The user never set this camera's cooler here: it stays as the camera has it, and the
        // box says whether it is off or what it cools to.
        if (const auto off = switchItem(cooler, "OFF"); off && off->value()) {
            onMain([this] {
                if (view_ && view_->hasCooler()) view_->showCoolerText(kOff);
            });
        } else if (const auto on = switchItem(cooler, "ON"); on && on->value()) {
            if (const auto setpoint = numberItem(temperature, "TEMPERATURE")) {
                onMain([this, t = setpoint->target()] {
                    if (view_ && view_->hasCooler())
                        view_->showCoolerText(formatSetpoint(useFarenheit_ ? celsiusToFahrenheit(t) : t));
                });
            }
        }
        return;
    }
    restore_.asked(device->name(), "CCD_COOLER");
    restore_.asked(device->name(), "CCD_TEMPERATURE");
    if (defaults_.stringForKey(key, kOff) == kOff) {
        sendSwitch(cooler, "OFF");
        onMain([this] {
            if (view_ && view_->hasCooler()) view_->showCoolerText(kOff);
        });
        return;
    }
    const double t = defaults_.doubleForKey(key, 0);
    sendSwitch(cooler, "ON");
    sendNumbers(temperature, {{"TEMPERATURE", t}});
    onMain([this, t] {
        if (view_ && view_->hasCooler())
            view_->showCoolerText(formatSetpoint(useFarenheit_ ? celsiusToFahrenheit(t) : t));
    });
}

void CameraController::connectionStep(const std::shared_ptr<INDIGO::Device>& device) {
    {
        std::lock_guard lock(mutex_);
        mode_.reset();
        frameType_.reset();
    }
    if (!device->connected()) {
        restore_.reset();
        askedFrame_.reset();
        bool failed = false;
        {
            std::lock_guard lock(mutex_);
            // Before the camera has answered every connection asked of it, a disconnected
            // report is its old state or the answer to our own disconnect (choosing the same
            // camera again); only a failed connection (Alert) drops it then.
            const auto connection = device->connectionProperty();
            failed = connection && connection->state() == INDIGO_ALERT_STATE;
            if (connects_.waiting() && !failed) return;
        }
        onMain([this, device, failed] { dropCamera(device, failed); });
        return;
    }
    connects_.answered(*device);
    // One load of the saved configuration per connection, then the stored settings over it:
    // a connection reported again (Busy, then Ok) must not load the configuration over values
    // the user has set since. The frames are asked for at every report: the camera may have
    // defined CCD_IMAGE only since the last one.
    const auto steps = restore_.connected(propertiesOf(device));
    if (!steps) {
        turnTransferOn(device);
        return;
    }
    if (auto config = device->property("CONFIG")) sendSwitch(config, "LOAD");
    for (const char* name : {"CCD_COOLER_POWER", "CCD_INFO", "CCD_FRAME", "CCD_BIN"})
        redispatch(device, name);
    for (int step : *steps)
        restoreStep(step, device);
    turnTransferOn(device);
    connectionRestored(device);
    onMain([this, device] { restoreDuration(device); });
}

void CameraController::restoreStep(int step, const std::shared_ptr<INDIGO::Device>& device) {
    // The camera's own values are taken first, then the stored ones asked for.
    switch (step) {
    case ModeStep:
        redispatch(device, "CCD_MODE");
        if (!giveBack(device, "CCD_MODE")) restoreSwitch(device, "CCD_MODE", "mode");
        break;
    case OffsetStep:
    case GainStep:
    case GammaStep: {
        const GroupNames names = namesOf(step == OffsetStep ? Group::Offset
                                         : step == GainStep ? Group::Gain
                                                            : Group::Gamma);
        redispatch(device, names.property);
        if (!giveBack(device, names.property)) restoreNumber(device, names.property, names.item, names.setting);
        break;
    }
    case CoolerStep:
        if (!coolerShownFor(device)) break;
        redispatch(device, "CCD_COOLER");
        redispatch(device, "CCD_TEMPERATURE");
        if (!giveBackCooler(device)) restoreCooler(device);
        break;
    case FrameTypeStep:
        redispatch(device, "CCD_FRAME_TYPE");
        if (!giveBack(device, "CCD_FRAME_TYPE")) restoreSwitch(device, "CCD_FRAME_TYPE", "frameType");
        break;
    case BinStep:
        giveBack(device, "CCD_BIN");
        break;
    case FrameStep:
        giveBack(device, "CCD_FRAME");
        break;
    default:
        break;
    }
}

std::optional<Values> CameraController::giveBack(const std::shared_ptr<INDIGO::Device>& device, const char* name) {
    const auto property = device->property(name);
    const auto wanted = property ? restore_.wanted(device->name(), name) : std::nullopt;
    if (!wanted) return std::nullopt;
    // Only the items the camera has now; of a switch, the one that was on.
    Values values;
    for (const auto& [item, value] : wanted->values) {
        if (property->type() == INDIGO_SWITCH_VECTOR) {
            if (value != 0 && switchItem(property, item.c_str())) values.emplace_back(item, 1);
        } else if (numberItem(property, item.c_str())) {
            values.emplace_back(item, value);
        }
    }
    if (values.empty() || (property->type() == INDIGO_SWITCH_VECTOR && values.size() != 1)) return std::nullopt;
    restore_.sent(device->name(), name, values, wanted->source);
    if (property->type() == INDIGO_SWITCH_VECTOR)
        sendSwitch(property, values.front().first);
    else
        sendNumbers(property, values);
    return values;
}

bool CameraController::giveBackCooler(const std::shared_ptr<INDIGO::Device>& device) {
    const auto cooler = giveBack(device, "CCD_COOLER");
    if (!cooler) return false;
    std::string text = kOff;
    if (cooler->front().first == "ON") {
        const auto setpoint = giveBack(device, "CCD_TEMPERATURE");
        const auto now = numberItem(device->property("CCD_TEMPERATURE"), "TEMPERATURE");
        const double t = setpoint ? setpoint->front().second : now ? now->target() : 0;
        text = formatSetpoint(useFarenheit_ ? celsiusToFahrenheit(t) : t);
    }
    onMain([this, text] {
        if (view_ && view_->hasCooler()) view_->showCoolerText(text);
    });
    return true;
}

void CameraController::noteHeld(const std::shared_ptr<INDIGO::Property>& property) {
    const std::string& name = property->name();
    if (property->state() == INDIGO_BUSY_STATE || !restored(name)) return;
    const auto reported = heldValues(*property);
    const auto refusal = restore_.reported(property->device()->name(), name,
                                           zeta::common::ConnectionRestore::reportOf(property->state()), reported);
    if (!refusal || (name != "CCD_BIN" && name != "CCD_FRAME")) return;
    const bool bin = name == "CCD_BIN";
    // A driver may keep the values it refused in its property: what it goes on with is what
    // it reported before them, and it is put back on that, or a frame it cannot take stays
    // set for the next exposure (an INDI simulator ends on it).
    std::optional<Values> back = refusal->before;
    // A frame of no size (INDI defines its frame as zeros before it tells it) is none to go
    // back to: the sensor's whole frame is.
    if (back && !bin && emptyFrame(*back)) {
        back.reset();
        if (ccdWidth() > 0 && ccdHeight() > 0)
            back = Values{{"LEFT", 0},
                          {"TOP", 0},
                          {"WIDTH", static_cast<double>(ccdWidth())},
                          {"HEIGHT", static_cast<double>(ccdHeight())}};
    }
    if (back && valueText(*back, name) != valueText(reported, name)) sendNumbers(property, *back);
    const Values& holds = back ? *back : reported;
    std::string text = "'" + property->device()->name() + "' did not take back the " + (bin ? "binning " : "frame ") +
                       valueText(refusal->values, name) +
                       (refusal->source == Source::Chosen ? " chosen here" : " it had");
    if (!bin && beyondSensor(refusal->values, ccdWidth(), ccdHeight()))
        text += ", which its sensor of " + std::to_string(ccdWidth()) + " x " + std::to_string(ccdHeight()) +
                " cannot hold";
    text += ": it is " + valueText(holds, name);
    message(text);
    onMain([this, text] {
        if (view_) view_->showInputProblem(text);
    });
}

void CameraController::turnTransferOn(const std::shared_ptr<INDIGO::Device>& device) {
    const auto image = device->property("CCD_IMAGE");
    if (!image) return;
    // Counted, so that a switch-off still pending from this camera's last selection does not
    // follow it.
    std::lock_guard lock(background_->mutex);
    ++background_->transfersOn;
    sendEnableBLOB(image, true);
}

void CameraController::restoreDuration(const std::shared_ptr<INDIGO::Device>& device) {
    if (view_) view_->showDuration(defaults_.doubleForKey(deviceKey(device->name(), "duration"), view_->duration()));
    durationEnabled_ = true;
    state_.store(0);
    onMain([this] { updateStateImage(); });
    updateGUI();
}

} // namespace zeta::camera
