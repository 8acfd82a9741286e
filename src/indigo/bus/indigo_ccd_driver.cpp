// The CCD device base.

#include "indigo/indigo_ccd_driver.h"

#include "indigo/bus/indigo_device_base_internal.h"
#include "indigo/indigo_log.h"
#include "indigo/indigo_property.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// Image bytes published through CCD_IMAGE. A buffer that is outgrown is kept until the
// device detaches, because a client may still be reading the image it held.
struct indigo_ccd_image_store {
    // current is the buffer most recently handed out, capacity is its size in bytes, and outgrown
    // holds every buffer it replaced.
    std::unique_ptr<unsigned char[]> current;
    std::size_t capacity = 0;
    std::vector<std::unique_ptr<unsigned char[]>> outgrown;

    // Grows to the larger of size and twice the capacity. Example: capacity 0 and size 1000 gives
    // 1000; then size 1500 gives 2000; then 5000 gives 5000, since 5000 is more than 4000. If
    // allocation fails it returns null and keeps the old buffer.
    unsigned char* hold(const void* data, std::size_t size) {
        if (size > capacity) {
            const std::size_t grown = size > capacity * 2 ? size : capacity * 2;
            auto larger = std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[grown]);
            if (larger == nullptr) return nullptr;
            if (current != nullptr) outgrown.push_back(std::move(current));
            current = std::move(larger);
            capacity = grown;
        }
        // A new image that fits overwrites the current buffer in place. Only buffers that were
        // outgrown keep their old images.
        std::memcpy(current.get(), data, size);
        return current.get();
    }
};

