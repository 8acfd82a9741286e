#include "imaging/fits_library_decode.h"

#include "imaging/fits_header_check.h"
#include "imaging/fits_plain.h"
#include "imaging/fits_primary_header.h"
#include "imaging/fits_rice_check.h"
#include "imaging/parallel_chunks.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fitsio.h>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kRecord = 2880; // FITS files come in records of this many bytes
// Rows of tiles per thread of a compressed image at the least, in pixels.
constexpr std::size_t kChunk = std::size_t(1) << 19;

struct FitsCloser {
    void operator()(fitsfile* file) const {
        int status = 0;
        fits_close_file(file, &status);
    }
};
using FitsFile = std::unique_ptr<fitsfile, FitsCloser>;

// A keyword of the current header as an integer; the fallback when it is absent.
bool readKey(fitsfile* file, const char* key, long long fallback, long long& value) {
    int status = 0;
    value = fallback;
    LONGLONG read = 0;
    fits_read_key(file, TLONGLONG, key, &read, nullptr, &status);
    if (status == KEY_NO_EXIST) return true;
    if (status != 0) return false;
    value = read;
    return true;
}

// The bytes the current HDU's data occupy as its header declares them:
// |BITPIX| / 8 x GCOUNT x (PCOUNT + NAXIS1 x ... x NAXISn). For a tile-compressed image these
// are the table's and heap's bytes. -1 when the header is unreadable or the size absurd.
long long declaredDataBytes(fitsfile* file) {
    constexpr long long kLimit = std::numeric_limits<long long>::max() / 4;
    long long bitpix = 0, naxis = 0, pcount = 0, gcount = 1;
    if (!readKey(file, "BITPIX", 0, bitpix) || !readKey(file, "NAXIS", 0, naxis) ||
        !readKey(file, "PCOUNT", 0, pcount) || !readKey(file, "GCOUNT", 1, gcount))
        return -1;
    if (naxis < 0 || naxis > 999 || pcount < 0 || gcount < 0) return -1;
    if (bitpix != 8 && bitpix != 16 && bitpix != 32 && bitpix != 64 && bitpix != -32 && bitpix != -64) return -1;
    if (naxis == 0) return 0;
    long long elements = 1;
    for (long long i = 1; i <= naxis; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "NAXIS%lld", i);
        long long length = 0;
        if (!readKey(file, key, -1, length) || length < 0) return -1;
        if (length != 0 && elements > kLimit / length) return -1;
        elements *= length;
    }
    if (elements > kLimit - pcount) return -1;
    const long long perGroup = elements + pcount;
    const long long sampleBytes = (bitpix < 0 ? -bitpix : bitpix) / 8;
    if (gcount != 0 && perGroup > kLimit / gcount / sampleBytes) return -1;
    return perGroup * gcount * sampleBytes;
}

// The most pixels of one tile of a compressed image (a 67-megapixel tile): the library sets
// aside several bytes per pixel of a tile to decompress it. The image itself is bounded as
// every frame is.
constexpr long long kMaxCompressedTilePixels = 1LL << 26;

// True when the tiles of a compressed image are of a sane size: each ZTILEn that is given
// reads as a whole number from 1 up to the length of its axis (a row when ZTILE1 is not
// given, as the library reads it), and a tile holds at most kMaxCompressedTilePixels.
bool saneTiles(fitsfile* file, const long* axes, int naxis) {
    long long pixels = 1;
    for (int i = 0; i < naxis; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "ZTILE%d", i + 1);
        long long tile = 0;
        if (!readKey(file, key, i == 0 ? axes[0] : 1, tile) || tile < 1 || tile > axes[i] ||
            tile > kMaxCompressedTilePixels / pixels)
            return false;
        pixels *= tile;
    }
    return true;
}

