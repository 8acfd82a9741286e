// zeta-camera-raw: decodes one camera raw file (NEF, ARW, CR2, DNG and the other formats
// LibRaw knows) for the camera-raw decoder, in a process of its own, because the library
// can fault on damaged files.
//
// Reads the whole file from standard input. On success writes "ZRAW", then width and height
// (32-bit), colours (1 or 3) and bits (16) as 16-bit words, all in the machine's byte order,
// then width x height x colours 16-bit samples (demosaiced with the camera's white balance),
// and exits with 0. When the file is refused, writes "ZERR", the length of the reason
// (32-bit) and the reason, and exits with 0. Anything else exits with 1.

#include "platform/image/camera_raw_decode.h"
#include "platform/image/helper_child.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

int main() {
    using namespace zeta::platform::helper_child;
    limitResources(120, rlim_t(6) << 30);
    std::vector<std::uint8_t> input;
    if (!readStandardInput(input)) return 1;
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
    if (written || delivered) return written ? 0 : 1;
    const auto length = static_cast<std::uint32_t>(reason.size());
    return !reason.empty() && writeStandardOutput("ZERR", 4) && writeStandardOutput(&length, sizeof length) &&
                   writeStandardOutput(reason.data(), length)
               ? 0
               : 1;
}
