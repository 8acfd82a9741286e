#pragma once
// The checks of a capture run's typed values (exposure, interval, frame count): what a capture
// run will take, or a message that says why not. Texts are read without the locale, blanks
// around them ignored.

#include <optional>
#include <string>
#include <string_view>

namespace zeta::focus {

template <class T>
struct Checked {
    std::optional<T> value;
    std::string error; // set when value is not
};

// Seconds, 0 or more (whether a camera takes them is its own check).
Checked<double> exposureSeconds(std::string_view text);
// The longest wait between frames a run takes: a longer one is a typo, and would leave the run
// waiting for years without a word.
inline constexpr double kLongestIntervalSeconds = 86400;

// Seconds, 0 to kLongestIntervalSeconds; an empty box is 0 (no wait).
Checked<double> intervalSeconds(std::string_view text);
// A whole number from 1 up.
Checked<int> frameCount(std::string_view text);
// The sequencer's repeat count: a whole number, taken within 1 to 2147483647 (a number beyond
// is the nearest of the two); none when the text is no whole number.
std::optional<long long> repeatTimes(std::string_view text);

} // namespace zeta::focus
