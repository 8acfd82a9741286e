/*
 * Validates typed capture values. Each text is trimmed, read by number() into a finite double
 * without the locale, then range-checked. The result is a value or a message for the user;
 * repeatTimes gives only a value or nothing.
 */
#include "focus/capture_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace zeta::focus {

namespace {

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The whole text as a finite number; "+" is allowed as a user may type it.
std::optional<double> number(std::string_view text) {
    // Only one '+' is dropped, because from_chars rejects a '+' sign, so "++5" fails. The whole
    // text must be consumed, and inf, nan or an out-of-range exponent such as 1e400 are rejected.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

} // namespace

Checked<double> exposureSeconds(std::string_view text) {
    const auto value = number(trimmed(text));
    // 0 as the camera window takes it: a camera timed by its own shutter is sent 0.
    if (!value || *value < 0) return {std::nullopt, "the exposure must be a number of seconds, 0 or more"};
    return {value, {}};
}

Checked<double> intervalSeconds(std::string_view text) {
    text = trimmed(text);
    // An empty box gives 0 here, while an empty exposure is an error. 86400 itself passes.
    if (text.empty()) return {0.0, {}};
    const auto value = number(text);
    if (!value || *value < 0) return {std::nullopt, "the interval must be a number of seconds, 0 or more"};
    if (*value > kLongestIntervalSeconds) return {std::nullopt, "the interval must be 86400 seconds (a day) or less"};
    return {value, {}};
}

Checked<int> frameCount(std::string_view text) {
    const auto value = number(trimmed(text));
    // A whole value in any notation counts: "1e3" gives 1000, while "2.5" fails.
    if (!value || *value < 1 || *value != std::floor(*value) || *value > std::numeric_limits<int>::max())
        return {std::nullopt, "the frame count must be a whole number, 1 or more"};
    return {static_cast<int>(*value), {}};
}

std::optional<long long> repeatTimes(std::string_view text) {
    const auto value = number(trimmed(text));
    if (!value || *value != std::floor(*value)) return std::nullopt;
    // Whole numbers out of range are clamped, not refused: "0" and "-5" give 1, and "1e12" gives
    // 2147483647.
    return static_cast<long long>(std::clamp(*value, 1.0, static_cast<double>(std::numeric_limits<int>::max())));
}

} // namespace zeta::focus
