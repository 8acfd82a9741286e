/*
 * PTPCamera drives one camera through the platform device object `icCamera_` and reports to a
 * delegate. It sends PTP transactions and turns the framework's callbacks into connection,
 * property and capture events. Connecting runs in a fixed order: `requestOpenSession`, then
 * `didOpenSessionWithError` asks for GetDeviceInfo, then `processRequest` stores that info, asks
 * for every property description and then for GetStorageIDs; an OK answer completes the connection
 * and starts event polling. The flags `opening_` and `closingAfterFailure_` make sure only one of
 * failure or disconnect is reported. `captureRequested_` and `objectAdded_` track a capture from
 * `requestTakePicture` through download of the new file into a private temporary folder.
 */
#include "ccd_ica/ptp_camera.h"

#include "indigo/indigo_log.h"
#include "platform/bundle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace {

// The repeating timer in `startEventTimer` fires at this interval and calls `checkForEvent` on
// each tick.
constexpr auto kEventPollInterval = std::chrono::milliseconds(500);

// Transaction and event lines are made only when the debug log will show them.
bool debugLogging() {
    // Callers test this before building description strings, so nothing is concatenated when the
    // debug level is below the threshold.
    return indigo_get_log_level() >= INDIGO_LOG_DEBUG;
}

using LabelMap = std::map<int64_t, std::string>;

// Standard properties reported as lists through a label map.
const std::map<uint16_t, LabelMap>& labelMaps() {
    // Built once on first use. Keys are property codes; `processPropertyDescription` checks this
    // table before its own switch, so a code listed here is always shown with these labels. Values
    // the camera offers that are missing from a map are labelled in hex instead.
    static const std::map<uint16_t, LabelMap> maps = {
        {PTPPropertyCodeCompressionSetting,
         {{0, "JPEG Basic"},
          {1, "JPEG Norm"},
          {2, "JPEG Fine"},
          {4, "RAW"},
          {5, "RAW + JPEG Basic"},
          {6, "RAW + JPEG Norm"},
          {7, "RAW + JPEG Fine"}}},
        {PTPPropertyCodeWhiteBalance,
         {{1, "Manual"},
          {2, "Auto"},
          {3, "One-push Auto"},
          {4, "Daylight"},
          {5, "Fluorescent"},
          {6, "Incandescent"},
          {7, "Flash"}}},
        {PTPPropertyCodeFocusMode, {{1, "Manual"}, {2, "Automatic"}, {3, "Macro"}}},
        {PTPPropertyCodeExposureMeteringMode,
         {{1, "Average"}, {2, "Center-Weighted Average"}, {3, "Multi-spot"}, {4, "Center-spot"}}},
        {PTPPropertyCodeFlashMode,
         {{0, "Undefined"},
          {1, "Automatic flash"},
          {2, "Flash off"},
          {3, "Fill flash"},
          {4, "Automatic Red-eye Reduction"},
          {5, "Red-eye fill flash"},
          {6, "External sync"}}},
        {PTPPropertyCodeExposureProgramMode,
         {{1, "Manual"}, {2, "Program"}, {3, "Aperture priority"}, {4, "Shutter priority"}}},
        {PTPPropertyCodeStillCaptureMode, {{1, "Single shot"}, {2, "Continuous"}, {3, "Timelapse"}}},
        {PTPPropertyCodeFocusMeteringMode, {{1, "Center-spot"}, {2, "Multi-spot"}}},
    };
    return maps;
}

