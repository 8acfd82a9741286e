/*
 * Runs the camera window for an INDIGO client: it lists the cameras, connects the chosen one,
 * follows its properties and sends the user's settings. Property events arrive on the bus thread
 * through defineProperty(), updateProperty() and deleteProperty(). Those handlers read values at
 * once, store them in atomics or under mutex_, and pass them to onMain() closures that update the
 * CameraView. Choosing a camera disconnects the previous one, clears the controls and geometry,
 * then loads the new camera's configuration and connects it. The window's actions check their
 * input, send requests, and store each value in the defaults under "<device>.<setting>".
 */
#include "camera/camera_controller.h"

#include "Common/device.h"
#include "Common/device_kind.h"
#include "Common/items.h"
#include "Common/property.h"
#include "camera/controller_items.h"
#include "camera/cooler_text.h"
#include "image_window/image_controller.h"
#include "platform/constants.h"
#include "platform/dispatch.h"
#include "platform/gui/named_image.h"
#include "platform/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace zeta::camera {

namespace {

// A geometry value as a whole number, truncated toward zero; 0 where it has no integer form.
std::int64_t whole(double value) {
    // A cast of a non-finite value or one outside the int64 range would be undefined, so such
    // values give 0. For example, 1919.7 gives 1919 and -0.9 gives 0.
    if (!std::isfinite(value) || value >= 9.2e18 || value <= -9.2e18) return 0;
    return static_cast<std::int64_t>(value);
}

// Formats one double with a printf format into a 64-byte buffer; snprintf cuts off longer text.
std::string degrees(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

CameraController::CameraController(zeta::platform::UserDefaults& defaults,
                                   std::vector<zeta::common::RestoreStep> moreSteps)
    : defaults_(defaults), restore_(cameraRestoreTable(std::move(moreSteps))) {}

CameraController::~CameraController() {
    retireBackgroundRequests();
}

void CameraController::retireBackgroundRequests() {
    // Under the gate's mutex, background requests queued by cameraAction() see live as false and
    // send nothing, even if they run after this object is gone.
    std::lock_guard lock(background_->mutex);
    background_->live = false;
}

void CameraController::setView(CameraView* view) {
    view_ = view;
    // Set together with the view, and stored atomically; a null view counts as having no cooler.
    coolerPresent_.store(view != nullptr && view->hasCooler());
}

void CameraController::setCamerasPopUpEnabled(bool enabled) {
    cameras_.setEnabled(enabled);
    updateDeviceList();
}

// For example, device "Cam" and setting "mode" give "Cam.mode".
std::string CameraController::deviceKey(const std::string& device, const char* setting) {
    return device + "." + setting;
}

void CameraController::message(std::string_view text) {
    // Without a client the message is dropped.
    if (indigo()) indigo()->message(text);
}

std::shared_ptr<INDIGO::Device> CameraController::camera() const {
    // camera_ is guarded by mutex_ because bus events and main-thread actions both reach it;
    // callers get their own shared_ptr.
    std::lock_guard lock(mutex_);
    return camera_;
}

void CameraController::setCamera(std::shared_ptr<INDIGO::Device> device) {
    std::lock_guard lock(mutex_);
    camera_ = std::move(device);
    // A new camera, or none, starts with no restore progress, no awaited frame, and no last-frame
    // time for the frame rate.
    restore_.reset();
    askedFrame_.reset();
    lastFrame_.reset();
}

bool CameraController::sameCamera(const std::shared_ptr<INDIGO::Device>& device) const {
    std::lock_guard lock(mutex_);
    // A null device never matches, even while no camera is chosen.
    return camera_ && camera_ == device;
}

std::optional<std::string> CameraController::mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

std::optional<std::string> CameraController::frameType() const {
    std::lock_guard lock(mutex_);
    return frameType_;
}

void CameraController::setState(indigo_property_state state) {
    state_.store(static_cast<int>(state));
    // The state is stored at once on the calling thread; the status image follows on the main
    // thread.
    onMain([this] { updateStateImage(); });
}

int CameraController::frameCount() const {
    // The view's count as an int. No view, NaN or a negative count gives 0, and counts above
    // INT_MAX are clamped; for example, 12.7 gives 12.
    const double count = view_ ? view_->count() : 0;
    if (!std::isfinite(count) || count < 0) return 0;
    return count > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(count);
}

bool CameraController::canQuit() {
    // Quitting is held back while a preview or a capture runs.
    return !previewInProgress() && !captureInProgress();
}

// --- Requests --------------------------------------------------------------------------------

void CameraController::sendSwitch(const std::shared_ptr<INDIGO::Property>& property, const std::string& item) {
    // Each sender does nothing without a client. sendSwitch sets its item to on each time.
    if (indigo()) indigo()->setSwitchItem(property, item, true);
}

void CameraController::sendNumbers(const std::shared_ptr<INDIGO::Property>& property,
                                   const INDIGO::NumberValues& values) {
    if (indigo()) indigo()->setNumberItems(property, values);
}

void CameraController::sendEnableBLOB(const std::shared_ptr<INDIGO::Property>& property, bool enable) {
    if (indigo()) indigo()->enableBLOB(property, enable);
}

// --- Start-up ----------------------------------------------------------------------------------

void CameraController::showCoolerUnit() {
    // The label and the set-point choices follow the unit held in useFarenheit_.
    view_->showCoolerLabel(useFarenheit_ ? "Cooler (°F):" : "Cooler (°C):");
    view_->showCoolerItems(useFarenheit_ ? FAHRENHEIT_SETPOINTS() : CELSIUS_SETPOINTS());
}

void CameraController::awakeFromNib() {
    // The unit and time-lapse controls are filled only when the view has them. The last step takes
    // up whatever camera is selected.
    if (view_->hasCooler()) {
        useFarenheit_ = defaults_.boolForKey("useFahrenheit", false);
        showCoolerUnit();
    }
    if (view_->hasTimelapse()) {
        view_->showTimelapseItems(TIME_LAPSE_INTERVALS());
        view_->showTimelapse(defaults_.doubleForKey("timelapse", 0));
    }
    view_->showNameTemplate(defaults_.stringForKey("nameTemplate", "IMG"));
    cameraAction();
}

// --- Camera list ---------------------------------------------------------------------------------

void CameraController::defineProperty(const std::shared_ptr<INDIGO::Property>& property) {
    // INFO only decides whether a device joins the camera list. A device whose interface bits are
    // missing or lack 0x02 is skipped; any other is added on the main thread.
    if (property->name() == "INFO") {
        const auto bits = zeta::common::interfaceBits(*property);
        if (!bits || (*bits & 0x02) == 0) return;
        onMain([this, device = property->device()] { addCamera(device); });
        return;
    }
    // Devices that define their properties after reporting the connection (INDI drivers do)
    // are followed as if the property had been updated, and get their stored setting then.
    if (property->name() == "CONNECTION" || !sameCamera(property->device())) return;
    updateProperty(property);
    const auto& device = property->device();
    if (property->name() == "CCD_IMAGE") {
        // Defined after the connection step ran (an INDI driver defines it after reporting
        // the connection): the frames are asked for now, or none would ever come.
        if (restore_.applied() && device->connected()) turnTransferOn(device);
        return;
    }
    // Once per connection and step: definitions sent again (an INDI server does so whenever
    // any client asks) restore nothing more.
    for (int step : restore_.defined(property->name(), propertiesOf(device)))
        restoreStep(step, device);
}

// Only the removal of INFO means the device is gone; the removal of any other property is ignored.
void CameraController::deleteProperty(const std::shared_ptr<INDIGO::Property>& property) {
    if (property->name() != "INFO") return;
    onMain([this, device = property->device()] { removeCamera(device); });
}

void CameraController::addCamera(const std::shared_ptr<INDIGO::Device>& device) {
    // The camera the window lost is back: taken up as at any choice, its settings applied
    // when it reports the connection.
    if (cameras_.add(device)) cameraAction();
    updateDeviceList();
}

void CameraController::removeCamera(const std::shared_ptr<INDIGO::Device>& device) {
    const std::string& name = device->name();
    // Losing the chosen camera selects the empty entry and awaits the camera by name, so
    // addCamera() takes it up again when it returns.
    if (sameCamera(device)) {
        restore_.lost(name);
        cameras_.select(0);
        cameras_.await(name);
        loseCamera("'" + name + "' went away");
    }
    // The notice is built only for the awaited device. runLost_ tells whether a preview or capture
    // was running when it went.
    if (cameras_.awaited() == name)
        goneNotice_ = "'" + name + (runLost_ ? "' went away and the run stopped." : "' went away.") +
                      " It is taken up again when it comes back.";
    cameras_.remove(name);
    updateGUI();
}

void CameraController::dropCamera(const std::shared_ptr<INDIGO::Device>& device, bool failed) {
    // Another camera may have been chosen since the drop was reported: that one stays.
    if (!sameCamera(device)) return;
    restore_.lost(device->name());
    // Not followed any more, nor told to disconnect: it has.
    setCamera(nullptr);
    // Nothing is selected, but the name stays awaited.
    cameras_.select(0);
    cameras_.await(device->name());
    updateGUI();
    // setCamera(nullptr) ran first, so the cameraAction() inside loseCamera() finds no previous
    // camera and sends no disconnect.
    loseCamera("'" + device->name() + "' disconnected");
    // Still on the bus, it is not taken up again by itself: the user chooses it. A connection
    // that failed was not disconnected by anyone.
    if (failed) return;
    goneNotice_ = "'" + device->name() + "' was disconnected outside " + APP_NAME() +
                  (runLost_ ? " and the run stopped." : ".") + " Choose it again to use it.";
    updateGUI();
}

void CameraController::loseCamera(std::string reason) {
    // Once a loss has interrupted a run, runLost_ stays set until a choice clears it in
    // cameraAction(). lossReason_ is set only for the length of that call.
    runLost_ = runLost_ || previewInProgress() || captureInProgress();
    lossReason_ = std::move(reason);
    cameraAction();
    lossReason_.clear();
}

void CameraController::selectCamera(int index) {
    cameras_.choose(index);
    cameraAction();
}

void CameraController::cameraAction() {
    // A choice (the user's, a remote client's, or the camera back) ends the wait.
    if (!cameras_.awaited()) {
        goneNotice_.clear();
        runLost_ = false;
    }
    if (cameras_.selectedIndex() >= 0) message("'" + cameras_.selectedTitle() + "' selected");
    const auto previous = camera();
    if (previous) {
        setCamera(nullptr);
        if (auto image = previous->property("CCD_IMAGE"))
            // The gate, not a weak check: the controller (and its client) may be going away
            // on another thread while this runs. Under the gate too: a camera chosen again
            // whose new connection turned the transfer on before this ran keeps it on.
            dispatch::globalQueue().async(
                [this, gate = background_, image, name = previous->name(), onBefore = transfersOnSoFar()] {
                    std::lock_guard lock(gate->mutex);
                    if (!gate->live) return;
                    const auto current = camera();
                    if (gate->transfersOn != onBefore && current && current->name() == name) return;
                    sendEnableBLOB(image, false);
                });
        // The disconnect is sent at once; it does not wait for the queued transfer request.
        if (auto connection = previous->connectionProperty()) sendSwitch(connection, "DISCONNECTED");
    }
    // Controls and geometry are cleared before the next camera is set, so none of the previous
    // camera's values show for it.
    resetControls();
    forgetGeometry();
    auto device = cameras_.selectedDevice();
    setCamera(device);
    // connects_ is told whether the same device was chosen again; with no device it is cleared.
    if (device)
        connects_.requested(device == previous);
    else
        connects_.clear();
    if (!device) {
        updateDeviceList();
        return;
    }
    // CONFIG LOAD is sent before CONNECTED, so the driver loads its saved configuration ahead of
    // the connection.
    if (auto config = device->property("CONFIG")) sendSwitch(config, "LOAD");
    if (auto connection = device->connectionProperty()) sendSwitch(connection, "CONNECTED");
    updateDeviceList();
}

void CameraController::resetControls() {
    resetCameraState();
    if (imageController_) imageController_->removeSelection();
    updateGUI();
}

void CameraController::resetCameraState() {
    // Each control flag listed here stays off until the new camera's properties turn it on again.
    modeEnabled_ = offsetEnabled_ = gainEnabled_ = gammaEnabled_ = coolerEnabled_ = durationEnabled_ = false;
    setPreviewInProgress(false);
    setCaptureInProgress(false);
    state_.store(0);
    // As in setState(), the state is stored at once and its image is queued for the main thread.
    onMain([this] { updateStateImage(); });
    fps_.clear();
    exposureDuration_ = 0;
    coolerReading_ = CoolerReading{};
    if (view_) {
        view_->showFps("");
        view_->showProgress(std::nullopt);
    }
}

void CameraController::updateGUI() {
    if (view_) {
        // The frame and binning flags come from values the bus thread stores; the rest are
        // main-thread fields.
        ControlFlags flags;
        flags.cameraListEnabled = cameras_.enabled();
        flags.mode = modeEnabled_;
        flags.frameType = frameTypeEnabled_;
        flags.offset = offsetEnabled_;
        flags.gain = gainEnabled_;
        flags.gamma = gammaEnabled_;
        flags.cooler = coolerEnabled_;
        flags.duration = durationEnabled_;
        flags.frame = frameEnabled();
        flags.binning = binningEnabled();
        view_->showControls(flags);
    }
    updateDeviceList();
}

void CameraController::updateDeviceList() {
    // The list is always redrawn on the main queue, so callers on the bus thread may use this too.
    // The change callback runs there afterwards.
    onMain([this] {
        if (view_) view_->showCameras(cameras_.titles(), cameras_.selectedIndex(), cameras_.enabled());
        if (deviceListChanged_) deviceListChanged_();
    });
}

void CameraController::updateStateImage() {
    if (view_) view_->showState(zeta::platform::statusImageNameForState(state_.load()));
}

// --- Events of the window's camera ------------------------------------------------------------------

void CameraController::updateProperty(const std::shared_ptr<INDIGO::Property>& property) {
    const auto& device = property->device();
    // Events from any device other than the chosen camera are ignored.
    if (!sameCamera(device)) return;
    const std::string& name = property->name();
    noteHeld(property);
    if (name == "CONNECTION") {
        connectionStep(device);
    } else if (name == "CCD_MODE") {
        // Switch and number readings are copied on the bus thread and applied on the main thread,
        // where the view is touched.
        onMain([this, reading = readSwitches(property)] { updateSwitchPopup(reading, true); });
    } else if (name == "CCD_OFFSET" || name == "CCD_GAIN" || name == "CCD_GAMMA") {
        const Group group = name == "CCD_OFFSET" ? Group::Offset : name == "CCD_GAIN" ? Group::Gain : Group::Gamma;
        if (const auto item = numberItem(property, namesOf(group).item)) {
            const NumberReading reading{item->min(), item->max(), item->step(), item->value(), property->readOnly()};
            onMain([this, group, reading] {
                if (view_ && view_->hasGroup(group)) updateGroup(group, reading);
            });
        }
    } else if (name == "CCD_COOLER") {
        // updateCooler() checks only whether the cooler may be set. The reading then combines the
        // device's three cooler properties as they stand now.
        updateCooler(property);
        onMain([this, reading = readCooler(device)] {
            coolerReading_ = reading;
            updateCoolerState();
        });
    } else if (name == "CCD_TEMPERATURE" || name == "CCD_COOLER_POWER") {
        onMain([this, reading = readCooler(device)] {
            coolerReading_ = reading;
            updateCoolerState();
        });
    } else if (name == "CCD_FRAME_TYPE") {
        onMain([this, reading = readSwitches(property)] {
            if (view_ && view_->hasFrameTypes()) updateSwitchPopup(reading, false);
        });
    } else if (name == "CCD_INFO") {
        const auto width = numberItem(property, "WIDTH");
        const auto height = numberItem(property, "HEIGHT");
        const auto pixelSize = numberItem(property, "PIXEL_SIZE");
        if (width && height && pixelSize) {
            // Geometry is stored atomically so sensor() can read it from any thread. The pixel
            // size is also kept in the defaults.
            ccdWidth_.store(whole(width->value()));
            ccdHeight_.store(whole(height->value()));
            pixelSize_.store(pixelSize->value());
            defaults_.setDouble(pixelSize->value(), "pixelSize");
        }
        showSensor();
    } else if (name == "CCD_FRAME") {
        const auto left = numberItem(property, "LEFT");
        const auto top = numberItem(property, "TOP");
        const auto width = numberItem(property, "WIDTH");
        const auto height = numberItem(property, "HEIGHT");
        if (left && top && width && height) {
            frameLeft_.store(whole(left->value()));
            frameTop_.store(whole(top->value()));
            frameWidth_.store(whole(width->value()));
            frameHeight_.store(whole(height->value()));
            // Only a settled report can end the wait for an asked frame, and an alert counts as a
            // refusal.
            if (property->state() != INDIGO_BUSY_STATE)
                askedFrame_.reported({frameLeft_.load(), frameTop_.load(), frameWidth_.load(), frameHeight_.load()},
                                     property->state() == INDIGO_ALERT_STATE);
        }
        frameEnabled_.store(!property->readOnly());
        showSensor();
    } else if (name == "CCD_BIN") {
        const auto horizontal = numberItem(property, "HORIZONTAL");
        const auto vertical = numberItem(property, "VERTICAL");
        if (horizontal && vertical) {
            horizontalBin_.store(whole(horizontal->value()));
            verticalBin_.store(whole(vertical->value()));
            // The largest bin that both axes allow.
            maxBin_.store(std::min(whole(horizontal->max()), whole(vertical->max())));
            defaults_.setInteger(horizontalBin_.load(), "binning");
        }
        // Binning is enabled only when both items exist and the property is writable.
        binningEnabled_.store(horizontal && vertical && !property->readOnly());
        showSensor();
        onMain([this] { updateGUI(); });
    } else if (name == "CCD_EXPOSURE") {
        // The countdown is taken now: by the time the main queue runs, later updates may
        // have written the record.
        if (const auto item = numberItem(property, "EXPOSURE")) {
            const bool busy = property->state() == INDIGO_BUSY_STATE;
            const double remaining = item->value();
            onMain([this, busy, remaining] { updateExposure(busy, remaining); });
        }
    } else if (name == "CCD_IMAGE") {
        // A finished image counts toward the frame rate only during a preview. Its time is taken
        // here, not when the main queue runs.
        if (property->state() == INDIGO_OK_STATE && previewInProgress()) {
            const auto now = std::chrono::steady_clock::now();
            onMain([this, now] { frameArrived(now); });
        }
    }
}

void CameraController::forgetGeometry() {
    // The next camera reports its own on connection; one that reports none must not show the
    // last camera's sensor, nor have its frames judged against it.
    ccdWidth_.store(0);
    ccdHeight_.store(0);
    pixelSize_.store(0);
    frameLeft_.store(0);
    frameTop_.store(0);
    frameWidth_.store(0);
    frameHeight_.store(0);
    // The bins go back to 1 and the maximum bin to 0.
    horizontalBin_.store(1);
    verticalBin_.store(1);
    maxBin_.store(0);
    binningEnabled_.store(false);
    showSensor();
}

SensorInfo CameraController::sensor() const {
    SensorInfo info;
    info.width = ccdWidth();
    info.height = ccdHeight();
    info.pixelSize = pixelSize();
    info.frameLeft = frameLeft();
    info.frameTop = frameTop();
    info.frameWidth = frameWidth();
    info.frameHeight = frameHeight();
    // While a frame request is awaited, its numbers replace the camera's last report, so the boxes
    // keep what the user asked for.
    if (const auto asked = askedFrame_.awaited()) {
        info.frameLeft = (*asked)[0];
        info.frameTop = (*asked)[1];
        info.frameWidth = (*asked)[2];
        info.frameHeight = (*asked)[3];
    }
    info.horizontalBin = horizontalBin();
    info.verticalBin = verticalBin();
    info.maxBin = maxBin_.load();
    return info;
}

void CameraController::showSensor() {
    onMain([this] {
        if (view_) view_->showSensor(sensor());
    });
}

// --- Refreshes -------------------------------------------------------------------------------------

CameraController::SwitchReading CameraController::readSwitches(const std::shared_ptr<INDIGO::Property>& property) {
    // Entries follow item order. When an item's title repeats an earlier one, the earlier entry is
    // removed, the new one is appended, and the selected index shifts to match. For example, items
    // A, B (on), A give: after B, selected 1; the second A removes the first, moving B to 0, then
    // appends A at 1. If the removed entry was the selected one, selected becomes -1. on names the
    // last item that is on.
    SwitchReading reading;
    for (const std::string& name : property->itemNames()) {
        const auto item = property->item<INDIGO::SwitchItem>(name);
        if (!item) continue;
        const std::string title = item->description();
        auto& entries = reading.entries;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].title != title) continue;
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
            if (reading.selected == static_cast<int>(i))
                reading.selected = -1;
            else if (reading.selected > static_cast<int>(i))
                --reading.selected;
            break;
        }
        entries.push_back({title, name});
        if (item->value()) {
            reading.on = name;
            reading.selected = static_cast<int>(entries.size()) - 1;
        }
    }
    reading.readOnly = property->readOnly();
    return reading;
}

