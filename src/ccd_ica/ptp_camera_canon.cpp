/*
 * Drives Canon cameras through the generic PTP camera by replacing its hooks. The opening adds a
 * GetDeviceInfoEx step, which extends the device information, then switches remote and event mode
 * and polls events. GetEvent answers are parsed under eventsMutex_ into shared event state. New
 * objects are queued by handle in pendingFiles_ and fetched with GetObject, and changed properties
 * go through report(). Live view and lens drive are chains of single requests paced by after();
 * the flags frameRequested_, inPreview_, tempLiveView_, lensDriving_ and focusSteps_ make sure
 * only one chain of each kind runs at a time.
 */
#include "ccd_ica/ptp_camera_canon.h"

#include <algorithm>

namespace {

using namespace std::chrono_literals;

// Pace of live-view frames and of lens steps.
constexpr auto kStepInterval = 100ms;
// Passed as the first parameter of every GetViewFinderData request.
constexpr uint32_t kViewfinderDataSize = 0x100000;
// One lens step with a positive count, one with a negative count.
constexpr uint32_t kDriveLensStepUp = 1;
constexpr uint32_t kDriveLensStepDown = 0x8001;
// A step answered NotReady is tried again, one step interval later, for about 3 s: the camera
// is still switching its viewfinder (off after the move before, on for this one).
constexpr int kLensNotReadyRetries = 30;

// Reads a 32-bit count followed by that many 32-bit values from the cursor.
std::vector<uint32_t> readU32Array(PTPCursor& cursor) {
    std::vector<uint32_t> list;
    const uint32_t count = ptp_read_uint32(cursor);
    // A count larger than what is left gives an empty list and reads nothing more. For example, 8
    // bytes left and a count of 3 gives 3 > 8/4 = 2, so the result is empty.
    if (cursor.overrun || count > cursor.remaining() / 4) return list;
    for (uint32_t i = 0; i < count; ++i)
        list.push_back(ptp_read_uint32(cursor));
    return list;
}

} // namespace

PTPCanonCamera::PTPCanonCamera(Device icCamera, std::shared_ptr<PTPDelegateProtocol> delegate, dispatch::Queue& runLoop)
    : PTPCamera(std::move(icCamera), std::move(delegate), runLoop) {
    // Sensor geometry comes from the model name; otherwise width_, height_ and pixelSize_ stay 0.
    const CanonSensor sensor = canonSensorForModel(name());
    width_ = sensor.width;
    height_ = sensor.height;
    pixelSize_ = sensor.pixelSize;
}

const PTPClasses& PTPCanonCamera::classes() const {
    // A function-local static, so one set of classes is shared by every Canon camera and built
    // once.
    static const PTPClassesOf<PTPCanonRequest, PTPCanonResponse, PTPCanonEvent, PTPCanonProperty, PTPCanonDeviceInfo>
        canon;
    return canon;
}

int32_t PTPCanonCamera::currentMode() const {
    // events_ is written under this lock by processEvents, so it is read under the same lock.
    std::lock_guard lock(eventsMutex_);
    return events_.currentMode;
}

void PTPCanonCamera::processRequest(const std::shared_ptr<PTPRequest>& request,
                                    const std::shared_ptr<PTPResponse>& response, const std::vector<uint8_t>& data) {
    switch (request->operationCode) {
    case PTPRequestCodeGetDeviceInfo: {
        // acceptDeviceInfo has already failed the opening when it returns null, so nothing more is
        // sent.
        if (!acceptDeviceInfo(*request, *response, data)) return;
        if (operationIsSupported(PTPRequestCodeInitiateCapture)) delegate()->cameraCanExposure(self());
        sendPTPRequest(PTPRequestCodeCanonGetDeviceInfoEx);
        break;
    }
    case PTPRequestCodeCanonGetDeviceInfoEx:
        openingAfterDeviceInfoEx(data);
        break;
    case PTPRequestCodeCanonGetObject:
        download(request, response, data);
        break;
    case PTPRequestCodeCanonRemoteRelease:
    case PTPRequestCodeCanonRemoteReleaseOn:
        // Parameter 1 = 1 is the camera saying the release did not happen (no focus, no card).
        if (response->responseCode != PTPResponseCodeOK ||
            (response->numberOfParameters >= 1 && response->parameter1 == 1)) {
            delegate()->cameraExposureFailed(self(), "RemoteRelease failed (" + responseText(*response) + ")");
        }
        break;
    case PTPRequestCodeCanonGetEvent:
        processEvents(data);
        break;
    case PTPRequestCodeCanonGetViewFinderData:
        onViewfinderData(*response, data);
        break;
    case PTPRequestCodeCanonDriveLens:
        onDriveLens(*response);
        break;
    case PTPRequestCodeCanonZoom:
        break;
    default:
        PTPCamera::processRequest(request, response, data);
    }
}