// Output is cut to 63 characters by the 64-byte buffer. The pattern must take exactly one double.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// Exposure time in units of 0.1 ms.
std::string exposureTimeLabel(int32_t v) {
    // Fixed entries win over the computed forms below. For example, 3 gives "1/3200 s", where the
    // formula would give round(1000/3)*10 = 3330, that is "1/3330 s".
    static const std::map<int32_t, std::string> fixed = {{1, "1/8000 s"},
                                                         {3, "1/3200 s"},
                                                         {6, "1/1600 s"},
                                                         {12, "1/800 s"},
                                                         {15, "1/640 s"},
                                                         {80, "1/125 s"},
                                                         {static_cast<int32_t>(PTPExposureTimeTime), "Time"},
                                                         {static_cast<int32_t>(PTPExposureTimeBulb), "Bulb"}};
    if (const auto found = fixed.find(v); found != fixed.end()) return found->second;
    // Zero and other negative codes have no duration to show; they keep their number.
    if (v <= 0) return std::to_string(v);
    // From 1 to 99 tenths of a millisecond the reciprocal is rounded to tens. For example, v=40
    // gives 1000/40 = 25, times 10 = 250, so "1/250 s".
    if (v <= 99) return format("1/%g s", std::round(1000.0 / v) * 10);
    // From 100 to 9999 the reciprocal is rounded to a whole number. For example, v=333 gives
    // 10000/333 ≈ 30.03, so "1/30 s"; v=5000 gives "1/2 s".
    if (v <= 9999) return format("1/%g s", std::round(10000.0 / v));
    // At one second or longer the value is shown in seconds with %g. For example, 25000 gives "2.5
    // s".
    return format("%g s", v / 10000.0);
}

// Returns an empty list when the camera sent no list of supported values.
std::vector<std::string> valueTexts(const std::shared_ptr<PTPProperty>& property) {
    std::vector<std::string> texts;
    if (property->supportedValues) {
        for (const PTPValue& value : *property->supportedValues)
            texts.push_back(value.description());
    }
    return texts;
}

// A null value is returned unchanged, so an absent min or max stays absent. Integer division
// truncates, so 3550 becomes 35.
PTPValue dividedBy100(const PTPValue& value) {
    if (value.isNull()) return value;
    const int64_t v = value.intValue() / 100;
    return PTPValue::integer(PTPDataTypeInt32, static_cast<uint64_t>(v));
}

// "GetDeviceInfo" for PTPRequestCodeGetDeviceInfo, in the request class's names.
std::string operationName(const PTPRequest& request) {
    return ptpOperationName(request.operationCode, request.operationNames());
}

// A folder of our own inside the temporary folder; the temporary folder itself if none can be made.
std::filesystem::path makeDownloadFolder() {
    // mkdtemp rewrites the XXXXXX in place, so it needs the writable buffer of a std::string
    // rather than a temporary path string.
    std::string pattern = (zeta::platform::temporaryDirectory() / "zeta-camera-XXXXXX").string();
    if (::mkdtemp(pattern.data())) return pattern;
    return zeta::platform::temporaryDirectory();
}

} // namespace

// The download folder is created at construction, so it exists before any capture can download
// into it.
PTPCamera::PTPCamera(Device icCamera, std::shared_ptr<PTPDelegateProtocol> delegate, dispatch::Queue& runLoop)
    : icCamera_(std::move(icCamera)), delegate_(std::move(delegate)), runLoop_(runLoop),
      downloadFolder_(makeDownloadFolder()) {}

// The timer is stopped first so no tick runs during teardown. The folder is removed only when it
// is a private one, never the shared temporary folder. The error_code overload keeps a failed
// removal from throwing out of the destructor.
PTPCamera::~PTPCamera() {
    stopEventTimer();
    if (downloadFolder_ != zeta::platform::temporaryDirectory()) {
        std::error_code ec;
        std::filesystem::remove_all(downloadFolder_, ec);
    }
}

std::shared_ptr<PTPDeviceInfo> PTPCamera::info() const {
    // Returns a copy of the shared_ptr taken under the lock, so the caller keeps a reference of
    // its own after the lock is released.
    std::lock_guard lock(infoMutex_);
    return info_;
}

void PTPCamera::setInfo(std::shared_ptr<PTPDeviceInfo> info) {
    std::lock_guard lock(infoMutex_);
    info_ = std::move(info);
}

std::string PTPCamera::name() const {
    return icCamera_->name();
}