void CameraController::updateSwitchPopup(const SwitchReading& reading, bool modes) {
    // The chosen item is stored only when one is on, so a reading with none on keeps the previous
    // mode or frame type.
    if (reading.on) {
        std::lock_guard lock(mutex_);
        (modes ? mode_ : frameType_) = reading.on;
    }
    if (view_) {
        if (modes)
            view_->showModes(reading.entries, reading.selected);
        else
            view_->showFrameTypes(reading.entries, reading.selected);
    }
    (modes ? modeEnabled_ : frameTypeEnabled_) = !reading.readOnly;
    updateGUI();
}

void CameraController::updateGroup(Group group, const NumberReading& reading) {
    // The slider and stepper take the camera's value, while the field shows the slider's value
    // rounded to the step.
    const double step = groupStep(reading.step);
    view_->setGroupRange(group, reading.min, reading.max, step);
    view_->setSliderValue(group, reading.value);
    view_->setStepperValue(group, reading.value);
    view_->showFieldValue(group, roundToStep(view_->sliderValue(group), step));
    const bool enabled = !reading.readOnly;
    switch (group) {
    case Group::Offset:
        offsetEnabled_ = enabled;
        break;
    case Group::Gain:
        gainEnabled_ = enabled;
        break;
    case Group::Gamma:
        gammaEnabled_ = enabled;
        break;
    }
    updateGUI();
}

