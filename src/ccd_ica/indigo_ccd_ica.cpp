// The driver entry and the two device kinds: their bus callbacks, the driver's own DSLR
// switches, and what each change request does to the camera.
#include "ccd_ica/indigo_ccd_ica.h"

#include "ccd_ica/dslr_property_map.h"
#include "ccd_ica/ica_devices.h"
#include "ccd_ica/ica_private_data.h"
#include "ccd_ica/ptp_browser.h"
#include "ccd_ica/ptp_delegate.h"
#include "indigo/indigo_ccd_driver.h"
#include "indigo/indigo_focuser_driver.h"
#include "indigo/indigo_log.h"
#include "indigo/indigo_property.h"
#include "indigo/indigo_timer.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace {

// Version number handed to indigo_ccd_attach and indigo_focuser_attach for both device bases; the
// entry's info reports its own version separately.
constexpr unsigned kDriverVersion = 1;

// Driver-wide state: made on the first call of the entry and kept for the process.
std::mutex driverMutex;
// Starts at shutdown, so the first init call differs from it and starts the browser. A call
// repeating the last action changes nothing, and info->status reports this value as it was before
// the call's action.
indigo_driver_action lastAction = INDIGO_DRIVER_SHUTDOWN;
// Made by the first entry call and kept across shutdowns; indigo_ccd_ica_delegate returns it, or
// null before any entry call.
std::shared_ptr<PTPDelegate> driverDelegate;
// Owned here and deleted by releaseBrowser. Every entry call makes a new one while it is null,
// whatever the action, but only an init call that differs from lastAction starts it.
PTPBrowser* driverBrowser = nullptr;
// Empty means the platform's default sources. It can be set only while no browser exists, so
// before the first entry call or after a shutdown's release and before the next call.
std::optional<std::vector<std::shared_ptr<zeta::platform::ICDeviceSource>>> driverSources;

// The driver's serial queue: change requests, bulb timer ends and detaches all run their work on
// it, one at a time.
dispatch::Queue& runLoop() {
    return indigo_ccd_ica_run_loop();
}

// A copy of a change request that outlives the call (numbers, switches and texts only).
indigo_property* copyRequest(const indigo_property* request) {
    // Any other property type (BLOBs, lights) gets no copy; handOnToRunLoop then drops the request
    // and still answers INDIGO_OK.
    indigo_property* copy = nullptr;
    switch (request->type) {
    case INDIGO_TEXT_VECTOR:
        copy = indigo_init_text_property(nullptr, request->device, request->name, request->group, request->label,
                                         request->state, request->perm, request->count);
        break;
    case INDIGO_NUMBER_VECTOR:
        copy = indigo_init_number_property(nullptr, request->device, request->name, request->group, request->label,
                                           request->state, request->perm, request->count);
        break;
    case INDIGO_SWITCH_VECTOR:
        copy = indigo_init_switch_property(nullptr, request->device, request->name, request->group, request->label,
                                           request->state, request->perm, request->rule, request->count);
        break;
    default:
        return nullptr;
    }
    // Copies whole items, names and values alike, so the matching and copy_values on the run loop
    // see what the client sent. A request with no items keeps the freshly made empty copy.
    if (copy != nullptr && request->count > 0)
        std::memcpy(copy->items, request->items, sizeof(indigo_item) * request->count);
    return copy;
}

// Runs the work on the run loop: at once when already there, else waiting for it.
void onRunLoop(const std::function<void()>& work) {
    // Work called from the run loop itself runs inline, since a sync onto the serial queue from
    // its own work would wait for itself. Detach therefore works from either side.
    if (runLoop().isCurrent())
        work();
    else
        runLoop().sync(work);
}

// Builds a one-of-many, read-write, idle switch in the DSLR group and stores it in target. A null
// item2 makes a single-item switch, as DSLR_AF is. Handlers read items[0] as the "on" side.
void setSwitchProperty(indigo_property*& target, indigo_device* device, const char* name, const char* label,
                       const char* item1, const char* label1, bool value1, const char* item2, const char* label2,
                       bool value2) {
    const int count = item2 ? 2 : 1;
    target = indigo_init_switch_property(nullptr, device->name, name, "DSLR", label, INDIGO_IDLE_STATE, INDIGO_RW_PERM,
                                         INDIGO_ONE_OF_MANY_RULE, count);
    assert(target != nullptr && "property");
    indigo_init_switch_item(target->items + 0, item1, label1, value1);
    if (item2) indigo_init_switch_item(target->items + 1, item2, label2, value2);
}