void PTPCanonCamera::openingAfterDeviceInfoEx(const std::vector<uint8_t>& data) {
    const auto deviceInfo = info();
    if (!deviceInfo) return;
    PTPCursor cursor(data);
    (void)ptp_read_uint32(cursor);
    for (uint32_t code : readU32Array(cursor))
        deviceInfo->eventsSupported.push_back(static_cast<uint16_t>(code));
    for (uint32_t code : readU32Array(cursor))
        deviceInfo->propertiesSupported.push_back(static_cast<uint16_t>(code));
    // Canon's own settings (0xD1xx) come with the events.
    describeProperties([](uint16_t code) { return (code & 0xD100) != 0xD100; });
    sendPTPRequest(PTPRequestCodeCanonSetRemoteMode, 1);
    sendPTPRequest(PTPRequestCodeCanonSetEventMode, 1);
    sendPTPRequest(PTPRequestCodeCanonGetEvent);
    // The storage IDs request comes last in the opening; the delegate's contract puts
    // cameraConnected after its answer.
    sendPTPRequest(PTPRequestCodeGetStorageIDs);
}

void PTPCanonCamera::processConnect() {
    if (operationIsSupported(PTPRequestCodeCanonRemoteRelease)) delegate()->cameraCanExposure(self());
    if (operationIsSupported(PTPRequestCodeCanonDriveLens)) delegate()->cameraCanFocus(self());
    if (operationIsSupported(PTPRequestCodeCanonGetViewFinderData)) delegate()->cameraCanPreview(self());
    // Mirror lockup starts off; startExposure sets it for each picture as useMirrorLockup() asks.
    setProperty(PTPPropertyCodeCanonExMirrorLockup, "0");
    PTPCamera::processConnect();
}

void PTPCanonCamera::processEvents(const std::vector<uint8_t>& data) {
    const auto deviceInfo = info();
    if (!deviceInfo || data.empty()) return;
    CanonEventWalk walk;
    {
        std::lock_guard lock(eventsMutex_);
        // The walk reads and updates events_, and the file names are recorded in the same locked
        // section. download() can then find each name by its handle once the GetObject answer
        // comes back.
        walk = canonWalkEvents(
            data, *deviceInfo, events_, [](uint16_t code) { return std::make_shared<PTPCanonProperty>(code); },
            canonEventNames());
        for (const CanonObjectAdded& added : walk.objectsAdded)
            pendingFiles_[added.handle] = added.fileName;
    }
    // Debug lines, downloads and reports are only issued after the lock is released. report()
    // takes the lock again through currentMode().
    for (const std::string& line : walk.debug)
        delegate()->debug(line);
    for (const CanonObjectAdded& added : walk.objectsAdded)
        sendPTPRequest(PTPRequestCodeCanonGetObject, added.handle);
    for (const auto& property : walk.changed)
        report(property);
}

void PTPCanonCamera::download(const std::shared_ptr<PTPRequest>& request, const std::shared_ptr<PTPResponse>& response,
                              const std::vector<uint8_t>& data) {
    std::string fileName;
    {
        std::lock_guard lock(eventsMutex_);
        // The name is taken out whatever the outcome, so a failed download leaves no entry behind.
        // An unknown handle gives an empty file name.
        if (auto found = pendingFiles_.find(request->parameter1); found != pendingFiles_.end()) {
            fileName = std::move(found->second);
            pendingFiles_.erase(found);
        }
    }
    if (response->responseCode != PTPResponseCodeOK || data.empty()) {
        delegate()->cameraExposureFailed(self(), "Download failed (" + responseText(*response) + ")");
        return;
    }
    delegate()->cameraExposureDone(self(), data, fileName);
    // The camera's copy is deleted only after a successful hand-over, and only when the option is
    // set.
    if (deleteDownloadedImage()) sendPTPRequest(PTPRequestCodeCanonDeleteObject, request->parameter1);
}

