#pragma once
// Reading numbers the way the platform's string classes do: the leading number of a text,
// anything after it ignored, 0 when there is none.

#include <string>
#include <string_view>

namespace zeta::platform {

// Leading decimal number: optional white space, sign, digits, decimal point, exponent.
// Only the sign is reported for "-0" and the like through std::signbit of the result.
double leadingDouble(std::string_view text);

// Leading integer: optional white space, sign, digits; clamped to the 64-bit range.
long long leadingInteger(std::string_view text);

// A reading to the nearest whole number as "%.0f" writes it, but never "-0": a temperature
// of -0.3 reads 0.
std::string wholeNumberText(double value);

// Shortest decimal text that reads back as the same double ("2.5", "1e+20", "3").
std::string shortestDecimal(double value);

} // namespace zeta::platform
