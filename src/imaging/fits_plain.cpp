#include "imaging/fits_plain.h"

#include "imaging/parallel_chunks.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>

namespace zeta::imaging {
namespace {

// Pixels per thread at the least: below it, handing chunks to threads costs more.
constexpr std::size_t kChunk = std::size_t(1) << 19;

#if defined(__x86_64__)
bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

// Sixteen big-endian samples into the machine's order, shifted by the offset or clamped at 0.
__attribute__((target("avx2"), always_inline)) inline __m256i convert16(const std::uint8_t* in, bool offset) {
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4, 7, 6,
                                          9, 8, 11, 10, 13, 12, 15, 14);
    const __m256i v = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), swap);
    return offset ? _mm256_xor_si256(v, _mm256_set1_epi16(static_cast<short>(0x8000)))
                  : _mm256_andnot_si256(_mm256_srai_epi16(v, 15), v);
}

// Samples sixteen at a time; a frame's worth of output is written past the caches, which
// saves reading it in first. Returns how many samples it did.
__attribute__((target("avx2"))) std::size_t swap16Avx2(const std::uint8_t* in, std::size_t n, std::uint16_t* out,
                                                       bool offset) {
    std::size_t i = 0;
    if (n * 2 < (std::size_t(1) << 20)) {
        for (; i + 16 <= n; i += 16)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), convert16(in + 2 * i, offset));
        return i;
    }
    for (; i < n && reinterpret_cast<std::uintptr_t>(out + i) % 32 != 0; ++i) {
        std::uint16_t raw;
        std::memcpy(&raw, in + 2 * i, 2);
        const std::uint16_t v = __builtin_bswap16(raw);
        out[i] = offset ? v ^ 0x8000 : (v & 0x8000 ? 0 : v);
    }
    for (; i + 16 <= n; i += 16)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i), convert16(in + 2 * i, offset));
    _mm_sfence();
    return i;
}
#endif

// Values of an uncompressed image whose scaling is the identity or the usual offset of
// unsigned 16-bit data, read straight from the big-endian bytes: the library's general
// conversion is several times slower. Sixteen-bit values below 0 read as 0, as they would
// through the library.
struct PlainSamples {
    const std::uint8_t* bytes;
    int bitpix;
    bool offset; // BZERO 32768

    static std::uint16_t hostOrder(const std::uint8_t* p) {
        std::uint16_t raw;
        std::memcpy(&raw, p, 2);
        return __builtin_bswap16(raw);
    }
    std::uint16_t sample16(std::size_t i) const {
        const std::uint16_t raw = hostOrder(bytes + 2 * i);
        if (offset) return raw ^ 0x8000;
        return raw & 0x8000 ? 0 : raw;
    }
    // Grey pixels of one plane into out; the loops are kept simple enough to vectorise.
    void plane(std::size_t first, std::size_t n, unsigned char* out) const {
        if (bitpix == 8) {
            std::memcpy(out, bytes + first, n);
            return;
        }
        auto* out16 = reinterpret_cast<std::uint16_t*>(out);
        const std::uint8_t* in = bytes + 2 * first;
        std::size_t i = 0;
#if defined(__x86_64__)
        if (haveAvx2()) i = swap16Avx2(in, n, out16, offset);
#endif
#if defined(__SSE2__)
        // Eight samples at a time: swap the bytes of each, then shift by the offset or clamp.
        for (; i + 8 <= n; i += 8) {
            const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
            const __m128i v = _mm_or_si128(_mm_slli_epi16(raw, 8), _mm_srli_epi16(raw, 8));
            const __m128i value = offset ? _mm_xor_si128(v, _mm_set1_epi16(static_cast<short>(0x8000)))
                                         : _mm_andnot_si128(_mm_srai_epi16(v, 15), v);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out16 + i), value);
        }
#endif
        for (; i < n; ++i)
            out16[i] = sample16(first + i);
    }
    // Pixels begin..end of three planes of n pixels into RGB: the 8-bit values, or the high
    // bytes of 16-bit ones. One pass over the output, each pixel written whole.
    void interleave(std::size_t n, std::size_t begin, std::size_t end, unsigned char* out) const {
        if (bitpix == 8) {
            const std::uint8_t* r = bytes;
            const std::uint8_t* g = bytes + n;
            const std::uint8_t* b = bytes + 2 * n;
            for (std::size_t i = begin; i < end; ++i) {
                out[3 * i] = r[i];
                out[3 * i + 1] = g[i];
                out[3 * i + 2] = b[i];
            }
            return;
        }
        for (std::size_t i = begin; i < end; ++i) {
            out[3 * i] = static_cast<unsigned char>(sample16(i) >> 8);
            out[3 * i + 1] = static_cast<unsigned char>(sample16(n + i) >> 8);
            out[3 * i + 2] = static_cast<unsigned char>(sample16(2 * n + i) >> 8);
        }
    }
};

} // namespace

void readPlainFitsPixels(const std::uint8_t* data, int bitpix, int naxis, bool offset, std::size_t pixels,
                         unsigned char* out) {
    const PlainSamples samples{data, bitpix, offset};
    if (naxis == 2) {
        // In chunks across threads: each faults in and fills its own part of the buffer.
        forEachChunk(pixels, kChunk, [&](std::size_t begin, std::size_t end) {
            samples.plane(begin, end - begin, out + (bitpix == 16 ? 2 : 1) * begin);
        });
        return;
    }
    forEachChunk(pixels, kChunk,
                 [&](std::size_t begin, std::size_t end) { samples.interleave(pixels, begin, end, out); });
}

} // namespace zeta::imaging