// ---- session --------------------------------------------------------------------------------

void PTPCamera::requestOpenSession() {
    icCamera_->requestOpenSession();
}

void PTPCamera::requestCloseSession() {
    unlock();
    // The framework then calls `didCloseSessionWithError`, which tells the delegate about the
    // disconnect unless `failConnection` caused the close.
    icCamera_->requestCloseSession();
}

void PTPCamera::requestEnableTethering() {
    icCamera_->requestEnableTethering();
}

void PTPCamera::didOpenSessionWithError(const Device&, const std::optional<zeta::platform::ICError>& error) {
    // Set even when opening failed, so the GetDeviceInfo below still runs and any failure is
    // reported through `failConnection` with `openError_` as the reason.
    opening_ = true;
    // A refusal is named here like every other; a transport failure keeps its own words.
    if (!error)
        openError_.reset();
    else if (error->code > 0)
        openError_ = ptpResponseText(static_cast<uint16_t>(error->code));
    else
        openError_ = error->localizedDescription;
    sendPTPRequest(PTPRequestCodeGetDeviceInfo);
}

void PTPCamera::didCloseSessionWithError(const Device&, const std::optional<zeta::platform::ICError>&) {
    // Nothing polls a camera without a session.
    stopEventTimer();
    opening_ = false;
    // `failConnection` sets this before its own close request. The delegate has then already heard
    // `cameraConnectionFailed` and must not also get `cameraDisconnected`.
    if (closingAfterFailure_) {
        closingAfterFailure_ = false;
        return;
    }
    delegate_->cameraDisconnected(self());
}

void PTPCamera::failConnection(const std::string& message) {
    // Only a failure while connecting counts, and only the first one. Once connected, or after one
    // failure, later calls do nothing.
    if (!opening_) return;
    opening_ = false;
    closingAfterFailure_ = true;
    // When the session never opened, that is the reason worth telling.
    delegate_->cameraConnectionFailed(self(), openError_ ? "OpenSession failed (" + *openError_ + ")" : message);
    icCamera_->requestCloseSession();
}

std::shared_ptr<PTPDeviceInfo> PTPCamera::acceptDeviceInfo(const PTPRequest& request, const PTPResponse& response,
                                                           const std::vector<uint8_t>& data) {
    const bool ok = response.responseCode == PTPResponseCodeOK;
    // Parsing is tried only on an OK response with data. An empty or unparsable payload leaves a
    // null result, which fails the connection.
    auto deviceInfo = ok && !data.empty() ? classes().deviceInfoWithData(data) : nullptr;
    if (!deviceInfo) {
        failConnection(ok ? "GetDeviceInfo failed (no device information)" : refusal(request, response));
        return nullptr;
    }
    setInfo(deviceInfo);
    return deviceInfo;
}

// A null `wanted` requests a description of every supported property.
void PTPCamera::describeProperties(const std::function<bool(uint16_t code)>& wanted) {
    const auto deviceInfo = info();
    if (!deviceInfo) return;
    // The loop walks a copy of the list, so iteration does not depend on that list staying
    // unchanged while the requests go out.
    for (uint16_t code : std::vector<uint16_t>(deviceInfo->propertiesSupported)) {
        if (!wanted || wanted(code)) sendPTPRequest(PTPRequestCodeGetDevicePropDesc, code);
    }
}

void PTPCamera::didRemoveDevice(const Device&) {
    stopEventTimer();
    delegate_->cameraRemoved(self());
}

void PTPCamera::didEncounterError(const Device&, const zeta::platform::ICError& error) {
    delegate_->log("Error '" + error.localizedDescription + "' on '" + name() + "'");
    // The framework's take-picture reports its failure here; the capture that waits for it
    // has failed.
    if (captureRequested_) {
        captureRequested_ = false;
        delegate_->cameraExposureFailed(self(), error.localizedDescription);
    }
}

