#pragma once
// What the server lets one connection, or all of them, hold (indigo_server.h says what
// happens at each bound). Tests set smaller ones; the times run on the bus timers, so a test
// that holds a ManualTimerClock moves them by hand.

#include <chrono>
#include <cstddef>

namespace zeta::indigo::wire {

struct ServerLimits {
    // Connections open at once, protocol and HTTP alike; one more takes the place of one
    // already there (indigo_server.h says which), or is refused with a log line when none is.
    std::size_t maxConnections = 256;
    // From connecting to the end of the first protocol message, or of an HTTP request head.
    std::chrono::milliseconds firstMessageTime{30000};
    // An HTTP reader that has taken nothing for this long is dropped, unless it has taken at
    // least slowestReaderRate bytes a second since its answer began (a download held to a
    // rate pauses for as long as its bursts ran ahead).
    std::chrono::milliseconds stalledReaderTime{30000};
    std::size_t slowestReaderRate = std::size_t{8} << 10;
    // Bytes of frames HTTP readers may hold at once, a frame counted once however many read
    // it; a reader that would pass it makes the oldest readers of other frames go.
    std::size_t httpReaderBytes = std::size_t{256} << 20;
    // Bytes queued for a client (frames counted as the text they become) beyond which it is
    // dropped as one that does not read: indiserver's own default.
    std::size_t clientQueueLimit = std::size_t{128} << 20;
};

// Taken by the next indigo_server_start; a running server keeps the ones it started with.
void setServerLimits(const ServerLimits& limits);
ServerLimits serverLimits();

} // namespace zeta::indigo::wire
