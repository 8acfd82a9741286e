#pragma once
// The primary header of FITS bytes read by Zeta itself, bounded by the bytes, without the FITS
// library: the library faults on damaged headers, and a frame from outside must not end the
// application. Only a plainly written header is read here: one whose every card is printable,
// whose required keywords stand in their places, and whose values are plain numbers. What
// it reads is either a plain image (decoded in this process), a refusal, or bytes left to
// the library, which reads them in a helper process.

#include "platform/image/bitmap_image_rep.h"
#include "platform/image/frame_size.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace zeta::imaging {

struct FitsPrimaryHeader {
    enum class Outcome {
        Plain,   // an image of 8- or 16-bit samples, unscaled (or 16-bit with BZERO 32768), all there
        Refused, // see reason
        Library, // anything else: scaled, in extensions, or not plainly written
    };
    Outcome outcome = Outcome::Library;
    std::string reason;
    int bitpix = 0;
    int naxis = 0;
    bool offset = false;                 // BZERO 32768
    std::size_t dataStart = 0;           // where the data begin: after the header's last record
    zeta::platform::BitmapLayout layout; // the bitmap a plain image becomes
};

FitsPrimaryHeader readFitsPrimaryHeader(const std::uint8_t* bytes, std::size_t length);

// Why FITS bytes that end before their data, which reach byte dataEnd, are refused: the same
// words whichever reader finds it (inline: the FITS helper program uses it too).
inline std::string fitsCutShort(std::uint64_t length, std::uint64_t dataEnd) {
    return zeta::platform::cutShortReason("FITS", length,
                                          "before its data, which reach byte " + std::to_string(dataEnd));
}

} // namespace zeta::imaging
