#pragma once
// How the server's log lines spell an address and a time.

#include <chrono>
#include <netinet/in.h>
#include <string>

namespace zeta::indigo::wire {

// Dotted IPv4, as the log names a client's address.
std::string addressText(in_addr_t address);
// "2.5 s".
std::string secondsText(std::chrono::milliseconds time);

} // namespace zeta::indigo::wire