void CameraController::updateCooler(const std::shared_ptr<INDIGO::Property>& property) {
    // A read-only cooler leaves coolerEnabled_ unchanged; a writable one turns it on.
    if (property->readOnly()) return;
    onMain([this] {
        coolerEnabled_ = true;
        updateGUI();
    });
}

CameraController::CoolerReading CameraController::readCooler(const std::shared_ptr<INDIGO::Device>& device) {
    CoolerReading reading;
    // Each part stays unset when its property or item is missing.
    if (const auto off = switchItem(device->property("CCD_COOLER"), "OFF")) reading.off = off->value();
    if (const auto power = numberItem(device->property("CCD_COOLER_POWER"), "POWER")) reading.power = power->value();
    const auto temperatureProperty = device->property("CCD_TEMPERATURE");
    if (const auto temperature = numberItem(temperatureProperty, "TEMPERATURE")) {
        reading.celsius = temperature->value();
        reading.image = temperatureProperty->stateImageName();
    }
    return reading;
}

void CameraController::updateCoolerState() {
    if (!camera() || !view_ || !view_->hasCooler()) return;
    const CoolerReading& reading = coolerReading_;
    using zeta::platform::wholeNumberText;
    // Whole numbers without "-0": a sensor that settles just below zero reads 0. A cooler the
    // camera reports off says so, in place of its power: the reading may stay where it was (a
    // simulator's does), and Off must not look as if it did nothing.
    std::string text = reading.off ? "Off" : (reading.power ? wholeNumberText(*reading.power) : "--") + " %";
    if (reading.celsius) {
        const double c = *reading.celsius;
        if (useFarenheit_) {
            // For example, -10 °C shows as 14 °F. temperature_ keeps a short form: the number and
            // F, or a blank, the number and C.
            const std::string f = wholeNumberText(c * 1.8 + 32);
            temperature_ = f + "F";
            text += " / " + f + " °F";
        } else {
            temperature_ = " " + wholeNumberText(c) + "C";
            text += " / " + wholeNumberText(c) + " °C";
        }
    } else {
        text += useFarenheit_ ? " / -- °F" : " / -- °C";
    }
    // The light tells how the set-point is held: no light while nothing holds one.
    view_->showCoolerState(text, reading.celsius && !reading.off ? std::string_view(reading.image)
                                                                 : zeta::platform::kStatusNone);
}

