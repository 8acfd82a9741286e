#pragma once
// The FITS decoder the application registers with the image-rep registry: the primary image
// of FITS bytes (or, when the primary holds no image, as in tile-compressed files, the first
// image extension) as an 8-bit grey, 16-bit grey or 24-bit RGB bitmap, decoded in memory with
// CFITSIO.
//
//   NAXIS 2, BITPIX 8   -> 8-bit grey, rows in file order (the first FITS row on top); when
//                          unscaled, the pixels are the FITS bytes themselves, kept in data()
//   NAXIS 2, BITPIX 16  -> 16-bit grey in the machine's byte order, BZERO/BSCALE applied
//                          (values below 0 read as 0)
//   NAXIS 3, BITPIX 8   -> 24-bit RGB from planes 1, 2, 3
//   NAXIS 3, BITPIX 16  -> 24-bit RGB from the high bytes of planes 1, 2, 3
//   anything else, bytes shorter than the header says, an absurd size, a failed read
//                       -> no representation, and the reason
//
// CFITSIO faults on some damaged files, and FITS frames come from drivers, remote servers
// and files: it never reads them in this process. The common frame, a plainly written
// primary header over unscaled 8- or 16-bit samples (or 16-bit ones with BZERO 32768), is
// read by Zeta itself (fits_primary_header.h, fits_plain.h); everything else (scaled,
// tile-compressed, in extensions, or a header not plainly written) goes to the helper
// program zeta-fits-helper, which runs the library on it (fits_library_decode.h). The
// helpers are kept for the session and fed frame after frame (platform/image/helper_pool.h).
// A helper that fails or faults gives no representation for that frame, and says how it
// ended; the next frame goes to a new one.
//
// Stateless: decodes on any thread. Large plain frames are converted by a few threads of
// its own, joined before the constructor returns.

#include "platform/image/bitmap_image_rep.h"
#include "platform/image/buffer.h"
#include "platform/image/data.h"
#include "platform/image/picture.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace zeta::platform {
class HelperPool;
}

namespace zeta::imaging {

// Pixels decoded by the FITS library: their layout and bytes, or why there are none.
struct FitsPixels {
    zeta::platform::BitmapLayout layout;
    zeta::platform::Buffer buffer;
    std::size_t bufferSize = 0;
    std::string failure; // empty when decoded
};

} // namespace zeta::imaging

namespace FITSIO {

class FITSImageRep final : public zeta::platform::BitmapImageRep {
public:
    // What decodes the bytes Zeta's own reading leaves to the library: the helper program,
    // or, for the helper itself, the fuzzers and tests, zeta::imaging::decodeFitsWithLibrary.
    using LibraryDecoder = std::function<zeta::imaging::FitsPixels(const zeta::platform::Data&)>;
    // The session's helpers, or those of the given pool.
    static zeta::imaging::FitsPixels decodeInHelper(const zeta::platform::Data& data);
    static zeta::imaging::FitsPixels decodeInHelperOf(zeta::platform::HelperPool& helpers,
                                                      const zeta::platform::Data& data);

    // Decodes the bytes; when that fails the representation has no pixels (bitmapData() null).
    explicit FITSImageRep(const zeta::platform::Data& data, const LibraryDecoder& library = &decodeInHelper);
    ~FITSImageRep() override;

    // True when the bytes begin with "SIMPLE".
    static bool canInitWithData(const zeta::platform::Data& data);
    // One representation, or none when the bytes do not decode (and then why in *reason).
    static zeta::platform::ImageReps imageRepsWithData(const zeta::platform::Data& data, std::string* reason = nullptr);

    // The FITS bytes as received.
    const zeta::platform::Data& data() const { return data_; }
    std::size_t bufferSize() const { return bufferSize_; }
    // Why the bytes gave no pixels; empty when they did.
    const std::string& failureReason() const { return failureReason_; }

private:
    // The reason decoding failed, empty when it did not.
    std::string decode(const LibraryDecoder& library);

    zeta::platform::Data data_;
    std::size_t bufferSize_ = 0;
    zeta::platform::Buffer buffer_;
    std::string failureReason_;
};

} // namespace FITSIO

// The first representation of the picture that is a FITS bitmap, or nullptr.
std::shared_ptr<FITSIO::FITSImageRep> fitsRepresentation(const zeta::platform::Picture& picture);
