/*
 * Limits the server's lines about connections. Under mutex_, note decides whether a line is
 * written whole, counted in a spell for its address and kind key, or counted among the others, and
 * endSpellsLocked turns the spells that are over into summary lines. Lines are gathered under the
 * lock and written only after it is released. armLocked keeps one bus timer set for the earliest
 * due time; fired clears armed_ and calls flush, which ends the due spells and arms again for what
 * is left.
 */
#include "indigo/wire/indigo_connection_log.h"

#include "indigo/bus/indigo_timer_internal.h"
#include "indigo/indigo_log.h"
#include "indigo/indigo_timer.h"
#include "indigo/wire/indigo_wire_text.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace zeta::indigo::wire {

namespace {

// A kind as lines are matched by: runs of digits are one.
std::string keyOf(const std::string& kind) {
    // Example: "timeout after 30s on 2" gives "timeout after #s on #", so kinds that differ only
    // in their numbers share one spell.
    std::string key;
    for (const char c : kind) {
        const bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
        if (digit && !key.empty() && key.back() == '#') continue;
        key.push_back(digit ? '#' : c);
    }
    return key;
}

void say(ConnectionLog::Level level, const std::string& line) {
    if (level == ConnectionLog::Level::Error)
        indigo_error("%s", line.c_str());
    else
        indigo_debug("%s", line.c_str());
}

// The bus timers' clock, the same one the timer is armed against.
std::chrono::steady_clock::time_point now() {
    return Runtime::instance().timers().now();
}

} // namespace

ConnectionLog::ConnectionLog(std::size_t places) : places_(places) {
    // The timer callback receives only the device, so fired reaches this log through private_data.
    timerDevice_.private_data = this;
}

ConnectionLog::~ConnectionLog() {
    cancelTimersOf(&timerDevice_); // waits for a flush under way
}

void ConnectionLog::setPlaces(std::size_t places) {
    std::lock_guard lock(mutex_);
    places_ = places;
    // The named share restarts on the next named line, so the new count of places applies at once.
    namedStarted_ = false;
}

void ConnectionLog::note(in_addr_t address, const std::string& kind, Level level, const std::string& line, bool named) {
    std::vector<std::pair<Level, std::string>> lines;
    {
        std::lock_guard lock(mutex_);
        const TimePoint time = now();
        // Spells that are over are said and ended first, so this line is not counted in a spell
        // already past.
        lines = endSpellsLocked(time, false);
        // The share is a fixed window, reset kNamedSpan after it began rather than sliding; with
        // 256 places, up to 256 named lines are written whole per window.
        if (named && (!namedStarted_ || time - namedSince_ >= kNamedSpan)) {
            namedStarted_ = true;
            namedSince_ = time;
            namedLeft_ = places_;
        }
        const std::string key = keyOf(kind);
        const auto spell = std::find_if(spells_.begin(), spells_.end(),
                                        [&](const Spell& s) { return s.address == address && s.key == key; });
        // A new pair starts a spell only while fewer than kKindsPerPlace * places pairs are
        // counted (1024 for 256 places); its first line is written whole.
        if (spell == spells_.end() && spells_.size() < kKindsPerPlace * places_) {
            spells_.push_back(Spell{address, key, kind, level, time, kSpell, 0, false});
            spellsDue_ = std::min(spellsDue_, time + kSpell);
            lines.emplace_back(level, line);
        } else if (named && namedLeft_ > 0) {
            --namedLeft_;
            lines.emplace_back(level, line);
            if (spell != spells_.end()) spell->wentOn = true;
        } else if (spell != spells_.end()) {
            ++spell->more;
            spell->wentOn = true;
        } else if (others_++ == 0) {
            othersBegan_ = time;
        }
        // Sets a timer only when none is armed and something is being counted.
        armLocked(time);
    }
    for (const auto& [lineLevel, text] : lines)
        say(lineLevel, text);
}

void ConnectionLog::flush(bool all) {
    // Everything said: its timer has nothing left to say, and a server started later (on
    // another clock, in a test) arms its own.
    if (all) cancelTimersOf(&timerDevice_); // waits for a flush under way
    std::vector<std::pair<Level, std::string>> lines;
    {
        std::lock_guard lock(mutex_);
        const TimePoint time = now();
        // The timer was cancelled above; once every spell is ended and others_ is zero, armLocked
        // below sets nothing.
        if (all) armed_ = false;
        lines = endSpellsLocked(time, all);
        armLocked(time);
    }
    for (const auto& [level, text] : lines)
        say(level, text);
}

void ConnectionLog::fired(indigo_device* device) {
    auto* log = static_cast<ConnectionLog*>(device->private_data);
    {
        std::lock_guard lock(log->mutex_);
        // Cleared before flush, so that flush's armLocked can set a new timer for the spells still
        // running.
        log->armed_ = false;
    }
    log->flush();
}

std::vector<std::pair<ConnectionLog::Level, std::string>> ConnectionLog::endSpellsLocked(TimePoint time, bool all) {
    std::vector<std::pair<Level, std::string>> lines;
    // Most lines of a flood come while no spell is over: they are not walked for each.
    const bool due = all || time >= spellsDue_;
    if (due) spellsDue_ = TimePoint::max();
    for (auto it = spells_.begin(); due && it != spells_.end();) {
        // Not over yet: it stays, and its end is a candidate for the next due time.
        if (!all && time - it->began < it->length) {
            spellsDue_ = std::min(spellsDue_, it->began + it->length);
            ++it;
            continue;
        }
        if (it->more > 0)
            lines.emplace_back(it->level, "indigo: server: " + std::to_string(it->more) + " more from " +
                                              addressText(it->address) + " in " + secondsText(it->length) + ": " +
                                              it->kind);
        // A spell with no line in it, or every spell on a full flush, is dropped after its count
        // has been said.
        if (all || !it->wentOn) {
            it = spells_.erase(it);
            continue;
        }
        // The kind goes on: counted on, in a longer spell, with no line written whole.
        it->began = time;
        // Lengths double up to the cap: 5, 10, 20, 40, then 60 seconds.
        it->length = std::min(2 * it->length, std::chrono::duration_cast<std::chrono::seconds>(kLongestSpell));
        it->more = 0;
        it->wentOn = false;
        spellsDue_ = std::min(spellsDue_, it->began + it->length);
        ++it;
    }
    // The others' count is said, always at Error level, once kSpell has passed since its first
    // line, or on a full flush.
    if (others_ > 0 && (all || time - othersBegan_ >= kSpell)) {
        lines.emplace_back(Level::Error, "indigo: server: " + std::to_string(others_) +
                                             " more lines on connections, of other kinds, in " + secondsText(kSpell));
        others_ = 0;
    }
    return lines;
}

void ConnectionLog::armLocked(TimePoint time) {
    if (armed_ || (spells_.empty() && others_ == 0)) return;
    const TimePoint due = std::min(spellsDue_, others_ > 0 ? othersBegan_ + kSpell : TimePoint::max());
    // Both candidates were just recomputed by endSpellsLocked at this same time, so due lies ahead
    // of it.
    const double delay = std::chrono::duration<double>(due - time).count();
    // When no timer could be set, armed_ stays false and the next note or flush tries again.
    armed_ = indigo_set_timer(&timerDevice_, delay, &ConnectionLog::fired) != nullptr;
}

} // namespace zeta::indigo::wire