// True when every tile of a compressed image lies in its table's heap. The library sizes its
// buffer and its read by each tile's descriptor alone, so one that points past the heap
// would have it read past the bytes. The table and heap themselves are known to be there.
bool tilesInHeap(fitsfile* file) {
    int status = 0, columns = 0;
    LONGLONG rows = 0;
    fits_get_num_cols(file, &columns, &status);
    fits_get_num_rowsll(file, &rows, &status);
    long long rowBytes = 0, pcount = 0, heapStart = 0;
    if (status != 0 || !readKey(file, "NAXIS1", 0, rowBytes) || !readKey(file, "PCOUNT", 0, pcount) || rowBytes < 0 ||
        rows < 0 || pcount < 0 || (rows > 0 && rowBytes > (1LL << 40) / rows))
        return false;
    const long long tableBytes = rowBytes * rows;
    if (!readKey(file, "THEAP", tableBytes, heapStart) || heapStart < 0) return false;
    const long long dataBytes = tableBytes + pcount;
    for (int column = 1; column <= columns; ++column) {
        int type = 0;
        LONGLONG repeat = 0, width = 0;
        fits_get_coltypell(file, column, &type, &repeat, &width, &status);
        if (status != 0) return false;
        if (type >= 0) continue; // fixed-size column, inside the table
        const long long elementBytes = width > 0 ? width : 8;
        for (LONGLONG row = 1; row <= rows; ++row) {
            LONGLONG length = 0, offset = 0;
            fits_read_descriptll(file, column, row, &length, &offset, &status);
            if (status != 0 || length < 0 || offset < 0 || length > (1LL << 40) / elementBytes) return false;
            const long long end = heapStart + offset + length * elementBytes;
            if (offset > (1LL << 50) || end > dataBytes) return false;
        }
    }
    return true;
}

// A keyword of the current header as text; empty when it is absent or unreadable.
std::string readText(fitsfile* file, const char* key) {
    int status = 0;
    char value[FLEN_VALUE] = {};
    fits_read_key(file, TSTRING, key, value, nullptr, &status);
    return status == 0 ? std::string(value) : std::string();
}

// True unless the image is rice-coded and some tile's stream runs past its bytes (see
// fits_rice_check.h). Tiles are the rows of the table, in order; the edge tiles are cut to
// the image. The tiles are known to lie in the heap (tilesInHeap).
bool riceTilesFit(fitsfile* file, const std::uint8_t* bytes, long long dataStart) {
    if (readText(file, "ZCMPTYPE") != "RICE_1") return true;
    int status = 0, bitpix = 0, naxis = 0;
    long axes[3] = {1, 1, 1};
    fits_get_img_param(file, 3, &bitpix, &naxis, axes, &status);
    if (status != 0 || naxis < 1 || naxis > 3) return false;
    long long blockSize = 32, bytesPerPixel = 4;
    for (int i = 1; i < 10; ++i) {
        const std::string name = readText(file, ("ZNAME" + std::to_string(i)).c_str());
        if (name.empty()) break;
        long long* value = name == "BLOCKSIZE" ? &blockSize : name == "BYTEPIX" ? &bytesPerPixel : nullptr;
        if (value && !readKey(file, ("ZVAL" + std::to_string(i)).c_str(), *value, *value)) return false;
    }
    if (blockSize < 1 || blockSize > (1 << 20)) return false;
    long long tile[3] = {axes[0], 1, 1}, across[3] = {1, 1, 1};
    for (int i = 0; i < naxis; ++i) {
        if (!readKey(file, ("ZTILE" + std::to_string(i + 1)).c_str(), tile[i], tile[i]) || tile[i] < 1) return false;
        across[i] = (axes[i] + tile[i] - 1) / tile[i];
    }
    int column = 0;
    LONGLONG rows = 0;
    fits_get_colnum(file, CASEINSEN, const_cast<char*>("COMPRESSED_DATA"), &column, &status);
    fits_get_num_rowsll(file, &rows, &status);
    long long rowBytes = 0, heapStart = 0;
    if (status != 0 || !readKey(file, "NAXIS1", 0, rowBytes) || !readKey(file, "THEAP", rowBytes * rows, heapStart))
        return false;
    const long long tiles = across[0] * across[1] * across[2];
    const long long count = std::min<long long>(rows, tiles);
    // Pixels of a whole tile, up to a thread's share.
    std::size_t tilePixels = 1;
    for (int k = 0; k < 3; ++k)
        tilePixels = std::min(
            kChunk, tilePixels * static_cast<std::size_t>(std::min<long long>(tile[k], k < naxis ? axes[k] : 1)));
    // The tiles' places are read on this thread, whose handle it is, a batch at a time (a
    // damaged header may claim billions of them), and the tiles walked across threads: the
    // walk costs about what the decompression does.
    constexpr long long kBatch = 16384;
    std::vector<std::pair<LONGLONG, LONGLONG>> places; // length, offset
    for (long long first = 0; first < count; first += kBatch) {
        places.resize(static_cast<std::size_t>(std::min(kBatch, count - first)));
        for (std::size_t i = 0; i < places.size(); ++i) {
            fits_read_descriptll(file, column, first + static_cast<long long>(i) + 1, &places[i].first,
                                 &places[i].second, &status);
            if (status != 0) return false;
        }
        std::atomic<bool> fit{true};
        zeta::imaging::forEachChunk(places.size(), kChunk / tilePixels, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end && fit; ++i) {
                const auto [length, offset] = places[i];
                if (length == 0) continue; // kept uncompressed or gzipped in another column
                const long long t = first + static_cast<long long>(i);
                const long long at[3] = {t % across[0], t / across[0] % across[1], t / across[0] / across[1]};
                std::size_t pixels = 1;
                for (int k = 0; k < 3; ++k)
                    pixels *= static_cast<std::size_t>(std::min(tile[k], (k < naxis ? axes[k] : 1) - at[k] * tile[k]));
                const std::uint8_t* stream = bytes + dataStart + heapStart + offset;
                if (!riceTileFits({stream, static_cast<std::size_t>(length)}, pixels, static_cast<int>(bytesPerPixel),
                                  static_cast<int>(blockSize)))
                    fit = false;
            }
        });
        if (!fit) return false;
    }
    return true;
}

