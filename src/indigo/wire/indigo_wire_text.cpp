/*
 * Formats an IPv4 address and a millisecond duration the way the server's log lines show them.
 */
#include "indigo/wire/indigo_wire_text.h"

#include <arpa/inet.h>
#include <cstdio>

namespace zeta::indigo::wire {

std::string addressText(in_addr_t address) {
    char text[INET_ADDRSTRLEN] = "?";
    const in_addr raw{address};
    inet_ntop(AF_INET, &raw, text, sizeof text);
    return text;
}

std::string secondsText(std::chrono::milliseconds time) {
    char text[32];
    // %g keeps six significant digits: 2500 ms gives "2.5 s", 60000 ms gives "60 s", 1234567 ms
    // gives "1234.57 s".
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(time.count()) / 1000);
    return text;
}

} // namespace zeta::indigo::wire
