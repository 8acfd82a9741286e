#include "focus/typed_steps.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zeta::focus {

TypedSteps typedSteps(std::string_view box, std::string_view text, int min, int max) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    text = first == std::string_view::npos ? std::string_view{}
                                           : text.substr(first, text.find_last_not_of(blanks) - first + 1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    const bool number = !text.empty() && end == text.data() + text.size() && error == std::errc();
    if (!number || !std::isfinite(value) || std::floor(value) != value)
        return {std::nullopt, std::string(box) + " must be a whole number of steps, " + std::to_string(min) + " to " +
                                  std::to_string(max)};
    // Beyond a limit the box takes the limit itself.
    return {static_cast<int>(std::clamp(value, static_cast<double>(min), static_cast<double>(max))), {}};
}

} // namespace zeta::focus