void CameraController::updateExposure(bool busy, double remaining) {
    if (!view_) return;
    if (!busy || !std::isfinite(remaining)) {
        // A finished exposure, or one with no usable countdown, hides the bar and forgets the
        // exposure's length.
        exposureDuration_ = 0;
        view_->showProgress(std::nullopt);
        return;
    }
    // The longest remaining time seen so far is taken as the exposure's length. For example, a
    // first report of 10 s gives done 0, so nothing shows; a later 4 s gives 1 - 4/10 = 0.6.
    remaining = std::max(0.0, remaining);
    exposureDuration_ = std::max(exposureDuration_, remaining);
    // Under a second the camera reports no step between start and end: the bar could not fill.
    // Nor does it show before the first step: a camera that reports only an exposure's start
    // (a DSLR's preview at its own shutter) would leave it standing empty.
    const double done = 1 - remaining / exposureDuration_;
    if (exposureDuration_ < 1 || done <= 0) {
        view_->showProgress(std::nullopt);
        return;
    }
    view_->showProgress(done);
}

void CameraController::frameArrived(std::chrono::steady_clock::time_point when) {
    // Frames that arrive after the preview has stopped are ignored.
    if (!previewInProgress()) return;
    std::optional<std::chrono::steady_clock::time_point> last;
    {
        std::lock_guard lock(mutex_);
        last = lastFrame_;
        lastFrame_ = when;
    }
    // The first frame only records its time, and a time no later than the last is skipped. For
    // example, frames 0.25 s apart add 4.0 to the history.
    if (!last || when <= *last) return;
    fps_.push_back(1.0 / std::chrono::duration<double>(when - *last).count());
    // Only the last kFpsHistory rates are kept, and the shown rate is framesPerSecond() over them.
    while (fps_.size() > kFpsHistory)
        fps_.pop_front();
    if (view_) view_->showFps(degrees("%.1f fps", framesPerSecond(fps_)));
}