void PTPCanonCamera::report(const std::shared_ptr<PTPProperty>& property) {
    const uint16_t code = property->propertyCode;
    const int32_t mode = currentMode();
    const CanonReportRule rule = canonReportRule(code, mode);
    // The rule can force the permission before any report reads property->readOnly.
    if (rule.overridesReadOnly) property->readOnly = rule.readOnly;
    // Reports a one-entry list that is always read-only, whatever the camera says.
    auto single = [&](const std::string& label) {
        delegate()->cameraPropertyChanged(self(), code, label, {label}, {label}, true);
    };
    switch (rule.kind) {
    case CanonReportKind::MapList:
        mapValueList(property, *rule.map);
        break;
    case CanonReportKind::MapInterval:
        // The value to select comes from canonCustomFunctionSetting on the value's text, not from
        // the value itself.
        mapValueInterval(property, *rule.map, canonCustomFunctionSetting(property->value.description()));
        break;
    case CanonReportKind::SingleAuto:
        single("Auto");
        break;
    case CanonReportKind::SingleBulb:
        single("Bulb");
        break;
    case CanonReportKind::AEMode:
        mapValueInterval(property, *rule.map);
        // A change of shooting mode also changes which other settings may be written; each one is
        // reported as a permission-only change.
        for (const auto& [setting, readOnly] : canonModePermissions(mode))
            delegate()->cameraPropertyChanged(self(), setting, readOnly);
        break;
    case CanonReportKind::Numbers: {
        std::vector<std::string> values;
        for (const PTPValue& v : property->supportedValues.value_or(std::vector<PTPValue>{}))
            values.push_back(std::to_string(v.intValue()));
        delegate()->cameraPropertyChanged(self(), code, property->value.description(), values, values,
                                          property->readOnly);
        break;
    }
    case CanonReportKind::Battery:
        // The raw value is converted by canonBatteryLevel and reported under the standard battery
        // code, as 0 to 100 in steps of 25.
        delegate()->cameraPropertyChanged(
            self(), PTPPropertyCodeBatteryLevel,
            PTPValue::integer(PTPDataTypeUInt8, static_cast<uint64_t>(canonBatteryLevel(property->value.intValue()))),
            PTPValue::integer(PTPDataTypeUInt8, 0), PTPValue::integer(PTPDataTypeUInt8, 100),
            PTPValue::integer(PTPDataTypeUInt8, 25), true);
        break;
    case CanonReportKind::BatteryLevel:
        delegate()->cameraPropertyChanged(self(), code, property->value, PTPValue::integer(PTPDataTypeUInt8, 0),
                                          PTPValue::integer(PTPDataTypeUInt8, 100),
                                          PTPValue::integer(PTPDataTypeUInt8, 25), true);
        break;
    case CanonReportKind::Text:
        delegate()->cameraPropertyChanged(self(), code, property->value.description(), property->readOnly);
        break;
    case CanonReportKind::ImageFormat: {
        std::vector<std::string> values, labels;
        for (const PTPValue& v : property->supportedValues.value_or(std::vector<PTPValue>{})) {
            values.push_back(v.description());
            labels.push_back(canonImageFormatLabel(static_cast<uint64_t>(v.longLongValue())));
        }
        delegate()->cameraPropertyChanged(self(), code, property->value.description(), values, labels,
                                          property->value.isNull() ? true : property->readOnly);
        break;
    }
    case CanonReportKind::ViewfinderOutput:
        delegate()->cameraCanPreview(self());
        mapValueList(property, *rule.map);
        // Reporting the viewfinder output is how live view learns that the camera switched it on
        // or off.
        viewfinderOutputChanged(property->value.intValue());
        break;
    case CanonReportKind::Generic:
        // Falls back in this order: a list if the camera gave allowed values, text for a string,
        // otherwise a numeric range.
        if (property->supportedValues) {
            std::vector<std::string> values;
            for (const PTPValue& v : *property->supportedValues)
                values.push_back(v.description());
            delegate()->cameraPropertyChanged(self(), code, property->value.description(), values, values,
                                              property->readOnly);
        } else if (property->type == PTPDataTypeString) {
            delegate()->cameraPropertyChanged(self(), code, property->value.description(), property->readOnly);
        } else {
            delegate()->cameraPropertyChanged(self(), code, property->value, property->min, property->max,
                                              property->step, property->readOnly);
        }
        break;
    }
    // The raw value of 0xD102 is kept after the report, whatever kind of report was chosen.
    if (code == 0xD102) currentShutterSpeed_ = property->value.intValue();
}