namespace {

using zeta::indigo::ConnectedProperties;

// Always lists the same nine records in the same order, for enumerate, change and detach.
std::array<indigo_property*, 9> ccdProperties(indigo_device* device) {
    return {CCD_INFO_PROPERTY,      CCD_MODE_PROPERTY,         CCD_BIN_PROPERTY,
            CCD_FRAME_PROPERTY,     CCD_EXPOSURE_PROPERTY,     CCD_ABORT_EXPOSURE_PROPERTY,
            CCD_STREAMING_PROPERTY, CCD_IMAGE_FORMAT_PROPERTY, CCD_IMAGE_PROPERTY};
}

bool makeCcdProperties(indigo_device* device) {
    const char* name = device->name;
    CCD_INFO_PROPERTY = indigo_init_number_property(nullptr, name, CCD_INFO_PROPERTY_NAME, CCD_MAIN_GROUP, "CCD info",
                                                    INDIGO_IDLE_STATE, INDIGO_RO_PERM, 8);
    CCD_MODE_PROPERTY =
        indigo_init_switch_property(nullptr, name, CCD_MODE_PROPERTY_NAME, CCD_MAIN_GROUP, "Capture mode",
                                    INDIGO_IDLE_STATE, INDIGO_RW_PERM, INDIGO_ONE_OF_MANY_RULE, 0);
    CCD_BIN_PROPERTY = indigo_init_number_property(nullptr, name, CCD_BIN_PROPERTY_NAME, CCD_MAIN_GROUP, "Binning",
                                                   INDIGO_IDLE_STATE, INDIGO_RW_PERM, 2);
    CCD_FRAME_PROPERTY = indigo_init_number_property(nullptr, name, CCD_FRAME_PROPERTY_NAME, CCD_MAIN_GROUP,
                                                     "Frame size", INDIGO_IDLE_STATE, INDIGO_RW_PERM, 5);
    CCD_EXPOSURE_PROPERTY = indigo_init_number_property(nullptr, name, CCD_EXPOSURE_PROPERTY_NAME, CCD_MAIN_GROUP,
                                                        "Start exposure", INDIGO_IDLE_STATE, INDIGO_RW_PERM, 1);
    CCD_ABORT_EXPOSURE_PROPERTY =
        indigo_init_switch_property(nullptr, name, CCD_ABORT_EXPOSURE_PROPERTY_NAME, CCD_MAIN_GROUP, "Abort exposure",
                                    INDIGO_IDLE_STATE, INDIGO_RW_PERM, INDIGO_AT_MOST_ONE_RULE, 1);
    CCD_STREAMING_PROPERTY = indigo_init_number_property(nullptr, name, CCD_STREAMING_PROPERTY_NAME, CCD_MAIN_GROUP,
                                                         "Start streaming", INDIGO_IDLE_STATE, INDIGO_RW_PERM, 2);
    CCD_IMAGE_FORMAT_PROPERTY =
        indigo_init_switch_property(nullptr, name, CCD_IMAGE_FORMAT_PROPERTY_NAME, CCD_MAIN_GROUP, "Image format",
                                    INDIGO_IDLE_STATE, INDIGO_RW_PERM, INDIGO_ONE_OF_MANY_RULE, 3);
    CCD_IMAGE_PROPERTY = indigo_init_blob_property(nullptr, name, CCD_IMAGE_PROPERTY_NAME, CCD_MAIN_GROUP, "Image data",
                                                   INDIGO_IDLE_STATE, 1);
    // All nine records are checked before any item is written. On a failure no item has been set
    // up, and the caller tears down whatever was made.
    for (indigo_property* property : ccdProperties(device)) {
        if (property == nullptr) return false;
    }

    indigo_init_number_item(CCD_INFO_WIDTH_ITEM, CCD_INFO_WIDTH_ITEM_NAME, "Horizontal resolution", 0, 0xFFFF, 1, 0);
    indigo_init_number_item(CCD_INFO_HEIGHT_ITEM, CCD_INFO_HEIGHT_ITEM_NAME, "Vertical resolution", 0, 0xFFFF, 1, 0);
    indigo_init_number_item(CCD_INFO_MAX_HORIZONTAL_BIN_ITEM, CCD_INFO_MAX_HORIZONTAL_BIN_ITEM_NAME,
                            "Max horizontal binning", 1, 16, 1, 1);
    indigo_init_number_item(CCD_INFO_MAX_VERTICAL_BIN_ITEM, CCD_INFO_MAX_VERTICAL_BIN_ITEM_NAME, "Max vertical binning",
                            1, 16, 1, 1);
    indigo_init_number_item(CCD_INFO_PIXEL_SIZE_ITEM, CCD_INFO_PIXEL_SIZE_ITEM_NAME, "Pixel size", 0, 100, 0.01, 0);
    indigo_init_number_item(CCD_INFO_PIXEL_WIDTH_ITEM, CCD_INFO_PIXEL_WIDTH_ITEM_NAME, "Pixel width", 0, 100, 0.01, 0);
    indigo_init_number_item(CCD_INFO_PIXEL_HEIGHT_ITEM, CCD_INFO_PIXEL_HEIGHT_ITEM_NAME, "Pixel height", 0, 100, 0.01,
                            0);
    indigo_init_number_item(CCD_INFO_BITS_PER_PIXEL_ITEM, CCD_INFO_BITS_PER_PIXEL_ITEM_NAME, "Bits/pixel", 0, 128, 1,
                            0);

    indigo_init_number_item(CCD_BIN_HORIZONTAL_ITEM, CCD_BIN_HORIZONTAL_ITEM_NAME, "Horizontal binning", 1, 1, 1, 1);
    indigo_init_number_item(CCD_BIN_VERTICAL_ITEM, CCD_BIN_VERTICAL_ITEM_NAME, "Vertical binning", 1, 1, 1, 1);

    indigo_init_number_item(CCD_FRAME_LEFT_ITEM, CCD_FRAME_LEFT_ITEM_NAME, "Left", 0, 0xFFFF, 1, 0);
    indigo_init_number_item(CCD_FRAME_TOP_ITEM, CCD_FRAME_TOP_ITEM_NAME, "Top", 0, 0xFFFF, 1, 0);
    indigo_init_number_item(CCD_FRAME_WIDTH_ITEM, CCD_FRAME_WIDTH_ITEM_NAME, "Width", 0, 0xFFFF, 1, 0);
    indigo_init_number_item(CCD_FRAME_HEIGHT_ITEM, CCD_FRAME_HEIGHT_ITEM_NAME, "Height", 0, 0xFFFF, 1, 0);
    // The frame's bits per pixel run from 8 to 16 in steps of 8, starting at 16.
    indigo_init_number_item(CCD_FRAME_BITS_PER_PIXEL_ITEM, CCD_FRAME_BITS_PER_PIXEL_ITEM_NAME, "Bits per pixel", 8, 16,
                            8, 16);

    indigo_init_number_item(CCD_EXPOSURE_ITEM, CCD_EXPOSURE_ITEM_NAME, "Start exposure", 0, 10000, 1, 0);
    indigo_init_switch_item(CCD_ABORT_EXPOSURE_ITEM, CCD_ABORT_EXPOSURE_ITEM_NAME, "Abort exposure", false);

    // Streaming is hidden by default. Its frame count defaults to -1, the lowest value its range
    // allows.
    CCD_STREAMING_PROPERTY->hidden = true;
    indigo_init_number_item(CCD_STREAMING_EXPOSURE_ITEM, CCD_STREAMING_EXPOSURE_ITEM_NAME, "Shutter time", 0, 10000, 1,
                            0);
    indigo_init_number_item(CCD_STREAMING_COUNT_ITEM, CCD_STREAMING_COUNT_ITEM_NAME, "Frame count", -1, 100000, 1, -1);

    indigo_init_switch_item(CCD_IMAGE_FORMAT_FITS_ITEM, CCD_IMAGE_FORMAT_FITS_ITEM_NAME, "FITS format", true);
    indigo_init_switch_item(CCD_IMAGE_FORMAT_RAW_ITEM, CCD_IMAGE_FORMAT_RAW_ITEM_NAME, "Raw data", false);
    indigo_init_switch_item(CCD_IMAGE_FORMAT_JPEG_ITEM, CCD_IMAGE_FORMAT_JPEG_ITEM_NAME, "JPEG format", false);

    indigo_init_blob_item(CCD_IMAGE_ITEM, CCD_IMAGE_ITEM_NAME, "Image data");
    return true;
}

// The image store is deleted while the context is still readable. The context came from calloc, so
// it is freed with free. Clearing the pointer makes the later enumerate, change and detach calls
// return INDIGO_FAILED.
void freeContext(indigo_device* device) {
    delete CCD_CONTEXT->image_store;
    std::free(device->device_context);
    device->device_context = nullptr;
}

// A request other than the property itself has its values copied into the property first.
void abortExposure(indigo_device* device, indigo_property* request) {
    indigo_property* abort = CCD_ABORT_EXPOSURE_PROPERTY;
    if (request != abort) indigo_property_copy_values(abort, request, false);
    // When the switch is on, each of exposure, streaming and image that is busy goes to alert and
    // is updated.
    if (CCD_ABORT_EXPOSURE_ITEM->sw.value) {
        for (indigo_property* running : {CCD_EXPOSURE_PROPERTY, CCD_STREAMING_PROPERTY, CCD_IMAGE_PROPERTY}) {
            if (running->state == INDIGO_BUSY_STATE) {
                running->state = INDIGO_ALERT_STATE;
                indigo_update_property(device, running, nullptr);
            }
        }
    }
    // The switch is always turned back off and the property set to OK, so it works as a one-shot
    // button.
    CCD_ABORT_EXPOSURE_ITEM->sw.value = false;
    abort->state = INDIGO_OK_STATE;
    indigo_update_property(device, abort, nullptr);
}

} // namespace

