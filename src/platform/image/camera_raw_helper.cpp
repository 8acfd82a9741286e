// zeta-camera-raw: decodes camera raw files (NEF, ARW, CR2, DNG and the other formats LibRaw
// knows) for the camera-raw decoder, in a process of its own, because the library can fault
// on damaged files. Kept running by its parent and fed one file after another
// (helper_child.h).
//
// For each file: on success writes "ZRAW", then width and height (32-bit), colours (1 or 3)
// and bits (16) as 16-bit words, all in the machine's byte order, then width x height x
// colours 16-bit samples (demosaiced with the camera's white balance). When the file is
// refused, writes "ZERR", the length of the reason (32-bit) and the reason. Anything else
// ends the helper with 1.

#include "platform/image/camera_raw_decode.h"
#include "platform/image/helper_child.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool answer(std::vector<std::uint8_t>&& input) {
    using zeta::platform::helper_child::writeStandardOutput;
    std::string reason;
    bool delivered = false;
    const bool written = zeta::platform::decodeCameraRaw(
        input,
        [&delivered](const zeta::platform::CameraRawFrame& frame) {
            delivered = true;
            std::uint8_t header[16] = {'Z', 'R', 'A', 'W'};
            const std::uint32_t size[2] = {frame.width, frame.height};
            const std::uint16_t format[2] = {frame.colours, 16};
            std::memcpy(header + 4, size, 8);
            std::memcpy(header + 12, format, 4);
            return writeStandardOutput(header, sizeof header) && writeStandardOutput(frame.samples, frame.sampleBytes);
        },
        &reason);
    if (written || delivered) return written;
    const auto length = static_cast<std::uint32_t>(reason.size());
    return !reason.empty() && writeStandardOutput("ZERR", 4) && writeStandardOutput(&length, sizeof length) &&
           writeStandardOutput(reason.data(), length);
}

} // namespace

int main() {
    using namespace zeta::platform::helper_child;
    // LibRaw's OpenMP threads would spin for a while after each frame, taking processors from
    // the application as it shows the frame: between frames they sleep. Read when the first
    // frame starts them.
    ::setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
    limitAddressSpace(rlim_t(6) << 30);
    return serveJobs(120, &answer);
}
