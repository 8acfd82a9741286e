// A capture run of 200 frames (30 with --quick) from a simulated PTP camera through the
// in-process camera driver, the client and the DSLR window's capture engine into numbered
// files in a tmpfs, with the preferences as a new user has them (downloaded pictures deleted
// from the camera). The simulated camera keeps its card in this process, so a picture the
// camera keeps is memory the process keeps: the figure is how much the resident memory grows
// per frame after the first ten, against the size of one picture (what each frame would cost
// were the pictures kept); the pictures left on the card are counted too.

#include "bench_camera_support.h"
#include "ccd_ica/indigo_ccd_ica.h"
#include "indigo/indigo_driver.h"
#include "platform/camera/simulated_device_source.h"
#include "platform/dispatch.h"
#include "platform/system_log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

constexpr int kWarmUp = 10;

double residentKilobytes() {
    return zeta::bench::residentBytes() / 1e3;
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int frames = quick ? 30 : 200;
    zeta::platform::setSystemLogHandler([](std::string_view) {});
    const std::filesystem::path folder =
        std::filesystem::path("/dev/shm") / ("zeta_bench_capture_memory_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "captures");
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    zeta::platform::UserDefaults defaults{folder / "defaults.json"};

    auto source = std::make_shared<zeta::platform::SimulatedDeviceSource>();
    indigo_ccd_ica_use_device_sources({source});
    const auto camera = zeta::platform::SimulatedCamera::preset("generic");
    source->plug(camera);

    auto indigo = std::make_shared<INDIGO>();
    zeta::bench::DslrWindow window(defaults, indigo, folder / "captures");
    auto& view = window.view;
    auto& batch = window.batch;
    auto& controller = window.controller;
    indigo->startWithLocalServer(false, false);
    indigo_driver_entry* driver = nullptr;
    int status = indigo_add_driver(indigo_ccd_ica, true, &driver) == INDIGO_OK ? 0 : 1;
    const auto wait = [](const std::function<bool()>& done) {
        return dispatch::runMainQueueUntil(done, std::chrono::minutes(10));
    };
    const auto index = [&] {
        const auto titles = controller.cameraList().titles();
        return static_cast<int>(std::find(titles.begin(), titles.end(), "Simulated Camera") - titles.begin());
    };
    wait([&] { return index() < static_cast<int>(controller.cameraList().titles().size()); });
    controller.selectCamera(index());
    wait([&] {
        const auto device = controller.camera();
        return device && device->connected() && controller.durationEnabled() && device->property("CCD_EXPOSURE");
    });

    view.countValue = frames;
    view.name = "MEMORY";
    double atWarmUp = 0;
    controller.captureAction();
    wait([&] { return controller.captureInProgress(); });
    wait([&] {
        if (atWarmUp == 0 && batch.index() >= kWarmUp) atWarmUp = residentKilobytes();
        return !controller.captureInProgress();
    });
    batch.close();
    const double atEnd = residentKilobytes();

    int saved = 0;
    std::uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "captures")) {
        ++saved;
        bytes += entry.file_size();
    }
    // The card's pictures have handles counted up from the first.
    int kept = 0;
    for (std::uint32_t handle = 0x00010001; handle < 0x00010001u + static_cast<std::uint32_t>(frames) + 16; ++handle)
        kept += camera->hasObject(handle) ? 1 : 0;
    if (saved != frames) {
        std::fprintf(stderr, "bench capture_memory_per_frame: %d of %d frames saved\n", saved, frames);
        status = 1;
    }

    const double picture = saved > 0 ? static_cast<double>(bytes) / saved / 1e3 : 0;
    // The page-size resolution of the figure: growth below it reads as nothing.
    const double perFrame = std::max((atEnd - atWarmUp) / (frames - kWarmUp), 4.0 / (frames - kWarmUp));
    std::printf("bench capture_memory_per_frame: zeta=%.1fKB peer=%.1fKB ratio=%.1f target=10 kept=%d/%d\n", perFrame,
                picture, picture / perFrame, kept, frames);
    std::fflush(stdout);

    controller.retireBackgroundRequests();
    if (driver) indigo_remove_driver(driver);
    indigo.reset();
    window.detach();
    std::filesystem::remove_all(folder);
    return status;
}
