// The decoders that the application runs in helper processes, run here in the fuzzer's own
// process: a fault inside CFITSIO or LibRaw stops the run where it happens, instead of coming
// back as a refusal from a helper that died. FITS bytes go the application's way (its own
// reading of a plainly written frame, the rest to the library), with the library run here.
// As the helpers contain such a fault, scripts/fuzz runs this target in libFuzzer's fork
// mode: the search goes on past each one, and the inputs are kept and listed at the end.

#include "imaging/fits_image_rep.h"
#include "imaging/fits_library_decode.h"
#include "platform/image/camera_raw_decode.h"
#include "platform/image/image_rep.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// A damaged header can make CFITSIO ask for an absurd block, and it handles the refusal:
// let the allocator refuse, as it does outside the sanitizer, instead of stopping the run.
// Whole stacks for each block, so that a leak inside the library (whose code keeps no frame
// pointers) is known by the function that made it.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:fast_unwind_on_malloc=0";
}

// CFITSIO's HCOMPRESS decompressor drops a block of its own when a tile is damaged. The
// helper that runs it ends after one frame, so the block goes with it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:fits_hdecompress\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t length) {
    const zeta::platform::Data data(bytes, length);
    if (FITSIO::FITSImageRep::canInitWithData(data)) {
        // Zeta's own reading of the header, with what it leaves to the library decoded here.
        const FITSIO::FITSImageRep rep(data, &zeta::imaging::decodeFitsWithLibrary);
        // Touch the last pixel: ASan reports a plane shorter than the bitmap says.
        if (rep.bitmapData()) (void)rep.bitmapData()[rep.bytesPerPlane() - 1];
        return 0;
    }
    // Only what the application would hand to LibRaw (its identification also guesses
    // formats from the length alone).
    if (!zeta::platform::cameraRawImageRepClass().canInitWithData(data)) return 0;
    (void)zeta::platform::decodeCameraRaw(data.span(), [](const zeta::platform::CameraRawFrame& frame) {
        const std::size_t expected = std::size_t(frame.width) * frame.height * frame.colours * 2;
        if (frame.sampleBytes != expected || frame.width == 0 || frame.height == 0) std::abort();
        return frame.samples[frame.sampleBytes - 1] != 0 || true;
    });
    return 0;
}
