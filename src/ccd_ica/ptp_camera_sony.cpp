/*
 * Drives a Sony camera over PTP: name tables and a parser for the all-properties blob, a connect
 * sequence that merges the camera's extra code lists, image download after an ObjectAdded event,
 * and capture by pressing the autofocus and capture controls. Properties that have a ladder change
 * only one rung at a time: each step is sent through SetControlDeviceB, and the values are polled
 * until the next rung shows up. While a walk runs, iteratedProperty_ is nonzero, so refreshes only
 * store values and report nothing. endWalk then asks for one last refresh, and that refresh
 * reports the values and any stored walkFailure_.
 */
#include "ccd_ica/ptp_camera_sony.h"

#include "ccd_ica/dslr_property_map.h"
#include "ccd_ica/sony_labels.h"

#include <algorithm>
#include <cstdio>

namespace {

namespace sony = zeta::ccd_ica::sony;

// Each table is expanded from the Sony code-list macros, one row per code.
constexpr PTPCodeName sonyOperationRows[] = {ZETA_PTP_SONY_OPERATION_CODES(ZETA_PTP_REQUEST_ROW)};
constexpr PTPCodeName sonyEventRows[] = {ZETA_PTP_SONY_EVENT_CODES(ZETA_PTP_EVENT_ROW)};
constexpr PTPCodeName sonyPropertyRows[] = {ZETA_PTP_SONY_PROPERTY_CODES(ZETA_PTP_PROPERTY_ROW)};

// Each Sony table is given the matching standard PTP table alongside its own rows.
const PTPNameTable sonyOperationNames(sonyOperationRows, &ptpOperationNameTable, "");
const PTPNameTable sonyEventNames(sonyEventRows, &ptpEventNameTable, "");
const PTPNameTable sonyPropertyNames(sonyPropertyRows, &ptpPropertyNameTable, "");

const PTPClassesOf<PTPSonyRequest, PTPSonyResponse, PTPSonyEvent, PTPSonyProperty, PTPSonyDeviceInfo> sonyClasses;

// The values written to a button control through SetControlDeviceB: 2 holds it down, 1 lets it go.
constexpr uint16_t kPress = 2;
constexpr uint16_t kRelease = 1;

// Index of the first match, or nullopt when the value is absent; for example, ladder {10,20,30}
// with value 20 gives 1.
std::optional<std::size_t> positionOf(std::span<const int64_t> ladder, int64_t value) {
    const auto found = std::find(ladder.begin(), ladder.end(), value);
    if (found == ladder.end()) return std::nullopt;
    return static_cast<std::size_t>(found - ladder.begin());
}

// A value as the setting's popup lists it; its number where the list has no label for it.
std::string valueLabel(uint16_t code, int64_t value) {
    if (const sony::SonyRule* rule = sony::rule(code)) {
        for (const sony::SonyLabel& label : rule->labels)
            if (label.value == value) return std::string(label.label);
    }
    return std::to_string(value);
}

} // namespace

const PTPNameTable& PTPSonyRequest::operationNames() const {
    return sonyOperationNames;
}
const PTPNameTable& PTPSonyEvent::eventNames() const {
    return sonyEventNames;
}
const PTPNameTable& PTPSonyProperty::propertyNames() const {
    return sonyPropertyNames;
}
std::string PTPSonyDeviceInfo::debug() const {
    return listing(sonyOperationNames, sonyEventNames, sonyPropertyNames, false, false);
}

