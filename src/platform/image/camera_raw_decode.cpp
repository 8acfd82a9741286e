#include "platform/image/camera_raw_decode.h"

#include "platform/image/frame_size.h"

#include <algorithm>
#include <libraw/libraw.h>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace zeta::platform {
namespace {

struct ImageFree {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

// Lossy DNG codes the sensor as JPEG, at least one bit for 8 x 8 pixels; every other raw
// format spends more on a pixel.
constexpr std::uint64_t kPixelsPerByte = 8 * 64;

// The directories of a TIFF-based raw file (NEF, ARW, CR2, DNG ...), walked before the
// library sees them: it trusts an entry's count and offset, and faults on one whose value
// lies past the end of the file. Each entry of the main chain, its sub-directories and its
// EXIF directory must name a known type and a value inside the bytes.
class TiffWalk {
public:
    explicit TiffWalk(std::span<const std::uint8_t> file) : file_(file), little_(file[0] == 'I') {}

    bool sane() { return directoryChain(read(4, 4), 0); }
    // Where the image data its directories name end (strips, tiles, the preview), past the
    // bytes when the file was cut short; once sane() has walked them.
    std::uint64_t dataEnd() const { return dataEnd_; }

private:
    static constexpr int kMaxDepth = 4;
    static constexpr int kMaxDirectories = 64;

    std::uint32_t read(std::size_t at, int bytes) const {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            const std::uint32_t b = file_[at + static_cast<std::size_t>(i)];
            v |= little_ ? b << (8 * i) : b << (8 * (bytes - 1 - i));
        }
        return v;
    }

    static std::uint64_t typeSize(std::uint32_t type) {
        switch (type) {
        case 1:
        case 2:
        case 6:
        case 7:
            return 1; // bytes, text, undefined
        case 3:
        case 8:
            return 2; // shorts
        case 4:
        case 9:
        case 11:
        case 13:
            return 4; // longs, floats, directories
        case 5:
        case 10:
        case 12:
        case 16:
        case 17:
        case 18:
            return 8;
        default:
            return 0;
        }
    }

    bool directoryChain(std::uint32_t at, int depth) {
        for (int chained = 0; at != 0; ++chained) {
            if (chained >= kMaxDirectories || !directory(at, depth)) return false;
            const std::size_t count = read(at, 2);
            at = read(at + 2 + 12 * count, 4);
        }
        return true;
    }

    // Value k of an entry of shorts or longs (walked by directory() first), or nothing.
    std::optional<std::uint64_t> value(std::size_t entry, std::uint32_t k) const {
        const std::uint32_t type = read(entry + 2, 2);
        const int size = type == 3 ? 2 : type == 4 ? 4 : 0;
        if (size == 0 || k >= read(entry + 4, 4)) return std::nullopt;
        const std::uint64_t bytes = std::uint64_t(size) * read(entry + 4, 4);
        const std::uint64_t at = bytes <= 4 ? entry + 8 : read(entry + 8, 4);
        return read(static_cast<std::size_t>(at + std::uint64_t(size) * k), size);
    }

    // Offsets and lengths of a directory's pieces of data, in pairs of tags: strips, tiles,
    // the JPEG preview.
    void noteDataEnds(std::uint32_t at, std::size_t count) {
        static constexpr std::pair<std::uint32_t, std::uint32_t> kPieces[] = {{273, 279}, {324, 325}, {513, 514}};
        for (const auto& [offsetsTag, lengthsTag] : kPieces) {
            std::size_t offsets = 0, lengths = 0;
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t entry = at + 2 + 12 * i;
                const std::uint32_t tag = read(entry, 2);
                if (tag == offsetsTag) offsets = entry;
                if (tag == lengthsTag) lengths = entry;
            }
            if (offsets == 0 || lengths == 0) continue;
            for (std::uint32_t k = 0;; ++k) {
                const auto offset = value(offsets, k), length = value(lengths, k);
                if (!offset || !length) break;
                dataEnd_ = std::max(dataEnd_, *offset + *length);
            }
        }
    }

    bool directory(std::uint32_t at, int depth) {
        if (++directories_ > kMaxDirectories || depth > kMaxDepth) return false;
        if (at < 8 || std::uint64_t(at) + 2 > file_.size()) return false;
        const std::size_t count = read(at, 2);
        if (std::uint64_t(at) + 2 + 12 * std::uint64_t(count) + 4 > file_.size()) return false;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t entry = at + 2 + 12 * i;
            const std::uint32_t tag = read(entry, 2);
            const std::uint64_t size = typeSize(read(entry + 2, 2));
            const std::uint64_t bytes = size * read(entry + 4, 4);
            if (size == 0 || bytes > file_.size()) return false;
            const std::uint32_t value = bytes <= 4 ? static_cast<std::uint32_t>(entry + 8) : read(entry + 8, 4);
            if (value + bytes > file_.size()) return false;
            // Sub-directories (330) and the EXIF directory (34665) hold offsets of directories.
            if (tag == 330 || tag == 34665) {
                if (size != 4) return false;
                for (std::uint64_t k = 0; k < bytes / 4; ++k)
                    if (!directoryChain(read(value + 4 * k, 4), depth + 1)) return false;
            }
        }
        noteDataEnds(at, count);
        return true;
    }

    std::span<const std::uint8_t> file_;
    bool little_;
    int directories_ = 0;
    std::uint64_t dataEnd_ = 0;
};

