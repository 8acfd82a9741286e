#pragma once
// The pixels of a plain FITS image (8- or 16-bit samples, unscaled or 16-bit with BZERO
// 32768; see fits_primary_header.h) read straight from its big-endian bytes: the FITS
// library's general conversion is several times slower. Large frames are converted by a few
// threads, joined before the call returns.

#include <cstddef>
#include <cstdint>

namespace zeta::imaging {

// The width x height pixels of a grey image (naxis 2: 8-bit samples, or 16-bit ones in the
// machine's order, below 0 read as 0) or of three planes interleaved into 24-bit RGB (naxis
// 3: the 8-bit values or the high bytes of 16-bit ones) into out. data is where the image's
// data begin; all of them must be there.
void readPlainFitsPixels(const std::uint8_t* data, int bitpix, int naxis, bool offset, std::size_t pixels,
                         unsigned char* out);

} // namespace zeta::imaging