bool isBusy(const indigo_property* property) {
    return property->state == INDIGO_BUSY_STATE;
}

// ---- CCD device ------------------------------------------------------------------------------

indigo_result ccd_enumerate_properties(indigo_device* device, indigo_client* client, indigo_property* property);

// Declared early because changeExposure arms the timer before the callback's definition.
void exposure_timer_callback(indigo_device* device);

// The base is built and attached is set under properties_mutex, so an enumeration on another
// thread sees either no base or a finished one. The lock is released before the closing
// enumeration, which takes it again itself.
indigo_result ccd_attach(indigo_device* device) {
    assert(device != nullptr && "device != NULL");
    assert(PRIVATE_DATA != nullptr && "PRIVATE_DATA != NULL");
    ica_private_data* data = PRIVATE_DATA;
    std::unique_lock lock(data->properties_mutex);
    // A failed base attach returns with the lock released by unique_lock and attached still false,
    // so enumeration and change requests keep doing nothing.
    if (indigo_ccd_attach(device, kDriverVersion) != INDIGO_OK) return INDIGO_FAILED;
    const PTPCamera& camera = *data->camera;
    // CCD_INFO shows only when all three are known. For example, 6000 by 4000 with a pixel size of
    // 3.9 fills the items; any zero hides the property. Bits per pixel is always 16 here.
    if (camera.width() != 0 && camera.height() != 0 && camera.pixelSize() != 0) {
        CCD_INFO_PROPERTY->hidden = false;
        CCD_INFO_WIDTH_ITEM->number.value = camera.width();
        CCD_INFO_HEIGHT_ITEM->number.value = camera.height();
        CCD_INFO_PIXEL_SIZE_ITEM->number.value = camera.pixelSize();
        CCD_INFO_BITS_PER_PIXEL_ITEM->number.value = 16;
    } else {
        CCD_INFO_PROPERTY->hidden = true;
    }
    // The camera's image size is a property of its own named CCD_MODE.
    CCD_MODE_PROPERTY->hidden = true;
    CCD_FRAME_PROPERTY->hidden = true;
    CCD_BIN_PROPERTY->hidden = true;
    // Until the camera says it can take pictures.
    CCD_EXPOSURE_PROPERTY->perm = INDIGO_RO_PERM;
    CCD_ABORT_EXPOSURE_PROPERTY->perm = INDIGO_RO_PERM;
    CCD_IMAGE_FORMAT_PROPERTY->perm = INDIGO_RO_PERM;
    // JPEG is selected before any camera report can say otherwise.
    indigo_set_switch(CCD_IMAGE_FORMAT_PROPERTY, CCD_IMAGE_FORMAT_JPEG_ITEM, true);
    // Defaults as built: GUI locked, mirror lock-up off, avoid AF on, zoom preview off, delete
    // after download on.
    setSwitchProperty(data->dslr_lock_property, device, "DSLR_LOCK", "Lock camera GUI", "LOCK", "Lock", true, "UNLOCK",
                      "Unlock", false);
    setSwitchProperty(data->dslr_mirror_lockup_property, device, "DSLR_MIRROR_LOCKUP", "Use mirror lockup", "LOCK",
                      "Lock", false, "UNLOCK", "Unlock", true);
    setSwitchProperty(data->dslr_af_property, device, "DSLR_AF", "Autofocus", "AF", "Start autofocus", false, nullptr,
                      nullptr, false);
    setSwitchProperty(data->dslr_avoid_af_property, device, "DSLR_AVOID_AF", "Avoid AF", "ON", "On", true, "OFF", "Off",
                      false);
    setSwitchProperty(data->dslr_zoom_preview_property, device, "DSLR_ZOOM_PREVIEW", "Zoom preview", "ON", "On", false,
                      "OFF", "Off", true);
    setSwitchProperty(data->dslr_delete_image_property, device, "DSLR_DELETE_IMAGE", "Delete downloaded image", "ON",
                      "On", true, "OFF", "Off", false);
    data->attached = true;
    lock.unlock();
    indigo_log("%s attached", device->name);
    // No client and no property means every property, for all clients.
    return ccd_enumerate_properties(device, nullptr, nullptr);
}