// Values at most read at once into the doubles of a read that clamps (2 MiB of them): a
// thread's share of a compressed image in one read.
constexpr LONGLONG kValuesPerRead = LONGLONG(1) << 18;

// Samples of 8 or 16 bits from values with BZERO/BSCALE applied: below 0 reads as 0, above the
// largest sample as the largest, fractions are dropped (as the library itself converts).
template <class Sample>
void clampInto(const double* values, std::size_t n, Sample* out) {
    constexpr double kLargest = std::numeric_limits<Sample>::max();
    for (std::size_t i = 0; i < n; ++i) {
        const double v = values[i];
        out[i] = v > 0 ? (v < kLargest ? static_cast<Sample>(v) : static_cast<Sample>(kLargest)) : 0;
    }
}

// Reads n values from element first (1-based, in file order across planes) as samples of
// the given bits into out; true only when every one of them was written.
bool readSamples(fitsfile* file, LONGLONG first, LONGLONG n, int bits, unsigned char* out) {
    int status = 0;
    fits_read_img(file, bits == 16 ? TUSHORT : TBYTE, first, n, nullptr, out, nullptr, &status);
    if (status != NUM_OVERFLOW && status != OVERFLOW_ERR) return status == 0;
    // Some value is out of the samples' range. The library has clamped what it read, but in
    // a compressed image it stops at the first tile with such a value (the HCOMPRESS
    // decompressor of signed bytes says so with the other of its two overflow codes): read
    // all again as doubles, which hold every scaled 8- or 16-bit value, and clamp here.
    std::vector<double> values(static_cast<std::size_t>(std::min(n, kValuesPerRead)));
    for (LONGLONG done = 0; done < n;) {
        const LONGLONG count = std::min(n - done, kValuesPerRead);
        status = 0;
        fits_read_img(file, TDOUBLE, first + done, count, nullptr, values.data(), nullptr, &status);
        if (status != 0) return false;
        const auto at = static_cast<std::size_t>(done);
        if (bits == 16)
            clampInto(values.data(), static_cast<std::size_t>(count), reinterpret_cast<std::uint16_t*>(out) + at);
        else
            clampInto(values.data(), static_cast<std::size_t>(count), out + at);
        done += count;
    }
    return true;
}

