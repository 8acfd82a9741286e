#pragma once
// A walk over one rice-coded tile of a compressed FITS image, as the decompressor walks it
// but without writing a pixel. CFITSIO's rice decompressor checks that it stayed inside the
// tile only after it has read on past a damaged one, far enough to fault: the process that
// decompresses in place walks each tile first.

#include <cstddef>
#include <cstdint>
#include <span>

// True when the tile's stream codes `pixels` values of bytesPerPixel bytes (1, 2 or 4), in
// blocks of blockSize, within its bytes.
bool riceTileFits(std::span<const std::uint8_t> tile, std::size_t pixels, int bytesPerPixel, int blockSize);
