/*
 * Sorts FITS bytes into a plain image, a refusal or bytes left to the library, by reading the
 * primary header card by card within the given length, never past it. A parsed header, all of
 * whose checks pass, becomes a Plain result carrying the bitmap layout and where the data start.
 * Any card, keyword or value that is not plainly written returns the default header, whose outcome
 * is Library. Only a header that is well formed but asks for an image that cannot be shown, or
 * whose data the bytes cut short, is refused with a reason.
 */
#include "imaging/fits_primary_header.h"

#include "platform/image/frame_size.h"

#include <cstdlib>
#include <optional>
#include <string_view>

namespace zeta::imaging {
namespace {

// FITS headers come in records of 2880 bytes, each holding 36 cards of 80 characters.
constexpr std::size_t kRecord = 2880;
constexpr std::size_t kCard = 80;

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

// One card: its keyword, and its value without comment when it has one ("= " or "=" in
// column 9).
struct Card {
    std::string_view key;
    std::optional<std::string_view> value;

    // Every card passed in is a full 80-character slice, since only whole cards are counted, so
    // column 9 always exists.
    explicit Card(std::string_view card) : key(trimmed(card.substr(0, 8))) {
        if (card[8] != '=') return;
        std::string_view text = card.substr(9);
        // Numbers and logical values only: a quoted text is not read here.
        if (const auto comment = text.find('/'); comment != std::string_view::npos) text = text.substr(0, comment);
        value = trimmed(text);
    }
};

// A plain whole number of at most 18 digits, or none.
std::optional<long long> integer(std::optional<std::string_view> value) {
    if (!value || value->empty()) return std::nullopt;
    std::string_view digits = *value;
    const bool negative = digits.front() == '-';
    if (digits.front() == '-' || digits.front() == '+') digits.remove_prefix(1);
    // The 18-digit limit keeps n within a long long: 10^18 - 1 fits. A lone sign leaves nothing
    // and gives none.
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    long long n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return negative ? -n : n;
}

// A plain decimal number (digits, sign, point, E exponent), or none.
std::optional<double> real(std::optional<std::string_view> value) {
    if (!value || value->empty() || value->size() > 32) return std::nullopt;
    for (const char c : *value)
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e')) return std::nullopt;
    const std::string text(*value);
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod must take the whole text: "1E" or "E5" leave characters unread and give none.
    if (end != text.c_str() + text.size()) return std::nullopt;
    return v;
}

bool printable(std::string_view card) {
    for (const char c : card)
        if (c < 32 || c > 126) return false;
    return true;
}

FitsPrimaryHeader refused(std::string reason) {
    FitsPrimaryHeader header;
    header.outcome = FitsPrimaryHeader::Outcome::Refused;
    header.reason = std::move(reason);
    return header;
}

} // namespace

FitsPrimaryHeader readFitsPrimaryHeader(const std::uint8_t* bytes, std::size_t length) {
    // Default-built, so its outcome is Library: every early return below hands the bytes to the
    // library in the helper.
    const FitsPrimaryHeader library;
    const std::string_view text(reinterpret_cast<const char*>(bytes), length);
    const auto card = [&](std::size_t i) {
        return text.substr(i * kCard, kCard);
    };
    // A trailing part-card is ignored, so card(i) is always 80 characters.
    const std::size_t cards = length / kCard;

    // SIMPLE = T, BITPIX, NAXIS and NAXIS1 ... NAXISn in their places.
    if (cards < 3 || !printable(card(0)) || !printable(card(1)) || !printable(card(2))) return library;
    const Card simple(card(0)), bitpixCard(card(1)), naxisCard(card(2));
    const auto bitpix = integer(bitpixCard.value);
    const auto naxis = integer(naxisCard.value);
    if (simple.key != "SIMPLE" || simple.value != "T" || bitpixCard.key != "BITPIX" || naxisCard.key != "NAXIS" ||
        !bitpix || !naxis || *naxis < 1 || *naxis > 999 || cards < 3 + static_cast<std::size_t>(*naxis))
        return library;
    if (*bitpix != 8 && *bitpix != 16 && *bitpix != 32 && *bitpix != 64 && *bitpix != -32 && *bitpix != -64)
        return library;
    // The third axis defaults to 1, so a two-axis image counts as one plane in the size checks
    // below.
    long long axes[3] = {0, 0, 1};
    for (long long i = 1; i <= *naxis; ++i) {
        const auto c = card(static_cast<std::size_t>(2 + i));
        if (!printable(c)) return library;
        const Card axis(c);
        const auto size = integer(axis.value);
        if (axis.key != "NAXIS" + std::to_string(i) || !size || *size < 0) return library;
        // Axes past the third are still checked for keyword and value, but not kept.
        if (i <= 3) axes[i - 1] = *size;
    }

    // The other cards up to END: the scaling, and nothing that makes this more than one image.
    std::optional<double> bscale, bzero;
    std::size_t end = 0;
    for (std::size_t i = 3 + static_cast<std::size_t>(*naxis); i < cards && end == 0; ++i) {
        const auto c = card(i);
        if (!printable(c)) return library;
        const Card other(c);
        if (other.key == "END") {
            end = i + 1;
        } else if (other.key == "BSCALE" || other.key == "BZERO") {
            auto& value = other.key == "BSCALE" ? bscale : bzero;
            if (value) return library; // given twice
            value = real(other.value);
            if (!value) return library;
        } else if (other.key == "SIMPLE" || other.key == "BITPIX" || other.key.starts_with("NAXIS") ||
                   other.key == "GROUPS" || other.key == "PCOUNT" || other.key == "GCOUNT") {
            return library;
        }
    }
    if (end == 0) return library; // the header goes on past the bytes

    const int bits = static_cast<int>(*bitpix);
    const int dimensions = static_cast<int>(*naxis);
    if ((dimensions != 2 && dimensions != 3) || (bits != 8 && bits != 16))
        return refused("FITS image with NAXIS " + std::to_string(dimensions) + " and BITPIX " + std::to_string(bits) +
                       ": only 2 or 3 axes of 8 or 16 bits are shown");
    if (std::string refusal = zeta::platform::claimedSizeRefusal("FITS", axes[0], axes[1], length, 0); !refusal.empty())
        return refused(std::move(refusal));
    if (dimensions == 3 && axes[2] < 3) return refused("FITS colour image with fewer than 3 planes");

    // Rounds the header's end up to a whole record: with END as card 37, 2960 bytes round up to
    // 5760.
    const std::size_t dataStart = (end * kCard + kRecord - 1) / kRecord * kRecord;
    // At most 200 million pixels of 2 bytes: the planes are what could overflow.
    const auto planeBytes = static_cast<unsigned long long>(axes[0] * axes[1] * (bits / 8));
    // Zero when the header's records reach past the bytes, so the division below sees no wrapped
    // value.
    const auto room = static_cast<unsigned long long>(length - std::min(length, dataStart));
    // Comparing planes against room divided by plane size avoids multiplying planes by plane size
    // before it is known to fit.
    if (dataStart > length || static_cast<unsigned long long>(axes[2]) > room / planeBytes) {
        unsigned long long dataEnd = 0;
        if (__builtin_mul_overflow(static_cast<unsigned long long>(axes[2]), planeBytes, &dataEnd) ||
            __builtin_add_overflow(dataEnd, dataStart, &dataEnd))
            return library; // no file is that long: a damaged header, for the library to refuse
        return refused(fitsCutShort(length, dataEnd));
    }

    const double scale = bscale.value_or(1), zero = bzero.value_or(0);
    // Any scale but exactly 1, or any offset but 32768 on 16-bit data, needs the library's general
    // conversion.
    if (scale != 1 || (zero != 0 && !(bits == 16 && zero == 32768))) return library;

    FitsPrimaryHeader header;
    header.outcome = FitsPrimaryHeader::Outcome::Plain;
    header.bitpix = bits;
    header.naxis = dimensions;
    header.offset = zero == 32768;
    header.dataStart = dataStart;
    header.layout.pixelsWide = axes[0];
    header.layout.pixelsHigh = axes[1];
    // A three-axis image becomes 8-bit RGB even from 16-bit planes, whose high bytes
    // readPlainFitsPixels takes.
    header.layout.bitsPerSample = dimensions == 2 ? bits : 8;
    header.layout.samplesPerPixel = dimensions == 2 ? 1 : 3;
    header.layout.colorSpaceName =
        dimensions == 2 ? zeta::platform::ColorSpace::CalibratedWhite : zeta::platform::ColorSpace::DeviceRGB;
    return header;
}

} // namespace zeta::imaging