// Layout: a uint32 record count and a skipped uint32, then per record a code, a type, an access
// byte, a skipped byte, the default, the current value, and a form byte. Form 1 adds min, max and
// step; form 2 adds a uint16 count and that many values. The loop ends at the count, on overrun,
// or when no bytes remain.
std::vector<std::shared_ptr<PTPProperty>> sonyReadAllProperties(std::span<const uint8_t> data) {
    std::vector<std::shared_ptr<PTPProperty>> records;
    PTPCursor cursor(data);
    const uint32_t count = ptp_read_uint32(cursor);
    (void)ptp_read_uint32(cursor);
    for (uint32_t i = 0; i < count && !cursor.overrun && cursor.remaining() > 0; ++i) {
        auto property = std::make_shared<PTPSonyProperty>(ptp_read_uint16(cursor));
        property->type = ptp_read_uint16(cursor);
        // An access byte of zero marks the property read-only; any other value leaves it settable.
        property->readOnly = ptp_read_uint8(cursor) == 0;
        (void)ptp_read_uint8(cursor);
        property->defaultValue = ptp_read_value(cursor, property->type);
        property->value = ptp_read_value(cursor, property->type);
        // A datatype without a known encoding hides where the next record starts.
        if (cursor.overrun || property->value.isNull()) break;
        const uint8_t form = ptp_read_uint8(cursor);
        if (form == 1) {
            property->min = ptp_read_value(cursor, property->type);
            property->max = ptp_read_value(cursor, property->type);
            property->step = ptp_read_value(cursor, property->type);
        } else if (form == 2) {
            const uint16_t values = ptp_read_uint16(cursor);
            std::vector<PTPValue> list;
            for (uint16_t v = 0; v < values && !cursor.overrun; ++v)
                list.push_back(ptp_read_value(cursor, property->type));
            property->supportedValues = std::move(list);
        }
        // A record cut short by the end of the data is dropped rather than kept half-read.
        if (cursor.overrun) break;
        records.push_back(std::move(property));
    }
    return records;
}

std::string PTPSonyCamera::name() const {
    return "Sony " + PTPCamera::name();
}

const PTPClasses& PTPSonyCamera::classes() const {
    return sonyClasses;
}

void PTPSonyCamera::processConnect() {
    // Exposure is offered before the generic connect runs, and only when the still-image property
    // is listed.
    if (propertyIsSupported(PTPPropertyCodeSonyStillImage)) delegate()->cameraCanExposure(self());
    PTPCamera::processConnect();
}

// ---- replies ----------------------------------------------------------------------------------