// On the enumerating client's thread (see indigo_ccd_ica.h).
indigo_result ccd_enumerate_properties(indigo_device* device, indigo_client* client, indigo_property* property) {
    assert(device != nullptr && "device != NULL");
    ica_private_data* data = PRIVATE_DATA;
    // The device is reachable while it attaches and detaches; its base exists only between.
    std::lock_guard lock(data->properties_mutex);
    // Before attach finishes or after detach begins its final step there is no base to enumerate,
    // so nothing is defined.
    if (!data->attached) return INDIGO_OK;
    const indigo_result result = indigo_ccd_enumerate_properties(device, client, property);
    if (result != INDIGO_OK) return result;
    // Camera properties and own switches exist for clients only while connected; hidden camera
    // properties are never defined.
    if (IS_CONNECTED) {
        for (indigo_property* dynamic : data->dynamic_properties) {
            if (!dynamic->hidden && indigo_property_match(dynamic, property))
                indigo_define_property(device, dynamic, nullptr);
        }
        for (indigo_property* own : ica_own_switches(data)) {
            if (own != nullptr && indigo_property_match(own, property)) indigo_define_property(device, own, nullptr);
        }
    }
    return INDIGO_OK;
}

// A change request on the run loop, for the handler of the property it names.
struct CcdChange {
    // Built per request in handleCcdChange; request is the run loop's copy, which is released
    // after the handler returns.
    indigo_device* device;
    ica_private_data* data;
    PTPCamera& camera;
    indigo_property* request;
    indigo_property* target; // the device's own property of that name
};

// Either a still exposure or live view counts. The exposure, streaming and autofocus handlers drop
// a request without any reply while either is busy.
bool exposureRunning(const CcdChange& change) {
    indigo_device* device = change.device;
    return isBusy(CCD_EXPOSURE_PROPERTY) || isBusy(CCD_STREAMING_PROPERTY);
}

// The connection turns Busy at once. When a session change is already under way, the record now
// holds this request's values, and that change's end reads them. For example, connect then
// disconnect in quick succession: the open goes ahead and the record ends up saying disconnected.
void changeConnection(const CcdChange& change) {
    indigo_device* device = change.device;
    {
        // A client's enumeration reads the connection under this lock.
        std::lock_guard lock(change.data->properties_mutex);
        indigo_property_copy_values(CONNECTION_PROPERTY, change.request, false);
        CONNECTION_PROPERTY->state = INDIGO_BUSY_STATE;
        indigo_update_property(device, CONNECTION_PROPERTY, nullptr);
    }
    // One session change at a time: the end of the one under way carries out the last
    // request (ica_session_changed).
    if (change.data->session_changing) return;
    change.data->session_changing = true;
    // Read from the record just copied, so the request's connected item decides.
    if (CONNECTION_CONNECTED_ITEM->sw.value)
        change.camera.requestOpenSession();
    else
        change.camera.requestCloseSession();
}

// Reported OK before the camera is told: items[0] is LOCK, so the record says locked exactly when
// lock() is called.
void changeLock(const CcdChange& change) {
    indigo_property_copy_values(change.target, change.request, false);
    change.target->state = INDIGO_OK_STATE;
    indigo_update_property(change.device, change.target, nullptr);
    if (change.target->items[0].sw.value)
        change.camera.lock();
    else
        change.camera.unlock();
}

// An on/off switch that sets one flag of the camera.
template <void (PTPCamera::*Set)(bool)>
void changeFlag(const CcdChange& change) {
    // items[0] is LOCK or ON in every switch routed here, so true means lock-up, avoid, zoom or
    // delete is on.
    indigo_property_copy_values(change.target, change.request, false);
    (change.camera.*Set)(change.target->items[0].sw.value);
    change.target->state = INDIGO_OK_STATE;
    indigo_update_property(change.device, change.target, nullptr);
}

