#include "focus/typed_steps.h"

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
    // Beyond a limit it is a typo, not the limit: 700000 taken as 65535 steps would send the
    // lens on a move that does not end, and -5 taken as 0 would make every move continuous.
    if (!number || !std::isfinite(value) || std::floor(value) != value || value < min || value > max)
        return {std::nullopt, std::string(box) + " must be a whole number of steps, " + std::to_string(min) + " to " +
                                  std::to_string(max)};
    return {static_cast<int>(value), {}};
}

} // namespace zeta::focus