// --- Actions -----------------------------------------------------------------------------------------

void CameraController::modeAction(const std::optional<std::string>& itemName) {
    const auto device = camera();
    if (!device || !itemName) return;
    // The choice is recorded with the restore table before the request goes out, then stored under
    // "<device>.mode".
    restore_.chose(device->name(), "CCD_MODE");
    if (auto property = device->property("CCD_MODE")) sendSwitch(property, *itemName);
    defaults_.setObject(*itemName, deviceKey(device->name(), "mode"));
}

void CameraController::frameTypeAction(const std::optional<std::string>& itemName) {
    const auto device = camera();
    // Frame types are sent only when the view shows them.
    if (!device || !itemName || !view_ || !view_->hasFrameTypes()) return;
    restore_.chose(device->name(), "CCD_FRAME_TYPE");
    if (auto property = device->property("CCD_FRAME_TYPE")) sendSwitch(property, *itemName);
    defaults_.setObject(*itemName, deviceKey(device->name(), "frameType"));
}

void CameraController::durationAction() {
    const auto device = camera();
    if (!device || !view_) return;
    const double seconds = view_->duration();
    // Only a finite, non-negative duration is stored. The frame-rate history is cleared in every
    // case.
    if (std::isfinite(seconds) && seconds >= 0) {
        defaults_.setDouble(seconds, deviceKey(device->name(), "duration"));
        defaults_.synchronize();
    }
    fps_.clear();
}

