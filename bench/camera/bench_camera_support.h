#pragma once
// What the capture benchmarks share: the DSLR window's controllers wired as the application
// wires them, a view of them that shows nothing, and the process's resident memory.

#include "Common/indigo.h"
#include "batch/batch_controller.h"
#include "camera/zt_camera_controller.h"
#include "camera/zt_camera_view.h"
#include "image_window/image_controller.h"
#include "platform/user_defaults.h"
#include "recording_camera.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace zeta::bench {

class NullDslrView final : public zeta::camera::ZTCameraView {
public:
    void showRunControls(const zeta::camera::RunControls&) override {}
    void showDslrPopup(zeta::camera::DslrSetting, const std::vector<zeta::camera::SwitchEntry>&, int) override {}
    std::optional<std::string> dslrSelectedTitle(zeta::camera::DslrSetting) const override { return std::nullopt; }
    std::optional<std::string> dslrSelectedItem(zeta::camera::DslrSetting) const override { return std::nullopt; }
    void showBattery(std::string_view) override {}
    void showBatchProgress(const std::string&) override {}
    void showDurationItems(const std::vector<int>&) override {}
    void showCountItems(const std::vector<int>&) override {}
    void showCount(double) override {}
    double timelapse() const override { return 0; }
    std::optional<std::string> chooseFolder(const std::string&) override { return std::nullopt; }
};

// The camera window's controllers on one client, saving into captures; they let go of the
// client at detach() or when they go, after the client itself was let go.
class DslrWindow {
public:
    DslrWindow(zeta::platform::UserDefaults& defaults, const std::shared_ptr<INDIGO>& indigo,
               const std::filesystem::path& captures)
        : batch{&defaults}, controller{defaults} {
        for (BaseController* c : controllers())
            c->setIndigo(indigo);
        controller.setView(&view);
        controller.setZTView(&dslrView);
        controller.setImageController(&image);
        controller.setBatchController(&batch);
        batch.setFolder(captures.string());
    }
    ~DslrWindow() { detach(); }
    DslrWindow(const DslrWindow&) = delete;
    DslrWindow& operator=(const DslrWindow&) = delete;

    void detach() {
        for (BaseController* c : controllers())
            c->setIndigo(nullptr);
    }

    camera_test::RecordingView view;
    NullDslrView dslrView;
    ImageController image;
    BatchController batch;
    ZTCameraController controller;

private:
    std::array<BaseController*, 3> controllers() { return {&controller, &batch, &image}; }
};

inline double residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

} // namespace zeta::bench