// An accepted request turns exposure and image Busy, tells the file tracker whether this exposure
// makes a pair of files, starts the camera and, for a shutter the driver must close, arms the end
// timer.
void changeExposure(const CcdChange& change) {
    if (exposureRunning(change)) return;
    indigo_device* device = change.device;
    // Nobody would hear it end: a Busy left in the record would refuse every exposure after
    // the next connection.
    if (!IS_CONNECTED) return;
    indigo_property_copy_values(CCD_EXPOSURE_PROPERTY, change.request, false);
    // A read-only exposure still takes the client's values before the Alert, so the client sees
    // its own request refused.
    if (CCD_EXPOSURE_PROPERTY->perm == INDIGO_RO_PERM) {
        CCD_EXPOSURE_PROPERTY->state = INDIGO_ALERT_STATE;
        indigo_update_property(device, CCD_EXPOSURE_PROPERTY, "The camera cannot take pictures");
        return;
    }
    CCD_EXPOSURE_PROPERTY->state = INDIGO_BUSY_STATE;
    indigo_update_property(device, CCD_EXPOSURE_PROPERTY, nullptr);
    CCD_IMAGE_PROPERTY->state = INDIGO_BUSY_STATE;
    indigo_update_property(device, CCD_IMAGE_PROPERTY, nullptr);
    change.data->files.started(change.data->pair_format);
    // A shutter the camera keeps open must be closed by the driver, whatever its settings
    // said: otherwise the exposure would never end.
    const bool timed = change.data->bulb || change.camera.holdsShutterOpen();
    // Extra seconds the camera adds are shown to clients and timed as well: a request of 30 s with
    // 2 extra shows 32 and, when timed, the timer runs 32 s.
    const double extra = change.camera.startExposure();
    if (extra > 0) {
        CCD_EXPOSURE_ITEM->number.value += extra;
        indigo_update_property(device, CCD_EXPOSURE_PROPERTY, nullptr);
    }
    if (timed)
        change.data->exposure_timer =
            indigo_set_timer(device, CCD_EXPOSURE_ITEM->number.value, exposure_timer_callback);
    // The base handler gets the original request with no client, after the driver has set the
    // record's state.
    indigo_ccd_change_property(device, nullptr, change.request);
}

void changeStreaming(const CcdChange& change) {
    if (exposureRunning(change)) return;
    indigo_device* device = change.device;
    indigo_property_copy_values(CCD_STREAMING_PROPERTY, change.request, false);
    // A count of zero asks for no frames: Alert, and live view is not started.
    if (CCD_STREAMING_COUNT_ITEM->number.value == 0) {
        CCD_STREAMING_PROPERTY->state = INDIGO_ALERT_STATE;
        indigo_update_property(device, CCD_STREAMING_PROPERTY, nullptr);
        return;
    }
    // Without live view no frame would ever come.
    if (!change.data->can_preview) {
        CCD_STREAMING_PROPERTY->state = INDIGO_ALERT_STATE;
        indigo_update_property(device, CCD_STREAMING_PROPERTY, "Live view is not available on this camera");
        return;
    }
    CCD_STREAMING_PROPERTY->state = INDIGO_BUSY_STATE;
    indigo_update_property(device, CCD_STREAMING_PROPERTY, nullptr);
    CCD_IMAGE_PROPERTY->state = INDIGO_BUSY_STATE;
    indigo_update_property(device, CCD_IMAGE_PROPERTY, nullptr);
    change.camera.startPreview();
}

// Only the start item being on does anything; a request with it off is copied into the record and
// not reported.
void changeAutofocus(const CcdChange& change) {
    if (exposureRunning(change)) return;
    indigo_property_copy_values(change.target, change.request, false);
    if (change.target->items[0].sw.value) {
        change.target->state = INDIGO_OK_STATE;
        indigo_update_property(change.device, change.target, nullptr);
        change.camera.startAutofocus();
    }
}

// The timer is cancelled before the shutter closes so its callback cannot stop the camera a second
// time. A busy exposure is stopped in preference to live view; with neither busy only the base
// handler runs.
void changeAbort(const CcdChange& change) {
    indigo_device* device = change.device;
    if (isBusy(CCD_EXPOSURE_PROPERTY)) {
        if (change.data->exposure_timer != nullptr) indigo_cancel_timer(device, &change.data->exposure_timer);
        change.camera.stopExposure();
    } else if (isBusy(CCD_STREAMING_PROPERTY)) {
        change.camera.stopPreview();
    }
    indigo_ccd_change_property(device, nullptr, change.request);
}

// A camera setting: its value goes to the camera as text, and the property stays busy
// until the camera reads it back.
void changeSetting(const CcdChange& change) {
    // A number is clamped to int32 and truncated, so 1.7 is sent as "1". A switch sends the name
    // of its first on item; with none on nothing is sent and no state is reported. Any other type
    // sends the first item's text.
    indigo_property* setting = change.target;
    indigo_property_copy_values(setting, change.request, false);
    // The camera's code for the property, looked up by its name.
    const uint16_t code = dslrPropertyCode(change.camera, setting->name);
    std::string value;
    switch (setting->type) {
    case INDIGO_NUMBER_VECTOR: {
        value = std::to_string(ica_int32(setting->items[0].number.value));
        break;
    }
    case INDIGO_SWITCH_VECTOR: {
        const indigo_item* on = nullptr;
        for (int i = 0; i < setting->count && on == nullptr; ++i) {
            if (setting->items[i].sw.value) on = setting->items + i;
        }
        if (on == nullptr) return;
        value = on->name;
        break;
    }
    default:
        value = setting->count > 0 ? setting->items[0].text.value : "";
        break;
    }
    setting->state = INDIGO_BUSY_STATE;
    indigo_update_property(change.device, setting, nullptr);
    change.camera.setProperty(code, value);
}