// Reads the n values of one plane.
bool readPlane(fitsfile* file, int bits, long plane, LONGLONG n, unsigned char* out) {
    return readSamples(file, 1 + (plane - 1) * n, n, bits, out);
}

// A keyword of the current header as a double; the fallback when it is absent.
bool readDouble(fitsfile* file, const char* key, double fallback, double& value) {
    int status = 0;
    value = fallback;
    double read = 0;
    fits_read_key(file, TDOUBLE, key, &read, nullptr, &status);
    if (status == KEY_NO_EXIST) return true;
    if (status != 0) return false;
    value = read;
    return true;
}

// The FITS bytes opened in memory. The library keeps the addresses of the pointer and size
// it was opened with, so the object stays where it was made.
class MemoryFile {
public:
    explicit MemoryFile(const zeta::platform::Data& data)
        : memory_(const_cast<std::uint8_t*>(data.bytes())), size_(data.length()) {
        // The library reads whole records: a file cut short of its last record is read from a
        // zero-padded copy so that no read goes past the bytes.
        if (size_ % kRecord != 0) {
            padded_.assign(data.bytes(), data.bytes() + data.length());
            padded_.resize((size_ / kRecord + 1) * kRecord, 0);
            memory_ = padded_.data();
            size_ = padded_.size();
        }
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Opens the bytes and moves to the image: the primary one, or when the primary header
    // has none (tile-compressed files), the first image extension. The reason there is none,
    // empty when there is.
    std::string open() {
        // The library registers its I/O drivers on first use without a lock: do it once, before
        // frames from several bus threads can arrive at the same time.
        static std::once_flag initialised;
        std::call_once(initialised, [] { fits_init_cfitsio(); });

        int status = 0;
        fitsfile* opened = nullptr;
        fits_open_memfile(&opened, "", READONLY, &memory_, &size_, 0, nullptr, &status);
        file_.reset(opened);
        if (status != 0 || !file_) return "FITS bytes unreadable";
        int naxis = 0;
        fits_get_img_dim(file_.get(), &naxis, &status);
        while (status == 0 && naxis == 0) {
            int type = 0;
            if (fits_movrel_hdu(file_.get(), 1, &type, &status) != 0) break;
            if (type != IMAGE_HDU) continue;
            // The library takes an extension of a kind it does not know for an image: the
            // table of a compressed image whose XTENSION is damaged would show as its bytes.
            if (std::string kind = unknownKind(); !kind.empty()) return kind;
            fits_get_img_dim(file_.get(), &naxis, &status);
        }
        return status == 0 ? std::string() : "FITS bytes unreadable";
    }
    fitsfile* file() const { return file_.get(); }
    // The bytes the library reads, for further handles on them.
    void* memory() const { return memory_; }
    std::size_t size() const { return size_; }
    void close() { file_.reset(); }

private:
    // Why the current extension, which the library calls an image, is none: its XTENSION
    // names no image, nor is it a compressed image's table. Empty when it is an image.
    std::string unknownKind() {
        int status = 0;
        const bool compressed = fits_is_compressed_image(file_.get(), &status) != 0 && status == 0;
        std::string kind = readText(file_.get(), "XTENSION");
        if (compressed || kind == "IMAGE" || kind == "IUEIMAGE") return {};
        for (char& c : kind)
            if (c < ' ' || c > '~') c = '?';
        return kind.empty() ? "FITS extension of unknown kind" : "FITS extension of unknown kind '" + kind + "'";
    }

    std::vector<std::uint8_t> padded_;
    void* memory_;
    std::size_t size_;
    FitsFile file_; // last: closed before the bytes go
};

// What the image's header promises, once checked.
struct ImageHeader {
    int bitpix = 0;
    int naxis = 0;
    long long dataStart = 0;
    bool compressed = false;
    bool plain = false;  // read straight from the bytes (fits_plain.h)
    bool offset = false; // BZERO 32768
    zeta::platform::BitmapLayout layout;