void CameraController::clearFrameRate() {
    // The last frame time is forgotten as well, so the next frame starts a new measurement.
    fps_.clear();
    {
        std::lock_guard lock(mutex_);
        lastFrame_.reset();
    }
    if (view_) view_->showFps("");
}

void CameraController::groupAction(Group group, GroupSender sender, bool released) {
    if (!view_ || !view_->hasGroup(group)) return;
    // The control that moved sets the other one first, so both hold the same value before
    // rounding.
    if (sender == GroupSender::Stepper)
        view_->setSliderValue(group, view_->stepperValue(group));
    else
        view_->setStepperValue(group, view_->sliderValue(group));
    const auto device = camera();
    const GroupNames names = namesOf(group);
    const auto property = device ? device->property(names.property) : nullptr;
    const auto item = numberItem(property, names.item);
    // Without a camera or its item, nothing is sent or stored. This return also ensures device is
    // not null below.
    if (!item) return;
    const double value = roundToStep(view_->sliderValue(group), groupStep(item->step()));
    view_->showFieldValue(group, value);
    // Once taken, slider and stepper show what is sent, not a finer value typed or dragged to.
    if (sender == GroupSender::Stepper || released) {
        view_->setSliderValue(group, value);
        view_->setStepperValue(group, value);
    }
    // A drag sends one request, at its end; the setting is stored all along.
    if (sender == GroupSender::Stepper || released) {
        restore_.chose(device->name(), names.property);
        sendNumbers(property, {{names.item, view_->fieldValue(group)}});
    }
    defaults_.setDouble(view_->fieldValue(group), deviceKey(device->name(), names.setting));
    defaults_.synchronize();
}

