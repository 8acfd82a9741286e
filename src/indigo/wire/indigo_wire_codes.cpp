/*
 * Converts between the bus's codes and the protocol's words, and reads and writes numbers, counts
 * and times as peers send them. Each parse function trims white space first and returns nullopt
 * for any word it does not know, while each text function maps a code it does not list to a
 * default word ("Idle", "ro", "OneOfMany"). parseNumber reads every piece through parsePlain,
 * whose from_chars ignores the process's locale, whether the text is plain or sexagesimal.
 * processClientName draws its number once per process, and timestampNow formats the current UTC
 * second.
 */
#include "indigo/wire/indigo_wire_codes.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <random>

namespace zeta::indigo::wire {

const char* stateText(indigo_property_state state) {
    switch (state) {
    case INDIGO_OK_STATE:
        return "Ok";
    case INDIGO_BUSY_STATE:
        return "Busy";
    case INDIGO_ALERT_STATE:
        return "Alert";
    // Idle and any value not listed above are both written "Idle".
    default:
        return "Idle";
    }
}

// Matching is exact after trimming: "ok" or "IDLE" is refused.
std::optional<indigo_property_state> parseState(std::string_view text) {
    text = trimmed(text);
    if (text == "Idle") return INDIGO_IDLE_STATE;
    if (text == "Ok") return INDIGO_OK_STATE;
    if (text == "Busy") return INDIGO_BUSY_STATE;
    if (text == "Alert") return INDIGO_ALERT_STATE;
    return std::nullopt;
}

const char* permText(indigo_property_perm perm) {
    switch (perm) {
    case INDIGO_RW_PERM:
        return "rw";
    case INDIGO_WO_PERM:
        return "wo";
    default:
        return "ro";
    }
}

std::optional<indigo_property_perm> parsePerm(std::string_view text) {
    text = trimmed(text);
    if (text == "ro") return INDIGO_RO_PERM;
    if (text == "rw") return INDIGO_RW_PERM;
    if (text == "wo") return INDIGO_WO_PERM;
    return std::nullopt;
}

const char* ruleText(indigo_rule rule) {
    switch (rule) {
    case INDIGO_AT_MOST_ONE_RULE:
        return "AtMostOne";
    case INDIGO_ANY_OF_MANY_RULE:
        return "AnyOfMany";
    default:
        return "OneOfMany";
    }
}

std::optional<indigo_rule> parseRule(std::string_view text) {
    text = trimmed(text);
    if (text == "OneOfMany") return INDIGO_ONE_OF_MANY_RULE;
    if (text == "AtMostOne") return INDIGO_AT_MOST_ONE_RULE;
    if (text == "AnyOfMany") return INDIGO_ANY_OF_MANY_RULE;
    return std::nullopt;
}

std::optional<bool> parseSwitch(std::string_view text) {
    text = trimmed(text);
    if (text == "On") return true;
    if (text == "Off") return false;
    return std::nullopt;
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kSpace);
    // Empty text, or text of white space only, gives an empty view.
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

std::string logQuote(std::string_view text) {
    // Texts up to the limit pass whole, with no length suffix.
    if (text.size() <= kLogQuoteBytes) return std::string(text);
    std::size_t cut = kLogQuoteBytes;
    // Steps back while the byte at the cut continues a character. Example: a two-byte character
    // starting at byte 159 makes byte 160 a continuation, so cut becomes 159 and the quote keeps
    // 159 bytes.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut; // a UTF-8 continuation byte: the character starts before it
    return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

namespace {

// The whole of text as a decimal number, whatever the process's locale says about points.
std::optional<double> parsePlain(std::string_view text) {
    // from_chars refuses a leading '+', so one is stripped; a second sign ("++1") or a lone "+" is
    // still refused.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    double value = 0;
    // The default format reads fixed and scientific forms and "nan" and "inf".
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters fail, as in "1.5x", because ptr stops before the end.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

std::optional<double> parseNumber(std::string_view text) {
    text = trimmed(text);
    const std::size_t colon = text.find(':');
    // Without a colon the text is read plainly, so "-3.5" and "1e1" go straight to parsePlain.
    if (colon == std::string_view::npos) return parsePlain(text);
    // Sexagesimal: the sign of the first part applies to the whole ("-0:30" is -0.5).
    bool negative = false;
    std::string_view rest = text;
    if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    double total = 0;
    double scale = 1;
    // Trace of "-12:30:36": the sign is taken off, then the pieces 12, 30 and 36 give 12 + 30/60 +
    // 36/3600 = 12.51, and -12.51 is returned.
    for (int part = 0; part < 3; ++part) {
        const std::size_t next = rest.find(':');
        const std::string_view piece = rest.substr(0, next);
        // Only the leading sign counts: a signed piece ("1:-30") or an empty one ("12::30", "12:")
        // is refused.
        if (piece.empty() || piece.front() == '-' || piece.front() == '+') return std::nullopt;
        const std::optional<double> value = parsePlain(piece);
        // Non-finite pieces are refused, so "nan:30" fails even though a plain "nan" is read.
        if (!value || !std::isfinite(*value)) return std::nullopt;
        total += *value / scale;
        scale *= 60;
        if (next == std::string_view::npos) return negative ? -total : total;
        rest.remove_prefix(next + 1);
    }
    // Reached only when a colon follows the third piece.
    return std::nullopt; // more than three parts
}

void appendNumber(std::string& out, double value) {
    char buffer[64];
    // INDI clients print a value as it came, so "1e+05" would reach a user where the driver
    // meant 100000: plain decimals, except where they would take too many digits.
    const double magnitude = std::fabs(value);
    // Zero prints as "0" and 100000 as "100000". 1e-7 lies outside the range and takes the general
    // form below.
    if (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e16)) {
        const auto plain = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        if (plain.ec == std::errc()) {
            out.append(buffer, plain.ptr);
            return;
        }
    }
    // The general shortest form picks the shorter of fixed and scientific, so 1e20 becomes
    // "1e+20".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

std::optional<long long> parseCount(std::string_view text) {
    text = trimmed(text);
    long long value = 0;
    // from_chars takes a leading '-' but no '+'. Negatives are refused after reading, and a value
    // past the range of long long fails with result_out_of_range.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

const std::string& processClientName() {
    // The lambda runs once, on the first call, even when several threads make it; two draws are
    // joined with "-".
    static const std::string name = [] {
        std::random_device random;
        return "Zeta " + std::to_string(random()) + "-" + std::to_string(random());
    }();
    return name;
}

std::string timestampNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // gmtime_r fills the caller's struct and does not use the shared static result that
    // std::gmtime returns.
    gmtime_r(&now, &utc);
    char buffer[32];
    // The result has 19 characters, so it fits the buffer.
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
    return buffer;
}

} // namespace zeta::indigo::wire
