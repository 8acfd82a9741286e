#include "camera/typed_input.h"

#include "focus/capture_values.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <tuple>
#include <utility>

namespace zeta::camera {

namespace {

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

} // namespace

std::string durationProblem(double seconds, ExposureRange range) {
    if (!std::isfinite(seconds)) return "Duration (s) must be a number of seconds";
    if (seconds < 0) return "Duration (s) must be 0 or more";
    if (range.max > range.min && (seconds < range.min || seconds > range.max))
        return "Duration (s) must be between " + number(range.min) + " and " + number(range.max) + " for this camera";
    return {};
}

std::string countProblem(double count) {
    // Below one frame a batch would never end (only counts above 0 count down).
    if (!(count >= 1)) return "The frame count must be 1 or more";
    if (std::floor(count) != count) return "The frame count must be a whole number";
    // The run counts down in an int: more would quietly become fewer frames.
    if (count > std::numeric_limits<int>::max())
        return "The frame count must be " + std::to_string(std::numeric_limits<int>::max()) + " or less";
    return {};
}

std::string intervalProblem(double seconds) {
    if (!std::isfinite(seconds)) return "Interval (s) must be a number of seconds";
    if (seconds < 0) return "Interval (s) must be 0 or more";
    if (seconds > zeta::focus::kLongestIntervalSeconds) return "Interval (s) must be 86400 (a day) or less";
    return {};
}

std::string frameProblem(const TypedFrame& frame, const FrameLimits& limits) {
    // A driver would round or clamp a fraction or a negative on its own; say so instead.
    const auto whole = [](double value) {
        return std::isfinite(value) && std::floor(value) == value;
    };
    const std::pair<const char*, double> corner[] = {{"Frame X", frame.left}, {"Frame Y", frame.top}};
    for (const auto& [name, value] : corner)
        if (!whole(value) || value < 0) return std::string(name) + " must be a whole number of pixels, 0 or more";
    const std::pair<const char*, double> size[] = {{"Frame width", frame.width}, {"Frame height", frame.height}};
    for (const auto& [name, value] : size)
        if (!whole(value) || value < 1) return std::string(name) + " must be a whole number of pixels, 1 or more";
    // Beyond the sensor the camera would refuse the frame or cut it to another.
    const std::tuple<const char*, double, ExposureRange> boxes[] = {{"Frame X", frame.left, limits.left},
                                                                    {"Frame Y", frame.top, limits.top},
                                                                    {"Frame width", frame.width, limits.width},
                                                                    {"Frame height", frame.height, limits.height}};
    for (const auto& [name, value, range] : boxes)
        if (range.max > range.min && (value < range.min || value > range.max))
            return std::string(name) + " must be between " + number(range.min) + " and " + number(range.max) +
                   " for this camera";
    return {};
}

} // namespace zeta::camera