// Requests that arrive before attach or after detach are dropped. Fixed routes are tried first,
// then the camera's own properties; anything unmatched goes to the base handler. The first match
// wins, so one request reaches exactly one handler.
void handleCcdChange(indigo_device* device, indigo_property* property) {
    ica_private_data* data = PRIVATE_DATA;
    if (!data->attached) return;
    struct Route {
        indigo_property* target;
        void (*handle)(const CcdChange&);
    };
    const Route routes[] = {
        {CONNECTION_PROPERTY, &changeConnection},
        {data->dslr_lock_property, &changeLock},
        {data->dslr_mirror_lockup_property, &changeFlag<&PTPCamera::setUseMirrorLockup>},
        {data->dslr_avoid_af_property, &changeFlag<&PTPCamera::setAvoidAF>},
        {data->dslr_zoom_preview_property, &changeFlag<&PTPCamera::setZoomPreview>},
        {data->dslr_delete_image_property, &changeFlag<&PTPCamera::setDeleteDownloadedImage>},
        {CCD_EXPOSURE_PROPERTY, &changeExposure},
        {CCD_STREAMING_PROPERTY, &changeStreaming},
        {data->dslr_af_property, &changeAutofocus},
        {CCD_ABORT_EXPOSURE_PROPERTY, &changeAbort},
    };
    for (const Route& route : routes) {
        if (!indigo_property_match(route.target, property)) continue;
        route.handle({device, data, *data->camera, property, route.target});
        return;
    }
    for (indigo_property* setting : data->dynamic_properties) {
        if (!indigo_property_match(setting, property)) continue;
        changeSetting({device, data, *data->camera, property, setting});
        return;
    }
    indigo_ccd_change_property(device, nullptr, property);
}

// On the client's thread: the request is copied and handled on the run loop, while the device
// that `alive` stands for is still there.
indigo_result handOnToRunLoop(indigo_device* device, indigo_property* property, std::weak_ptr<int> alive,
                              void (*handle)(indigo_device*, indigo_property*)) {
    // The copy is released after the handler runs, or when the device has already gone. A focuser
    // token that was never set makes an empty weak_ptr, whose lock yields null, so those requests
    // are dropped.
    indigo_property* request = copyRequest(property);
    if (request == nullptr) return INDIGO_OK;
    runLoop().async([device, alive = std::move(alive), request, handle] {
        if (const auto token = alive.lock()) handle(device, request);
        indigo_release_property(request);
    });
    return INDIGO_OK;
}

// Answers OK at once; the outcome reaches clients later through property updates from the run
// loop.
indigo_result ccd_change_property(indigo_device* device, indigo_client*, indigo_property* property) {
    assert(device != nullptr && "device != NULL");
    assert(property != nullptr && "property != NULL");
    assert(PRIVATE_DATA != nullptr && "PRIVATE_DATA != NULL");
    return handOnToRunLoop(device, property, PRIVATE_DATA->ccd_token, &handleCcdChange);
}

// The end of a bulb exposure: on a bus worker, handed to the run loop.
void exposure_timer_callback(indigo_device* device) {
    // The token is read on the bus worker, which the private data's rules allow because it is
    // reset only after detach.
    std::weak_ptr<int> alive = PRIVATE_DATA->ccd_token;
    runLoop().async([device, alive] {
        const auto token = alive.lock();
        if (!token) return;
        ica_private_data* data = PRIVATE_DATA;
        // Cleared first, so a later abort or detach does not cancel a timer that has already
        // fired.
        data->exposure_timer = nullptr;
        // An abort or detach that already ended the exposure leaves nothing to stop.
        if (!data->attached || !isBusy(CCD_EXPOSURE_PROPERTY)) return;
        // Zero remaining seconds tells clients the exposure time has run out while the camera
        // finishes.
        CCD_EXPOSURE_ITEM->number.value = 0;
        indigo_update_property(device, CCD_EXPOSURE_PROPERTY, nullptr);
        data->camera->stopExposure();
    });
}

