#include "platform/image/camera_raw_decode.h"

#include "platform/image/frame_size.h"

#include <libraw/libraw.h>
#include <memory>

namespace zeta::platform {
namespace {

struct ImageFree {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

// Lossy DNG codes the sensor as JPEG, at least one bit for 8 x 8 pixels; every other raw
// format spends more on a pixel.
constexpr std::uint64_t kPixelsPerByte = 8 * 64;

bool sizeTaken(std::int64_t width, std::int64_t height, std::size_t length) {
    return claimedSizeRefusal("camera raw", width, height, length, kPixelsPerByte).empty();
}

} // namespace

bool decodeCameraRaw(std::span<const std::uint8_t> file, const std::function<bool(const CameraRawFrame&)>& deliver) {
    if (file.empty()) return false;
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    raw->imgdata.params.max_raw_memory_mb = 2048;
    // The library only reads the buffer, though its signature does not say so.
    if (raw->open_buffer(const_cast<std::uint8_t*>(file.data()), file.size()) != LIBRAW_SUCCESS) return false;
    // The sizes the file claims, before the library allocates for them.
    const auto& sizes = raw->imgdata.sizes;
    if (!sizeTaken(sizes.raw_width, sizes.raw_height, file.size()) ||
        !sizeTaken(sizes.width, sizes.height, file.size()))
        return false;
    raw->imgdata.params.output_bps = 16;
    raw->imgdata.params.use_camera_wb = 1;
    if (raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS) return false;
    int error = 0;
    std::unique_ptr<libraw_processed_image_t, ImageFree> image(raw->dcraw_make_mem_image(&error));
    if (!image || error != LIBRAW_SUCCESS || image->type != LIBRAW_IMAGE_BITMAP || image->bits != 16 ||
        (image->colors != 1 && image->colors != 3) || !sizeTaken(image->width, image->height, file.size()))
        return false;
    const std::uint64_t bytes = std::uint64_t(image->width) * image->height * image->colors * 2;
    if (image->data_size < bytes) return false;
    CameraRawFrame frame;
    frame.width = image->width;
    frame.height = image->height;
    frame.colours = static_cast<std::uint16_t>(image->colors);
    frame.samples = image->data;
    frame.sampleBytes = static_cast<std::size_t>(bytes);
    return deliver(frame);
}

} // namespace zeta::platform
