#pragma once
// What the server says of connections that end or are refused: the first line of each kind
// from an address is written whole; the others of that kind within a spell of a few seconds
// are counted, and said in one line when the spell is over. A flood of hostile connections so
// writes a few lines per address and kind rather than one or two per connection, and leaves
// the message log the lines it held before. Spells run on the bus timers.

#include "indigo/indigo_bus.h"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <vector>

namespace zeta::indigo::wire {

class ConnectionLog {
public:
    static constexpr std::chrono::seconds kSpell{5};
    // Kinds counted at once; a line of another kind meanwhile is only counted, with the rest.
    static constexpr std::size_t kMaxKinds = 64;
    enum class Level { Error, Debug };

    ConnectionLog();
    // Cancels its timer; what is still counted is not said.
    ~ConnectionLog();
    ConnectionLog(const ConnectionLog&) = delete;
    ConnectionLog& operator=(const ConnectionLog&) = delete;

    // line is written whole when it is the first of its kind from the address in a spell;
    // kind is what lines of the kind share (numbers in it do not tell kinds apart), and what
    // the count says of them.
    void note(in_addr_t address, const std::string& kind, Level level, const std::string& line);
    // Says the counts of the spells that are over, or of every spell.
    void flush(bool all = false);

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Spell {
        in_addr_t address;
        std::string key;
        std::string kind;
        Level level;
        TimePoint began;
        std::size_t more;
    };

    static void fired(indigo_device* device);
    // With mutex_ held: takes out the spells that are over (all: every one), as lines.
    std::vector<std::pair<Level, std::string>> endSpellsLocked(TimePoint now, bool all);
    void armLocked(TimePoint now);

    std::mutex mutex_;
    std::vector<Spell> spells_;
    std::size_t others_ = 0; // lines past kMaxKinds
    TimePoint othersBegan_{};
    indigo_device timerDevice_{};
    bool armed_ = false;
};

} // namespace zeta::indigo::wire