// Runs entirely on the run loop and waits for it, so result is set before the return. Order:
// cancel the timer; while connected, remove the driver's properties from clients and disconnect;
// release the records; then drop the base under the lock so enumeration never sees it half torn
// down.
indigo_result ccd_detach(indigo_device* device) {
    assert(device != nullptr && "device != NULL");
    indigo_result result = INDIGO_OK;
    onRunLoop([&] {
        ica_private_data* data = PRIVATE_DATA;
        if (data->exposure_timer != nullptr) indigo_cancel_timer(device, &data->exposure_timer);
        if (CONNECTION_CONNECTED_ITEM->sw.value) {
            {
                std::lock_guard lock(data->properties_mutex);
                // Deleting before ica_disconnect_now means clients hear the removals while the
                // connection is still on.
                for (indigo_property* dynamic : data->dynamic_properties)
                    indigo_delete_property(device, dynamic, nullptr);
                for (indigo_property* own : ica_own_switches(data)) {
                    if (own != nullptr) indigo_delete_property(device, own, nullptr);
                }
            }
            ica_disconnect_now(device, true);
        }
        {
            std::lock_guard lock(data->properties_mutex);
            for (indigo_property* dynamic : data->dynamic_properties)
                indigo_release_property(dynamic);
            data->dynamic_properties.clear();
            for (indigo_property** own : {&data->dslr_lock_property, &data->dslr_mirror_lockup_property,
                                          &data->dslr_af_property, &data->dslr_avoid_af_property,
                                          &data->dslr_zoom_preview_property, &data->dslr_delete_image_property}) {
                // Each pointer is set to null after its release, so a repeated attach builds fresh
                // switches and handlers see no stale records.
                indigo_release_property(*own);
                *own = nullptr;
            }
        }
        indigo_log("%s detached", device->name);
        std::lock_guard lock(data->properties_mutex);
        data->attached = false;
        result = indigo_ccd_detach(device);
    });
    return result;
}

// ---- focuser device --------------------------------------------------------------------------

indigo_result focuser_enumerate_properties(indigo_device* device, indigo_client* client, indigo_property* property);

// The base is built under the lock, and a failed attach returns with the lock released by
// lock_guard.
indigo_result focuser_attach(indigo_device* device) {
    assert(device != nullptr && "device != NULL");
    assert(PRIVATE_DATA != nullptr && "PRIVATE_DATA != NULL");
    ica_private_data* data = PRIVATE_DATA;
    {
        // A client may enumerate the device while its base is being made.
        std::lock_guard lock(data->properties_mutex);
        if (indigo_focuser_attach(device, kDriverVersion) != INDIGO_OK) return INDIGO_FAILED;
        // The lens moves only by relative steps.
        FOCUSER_SPEED_PROPERTY->hidden = true;
        FOCUSER_POSITION_PROPERTY->hidden = true;
        data->focuser_attached = true;
    }
    indigo_log("%s attached", device->name);
    // No client and no property means every property, for all clients.
    return focuser_enumerate_properties(device, nullptr, nullptr);
}

// On the enumerating client's thread: a client that asks after the attach hears the lens too.
indigo_result focuser_enumerate_properties(indigo_device* device, indigo_client* client, indigo_property* property) {
    assert(device != nullptr && "device != NULL");
    ica_private_data* data = PRIVATE_DATA;
    std::lock_guard lock(data->properties_mutex);
    if (!data->focuser_attached) return INDIGO_OK;
    return indigo_focuser_enumerate_properties(device, client, property);
}