void PTPSonyCamera::processRequest(const std::shared_ptr<PTPRequest>& request,
                                   const std::shared_ptr<PTPResponse>& response, const std::vector<uint8_t>& data) {
    switch (request->operationCode) {
    case PTPRequestCodeGetDeviceInfo: {
        // Once the device info is accepted and the properties are described, cameras with the
        // extended code list get SDIO connect phases 1 and 2 and then that list (parameter 200);
        // others go straight to the storage IDs.
        if (!acceptDeviceInfo(*request, *response, data)) return;
        describeProperties();
        if (operationIsSupported(PTPRequestCodeSonyGetSDIOGetExtDeviceInfo)) {
            sendPTPRequest(PTPRequestCodeSonySDIOConnect, 1, 0, 0);
            sendPTPRequest(PTPRequestCodeSonySDIOConnect, 2, 0, 0);
            sendPTPRequest(PTPRequestCodeSonyGetSDIOGetExtDeviceInfo, 200);
        } else {
            sendPTPRequest(PTPRequestCodeGetStorageIDs);
        }
        return;
    }
    case PTPRequestCodeSonyGetSDIOGetExtDeviceInfo: {
        if (const auto deviceInfo = info(); deviceInfo && data.size() >= 4) {
            // The first word is a version; the others are codes, sorted into their lists.
            for (std::size_t i = 1; i < data.size() / 2; ++i) {
                // Word i is little-endian at bytes 2i and 2i+1; a trailing odd byte is never read.
                // For example, bytes 01 92 give 0x9201, and 0x9201 & 0x7000 = 0x1000, so it joins
                // the operations.
                const uint16_t code = static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8));
                switch (code & 0x7000) {
                case 0x1000:
                    deviceInfo->operationsSupported.push_back(code);
                    break;
                case 0x4000:
                    deviceInfo->eventsSupported.push_back(code);
                    break;
                case 0x5000:
                    deviceInfo->propertiesSupported.push_back(code);
                    break;
                default:
                    break;
                }
            }
        }
        // Phase 3 comes only after the merged lists are in place; then all values are read and
        // storage follows.
        sendPTPRequest(PTPRequestCodeSonySDIOConnect, 3, 0, 0);
        sendPTPRequest(PTPRequestCodeSonyGetAllDevicePropData);
        sendPTPRequest(PTPRequestCodeGetStorageIDs);
        return;
    }
    case PTPRequestCodeSonyGetAllDevicePropData:
        readAllProperties(data);
        return;
    // These replies carry nothing to act on here.
    case PTPRequestCodeSonyGetDevicePropDesc:
    case PTPRequestCodeSonySetControlDeviceA:
    case PTPRequestCodeSonySetControlDeviceB:
        return;
    case PTPRequestCodeGetObjectInfo: {
        // With imageCount_ at zero no capture is waiting, so a late reply after failCapture is
        // dropped.
        if (imageCount_ == 0) return;
        if (response->responseCode != PTPResponseCodeOK || data.size() < 6) {
            failCapture(response->responseCode != PTPResponseCodeOK ? refusal(*request, *response)
                                                                    : "GetObjectInfo failed (no object information)");
            return;
        }
        // The object format is the uint16 at bytes 4–5 of the ObjectInfo dataset, just after the
        // 4-byte storage ID.
        format_ = static_cast<uint32_t>(data[4] | (data[5] << 8));
        sendPTPRequest(PTPRequestCodeGetObject, request->parameter1);
        return;
    }
    case PTPRequestCodeGetObject: {
        if (imageCount_ == 0) return;
        if (response->responseCode != PTPResponseCodeOK) {
            failCapture(refusal(*request, *response));
            return;
        }
        if (format_ == PTPObjectFormatSonyRAW) {
            delegate()->cameraExposureDone(self(), data, "image.arw");
        } else if (format_ == PTPObjectFormatJPEG) {
            delegate()->cameraExposureDone(self(), data, "image.jpeg");
        } else {
            // An image nobody can read must not leave the exposure waiting for it.
            failCapture("Unsupported image format " + ptpHex4(format_));
            return;
        }
        // With two images expected, the first download leaves 1 and asks ObjectInfo again for the
        // same handle; the second leaves 0 and stops.
        if (--imageCount_ > 0) sendPTPRequest(PTPRequestCodeGetObjectInfo, request->parameter1);
        return;
    }
    default:
        PTPCamera::processRequest(request, response, data);
        return;
    }
}

void PTPSonyCamera::processRequestFailure(const std::shared_ptr<PTPRequest>& request, const std::string& error) {
    switch (request->operationCode) {
    case PTPRequestCodeGetObjectInfo:
    case PTPRequestCodeGetObject:
        // Reported only while a capture still waits for images.
        if (imageCount_ > 0) failCapture(ptpOperationName(request->operationCode) + " failed (" + error + ")");
        return;
    case PTPRequestCodeSonyGetAllDevicePropData:
        // The refresh that ends a walk will not come: tell what went wrong now.
        if (iteratedProperty_ == 0 && walkFailure_) {
            const auto [code, message] = *walkFailure_;
            walkFailure_.reset();
            delegate()->cameraPropertyFailed(self(), code, message);
        }
        return;
    default:
        PTPCamera::processRequestFailure(request, error);
        return;
    }
}

void PTPSonyCamera::failCapture(const std::string& message) {
    // Clearing both stops later replies and focus-status changes from acting on the abandoned
    // capture.
    imageCount_ = 0;
    waitForCapture_ = false;
    delegate()->cameraExposureFailed(self(), message);
}

