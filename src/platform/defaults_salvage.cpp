#include "platform/defaults_salvage.h"

#include <nlohmann/json.hpp>

namespace zeta::platform {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// How far a piece of JSON text goes: to `end` (one past it) when it is there whole.
struct Extent {
    enum class Stop { Whole, Damaged, CutShort };
    Stop stop = Stop::Whole;
    std::size_t end = kNone;
};

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skipBlanks(std::string_view text, std::size_t at) {
    while (at < text.size() && blank(text[at]))
        ++at;
    return at;
}

// A string from its opening quote at `at`. A line break ends it as damaged: the writer
// escapes every one, so the quote that closed it is gone.
Extent stringExtent(std::string_view text, std::size_t at) {
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return {Extent::Stop::Whole, i + 1};
        } else if (text[i] == '\n') {
            return {Extent::Stop::Damaged, kNone};
        }
    }
    return {Extent::Stop::CutShort, kNone};
}

// An object or array from its opening bracket at `at`, strings inside it skipped whole.
Extent nestedExtent(std::string_view text, std::size_t at) {
    int depth = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            const Extent inner = stringExtent(text, i);
            if (inner.stop != Extent::Stop::Whole) return inner;
            i = inner.end - 1;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) return {Extent::Stop::Whole, i + 1};
        }
    }
    return {Extent::Stop::CutShort, kNone};
}

// A number or a literal: up to the next delimiter.
Extent plainExtent(std::string_view text, std::size_t at) {
    std::size_t i = at;
    while (i < text.size() && !blank(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']')
        ++i;
    if (i == text.size()) return {Extent::Stop::CutShort, kNone};
    if (i == at) return {Extent::Stop::Damaged, kNone};
    return {Extent::Stop::Whole, i};
}

Extent valueExtent(std::string_view text, std::size_t at) {
    if (at >= text.size()) return {Extent::Stop::CutShort, kNone};
    if (text[at] == '"') return stringExtent(text, at);
    if (text[at] == '{' || text[at] == '[') return nestedExtent(text, at);
    return plainExtent(text, at);
}

// Where the next entry's line starts (its name's quote), as the store writes entries.
std::size_t nextEntryLine(std::string_view text, std::size_t from) {
    const std::size_t found = text.find("\n  \"", from);
    return found == kNone ? kNone : found + 3;
}

// Nothing but the object's closing brace left after `from`: no entry stood there.
bool onlyTheEnd(std::string_view text, std::size_t from) {
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return last != kNone && last >= from && text[last] == '}' && text.find('"', from) == kNone;
}

} // namespace

SalvagedEntries salvageEntries(std::string_view text,
                               const std::function<bool(const std::string& name, std::string_view value)>& take) {
    SalvagedEntries result;
    std::size_t at = skipBlanks(text, 0);
    if (at >= text.size() || text[at] != '{') {
        // No object to read entries from: whatever it held is lost.
        result.moreLost = true;
        return result;
    }
    ++at;
    // A damaged entry: its name, when it was read, is lost; reading goes on at the next entry.
    const auto damaged = [&](std::size_t entryStart, const std::string* name, Extent::Stop stop) {
        if (name)
            result.lost.push_back(*name);
        else
            result.moreLost = true;
        if (stop == Extent::Stop::CutShort) {
            result.moreLost = true;
            return kNone;
        }
        const std::size_t next = nextEntryLine(text, entryStart);
        if (next == kNone && !onlyTheEnd(text, entryStart + 1)) result.moreLost = true;
        return next;
    };
    while (at != kNone) {
        at = skipBlanks(text, at);
        if (at >= text.size()) {
            // Cut where an entry or the closing brace would have come.
            result.moreLost = true;
            break;
        }
        if (text[at] == '}') break;
        if (text[at] == ',') {
            ++at;
            continue;
        }
        const std::size_t entryStart = at;
        if (text[at] != '"') {
            at = damaged(entryStart, nullptr, Extent::Stop::Damaged);
            continue;
        }
        const Extent key = stringExtent(text, at);
        if (key.stop != Extent::Stop::Whole) {
            at = damaged(entryStart, nullptr, key.stop);
            continue;
        }
        const nlohmann::json parsedName =
            nlohmann::json::parse(text.substr(at, key.end - at), nullptr, /*allow_exceptions=*/false);
        if (!parsedName.is_string()) {
            at = damaged(entryStart, nullptr, Extent::Stop::Damaged);
            continue;
        }
        const std::string name = parsedName.get<std::string>();
        at = skipBlanks(text, key.end);
        if (at >= text.size() || text[at] != ':') {
            at = damaged(entryStart, &name, at >= text.size() ? Extent::Stop::CutShort : Extent::Stop::Damaged);
            continue;
        }
        at = skipBlanks(text, at + 1);
        const Extent value = valueExtent(text, at);
        if (value.stop != Extent::Stop::Whole) {
            at = damaged(entryStart, &name, value.stop);
            continue;
        }
        // A number is whole only with what follows it: one cut short still reads as a number.
        const std::size_t after = skipBlanks(text, value.end);
        const bool atTheEnd = after >= text.size();
        const bool number = text[at] == '-' || (text[at] >= '0' && text[at] <= '9');
        if ((atTheEnd && number) || (!atTheEnd && text[after] != ',' && text[after] != '}')) {
            at = damaged(entryStart, &name, atTheEnd ? Extent::Stop::CutShort : Extent::Stop::Damaged);
            continue;
        }
        if (take(name, text.substr(at, value.end - at)))
            ++result.kept;
        else
            result.lost.push_back(name);
        at = after;
    }
    return result;
}

} // namespace zeta::platform