// What the library's refusals mean, in the words the user reads. Its input/output error is
// not among them: read from memory, it is data that end early or are damaged, never a disk's
// fault, and is worded by where the file's data end.
struct LibraryRefusal {
    int code;
    const char* words;
};
constexpr LibraryRefusal kLibraryRefusals[] = {
    {LIBRAW_FILE_UNSUPPORTED, "of a kind Zeta does not read, or no camera raw file at all"},
    {LIBRAW_DATA_ERROR, "damaged: its data do not decode"},
    {LIBRAW_BAD_CROP, "damaged: its crop lies outside its frame"},
    {LIBRAW_TOO_BIG, "too large: more pixels than Zeta decodes"},
    {LIBRAW_UNSUFFICIENT_MEMORY, "too large to decode in the memory set aside for it"},
    {LIBRAW_MEMPOOL_OVERFLOW, "too large to decode in the memory set aside for it"},
};

bool isTiff(std::span<const std::uint8_t> file) {
    return file.size() >= 8 && ((file[0] == 'I' && file[1] == 'I' && file[2] == 42 && file[3] == 0) ||
                                (file[0] == 'M' && file[1] == 'M' && file[2] == 0 && file[3] == 42));
}

} // namespace

bool decodeCameraRaw(std::span<const std::uint8_t> file, const std::function<bool(const CameraRawFrame&)>& deliver,
                     std::string* reason) {
    const auto refuse = [reason](std::string why) {
        if (reason) *reason = std::move(why);
        return false;
    };
    if (file.empty()) return refuse("no bytes");
    std::uint64_t dataEnd = 0;
    if (isTiff(file)) {
        TiffWalk walk(file);
        if (!walk.sane()) return refuse("camera raw file's directories reach past its bytes");
        dataEnd = walk.dataEnd();
    }
    const auto library = [&](std::string_view failed, int rc) {
        if (rc == LIBRAW_IO_ERROR && dataEnd > file.size())
            return refuse(cutShortReason("camera raw file", file.size(),
                                         "before its image data, which reach byte " + std::to_string(dataEnd)));
        if (rc == LIBRAW_IO_ERROR)
            return refuse("camera raw file damaged or cut short: its data end before the decoder is through");
        for (const auto& known : kLibraryRefusals)
            if (known.code == rc) return refuse(std::string("camera raw file ") + known.words);
        return refuse("camera raw file not decoded: " + std::string(failed));
    };
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    raw->imgdata.params.max_raw_memory_mb = 2048;
    // The library only reads the buffer, though its signature does not say so.
    if (const int rc = raw->open_buffer(const_cast<std::uint8_t*>(file.data()), file.size()); rc != LIBRAW_SUCCESS)
        return library("its header could not be read", rc);
    // The sizes the file claims, before the library allocates for them.
    const auto& sizes = raw->imgdata.sizes;
    for (const auto& [width, height] : {std::pair<std::int64_t, std::int64_t>{sizes.raw_width, sizes.raw_height},
                                        std::pair<std::int64_t, std::int64_t>{sizes.width, sizes.height}})
        if (std::string refusal = claimedSizeRefusal("camera raw", width, height, file.size(), kPixelsPerByte);
            !refusal.empty())
            return refuse(std::move(refusal));
    raw->imgdata.params.output_bps = 16;
    raw->imgdata.params.use_camera_wb = 1;
    if (const int rc = raw->unpack(); rc != LIBRAW_SUCCESS) return library("its pixels could not be read", rc);
    if (const int rc = raw->dcraw_process(); rc != LIBRAW_SUCCESS)
        return library("its pixels could not be developed", rc);
    int error = 0;
    std::unique_ptr<libraw_processed_image_t, ImageFree> image(raw->dcraw_make_mem_image(&error));
    if (!image || error != LIBRAW_SUCCESS) return library("its picture could not be made", error);
    if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 16 || (image->colors != 1 && image->colors != 3))
        return refuse("camera raw file decoded to no 16-bit grey or colour bitmap");
    if (std::string refusal =
            claimedSizeRefusal("camera raw", image->width, image->height, file.size(), kPixelsPerByte);
        !refusal.empty())
        return refuse(std::move(refusal));
    const std::uint64_t bytes = std::uint64_t(image->width) * image->height * image->colors * 2;
    if (image->data_size < bytes) return refuse("camera raw file decoded to fewer samples than its size");
    CameraRawFrame frame;
    frame.width = image->width;
    frame.height = image->height;
    frame.colours = static_cast<std::uint16_t>(image->colors);
    frame.samples = image->data;
    frame.sampleBytes = static_cast<std::size_t>(bytes);
    return deliver(frame) || refuse("camera raw frame not delivered");
}

} // namespace zeta::platform
