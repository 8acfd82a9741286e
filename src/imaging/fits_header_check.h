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
// Headers are walked from the first until the bytes end or an END card is missing, each found
// past the data of the one before; where a header's data size does not read from its cards,
// the next is the next record that begins with XTENSION.
std::string fitsHeaderDamage(const std::uint8_t* bytes, std::size_t length);
