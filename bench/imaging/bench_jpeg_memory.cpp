// The memory a progressive JPEG takes to decode: a 14000 x 14000 colour picture, progressive
// and arithmetic-coded in 354 bytes (tests/data/imaging/). The figure is the growth of the
// resident memory from just before the decode to its peak, in MB, measured in a process of
// its own (this program again, with --decode FILE), so that nothing this one did before
// counts. The peer is the limit: the bitmap's own bytes, which any decode must hold. The
// pixels are checked equal to djpeg's. --quick: the same on a 64 x 48 picture.

#include "platform/image/bitmap_image_rep.h"
#include "platform/image/data.h"
#include "platform/image/image_rep.h"
#include "support/bench_figures.h"
#include "support/run_program.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kMB = 1e6;

double statusBytes(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return 1024.0 * std::atof(line.c_str() + prefix.size());
    return 0;
}

std::uint64_t fnv1a(std::uint64_t hash, const std::uint8_t* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    return hash;
}

constexpr std::uint64_t kFnvStart = 0xCBF29CE484222325ull;

// The child: decodes the file and prints its resident bytes before, at the peak, the
// bitmap's bytes and a hash of its pixel rows.
int decodeOnly(const char* path) {
    const auto data = zeta::platform::Data::contentsOfFile(path);
    const double rest = statusBytes("VmRSS");
    std::string reason;
    const auto reps = zeta::platform::jpegImageRepClass().imageRepsWithData(data, &reason);
    const double peak = statusBytes("VmHWM");
    const auto rep = reps.empty() ? nullptr : std::dynamic_pointer_cast<zeta::platform::BitmapImageRep>(reps.front());
    if (!rep) {
        std::fprintf(stderr, "bench_jpeg_memory: %s: %s\n", path, reason.c_str());
        return 1;
    }
    std::uint64_t hash = kFnvStart;
    const auto rowBytes = static_cast<std::size_t>(rep->pixelsWide() * rep->samplesPerPixel());
    for (std::int64_t y = 0; y < rep->pixelsHigh(); ++y)
        hash = fnv1a(hash, rep->bitmapData() + y * rep->bytesPerRow(), rowBytes);
    std::printf("%.0f %.0f %lld %llu\n", rest, peak, static_cast<long long>(rep->bytesPerPlane()),
                static_cast<unsigned long long>(hash));
    return 0;
}

// A hash of a binary PPM's samples, as decodeOnly hashes the bitmap's; 0 when it is none.
std::uint64_t ppmHash(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    unsigned width = 0, height = 0, max = 0;
    if (!(in >> magic >> width >> height >> max) || magic != "P6" || max != 255) return 0;
    in.get();
    const std::vector<std::uint8_t> samples{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (samples.size() != std::size_t(3) * width * height) return 0;
    return fnv1a(kFnvStart, samples.data(), samples.size());
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--decode") == 0) return decodeOnly(argv[2]);
    const bool quick = zeta::bench::quickRun(argc, argv);
    const std::string file = std::string(ZETA_SOURCE_DIR "/tests/data/imaging/") +
                             (quick ? "progressive_arithmetic.jpg" : "progressive_arithmetic_14000x14000.jpg");
    const auto folder = std::filesystem::path("/dev/shm") / ("zeta_bench_jpeg_memory_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto fail = [&](const std::string& what) {
        std::fprintf(stderr, "bench_jpeg_memory: %s\n", what.c_str());
        std::filesystem::remove_all(folder);
        return 1;
    };

    const auto figures = folder / "zeta.txt";
    if (!zeta::bench::runProgram({"/proc/self/exe", "--decode", file}, figures)) return fail("Zeta did not decode");
    double rest = 0, peak = 0;
    long long bitmapBytes = 0;
    unsigned long long hash = 0;
    {
        std::ifstream in(figures);
        if (!(in >> rest >> peak >> bitmapBytes >> hash)) return fail("no figures from the decoding process");
    }
    const auto ppm = folder / "peer.ppm";
    if (!zeta::bench::runProgram({"djpeg", "-ppm", "-outfile", ppm.string(), file})) return fail("djpeg failed");
    if (ppmHash(ppm) != hash) return fail("the pixels differ from djpeg's");
    std::filesystem::remove_all(folder);

    const double zeta = std::max(peak - rest, 4096.0); // a small picture may fit in what was resident
    std::fprintf(stderr, "bench jpeg_progressive_memory: resident %.1f MB before the decode, %.1f MB at the peak\n",
                 rest / kMB, peak / kMB);
    std::printf("bench jpeg_progressive_memory: zeta=%.1fMB peer=%.1fMB ratio=%.2f target=0.90\n", zeta / kMB,
                static_cast<double>(bitmapBytes) / kMB, static_cast<double>(bitmapBytes) / zeta);
    return 0;
}