void PTPCamera::processConnect() {
    const auto deviceInfo = info();
    delegate_->log("Initialized " + (deviceInfo ? deviceInfo->debug() : std::string()) + "\n");
    delegate_->cameraConnected(self());
}

void PTPCamera::startEventTimer() {
    stopEventTimer();
    // The timer holds only a weak reference, so it does not keep the camera alive; a tick after
    // destruction does nothing. This needs the camera to be owned by a shared_ptr for
    // `weak_from_this` to work.
    std::weak_ptr<PTPCamera> weak = weak_from_this();
    ptpEventTimer_ = RunLoopTimer::scheduledTimer(
        kEventPollInterval, runLoop_,
        [weak] {
            if (const auto camera = weak.lock()) camera->checkForEvent();
        },
        true);
}

void PTPCamera::stopEventTimer() {
    if (ptpEventTimer_) ptpEventTimer_->invalidate();
    ptpEventTimer_.reset();
}

// ---- transactions ---------------------------------------------------------------------------

void PTPCamera::send(std::shared_ptr<PTPRequest> request, std::vector<uint8_t> data) {
    // The command buffer is built before the request is moved away. The request travels as context
    // info and comes back in `didSendPTPCommand`, where it tells the handlers which operation
    // completed.
    std::vector<uint8_t> command = request->commandBuffer();
    icCamera_->requestSendPTPCommand(std::move(command), std::move(data), weak_from_this(), std::move(request));
}

void PTPCamera::sendPTPRequest(uint16_t operationCode) {
    // The object from `classes()` makes the requests, responses, events, properties and device
    // info used throughout.
    auto request = classes().request();
    request->operationCode = operationCode;
    send(std::move(request), {});
}

void PTPCamera::sendPTPRequest(uint16_t operationCode, uint32_t parameter1) {
    auto request = classes().request();
    request->operationCode = operationCode;
    // `numberOfParameters` must match how many parameter fields are set, or the command buffer
    // carries the wrong parameters.
    request->numberOfParameters = 1;
    request->parameter1 = parameter1;
    send(std::move(request), {});
}

void PTPCamera::sendPTPRequest(uint16_t operationCode, uint32_t parameter1, uint32_t parameter2) {
    auto request = classes().request();
    request->operationCode = operationCode;
    request->numberOfParameters = 2;
    request->parameter1 = parameter1;
    request->parameter2 = parameter2;
    send(std::move(request), {});
}

void PTPCamera::sendPTPRequest(uint16_t operationCode, uint32_t parameter1, uint32_t parameter2, uint32_t parameter3) {
    auto request = classes().request();
    request->operationCode = operationCode;
    request->numberOfParameters = 3;
    request->parameter1 = parameter1;
    request->parameter2 = parameter2;
    request->parameter3 = parameter3;
    send(std::move(request), {});
}

void PTPCamera::sendPTPRequest(uint16_t operationCode, std::vector<uint8_t> data) {
    auto request = classes().request();
    request->operationCode = operationCode;
    send(std::move(request), std::move(data));
}

void PTPCamera::sendPTPRequest(uint16_t operationCode, uint32_t parameter1, std::vector<uint8_t> data) {
    auto request = classes().request();
    request->operationCode = operationCode;
    request->numberOfParameters = 1;
    request->parameter1 = parameter1;
    send(std::move(request), std::move(data));
}