    std::size_t pixels() const {
        return static_cast<std::size_t>(layout.pixelsWide) * static_cast<std::size_t>(layout.pixelsHigh);
    }
};

// Checks the current image's header against the bytes and what the decoder reads; the
// reason it fails, empty when it does not.
std::string validate(fitsfile* file, std::size_t length, ImageHeader& header) {
    int status = 0, bitpix = 0, naxis = 0;
    long naxes[3] = {0, 0, 1};
    fits_get_img_param(file, 3, &bitpix, &naxis, naxes, &status);
    if (status != 0) return "FITS image parameters unreadable";
    if ((naxis != 2 && naxis != 3) || (bitpix != 8 && bitpix != 16))
        return "FITS image with NAXIS " + std::to_string(naxis) + " and BITPIX " + std::to_string(bitpix) +
               ": only 2 or 3 axes of 8 or 16 bits are shown";

    const long width = naxes[0];
    const long height = naxes[1];
    // Plain data must all be in the bytes (checked below); compressed tiles have no such floor.
    if (std::string refusal = zeta::platform::claimedSizeRefusal("FITS", width, height, length, 0); !refusal.empty())
        return refusal;
    if (naxis == 3 && naxes[2] < 3) return "FITS colour image with fewer than 3 planes";

    // The memory driver does not stop at the end of the buffer: the data must all be there.
    LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
    fits_get_hduaddrll(file, &headStart, &dataStart, &dataEnd, &status);
    const long long dataBytes = declaredDataBytes(file);
    if (status != 0 || dataBytes < 0 || dataStart < 0) return "FITS header damaged: the size of its data does not read";
    if (static_cast<unsigned long long>(dataStart) > length ||
        static_cast<unsigned long long>(dataBytes) > length - static_cast<unsigned long long>(dataStart))
        return zeta::imaging::fitsCutShort(length, static_cast<unsigned long long>(dataStart) +
                                                       static_cast<unsigned long long>(dataBytes));

    const int compressed = fits_is_compressed_image(file, &status);
    if (status != 0) return "FITS header unreadable";
    if (compressed && (!saneTiles(file, naxes, naxis) || !tilesInHeap(file))) return "FITS compressed tiles damaged";
    // The sizes found by keyword above may not be those the library took from the cards'
    // places in a damaged header: what is read must be in the bytes too.
    const auto readBytes = static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) *
                           (naxis == 3 ? 3u : 1u) * static_cast<unsigned>(bitpix / 8);
    if (!compressed && readBytes > length - static_cast<unsigned long long>(dataStart))
        return "FITS header damaged: its cards disagree on the size of its data";
    double bscale = 1, bzero = 0;
    if (!readDouble(file, "BSCALE", 1, bscale) || !readDouble(file, "BZERO", 0, bzero))
        return "FITS scaling keywords unreadable";

    header.bitpix = bitpix;
    header.naxis = naxis;
    header.dataStart = dataStart;
    header.compressed = compressed != 0;
    header.plain = !compressed && bscale == 1 && (bzero == 0 || (bitpix == 16 && bzero == 32768));
    header.offset = bzero == 32768;
    header.layout.pixelsWide = width;
    header.layout.pixelsHigh = height;
    header.layout.bitsPerSample = naxis == 2 ? bitpix : 8;
    header.layout.samplesPerPixel = naxis == 2 ? 1 : 3;
    header.layout.colorSpaceName =
        naxis == 2 ? zeta::platform::ColorSpace::CalibratedWhite : zeta::platform::ColorSpace::DeviceRGB;
    return {};
}

// Rows of tiles of a compressed two-axis image decompressed across threads, each through a
// handle of its own on the same bytes (the library keeps its state per handle).
bool readCompressedGrey(const MemoryFile& memory, const ImageHeader& header, unsigned char* out) {
    int hdu = 0;
    fits_get_hdu_num(memory.file(), &hdu);
    const auto width = static_cast<std::size_t>(header.layout.pixelsWide);
    const std::size_t sampleBytes = header.bitpix == 16 ? 2 : 1;
    std::atomic<bool> read{true};
    zeta::imaging::forEachChunk(
        static_cast<std::size_t>(header.layout.pixelsHigh), std::max<std::size_t>(1, kChunk / 2 / width),
        [&](std::size_t firstRow, std::size_t endRow) {
            void* bytes = memory.memory();
            std::size_t size = memory.size();
            int rowStatus = 0;
            fitsfile* opened = nullptr;
            fits_open_memfile(&opened, "", READONLY, &bytes, &size, 0, nullptr, &rowStatus);
            const FitsFile own(opened);
            if (rowStatus != 0 || !own || fits_movabs_hdu(own.get(), hdu, nullptr, &rowStatus) != 0) {
                read = false;
                return;
            }
            if (!readSamples(own.get(), static_cast<LONGLONG>(firstRow * width) + 1,
                             static_cast<LONGLONG>((endRow - firstRow) * width), header.bitpix,
                             out + firstRow * width * sampleBytes))
                read = false;
        });
    return read;
}