// Requests for a focuser device that is no longer the camera's current one are dropped.
void handleFocuserChange(indigo_device* device, indigo_property* property) {
    ica_private_data* data = PRIVATE_DATA;
    if (data->focuser != device) return;
    // The lens needs no session, so connecting is OK at once and the base handler does the rest.
    if (indigo_property_match(CONNECTION_PROPERTY, property)) {
        // A client's enumeration reads the connection under this lock.
        std::lock_guard lock(data->properties_mutex);
        indigo_property_copy_values(CONNECTION_PROPERTY, property, false);
        CONNECTION_PROPERTY->state = INDIGO_OK_STATE;
        indigo_focuser_change_property(device, nullptr, property);
        return;
    }
    if (indigo_property_match(FOCUSER_STEPS_PROPERTY, property)) {
        if (isBusy(FOCUSER_STEPS_PROPERTY)) {
            // One move at a time: a second would race the first or vanish into it.
            indigo_update_property(device, FOCUSER_STEPS_PROPERTY, "The lens is still moving");
            return;
        }
        indigo_property_copy_values(FOCUSER_STEPS_PROPERTY, property, false);
        // Clamped to int32: NaN gives 0, which counts as no move below, and 1e12 gives INT32_MAX.
        const int32_t steps = ica_int32(FOCUSER_STEPS_ITEM->number.value);
        const bool inward = FOCUSER_DIRECTION_MOVE_INWARD_ITEM->sw.value;
        if (!inward && !FOCUSER_DIRECTION_MOVE_OUTWARD_ITEM->sw.value) {
            // Nothing would move, and nothing would ever say the move is over.
            FOCUSER_STEPS_PROPERTY->state = INDIGO_ALERT_STATE;
            indigo_update_property(device, FOCUSER_STEPS_PROPERTY, "No focuser direction selected");
            return;
        }
        if (steps == 0) {
            // The camera takes 0 as a stop and would never report a move: there is none.
            FOCUSER_STEPS_PROPERTY->state = INDIGO_OK_STATE;
            indigo_update_property(device, FOCUSER_STEPS_PROPERTY, nullptr);
            return;
        }
        // Outward is the other sign; the most negative steps turn into the most positive.
        data->camera->focus(inward ? steps : static_cast<int32_t>(std::min<int64_t>(-int64_t{steps}, INT32_MAX)));
        FOCUSER_STEPS_PROPERTY->state = INDIGO_BUSY_STATE;
        indigo_update_property(device, FOCUSER_STEPS_PROPERTY, nullptr);
        return;
    }
    // The camera always gets a stop. Abort answers OK when a move was busy (and the move turns
    // Alert) and Alert when nothing was moving; its switch is then reset to off before the report.
    if (indigo_property_match(FOCUSER_ABORT_MOTION_PROPERTY, property)) {
        indigo_property_copy_values(FOCUSER_ABORT_MOTION_PROPERTY, property, false);
        if (isBusy(FOCUSER_STEPS_PROPERTY)) {
            FOCUSER_STEPS_PROPERTY->state = INDIGO_ALERT_STATE;
            indigo_update_property(device, FOCUSER_STEPS_PROPERTY, nullptr);
            FOCUSER_ABORT_MOTION_PROPERTY->state = INDIGO_OK_STATE;
        } else {
            FOCUSER_ABORT_MOTION_PROPERTY->state = INDIGO_ALERT_STATE;
        }
        data->camera->focus(0);
        FOCUSER_ABORT_MOTION_ITEM->sw.value = false;
        indigo_update_property(device, FOCUSER_ABORT_MOTION_PROPERTY, nullptr);
        indigo_focuser_change_property(device, nullptr, property);
        return;
    }
    indigo_focuser_change_property(device, nullptr, property);
}

// Answers OK at once; the run loop handles the copy while the focuser token is alive.
indigo_result focuser_change_property(indigo_device* device, indigo_client*, indigo_property* property) {
    assert(device != nullptr && "device != NULL");
    assert(property != nullptr && "property != NULL");
    assert(PRIVATE_DATA != nullptr && "PRIVATE_DATA != NULL");
    return handOnToRunLoop(device, property, PRIVATE_DATA->focuser_token, &handleFocuserChange);
}

// Only the focuser's connection is closed here; the camera's properties and switches belong to the
// CCD device's detach.
indigo_result focuser_detach(indigo_device* device) {
    assert(device != nullptr && "device != NULL");
    indigo_result result = INDIGO_OK;
    onRunLoop([&] {
        if (CONNECTION_CONNECTED_ITEM->sw.value) ica_disconnect_now(device, false);
        indigo_log("%s detached", device->name);
        std::lock_guard lock(PRIVATE_DATA->properties_mutex);
        PRIVATE_DATA->focuser_attached = false;
        result = indigo_focuser_detach(device);
    });
    return result;
}

} // namespace

// ---- device records ------------------------------------------------------------------------

indigo_device* ica_make_ccd_device(const std::string& name, ica_private_data* data) {
    // The caller gets the new record; the name is copied into its fixed-size name field. Both
    // device kinds share the same private data.
    auto* device = new indigo_device{};
    indigo_copy_name(device->name, name.c_str());
    device->version = INDIGO_VERSION_CURRENT;
    device->private_data = data;
    device->attach = ccd_attach;
    device->enumerate_properties = ccd_enumerate_properties;
    device->change_property = ccd_change_property;
    device->detach = ccd_detach;
    return device;
}