void PTPCamera::didSendPTPCommand(const std::vector<uint8_t>&, const std::vector<uint8_t>& inData,
                                  const std::vector<uint8_t>& response,
                                  const std::optional<zeta::platform::ICError>& error, const std::any& contextInfo) {
    // The pointer form of any_cast returns null on a type mismatch, so a completion carrying any
    // other context is ignored.
    const auto* context = std::any_cast<std::shared_ptr<PTPRequest>>(&contextInfo);
    if (!context || !*context) return;
    const std::shared_ptr<PTPRequest>& request = *context;
    const auto parsed = response.empty() ? nullptr : classes().responseWithData(response);
    if (!parsed) {
        // The reason is chosen in this order: the framework's error text first, then "no
        // response", then "unreadable response".
        const std::string why = error              ? error->localizedDescription
                                : response.empty() ? "no response"
                                                   : "unreadable response";
        if (debugLogging()) delegate_->debug("Completed " + request->description() + " with error " + why);
        processRequestFailure(request, why);
        return;
    }
    if (debugLogging() && !inData.empty()) {
        delegate_->debug("Completed " + request->description() + " with " + parsed->description() + " and " +
                         std::to_string(inData.size()) + "b");
    } else if (debugLogging()) {
        delegate_->debug("Completed " + request->description() + " with " + parsed->description());
    }
    // A response that parses but carries a non-OK code still goes here, not to
    // `processRequestFailure`; each case checks the code itself.
    processRequest(request, parsed, inData);
}

std::string PTPCamera::responseText(const PTPResponse& response) {
    return ptpHex4(response.responseCode) + " = " + response.description();
}

std::string PTPCamera::refusal(const PTPRequest& request, const PTPResponse& response) {
    return operationName(request) + " failed (" + responseText(response) + ")";
}

void PTPCamera::processRequest(const std::shared_ptr<PTPRequest>& request, const std::shared_ptr<PTPResponse>& response,
                               const std::vector<uint8_t>& data) {
    switch (request->operationCode) {
    case PTPRequestCodeGetDeviceInfo:
        if (!acceptDeviceInfo(*request, *response, data)) return;
        // The delegate learns the camera can capture only when InitiateCapture appears in the
        // supported operations.
        if (operationIsSupported(PTPRequestCodeInitiateCapture)) delegate_->cameraCanExposure(self());
        describeProperties();
        sendPTPRequest(PTPRequestCodeGetStorageIDs);
        break;
    case PTPRequestCodeGetStorageIDs:
        if (response->responseCode != PTPResponseCodeOK) {
            failConnection(refusal(*request, *response));
            return;
        }
        // Storage IDs asked for after the connection finished are ignored. This also stops a
        // second connect report and a second timer start.
        if (!opening_) return; // an answer to someone else's question
        opening_ = false;
        // The delegate hears about the connection before polling begins.
        processConnect();
        startEventTimer();
        break;
    case PTPRequestCodeGetDevicePropDesc: {
        const auto property = data.empty() ? nullptr : classes().propertyWithData(data);
        delegate_->debug("Translated to " + (property ? property->description() : std::string("(null)")));
        if (!property) {
            // When the data cannot be parsed but the camera answered OK, nothing is reported
            // beyond the debug line above.
            if (response->responseCode != PTPResponseCodeOK) {
                delegate_->cameraPropertyFailed(self(), static_cast<uint16_t>(request->parameter1),
                                                refusal(*request, *response));
            }
            return;
        }
        // Storing the description in the device info lets `setProperty` later find the property's
        // datatype.
        if (const auto deviceInfo = info()) deviceInfo->setProperty(property);
        processPropertyDescription(property);
        break;
    }
    case PTPRequestCodeSetDevicePropValue:
        if (response->responseCode != PTPResponseCodeOK) {
            delegate_->cameraPropertyFailed(self(), static_cast<uint16_t>(request->parameter1),
                                            refusal(*request, *response));
        }
        // Every setting is read back, so the client sees the value the camera settled on.
        sendPTPRequest(PTPRequestCodeGetDevicePropDesc, request->parameter1);
        break;
    default:
        break;
    }
}

void PTPCamera::processRequestFailure(const std::shared_ptr<PTPRequest>& request, const std::string& error) {
    switch (request->operationCode) {
    case PTPRequestCodeGetDeviceInfo:
    case PTPRequestCodeGetStorageIDs:
        // `failConnection` ignores this once the connection has finished, so a later storage query
        // failing does not disconnect.
        failConnection(operationName(*request) + " failed (" + error + ")");
        break;
    case PTPRequestCodeGetDevicePropDesc:
    case PTPRequestCodeSetDevicePropValue:
        delegate_->cameraPropertyFailed(self(), static_cast<uint16_t>(request->parameter1),
                                        operationName(*request) + " failed (" + error + ")");
        break;
    default:
        break;
    }
}