// The grey pixels of a two-axis image into out.
bool readGrey(const MemoryFile& memory, const ImageHeader& header, unsigned char* out) {
    if (header.compressed) return readCompressedGrey(memory, header, out);
    return readPlane(memory.file(), header.bitpix, 1, static_cast<LONGLONG>(header.pixels()), out);
}

// Planes 1, 2 and 3 of a three-axis image interleaved into RGB pixels.
bool readColour(fitsfile* file, const ImageHeader& header, unsigned char* out) {
    const std::size_t n = header.pixels();
    // A plane at a time, in the samples of the file's depth; 16-bit ones give their high byte.
    const std::size_t sampleBytes = header.bitpix == 16 ? 2 : 1;
    std::vector<unsigned char> plane(n * sampleBytes);
    for (long p = 1; p <= 3; ++p) {
        if (!readPlane(file, header.bitpix, p, static_cast<LONGLONG>(n), plane.data())) return false;
        if (header.bitpix == 16) {
            const auto* values = reinterpret_cast<const std::uint16_t*>(plane.data());
            for (std::size_t i = 0; i < n; ++i)
                out[3 * i + (p - 1)] = static_cast<unsigned char>(values[i] >> 8);
        } else {
            for (std::size_t i = 0; i < n; ++i)
                out[3 * i + (p - 1)] = plane[i];
        }
    }
    return true;
}

// The image's pixels into out, laid out as the header's bitmap layout says.
bool readPixels(const MemoryFile& memory, const ImageHeader& header, const std::uint8_t* bytes, unsigned char* out) {
    if (header.plain) {
        zeta::imaging::readPlainFitsPixels(bytes + header.dataStart, header.bitpix, header.naxis, header.offset,
                                           header.pixels(), out);
        return true;
    }
    return header.naxis == 2 ? readGrey(memory, header, out) : readColour(memory.file(), header, out);
}

// The reason the bytes give no pixels, empty when they give them.
std::string decode(const zeta::platform::Data& data, zeta::imaging::FitsPixels& pixels) {
    if (!data.startsWith("SIMPLE")) return "not a FITS file";
    if (std::string damage = fitsHeaderDamage(data.bytes(), data.length()); !damage.empty()) return damage;
    MemoryFile memory(data);
    if (std::string failure = memory.open(); !failure.empty()) return failure;
    ImageHeader header;
    if (std::string failure = validate(memory.file(), data.length(), header); !failure.empty()) return failure;
    if (header.compressed && !riceTilesFit(memory.file(), data.bytes(), header.dataStart))
        return "FITS compressed tiles damaged";
    pixels.layout = header.layout;
    pixels.bufferSize = header.pixels() * static_cast<std::size_t>(header.layout.samplesPerPixel) *
                        static_cast<std::size_t>(header.layout.bitsPerSample / 8);
    pixels.buffer = zeta::platform::allocateBuffer(pixels.bufferSize);
    if (!readPixels(memory, header, data.bytes(), pixels.buffer.get())) return "FITS pixels unreadable";
    return {};
}

} // namespace

namespace zeta::imaging {

FitsPixels decodeFitsWithLibrary(const zeta::platform::Data& data) {
    FitsPixels pixels;
    pixels.failure = decode(data, pixels);
    if (!pixels.failure.empty()) {
        pixels.buffer.reset();
        pixels.bufferSize = 0;
    }
    return pixels;
}

} // namespace zeta::imaging
