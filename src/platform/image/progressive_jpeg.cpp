// libjpeg keeps a progressive file's coefficients in "virtual block arrays" it asks its memory
// manager for; the manager's methods for them are replaced here. Each array is one anonymous
// mapping (zero-filled, as the library asks) with its table of row pointers in front. Once
// every scan is in, the output pass reads the arrays from the top down and never goes back
// further than the rows it may hold at once: rows above that are given back as the pixels
// below fill, so the coefficients shrink as the bitmap grows.
//
// Failures longjmp out of the library: the frames a longjmp crosses hold nothing with a
// destructor, and every mapping is released by the pool methods the library calls on its
// way out, or by the decoder's destructor.

#include "platform/image/progressive_jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>
#include <new>
#include <sys/mman.h>
#include <type_traits>
#include <unistd.h>

namespace zeta::platform {
namespace {

// Rows are given back in whole huge pages: the mappings may be backed by them.
constexpr std::size_t kGiveBackStep = std::size_t(2) << 20;

struct BlockArray {
    BlockArray* next;
    int pool;
    JDIMENSION blocksPerRow, rows, maxAccess;
    std::size_t rowBytes;
    unsigned char* mapping; // null until realized
    std::size_t mappingBytes;
    JBLOCKROW* rowTable;   // at the start of the mapping
    unsigned char* blocks; // the rows, from the first page after the table
    std::size_t givenBack; // bytes of the rows, from the first, given back
};

struct Decoder {
    // First, so that the library's callbacks find the decoder from what they are given.
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    jpeg_progress_mgr progress;
    std::jmp_buf failed;
    char failure[JMSG_LENGTH_MAX];
    char warning[JMSG_LENGTH_MAX];
    bool cutShort;
    bool created;
    bool outputStarted;
    BlockArray* arrays;
    void (*libraryRealize)(j_common_ptr);
    void (*libraryFreePool)(j_common_ptr, int);
    void (*librarySelfDestruct)(j_common_ptr);

    ~Decoder() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};
static_assert(std::is_standard_layout_v<Decoder>);

Decoder& decoderOf(j_common_ptr cinfo) {
    return *reinterpret_cast<Decoder*>(cinfo);
}

[[noreturn]] void fail(Decoder& d, const char* why) {
    std::snprintf(d.failure, sizeof d.failure, "%s", why);
    std::longjmp(d.failed, 1);
}

[[noreturn]] void failWithCode(j_common_ptr cinfo, int code) {
    cinfo->err->msg_code = code;
    (*cinfo->err->error_exit)(cinfo);
    std::longjmp(decoderOf(cinfo).failed, 1); // error_exit does not return
}

[[noreturn]] void errorExit(j_common_ptr cinfo) {
    Decoder& d = decoderOf(cinfo);
    (*cinfo->err->format_message)(cinfo, d.failure);
    std::longjmp(d.failed, 1);
}

// Warnings say what the library made up for. The first is kept, or the end of the bytes
// when they ran out: that one tells the user most.
void emitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return; // traces
    Decoder& d = decoderOf(cinfo);
    ++cinfo->err->num_warnings;
    const bool cutShort = cinfo->err->msg_code == JWRN_JPEG_EOF;
    if (d.warning[0] == 0 || (cutShort && !d.cutShort)) (*cinfo->err->format_message)(cinfo, d.warning);
    d.cutShort = d.cutShort || cutShort;
}

// Each scan runs over the whole picture again: a file of thousands of tiny scans would
// take minutes.
void limitScans(j_common_ptr cinfo) {
    Decoder& d = decoderOf(cinfo);
    if (d.cinfo.input_scan_number > kMaxJpegScans) {
        std::snprintf(d.failure, sizeof d.failure, "Progressive JPEG image has more than %d scans", kMaxJpegScans);
        std::longjmp(d.failed, 1);
    }
}

// The array is mapped once all are asked for; an anonymous mapping starts zeroed, as the
// library may ask.
jvirt_barray_ptr requestBlocks(j_common_ptr cinfo, int pool, boolean /*preZero*/, JDIMENSION blocksPerRow,
                               JDIMENSION rows, JDIMENSION maxAccess) {
    Decoder& d = decoderOf(cinfo);
    void* place = (*cinfo->mem->alloc_small)(cinfo, pool, sizeof(BlockArray));
    auto* array = new (place) BlockArray{};
    array->next = d.arrays;
    array->pool = pool;
    array->blocksPerRow = blocksPerRow;
    array->rows = rows;
    array->maxAccess = maxAccess;
    d.arrays = array;
    return reinterpret_cast<jvirt_barray_ptr>(array);
}

void map(j_common_ptr cinfo, BlockArray& a) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::size_t rowBytes = 0, blockBytes = 0;
    if (__builtin_mul_overflow(std::size_t(a.blocksPerRow), sizeof(JBLOCK), &rowBytes) ||
        __builtin_mul_overflow(rowBytes, std::size_t(a.rows), &blockBytes) || blockBytes > (std::size_t(1) << 40))
        failWithCode(cinfo, JERR_OUT_OF_MEMORY);
    const std::size_t tableBytes = (std::size_t(a.rows) * sizeof(JBLOCKROW) + page - 1) / page * page;
    const std::size_t bytes = tableBytes + std::max(blockBytes, page);
    void* mapping = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) failWithCode(cinfo, JERR_OUT_OF_MEMORY);
    a.mapping = static_cast<unsigned char*>(mapping);
    a.mappingBytes = bytes;
    a.rowBytes = rowBytes;
    a.rowTable = static_cast<JBLOCKROW*>(mapping);
    a.blocks = a.mapping + tableBytes;
    for (JDIMENSION row = 0; row < a.rows; ++row)
        a.rowTable[row] = reinterpret_cast<JBLOCKROW>(a.blocks + std::size_t(row) * rowBytes);
}