void PTPCanonCamera::setProperty(uint16_t code, const std::string& value) {
    const auto deviceInfo = info();
    if (!deviceInfo) return;
    CanonPropertyWrite write;
    {
        std::lock_guard lock(eventsMutex_);
        // Encoding reads events_, so it runs under the lock. A Skip outcome sends nothing and
        // reports nothing.
        write = canonEncodePropertyWrite(code, value, *deviceInfo, events_);
    }
    switch (write.outcome) {
    case CanonPropertyWrite::Outcome::Send:
        sendPTPRequest(PTPRequestCodeCanonSetDevicePropValueEx, std::move(write.data));
        break;
    case CanonPropertyWrite::Outcome::Skip:
        break;
    }
}

double PTPCanonCamera::startExposure() {
    if (!operationIsSupported(PTPRequestCodeCanonRemoteReleaseOn)) {
        // Cameras without RemoteReleaseOn take a single release, or BulbStart when bulb() holds.
        // No extra time is added.
        sendPTPRequest(bulb() ? PTPRequestCodeCanonBulbStart : PTPRequestCodeCanonRemoteRelease);
        return 0;
    }
    // The newer mirror setting is used when the camera lists it.
    const uint16_t mirror = propertyIsSupported(PTPPropertyCodeCanonMirrorUpSetting)
                                ? uint16_t{PTPPropertyCodeCanonMirrorUpSetting}
                                : uint16_t{PTPPropertyCodeCanonExMirrorLockup};
    double extra = 0;
    if (useMirrorLockup()) {
        setProperty(mirror, "1");
        setProperty(PTPPropertyCodeCanonDriveMode, "17"); // 2 s self-timer: the mirror settles
        extra = 2.0;
    } else {
        setProperty(mirror, "0");
        setProperty(PTPPropertyCodeCanonDriveMode, "0");
    }
    // The property writes above are sent before the release. The second parameter is 1 when
    // autofocus is to be avoided.
    sendPTPRequest(PTPRequestCodeCanonRemoteReleaseOn, 3, avoidAF() ? 1 : 0);
    // Outside bulb the shutter button is released at once; in bulb, stopExposure releases it.
    if (!bulb()) sendPTPRequest(PTPRequestCodeCanonRemoteReleaseOff, 3);
    return extra;
}

void PTPCanonCamera::stopExposure() {
    if (operationIsSupported(PTPRequestCodeCanonRemoteReleaseOff))
        sendPTPRequest(PTPRequestCodeCanonRemoteReleaseOff, 3);
    else
        sendPTPRequest(PTPRequestCodeCanonBulbEnd);
}

void PTPCanonCamera::requestCloseSession() {
    if (inPreview_) stopPreview();
    sendPTPRequest(PTPRequestCodeCanonSetRemoteMode, 0);
    sendPTPRequest(PTPRequestCodeCanonSetEventMode, 0);
    // Zeroing these makes any pending lens retry or next step do nothing once it fires.
    focusSteps_ = 0;
    lensDriving_ = false;
    PTPCamera::requestCloseSession();
    // The custom function groups are emptied after the close is requested.
    std::lock_guard lock(eventsMutex_);
    for (auto& group : events_.customFuncGroup)
        group.clear();
}

void PTPCanonCamera::didRemoveDevice(const Device& device) {
    // With this cleared, a frame answer or failure still on its way ends the live-view loop
    // quietly.
    inPreview_ = false;
    PTPCamera::didRemoveDevice(device);
}