extern "C" {

indigo_result indigo_ccd_attach(indigo_device* device, unsigned version) {
    // The base owns device_context, so a device that already has one is refused.
    if (device == nullptr || device->device_context != nullptr) {
        indigo_error("indigo: CCD base needs a device without a context");
        return INDIGO_FAILED;
    }
    device->device_context = std::calloc(1, sizeof(indigo_ccd_context));
    if (device->device_context == nullptr) return INDIGO_FAILED;
    CCD_CONTEXT->image_store = new (std::nothrow) indigo_ccd_image_store();
    // Any failure here, whether the store, the device base or the records, logs out of memory.
    // Whatever was made is torn down and the context freed, leaving device_context null.
    if (CCD_CONTEXT->image_store == nullptr ||
        !zeta::indigo::attachDeviceBase(device, DEVICE_CONTEXT, version, INDIGO_INTERFACE_CCD) ||
        !makeCcdProperties(device)) {
        indigo_error("indigo: out of memory attaching CCD '%s'", device->name);
        zeta::indigo::detachDeviceBase(device, ccdProperties(device));
        freeContext(device);
        return INDIGO_FAILED;
    }
    return INDIGO_OK;
}

indigo_result indigo_ccd_enumerate_properties(indigo_device* device, indigo_client*, indigo_property* property) {
    if (device == nullptr || device->device_context == nullptr) return INDIGO_FAILED;
    zeta::indigo::enumerateDeviceBase(device, property, ccdProperties(device));
    return INDIGO_OK;
}

indigo_result indigo_ccd_change_property(indigo_device* device, indigo_client*, indigo_property* property) {
    if (device == nullptr || device->device_context == nullptr || property == nullptr) return INDIGO_FAILED;
    // The device base gets the request first. A device that is not connected ignores the CCD
    // settings and abort.
    if (zeta::indigo::changeDeviceBase(device, property, ccdProperties(device)) || !IS_CONNECTED) return INDIGO_OK;
    for (indigo_property* setting :
         {CCD_MODE_PROPERTY, CCD_BIN_PROPERTY, CCD_FRAME_PROPERTY, CCD_IMAGE_FORMAT_PROPERTY}) {
        // The first setting that accepts the request ends the search.
        if (zeta::indigo::acceptSetting(device, setting, property)) return INDIGO_OK;
    }
    indigo_property* abort = CCD_ABORT_EXPOSURE_PROPERTY;
    // An abort is acted on only while the abort property is visible, is writable, and matches the
    // request.
    if (!abort->hidden && abort->perm != INDIGO_RO_PERM && indigo_property_match(abort, property))
        abortExposure(device, property);
    return INDIGO_OK;
}

indigo_result indigo_ccd_detach(indigo_device* device) {
    if (device == nullptr || device->device_context == nullptr) return INDIGO_FAILED;
    zeta::indigo::detachDeviceBase(device, ccdProperties(device));
    freeContext(device);
    return INDIGO_OK;
}

void indigo_process_dslr_image(indigo_device* device, void* data, int blobsize, const char* suffix) {
    indigo_process_dslr_image_for(device, data, blobsize, suffix, INDIGO_EVERY_DIALECT);
}

void indigo_process_dslr_image_for(indigo_device* device, void* data, int blobsize, const char* suffix,
                                   indigo_dialect dialect) {
    if (device == nullptr || device->device_context == nullptr) {
        indigo_error("indigo: image for a device without a CCD base dropped");
        return;
    }
    indigo_property* image = CCD_IMAGE_PROPERTY;
    unsigned char* held = nullptr;
    if (data != nullptr && blobsize > 0)
        held = CCD_CONTEXT->image_store->hold(data, static_cast<std::size_t>(blobsize));
    // Null data or a size of 0 or less sends "No image data". A failed copy of a positive size
    // sends an out-of-memory message. In both cases the image property goes to alert.
    if (held == nullptr) {
        image->state = INDIGO_ALERT_STATE;
        indigo_update_property(device, image, blobsize > 0 ? "Out of memory for the image" : "No image data");
        return;
    }
    indigo_item* item = CCD_IMAGE_ITEM;
    // The item points at the store's copy, not at data, so the caller may reuse its buffer once
    // this returns.
    item->blob.value = held;
    item->blob.size = blobsize;
    indigo_copy_name(item->blob.format, suffix);
    // The URL is cleared so an earlier image's URL does not go out with this one.
    item->blob.url[0] = '\0';
    image->state = INDIGO_OK_STATE;
    indigo_update_property_for(device, image, nullptr, dialect);
}

} // extern "C"
