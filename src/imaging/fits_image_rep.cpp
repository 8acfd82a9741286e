#include "imaging/fits_image_rep.h"

#include "imaging/fits_plain.h"
#include "imaging/fits_primary_header.h"
#include "platform/image/frame_size.h"
#include "platform/image/helper_process.h"

#include <chrono>
#include <cstring>
#include <string>

namespace FITSIO {
namespace {

// The longest reason the helper may give; the rest is cut.
constexpr std::uint32_t kMaxReason = 1024;

// The layouts the library's decoding gives: 8- or 16-bit grey, 24-bit RGB.
bool knownLayout(std::uint16_t bits, std::uint16_t samples) {
    return (samples == 1 && (bits == 8 || bits == 16)) || (samples == 3 && bits == 8);
}

} // namespace

FITSImageRep::FITSImageRep(const zeta::platform::Data& data, LibraryDecoder library) : data_(data) {
    failureReason_ = decode(library);
    if (!failureReason_.empty()) {
        buffer_.reset();
        bufferSize_ = 0;
    }
}

FITSImageRep::~FITSImageRep() = default;

bool FITSImageRep::canInitWithData(const zeta::platform::Data& data) {
    return data.startsWith("SIMPLE");
}

zeta::platform::ImageReps FITSImageRep::imageRepsWithData(const zeta::platform::Data& data, std::string* reason) {
    auto rep = std::make_shared<FITSImageRep>(data);
    if (!rep->bitmapData()) {
        if (reason) *reason = rep->failureReason();
        return {};
    }
    return {rep};
}

std::string FITSImageRep::decode(LibraryDecoder library) {
    using Outcome = zeta::imaging::FitsPrimaryHeader::Outcome;
    if (!canInitWithData(data_)) return "not a FITS file";
    const auto header = zeta::imaging::readFitsPrimaryHeader(data_.bytes(), data_.length());
    if (header.outcome == Outcome::Refused) return header.reason;
    if (header.outcome == Outcome::Library) {
        zeta::imaging::FitsPixels pixels = library(data_);
        if (!pixels.failure.empty()) return pixels.failure;
        buffer_ = std::move(pixels.buffer);
        bufferSize_ = pixels.bufferSize;
        unsigned char* planes[1] = {buffer_.get()};
        if (!initWithBitmapDataPlanes(planes, pixels.layout)) return "FITS image size refused";
        return {};
    }
    const std::size_t n =
        static_cast<std::size_t>(header.layout.pixelsWide) * static_cast<std::size_t>(header.layout.pixelsHigh);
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
// (16-bit), then the pixels; or "ZERR", a length (32-bit) and the reason the bytes give none.
zeta::imaging::FitsPixels FITSImageRep::decodeInHelper(const zeta::platform::Data& data) {
    static const std::string path =
        zeta::platform::findHelperProgram("zeta-fits-helper", "ZETA_FITS_HELPER", ZETA_FITS_HELPER_BUILD_PATH);
    zeta::imaging::FitsPixels pixels;
    zeta::platform::HelperProcess helper(zeta::platform::HelperProcess::Clock::now() + std::chrono::seconds(60));
    if (!helper.start(path)) {
        pixels.failure = "FITS helper could not be started";
        return pixels;
    }
    // No whole answer: the library faulted, or the helper overran its time.
    const auto lost = [&] {
        helper.finish();
        pixels.buffer.reset();
        pixels.failure = "FITS library failed on these bytes: its helper " +
                         (helper.ending().empty() ? std::string("answered out of protocol") : helper.ending());
        return std::move(pixels);
    };
    std::uint8_t kind[4];
    if (!helper.sendAll(data.bytes(), data.length()) || !helper.receive(kind, sizeof kind)) return lost();
    if (std::memcmp(kind, "ZERR", 4) == 0) {
        std::uint32_t length = 0;
        if (!helper.receive(reinterpret_cast<std::uint8_t*>(&length), sizeof length)) return lost();
        std::string reason(std::min(length, kMaxReason), '\0');
        if (!helper.receive(reinterpret_cast<std::uint8_t*>(reason.data()), reason.size())) return lost();
        pixels.failure = reason.empty() ? "FITS bytes undecodable" : reason;
        return pixels;
    }
    std::uint8_t header[12];
    if (std::memcmp(kind, "ZFIT", 4) != 0 || !helper.receive(header, sizeof header)) return lost();
    std::uint32_t size[2];
    std::uint16_t format[2];
    std::memcpy(size, header, 8);
    std::memcpy(format, header + 8, 4);
    if (!knownLayout(format[0], format[1]) ||
        !zeta::platform::claimedSizeRefusal("FITS", size[0], size[1], 0, 0).empty())
        return lost();
    pixels.layout.pixelsWide = size[0];
    pixels.layout.pixelsHigh = size[1];
    pixels.layout.bitsPerSample = format[0];
    pixels.layout.samplesPerPixel = format[1];
    pixels.layout.colorSpaceName =
        format[1] == 1 ? zeta::platform::ColorSpace::CalibratedWhite : zeta::platform::ColorSpace::DeviceRGB;
    pixels.bufferSize = std::size_t(size[0]) * size[1] * format[1] * (format[0] / 8);
    pixels.buffer = zeta::platform::allocateBuffer(pixels.bufferSize);
    if (!helper.receive(pixels.buffer.get(), pixels.bufferSize) || !helper.finish()) return lost();
    return pixels;
}

} // namespace FITSIO

std::shared_ptr<FITSIO::FITSImageRep> fitsRepresentation(const zeta::platform::Picture& picture) {
    for (const auto& rep : picture.representations()) {
        if (auto fits = std::dynamic_pointer_cast<FITSIO::FITSImageRep>(rep)) return fits;
    }
    return nullptr;
}