indigo_device* ica_make_focuser_device(const indigo_device* ccd, ica_private_data* data) {
    auto* device = new indigo_device{};
    // The CCD device's name plus " (focuser)", so "Camera" becomes "Camera (focuser)".
    indigo_copy_name(device->name, (std::string(ccd->name) + " (focuser)").c_str());
    device->version = INDIGO_VERSION_CURRENT;
    device->private_data = data;
    device->attach = focuser_attach;
    device->enumerate_properties = focuser_enumerate_properties;
    device->change_property = focuser_change_property;
    device->detach = focuser_detach;
    return device;
}

int32_t ica_int32(double value) {
    // NaN and infinities give 0. Other values are clamped before the cast, because a cast out of
    // int32's range is undefined. Then truncation toward zero: 3e9 gives 2147483647 and -7.9 gives
    // -7.
    return std::isfinite(value) ? static_cast<int32_t>(std::fmax(std::fmin(value, INT32_MAX), INT32_MIN)) : 0;
}

void ica_disconnect_now(indigo_device* device, bool ccd) {
    // A client's enumeration reads the connection under this lock.
    std::lock_guard lock(PRIVATE_DATA->properties_mutex);
    // The record is set to disconnected and OK and handed to the base handler as if a client had
    // asked, so the base handles it the way it handles a client's disconnect.
    indigo_set_switch(CONNECTION_PROPERTY, CONNECTION_DISCONNECTED_ITEM, true);
    CONNECTION_PROPERTY->state = INDIGO_OK_STATE;
    if (ccd)
        indigo_ccd_change_property(device, nullptr, CONNECTION_PROPERTY);
    else
        indigo_focuser_change_property(device, nullptr, CONNECTION_PROPERTY);
}

// ---- driver entry ----------------------------------------------------------------------------

dispatch::Queue& indigo_ccd_ica_run_loop() {
    // Lives for the process: camera timers and hopped requests may find it at any time.
    static auto* queue = new dispatch::SerialQueue("indigo_ccd_ica");
    return *queue;
}

namespace {

// A driver shut down lets go of its cameras: each one's devices go as if it had been
// unplugged, and the browser with its camera objects is dropped, so nothing of them (their
// download folders included) outlives the driver. The next start finds the cameras again.
void releaseBrowser() {
    // The browser is stopped before the removals, so no camera is added while they run. The list
    // is copied before the removals begin. This runs with driverMutex held by the entry.
    driverBrowser->stop();
    onRunLoop([] {
        const std::vector<std::shared_ptr<PTPCamera>> cameras = driverBrowser->cameras();
        for (const auto& camera : cameras)
            driverDelegate->cameraRemoved(camera);
        delete driverBrowser;
        driverBrowser = nullptr;
    });
}

} // namespace

// Refused once a browser exists, because the browser takes its sources only when it is made.
bool indigo_ccd_ica_use_device_sources(std::vector<std::shared_ptr<zeta::platform::ICDeviceSource>> sources) {
    std::lock_guard lock(driverMutex);
    if (driverBrowser != nullptr) return false;
    driverSources = std::move(sources);
    return true;
}

std::shared_ptr<PTPDelegate> indigo_ccd_ica_delegate() {
    std::lock_guard lock(driverMutex);
    return driverDelegate;
}

// The entry always fills info, then makes the delegate and browser when missing, then applies init
// or shutdown only when it differs from the last one applied. Any other action does nothing more.
extern "C" indigo_result indigo_ccd_ica(indigo_driver_action action, indigo_driver_info* info) {
    std::lock_guard lock(driverMutex);
    if (info != nullptr) {
        indigo_copy_name(info->description, "ICA Camera");
        indigo_copy_name(info->name, "indigo_ccd_ica");
        info->version = 1;
        info->status = lastAction;
    }
    if (!driverDelegate) driverDelegate = std::make_shared<PTPDelegate>(runLoop());
    if (driverBrowser == nullptr) {
        driverBrowser =
            new PTPBrowser(driverDelegate, runLoop(),
                           driverSources ? *driverSources : zeta::platform::ICDeviceBrowser::defaultSources());
    }
    if (action != lastAction) {
        if (action == INDIGO_DRIVER_INIT) {
            lastAction = INDIGO_DRIVER_INIT;
            driverBrowser->start();
        } else if (action == INDIGO_DRIVER_SHUTDOWN) {
            lastAction = INDIGO_DRIVER_SHUTDOWN;
            releaseBrowser();
        }
    }
    return INDIGO_OK;
}
