// zeta-fits-helper: decodes FITS files with CFITSIO for the FITS decoder, in a process of its
// own, because the library faults on some damaged files (see fits_image_rep.h). Kept running
// by its parent and fed one file after another (helper_child.h).
//
// For each file: when it decodes, writes "ZFIT", width and height (32-bit), bits per sample
// and samples per pixel (16-bit), all in the machine's byte order, then the pixels as the
// decoder lays them out. When it does not, writes "ZERR", the length of the reason (32-bit)
// and the reason. Anything else ends the helper with 1.

#include "imaging/fits_library_decode.h"
#include "platform/image/buffer.h"
#include "platform/image/helper_child.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

bool answer(std::vector<std::uint8_t>&& input) {
    using zeta::platform::helper_child::writeStandardOutput;
    const zeta::imaging::FitsPixels pixels =
        zeta::imaging::decodeFitsWithLibrary(zeta::platform::Data(std::move(input)));
    if (!pixels.failure.empty()) {
        const auto length = static_cast<std::uint32_t>(pixels.failure.size());
        return writeStandardOutput("ZERR", 4) && writeStandardOutput(&length, sizeof length) &&
               writeStandardOutput(pixels.failure.data(), length);
    }
    std::uint8_t header[16] = {'Z', 'F', 'I', 'T'};
    const std::uint32_t size[2] = {static_cast<std::uint32_t>(pixels.layout.pixelsWide),
                                   static_cast<std::uint32_t>(pixels.layout.pixelsHigh)};
    const std::uint16_t format[2] = {static_cast<std::uint16_t>(pixels.layout.bitsPerSample),
                                     static_cast<std::uint16_t>(pixels.layout.samplesPerPixel)};
    std::memcpy(header + 4, size, 8);
    std::memcpy(header + 12, format, 4);
    return writeStandardOutput(header, sizeof header) && writeStandardOutput(pixels.buffer.get(), pixels.bufferSize);
}

} // namespace

int main() {
    // The frames' blocks are kept for the next frame of the same size, and given back when
    // no frame comes for a while.
    return zeta::platform::helper_child::serveJobs(60, &answer, [] { zeta::platform::releaseKeptBuffers(); });
}