void PTPCanonCamera::processRequestFailure(const std::shared_ptr<PTPRequest>& request, const std::string& error) {
    // Without an answer nothing would ever end these: each fails as a refusal would.
    switch (request->operationCode) {
    case PTPRequestCodeCanonGetViewFinderData:
        // Cleared so that a later getPreviewImage can ask for a frame again.
        frameRequested_ = false;
        // Live view already stopped: the lost frame is not reported.
        if (!inPreview_) return;
        stopPreview();
        delegate()->cameraExposureFailed(self(), "Preview failed (" + error + ")");
        break;
    case PTPRequestCodeCanonDriveLens:
        failFocus("DriveLens failed (" + error + ")");
        break;
    case PTPRequestCodeCanonGetObject: {
        {
            std::lock_guard lock(eventsMutex_);
            // Drops the queued name so no stale entry stays under that handle.
            pendingFiles_.erase(request->parameter1);
        }
        delegate()->cameraExposureFailed(self(), "Download failed (" + error + ")");
        break;
    }
    case PTPRequestCodeCanonRemoteRelease:
    case PTPRequestCodeCanonRemoteReleaseOn:
        delegate()->cameraExposureFailed(self(), "RemoteRelease failed (" + error + ")");
        break;
    default:
        PTPCamera::processRequestFailure(request, error);
    }
}

// ---- live view --------------------------------------------------------------------------------

void PTPCanonCamera::switchViewfinderOn() {
    // The mode is set before the output device.
    setProperty(PTPPropertyCodeCanonEVFMode, "1");
    setProperty(PTPPropertyCodeCanonEVFOutputDevice, "2");
}

void PTPCanonCamera::startPreview() {
    // Live view counts as started only when the camera reports the output on
    // (viewfinderOutputChanged).
    startPreview_ = true;
    switchViewfinderOn();
}

void PTPCanonCamera::stopPreview() {
    inPreview_ = false;
    tempLiveView_ = false;
    setProperty(PTPPropertyCodeCanonEVFOutputDevice, "0");
}

void PTPCanonCamera::viewfinderOutputChanged(int64_t value) {
    // When a start is pending, a non-zero output starts the frame loop. When a lens drive switched
    // the viewfinder on, it only marks live view as on and asks for no frames. An output of 0 ends
    // live view.
    if (startPreview_ && value != 0) {
        startPreview_ = false;
        inPreview_ = true;
        getPreviewImage();
    } else if (tempLiveView_ && value != 0) {
        inPreview_ = true;
    } else if (value == 0) {
        inPreview_ = false;
    }
}

void PTPCanonCamera::getPreviewImage() {
    // One frame at a time, however often the viewfinder is reported on.
    if (frameRequested_) return;
    frameRequested_ = true;
    after(kStepInterval, [](PTPCanonCamera& camera) {
        if (!camera.liveViewWanted()) {
            camera.frameRequested_ = false;
            return;
        }
        // Each frame is preceded by an event poll, so property changes keep arriving during live
        // view.
        camera.sendPTPRequest(PTPRequestCodeCanonGetEvent);
        camera.sendPTPRequest(PTPRequestCodeCanonGetViewFinderData, kViewfinderDataSize);
    });
}

void PTPCanonCamera::onViewfinderData(const PTPResponse& response, const std::vector<uint8_t>& data) {
    frameRequested_ = false;
    // Live view ended while this frame was on its way: the loop ends here, quietly.
    if (!inPreview_) return;
    if (response.responseCode == PTPResponseCodeOK) {
        const auto frame = canonViewfinderFrame(data);
        if (frame.empty()) {
            stopPreview();
            delegate()->cameraExposureFailed(self(), std::string("No preview data received"));
            return;
        }
        delegate()->cameraExposureDone(self(), std::vector<uint8_t>(frame.begin(), frame.end()), "preview.jpeg");
        getPreviewImage();
        return;
    }
    // NotReady is retried every step interval for as long as live view is wanted, with no count of
    // tries, unlike the lens.
    if (response.responseCode == PTPResponseCodeCanonNotReady && liveViewWanted()) {
        getPreviewImage(); // the viewfinder is still starting
        return;
    }
    stopPreview();
    delegate()->cameraExposureFailed(self(), "Preview failed (" + responseText(response) + ")");
}

