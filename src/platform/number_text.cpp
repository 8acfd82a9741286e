/*
 * Numbers are read by scanning the leading number by hand and then giving only the matched
 * characters to strtod, or by building the integer digit by digit against a clamp; they are
 * written through snprintf and to_chars.
 */
#include "platform/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace zeta::platform {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

double leadingDouble(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    // The number starts after the white space, so the sign is part of what strtod reads.
    const std::size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i]))
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i]))
            ++i, ++digits;
    }
    // A text with no digit on either side of the point, such as "-", "." or "+.e5", reads 0, the
    // same as a text with no number at all.
    if (digits == 0) return 0.0;
    // An exponent counts only when digits follow it ("1e" reads as 1).
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j]))
                ++j;
            i = j;
        }
    }
    // strtod on exactly the matched characters: copy, since the view need not be terminated.
    const std::string number(text.substr(start, i - start));
    return std::strtod(number.c_str(), nullptr);
}

long long leadingInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    unsigned long long magnitude = 0;
    // The negative bound is one larger than the positive, so "-9223372036854775808" reads exactly
    // as the minimum instead of clamping short of it.
    const unsigned long long limit = negative
                                         ? static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1
                                         : static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    bool clamped = false;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Overflow is caught before multiplying: magnitude * 10 + digit exceeds limit exactly when
        // magnitude > (limit - digit) / 10. With the positive limit, magnitude 922337203685477580
        // and digit 8 give 580 > 579, so it clamps. Later digits are still consumed but ignored.
        if (clamped || magnitude > (limit - digit) / 10) {
            clamped = true;
            continue;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (clamped) magnitude = limit;
    if (negative) {
        // magnitude equals limit only at the negative minimum, which has no positive long long to
        // negate, so the minimum is returned directly.
        return magnitude == limit ? std::numeric_limits<long long>::min() : -static_cast<long long>(magnitude);
    }
    return static_cast<long long>(magnitude);
}

std::string wholeNumberText(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    const std::string text(buffer);
    // "%.0f" writes -0.3 as "-0"; only that exact text is mapped to "0", and every other reading
    // is kept as written.
    return text == "-0" ? "0" : text;
}

std::string shortestDecimal(double value) {
    char buffer[64];
    // With no format, to_chars gives the shortest text that reads back as the same double; 64
    // characters is more than any such text needs.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

} // namespace zeta::platform
