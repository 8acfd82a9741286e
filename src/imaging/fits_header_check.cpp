#include "imaging/fits_header_check.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace {

constexpr std::size_t kRecord = 2880;
constexpr std::size_t kCard = 80;

std::string trimmed(const char* text, std::size_t length) {
    std::size_t first = 0;
    while (first < length && text[first] == ' ')
        ++first;
    while (length > first && text[length - 1] == ' ')
        --length;
    return std::string(text + first, length - first);
}

// The whole number a card's value spells (before any comment), or none.
std::optional<long long> integer(const std::string& value) {
    std::string text = value.substr(0, value.find('/'));
    text = trimmed(text.data(), text.size());
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size()) return std::nullopt;
    for (std::size_t j = i; j < text.size(); ++j)
        if (!std::isdigit(static_cast<unsigned char>(text[j]))) return std::nullopt;
    return std::strtoll(text.c_str(), nullptr, 10);
}

// A quoted text without its quotes and trailing blanks; the value itself when unquoted.
std::string unquoted(const std::string& value) {
    if (value.size() < 2 || value[0] != '\'') return value;
    const std::size_t close = value.find('\'', 1);
    if (close == std::string::npos) return value;
    return trimmed(value.data() + 1, close - 1);
}

// True when an unquoted value fills the whole field after "=": the library copies it, with
// its terminating zero, into a block one byte too short.
bool valueOverflows(const char* card) {
    if (card[8] != '=') return false;
    std::size_t at = 9;
    while (at < kCard && card[at] == ' ')
        ++at;
    if (at == kCard || card[at] == '\'') return false;
    std::size_t end = at;
    while (end < kCard && card[end] != ' ' && card[end] != '/')
        ++end;
    return end - at >= kCard - 9;
}

// The bytes of a header's data, |BITPIX| / 8 x GCOUNT x (PCOUNT + NAXIS1 x ... x NAXISn), from
// its cards' whole numbers; none when they do not give them.
template <class Value>
std::optional<long long> dataBytes(const Value& value) {
    const auto bitpix = value("BITPIX");
    const auto naxis = value("NAXIS");
    if (!bitpix || !naxis || *naxis < 0 || *naxis > 999) return std::nullopt;
    constexpr long long kLimit = std::numeric_limits<long long>::max() / 16;
    long long elements = *naxis == 0 ? 0 : 1;
    for (long long i = 1; i <= *naxis; ++i) {
        const auto n = value("NAXIS" + std::to_string(i));
        if (!n || *n < 0 || (*n != 0 && elements > kLimit / *n)) return std::nullopt;
        elements *= *n;
    }
    const long long pcount = value("PCOUNT").value_or(0);
    const long long gcount = value("GCOUNT").value_or(1);
    const long long sampleBytes = std::llabs(*bitpix) / 8;
    if (pcount < 0 || gcount < 0 || elements > kLimit - pcount || sampleBytes < 1 || sampleBytes > 8)
        return std::nullopt;
    const long long perGroup = elements + pcount;
    if (gcount != 0 && perGroup > kLimit / gcount / sampleBytes) return std::nullopt;
    return perGroup * gcount * sampleBytes;
}

} // namespace

std::string fitsHeaderDamage(const std::uint8_t* bytes, std::size_t length) {
    const std::string tiles = "FITS compression header damaged";
    std::size_t offset = 0;
    // A header's last record may be cut short: the decoder pads it for the library.
    while (offset < length) {
        std::map<std::string, std::string> cards;
        std::set<std::string> repeated;
        bool ended = false;
        std::size_t at = offset;
        for (; at + kCard <= length; at += kCard) {
            const char* card = reinterpret_cast<const char*>(bytes + at);
            const std::string key = trimmed(card, 8);
            if (key == "END") {
                ended = true;
                at += kCard;
                break;
            }
            if (valueOverflows(card)) return "FITS header card " + key + " has a value longer than its field";
            if (std::memcmp(card + 8, "= ", 2) != 0) continue;
            if (cards.count(key))
                repeated.insert(key);
            else
                cards[key] = trimmed(card + 10, kCard - 10);
        }
        if (!ended) return {}; // CFITSIO refuses a header without END by itself
        const auto value = [&](const std::string& key) -> std::optional<long long> {
            const auto found = cards.find(key);
            if (found == cards.end()) return std::nullopt;
            return integer(found->second);
        };

        const auto image = cards.find("ZIMAGE");
        if (image != cards.end() && image->second.rfind("T", 0) == 0) {
            // Which of two cards of one key the library reads depends on where it last read:
            // a size given twice is refused.
            const auto axes = value("ZNAXIS");
            if (!axes || *axes < 1 || *axes > 999 || repeated.count("ZNAXIS")) return tiles;
            for (long long i = 1; i <= *axes; ++i) {
                const auto axis = value("ZNAXIS" + std::to_string(i));
                if (!axis || *axis < 1) return tiles;
                const std::string tileKey = "ZTILE" + std::to_string(i);
                if (repeated.count("ZNAXIS" + std::to_string(i)) || repeated.count(tileKey)) return tiles;
                if (cards.count(tileKey)) {
                    const auto tile = value(tileKey);
                    if (!tile || *tile < 1) return tiles;
                }
            }
            // The compression's parameters, ZNAMEn = ZVALn: the library divides by the block
            // size of rice coding, and takes the bytes of a pixel as given.
            for (int i = 1; i < 1000; ++i) {
                const auto name = cards.find("ZNAME" + std::to_string(i));
                if (name == cards.end()) break;
                const std::string parameter = unquoted(name->second);
                const std::string valueKey = "ZVAL" + std::to_string(i);
                const auto v = value(valueKey);
                if (parameter == "BLOCKSIZE" && (!v || *v < 1 || repeated.count(valueKey))) return tiles;
                if (parameter == "BYTEPIX" &&
                    (!v || (*v != 1 && *v != 2 && *v != 4 && *v != 8) || repeated.count(valueKey)))
                    return tiles;
            }
        }

        // On to the next header, past this one's data. Where its sizes do not read (a damaged
        // card, which the library may read all the same by its place), the next header is
        // looked for at each record that follows.
        const std::size_t headerEnd = (at + kRecord - 1) / kRecord * kRecord;
        const auto data = dataBytes(value);
        if (!data) {
            offset = headerEnd;
            while (offset < length && (length - offset < 8 || std::memcmp(bytes + offset, "XTENSION", 8) != 0))
                offset += kRecord;
            continue;
        }
        const auto records = static_cast<unsigned long long>(*data + static_cast<long long>(kRecord) - 1) / kRecord;
        if (records > (length - std::min(length, headerEnd)) / kRecord + 1) return {}; // past the bytes
        offset = headerEnd + static_cast<std::size_t>(records) * kRecord;
    }
    return {};
}
