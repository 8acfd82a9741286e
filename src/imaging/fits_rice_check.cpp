#include "imaging/fits_rice_check.h"

#include <algorithm>

namespace {

// Bits of the stream, most significant first, bounded by its bytes.
class Bits {
public:
    Bits(std::span<const std::uint8_t> bytes, std::size_t first) : bytes_(bytes), at_(first * 8) {}

    bool skip(std::uint64_t count) {
        if (count > left()) return false;
        at_ += count;
        return true;
    }
    bool read(int count, std::uint32_t& value) {
        if (static_cast<std::uint64_t>(count) > left()) return false;
        value = 0;
        for (int i = 0; i < count; ++i, ++at_)
            value = value << 1 | ((bytes_[at_ / 8] >> (7 - at_ % 8)) & 1u);
        return true;
    }
    // Zero bits up to and including the next one bit.
    bool skipUnary() {
        while (at_ < bytes_.size() * 8) {
            const std::uint8_t rest = static_cast<std::uint8_t>(bytes_[at_ / 8] << (at_ % 8));
            if (rest == 0) {
                at_ += 8 - at_ % 8;
                continue;
            }
            at_ += static_cast<std::uint64_t>(__builtin_clz(rest) - 24) + 1;
            return true;
        }
        return false;
    }

private:
    std::uint64_t left() const { return bytes_.size() * 8 - at_; }

    std::span<const std::uint8_t> bytes_;
    std::uint64_t at_;
};

} // namespace

bool riceTileFits(std::span<const std::uint8_t> tile, std::size_t pixels, int bytesPerPixel, int blockSize) {
    // Bits of a block's code, the code of an uncoded block, bits of an uncoded value.
    int codeBits = 0, uncoded = 0, valueBits = 0;
    switch (bytesPerPixel) {
    case 1:
        codeBits = 3, uncoded = 6, valueBits = 8;
        break;
    case 2:
        codeBits = 4, uncoded = 14, valueBits = 16;
        break;
    case 4:
        codeBits = 5, uncoded = 25, valueBits = 32;
        break;
    default:
        return false;
    }
    if (blockSize < 1 || tile.size() < static_cast<std::size_t>(bytesPerPixel)) return false;
    // The first value stands as it is; the differences follow.
    Bits bits(tile, static_cast<std::size_t>(bytesPerPixel));
    for (std::size_t done = 0; done < pixels;) {
        const std::size_t block = std::min<std::size_t>(static_cast<std::size_t>(blockSize), pixels - done);
        std::uint32_t code = 0;
        if (!bits.read(codeBits, code)) return false;
        const int split = static_cast<int>(code) - 1;
        if (split == uncoded) {
            if (!bits.skip(std::uint64_t(block) * static_cast<std::uint64_t>(valueBits))) return false;
        } else if (split >= 0) {
            for (std::size_t i = 0; i < block; ++i)
                if (!bits.skipUnary() || !bits.skip(static_cast<std::uint64_t>(split))) return false;
        }
        // A split below 0 codes a block of equal values in its code alone.
        done += block;
    }
    return true;
}