bool PTPCamera::operationIsSupported(uint16_t code) const {
    const auto deviceInfo = info();
    if (!deviceInfo) return false;
    const auto& list = deviceInfo->operationsSupported;
    return std::find(list.begin(), list.end(), code) != list.end();
}

bool PTPCamera::propertyIsSupported(uint16_t code) const {
    const auto deviceInfo = info();
    if (!deviceInfo) return false;
    const auto& list = deviceInfo->propertiesSupported;
    return std::find(list.begin(), list.end(), code) != list.end();
}

// ---- events and new files -------------------------------------------------------------------

void PTPCamera::didReceivePTPEvent(const Device&, const std::vector<uint8_t>& container) {
    // Containers that do not parse as events are dropped.
    const auto event = classes().eventWithData(container);
    if (!event) return;
    if (debugLogging()) delegate_->debug("Received " + event->description());
    // Cameras of this family are polled for their events.
    if (const auto deviceInfo = info(); deviceInfo && deviceInfo->vendorExtension == PTPVendorExtensionNikon) return;
    processEvent(event);
}

// ObjectAdded must come before CaptureComplete. A CaptureComplete with no pending ObjectAdded is
// reported as a failed exposure, and a matched pair clears the flag for the next capture.
void PTPCamera::processEvent(const std::shared_ptr<PTPEvent>& event) {
    switch (event->eventCode) {
    case PTPEventCodeObjectAdded:
        objectAdded_ = true;
        break;
    case PTPEventCodeCaptureComplete:
        if (objectAdded_) {
            objectAdded_ = false;
        } else {
            delegate_->cameraExposureFailed(self(), std::string("Image data out of sequence"));
        }
        break;
    case PTPEventCodeDevicePropChanged:
        // The camera's notice of a changed property is answered by reading its current
        // description.
        sendPTPRequest(PTPRequestCodeGetDevicePropDesc, event->parameter1);
        break;
    default:
        break;
    }
}

void PTPCamera::didAddItem(const Device&, const std::shared_ptr<zeta::platform::ICCameraItem>& item) {
    auto file = std::dynamic_pointer_cast<zeta::platform::ICCameraFile>(item);
    // Files already on the card before the catalog completed are skipped, so only files from new
    // captures are downloaded.
    if (!file || !file->wasAddedAfterContentCatalogCompleted()) return;
    objectAdded_ = true;
    // Clearing the flag here means a framework error after this point no longer fails the capture
    // that produced the file.
    captureRequested_ = false;
    zeta::platform::ICDownloadOptions options;
    options.ICDeleteAfterSuccessfulDownload = deleteDownloadedImage();
    // Overwrite lets a file left with the same name not stop the download.
    options.ICOverwrite = true;
    options.ICDownloadsDirectoryURL = downloadFolder_;
    icCamera_->requestDownloadFile(std::move(file), std::move(options), weak_from_this(), {});
}

