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

std::chrono::steady_clock::time_point now() {
    return Runtime::instance().timers().now();
}

} // namespace

ConnectionLog::ConnectionLog() {
    timerDevice_.private_data = this;
}

ConnectionLog::~ConnectionLog() {
    cancelTimersOf(&timerDevice_); // waits for a flush under way
}

void ConnectionLog::note(in_addr_t address, const std::string& kind, Level level, const std::string& line) {
    std::vector<std::pair<Level, std::string>> lines;
    {
        std::lock_guard lock(mutex_);
        const TimePoint time = now();
        lines = endSpellsLocked(time, false);
        const std::string key = keyOf(kind);
        const auto spell = std::find_if(spells_.begin(), spells_.end(),
                                        [&](const Spell& s) { return s.address == address && s.key == key; });
        if (spell != spells_.end()) {
            ++spell->more;
        } else if (spells_.size() >= kMaxKinds) {
            if (others_++ == 0) othersBegan_ = time;
        } else {
            spells_.push_back(Spell{address, key, kind, level, time, 0});
            lines.emplace_back(level, line);
        }
        armLocked(time);
    }
    for (const auto& [lineLevel, text] : lines)
        say(lineLevel, text);
}

void ConnectionLog::flush(bool all) {
    std::vector<std::pair<Level, std::string>> lines;
    {
        std::lock_guard lock(mutex_);
        const TimePoint time = now();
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
        log->armed_ = false;
    }
    log->flush();
}

std::vector<std::pair<ConnectionLog::Level, std::string>> ConnectionLog::endSpellsLocked(TimePoint time, bool all) {
    std::vector<std::pair<Level, std::string>> lines;
    const std::string spell = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kSpell).count()) + " s";
    for (auto it = spells_.begin(); it != spells_.end();) {
        if (!all && time - it->began < kSpell) {
            ++it;
            continue;
        }
        if (it->more > 0)
            lines.emplace_back(it->level, "indigo: server: " + std::to_string(it->more) + " more from " +
                                              addressText(it->address) + " in " + spell + ": " + it->kind);
        it = spells_.erase(it);
    }
    if (others_ > 0 && (all || time - othersBegan_ >= kSpell)) {
        lines.emplace_back(Level::Error, "indigo: server: " + std::to_string(others_) +
                                             " more lines on connections, of other kinds, in " + spell);
        others_ = 0;
    }
    return lines;
}

void ConnectionLog::armLocked(TimePoint time) {
    if (armed_ || (spells_.empty() && others_ == 0)) return;
    TimePoint due = others_ > 0 ? othersBegan_ + kSpell : TimePoint::max();
    for (const Spell& spell : spells_)
        due = std::min(due, spell.began + kSpell);
    const double delay = std::chrono::duration<double>(due - time).count();
    armed_ = indigo_set_timer(&timerDevice_, delay, &ConnectionLog::fired) != nullptr;
}

} // namespace zeta::indigo::wire