void PTPSonyCamera::readAllProperties(const std::vector<uint8_t>& data) {
    const auto deviceInfo = info();
    if (!deviceInfo || data.empty()) return;
    const auto records = sonyReadAllProperties(data);
    for (const auto& property : records) {
        // mode_ is taken while the values are stored, before the descriptions below are processed,
        // so rule->writableIn sees the mode from this same answer.
        if (property->propertyCode == PTPPropertyCodeExposureProgramMode)
            mode_ = static_cast<uint16_t>(property->value.intValue());
        deviceInfo->setProperty(property);
    }
    // During a walk the values are only stored; the poll timer reads them from the device info.
    if (iteratedProperty_ != 0) return;
    for (const auto& property : records)
        processPropertyDescription(property);
    // A walk failure is told after the final values have been reported, so the delegate sees where
    // the camera stopped.
    if (walkFailure_) {
        const auto [code, message] = *walkFailure_;
        walkFailure_.reset();
        delegate()->cameraPropertyFailed(self(), code, message);
    }
}

// ---- events -------------------------------------------------------------------------------------

void PTPSonyCamera::processEvent(const std::shared_ptr<PTPEvent>& event) {
    switch (event->eventCode) {
    case PTPEventCodeSonyObjectAdded:
        // With compression_ at 19 two images are fetched from the handle, otherwise one.
        imageCount_ = compression_ == 19 ? 2 : 1;
        sendPTPRequest(PTPRequestCodeGetObjectInfo, event->parameter1);
        break;
    case PTPEventCodeSonyPropertyChanged:
        // While a walk runs, its own polling already refreshes the values.
        if (iteratedProperty_ == 0) sendPTPRequest(PTPRequestCodeSonyGetAllDevicePropData);
        break;
    default:
        PTPCamera::processEvent(event);
        break;
    }
}

// ---- labels -------------------------------------------------------------------------------------

void PTPSonyCamera::processPropertyDescription(const std::shared_ptr<PTPProperty>& property) {
    const uint16_t code = property->propertyCode;
    switch (code) {
    case PTPPropertyCodeCompressionSetting:
        // These cached values steer startExposure, focusStatusChanged and how many images a shot
        // yields.
        compression_ = static_cast<uint32_t>(property->value.intValue());
        break;
    case PTPPropertyCodeFocusMode:
        focusMode_ = static_cast<uint32_t>(property->value.intValue());
        break;
    case PTPPropertyCodeSonyShutterSpeed:
        shutterSpeed_ = static_cast<uint32_t>(property->value.intValue());
        break;
    case PTPPropertyCodeSonyFocusStatus:
        // The generic report goes out first; then the capture flow reacts to the new status.
        PTPCamera::processPropertyDescription(property);
        focusStatusChanged(property);
        return;
    default:
        break;
    }
    const sony::SonyRule* rule = sony::rule(code);
    if (!rule) {
        PTPCamera::processPropertyDescription(property);
        return;
    }
    // The rule decides writability from the current mode and the camera's own access flag.
    property->readOnly = !rule->writableIn(mode_, !property->readOnly);
    std::map<int64_t, std::string> labels;
    // For a camera list, the rule's labels name the values the camera offers; otherwise the rule's
    // full label set is sent as the choices.
    if (rule->form == sony::SonyRule::Form::cameraList) {
        for (const sony::SonyLabel& entry : rule->labels)
            labels.emplace(entry.value, entry.label);
        mapValueList(property, labels);
        return;
    }
    std::vector<std::string> values, texts;
    for (const sony::SonyLabel& entry : rule->labels) {
        values.push_back(std::to_string(entry.value));
        texts.emplace_back(entry.label);
    }
    delegate()->cameraPropertyChanged(self(), code, property->value.description(), values, texts, property->readOnly);
}

// ---- settings -----------------------------------------------------------------------------------