void PTPCamera::didDownloadFile(const std::shared_ptr<zeta::platform::ICCameraFile>&,
                                const std::optional<zeta::platform::ICError>& error,
                                const zeta::platform::ICDownloadOptions& options, const std::any&) {
    // Without an error, a missing folder or saved filename is still a failure, because there is no
    // file to read.
    if (error || !options.ICDownloadsDirectoryURL || !options.ICSavedFilename) {
        const std::string why = error ? error->localizedDescription : "no file saved";
        delegate_->cameraExposureFailed(self(), "requestDownloadFile failed (" + why + ")");
        return;
    }
    const std::filesystem::path path = *options.ICDownloadsDirectoryURL / *options.ICSavedFilename;
    // One read of its size, not a byte at a time: raws are tens of megabytes.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes;
    // A failed open gives -1, which marks the file unreadable.
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    bool readable = size >= 0;
    if (readable) {
        bytes.resize(static_cast<std::size_t>(size));
        in.seekg(0);
        in.read(reinterpret_cast<char*>(bytes.data()), size);
        // A short read counts as a failure, not as a truncated image.
        readable = in.gcount() == size;
    }
    in.close();
    std::error_code ec;
    // The file is deleted whether or not the read worked, so the private folder does not fill up.
    std::filesystem::remove(path, ec);
    if (!readable) {
        delegate_->cameraExposureFailed(self(), "requestDownloadFile failed (cannot read " + path.string() + ")");
        return;
    }
    // The frame call comes before the image bytes are handed over.
    delegate_->cameraFrame(self(), 0, 0, -1, -1);
    delegate_->cameraExposureDone(self(), bytes, *options.ICSavedFilename);
}

// ---- capture --------------------------------------------------------------------------------

double PTPCamera::startExposure() {
    // Returns at once. The result comes later through `didAddItem` and `didDownloadFile`, or
    // through `didEncounterError` while this flag is still set.
    captureRequested_ = true;
    icCamera_->requestTakePicture();
    return 0.0;
}

// ---- properties -----------------------------------------------------------------------------

void PTPCamera::setProperty(uint16_t code, const std::string& value) {
    const auto deviceInfo = info();
    const auto property = deviceInfo ? deviceInfo->property(code) : nullptr;
    if (!property) {
        delegate_->cameraPropertyFailed(self(), code, "Property " + ptpHex4(code) + " is not described by the camera");
        return;
    }
    // This range test relies on the integer type codes lying between Int8 and UInt64. Any other
    // type that is not a string is refused below.
    const bool integer = property->type >= PTPDataTypeInt8 && property->type <= PTPDataTypeUInt64;
    if (!integer && property->type != PTPDataTypeString) {
        delegate_->cameraPropertyFailed(
            self(), code, "Property " + ptpHex4(code) + " has an unsupported datatype (" + property->typeName() + ")");
        return;
    }
    // An empty result from the encoder is reported as a value too long for the property.
    auto data = ptp_encode_value(property->type, PTPValue(value));
    if (!data) {
        delegate_->cameraPropertyFailed(self(), code, "Value too long for property " + ptpHex4(code));
        return;
    }
    // The camera's answer reaches the SetDevicePropValue case of `processRequest`, which reports a
    // refusal and reads the value back.
    sendPTPRequest(PTPRequestCodeSetDevicePropValue, code, std::move(*data));
}

void PTPCamera::mapValueList(const std::shared_ptr<PTPProperty>& property, const LabelMap& map) {
    // A property with no current value is reported with empty lists and marked read-only.
    if (property->value.isNull()) {
        delegate_->cameraPropertyChanged(self(), property->propertyCode, std::string(), std::vector<std::string>(),
                                         std::vector<std::string>(), true);
        return;
    }
    std::vector<std::string> values, labels;
    if (property->supportedValues) {
        for (const PTPValue& value : *property->supportedValues) {
            values.push_back(value.description());
            // Values are looked up as 64-bit integers, and any value missing from the map gets a
            // hex label.
            const auto found = map.find(value.longLongValue());
            labels.push_back(found != map.end() ? found->second : ptpHex4(static_cast<uint32_t>(value.intValue())));
        }
    }
    delegate_->cameraPropertyChanged(self(), property->propertyCode, property->value.description(), values, labels,
                                     property->readOnly);
}

void PTPCamera::mapValueInterval(const std::shared_ptr<PTPProperty>& property, const LabelMap& map) {
    mapValueInterval(property, map, property->value.description());
}

void PTPCamera::mapValueInterval(const std::shared_ptr<PTPProperty>& property, const LabelMap& map,
                                 const std::string& value) {
    std::vector<std::string> values, labels;
    // Lists every map entry in ascending key order, whatever values the camera itself offers.
    for (const auto& [value, label] : map) {
        values.push_back(std::to_string(value));
        labels.push_back(label);
    }
    delegate_->cameraPropertyChanged(self(), property->propertyCode, value, values, labels, property->readOnly);
}

