#pragma once
// Camera raw files decoded with LibRaw: what the zeta-camera-raw helper runs, and what a
// fuzzer runs in its own process. No Qt, no state: any thread, any process.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace zeta::platform {

// A decoded frame: width x height x colours 16-bit samples in the machine's byte order,
// demosaiced with the camera's white balance; valid during the call that hands it over.
struct CameraRawFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t colours = 0; // 1 or 3
    const std::uint8_t* samples = nullptr;
    std::size_t sampleBytes = 0;
};

// Decodes the file and hands the frame to deliver; false when the file is refused (damaged,
// unsupported, or a size that no camera makes or its bytes cannot code) or deliver fails,
// and then why in *reason, in Zeta's words (a file cut short says "cut short").
bool decodeCameraRaw(std::span<const std::uint8_t> file, const std::function<bool(const CameraRawFrame&)>& deliver,
                     std::string* reason = nullptr);

} // namespace zeta::platform
