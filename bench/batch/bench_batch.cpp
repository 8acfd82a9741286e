// A capture run saved as numbered files on a tmpfs: 200 JPEG frames of 6 MB handed to the
// batch writer as they arrive on the bus, against cp copying the same 200 files into an
// empty folder, the two timed in turn. --quick: one run each of 10 frames.

#include "batch/batch_controller.h"
#include "platform/dispatch.h"
#include "platform/image/data.h"
#include "platform/user_defaults.h"
#include "support/bench_figures.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Declared here so posix_spawnp hands cp this process's own environment.
extern char** environ;

namespace {

constexpr std::size_t kFrameBytes = 6 * 1000 * 1000;
// The quick run's frame count equals this, so it writes each distinct frame once and makes no hard
// links.
constexpr int kDistinct = 10; // frames cycle through these, to spare memory
// A run writes 1.2 GB: a few pairs are enough, and keep the benchmark short.
const zeta::bench::Settle kSettle{5, 31, 20, 0.02};

// Succeeds only when the program could be spawned (posix_spawnp searches PATH for the first
// argument), then exited normally with status 0; a signal or nonzero exit gives false.
bool runProgram(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A JPEG-looking frame: start-of-image marker, varied bytes, end-of-image marker.
zeta::platform::Data jpegLike(int seed) {
    std::vector<std::uint8_t> bytes(kFrameBytes);
    // Seeding with seed + 1 keeps the state from starting at zero for seed 0, so the ten frames
    // differ.
    std::uint32_t state = 2654435761u * std::uint32_t(seed + 1);
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        // Each byte takes the top eight bits of the state, since the low bits of such a generator
        // repeat with short periods.
        b = static_cast<std::uint8_t>(state >> 24);
    }
    bytes[0] = 0xFF, bytes[1] = 0xD8, bytes[kFrameBytes - 2] = 0xFF, bytes[kFrameBytes - 1] = 0xD9;
    return zeta::platform::Data(std::move(bytes));
}

void emptyFolder(const std::filesystem::path& folder) {
    // Works whether or not the folder exists, so each run starts from an empty destination.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = zeta::bench::quickRun(argc, argv);
    const int count = quick ? kDistinct : 200;
    // The process id in the name keeps two benchmarks running at once from sharing a folder.
    const std::filesystem::path root =
        std::filesystem::path("/dev/shm") / ("zeta_bench_batch_" + std::to_string(::getpid()));
    const auto source = root / "source";
    const auto zetaFolder = root / "zeta";
    const auto cpFolder = root / "cp";
    emptyFolder(source);

    std::vector<zeta::platform::Data> frames;
    for (int i = 0; i < kDistinct; ++i)
        frames.push_back(jpegLike(i));
    // One cp with -t copies every source file into the folder, so a single spawn is timed.
    std::vector<std::string> copyArguments = {"cp", "-t", cpFolder.string()};
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%03d.jpeg", i + 1);
        const auto path = source / name;
        // The first kDistinct files hold the frames; each later one is a hard link, so i = 23
        // gives IMG_024.jpeg linked to IMG_004.jpeg, the same bytes as frames[23 % 10] that the
        // batch writer receives.
        if (i < kDistinct) {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(frames[i].bytes()), std::streamsize(frames[i].length()));
        } else {
            char first[32];
            std::snprintf(first, sizeof first, "IMG_%03d.jpeg", i % kDistinct + 1);
            std::filesystem::create_hard_link(source / first, path);
        }
        copyArguments.push_back(path.string());
    }

    zeta::platform::UserDefaults defaults(root / "defaults.json");
    BatchController batch(&defaults);
    batch.setFolder(zetaFolder.string());
    batch.setNameTemplate("IMG");
    bool copied = true;
    const zeta::bench::PairMs pair = zeta::bench::medianPairMs(
        [&] {
            batch.open();
            for (int i = 0; i < count; ++i)
                batch.saveFrame(frames[std::size_t(i % kDistinct)], std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, ".jpeg");
            batch.close();
            // Work the writer left on the main queue runs here, inside the timed run.
            dispatch::drainMainQueue();
        },
        [&] { copied = runProgram(copyArguments) && copied; },
        [&] {
            emptyFolder(zetaFolder);
            emptyFolder(cpFolder);
        },
        zeta::bench::settleFor(quick, kSettle));
    const bool allSaved = batch.images().size() == std::size_t(count);
    // The folder goes before any report, on failure as well.
    std::filesystem::remove_all(root);
    if (!allSaved || !copied) {
        std::printf("bench batch_files: failed (zeta saved %zu of %d, cp %s)\n", batch.images().size(), count,
                    copied ? "ok" : "failed");
        return 1;
    }
    zeta::bench::printLine("batch_files", pair, 0.8);
    return 0;
}