void CameraController::coolerAction() {
    const auto device = camera();
    if (!device || !view_ || !view_->hasCooler()) return;
    const std::string text = view_->coolerText();
    const auto cooler = device->property("CCD_COOLER");
    const std::string key = deviceKey(device->name(), "temperature");
    // Said beside the box as well as in the log: the camera keeps its set-point.
    const auto refuse = [this](const std::string& why) {
        coolerRefused_ = true;
        view_->showInputProblem(why);
        message(why);
    };
    const auto temperatureProperty = device->property("CCD_TEMPERATURE");
    const char* unit = useFarenheit_ ? "°F" : "°C";
    if (text == kOff) {
        const auto off = switchItem(cooler, "OFF");
        const auto setpoint = numberItem(temperatureProperty, "TEMPERATURE");
        // Off needs an OFF switch. When there is none but there is a set-point, the request is
        // refused and the box shows the target in the window's unit.
        if (!off && setpoint) {
            // Nothing to turn the cooler off with: the camera keeps cooling, and the box shows to what.
            const double t = setpoint->target();
            const std::string shown = formatSetpoint(useFarenheit_ ? celsiusToFahrenheit(t) : t);
            refuse("'" + device->name() + "' has no switch to turn its cooler off: it keeps its set-point of " + shown +
                   " " + unit + ". A warmer set-point lets it warm up");
            view_->showCoolerText(shown);
            return;
        }
        for (const char* name : {"CCD_COOLER", "CCD_TEMPERATURE"})
            restore_.chose(device->name(), name);
        if (coolerRefused_) view_->showInputProblem({});
        coolerRefused_ = false;
        // OFF is sent only when the switch is not already on. The setting is stored as kOff either
        // way.
        if (off && !off->value()) sendSwitch(cooler, "OFF");
        defaults_.setObject(std::string(kOff), key);
        defaults_.synchronize();
        return;
    }
    const auto value = parseSetpoint(text);
    if (!value) {
        refuse("Cooler set-point '" + text + "' is not a number");
        return;
    }
    // Fahrenheit input is converted to Celsius, and both the request and the stored value are in
    // Celsius.
    const double t = useFarenheit_ ? fahrenheitToCelsius(*value) : *value;
    // The range is checked, in Celsius, only when the camera gives one with max above min. For
    // example, -50 °C against -40 to 30 is refused.
    if (const auto item = numberItem(temperatureProperty, "TEMPERATURE"); item && item->max() > item->min()) {
        if (t < item->min() || t > item->max()) {
            const double low = useFarenheit_ ? celsiusToFahrenheit(item->min()) : item->min();
            const double high = useFarenheit_ ? celsiusToFahrenheit(item->max()) : item->max();
            refuse("Cooler set-point " + formatSetpoint(*value) + " " + unit + " is outside the camera's range " +
                   formatSetpoint(low) + " to " + formatSetpoint(high) + " " + unit);
            return;
        }
    }
    for (const char* name : {"CCD_COOLER", "CCD_TEMPERATURE"})
        restore_.chose(device->name(), name);
    if (coolerRefused_) view_->showInputProblem({});
    coolerRefused_ = false;
    // The cooler is switched on first if it is off, then the set-point is sent.
    if (auto on = switchItem(cooler, "ON"); on && !on->value()) sendSwitch(cooler, "ON");
    if (temperatureProperty) sendNumbers(temperatureProperty, {{"TEMPERATURE", t}});
    defaults_.setDouble(t, key);
    defaults_.synchronize();
}