void PTPSonyCamera::setProperty(uint16_t code, const std::string& value) {
    // A property with a ladder can only be stepped; the autofocus and capture controls use
    // SetControlDeviceB, and everything else uses SetControlDeviceA.
    if (const auto ladder = sony::ladder(code); !ladder.empty()) {
        iterate(code, value, ladder);
    } else if (code == PTPPropertyCodeSonyAutofocus || code == PTPPropertyCodeSonyCapture) {
        setProperty(code, PTPRequestCodeSonySetControlDeviceB, value);
    } else {
        setProperty(code, PTPRequestCodeSonySetControlDeviceA, value);
    }
}

void PTPSonyCamera::setProperty(uint16_t code, uint16_t operation, const std::string& value) {
    const auto deviceInfo = info();
    const auto property = deviceInfo ? deviceInfo->property(code) : nullptr;
    if (!property) return;
    // Only integer and string properties are written; other types are skipped without a request.
    const bool integer = property->type >= PTPDataTypeInt8 && property->type <= PTPDataTypeUInt64;
    if (!integer && property->type != PTPDataTypeString) return;
    auto data = ptp_encode_value(property->type, PTPValue(value));
    sendPTPRequest(operation, code, data ? std::move(*data) : std::vector<uint8_t>());
}

void PTPSonyCamera::iterate(uint16_t code, const std::string& target, std::span<const int64_t> ladder) {
    // Only one walk runs at a time; a second request is refused at once.
    if (walk_) {
        delegate()->cameraPropertyFailed(
            self(), code, dslrPropertyName(*this, walk_->code).label + " is still being changed, try again");
        return;
    }
    const auto deviceInfo = info();
    const auto property = deviceInfo ? deviceInfo->property(code) : nullptr;
    if (!property) return;
    // For example, ladder {100,200,400,800} with current 200 and target 800 gives from 1 and to 3:
    // two steps up.
    const auto from = positionOf(ladder, property->value.longLongValue());
    const auto to = positionOf(ladder, PTPValue(target).longLongValue());
    // The camera only steps between the values it knows; off the ladder there is no way there.
    if (!from || !to) {
        delegate()->cameraPropertyFailed(self(), code,
                                         "Value " + (from ? target : property->value.description()) + " of property " +
                                             ptpHex4(code) + " cannot be reached by stepping");
        return;
    }
    // Set before the first step so that refreshes during the walk report nothing.
    iteratedProperty_ = code;
    walk_ = Walk{code, ladder, *from, *to, 0};
    startStep();
}

void PTPSonyCamera::startStep() {
    // Reaching the target, at once when from equals to, ends the walk with no failure.
    if (walk_->position == walk_->target) {
        endWalk(std::nullopt);
        return;
    }
    // "1" moves up the ladder and "-1" moves down; the poll count restarts for each step.
    setProperty(walk_->code, PTPRequestCodeSonySetControlDeviceB, walk_->position < walk_->target ? "1" : "-1");
    walk_->polls = 0;
    poll();
}

// Each poll refreshes the values, then after kStepPollInterval checks whether the property shows
// the next rung. The weak pointer lets the timer do nothing once the camera or the walk is gone.
void PTPSonyCamera::poll() {
    sendPTPRequest(PTPRequestCodeSonyGetAllDevicePropData);
    std::weak_ptr<PTPCamera> weak = weak_from_this();
    pollTimer_ = RunLoopTimer::scheduledTimer(
        kStepPollInterval, runLoop(),
        [weak] {
            const auto camera = std::static_pointer_cast<PTPSonyCamera>(weak.lock());
            if (!camera || !camera->walk_) return;
            Walk& walk = *camera->walk_;
            // The next rung in the walk's direction; position never equals target here because
            // startStep has already checked.
            const std::size_t next = walk.position < walk.target ? walk.position + 1 : walk.position - 1;
            const auto deviceInfo = camera->info();
            const auto property = deviceInfo ? deviceInfo->property(walk.code) : nullptr;
            // A match moves on to the next step; kStepPolls checks without a match end the walk
            // with a failure; anything else polls again.
            if (property && property->value.longLongValue() == walk.ladder[next]) {
                walk.position = next;
                camera->startStep();
            } else if (++walk.polls >= kStepPolls) {
                // Named as the camera window shows the setting and its values.
                camera->endWalk(dslrPropertyName(*camera, walk.code).label + " did not reach " +
                                valueLabel(walk.code, walk.ladder[walk.target]) + ": the camera stopped at " +
                                valueLabel(walk.code, walk.ladder[walk.position]));
            } else {
                camera->poll();
            }
        },
        false);
}

