#pragma once
// What the capture benchmarks share: a camera window's view that shows nothing, and the
// process's resident memory.

#include "camera/zt_camera_view.h"

#include <cstdio>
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

inline double residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

} // namespace zeta::bench