void CameraController::binningAction(int bin) {
    const auto device = camera();
    const auto property = device ? device->property("CCD_BIN") : nullptr;
    // Both axes get the same bin. Bins below 1, and cameras without CCD_BIN, are ignored.
    if (!property || bin < 1) return;
    const INDIGO::NumberValues values{{"HORIZONTAL", static_cast<double>(bin)}, {"VERTICAL", static_cast<double>(bin)}};
    restore_.hold(device->name(), "CCD_BIN", values);
    sendNumbers(property, values);
}

void CameraController::frameAction() {
    const auto device = camera();
    const auto property = device ? device->property("CCD_FRAME") : nullptr;
    if (!property || !view_) return;
    const std::optional<TypedFrame> typed = view_->typedFrame();
    if (!typed) return;
    const auto range = [&](const char* item) {
        const auto limits = numberItem(property, item);
        return limits ? ExposureRange{limits->min(), limits->max()} : ExposureRange{};
    };
    // Each box is checked against its item's min and max, and a missing item gives a default
    // ExposureRange. The problem text is shown even when empty, so a valid frame clears an earlier
    // problem.
    const std::string problem = frameProblem(*typed, {range("LEFT"), range("TOP"), range("WIDTH"), range("HEIGHT")});
    view_->showInputProblem(problem);
    if (!problem.empty()) {
        message(problem);
        return;
    }
    const INDIGO::NumberValues values{
        {"LEFT", typed->left}, {"TOP", typed->top}, {"WIDTH", typed->width}, {"HEIGHT", typed->height}};
    restore_.hold(device->name(), "CCD_FRAME", values);
    // The asked frame is noted, truncated to whole pixels, together with the frame last reported,
    // before the request goes out. A report that arrives meanwhile is judged against both.
    askedFrame_.ask({whole(typed->left), whole(typed->top), whole(typed->width), whole(typed->height)},
                    {frameLeft(), frameTop(), frameWidth(), frameHeight()});
    sendNumbers(property, values);
}

void CameraController::batchAction() {
    if (!view_) return;
    // A count that is not finite is not stored. The template and time-lapse text are stored as
    // typed.
    if (const double count = view_->count(); std::isfinite(count)) defaults_.setDouble(count, "count");
    defaults_.setObject(view_->nameTemplate(), "nameTemplate");
    if (view_->hasTimelapse()) defaults_.setObject(view_->timelapseText(), "timelapse");
    defaults_.synchronize();
}

void CameraController::savePreferences() {
    // Acts only when the unit in the defaults differs from the one shown. The set-point box is
    // then converted to the new unit; for example, 14 in Fahrenheit becomes -10 in Celsius. Text
    // that does not parse converts as 0.
    if (!view_ || !view_->hasCooler()) return;
    const bool fahrenheit = defaults_.boolForKey("useFahrenheit", false);
    if (fahrenheit == useFarenheit_) return;
    const std::string text = view_->coolerText();
    useFarenheit_ = fahrenheit;
    showCoolerUnit();
    if (text != kOff) {
        const double v = parseSetpoint(text).value_or(0);
        view_->showCoolerText(formatSetpoint(fahrenheit ? celsiusToFahrenheit(v) : fahrenheitToCelsius(v)));
    } else {
        view_->showCoolerText(text);
    }
    updateCoolerState();
}

} // namespace zeta::camera