void PTPSonyCamera::endWalk(std::optional<std::string> failure) {
    // The failure is kept, not sent: readAllProperties tells it after the final refresh, or
    // processRequestFailure does if that refresh fails.
    if (failure) walkFailure_ = std::make_pair(walk_->code, std::move(*failure));
    walk_.reset();
    pollTimer_.reset();
    iteratedProperty_ = 0;
    // This refresh runs with iteratedProperty_ at 0, so every description is reported again.
    sendPTPRequest(PTPRequestCodeSonyGetAllDevicePropData);
}

// ---- capture and focus --------------------------------------------------------------------------

void PTPSonyCamera::press(uint16_t control, bool down) {
    setProperty(control, PTPRequestCodeSonySetControlDeviceB, std::to_string(down ? kPress : kRelease));
}

double PTPSonyCamera::startExposure() {
    waitForCapture_ = true;
    // Autofocus is half-pressed first. With focusMode_ 1 the capture is pressed at once; otherwise
    // it waits for focusStatusChanged.
    press(PTPPropertyCodeSonyAutofocus, true);
    if (focusMode_ != 1) return 0.0; // the focus status goes on
    press(PTPPropertyCodeSonyCapture, true);
    // A nonzero shutterSpeed_ presses and releases at once; at zero both controls stay held until
    // stopExposure.
    if (shutterSpeed_ != 0) {
        waitForCapture_ = false;
        press(PTPPropertyCodeSonyCapture, false);
        press(PTPPropertyCodeSonyAutofocus, false);
    }
    return 0.0;
}

void PTPSonyCamera::stopExposure() {
    waitForCapture_ = false;
    press(PTPPropertyCodeSonyCapture, false);
    press(PTPPropertyCodeSonyAutofocus, false);
    // Both controls are released, and the image is fetched from kInMemoryHandle, with the image
    // count set as in processEvent.
    imageCount_ = compression_ == 19 ? 2 : 1;
    sendPTPRequest(PTPRequestCodeGetObjectInfo, kInMemoryHandle);
}

void PTPSonyCamera::startAutofocus() {
    setProperty(PTPPropertyCodeSonyAutofocus, std::to_string(kPress));
}

void PTPSonyCamera::stopAutofocus() {
    setProperty(PTPPropertyCodeSonyAutofocus, std::to_string(kRelease));
}

void PTPSonyCamera::focusStatusChanged(const std::shared_ptr<PTPProperty>& property) {
    // With focusMode_ 1 the capture was already pressed in startExposure, so the status is
    // ignored.
    if (focusMode_ == 1) return;
    switch (property->value.intValue()) {
    // Status 2 or 6 presses a waiting capture (released at once when shutterSpeed_ is nonzero) or
    // else lets autofocus go; status 3 fails a waiting capture with "Failed to focus".
    case 2:
    case 6:
        if (waitForCapture_) {
            waitForCapture_ = false;
            press(PTPPropertyCodeSonyCapture, true);
            if (shutterSpeed_ != 0) {
                press(PTPPropertyCodeSonyCapture, false);
                press(PTPPropertyCodeSonyAutofocus, false);
            }
        } else {
            press(PTPPropertyCodeSonyAutofocus, false);
        }
        break;
    case 3:
        if (waitForCapture_) {
            waitForCapture_ = false;
            delegate()->cameraExposureFailed(self(), std::string("Failed to focus"));
        }
        press(PTPPropertyCodeSonyAutofocus, false);
        break;
    default:
        break;
    }
}
