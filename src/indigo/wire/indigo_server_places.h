#pragma once
// Whose place a newcomer takes when every place on the server is taken, chosen from what each
// open connection has done (plain data, read on the server's thread).

#include "indigo/wire/indigo_wire_link.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <vector>

namespace zeta::indigo::wire {

struct Seat {
    std::chrono::milliseconds age;
    // It has completed a message.
    bool spoke;
    // Bytes that wait for it, none taken since a time on the timers' clock.
    std::optional<Link::Waiting> waiting;
    in_addr_t address;
    // When it last completed a message, and when it last took bytes that had waited for it,
    // or took bytes once it had taken more than a socket takes in unread (it reads), in the
    // one order the server numbers both by; 0 for never.
    std::uint64_t heard;
    std::uint64_t read;
};

struct Eviction {
    std::size_t seat;
    std::string why;
};

// Seats oldest first. Before any connection that keeps up goes, the oldest connection that has
// not completed a message; else, of those for which bytes wait that they have not taken, the
// one that has taken nothing the longest (then the one with most waiting): a connection with
// nothing waiting keeps up, however long ago it was heard from and whatever the size of what
// it is sent. Else, of those never seen reading, then of the readers: of the address with the
// most connections (the newcomer counted among its own), the one heard from (or, for readers,
// read) least recently. So hundreds that ask and never read, from the reader's own machine or
// another, cannot crowd it out. Nothing when no one is there.
std::optional<Eviction> placeFor(const std::vector<Seat>& seats, in_addr_t newcomer,
                                 std::chrono::steady_clock::time_point now);

} // namespace zeta::indigo::wire
