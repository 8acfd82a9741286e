#pragma once
// A bounded walk over the headers of FITS bytes before CFITSIO sees them. CFITSIO divides by
// the tile sizes of a tile-compressed image as soon as it reaches its header, and overruns
// its own blocks on some cards, so such a header would stop the process that reads it: such
// bytes are refused here.

#include <cstddef>
#include <cstdint>
#include <string>

// Why the bytes are refused, empty when they are not: some card of a header has an unquoted
// value that fills its whole field, or a header describes a tile-compressed image
// (ZIMAGE = T) whose ZNAXISn or ZTILEn is not a whole number of at least 1 or is given twice,
// or whose rice block size (BLOCKSIZE) or bytes per pixel (BYTEPIX) is no such number.
// Headers are walked from the first until the bytes end, an END card is missing, or a
// header's data size cannot be read.
std::string fitsHeaderDamage(const std::uint8_t* bytes, std::size_t length);
