/*
 * Decodes FITS bytes into a bitmap representation along one of three paths chosen by the primary
 * header: refused with the header's reason, passed to a library decoder, or read here as plain
 * data. Two-axis 8-bit data is shown in place from the kept bytes, and other plain data is
 * converted into a buffer of its own. The library path can run in a helper process from a pool
 * kept for the session, whose answer is checked and read into a fresh buffer. A decode that fails
 * leaves a reason and no buffer.
 */
#include "imaging/fits_image_rep.h"

#include "imaging/fits_plain.h"
#include "imaging/fits_primary_header.h"
#include "platform/image/frame_size.h"
#include "platform/image/helper_pool.h"

#include <chrono>
#include <cstring>
#include <string>

namespace FITSIO {
namespace {

// The layouts the library's decoding gives: 8- or 16-bit grey, 24-bit RGB.
bool knownLayout(std::uint16_t bits, std::uint16_t samples) {
    // An answer in any other layout is not accepted from the helper.
    return (samples == 1 && (bits == 8 || bits == 16)) || (samples == 3 && bits == 8);
}

} // namespace

FITSImageRep::FITSImageRep(const zeta::platform::Data& data, const LibraryDecoder& library) : data_(data) {
    failureReason_ = decode(library);
    // Dropping the buffer on failure leaves a failed rep holding no pixels beside its reason.
    if (!failureReason_.empty()) {
        buffer_.reset();
        bufferSize_ = 0;
    }
}

FITSImageRep::~FITSImageRep() = default;

bool FITSImageRep::canInitWithData(const zeta::platform::Data& data) {
    // Only the prefix is checked here; readFitsPrimaryHeader judges the rest.
    return data.startsWith("SIMPLE");
}

zeta::platform::ImageReps FITSImageRep::imageRepsWithData(const zeta::platform::Data& data, std::string* reason) {
    auto rep = std::make_shared<FITSImageRep>(data);
    // No bitmap data means the decode failed: the result is empty and the reason goes to the
    // caller when it asks.
    if (!rep->bitmapData()) {
        if (reason) *reason = rep->failureReason();
        return {};
    }
    return {rep};
}

std::string FITSImageRep::decode(const LibraryDecoder& library) {
    using Outcome = zeta::imaging::FitsPrimaryHeader::Outcome;
    if (!canInitWithData(data_)) return "not a FITS file";
    const auto header = zeta::imaging::readFitsPrimaryHeader(data_.bytes(), data_.length());
    if (header.outcome == Outcome::Refused) return header.reason;
    if (header.outcome == Outcome::Library) {
        zeta::imaging::FitsPixels pixels = library(data_);
        if (!pixels.failure.empty()) return pixels.failure;
        // The buffer moves into the rep, so the plane pointer given next stays valid as long as
        // the rep does.
        buffer_ = std::move(pixels.buffer);
        bufferSize_ = pixels.bufferSize;
        unsigned char* planes[1] = {buffer_.get()};
        if (!initWithBitmapDataPlanes(planes, pixels.layout)) return "FITS image size refused";
        return {};
    }
    const std::size_t n =
        static_cast<std::size_t>(header.layout.pixelsWide) * static_cast<std::size_t>(header.layout.pixelsHigh);
    // With 100 by 50 pixels, 1 sample and 16 bits, n is 5000 and the size is 5000 x 1 x 2 = 10000
    // bytes; it is set even when the pixels are shown in place and no buffer is made.
    bufferSize_ = n * static_cast<std::size_t>(header.layout.samplesPerPixel) *
                  static_cast<std::size_t>(header.layout.bitsPerSample / 8);
    if (header.naxis == 2 && header.bitpix == 8) {
        // The pixels are the bytes as they are: shown in place, in the bytes this keeps.
        unsigned char* planes[1] = {const_cast<unsigned char*>(data_.bytes() + header.dataStart)};
        if (!initWithBitmapDataPlanes(planes, header.layout)) return "FITS image size refused";
        return {};
    }
    buffer_ = zeta::platform::allocateBuffer(bufferSize_);
    zeta::imaging::readPlainFitsPixels(data_.bytes() + header.dataStart, header.bitpix, header.naxis, header.offset, n,
                                       buffer_.get());
    unsigned char* planes[1] = {buffer_.get()};
    if (!initWithBitmapDataPlanes(planes, header.layout)) return "FITS image size refused";
    return {};
}

// The helper answers "ZFIT", width and height (32-bit), bits per sample and samples per pixel
// (16-bit), then the pixels; or "ZERR" and the reason the bytes give none (fits_helper.cpp).
zeta::imaging::FitsPixels FITSImageRep::decodeInHelper(const zeta::platform::Data& data) {
    // Kept for the whole session: a frame costs no process start (helper_pool.h).
    static zeta::platform::HelperPool helpers(
        zeta::platform::findHelperProgram("zeta-fits-helper", "ZETA_FITS_HELPER", ZETA_FITS_HELPER_BUILD_PATH),
        std::chrono::seconds(60));
    // The pool is built on the first call, and C++ makes that initialisation happen once even
    // across threads.
    return decodeInHelperOf(helpers, data);
}

zeta::imaging::FitsPixels FITSImageRep::decodeInHelperOf(zeta::platform::HelperPool& helpers,
                                                         const zeta::platform::Data& data) {
    zeta::imaging::FitsPixels pixels;
    const auto outcome = helpers.run(data.span(), [&pixels](zeta::platform::HelperProcess& helper) {
        // Cleared first so that nothing from an earlier call of this reader remains in the result.
        pixels = {};
        zeta::platform::HelperAnswer answer;
        if (!helper.receiveAnswer("ZFIT", answer)) return false;
        if (answer.refused) {
            pixels.failure = answer.reason.empty() ? "FITS bytes undecodable" : answer.reason;
            return true;
        }
        const auto [bits, samples] = answer.layout;
        // A layout or size outside what is accepted ends the reading before any pixel bytes are
        // received.
        if (!knownLayout(bits, samples) ||
            !zeta::platform::claimedSizeRefusal("FITS", answer.width, answer.height, 0, 0).empty())
            return false;
        pixels.layout.pixelsWide = answer.width;
        pixels.layout.pixelsHigh = answer.height;
        pixels.layout.bitsPerSample = bits;
        pixels.layout.samplesPerPixel = samples;
        pixels.layout.colorSpaceName =
            samples == 1 ? zeta::platform::ColorSpace::CalibratedWhite : zeta::platform::ColorSpace::DeviceRGB;
        // Widened to size_t before multiplying: 640 x 480 x 3 x 1 gives 921600 bytes without
        // overflowing 32 bits.
        pixels.bufferSize = std::size_t(answer.width) * answer.height * samples * (bits / 8);
        pixels.buffer = zeta::platform::allocateBuffer(pixels.bufferSize);
        return helper.receive(pixels.buffer.get(), pixels.bufferSize);
    });
    if (!outcome.answered) {
        // No whole answer: the library faulted, or the helper overran its time.
        pixels = {};
        pixels.failure = "FITS library failed on these bytes: its helper " + outcome.ending;
    }
    return pixels;
}

} // namespace FITSIO

std::shared_ptr<FITSIO::FITSImageRep> fitsRepresentation(const zeta::platform::Picture& picture) {
    // The first FITS representation in the picture's order is returned, or nullptr when there is
    // none.
    for (const auto& rep : picture.representations()) {
        if (auto fits = std::dynamic_pointer_cast<FITSIO::FITSImageRep>(rep)) return fits;
    }
    return nullptr;
}