void PTPCamera::processPropertyDescription(const std::shared_ptr<PTPProperty>& property) {
    const uint16_t code = property->propertyCode;
    const std::string value = property->value.description();
    const bool readOnly = property->readOnly;
    auto sameTexts = [&] {
        const auto texts = valueTexts(property);
        delegate_->cameraPropertyChanged(self(), code, value, texts, texts, readOnly);
    };

    // The label map is checked before the switch, so a code present in both always takes the map
    // path.
    if (const auto map = labelMaps().find(code); map != labelMaps().end()) {
        mapValueList(property, map->second);
        return;
    }
    switch (code) {
    case PTPPropertyCodeImageSize:
    case PTPPropertyCodeExposureIndex:
        sameTexts();
        return;
    case PTPPropertyCodeFNumber: {
        std::vector<std::string> labels;
        if (property->supportedValues) {
            for (const PTPValue& v : *property->supportedValues)
                labels.push_back(format("f/%g", v.intValue() / 100.0));
        }
        delegate_->cameraPropertyChanged(self(), code, value, valueTexts(property), labels, readOnly);
        return;
    }
    case PTPPropertyCodeFocalLength:
        // Focal lengths arrive in hundredths of a millimetre; 5000 becomes 50. The step is fixed
        // at 0 and the property is always reported read-only.
        delegate_->cameraPropertyChanged(self(), code, dividedBy100(property->value), dividedBy100(property->min),
                                         dividedBy100(property->max), PTPValue::integer(PTPDataTypeInt32, 0), true);
        return;
    case PTPPropertyCodeExposureTime:
        reportExposureTime(property);
        return;
    case PTPPropertyCodeExposureBiasCompensation: { // in thousandths of a stop
        std::vector<std::string> labels;
        if (property->supportedValues) {
            for (const PTPValue& v : *property->supportedValues)
                labels.push_back(format("%.1f", std::round(v.intValue() / 100.0) / 10));
        }
        delegate_->cameraPropertyChanged(self(), code, value, valueTexts(property), labels, readOnly);
        return;
    }
    case PTPPropertyCodeBatteryLevel: // a number, whatever form the camera chose
        // Dropping the list sends the battery level through the numeric branch below as a plain
        // number.
        property->supportedValues.reset();
        break;
    default:
        break;
    }

    // Any other property that offers a list shows its values as their own labels.
    if (property->supportedValues) {
        sameTexts();
        return;
    }
    switch (property->type) {
    case PTPDataTypeInt8:
    case PTPDataTypeUInt8:
    case PTPDataTypeInt16:
    case PTPDataTypeUInt16:
    case PTPDataTypeInt32:
    case PTPDataTypeUInt32:
    case PTPDataTypeInt64:
    case PTPDataTypeUInt64:
        delegate_->cameraPropertyChanged(self(), code, property->value, property->min, property->max, property->step,
                                         readOnly);
        break;
    case PTPDataTypeInt128:
    case PTPDataTypeUInt128:
        // 128-bit values are always reported read-only, whatever the camera says.
        delegate_->cameraPropertyChanged(self(), code, value, true);
        break;
    case PTPDataTypeString:
        delegate_->cameraPropertyChanged(self(), code, value, readOnly);
        break;
    default:
        delegate_->debug("Ignored " + property->description());
        break;
    }
}

void PTPCamera::reportExposureTime(const std::shared_ptr<PTPProperty>& property) {
    std::vector<std::string> labels;
    if (property->supportedValues) {
        for (const PTPValue& v : *property->supportedValues)
            labels.push_back(exposureTimeLabel(v.intValue()));
    }
    delegate_->cameraPropertyChanged(self(), property->propertyCode, property->value.description(),
                                     valueTexts(property), labels, property->readOnly);
}
