#pragma once
// A progressive JPEG decoded through libjpeg straight into the caller's rows. Such a file
// keeps a table of every coefficient of the picture until its last scan is in; that table
// lies in mappings of its own here, whose rows are given back to the system as the pixels
// are written, so that a frame never holds both whole. A file of more than kMaxJpegScans
// scans is refused before it has cost much work.

#include "platform/image/data.h"

#include <cstdint>
#include <string>

namespace zeta::platform {

inline constexpr int kMaxJpegScans = 500;

// Where the pixels go: height rows of width 8-bit grey or RGB pixels, bytesPerRow apart.
struct JpegRows {
    unsigned char* pixels = nullptr;
    std::int64_t bytesPerRow = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool grey = false;
};

struct JpegDecodeResult {
    std::string failure; // why nothing was decoded; empty when every row was written
    std::string warning; // what the library made up for (a cut or damaged stream), if anything
};

JpegDecodeResult decodeProgressiveJpeg(const Data& data, const JpegRows& rows);

} // namespace zeta::platform
