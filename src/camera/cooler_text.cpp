/*
 * Turns cooler set-points between units and between text and numbers, brings slider-group values
 * onto their steps, and derives a frame rate from per-frame rates. The functions keep no state and
 * do not call one another, except that the conversions and the formatter all pass through micro so
 * their results settle on a millionth of a degree.
 */
#include "camera/cooler_text.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zeta::camera {

namespace {

// Rounds to six decimals, e.g. -9.999999999999998 × 1e6 rounds to -10000000, giving -10; a tiny
// negative such as -0.0000001 rounds to -0 and is returned as 0.
double micro(double value) {
    const double rounded = std::round(value * 1e6) / 1e6;
    return rounded == 0 ? 0.0 : rounded; // no "-0"
}

} // namespace

double celsiusToFahrenheit(double celsius) {
    return micro(celsius * 1.8 + 32);
}

double fahrenheitToCelsius(double fahrenheit) {
    return micro((fahrenheit - 32) / 1.8);
}

std::optional<double> parseSetpoint(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    // Text that is empty or only blanks gives none before strtod is reached.
    if (begin == end) return std::nullopt;
    // strtod needs a NUL-terminated string, which a string_view slice is not.
    const std::string copy(text.substr(begin, end - begin));
    char* stop = nullptr;
    errno = 0;
    const double value = std::strtod(copy.c_str(), &stop);
    // The stop must reach the end, so "5x" is refused; ERANGE refuses overflow, and isfinite
    // refuses "inf" and "nan", which strtod accepts.
    if (stop != copy.c_str() + copy.size() || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string formatSetpoint(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", micro(value));
    return text;
}

double groupStep(double itemStep) {
    return itemStep == 0 ? 1 : itemStep;
}

double roundToStep(double value, double step) {
    // E.g. value 7, step 5: 1.4 rounds to 1, giving 5; value 7.5 gives 1.5, rounded away to 2,
    // giving 10.
    return std::round(value / step) * step;
}

double framesPerSecond(const std::deque<double>& rates) {
    double elapsed = 0;
    for (double rate : rates)
        elapsed += 1.0 / rate;
    // E.g. rates 2 and 4: elapsed is 0.5 + 0.25 = 0.75 s, so 2 / 0.75 ≈ 2.67; an empty deque gives
    // 0.
    return elapsed > 0 ? static_cast<double>(rates.size()) / elapsed : 0;
}

} // namespace zeta::camera