void PTPCanonCamera::setZoomPreview(bool flag) {
    PTPCamera::setZoomPreview(flag);
    // The zoom answer is ignored in processRequest; the GetEvent after it brings in the resulting
    // changes.
    sendPTPRequest(PTPRequestCodeCanonZoom, flag ? 5 : 1);
    sendPTPRequest(PTPRequestCodeCanonGetEvent);
}

// ---- lens -----------------------------------------------------------------------------------

void PTPCanonCamera::focus(int32_t steps) {
    // Zero stops the drive after the step in flight.
    if (steps == 0) {
        focusSteps_ = 0; // the step in flight is the last
        return;
    }
    // A new count replaces what is left of the old one.
    focusSteps_ = steps;
    // A drive already running (its last step after an abort) takes the new count on with its
    // next step: one drive, one report, never two chains of steps.
    if (lensDriving_) return;
    lensDriving_ = true;
    // The lens is driven only with the viewfinder on, so it is switched on here just for the
    // drive.
    if (!inPreview_) {
        tempLiveView_ = true;
        switchViewfinderOn();
    }
    driveLensStep();
}

// One step toward `focusSteps_`, counted off as it is sent.
void PTPCanonCamera::driveLensStep() {
    // For example, focus(3) sends three up steps, leaving 2, then 1, then 0. focus(-2) sends two
    // down steps, leaving -1, then 0.
    const bool up = focusSteps_ > 0;
    focusSteps_ += up ? -1 : 1;
    lensStep_ = up ? kDriveLensStepUp : kDriveLensStepDown;
    // Each step gets its own allowance of NotReady retries.
    lensNotReady_ = 0;
    sendPTPRequest(PTPRequestCodeCanonDriveLens, lensStep_);
}

void PTPCanonCamera::onDriveLens(const PTPResponse& response) {
    // The same step is resent without being counted off. After 30 retries, the next NotReady falls
    // through to the failure below.
    if (response.responseCode == PTPResponseCodeCanonNotReady && lensNotReady_ < kLensNotReadyRetries) {
        ++lensNotReady_;
        after(kStepInterval, [](PTPCanonCamera& camera) {
            // The session closed meanwhile: the drive is over.
            if (camera.lensDriving_) camera.sendPTPRequest(PTPRequestCodeCanonDriveLens, camera.lensStep_);
        });
        return;
    }
    if (response.responseCode != PTPResponseCodeOK) {
        failFocus("DriveLens failed (" + responseText(response) + ")");
        return;
    }
    // Further steps are paced one step interval apart. The count is checked again when the delay
    // ends, because focus(0) may have stopped the drive meanwhile.
    if (focusSteps_ != 0) {
        after(kStepInterval, [](PTPCanonCamera& camera) {
            if (camera.focusSteps_ != 0) {
                camera.driveLensStep();
            } else { // stopped meanwhile: this step was the last
                camera.finishLensDrive();
            }
        });
        return;
    }
    finishLensDrive();
}

// A live view switched on only for the lens goes off with the drive. It is over from now: the
// camera may report the viewfinder still on a while, and the next move must switch it on again.
void PTPCanonCamera::endLensLiveView() {
    if (!tempLiveView_) return;
    tempLiveView_ = false;
    inPreview_ = false;
    setProperty(PTPPropertyCodeCanonEVFOutputDevice, "0");
}

void PTPCanonCamera::finishLensDrive() {
    endLensLiveView();
    // lensDriving_ stays set for one more interval. A focus() call in that time only stores its
    // count, and the delayed step then starts that count as a drive of its own.
    after(kStepInterval, [](PTPCanonCamera& camera) {
        camera.lensDriving_ = false;
        // Asked for while the end was on its way: a drive of its own.
        if (const int32_t steps = camera.focusSteps_; steps != 0) {
            camera.focus(steps);
            return;
        }
        camera.delegate()->cameraFocusDone(camera.self());
    });
}

void PTPCanonCamera::failFocus(const std::string& message) {
    // Clearing lensDriving_ makes any pending NotReady retry send nothing.
    lensDriving_ = false;
    endLensLiveView();
    delegate()->cameraFocusFailed(self(), message);
}
