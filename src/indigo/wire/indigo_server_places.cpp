/*
 * Picks which open connection gives up its place to a newcomer when the server is full. placeFor
 * runs four tests in a fixed order and returns the first that names a seat: unfinished, then
 * behind, then crowded over the seats never seen reading, then crowded over all seats. Each test
 * returns the chosen seat's index into the given vector and a sentence saying why it was chosen.
 * Nothing is kept between calls.
 */
#include "indigo/wire/indigo_server_places.h"

#include "indigo/wire/indigo_wire_text.h"

#include <algorithm>
#include <functional>

namespace zeta::indigo::wire {

namespace {

// Seats come oldest first, so the first seat that has not spoken is the oldest such seat.
std::optional<Eviction> unfinished(const std::vector<Seat>& seats) {
    for (std::size_t i = 0; i < seats.size(); ++i) {
        if (!seats[i].spoke) return Eviction{i, "no whole message came in " + secondsText(seats[i].age)};
    }
    return std::nullopt;
}

// Returns nothing when no seat has bytes waiting.
std::optional<Eviction> behind(const std::vector<Seat>& seats, std::chrono::steady_clock::time_point now) {
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < seats.size(); ++i) {
        const auto& waiting = seats[i].waiting;
        if (!waiting) continue;
        if (chosen) {
            const Link::Waiting& best = *seats[*chosen].waiting;
            // A candidate loses if it started waiting later, or at the same time with no more
            // bytes. So the earliest `since` wins, a tie goes to the most bytes, and full ties
            // keep the older seat.
            if (waiting->since > best.since || (waiting->since == best.since && waiting->bytes <= best.bytes)) continue;
        }
        chosen = i;
    }
    if (!chosen) return std::nullopt;
    const Link::Waiting& waiting = *seats[*chosen].waiting;
    // The idle time is used only for the reason text.
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - waiting.since);
    return Eviction{*chosen, "it has taken none of the " + std::to_string(waiting.bytes) +
                                 " bytes waiting for it for " + secondsText(idle)};
}

// Of the seats admitted: of the address with the most connections, the least recently active.
std::optional<Eviction> crowded(const std::vector<Seat>& seats, in_addr_t newcomer,
                                const std::function<bool(const Seat&)>& admitted,
                                const std::function<std::uint64_t(const Seat&)>& active, const char* which) {
    // Connections from each one's address, the newcomer counted among its own.
    std::vector<std::size_t> held;
    // Each seat counts itself, so every count is at least 1, and one more is added for the
    // newcomer's address. Example: seats from A, A and B with a B newcomer give held = 2, 2, 2.
    for (const Seat& seat : seats) {
        const auto same =
            std::count_if(seats.begin(), seats.end(), [&](const Seat& other) { return other.address == seat.address; });
        held.push_back(static_cast<std::size_t>(same) + (seat.address == newcomer ? 1 : 0));
    }
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < seats.size(); ++i) {
        if (!admitted(seats[i])) continue;
        // A tie on count goes to the smaller activity value, so 0 (never) counts as least recent.
        // A tie on both keeps the earlier, older seat.
        if (!chosen || held[i] > held[*chosen] ||
            (held[i] == held[*chosen] && active(seats[i]) < active(seats[*chosen])))
            chosen = i;
    }
    if (!chosen) return std::nullopt;
    const Seat& seat = seats[*chosen];
    // The newcomer is taken back out, so the reported number is only the connections already open.
    const std::size_t from = held[*chosen] - (seat.address == newcomer ? 1 : 0);
    return Eviction{*chosen, addressText(seat.address) + " holds the most connections (" + std::to_string(from) +
                                 "), and of " + which};
}

} // namespace

std::optional<Eviction> placeFor(const std::vector<Seat>& seats, in_addr_t newcomer,
                                 std::chrono::steady_clock::time_point now) {
    if (auto eviction = unfinished(seats)) return eviction;
    if (auto eviction = behind(seats, now)) return eviction;
    // First only seats with read == 0 are admitted, ranked by when they were heard from; the last
    // test below admits everyone and ranks by the later of heard and read.
    if (auto eviction = crowded(
            seats, newcomer, [](const Seat& seat) { return seat.read == 0; },
            [](const Seat& seat) { return seat.heard; }, "those not seen reading it was heard from least recently"))
        return eviction;
    return crowded(
        seats, newcomer, [](const Seat&) { return true; },
        [](const Seat& seat) { return std::max(seat.heard, seat.read); },
        "them it was heard from or read least recently");
}

} // namespace zeta::indigo::wire
