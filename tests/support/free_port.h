#pragma once

namespace test_support {

// A TCP port that nothing is bound to just now (0 when none could be had), outside the range
// the system takes its ports for outgoing connections from, and kept from other test processes
// for the life of this one.
int freePort();

// A client socket connected to 127.0.0.1:port with a small receive buffer, so that a server
// that writes to it soon finds it does not read; -1 when it cannot connect.
int connectSmallReader(int port);

} // namespace test_support
