#pragma once

namespace test_support {

// A TCP port on 127.0.0.1 that nothing listens on just now (0 when none could be had).
int freePort();

// A client socket connected to 127.0.0.1:port with a small receive buffer, so that a server
// that writes to it soon finds it does not read; -1 when it cannot connect.
int connectSmallReader(int port);

} // namespace test_support
