#pragma once
// What the server says of connections that end or are refused: the first line of each kind
// from an address is written whole; the others of that kind within a spell of a few seconds
// are counted, and said in one line when the spell is over. A kind that goes on through its
// spell is counted on in a spell twice as long (up to a minute), not written whole again; one
// that stops is forgotten. Lines that name a connection whatever their kind (a client that lost
// its place) are written whole while the minute's share lasts, one line per place. A few pairs
// of address and kind per place are counted at once; lines past them are counted together.
// A flood of hostile connections so writes a bounded number of lines a minute rather than one
// or two per connection, and leaves the message log the lines it held before. Spells run on the
// bus timers.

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
    static constexpr std::chrono::seconds kLongestSpell{60};
    // The span over which the lines written whole for naming (named) are shared out.
    static constexpr std::chrono::seconds kNamedSpan{60};
    // Pairs of address and kind counted at once, per place: the kinds a client may end with.
    static constexpr std::size_t kKindsPerPlace = 4;
    enum class Level { Error, Debug };

    // places: the server's; lines named in a minute, and a few pairs each counted at once.
    explicit ConnectionLog(std::size_t places = 256);
    // Cancels its timer; what is still counted is not said.
    ~ConnectionLog();
    ConnectionLog(const ConnectionLog&) = delete;
    ConnectionLog& operator=(const ConnectionLog&) = delete;

    void setPlaces(std::size_t places);

    // line is written whole when it is the first of its kind from the address, or when named
    // and the minute's share of such lines is not spent; kind is what lines of the kind share
    // (numbers in it do not tell kinds apart), and what the count says of them.
    void note(in_addr_t address, const std::string& kind, Level level, const std::string& line, bool named = false);
    // Says the counts of the spells that are over, or of every spell (and its timer stops).
    void flush(bool all = false);

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Spell {
        in_addr_t address;
        std::string key;
        std::string kind;
        Level level;
        TimePoint began;
        std::chrono::seconds length;
        std::size_t more; // lines counted in this spell
        bool wentOn;      // lines of the kind came in this spell, counted or not
    };

    static void fired(indigo_device* device);
    // With mutex_ held: takes out the spells that are over (all: every one), as lines.
    std::vector<std::pair<Level, std::string>> endSpellsLocked(TimePoint now, bool all);
    void armLocked(TimePoint now);

    std::mutex mutex_;
    std::size_t places_;
    std::vector<Spell> spells_;
    TimePoint spellsDue_ = TimePoint::max(); // the first of them to be over
    std::size_t others_ = 0;                 // lines past the pairs counted
    TimePoint othersBegan_{};
    std::size_t namedLeft_ = 0;
    TimePoint namedSince_{};
    bool namedStarted_ = false;
    indigo_device timerDevice_{};
    bool armed_ = false;
};

} // namespace zeta::indigo::wire