void realizeArrays(j_common_ptr cinfo) {
    Decoder& d = decoderOf(cinfo);
    for (BlockArray* a = d.arrays; a; a = a->next)
        if (!a->mapping) map(cinfo, *a);
    (*d.libraryRealize)(cinfo); // the library's own sample arrays, if any
}

// The rows before firstKept, in whole steps: their pages come back zeroed if ever touched.
void giveBack(BlockArray& a, JDIMENSION firstKept) {
    const auto start = reinterpret_cast<std::uintptr_t>(a.blocks) + a.givenBack;
    const auto end = (reinterpret_cast<std::uintptr_t>(a.blocks) + std::size_t(firstKept) * a.rowBytes) /
                     kGiveBackStep * kGiveBackStep;
    if (end <= start) return;
    (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
    a.givenBack = end - reinterpret_cast<std::uintptr_t>(a.blocks);
}

JBLOCKARRAY accessBlocks(j_common_ptr cinfo, jvirt_barray_ptr handle, JDIMENSION start, JDIMENSION count,
                         boolean /*writable*/) {
    Decoder& d = decoderOf(cinfo);
    BlockArray& a = *reinterpret_cast<BlockArray*>(handle);
    if (!a.mapping || start > a.rows || count > a.rows - start) failWithCode(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    // The output pass goes down the picture and holds at most maxAccess rows at once:
    // rows further up than that are done with. A margin of as many again.
    const std::uint64_t margin = 2 * std::uint64_t(a.maxAccess);
    if (d.outputStarted && start > margin) giveBack(a, static_cast<JDIMENSION>(start - margin));
    return a.rowTable + start;
}

// Unmaps the arrays of the pool (every pool: -1) and forgets them; their records go with the
// library's pool.
void unmapArrays(Decoder& d, int pool) {
    BlockArray** link = &d.arrays;
    while (BlockArray* a = *link) {
        if (pool >= 0 && a->pool != pool) {
            link = &a->next;
            continue;
        }
        if (a->mapping) (void)::munmap(a->mapping, a->mappingBytes);
        *link = a->next;
    }
}

void freePool(j_common_ptr cinfo, int pool) {
    Decoder& d = decoderOf(cinfo);
    unmapArrays(d, pool);
    (*d.libraryFreePool)(cinfo, pool);
}

void selfDestruct(j_common_ptr cinfo) {
    Decoder& d = decoderOf(cinfo);
    unmapArrays(d, -1);
    (*d.librarySelfDestruct)(cinfo);
}

void takeOverBlockArrays(Decoder& d) {
    jpeg_memory_mgr& mem = *d.cinfo.mem;
    d.libraryRealize = mem.realize_virt_arrays;
    d.libraryFreePool = mem.free_pool;
    d.librarySelfDestruct = mem.self_destruct;
    mem.request_virt_barray = requestBlocks;
    mem.realize_virt_arrays = realizeArrays;
    mem.access_virt_barray = accessBlocks;
    mem.free_pool = freePool;
    mem.self_destruct = selfDestruct;
}

// A failure longjmps back into this frame: its locals have no destructors.
bool decode(Decoder& d, const Data& data, const JpegRows& out) {
    jpeg_decompress_struct& cinfo = d.cinfo;
    cinfo.err = jpeg_std_error(&d.errors);
    d.errors.error_exit = errorExit;
    d.errors.emit_message = emitMessage;
    if (setjmp(d.failed)) return false;
    // Destroying is sound from here on, even when creating fails half-way.
    d.created = true;
    jpeg_create_decompress(&cinfo);
    takeOverBlockArrays(d);
    d.progress.progress_monitor = limitScans;
    cinfo.progress = &d.progress;
    jpeg_mem_src(&cinfo, data.bytes(), static_cast<unsigned long>(data.length()));
    (void)jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = out.grey ? JCS_GRAYSCALE : JCS_RGB;
    // Reads every scan into the coefficients.
    (void)jpeg_start_decompress(&cinfo);
    if (cinfo.output_width != out.width || cinfo.output_height != out.height ||
        cinfo.output_components != (out.grey ? 1 : 3))
        fail(d, "its frame differs from its header");
    d.outputStarted = true;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[16];
        const JDIMENSION first = cinfo.output_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(16, cinfo.output_height - first);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = out.pixels + static_cast<std::int64_t>(first + i) * out.bytesPerRow;
        if (jpeg_read_scanlines(&cinfo, rows, count) == 0) fail(d, "no rows came out");
    }
    (void)jpeg_finish_decompress(&cinfo);
    return true;
}

} // namespace

JpegDecodeResult decodeProgressiveJpeg(const Data& data, const JpegRows& rows) {
    JpegDecodeResult result;
    Decoder d{};
    if (!decode(d, data, rows)) {
        result.failure = d.failure[0] ? d.failure : "decoding failed";
        return result;
    }
    if (d.warning[0]) result.warning = d.warning;
    return result;
}

} // namespace zeta::platform
