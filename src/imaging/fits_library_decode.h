#pragma once
// FITS bytes decoded with CFITSIO, as the FITS decoder's helper program zeta-fits-helper
// decodes them: the primary image or, when the primary holds none, the first image
// extension, tile-compressed ones included, with any BZERO and BSCALE. The library faults
// on some damaged files: this runs only in the helper (and in the fuzzers and tests that
// run the helper's decoding), never in the application. Headers and rice-coded tiles are
// walked first against the faults known (fits_header_check.h, fits_rice_check.h).
//
// Stateless: any thread. Compressed frames are decompressed by a few threads of its own,
// joined before the call returns.

#include "imaging/fits_image_rep.h"
#include "platform/image/data.h"

namespace zeta::imaging {

// The pixels as FITSImageRep lays them out, or the reason there are none.
FitsPixels decodeFitsWithLibrary(const zeta::platform::Data& data);

} // namespace zeta::imaging
